import { describe, expect, it } from 'vitest';
import {
  edgeStep,
  fractionScroll,
  gapIndex,
  headerOffset,
  pageRows,
  revealScroll,
  scrollFractions,
  visibleRange,
} from './vlist';

describe('visibleRange', () => {
  it.each([
    // scrollTop, viewport, height, count, first, last
    [2400, 240, 24, 1000, 92, 118],
    [0, 240, 24, 1000, 0, 18],
    [0, 600, 24, 3, 0, 3],
    [0, 600, 24, 0, 0, 0],
    [23976, 240, 24, 1000, 991, 1000],
    // scrolled past the end (the list shrank under the scroll position)
    [50000, 240, 24, 10, 2, 10],
  ])('top %d, view %d, rows %d of %d: %d..%d', (top, view, h, count, first, last) => {
    expect(visibleRange(top, view, h, count)).toEqual({ first, last });
  });
});

describe('gapIndex', () => {
  it.each([
    // y below the content top, count, gap
    [3 * 24 + 5, 10, 3],
    [3 * 24 + 13, 10, 4],
    [-40, 10, 0],
    [10 * 24 + 100, 10, 10],
    [0, 0, 0],
  ])('y %d of %d rows: gap %d', (y, count, gap) => {
    expect(gapIndex(y, 24, count)).toBe(gap);
  });

  it('a header pushes the rows down by a row and 4 pixels', () => {
    expect(headerOffset(22, true)).toBe(26);
    expect(headerOffset(22, false)).toBe(0);
  });
});

describe('revealScroll', () => {
  it.each([
    // index, scrollTop, viewport, header offset, new scrollTop (null: visible already)
    [5, 0, 240, 0, null],
    [9, 0, 240, 0, null],
    [10, 0, 240, 0, 24],
    [20, 0, 240, 0, 264],
    [2, 240, 240, 0, 48],
    [9, 0, 240, 28, 28],
  ])('row %d from %d (view %d, header %d): %s', (index, top, view, off, want) => {
    expect(revealScroll(index, 24, top, view, off)).toBe(want);
  });
});

describe('scrolling helpers', () => {
  it.each([
    // clientY, step
    [100, -12],
    [129, -12],
    [130, 0],
    [300, 0],
    [371, 12],
  ])('edge step at %d of a box 100..400', (y, step) => {
    expect(edgeStep(y, 100, 400, 24)).toBe(step);
  });

  it.each([
    [240, 24, 8],
    [30, 24, 1],
    [600, 22, 25],
  ])('page of a %d-pixel view with %d-pixel rows: %d rows', (view, h, rows) => {
    expect(pageRows(view, h)).toBe(rows);
  });

  it.each([
    // scrollTop, viewport, total, fraction, visible
    [0, 240, 100, 0, 1],
    [0, 240, 2400, 0, 0.1],
    [1080, 240, 2400, 0.5, 0.1],
    [2160, 240, 2400, 1, 0.1],
    [0, 240, 0, 0, 1],
  ])('fractions at %d of view %d, total %d', (top, view, total, fraction, visible) => {
    expect(scrollFractions(top, view, total)).toEqual({ fraction, visible });
  });

  it.each([
    [0.5, 2400, 240, 1080],
    [-1, 2400, 240, 0],
    [2, 2400, 240, 2160],
    [0.5, 100, 240, 0],
  ])('fraction %d of content %d, view %d: scroll %d', (f, content, view, top) => {
    expect(fractionScroll(f, content, view)).toBe(top);
  });
});
