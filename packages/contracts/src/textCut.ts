// Length limits count UTF-16 units, as the stored limits do; a cut that would
// end between the two halves of a surrogate pair ends one unit earlier, so no
// broken character is ever stored or shown.
export function cutUtf16(text: string, maxUnits: number): string {
  if (text.length <= maxUnits) return text;
  if (maxUnits <= 0) return "";
  const last = text.charCodeAt(maxUnits - 1);
  const end = last >= 0xd800 && last <= 0xdbff ? maxUnits - 1 : maxUnits;
  return text.slice(0, end);
}
