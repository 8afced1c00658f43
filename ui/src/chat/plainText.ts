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
    out.push(node.textContent ?? "");
    return;
  }
  if (!(node instanceof Element)) return;
  // A formula reads as its TeX source; a code block's copy button and a diagram's are not text.
  if (node.classList.contains(MATH_PLACEHOLDER)) {
    out.push(node.getAttribute("data-tex") ?? "");
    return;
  }
  if (node.matches("button, .code-head, .diagram-view")) return;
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
