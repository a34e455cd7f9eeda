// Stand-ins for the browser's image loading in tests: images never load by themselves here,
// so a test answers each one (load or error) and sees which addresses were asked for.
import { vi } from 'vitest';

export type Outcome = 'load' | 'error';

/** Records every detached image the code makes (`new Image()`). */
export class ImageSpy {
  readonly created: HTMLImageElement[] = [];

  install(): this {
    const created = this.created;
    vi.stubGlobal(
      'Image',
      function FakeImage() {
        const img = document.createElement('img');
        created.push(img);
        return img;
      } as unknown as typeof Image,
    );
    return this;
  }

  /** Sources of the detached images in the order they were given one. */
  sources(): string[] {
    return this.created.map((i) => i.getAttribute('src') ?? '').filter((s) => s !== '');
  }

  /** The detached image pointed at src (the latest one). */
  find(src: string): HTMLImageElement | undefined {
    return [...this.created].reverse().find((i) => i.getAttribute('src') === src);
  }

  /** Answers the detached image pointed at src. */
  answer(src: string, outcome: Outcome): void {
    const img = this.find(src);
    if (!img) throw new Error(`no image asked for ${src}; asked: ${this.sources().join(', ')}`);
    answer(img, outcome);
  }
}

/** Fires the image's load or error, as the browser would once its source answered. */
export function answer(img: Element, outcome: Outcome): void {
  img.dispatchEvent(new Event(outcome));
}

/** An intersection observer whose reports the test sends. */
export class FakeIntersectionObserver {
  static instances: FakeIntersectionObserver[] = [];
  readonly observed = new Set<Element>();

  constructor(
    private readonly callback: IntersectionObserverCallback,
    readonly options: IntersectionObserverInit = {},
  ) {
    FakeIntersectionObserver.instances.push(this);
  }

  observe(el: Element) {
    this.observed.add(el);
  }
  unobserve(el: Element) {
    this.observed.delete(el);
  }
  disconnect() {
    this.observed.clear();
  }
  takeRecords() {
    return [];
  }

  /** Reports the elements as near the visible area. */
  reveal(...els: Element[]) {
    const entries = els.map((target) => ({ target, isIntersecting: true }) as IntersectionObserverEntry);
    this.callback(entries, this as unknown as IntersectionObserver);
  }

  static install() {
    FakeIntersectionObserver.instances = [];
    vi.stubGlobal('IntersectionObserver', FakeIntersectionObserver);
  }
}
