// GitHub-flavoured Markdown to HTML for the answers: tables, strikethrough, task lists, autolinks and
// highlighted code blocks with their own copy button. Raw HTML in the text is shown as text, and only
// http:, https: and mailto: addresses become live links (the view opens them in the browser).
//
// Long answers stream in: `StreamSplitter` cuts the growing text at blank lines outside code fences,
// so every finished piece is parsed once and kept, and only the tail is parsed again as it grows.
import hljs from "highlight.js/lib/common";
import MarkdownIt from "markdown-it";
import type { MarkdownIt as Md, StateCore, Token } from "markdown-it";
import footnotes from "markdown-it-footnote";
import { diagramPlugin } from "./diagram";
import { escapeHtml } from "./escapeHtml";
import { mathPlugin } from "./math";
import { addressScheme, isWebAddress } from "../lib/host";

export interface Block {
  /**
   * Stable while the block's HTML stays the same, so its DOM is kept: when a streamed answer ends,
   * the DOM of its whole text made again would be one long task (the second goal of Markdown.tsx:
   * the benchmark's longest task went from about 25 ms to about 180 ms of CPU time).
   */
  key: string;
  html: string;
}

/** Link targets the view opens in the default browser. */
export function isOpenableUrl(href: string): boolean {
  return isWebAddress(href) || addressScheme(href) === "mailto:";
}

// Compiling a language's grammar takes tens of ms on its first use (Java's, 70 to 100 ms in one
// piece). The warm-up (warmUp.ts) does it for every language while the view waits; code that comes
// before the warm-up is over is shown plain until its grammar is ready, compiled in a task of its
// own, so no frame of a stream waits for it (the 50 ms goal of Markdown.tsx).
type Language = NonNullable<ReturnType<typeof hljs.getLanguage>>;
/** Languages whose grammar highlight.js has compiled: it does so on first use, in tens of ms. */
const readyLanguages = new WeakSet<Language>();
const preparing = new WeakSet<Language>();

/**
 * The two steps that make a language ready, each small enough for a task of its own: compiling its
 * grammar, then a first run on `sample`, since the grammar's patterns are compiled on their first
 * use too. After the second, code of the language is highlighted without compiling anything.
 */
export function languageSteps(lang: string, sample: string): [() => void, () => void] {
  const language = hljs.getLanguage(lang);
  const options = { language: lang, ignoreIllegals: true };
  return [
    () => {
      if (language && !readyLanguages.has(language)) hljs.highlight("", options);
    },
    () => {
      if (!language || readyLanguages.has(language)) return;
      hljs.highlight(sample.slice(0, TAIL_HIGHLIGHT_LIMIT), options);
      readyLanguages.add(language);
    },
  ];
}

/** Every language highlight.js knows here (the names code fences may use). */
export function knownLanguages(): string[] {
  return hljs.listLanguages();
}

/** Makes a language ready outside any frame, in two tasks (see `languageSteps`). */
function prepareLanguage(lang: string, language: Language, sample: string): void {
  if (preparing.has(language)) return;
  preparing.add(language);
  const [compile, firstRun] = languageSteps(lang, sample);
  window.setTimeout(() => {
    compile();
    window.setTimeout(firstRun, 0);
  }, 0);
}

/**
 * Whether code of `lang` can be highlighted without compiling its grammar first (always for a name
 * highlight.js does not know); if not, the grammar is compiled in a task of its own.
 */
export function languageReady(lang: string): boolean {
  const language = lang ? hljs.getLanguage(lang) : undefined;
  if (!language || readyLanguages.has(language)) return true;
  prepareLanguage(lang, language, "");
  return false;
}

/**
 * Highlights code of a named, known language (no guessing). With `onlyReady`
 * (the growing tail of a stream), code of a language not compiled yet stays plain for now and its
 * grammar is compiled in a task of its own, so no frame waits for it.
 */
function highlight(code: string, lang: string, onlyReady: boolean): string {
  const language = lang ? hljs.getLanguage(lang) : undefined;
  if (!language) return escapeHtml(code);
  if (!readyLanguages.has(language)) {
    if (onlyReady) {
      prepareLanguage(lang, language, code);
      return escapeHtml(code);
    }
    readyLanguages.add(language);
  }
  return hljs.highlight(code, { language: lang, ignoreIllegals: true }).value;
}

/** Per-render options passed through markdown-it's environment. */
export type RenderEnv = {
  /**
   * The growing tail of a stream: code longer than `TAIL_HIGHLIGHT_LIMIT`, or of a language not
   * compiled yet, is not highlighted, and formulas are shown as their source (math.ts).
   */
  tail?: boolean;
};

const TASK_PREFIX = /^\[([ xX])\][ \t]/;

/** Turns "[ ] " and "[x] " at the start of a list item into a read-only checkbox. */
function taskLists(md: Md): void {
  md.core.ruler.after("inline", "task_lists", (state: StateCore) => {
    const tokens = state.tokens;
    for (let i = 2; i < tokens.length; i++) {
      const inline = tokens[i];
      if (inline.type !== "inline") continue;
      if (tokens[i - 1].type !== "paragraph_open" || tokens[i - 2].type !== "list_item_open")
        continue;
      const first = inline.children?.[0];
      const match = first?.type === "text" ? TASK_PREFIX.exec(first.content) : null;
      if (!first || !match || !inline.children) continue;
      first.content = first.content.slice(match[0].length);
      const box = new state.Token("task_checkbox", "input", 0);
      box.meta = { checked: match[1] !== " " };
      inline.children.unshift(box);
      tokens[i - 2].attrJoin("class", "task-list-item");
    }
  });
  // Named by the item's text, so a screen reader says what is done or not. Not an <input> (see
  // the note on `createRenderer`).
  md.renderer.rules.task_checkbox = (tokens, idx) => {
    const name = plainText(tokens.slice(idx + 1));
    const checked = (tokens[idx].meta as { checked: boolean }).checked;
    return `<span class="task-check" role="checkbox" aria-checked="${checked}" aria-disabled="true" aria-label="${escapeHtml(name)}"></span> `;
  };
}

/** The text of inline tokens as read aloud: words, code and pictures' descriptions, on one line. */
function plainText(tokens: Token[]): string {
  const parts: string[] = [];
  const walk = (list: Token[]) => {
    for (const token of list) {
      if (token.type === "text" || token.type === "code_inline") parts.push(token.content);
      else if (token.type === "softbreak" || token.type === "hardbreak") parts.push(" ");
      else if (token.children) walk(token.children);
    }
  };
  walk(tokens);
  return parts.join("").replace(/\s+/g, " ").trim();
}

/**
 * An answer's headings sit under the turn's own heading (an h2 that names the speaker): "#" becomes
 * an h3, "##" an h4, and so on up to h6. Each keeps its look by its Markdown level (`md-hN`).
 */
function answerHeadings(md: Md): void {
  const shift = (tokens: Token[], idx: number) => {
    const token = tokens[idx];
    const level = Number(token.tag.slice(1));
    if (token.nesting === 1) token.attrJoin("class", `md-h${level}`);
    token.tag = `h${Math.min(level + 2, 6)}`;
  };
  md.core.ruler.push("answer_headings", (state) => {
    for (let i = 0; i < state.tokens.length; i++) {
      const type = state.tokens[i].type;
      if (type === "heading_open" || type === "heading_close") shift(state.tokens, i);
    }
  });
}

/** A table cell whose source is at most this long stays on one line: a number, a name, a date. */
export const SHORT_CELL_CHARS = 30;

/**
 * Marks short table cells: a wide table scrolls sideways rather than squeezing its columns, and a
 * cell of a few words then keeps them on one line, while a cell of prose still wraps.
 */
function shortCells(md: Md): void {
  md.core.ruler.push("short_cells", (state) => {
    const tokens = state.tokens;
    for (let i = 0; i + 1 < tokens.length; i++) {
      const cell = tokens[i];
      if (cell.type !== "td_open" && cell.type !== "th_open") continue;
      const content = tokens[i + 1];
      if (content.type === "inline" && content.content.length <= SHORT_CELL_CHARS)
        cell.attrJoin("class", "cell-short");
    }
  });
}

// An answer holds no form control: its buttons (a code block's copy, a diagram's toggle) are
// elements with the button role, and a task's box one with the checkbox role. Every form control
// added to the page arms the engine's form watcher (Chromium's autofill), which a moment later
// styles every control of the page, those of the parts skipped off screen included: opening the
// 200 KB answer of the benchmarks so cost tasks of 50 to 170 ms after the sections were shown.
function createRenderer(): Md {
  const md = new MarkdownIt({ html: false, linkify: true, typographer: false });
  // Every target parses as a link; the renderer below decides whether it stays live.
  md.validateLink = () => true;
  // Bare addresses become links only with "www." in front, as on GitHub ("main.py" stays text).
  md.linkify.set({ fuzzyLink: true });
  const match = md.linkify.match.bind(md.linkify);
  md.linkify.match = (text) => {
    const found = (match(text) ?? []).filter((m) => m.schema !== "" || /^www\./i.test(m.raw));
    return found.length > 0 ? found : null;
  };
  // The parser asks `test` first and then reads `match` as a list: both must agree, or a text with
  // only bare addresses ("congty.vn") passes the test, gets no list and breaks the whole answer.
  md.linkify.test = (text) => md.linkify.match(text) !== null;
  md.use(taskLists);
  md.use(shortCells);
  md.use(answerHeadings);

  const rules = md.renderer.rules;
  rules.link_open = (tokens, idx, options, _env, self) => {
    const token = tokens[idx];
    const href = String(token.attrGet("href") ?? "");
    const title = String(token.attrGet("title") ?? "");
    token.attrs = isOpenableUrl(href) ? [["href", href]] : [];
    if (title) token.attrSet("title", title);
    return self.renderToken(tokens, idx, options);
  };
  rules.image = (tokens, idx, options, env, self) => {
    const token = tokens[idx];
    const src = String(token.attrGet("src") ?? "");
    const alt = self.renderInlineAsText(token.children ?? [], options, env);
    // A picture from the web is not loaded (whoever serves it would learn who reads the answer):
    // its link is shown, opened in the browser when clicked.
    if (!isWebAddress(src)) return escapeHtml(alt);
    return `<a href="${escapeHtml(src)}" class="remote-picture" title="${escapeHtml(src)}">${escapeHtml(alt || src)}</a>`;
  };
  rules.fence = (tokens, idx, _options, env) => {
    const token = tokens[idx];
    const lang = token.info.trim().split(/\s+/)[0] ?? "";
    const tail = (env as RenderEnv | undefined)?.tail === true;
    const code =
      tail && token.content.length > TAIL_HIGHLIGHT_LIMIT
        ? escapeHtml(token.content)
        : highlight(token.content, lang, tail);
    const langClass = lang ? ` language-${escapeHtml(lang)}` : "";
    return (
      `<div class="code-block"><div class="code-head"><span class="code-lang">${escapeHtml(lang)}</span>` +
      `<span class="code-copy" role="button" tabindex="0" title="Sao chép mã" aria-label="Sao chép mã">Sao chép</span></div>` +
      `<pre><code class="hljs${langClass}">${code}</code></pre></div>\n`
    );
  };
  md.use(diagramPlugin);
  md.use(mathPlugin);
  md.use(footnotes);
  return md;
}

const md = createRenderer();

function hashOf(text: string): string {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 0x01000193);
  }
  return (h >>> 0).toString(36);
}

/** Top-level blocks of a parsed document: each is opened and closed at nesting level 0. */
function splitTopLevel(tokens: Token[]): Token[][] {
  const groups: Token[][] = [];
  let current: Token[] = [];
  let depth = 0;
  for (const token of tokens) {
    current.push(token);
    depth += token.nesting;
    if (depth === 0) {
      groups.push(current);
      current = [];
    }
  }
  if (current.length > 0) groups.push(current);
  return groups;
}

/**
 * Renders Markdown as a list of top-level blocks with stable keys. `seen` counts the keys given so
 * far (and is updated); `before` holds counts of earlier blocks that are only read.
 */
export function renderBlocks(
  text: string,
  env: RenderEnv = {},
  seen = new Map<string, number>(),
  before?: ReadonlyMap<string, number>,
): Block[] {
  const tokens = md.parse(text, env);
  return splitTopLevel(tokens).map((group) => {
    const html = md.renderer.render(group, md.options, env);
    const hash = hashOf(html);
    const n = seen.get(hash) ?? 0;
    seen.set(hash, n + 1);
    return { key: `${hash}.${n + (before?.get(hash) ?? 0)}`, html };
  });
}

/** Renders the whole text in one pass. */
export function renderMarkdown(text: string): string {
  return md.render(text);
}

const FENCE = /^ {0,3}(`{3,}|~{3,})/;
const BLANK = /^[ \t]*$/;
/** A line that may continue a list across a blank line, or that is indented. */
const CONTINUES = /^([ \t]|[-+*][ \t]|\d{1,9}[.)][ \t])/;
/** A link reference definition: it may serve links anywhere in the text. */
const REFERENCE_DEFINITION = /^ {0,3}\[[^\]]+\]:/m;
/**
 * Code in the growing tail of a stream is highlighted only when short: the tail is rendered again at
 * each re-render, and a long code block growing in it would be highlighted again each time, in a
 * task that grows with the block (the second goal of Markdown.tsx, for an answer that is mostly one
 * long block of code; the finished block is highlighted once, when it is kept).
 */
export const TAIL_HIGHLIGHT_LIMIT = 2000;

declare module "../state/store" {
  interface PendingAnswer {
    /**
     * The answer's Markdown, parsed piece by piece as the text arrives; it may run ahead of `text`,
     * which follows at the view's pace. Declared here, by the chat view that writes and reads it.
     */
    markdown?: StreamSplitter;
  }
}

/**
 * Cuts a growing text into finished blocks and a tail, so that a stream is parsed about once in all
 * rather than once per re-render (the first goal of Markdown.tsx). A finished piece ends at a blank
 * line outside a code fence that is followed by a line that cannot continue what came before (not
 * indented, not a list item); it is parsed once, as soon as it is complete, and kept. Such a cut never falls inside a
 * block, so the kept blocks plus the tail are what a single pass gives, except where link reference
 * definitions reach across pieces: `canFinishFrom` tells when the final render must parse the whole
 * text again.
 *
 * Text comes in pieces (`append`), so only the tail is ever searched; `blocks` renders the tail
 * afresh. `update` takes the answer's whole final text, which goes on from the text appended (or,
 * when the stored answer differs, starts again).
 */
export class StreamSplitter {
  /** All the text appended so far (only compared, in `update`). */
  private text = "";
  /** The text after the kept blocks. */
  private tail = "";
  /** Start of the tail's first line not yet scanned. */
  private scanned = 0;
  private fence: { char: string; length: number } | null = null;
  /** End (in the tail) of a blank line that may end a piece, once the next line shows it does. */
  private candidate = -1;
  /** Languages of the code fences opened in the tail. */
  private languages: string[] = [];
  private kept: Block[] = [];
  private seen = new Map<string, number>();
  /** Set by `cutsOf`: `commit` then only notes where it would cut, rendering nothing. */
  private cuts: number[] | null = null;
  private consumed = 0;

  /**
   * The offsets at which the whole `text` may be cut into pieces that render as it does (each
   * piece's end, the last being the text's length), found without parsing it. Only for a text that
   * `canFinishFrom`.
   */
  static cutsOf(text: string): number[] {
    const splitter = new StreamSplitter();
    splitter.cuts = [];
    splitter.append(text);
    if (splitter.consumed < text.length) splitter.cuts.push(text.length);
    return splitter.cuts;
  }

  /** How many blocks are finished and kept. */
  get finished(): number {
    return this.kept.length;
  }

  /** Whether the complete `text` can be rendered from the kept blocks plus its last piece. */
  static canFinishFrom(text: string): boolean {
    return !REFERENCE_DEFINITION.test(text);
  }

  /** Adds a piece of text; the pieces it completes are parsed now. */
  append(piece: string): void {
    this.text += piece;
    this.tail += piece;
    this.scan();
  }

  /**
   * The kept blocks plus the tail rendered afresh. While the text still grows, long code in the
   * tail is not highlighted; `final` renders the tail in full.
   */
  blocks(final = false): Block[] {
    if (this.tail.trim() === "") return this.kept;
    const env = final ? {} : { tail: true };
    return [...this.kept, ...renderBlocks(this.tail, env, new Map(), this.seen)];
  }

  /** The blocks of `text`: a continuation of the text so far, or else a new text. */
  update(text: string, final = false): Block[] {
    if (!text.startsWith(this.text)) this.reset();
    if (text.length > this.text.length) this.append(text.slice(this.text.length));
    return this.blocks(final);
  }

  private reset(): void {
    this.text = "";
    this.tail = "";
    this.scanned = 0;
    this.fence = null;
    this.candidate = -1;
    this.languages = [];
    this.kept = [];
    this.seen = new Map();
  }

  private scan(): void {
    let lineEnd = this.tail.indexOf("\n", this.scanned);
    while (lineEnd >= 0) {
      const line = this.tail.slice(this.scanned, lineEnd);
      let next = lineEnd + 1;
      if (this.fence) {
        const close = FENCE.exec(line);
        if (
          close &&
          close[1][0] === this.fence.char &&
          close[1].length >= this.fence.length &&
          BLANK.test(line.slice(close[0].length))
        ) {
          this.fence = null;
        }
      } else if (BLANK.test(line)) {
        if (this.candidate < 0) this.candidate = next;
      } else {
        if (this.candidate >= 0 && !CONTINUES.test(line)) next -= this.commit(this.candidate);
        this.candidate = -1;
        const open = FENCE.exec(line);
        if (open) {
          this.fence = { char: open[1][0], length: open[1].length };
          this.languages.push(line.slice(open[0].length).trim().split(/\s+/)[0]);
        }
      }
      this.scanned = next;
      lineEnd = this.tail.indexOf("\n", this.scanned);
    }
  }

  /** Keeps the tail's first `end` characters as finished blocks; returns how many were taken. */
  private commit(end: number): number {
    if (this.cuts) {
      this.consumed += end;
      this.cuts.push(this.consumed);
      this.tail = this.tail.slice(end);
      return end;
    }
    // A piece with code of a language whose grammar is not compiled yet stays in the tail (shown
    // plain) until it is: the compiling runs in a task of its own rather than in this one.
    if (this.languages.filter((lang) => !languageReady(lang)).length > 0) return 0;
    this.languages = [];
    const piece = this.tail.slice(0, end);
    this.tail = this.tail.slice(end);
    if (piece.trim() !== "") this.kept = this.kept.concat(renderBlocks(piece, {}, this.seen));
    return end;
  }
}
