// Keys of forms and dialogs: what counts as typing into a field, the keys a confirmation
// dialog keeps from the page, and Tab held inside a dialog.

const NON_TEXT_INPUTS = new Set(['checkbox', 'radio', 'button', 'submit', 'reset', 'range', 'color', 'file', 'image']);

function isTextField(el: Element): boolean {
  if (el instanceof HTMLTextAreaElement) return true;
  return el instanceof HTMLInputElement && !NON_TEXT_INPUTS.has(el.type);
}

/** A key typed into a text field or a selection list. */
export function isFormTarget(t: EventTarget | null): boolean {
  return t instanceof Element && (isTextField(t) || t instanceof HTMLSelectElement);
}

/**
 * Inside a confirmation dialog every key but Tab and Enter is kept from the page and cancels,
 * except Space on one of the dialog's buttons, which presses that button as Space does.
 */
export function cancelsDialog(e: KeyboardEvent): boolean {
  if (e.key === 'Tab' || e.key === 'Enter') return false;
  if ((e.key === ' ' || e.key === 'Spacebar') && e.target instanceof HTMLButtonElement) return false;
  e.stopPropagation();
  e.preventDefault();
  return true;
}

const FOCUSABLE = 'button:not([disabled]), [href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

/** Keeps Tab and Shift+Tab inside `box`: past its last control comes its first, and back. */
export function trapTab(e: KeyboardEvent, box: HTMLElement): void {
  if (e.key !== 'Tab') return;
  const items = [...box.querySelectorAll<HTMLElement>(FOCUSABLE)];
  const first = items[0];
  const last = items[items.length - 1];
  const at = document.activeElement;
  let to: HTMLElement | undefined;
  if (!first || !last) to = box;
  else if (e.shiftKey && (at === first || at === box || !box.contains(at))) to = last;
  else if (!e.shiftKey && (at === last || !box.contains(at))) to = first;
  if (!to) return;
  e.preventDefault();
  to.focus();
}
