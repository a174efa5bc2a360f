import { describe, expect, it } from 'vitest';
import { cssString, skinFontFamily } from './skinFont';

describe('skin font in CSS', () => {
  it.each([
    ['Arial', '"Arial"'],
    ['DejaVu Sans', '"DejaVu Sans"'],
    ['a"; background: url(x); "', '"a\\"; background: url(x); \\""'],
    ['back\\slash', '"back\\\\slash"'],
    ['line\nbreak', '"line\\a break"'],
    ['</style>', '"</style>"'],
  ])('%j is one CSS string', (name, expected) => {
    expect(cssString(name)).toBe(expected);
  });

  it('keeps the value inside one declaration', () => {
    const el = document.createElement('div');
    el.style.fontFamily = skinFontFamily('x"; color: red; "');
    expect(el.style.color).toBe('');
  });
});
