// Finds what a search matched in shown text the way the core's index does: case and Vietnamese
// marks do not matter ("bao cao" finds "Báo cáo", "d" finds "đ"), and each word of the query
// matches the start of a word.

/** One character folded: lower case, marks removed, đ as d. */
function foldChar(ch: string): string {
  return ch.normalize("NFD").replace(/\p{M}/gu, "").toLowerCase().replace(/đ/g, "d");
}

/** The words of a query, folded. */
export function queryWords(query: string): string[] {
  return Array.from(query)
    .map(foldChar)
    .join("")
    .split(/[^\p{L}\p{N}]+/u)
    .filter((w) => w !== "");
}

const WORD_CHAR = /[\p{L}\p{N}]/u;

/**
 * The ranges [start, end) of `text` (UTF-16 offsets) that are words beginning with one of `words`,
 * whole words as the index marks them.
 */
export function matchRanges(text: string, words: string[]): [number, number][] {
  if (words.length === 0) return [];
  // Folded text with, for each folded character, the offset of the character it came from.
  let folded = "";
  const origin: number[] = [];
  let offset = 0;
  for (const ch of text) {
    const f = foldChar(ch);
    for (let i = 0; i < f.length; i++) origin.push(offset);
    folded += f;
    offset += ch.length;
  }
  origin.push(offset);
  const ranges: [number, number][] = [];
  let i = 0;
  while (i < folded.length) {
    const startsWord = WORD_CHAR.test(folded[i]) && (i === 0 || !WORD_CHAR.test(folded[i - 1]));
    if (startsWord && words.some((w) => folded.startsWith(w, i))) {
      let end = i;
      while (end < folded.length && WORD_CHAR.test(folded[end])) end++;
      ranges.push([origin[i], origin[end]]);
      i = end;
    } else {
      i++;
    }
  }
  return ranges;
}

/**
 * Marks the matches of `query` in the first text under `root` that has any (each in a
 * `<mark class="search-hit">`) and returns the first mark, or null when nothing matches. Only
 * text nodes are split, so markup the page renders stays as it is.
 */
export function markFirstMatch(root: HTMLElement, query: string): HTMLElement | null {
  const words = queryWords(query);
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node as Text;
    const ranges = matchRanges(text.data, words);
    if (ranges.length === 0) continue;
    let first: HTMLElement | null = null;
    // From the end, so the earlier offsets stay valid while the node is split.
    for (const [start, end] of [...ranges].reverse()) {
      const hit = text.splitText(start);
      hit.splitText(end - start);
      const mark = document.createElement("mark");
      mark.className = "search-hit";
      hit.replaceWith(mark);
      mark.append(hit);
      first = mark;
    }
    return first;
  }
  return null;
}

/** Removes the marks of markFirstMatch under `root`, leaving the text as it was. */
export function clearMatches(root: HTMLElement): void {
  for (const mark of Array.from(root.querySelectorAll("mark.search-hit"))) {
    const parent = mark.parentNode;
    mark.replaceWith(...Array.from(mark.childNodes));
    parent?.normalize();
  }
}
