// The window's one key handler: the review keys first, then the global keys.

import { useAppStore } from './stores/app';
import { useLightboxStore } from './stores/lightbox';
import { useReviewStore } from './stores/review';
import { isFormTarget } from './util/keys';

/** Review keys leave alone typing, editable content and keys aimed at a control. */
function reviewIgnores(t: EventTarget | null): boolean {
  if (!(t instanceof Element)) return false;
  if (isFormTarget(t) || (t instanceof HTMLElement && t.isContentEditable)) return true;
  return !!t.closest('button, a, [role="menuitem"], [role="button"], [role="tab"]');
}

/**
 * The viewer's keys: Escape and the arrows, wherever the focus is inside it (a click on one of
 * its buttons leaves the focus there); Enter and Space stay with the focused button.
 */
function viewerKeys(e: KeyboardEvent): boolean {
  const lightbox = useLightboxStore();
  if (e.key === 'Escape') lightbox.closeLightbox();
  else if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
    lightbox.stopFlicker();
    lightbox.step(e.key === 'ArrowLeft' ? -1 : 1);
  } else return false;
  return true;
}

/** Returns true when a review key took the key. */
function reviewKeys(e: KeyboardEvent): boolean {
  if (useLightboxStore().open) return !isFormTarget(e.target) && viewerKeys(e);
  if (reviewIgnores(e.target)) return false;
  const app = useAppStore();
  const review = useReviewStore();

  const groups = review.effectiveGroups;
  const gi = review.cmpGi !== null && review.cmpGi < groups.length ? review.cmpGi : null;
  const dialogOpen = app.modal !== null || review.pendingConfirm !== null;

  if (app.page === 'review' && !dialogOpen) {
    // Groups step in the order the rail lists them (sorted, maybe filtered), not by position.
    const listed = review.visibleGroups;
    if (gi === null) {
      if ((e.key === 'ArrowDown' || e.key === 'ArrowRight') && listed.length > 0) {
        review.openCompare(listed[0]!.gi);
        return true;
      }
    } else {
      const photos = groups[gi]?.photos.length ?? 0;
      const at = listed.findIndex((x) => x.gi === gi);
      switch (e.key) {
        case 'ArrowLeft': {
          const to = at > 0 ? listed[at - 1] : undefined;
          if (to) review.openCompare(to.gi);
          return true;
        }
        case 'ArrowRight': {
          const to = listed[at + 1];
          if (to) review.openCompare(to.gi);
          return true;
        }
        case 'ArrowUp':
          if (review.cmpPi > 0) review.selectPhoto(review.cmpPi - 1);
          return true;
        case 'ArrowDown':
          if (review.cmpPi < photos - 1) review.selectPhoto(review.cmpPi + 1);
          return true;
        case ' ':
          review.toggleKeep(gi, review.cmpPi);
          return true;
        case 'Delete':
          review.openDeleteConfirm(gi);
          return true;
        case 'Escape':
          if (review.detailOpen) review.closeDetail();
          else review.closeCompare();
          return true;
      }
    }
  }

  if (gi === null && (e.key === '1' || e.key === '2')) {
    review.sort = e.key === '1' ? 'freed' : 'count';
    return true;
  }
  return false;
}

/** Returns true when a global key took the key. */
function globalKeys(e: KeyboardEvent): boolean {
  if (isFormTarget(e.target)) return false;
  const app = useAppStore();
  const review = useReviewStore();
  if (e.ctrlKey && e.shiftKey && e.key.toLowerCase() === 'l') {
    app.toggleLogPanel();
    return true;
  }
  if (e.key !== 'Escape') return false;
  if (review.pendingConfirm) review.cancelPending();
  else if (app.modal === 'consent') void app.dismissConsent();
  else if (app.modal === 'deleteConfirm') review.closeDeleteConfirm();
  else if (app.modal === 'crash') app.dismissCrash();
  else if (app.modal !== null) app.closeModal();
  else return false;
  return true;
}

export function handlePageKey(e: KeyboardEvent): void {
  if (reviewKeys(e) || globalKeys(e)) e.preventDefault();
}
