// Formulas in answers: $…$ and \(…\) inline, $$…$$ and \[…\] as a display, typeset by KaTeX (its
// fonts are bundled with the interface, so nothing is fetched). TeX that does not parse is shown
// as its source. A price is not a formula: "$5 and $10" stays text, because an inline $ formula
// must not start or end with a blank and must not be followed by a digit.
//
// KaTeX is large (about a third of the interface's script), so it is loaded (a chunk of its own,
// with its style sheet) only once an answer on screen holds a formula, as the diagram library is:
// the start of the program never pays for it. The Markdown renderer writes each formula as its
// source in a placeholder (`math-tex`); `typesetMath` turns the placeholders of a shown block into
// formulas, a few ms of them per task, so a long answer full of formulas is no long task either.
//
// KaTeX runs with trust off (no \href, \url, \htmlClass, \includegraphics…), sizes capped by
// `maxSize` (a huge \rule stays small) and macro expansion capped by `maxExpand` (a macro bomb
// stops). Its strict checks are off: models write forms only strict LaTeX refuses (a line break
// in a display), and they are harmless.
import type { MarkdownIt as Md, StateBlock, StateInline } from "markdown-it";
import type { RenderEnv } from "./markdown";
import type katexLibrary from "katex";
import { escapeHtml } from "./escapeHtml";

type Katex = typeof katexLibrary;

/** The greatest size in em of anything a formula draws (a rule, a space, a box). */
export const MATH_MAX_SIZE = 20;
/** The most macro expansions a formula may make. */
export const MATH_MAX_EXPAND = 500;

/** A formula as HTML, or its source (with its delimiters) when KaTeX refuses it. */
function renderTex(katex: Katex, tex: string, display: boolean, source: string): string {
  try {
    return katex.renderToString(tex, {
      displayMode: display,
      throwOnError: true,
      trust: false,
      strict: "ignore",
      maxSize: MATH_MAX_SIZE,
      maxExpand: MATH_MAX_EXPAND,
      output: "htmlAndMathml",
    });
  } catch (error) {
    const reason = error instanceof Error ? error.message : String(error);
    const tag = display ? "pre" : "code";
    return `<${tag} class="math-source" title="${escapeHtml(`Không hiển thị được công thức (${reason})`)}">${escapeHtml(source)}</${tag}>`;
  }
}

/** The class of a formula not typeset yet: its source, with its TeX and kind in data attributes. */
export const MATH_PLACEHOLDER = "math-tex";

function placeholder(tex: string, display: boolean, source: string): string {
  return `<span class="${MATH_PLACEHOLDER}" data-tex="${escapeHtml(tex)}"${display ? " data-display" : ""}>${escapeHtml(source)}</span>`;
}

let library: Katex | null = null;
let loading: Promise<Katex> | null = null;

function loadLibrary(): Promise<Katex> {
  loading ??= import("./katexLibrary").then(({ default: katex }) => (library = katex));
  return loading;
}

/**
 * Time spent typesetting in one task: 300 formulas of a long answer shown at once took about as
 * many ms in one piece; the rest waits for the next task.
 */
const TASK_BUDGET_MS = 8;
/** Placeholders waiting for the library or for their turn, in the order of the page. */
const waiting: HTMLElement[] = [];
let scheduled = false;
let settled: { promise: Promise<void>; resolve: () => void } | null = null;

function typesetOne(katex: Katex, el: HTMLElement): void {
  const tex = el.dataset.tex ?? "";
  const source = el.textContent ?? "";
  el.outerHTML = renderTex(katex, tex, el.dataset.display !== undefined, source);
}

function work(): void {
  scheduled = false;
  const katex = library;
  if (!katex) return;
  const until = performance.now() + TASK_BUDGET_MS;
  while (waiting.length > 0 && performance.now() < until) {
    const el = waiting.shift();
    // A placeholder of an answer no longer shown costs nothing.
    if (el?.isConnected && el.parentNode) typesetOne(katex, el);
  }
  if (waiting.length > 0) schedule(0);
  else {
    settled?.resolve();
    settled = null;
  }
}

function schedule(delay: number): void {
  if (scheduled) return;
  scheduled = true;
  window.setTimeout(work, delay);
}

/**
 * Typesets the formulas of `root` (a block just shown): at once while the time of this task
 * allows once the library is there, the rest in the next tasks. The first formula loads the
 * library.
 */
export function typesetMath(root: ParentNode): void {
  const found = root.querySelectorAll<HTMLElement>(`.${MATH_PLACEHOLDER}`);
  if (found.length === 0) return;
  waiting.push(...Array.from(found));
  if (library && !scheduled) work();
  else if (!library)
    loadLibrary().then(
      () => schedule(0),
      () => {
        // Without the library (a chunk that would not load) the formulas stay as their source.
        waiting.length = 0;
        settled?.resolve();
        settled = null;
      },
    );
}

/** Settles once no formula shown waits to be typeset (the tests and the benchmark pages wait). */
export function mathTypeset(): Promise<void> {
  if (waiting.length === 0) return Promise.resolve();
  if (!settled) {
    let resolve = () => {};
    const promise = new Promise<void>((r) => (resolve = r));
    settled = { promise, resolve };
  }
  return settled.promise;
}

const isSpace = (code: number) => code === 0x20 || code === 0x09 || code === 0x0a;
const isDigit = (code: number) => code >= 0x30 && code <= 0x39;

/** Where an inline $ formula opened at `start` closes, or -1. */
function closingDollar(src: string, start: number, max: number): number {
  if (start + 1 >= max || isSpace(src.charCodeAt(start + 1))) return -1;
  for (let i = start + 1; i < max; i++) {
    const ch = src[i];
    if (ch === "\\") {
      i++;
      continue;
    }
    if (ch !== "$") continue;
    if (isSpace(src.charCodeAt(i - 1))) return -1;
    if (i + 1 < max && isDigit(src.charCodeAt(i + 1))) return -1;
    return i;
  }
  return -1;
}

function inlineMath(state: StateInline, silent: boolean): boolean {
  const { src, pos, posMax } = state;
  let open: string;
  let close: string;
  if (src.startsWith("$$", pos)) [open, close] = ["$$", "$$"];
  else if (src[pos] === "$") [open, close] = ["$", "$"];
  else if (src.startsWith("\\(", pos)) [open, close] = ["\\(", "\\)"];
  else if (src.startsWith("\\[", pos)) [open, close] = ["\\[", "\\]"];
  else return false;

  let end: number;
  if (open === "$") {
    end = closingDollar(src, pos, posMax);
  } else {
    end = src.indexOf(close, pos + open.length);
    if (end >= posMax) end = -1;
  }
  const tex = end < 0 ? "" : src.slice(pos + open.length, end);
  if (end < 0 || tex.trim() === "") return false;
  if (!silent) {
    const token = state.push("math", "", 0);
    token.content = tex;
    token.markup = open;
    token.meta = { display: open === "$$" || open === "\\[" };
  }
  state.pos = end + close.length;
  return true;
}

/**
 * A display on lines of its own: from a line starting with $$ or \[ to the line ending with $$ or
 * \]. It holds no blank line, so a display never spans two of the stream's pieces (markdown.ts).
 */
function blockMath(
  state: StateBlock,
  startLine: number,
  endLine: number,
  silent: boolean,
): boolean {
  const lineText = (line: number) =>
    state.src.slice(state.bMarks[line] + state.tShift[line], state.eMarks[line]);
  if (state.sCount[startLine] - state.blkIndent >= 4) return false;
  const first = lineText(startLine);
  const open = first.startsWith("$$") ? "$$" : first.startsWith("\\[") ? "\\[" : null;
  if (open === null) return false;
  const close = open === "$$" ? "$$" : "\\]";
  const lines: string[] = [];
  let rest = first.slice(open.length);
  let line = startLine;
  for (;;) {
    const trimmed = rest.trimEnd();
    if (trimmed.endsWith(close) && (line > startLine || trimmed.length >= close.length)) {
      lines.push(trimmed.slice(0, trimmed.length - close.length));
      break;
    }
    lines.push(rest);
    line++;
    if (line >= endLine || state.isEmpty(line)) return false;
    rest = lineText(line);
  }
  const tex = lines.join("\n");
  if (tex.trim() === "") return false;
  if (silent) return true;
  const token = state.push("math_block", "", 0);
  token.block = true;
  token.content = tex;
  token.markup = open;
  token.map = [startLine, line + 1];
  state.line = line + 1;
  return true;
}

/**
 * A formula of the stream's growing tail, shown as its source until its block is finished. The
 * tail is rendered again at each update and its blocks' DOM built anew: a typeset formula there
 * (about a hundred elements) was built, styled and laid out again at every frame, which made the
 * stream's frames several times longer than without formulas. A finished block is typeset once,
 * when it is shown (`typesetMath`).
 */
function pendingTex(source: string, display: boolean): string {
  const tag = display ? "div" : "span";
  return `<${tag} class="math-pending">${escapeHtml(source)}</${tag}>`;
}

const isTail = (env: unknown) => (env as RenderEnv | undefined)?.tail === true;

/** The markdown-it plugin. */
export function mathPlugin(md: Md): void {
  // Before the escapes, which would otherwise take "\(" and "\[" as an escaped bracket.
  md.inline.ruler.before("escape", "math", inlineMath);
  md.block.ruler.before("fence", "math_block", blockMath, {
    alt: ["paragraph", "reference", "blockquote", "list"],
  });
  md.renderer.rules.math = (tokens, idx, _options, env) => {
    const token = tokens[idx];
    const display = (token.meta as { display: boolean }).display;
    const closeOf = { $: "$", $$: "$$", "\\(": "\\)", "\\[": "\\]" } as Record<string, string>;
    const source = `${token.markup}${token.content}${closeOf[token.markup]}`;
    return isTail(env) ? pendingTex(source, false) : placeholder(token.content, display, source);
  };
  md.renderer.rules.math_block = (tokens, idx, _options, env) => {
    const token = tokens[idx];
    const close = token.markup === "$$" ? "$$" : "\\]";
    const source = `${token.markup}${token.content}${close}`;
    if (isTail(env)) return `${pendingTex(source, true)}\n`;
    return `<div class="math-display">${placeholder(token.content, true, source)}</div>\n`;
  };
}
