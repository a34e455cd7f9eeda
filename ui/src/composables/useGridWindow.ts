// The photo grid's windowing: the tile list's scroll offset, size and measured layout, and the
// tiles to draw between two spacers. Rows are measured from a drawn tile (or estimated from the
// column template) at most once per animation frame, and until then estimated from the tile
// settings, so that even the first frame of a large group draws only a window.

import { computed, onBeforeUnmount, ref, type Ref } from 'vue';
import {
  countGridTracks,
  estimateGridLayout,
  estimateRowHeight,
  GRID_MIN_WIDTH,
  GRID_WINDOW_FROM,
  gridExtent,
  gridWindow,
  measureChanged,
  offsetToShow,
  type GridMeasure,
  type GridWindow,
} from '../review/windowing';
import { useScrollBox } from './useScrollBox';

export interface GridWindowState {
  /** The tiles to draw (`start` to `end`, end excluded) and the spacers' heights. */
  range: Ref<GridWindow>;
  /** The whole grid's height while windowed (0 otherwise), for the list's sizer element. */
  extent: Ref<number>;
  /** Measures the layout now (after the list's content changed). */
  measure(): void;
  /** Scrolls the list to an offset. */
  scrollTo(offset: number): void;
  /** Scrolls as little as brings the tile at a position into view. */
  bringIntoView(index: number): void;
  /** The columns the tiles stand in (1 until the layout is known). */
  cols: Ref<number>;
}

export function useGridWindow(list: Ref<HTMLElement | null>, count: Ref<number>): GridWindowState {
  const scrollTop = ref(0);
  const viewH = ref(0);
  const width = ref(0);
  const layout = ref<GridMeasure>({ cols: 1, rowH: 0 });
  /** The list's top and bottom padding together. */
  const padY = ref(0);

  /**
   * The layout the window follows: the measured one, or until a row could be measured the one
   * the tile settings give for the list's size (the window's while the list has none yet).
   */
  const shape = computed(() => {
    if (layout.value.rowH > 0) return { ...layout.value, width: width.value, viewH: viewH.value };
    const w = width.value > 0 ? width.value : window.innerWidth;
    const h = viewH.value > 0 ? viewH.value : window.innerHeight;
    return { ...estimateGridLayout(w), width: w, viewH: h };
  });
  const windowed = computed(
    () => count.value >= GRID_WINDOW_FROM && shape.value.rowH > 0 && shape.value.width >= GRID_MIN_WIDTH,
  );
  const range = computed(() =>
    windowed.value
      ? gridWindow({
          count: count.value,
          cols: shape.value.cols,
          rowH: shape.value.rowH,
          scrollTop: scrollTop.value,
          viewH: shape.value.viewH,
        })
      : { start: 0, end: count.value, topPad: 0, bottomPad: 0 },
  );
  // The whole grid's height, held by one element that stays while the tiles change: an engine
  // that lays out tiles it has just been given only after the rest (WebKit inside a size
  // container) must never see a grid shorter than the scroll offset the user reached, or it
  // pulls the offset back.
  const extent = computed(() =>
    windowed.value ? gridExtent(count.value, shape.value.cols, shape.value.rowH, padY.value) : 0,
  );

  function measure() {
    const el = list.value;
    if (!el) return;
    const style = getComputedStyle(el);
    const cols = Math.max(1, countGridTracks(style.gridTemplateColumns));
    const gap = Number.parseFloat(style.columnGap);
    const g = Number.isFinite(gap) ? gap : 0;
    padY.value = (Number.parseFloat(style.paddingTop) || 0) + (Number.parseFloat(style.paddingBottom) || 0);
    const tile = el.querySelector<HTMLElement>('.tile');
    const tileH = tile?.getBoundingClientRect().height ?? 0;
    let rowH: number;
    if (tileH > 0) rowH = tileH + g;
    else {
      const pad = (Number.parseFloat(style.paddingLeft) || 0) + (Number.parseFloat(style.paddingRight) || 0);
      rowH = estimateRowHeight(el.clientWidth - pad, cols, g);
    }
    const next = { cols, rowH };
    if (measureChanged(layout.value, next)) layout.value = next;
  }

  function readBox() {
    const el = list.value;
    if (!el) return;
    width.value = el.clientWidth;
    viewH.value = el.clientHeight;
    scrollTop.value = el.scrollTop;
  }

  let frame: number | null = null;
  function scheduleMeasure() {
    if (frame !== null) cancelAnimationFrame(frame);
    frame = requestAnimationFrame(() => {
      frame = null;
      measure();
    });
  }

  useScrollBox(list, {
    appear: () => {
      readBox();
      measure();
    },
    resize: () => {
      readBox();
      scheduleMeasure();
    },
    scroll: (el) => {
      scrollTop.value = el.scrollTop;
      viewH.value = el.clientHeight;
    },
  });
  onBeforeUnmount(() => {
    if (frame !== null) cancelAnimationFrame(frame);
  });

  function scrollTo(offset: number) {
    if (list.value) list.value.scrollTop = offset;
    scrollTop.value = offset;
  }

  function bringIntoView(index: number) {
    if (!list.value) return;
    const height = shape.value.rowH || 1;
    const top = Math.floor(index / Math.max(1, shape.value.cols)) * height;
    const offset = offsetToShow(top, height, scrollTop.value, viewH.value);
    if (offset !== scrollTop.value) scrollTo(offset);
  }

  const cols = computed(() => Math.max(1, shape.value.cols));
  return { range, extent, measure, scrollTo, bringIntoView, cols };
}
