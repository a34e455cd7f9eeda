// Widths of the review screen's resizable panes, and the drag that changes them.

import { onBeforeUnmount, ref, type Ref } from 'vue';
import { localPrefs } from '../util/localPrefs';

export interface PaneOptions {
  storageKey: string;
  min: number;
  max: number;
  /** Without a valid stored width; the rounded middle of min and max by default. */
  initial?: number;
  /** The pane grows when the splitter is dragged to the left. */
  invert?: boolean;
}

export const RAIL_PANE: PaneOptions = { storageKey: 'zeph.railWidth', min: 160, max: 420, initial: 180 };
export const DETAIL_PANE: PaneOptions = { storageKey: 'zeph.detailWidth', min: 280, max: 560, initial: 300, invert: true };

const initialOf = (o: PaneOptions) => o.initial ?? Math.round((o.min + o.max) / 2);

/** The width a drag gives: the start width moved by the pointer's offset, kept in bounds. */
export function dragWidth(o: PaneOptions, startWidth: number, offset: number): number {
  const w = o.invert ? startWidth - offset : startWidth + offset;
  return Math.min(o.max, Math.max(o.min, w));
}

export interface ResizablePane {
  size: Ref<number>;
  onPointerDown: (e: MouseEvent) => void;
}

export function useResizablePane(o: PaneOptions): ResizablePane {
  const size = ref(localPrefs.getNumber(o.storageKey, o.min, o.max, initialOf(o)));
  let startX = 0;
  let startWidth = 0;
  let stop: (() => void) | null = null;

  const onMove = (e: MouseEvent) => {
    size.value = dragWidth(o, startWidth, e.clientX - startX);
  };
  const onUp = () => {
    stop?.();
    localPrefs.setNumber(o.storageKey, Math.round(size.value));
  };

  function onPointerDown(e: MouseEvent) {
    startX = e.clientX;
    startWidth = size.value;
    stop?.();
    window.addEventListener('mousemove', onMove);
    window.addEventListener('mouseup', onUp);
    stop = () => {
      window.removeEventListener('mousemove', onMove);
      window.removeEventListener('mouseup', onUp);
      stop = null;
    };
    e.preventDefault();
  }

  // Leaving the screen mid-drag ends the drag without storing.
  onBeforeUnmount(() => stop?.());

  return { size, onPointerDown };
}
