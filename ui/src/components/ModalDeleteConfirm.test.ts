import { mount } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { nextTick } from 'vue';
import { settle } from '../testing/testSupport';
import { group, install, pathOf, photo, setup, type Setup } from '../testing/reviewFixtures';
import ModalConfirm from './ModalConfirm.vue';
import ModalDeleteConfirm from './ModalDeleteConfirm.vue';

let s: Setup;

/** Opens the dialog for a group of `count` photos of 1 MiB, the first one kept. */
async function openFor(count: number) {
  s = setup();
  const names = Array.from({ length: count }, (_, i) => `IMG_${String(i).padStart(4, '0')}`);
  await install(s, [group(names.map((n) => photo(n, 1_048_576)))]);
  s.review.openDeleteConfirm(0);
  const w = mount(ModalDeleteConfirm, { attachTo: document.body });
  await nextTick();
  return w;
}

beforeEach(() => vi.spyOn(console, 'error').mockImplementation(() => {}));
afterEach(() => {
  document.body.innerHTML = '';
});

describe('the one-group purge dialog', () => {
  it('for 25 paths lists 20 paths (folder and name), then "…and 5 more"', async () => {
    const w = await openFor(26);
    expect(w.get('#del-title').text()).toBe('Purge 25 others?');
    expect(w.get('.modal-text').text()).toBe(
      'Moving 25 files to the Trash (frees ~25.0 MB). You can restore them later from the Trash.',
    );
    expect(w.get('.modal-text b').text()).toBe('25');
    const items = w.findAll('.del-item');
    expect(items.map((i) => i.text())).toEqual(Array.from({ length: 20 }, (_, i) => pathOf(`IMG_${String(i + 1).padStart(4, '0')}`)));
    // A long folder gives way from its start; the name stays whole.
    expect(items[0]!.get('.tell-differs').text()).toBe('IMG_0001.jpg');
    expect(items[0]!.attributes('aria-label')).toBe(pathOf('IMG_0001'));
    // No tooltip inside the dialog: one would cover its own text.
    expect(w.findAll('[title]')).toHaveLength(0);
    expect(w.get('.del-more').text()).toBe('…and 5 more');
    expect(w.findAll('.modal-actions button').map((b) => [b.text(), b.classes().join(' ')])).toEqual([
      ['Cancel', 'btn ghost'],
      ['Purge 25', 'btn danger'],
    ]);
  });

  it('one path: the counts agree in number', async () => {
    const w = await openFor(2);
    expect([w.get('#del-title').text(), w.get('.modal-text').text(), w.get('.modal-actions .btn.danger').text()]).toEqual([
      'Purge 1 other?',
      'Moving 1 file to the Trash (frees ~1.0 MB). You can restore it later from the Trash.',
      'Purge 1',
    ]);
  });

  it('is a labelled dialog on the open backdrop and takes the focus', async () => {
    const w = await openFor(3);
    const card = w.get('.modal-card');
    expect([card.attributes('role'), card.attributes('aria-labelledby')]).toEqual(['dialog', 'del-title']);
    expect(w.get('.modal').classes()).toEqual(['modal', 'open']);
    expect(document.activeElement).toBe(card.element);
    expect(w.find('.del-more').exists()).toBe(false);
    // Named for assistive technology, with no tooltip over the dialog's text.
    expect(w.get('.modal-close').attributes()).toMatchObject({ 'aria-label': 'Close dialog' });
    expect(w.get('.modal-close').attributes('title')).toBeUndefined();
  });

  it.each([
    { key: 'Escape', closes: true },
    { key: 'a', closes: true },
    { key: 'Shift', closes: true },
    { key: 'Delete', closes: true },
    { key: 'Enter', closes: false },
    { key: 'Tab', closes: false },
  ])('the key $key closes it: $closes, and goes no further when it does', async ({ key, closes }) => {
    const w = await openFor(3);
    const outside = vi.fn();
    window.addEventListener('keydown', outside);
    await w.get('.modal-card').trigger('keydown', { key });
    window.removeEventListener('keydown', outside);
    expect([s.review.deleteCtx === null, s.app.modal === null]).toEqual([closes, closes]);
    expect(outside).toHaveBeenCalledTimes(closes ? 0 : 1);
    expect(s.count('delete_to_trash')).toBe(0);
  });

  it.each([
    { name: 'the focused Purge button', target: '.btn.danger', closes: false },
    { name: 'the focused Cancel button', target: '.btn.ghost', closes: false },
    { name: 'the card', target: '.modal-card', closes: true },
  ])('Space on $name is left to it (a button is pressed by it): closes at once $closes', async ({ target, closes }) => {
    const w = await openFor(3);
    const e = new KeyboardEvent('keydown', { key: ' ', bubbles: true, cancelable: true });
    w.get(target).element.dispatchEvent(e);
    await nextTick();
    expect([e.defaultPrevented, s.app.modal === null]).toEqual([closes, closes]);
    expect(s.count('delete_to_trash')).toBe(0);
  });

  it.each([
    { name: 'the backdrop', target: '.modal' },
    { name: 'the close button', target: '.modal-close' },
    { name: 'Cancel', target: '.btn.ghost' },
  ])('$name closes it without a purge', async ({ target }) => {
    const w = await openFor(3);
    await w.get(target).trigger('click');
    await settle();
    expect([s.review.deleteCtx, s.app.modal, s.count('delete_to_trash')]).toEqual([null, null, 0]);
  });

  it('a click on the card itself keeps it open', async () => {
    const w = await openFor(3);
    await w.get('.modal-card').trigger('click');
    expect(s.app.modal).toBe('deleteConfirm');
  });

  it('Purge records the confirmation, then moves the files', async () => {
    const w = await openFor(3);
    await w.get('.btn.danger').trigger('click');
    await settle();
    const order = s.fake.calls
      .map((c) => (c.cmd === 'telemetry_capture' ? String(c.args.event) : c.cmd))
      .filter((c) => c === 'delete_confirm_opened' || c === 'delete_to_trash');
    expect(order).toEqual(['delete_confirm_opened', 'delete_to_trash']);
    expect(s.argsOf('telemetry_capture')[0]).toEqual({ event: 'delete_confirm_opened', props: { n: '2' } });
    expect([s.app.modal, s.app.statusText]).toEqual([null, 'Moved to Trash: 2']);
  });
});

describe('the purge of every group, which has no Undo', () => {
  /** 120 groups of two 1 MiB photos, the first kept: "Purge all others" asks about 120 files. */
  async function openPurgeAll() {
    s = setup();
    await install(s, Array.from({ length: 120 }, (_, i) => group([photo(`A_${i}`, 1_048_576), photo(`B_${i}`, 1_048_576)])));
    s.review.deleteAllNonKept();
    const w = mount(ModalConfirm, { attachTo: document.body });
    await nextTick();
    return w;
  }

  it('weighs as a purge: the count and size, the files in a list, the plain word on Undo, a danger button', async () => {
    const w = await openPurgeAll();
    expect(w.get('#confirm-title').text()).toBe('Purge 120 others in 120 groups?');
    expect(w.get('.modal-text').text()).toBe('Move 120 files of 120 groups to the Trash (frees ~120.0 MB).');
    expect(w.get('[role="note"]').text()).toBe(
      'This purge has no Undo in Tidewright. The files stay in the Trash, where your file manager can restore them.',
    );
    const items = w.findAll('.del-item');
    expect([items.length, items[0]!.text(), items[0]!.attributes('aria-label'), w.get('.del-more').text()]).toEqual([
      100,
      pathOf('B_0'),
      pathOf('B_0'),
      '…and 20 more',
    ]);
    expect(w.findAll('.modal-actions button').map((b) => [b.text(), b.classes().join(' ')])).toEqual([
      ['Cancel', 'btn ghost'],
      ['Purge 120', 'btn btn-delete'],
    ]);
    expect(document.activeElement).toBe(w.get('.modal-card').element);
  });

  it('Purge moves the files; Cancel and any other key move nothing', async () => {
    let w = await openPurgeAll();
    await w.get('.modal-card').trigger('keydown', { key: 'a' });
    await w.findAll('button').find((b) => b.text() === 'Cancel')?.trigger('click');
    expect([s.review.pendingConfirm, s.count('delete_to_trash')]).toEqual([null, 0]);
    w.unmount();
    w = await openPurgeAll();
    await w.get('.btn-delete').trigger('click');
    await settle();
    expect(s.argsOf('delete_to_trash').map((a) => (a.paths as string[]).length)).toEqual([120]);
  });
});
