// Text as a reader sees it: cuts that never part a character (an emoji, a letter with its marks),
// and the titles of conversations, on one line and without the invisible controls that disguise a
// name. The core stores a renamed title by the same rules (store/records.h).
const graphemes = new Intl.Segmenter(undefined, { granularity: "grapheme" });

/**
 * The longest start of `text` of at most `units` UTF-16 units that ends between two characters as
 * the reader sees them: an emoji (a surrogate pair, or several joined), a letter with its marks.
 * Half a surrogate pair is not text: the store refuses such a title.
 */
export function headOf(text: string, units: number): string {
  let end = 0;
  // The code point after the cut (at most two units) tells whether a character ends at it.
  for (const { index, segment } of graphemes.segment(text.slice(0, units + 2))) {
    if (index + segment.length > units) break;
    end = index + segment.length;
  }
  if (end === 0) {
    // A first character longer than the cut itself: keep its whole code points.
    end = units;
    const last = text.charCodeAt(end - 1);
    if (last >= 0xd800 && last <= 0xdbff) end -= 1;
  }
  return text.slice(0, end);
}

/**
 * Cuts a text longer than `max` UTF-16 units to at most `keep` units followed by "…"; white space
 * before the "…" is left out, so a cut between two words does not read "word …".
 */
export function cut(text: string, max: number, keep: number): string {
  return text.length > max ? `${headOf(text, keep).trimEnd()}…` : text;
}

/**
 * Invisible controls that make a name read otherwise than it is stored: the bidirectional marks,
 * embeddings, overrides and isolates (U+202E shows "báo-cáo\u202Excod.exe" as "báo-cáoexe.docx"),
 * the zero-width space, word joiner, soft hyphen and byte-order mark. The zero-width joiner and
 * non-joiner stay: emoji sequences and several scripts need them.
 */
const HIDDEN_FORMAT =
  /[\u00ad\u061c\u180e\u200b\u200e\u200f\u202a-\u202e\u2060-\u206f\ufeff\ufff9-\ufffb]/g;

/** Line breaks, tabs and other white space, and the control characters. */
function isBlank(c: string): boolean {
  const code = c.charCodeAt(0);
  return c.trim() === "" || code < 0x20 || (code >= 0x7f && code <= 0x9f);
}

/** The most characters (code points) a renamed conversation's title keeps. */
export const TITLE_MAX_CHARS = 100;

/** `text` on one line: hidden controls left out, blanks of any kind as one space, none at the ends. */
export function oneLine(text: string): string {
  return Array.from(text.replace(HIDDEN_FORMAT, ""), (c) => (isBlank(c) ? " " : c))
    .join("")
    .replace(/ {2,}/g, " ")
    .trim();
}

/** `text` cut to at most `TITLE_MAX_CHARS` characters (code points), between whole characters. */
export function capTitle(text: string): string {
  const codePoints = [...text];
  if (codePoints.length <= TITLE_MAX_CHARS) return text;
  return headOf(text, codePoints.slice(0, TITLE_MAX_CHARS).join("").length);
}

/** The title a rename stores: `text` on one line, cut by `capTitle`. */
export function cleanTitle(text: string): string {
  return capTitle(oneLine(text)).trimEnd();
}
