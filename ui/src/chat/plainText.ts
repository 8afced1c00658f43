// An answer's Markdown as plain text, for "Sao chép văn bản thuần": what the reader sees, without
// the Markdown marks. The rendered HTML is read in an inert template (nothing in it runs or loads).
import { renderMarkdown } from "./markdown";
import { MATH_PLACEHOLDER } from "./math";

const BLOCKS = new Set([
  "P",
  "DIV",
  "PRE",
  "BLOCKQUOTE",
  "UL",
  "OL",
  "TABLE",
  "H1",
  "H2",
  "H3",
  "H4",
  "H5",
  "H6",
  "HR",
  "SECTION",
]);

function walk(node: Node, out: string[]): void {
  if (node.nodeType === Node.TEXT_NODE) {
    // The line breaks between a list's items or a table's rows are markup, not text.
    const markup = node.parentElement?.matches("ul, ol, table, thead, tbody, tr") ?? false;
    if (!markup || node.textContent?.trim()) out.push(node.textContent ?? "");
    return;
  }
  if (!(node instanceof Element)) return;
  // A formula reads as its TeX source; a code block's copy button and a diagram's are not text.
  if (node.classList.contains(MATH_PLACEHOLDER)) {
    out.push(node.getAttribute("data-tex") ?? "");
    return;
  }
  // The heads name a code block's language ("mermaid" for a diagram): marks, not text.
  if (node.matches("button, .code-head, .diagram-head, .diagram-view")) return;
  if (node.tagName === "A") {
    link(node, out);
    return;
  }
  if (node.tagName === "BR") out.push("\n");
  if (node.tagName === "LI") {
    const list = node.parentElement;
    const number =
      list?.tagName === "OL"
        ? `${Number(list.getAttribute("start") ?? 1) + Array.from(list.children).indexOf(node)}. `
        : "- ";
    out.push(`\n${number}`);
  }
  if (node.tagName === "TR") out.push("\n");
  if (node.tagName === "TD" || node.tagName === "TH") {
    if (node.previousElementSibling) out.push("\t");
  }
  const block = BLOCKS.has(node.tagName);
  if (block) out.push("\n\n");
  node.childNodes.forEach((child) => walk(child, out));
  if (block) out.push("\n\n");
}

/**
 * A link as people write it in plain text, "text (address)"; the address alone when the text is
 * the address. A link inside the answer (a footnote's) keeps only its text.
 */
function link(anchor: Element, out: string[]): void {
  const parts: string[] = [];
  anchor.childNodes.forEach((child) => walk(child, parts));
  const text = parts.join("");
  const address = anchor.getAttribute("href") ?? "";
  if (address === "" || address.startsWith("#")) {
    out.push(text);
    return;
  }
  const shown = address.replace(/^mailto:/i, "");
  // "vnexpress.net" made a link reads as it was written.
  const bare = (value: string) => value.replace(/^[a-z]+:\/\//i, "").replace(/\/$/, "");
  const label = text.trim();
  if (label === "") out.push(shown);
  else out.push(bare(label) === bare(shown) ? text : `${text} (${shown})`);
}

/** The text of an answer as read, blocks apart by a blank line, list items on lines of their own. */
export function markdownToPlainText(markdown: string): string {
  const template = document.createElement("template");
  template.innerHTML = renderMarkdown(markdown);
  const out: string[] = [];
  template.content.childNodes.forEach((child) => walk(child, out));
  return out
    .join("")
    .replace(/[ \t]+\n/g, "\n")
    .replace(/\n{3,}/g, "\n\n")
    .trim();
}
