import { mount } from '@vue/test-utils';
import { describe, expect, it } from 'vitest';
import MiddleEllipsis from './MiddleEllipsis.vue';

describe('MiddleEllipsis', () => {
  // A path's head cut at its end would read "/…/Pictures", like a parent folder's "/../".
  it.each([
    { kind: 'path' as const, text: '/home/me/Pictures', head: '/home/me', tail: '/Pictures', fromStart: true },
    { kind: 'name' as const, text: 'IMG_20240501_holiday.jpg', head: 'IMG_20240501_hol', tail: 'iday.jpg', fromStart: false },
  ])('a $kind keeps its tail whole; its head gives way at its start: $fromStart', ({ kind, text, head, tail, fromStart }) => {
    const w = mount(MiddleEllipsis, { props: { kind, text } });
    expect(w.text()).toBe(text);
    expect([w.get('.mid-head').text(), w.get('.mid-tail').text()]).toEqual([head, tail]);
    expect(w.get('.mid-head').classes('mid-head-start')).toBe(fromStart);
    // The path reads left to right whatever the head's direction.
    expect(w.get('.mid-head bdi').attributes('dir')).toBe('ltr');
  });
});
