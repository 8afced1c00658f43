// The Markdown view of an answer. A finished answer is rendered in one pass; a streaming one keeps
// its finished blocks and re-renders only the growing tail (its text grows at most once per animation
// frame, see send.ts). When it ends, the last piece is rendered in full and every finished block keeps
// its DOM (blocks are keyed by their HTML).
//
// What a stream costs is held to two goals, measured by bench/run-chat-render (a 200 KB answer in
// 2,000 pieces against the same answer rendered once): the main thread's time at most 3 times the
// single render's, and no task longer than 50 ms. Each piece below says which goal it serves; the
// figures are what the benchmark measured without it.
import {
  createContext,
  memo,
  useContext,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  type KeyboardEvent,
  type MouseEvent,
} from "react";
import { copyText, openExternal } from "../lib/host";
import { reportError } from "../state/rootOps";
import { useAppSelector, useAppStore } from "../state/appContext";
import { matchRanges, queryWords } from "../lib/highlight";
import type { AppStore } from "../state/store";
import { drawDiagrams, toggleDiagram } from "./diagram";
import { isOpenableUrl, renderBlocks, StreamSplitter, type Block } from "./markdown";
import { MATH_PLACEHOLDER, typesetMath } from "./math";
import { useRevealFromEnd } from "./reveal";

export const COPIED_MS = 1500;

/**
 * Called after the view has put new content on screen (the list then follows its end), `above`
 * when it was added above what was shown (the list then keeps the reader's place).
 */
export const ContentGrew = createContext<(above?: boolean) => void>(() => {});

/**
 * A block keeps its DOM while its HTML stays the same, so its formulas are typeset once, when it is
 * first shown (before its first paint when the library is already there).
 */
const BlockView = memo(function BlockView({ html }: { html: string }) {
  const root = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    if (root.current && html.includes(MATH_PLACEHOLDER)) typesetMath(root.current);
  }, [html]);
  return <div className="md-block" ref={root} dangerouslySetInnerHTML={{ __html: html }} />;
});

/**
 * Blocks are shown in groups, so a long answer costs React one check per group, not per block (one
 * block a group: the stream's main-thread time grew about 7 times, far over the first goal). The
 * group still being written is styled and laid out again at each re-render: small groups keep that
 * short (with 32 blocks a group, a streaming frame took about twice as long).
 */
const GROUP_SIZE = 8;

/**
 * A group off screen is skipped by style, layout and paint (content-visibility in chat.css): without
 * it the single render took about twice the CPU time and the stream's longest task went from about
 * 30 ms to about 48 ms, at the edge of the second goal.
 */
const GroupView = memo(function GroupView({ blocks }: { blocks: Block[] }) {
  return (
    <div className="md-group">
      {blocks.map((block) => (
        <BlockView key={block.key} html={block.html} />
      ))}
    </div>
  );
});

/**
 * A finished answer longer than this that was not streamed here (a saved conversation opened) is
 * shown from its end in sections: the last `FIRST_SECTION_CHARS` or so first (about a screenful),
 * then one section of at least `SECTION_CHARS` above it per task (see reveal.ts). The 200 KB answer
 * of the benchmarks in one pass was a single task of about half a second in the program's engine;
 * a first section of 8,000 characters still took 85 to 135 ms there, and its first screenful came
 * after about 240 ms.
 */
const LONG_TEXT = 24_000;
export const FIRST_SECTION_CHARS = 3_000;
export const SECTION_CHARS = 4_000;

/**
 * `text` cut at the places where its pieces render as the whole does, in sections counted from its
 * end: the last one small, the others larger.
 */
function sectionsOf(text: string): string[] {
  const starts = [0, ...StreamSplitter.cutsOf(text)].filter((cut) => cut < text.length);
  const sections: string[] = [];
  let end = text.length;
  for (let i = starts.length - 1; i >= 0; i--) {
    const least = sections.length === 0 ? FIRST_SECTION_CHARS : SECTION_CHARS;
    if (end - starts[i] < least && i > 0) continue;
    sections.unshift(text.slice(starts[i], end));
    end = starts[i];
  }
  return sections;
}

/** Groups of `GROUP_SIZE` blocks; a group whose blocks are all unchanged keeps its identity. */
function groupBlocks(blocks: Block[], previous: Block[][]): Block[][] {
  const groups: Block[][] = [];
  for (let start = 0, i = 0; start < blocks.length; start += GROUP_SIZE, i++) {
    const group = blocks.slice(start, start + GROUP_SIZE);
    const old = previous[i];
    const same = old?.length === group.length && old.every((block, j) => block === group[j]);
    groups.push(same ? old : group);
  }
  return groups;
}

function copyCode(button: HTMLElement, store: AppStore): void {
  const code = button.closest(".code-block")?.querySelector("code")?.textContent ?? "";
  copyText(code).then(
    () => {
      button.textContent = "Đã chép";
      button.classList.add("copied");
      window.setTimeout(() => {
        button.textContent = "Sao chép";
        button.classList.remove("copied");
      }, COPIED_MS);
    },
    (error: unknown) => reportError(store, error),
  );
}

export const Markdown = memo(function Markdown({
  text,
  streaming = false,
  source,
}: {
  text: string;
  streaming?: boolean;
  /** The streaming answer's Markdown, fed as its text arrives (may run ahead of `text`). */
  source?: StreamSplitter;
}) {
  const store = useAppStore();
  const grew = useContext(ContentGrew);
  const splitter = useRef<StreamSplitter | null>(null);
  if (source) splitter.current = source;
  const previousGroups = useRef<Block[][]>([]);
  const sections = useMemo(
    () =>
      !streaming &&
      !splitter.current &&
      text.length > LONG_TEXT &&
      StreamSplitter.canFinishFrom(text)
        ? sectionsOf(text)
        : null,
    [text, streaming],
  );
  // A search result opened here shows the section of its first match at once, to be scrolled to.
  const query = useAppSelector((s) => s.searchHighlight);
  const matchSection = useMemo(() => {
    const words = queryWords(query ?? "");
    const at = sections?.findIndex((section) => matchRanges(section, words).length > 0) ?? -1;
    return at < 0 ? Infinity : at;
  }, [sections, query]);
  const firstSection = useRevealFromEnd(sections?.length ?? 0, sections, 1, 1, matchSection);
  // Each section's groups, rendered once: its blocks' keys carry the section, so equal blocks of two
  // sections stay apart.
  const sectionGroups = useRef({ of: sections, groups: new Map<number, Block[][]>() });
  const groups = useMemo(() => {
    if (sections) {
      if (sectionGroups.current.of !== sections) {
        sectionGroups.current = { of: sections, groups: new Map() };
      }
      const shown: Block[][] = [];
      for (let i = firstSection; i < sections.length; i++) {
        let own = sectionGroups.current.groups.get(i);
        if (!own) {
          const blocks = renderBlocks(sections[i]).map((b) => ({ ...b, key: `${i}:${b.key}` }));
          own = groupBlocks(blocks, []);
          sectionGroups.current.groups.set(i, own);
        }
        shown.push(...own);
      }
      return shown;
    }
    let blocks: Block[];
    if (streaming) {
      // The send flow feeds the splitter piece by piece, so parsing is spread over the pieces and a
      // re-render parses only the tail (a whole parse each time grows with the square of the length:
      // the first goal).
      blocks = source ? source.blocks() : renderBlocks(text);
    } else if (splitter.current && StreamSplitter.canFinishFrom(text)) {
      // The answer has ended: its last piece in full, every finished block as it was. Parsing the
      // whole answer again is one task of hundreds of ms (the second goal: the benchmark's longest
      // task went from about 25 ms to about 220 ms of CPU time without it).
      blocks = splitter.current.update(text, true);
    } else {
      blocks = renderBlocks(text);
    }
    return groupBlocks(blocks, previousGroups.current);
  }, [text, streaming, source, sections, firstSection]);
  const shownFrom = useRef(firstSection);
  useLayoutEffect(() => {
    previousGroups.current = groups;
    grew(firstSection < shownFrom.current);
    shownFrom.current = firstSection;
  }, [groups, grew, firstSection]);
  const root = useRef<HTMLDivElement>(null);
  // Diagrams are drawn once the answer is complete: a growing source would be drawn again and again.
  useEffect(() => {
    if (!streaming && root.current) drawDiagrams(root.current);
  }, [groups, streaming]);
  // Groups are keyed by their first block: a section shown above the others leaves theirs in place.
  const children = useMemo(
    () =>
      groups.map((group, index) => (
        <GroupView key={sections ? group[0].key : index} blocks={group} />
      )),
    [groups, sections],
  );

  const onClick = (event: MouseEvent<HTMLDivElement>) => {
    const target = event.target as Element;
    const copy = target.closest<HTMLElement>(".code-copy");
    if (copy) {
      copyCode(copy, store);
      return;
    }
    const toggle = target.closest<HTMLElement>(".diagram-toggle");
    if (toggle) {
      toggleDiagram(toggle);
      return;
    }
    const link = target.closest("a");
    if (!link) return;
    event.preventDefault();
    const href = link.getAttribute("href");
    // A footnote and its mark lead to each other within this answer.
    if (href?.startsWith("#")) {
      const id = decodeURIComponent(href.slice(1));
      const place = Array.from(event.currentTarget.querySelectorAll("[id]")).find(
        (el) => el.id === id,
      );
      place?.scrollIntoView({ block: "center" });
      return;
    }
    if (href && isOpenableUrl(href)) openExternal(href).catch((error) => reportError(store, error));
  };
  // The answer's buttons are not <button>s (see markdown.ts): Enter and Space press them.
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== "Enter" && event.key !== " ") return;
    const target = event.target as Element;
    if (!target.matches('[role="button"]')) return;
    event.preventDefault();
    if (target.matches(".code-copy")) copyCode(target as HTMLElement, store);
    else if (target.matches(".diagram-toggle")) toggleDiagram(target as HTMLElement);
  };
  const onAuxClick = (event: MouseEvent<HTMLDivElement>) => {
    if ((event.target as Element).closest("a")) event.preventDefault();
  };

  return (
    // Clicks of the links and copy buttons inside (real links and buttons, so keys work too).
    <div
      className="markdown"
      ref={root}
      onClick={onClick}
      onKeyDown={onKeyDown}
      onAuxClick={onAuxClick}
    >
      {children}
    </div>
  );
});
