// The MilkDrop renderer and its preset pack ship without type declarations.
declare module 'butterchurn' {
  const butterchurn: unknown;
  export default butterchurn;
}
declare module 'butterchurn-presets' {
  const presets: unknown;
  export default presets;
}
