// A scrolling list element followed through its life: a passive scroll listener and a size
// observer on whichever element the ref holds, both moved when the element is replaced and
// removed with the component.

import { onBeforeUnmount, watch, type Ref } from 'vue';

export interface ScrollBoxHooks {
  /** The element was added to the page. */
  appear(el: HTMLElement): void;
  scroll(el: HTMLElement): void;
  /** The element's size changed (also reported once after it appeared). */
  resize(el: HTMLElement): void;
}

export function useScrollBox(target: Ref<HTMLElement | null>, hooks: ScrollBoxHooks): void {
  let observer: ResizeObserver | null = null;
  const onScroll = () => {
    if (target.value) hooks.scroll(target.value);
  };
  const sizes = () => {
    if (typeof ResizeObserver === 'undefined') return null;
    observer ??= new ResizeObserver(() => {
      if (target.value) hooks.resize(target.value);
    });
    return observer;
  };
  watch(
    target,
    (el, old) => {
      if (old) {
        old.removeEventListener('scroll', onScroll);
        observer?.unobserve(old);
      }
      if (!el) return;
      el.addEventListener('scroll', onScroll, { passive: true });
      hooks.appear(el);
      sizes()?.observe(el);
    },
    { flush: 'post', immediate: true },
  );
  onBeforeUnmount(() => {
    observer?.disconnect();
    target.value?.removeEventListener('scroll', onScroll);
  });
}
