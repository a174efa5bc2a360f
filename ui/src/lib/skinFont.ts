// The playlist font of a skin comes from the skin's own pledit.txt: it enters CSS only as one
// quoted string, so no value can close the declaration or add another.

// A CSS string literal holding `name`: quotes and backslashes escaped, control characters and
// line breaks written as hexadecimal escapes.
export function cssString(name: string): string {
  let out = '"';
  for (const ch of name) {
    const code = ch.codePointAt(0) ?? 0;
    if (ch === '"' || ch === '\\') out += '\\' + ch;
    else if (code < 0x20 || code === 0x7f) out += '\\' + code.toString(16) + ' ';
    else out += ch;
  }
  return out + '"';
}

// The font-family value for a skin font, with a plain fallback.
export function skinFontFamily(name: string): string {
  return `${cssString(name)}, sans-serif`;
}
