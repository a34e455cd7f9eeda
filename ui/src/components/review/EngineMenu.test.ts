import { mount } from '@vue/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import { nextTick } from 'vue';
import { settle } from '../../testing/testSupport';
import { useEngineMenuStore } from '../../stores/engineMenu';
import { group, install, setup } from '../../testing/reviewFixtures';
import EngineMenu from './EngineMenu.vue';

async function menu(list: () => unknown) {
  const s = setup({ list_best_engines: list });
  await install(s, [group('a b')]);
  const w = mount(EngineMenu, { attachTo: document.body });
  await settle();
  const store = useEngineMenuStore();
  store.menu = { gi: 0, x: 20, y: 30 };
  await nextTick();
  return { ...s, w, store };
}

afterEach(() => {
  document.body.innerHTML = '';
});

describe('engine menu', () => {
  it('lists the strategies in order with the default marked, at its place', async () => {
    const { count } = await menu(() => [
      { id: 'quality_ai', name: 'AI quality (composite)', desc: 'Tile-peak sharpness', strategy: 'QualityAI', default: true },
      { id: 'largest_file', name: 'Largest file', desc: '', strategy: 'LargestFile', default: false },
    ]);
    const el = document.querySelector<HTMLElement>('.engine-menu')!;
    expect([el.getAttribute('aria-label'), el.style.left, el.style.top]).toEqual(['Pick best engine for group 1', '20px', '30px']);
    const items = [...el.querySelectorAll('.engine-item')];
    expect(items.map((i) => [i.textContent?.trim(), i.getAttribute('title')])).toEqual([
      ['AI quality (composite) (default)', 'Tile-peak sharpness'],
      ['Largest file', 'LargestFile'],
    ]);
    expect(el.textContent).toContain('Group 1 — pick best engine');
    expect(count('list_best_engines')).toBe(1);
  });

  it.each([
    { chosen: null, marked: 'Combined sharpness (default)' },
    { chosen: 'sharpness_fft', marked: 'Sharpest (FFT) (default)' },
  ])('the default marked is the one of Settings ($chosen), not the list\'s own', async ({ chosen, marked }) => {
    const { app } = await menu(() => [
      { id: 'quality_ai', name: 'AI quality (composite)', desc: '', strategy: 'QualityAI', default: true },
      { id: 'sharpness_combined', name: 'Combined sharpness', desc: '', strategy: 'SharpnessCombined', default: false },
      { id: 'sharpness_fft', name: 'Sharpest (FFT)', desc: '', strategy: 'SharpnessFftHighFreq', default: false },
    ]);
    if (chosen) app.config = { ...app.configOr, pick_strategy: chosen };
    await nextTick();
    const items = [...document.querySelectorAll('.engine-item')];
    expect(items.filter((i) => i.textContent?.includes('(default)')).map((i) => i.textContent?.trim())).toEqual([marked]);
    expect(document.querySelectorAll('.engine-item.default')).toHaveLength(1);
  });

  it('a failed list leaves "Loading engines…"', async () => {
    await menu(() => {
      throw 'bridge down';
    });
    expect(document.querySelector('.engine-menu')!.textContent).toContain('Loading engines…');
    expect(document.querySelectorAll('.engine-item')).toHaveLength(0);
  });

  it.each(['click', 'contextmenu'])('a %s outside the menu closes it', async (kind) => {
    const { store } = await menu(() => []);
    const layer = document.querySelector('.engine-layer')!;
    const event = new MouseEvent(kind, { bubbles: true, cancelable: true });
    layer.dispatchEvent(event);
    expect(store.menu).toBe(null);
    expect(event.defaultPrevented).toBe(kind === 'contextmenu');
  });
});
