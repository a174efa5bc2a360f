// The rules of the name-entry box, apart from its markup.

/** True when the trimmed name equals a taken one, ignoring letter case. */
export function replacesTaken(text: string, taken: string[]): boolean {
  const name = text.trim().toLowerCase();
  return name !== '' && taken.some((t) => t.toLowerCase() === name);
}
