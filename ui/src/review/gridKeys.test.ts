import { describe, expect, it } from 'vitest';
import { gridStep } from './gridKeys';

describe('the photo grid keys', () => {
  // 10 photos in 4 columns: rows 0-3, 4-7, 8-9.
  it.each([
    ['ArrowRight steps to the next photo, also across a row end', 'ArrowRight', 3, 4],
    ['ArrowRight on the last photo stays', 'ArrowRight', 9, 9],
    ['ArrowLeft steps back', 'ArrowLeft', 4, 3],
    ['ArrowLeft on the first photo stays', 'ArrowLeft', 0, 0],
    ['ArrowDown goes to the photo below', 'ArrowDown', 1, 5],
    ['ArrowDown with no photo below stays', 'ArrowDown', 6, 6],
    ['ArrowUp goes to the photo above', 'ArrowUp', 9, 5],
    ['ArrowUp in the first row stays', 'ArrowUp', 2, 2],
    ['Home goes to the first photo', 'Home', 7, 0],
    ['End goes to the last photo', 'End', 1, 9],
    ['another key is left to the page', 'Delete', 1, null],
  ])('%s', (_, key, from, to) => {
    expect(gridStep(key, from, 10, 4)).toBe(to);
  });

  it('a grid not measured yet steps as one column; an empty one takes no key', () => {
    expect([gridStep('ArrowDown', 0, 3, 0), gridStep('ArrowRight', 0, 0, 4)]).toEqual([1, null]);
  });
});
