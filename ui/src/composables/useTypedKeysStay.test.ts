import { mount } from '@vue/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { defineComponent, h, ref } from 'vue';
import { TYPING_QUIET_MS, TYPING_WAIT_MAX_MS, useTypedKeysStay } from './useTypedKeysStay';

// A form of two fields and a button, and a button outside it.
function mountForm() {
  const done: string[] = [];
  const Form = defineComponent({
    setup() {
      const root = ref<HTMLElement | null>(null);
      const keys = useTypedKeysStay(root);
      const act = () => done.push((document.getElementById('a') as HTMLInputElement).value);
      return () =>
        h('div', [
          h('form', { ref: root }, [
            h('input', { id: 'a' }),
            h('textarea', { id: 'b' }),
            h('span', { id: 'gap' }, 'text'),
            h('button', { id: 'go', type: 'button', onClick: () => keys.afterTyping(act) }),
          ]),
          h('button', { id: 'away', type: 'button' }),
        ]);
    },
  });
  const w = mount(Form, { attachTo: document.body });
  const el = (id: string) => document.getElementById(id) as HTMLElement;
  const key = (ch: string) => {
    const field = document.activeElement as HTMLInputElement;
    field.value += ch;
    field.dispatchEvent(new Event('input', { bubbles: true }));
  };
  const press = (id: string) => {
    const e = new MouseEvent('mousedown', { bubbles: true, cancelable: true });
    el(id).dispatchEvent(e);
    if (!e.defaultPrevented && el(id).matches('input, textarea, button')) el(id).focus();
    return e.defaultPrevented;
  };
  return { w, el, key, press, done };
}

afterEach(() => vi.useRealTimers());

describe('a press while a field takes keys', () => {
  it.each([
    // A key a moment before the press: the press waits for the keys on their way.
    { name: 'another field, keys still coming', target: 'b', idle: 0, kept: true, focusAfter: 'b' },
    { name: 'another field, typing long over', target: 'b', idle: TYPING_QUIET_MS, kept: false, focusAfter: 'b' },
    { name: 'a button of the form', target: 'go', idle: TYPING_QUIET_MS, kept: true, focusAfter: 'a' },
    { name: 'beside the fields, keys still coming', target: 'gap', idle: 0, kept: true, focusAfter: 'a' },
    { name: 'a button outside the form', target: 'away', idle: 0, kept: false, focusAfter: 'away' },
    { name: 'the focused field itself', target: 'a', idle: 0, kept: false, focusAfter: 'a' },
  ])('$name', async ({ target, idle, kept, focusAfter }) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'performance'] });
    const { w, el, key, press } = mountForm();
    el('a').focus();
    key('x');
    await vi.advanceTimersByTimeAsync(idle);
    expect(press(target)).toBe(kept);
    // A key that arrives after the press still lands in the field it was typed into.
    if (kept) key('y');
    await vi.advanceTimersByTimeAsync(TYPING_QUIET_MS);
    expect([document.activeElement?.id, (el('a') as HTMLInputElement).value]).toEqual([focusAfter, kept ? 'xy' : 'x']);
    w.unmount();
  });

  it('the button acts once the keys have stopped, and keys that never stop hold it no longer than the limit', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'performance'] });
    const { w, el, key, press, done } = mountForm();
    el('a').focus();
    key('1');
    press('go');
    el('go').click();
    el('go').click();
    await vi.advanceTimersByTimeAsync(100);
    key('2');
    await vi.advanceTimersByTimeAsync(TYPING_QUIET_MS - 1);
    expect(done).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(done).toEqual(['12']);
    for (let t = 0; t < TYPING_WAIT_MAX_MS; t += 100) {
      if (t === 0) el('go').click();
      key('3');
      await vi.advanceTimersByTimeAsync(100);
    }
    expect(done).toHaveLength(2);
    w.unmount();
  });

  it('a key made after the held press goes where the press asked, one made before stays', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'performance'] });
    const { w, el, key } = mountForm();
    const at = <E extends Event>(e: E, stamp: number) => Object.defineProperty(e, 'timeStamp', { value: stamp });
    const keyDown = (stamp: number) => document.activeElement!.dispatchEvent(at(new KeyboardEvent('keydown', { bubbles: true }), stamp));
    el('a').focus();
    key('x');
    const press = at(new MouseEvent('mousedown', { bubbles: true, cancelable: true }), 1000);
    el('b').dispatchEvent(press);
    expect(press.defaultPrevented).toBe(true);
    // Made before the press, handed over after it: still the first field's.
    keyDown(990);
    key('y');
    expect(document.activeElement).toBe(el('a'));
    // Made after the press: the focus moves first, with no wait.
    keyDown(1010);
    expect(document.activeElement).toBe(el('b'));
    key('z');
    expect([(el('a') as HTMLInputElement).value, (el('b') as HTMLTextAreaElement).value]).toEqual(['xy', 'z']);
    w.unmount();
  });
});
