import { mount } from '@vue/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { nextTick } from 'vue';
import { fullCache, resetImageLoader } from '../images/images';
import { thumbAddress } from '../api/shell';
import { useLightboxStore } from '../stores/lightbox';
import { group, install, pathOf, setup } from '../testing/reviewFixtures';
import { answer, FakeIntersectionObserver } from '../testing/testImages';
import { settle } from '../testing/testSupport';
import type { FakeHandler } from '../testing/shellFake';
import Lightbox from './Lightbox.vue';

async function viewer(pi = 0, handlers: Record<string, FakeHandler> = {}) {
  resetImageLoader();
  const s = setup(handlers);
  await install(s, [group('a b c')]);
  for (const n of ['a', 'b', 'c']) fullCache.set(pathOf(n), `data:image/jpeg;base64,${n}`);
  const lightbox = useLightboxStore();
  lightbox.openLightbox(0, pi);
  const w = mount(Lightbox, { attachTo: document.body });
  await nextTick();
  return { ...s, w, lightbox };
}

const label = (w: Awaited<ReturnType<typeof viewer>>['w']) => w.get('.lb-zoom-label').text();
const button = (w: Awaited<ReturnType<typeof viewer>>['w'], name: string) => w.get(`button[aria-label="${name}"]`);

afterEach(() => {
  document.body.innerHTML = '';
  vi.unstubAllGlobals();
});

describe('photo viewer', () => {
  it('shows the photo, its name and size, and the strip with the current photo marked', async () => {
    const { w } = await viewer(1);
    expect(w.get('.lb-image img').attributes('src')).toBe('data:image/jpeg;base64,b');
    expect([w.get('.lb-name').text(), w.get('.lb-size').text()]).toEqual(['b.jpg', '1000 B']);
    const strip = w.findAll('.lb-thumb');
    expect(strip.map((t) => t.attributes('aria-label'))).toEqual(['Photo 1 of 3', 'Photo 2 of 3 (current)', 'Photo 3 of 3']);
  });

  it('the strip loads through the page loader: a thumbnail the address lacks comes by the command, never as a broken image', async () => {
    FakeIntersectionObserver.install();
    const { w, fake } = await viewer(1, { load_thumbnail: (a) => `data:image/jpeg;base64,${String(a.path).slice(-5)}` });
    const imgs = () => w.findAll('.lb-strip img').map((i) => i.element as HTMLImageElement);
    FakeIntersectionObserver.instances.at(-1)!.reveal(...imgs());
    expect(imgs().map((i) => i.getAttribute('src'))).toEqual(['a', 'b', 'c'].map((n) => thumbAddress(pathOf(n), 120)));
    // The address of "a" answers 404 (a photo back from the Trash is not in the preview cache).
    answer(imgs()[0]!, 'error');
    await settle();
    expect(fake.calls.filter((c) => c.cmd === 'load_thumbnail').map((c) => c.args)).toEqual([{ path: pathOf('a'), maxPx: 120 }]);
    expect(imgs()[0]!.getAttribute('src')).toBe(`data:image/jpeg;base64,${pathOf('a').slice(-5)}`);
    await w.findAll('.lb-thumb')[2]!.trigger('click');
    expect(useLightboxStore().pi).toBe(2);
  });

  it('zoom, pan and a step: the next photo is shown at Fit without an offset', async () => {
    const { w } = await viewer();
    expect((button(w, 'Zoom out').element as HTMLButtonElement).disabled).toBe(true);
    for (let i = 0; i < 4; i++) await button(w, 'Zoom in').trigger('click');
    expect(label(w)).toBe('244%');
    const img = w.get('.lb-image img');
    await img.trigger('mousedown', { clientX: 100, clientY: 100 });
    await img.trigger('mousemove', { clientX: 130, clientY: 90 });
    await img.trigger('mouseup');
    expect(img.attributes('style')).toContain('transform: translate(30px, -10px) scale(2.44140625)');
    await button(w, 'Next photo').trigger('click');
    expect([label(w), w.get('.lb-image img').attributes('style') ?? '']).toEqual(['Fit', '']);
  });

  it('the keys "+" (or "="), "-" and "0" zoom as the buttons do; typed into a field they do nothing', async () => {
    const { w } = await viewer();
    const key = async (k: string, target: EventTarget = window) => {
      target.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
      await nextTick();
      return label(w);
    };
    expect([await key('+'), await key('='), await key('-'), await key('+'), await key('0')]).toEqual(['125%', '156%', '125%', '156%', 'Fit']);
    const field = document.body.appendChild(document.createElement('input'));
    expect(await key('+', field)).toBe('Fit');
    w.unmount();
    window.dispatchEvent(new KeyboardEvent('keydown', { key: '+' }));
  });

  it('"−" back to Fit keeps the offset for a later "+"; Fit clears it; no drag at Fit', async () => {
    const { w } = await viewer();
    const img = () => w.get('.lb-image img');
    await button(w, 'Zoom in').trigger('click');
    await img().trigger('mousedown', { clientX: 0, clientY: 0 });
    await img().trigger('mousemove', { clientX: 20, clientY: 20 });
    await img().trigger('mouseleave');
    await button(w, 'Zoom out').trigger('click');
    await img().trigger('mousedown', { clientX: 0, clientY: 0 });
    await img().trigger('mousemove', { clientX: 90, clientY: 90 });
    await button(w, 'Zoom in').trigger('click');
    expect(img().attributes('style')).toContain('translate(20px, 20px)');
    await button(w, 'Reset zoom to fit').trigger('click');
    await button(w, 'Zoom in').trigger('click');
    expect(img().attributes('style')).toContain('translate(0px, 0px)');
  });

  it('the wheel zooms by 1.1 and 0.9 and is kept from the page', async () => {
    const { w } = await viewer();
    const area = w.get('.lb-image');
    const up = new WheelEvent('wheel', { deltaY: -100, cancelable: true });
    area.element.dispatchEvent(up);
    await nextTick();
    expect([label(w), up.defaultPrevented]).toEqual(['110%', true]);
    area.element.dispatchEvent(new WheelEvent('wheel', { deltaY: 100, cancelable: true }));
    await nextTick();
    expect(label(w)).toBe('Fit');
  });

  it('zoom keeps the point under the pointer (wheel) or the centre of the picture (buttons) in place', async () => {
    const { w } = await viewer();
    const img = w.get('.lb-image img');
    // The picture fitted at 400 × 300 px, its top left corner at (100, 50) in the window.
    (img.element as HTMLElement).getBoundingClientRect = () => ({ left: 100, top: 50, width: 400, height: 300, x: 100, y: 50, right: 500, bottom: 350, toJSON: () => ({}) });
    const wheel = new WheelEvent('wheel', { deltaY: -100, bubbles: true, cancelable: true });
    Object.defineProperties(wheel, { clientX: { value: 140 }, clientY: { value: 80 } });
    img.element.dispatchEvent(wheel);
    await nextTick();
    expect(img.attributes('style')).toContain('transform: translate(-4px, -3px) scale(1.1)');
    await button(w, 'Reset zoom to fit').trigger('click');
    await button(w, 'Zoom in').trigger('click');
    expect(img.attributes('style')).toContain('transform: translate(-50px, -37.5px) scale(1.25)');
  });

  it('a click on the picture or the strip keeps it open; the backdrop closes it', async () => {
    const { w, lightbox } = await viewer();
    await w.get('.lb-image img').trigger('click');
    await w.findAll('.lb-thumb')[2]!.trigger('click');
    expect([lightbox.open, lightbox.pi]).toEqual([true, 2]);
    await w.get('.lightbox').trigger('click');
    expect(lightbox.open).toBe(false);
  });

  it('the heart toggles the shown photo; the flicker button shows the comparison', async () => {
    const { w, review, lightbox } = await viewer(2);
    await w.get('.lb-heart').trigger('click');
    expect([...review.groups[0]!.keepIdxs!]).toEqual([0, 2]);
    await w.get('.lb-actions button').trigger('click');
    expect([lightbox.flicker?.b, w.get('.lb-flicker-note').text()]).toEqual([0, 'Flicker comparing keep vs other']);
    lightbox.stopFlicker();
  });

  it('every image loses its source before the viewer goes', async () => {
    const { w } = await viewer();
    const imgs = [...w.element.querySelectorAll('img')];
    expect(imgs).toHaveLength(4);
    w.unmount();
    expect(imgs.map((i) => i.getAttribute('src'))).toEqual([null, null, null, null]);
  });
});
