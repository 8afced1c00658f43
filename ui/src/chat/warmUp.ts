// What the first answer would otherwise pay for in its first frames, done while the chat view waits
// for the question: the Markdown parser's first run, the first layout with the answers' fonts (the
// code font and the formulas' fonts included), the formula library's first run, and every code
// grammar highlight.js knows. Each is a small step, run one per idle period, so none holds the page
// for long; a step runs once, even across remounts. Paid in the first answer's frames instead, these
// costs alone exceed the 50 ms goal of Markdown.tsx (the parser's first run takes tens of ms, a
// grammar up to 100 ms). The benchmark's answer, whose code
// is all TypeScript, a small grammar, runs within the goal without it; an answer in Java does not.
import { knownLanguages, languageSteps, renderMarkdown } from "./markdown";

export type Step = () => void;

/**
 * Answers of growing reach, each parsed in a step of its own (the parser's first run alone takes
 * tens of ms), then laid out in a step of its own: plain text, inline marks with the code font,
 * then every kind of block.
 */
const SAMPLES = [
  "Đoạn văn.",
  "## Tiêu đề phần\n\nĐoạn **đậm**, *nghiêng*, ~~gạch~~, `mã_nguồn(1)`, [liên kết](https://congty.vn) và www.congty.vn.\n",
  [
    "| Chỉ số | Quý này |",
    "|---|---:|",
    "| Doanh thu | 110 |",
    "",
    "- [x] Việc đã xong",
    "- Mục lồng:",
    "  - mục con",
    "",
    "1. Bước một",
    "",
    "> Ghi chú.",
    "",
    "```",
    "const tổng = tính(1, 2); // chú thích",
    "```",
    "",
  ].join("\n"),
  // The formula library's first run and its fonts (a sum takes the larger sizes' fonts).
  "Tỷ lệ $r_1 = \\frac{a}{b}$.\n\n$$\\sum_{k=1}^{n} k^2 = \\sqrt{\\frac{n(n+1)}{2}}$$\n",
];

/** Code with the usual kinds of tokens, for a language's first run. */
const SAMPLE_CODE =
  'import x from "y";\nfunction tinh(a, b) {\n  const s = `chuỗi ${a}`; // chú thích\n' +
  "  /* khối */ if (a > 0) return a + b * 2.5;\n  return null;\n}\n";

/** Where the code font's family is named (the code blocks' style). */
const CODE_SELECTOR = ".markdown code";

/** Lays out `html` as an answer, out of sight, so the answers' fonts are loaded and shaped once. */
function layOutSample(html: string): void {
  const probe = document.createElement("div");
  probe.className = "markdown";
  probe.setAttribute("aria-hidden", "true");
  probe.style.cssText = "position:fixed;left:-10000px;top:0;width:640px;visibility:hidden";
  probe.innerHTML = html;
  document.body.append(probe);
  const code = probe.querySelector(CODE_SELECTOR);
  if (code && document.fonts) {
    const style = getComputedStyle(code);
    void document.fonts.load(`${style.fontSize} ${style.fontFamily}`).catch(() => {});
  }
  probe.getBoundingClientRect();
  probe.remove();
}

function warmUpSteps(): Step[] {
  const html: string[] = [];
  return [
    ...SAMPLES.map((sample) => () => void html.push(renderMarkdown(sample))),
    ...SAMPLES.map((_, i) => () => layOutSample(html[i] ?? "")),
    ...knownLanguages().flatMap((lang) => languageSteps(lang, SAMPLE_CODE)),
  ];
}

/** Without idle callbacks (older engines), a step runs after this pause. */
export const IDLE_FALLBACK_MS = 50;

function whenIdle(run: () => void): () => void {
  if (typeof window.requestIdleCallback === "function") {
    const id = window.requestIdleCallback(run);
    return () => window.cancelIdleCallback(id);
  }
  const id = window.setTimeout(run, IDLE_FALLBACK_MS);
  return () => window.clearTimeout(id);
}

/**
 * Runs the steps of `queue` one per idle period, taking each out of the queue as it runs; `onDone`
 * is called once the queue is empty. Returns a function that stops it (the rest stays queued).
 */
export function runWhenIdle(queue: Step[], onDone: () => void): () => void {
  let cancel = () => {};
  const next = () => {
    const step = queue.shift();
    if (!step) {
      onDone();
      return;
    }
    step();
    cancel = whenIdle(next);
  };
  cancel = whenIdle(next);
  return () => cancel();
}

let queue: Step[] | null = null;
let markDone = () => {};
const done = new Promise<void>((resolve) => {
  markDone = resolve;
});

/** Starts (or resumes) the warm-up; returns a function that stops it, for the view's unmount. */
export function startWarmUp(): () => void {
  queue ??= warmUpSteps();
  return runWhenIdle(queue, markDone);
}

/** Settles once every warm-up step has run. */
export function chatWarmedUp(): Promise<void> {
  return done;
}
