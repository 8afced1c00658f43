// The list of turns: user bubbles, assistant answers with tool chips, sources and a copy button, the
// answer being streamed, and the failure box. It scrolls to its end as the conversation grows.
import {
  memo,
  useCallback,
  useContext,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
} from "react";
import { IconWeb } from "../lib/icons";
import { openExternal } from "../lib/host";
import type { Message } from "../lib/types";
import { useAppSelector, useAppStore } from "../state/appContext";
import { reportError } from "../state/rootOps";
import type { ToolActivity } from "../state/store";
import { toTurns, type AssistantTurn, type Source, type UserTurn } from "../state/turns";
import { sourceTitle, toolLabel } from "./logic";
import { FileMark } from "./FileMark";
import { ContentGrew, Markdown } from "./Markdown";
import { AnswerVersionsBar, CopyMenu, EditButton, FailureBox, QuestionEditor } from "./TurnActions";
import { questionIndices } from "./versions";
import { useRevealFromEnd } from "./reveal";
import { matchRanges, queryWords } from "../lib/highlight";
import { startWarmUp } from "./warmUp";

export const MAX_SOURCES = 12;
/**
 * A conversation opens with its last turns, and those above come a step at a time (reveal.ts): 300
 * turns in one pass were one task of several hundred ms.
 */
const TURNS_FIRST = 20;
const TURNS_STEP = 20;
/**
 * The turns before the last few are skipped by style, layout and paint while off screen
 * (`turn-far` in chat.css): with 300 turns, laying out each step of those above took up to about
 * 170 ms. The last ones are not: the list opens at its end, and their real height is known then.
 */
const TURNS_NEAR_END = 4;
/** How near its end (px) the list counts as at its end, so it follows what is added there. */
const END_SLACK = 24;
const turnClass = (kind: string, far: boolean) => `turn ${kind}${far ? " turn-far" : ""}`;

function ToolIcon({ tool }: { tool: ToolActivity }) {
  if (tool.status === "running") return <span className="spinner" aria-hidden="true" />;
  if (tool.status === "error") return <span aria-hidden="true">⚠</span>;
  if (tool.name === "web_search") return <IconWeb size={14} />;
  return <span aria-hidden="true">✓</span>;
}

export function ToolChips({ tools }: { tools: ToolActivity[] }) {
  if (tools.length === 0) return null;
  return (
    <ul className="tool-chips">
      {tools.map((tool, index) => (
        <li key={`${tool.id}-${index}`} className={`tool-chip tool-${tool.status}`}>
          <ToolIcon tool={tool} />
          <span>
            {toolLabel(tool.name)}
            {tool.detail ? `: ${tool.detail}` : ""}
          </span>
        </li>
      ))}
    </ul>
  );
}

export function SourceList({ sources }: { sources: Source[] }) {
  const store = useAppStore();
  if (sources.length === 0) return null;
  return (
    <ol className="sources" aria-label="Nguồn">
      {sources.slice(0, MAX_SOURCES).map((source, index) => (
        <li key={source.url}>
          <button
            type="button"
            className="source"
            title={source.url}
            onClick={() => openExternal(source.url).catch((error) => reportError(store, error))}
          >
            <span className="source-number">{index + 1}</span>
            <span className="source-title">{sourceTitle(source.title)}</span>
          </button>
        </li>
      ))}
    </ol>
  );
}

const UserTurnView = memo(function UserTurnView({
  turn,
  index,
  message,
  far,
}: {
  turn: UserTurn;
  /** The question's index in the messages, and the message itself, for editing. */
  index: number;
  message: Message | undefined;
  /** Far from the end of the list (see `TURNS_NEAR_END`). */
  far: boolean;
}) {
  const [editing, setEditing] = useState(false);
  if (editing && message)
    return (
      <div className={turnClass("turn-user", far)}>
        <h2 className="visually-hidden">Bạn</h2>
        <QuestionEditor
          index={index}
          message={message}
          text={turn.text}
          attachments={turn.attachments}
          onClose={() => setEditing(false)}
        />
      </div>
    );
  return (
    <div className={turnClass("turn-user", far)}>
      {/* The speaker, for screen readers: the layout shows it by side and colour. */}
      <h2 className="visually-hidden">Bạn</h2>
      {turn.attachments.length > 0 && (
        <ul className="turn-files">
          {turn.attachments.map(({ name, thumbnail }, index) => (
            <li
              key={`${name}-${index}`}
              className={thumbnail ? "file-chip picture-chip" : "file-chip"}
            >
              <FileMark thumbnail={thumbnail} />
              {/* A long name is cut with an ellipsis; the tooltip shows it whole. */}
              <span className="file-name" title={name}>
                {name}
              </span>
            </li>
          ))}
        </ul>
      )}
      {turn.text !== "" && <div className="bubble">{turn.text}</div>}
      {message && (
        <div className="turn-actions">
          <EditButton onEdit={() => setEditing(true)} />
        </div>
      )}
    </div>
  );
});

const NO_SOURCES: Source[] = [];
const NO_TOOLS: ToolActivity[] = [];

/**
 * An answer: finished (`turn`), or the one streaming in (`live`), which follows the pending answer
 * of the store itself so that its text re-renders this answer alone. Both are the same component,
 * so when the answer ends the finished one keeps the streamed DOM. While it streams it is marked
 * busy, so assistive technology reads the answer once rather than every re-rendered piece.
 */
const AnswerView = memo(function AnswerView({
  turn,
  live,
  last = false,
  far = false,
}: {
  turn: AssistantTurn | null;
  live: boolean;
  /** Far from the end of the list (see `TURNS_NEAR_END`). */
  far?: boolean;
  /** The conversation's last answer: it can be asked again. */
  last?: boolean;
}) {
  const pending = useAppSelector((s) => (live ? s.pending : null));
  const grew = useContext(ContentGrew);
  const streaming = live && pending !== null;
  const text = streaming ? pending.text : (turn?.text ?? "");
  const tools = streaming ? pending.tools : (turn?.tools ?? NO_TOOLS);
  const sources = streaming ? NO_SOURCES : (turn?.sources ?? NO_SOURCES);
  useLayoutEffect(() => grew(), [grew, tools.length]);
  return (
    <div className={turnClass("turn-assistant", far)} aria-busy={streaming || undefined}>
      <h2 className="visually-hidden">Veltrim</h2>
      <ToolChips tools={tools} />
      {streaming && text === "" ? (
        <div className="thinking">
          <span className="pulse" aria-hidden="true" />
          Đang suy nghĩ…
        </div>
      ) : (
        <Markdown text={text} streaming={streaming} source={pending?.markdown} />
      )}
      <SourceList sources={sources} />
      {!streaming && (text !== "" || last) && (
        <div className="turn-actions">
          {text !== "" && <CopyMenu text={text} />}
          {last && <AnswerVersionsBar />}
        </div>
      )}
    </div>
  );
});

export function MessageList() {
  const conversation = useAppSelector((s) => s.conversation);
  const busy = useAppSelector((s) => s.pending !== null);
  const failure = useAppSelector((s) => s.failure);
  const messages = conversation?.messages;
  const turns = useMemo(() => toTurns(messages ?? []), [messages]);
  // After "done" the answer is in the conversation; the pending one stays only until the call ends.
  const showPending = busy && turns[turns.length - 1]?.kind !== "assistant";

  const scroller = useRef<HTMLDivElement>(null);
  // The list follows its end until the reader scrolls away from it (wheel, keys, scroll bar, a
  // search match scrolled to); from then on, what is added above the view (the turns and sections
  // of a long conversation shown a step at a time) keeps the reader's place: the distance from the
  // view to the end.
  const atEnd = useRef(true);
  const fromEnd = useRef(0);
  const keepPlace = useRef(false);
  const onScroll = useCallback(() => {
    const el = scroller.current;
    if (!el) return;
    fromEnd.current = el.scrollHeight - el.scrollTop - el.clientHeight;
    atEnd.current = fromEnd.current <= END_SLACK;
  }, []);
  // Scrolls at the start of the next frame, whose layout is then the only one: reading the height
  // right after a change would lay the page out in the task that made the change.
  const scrollFrame = useRef(0);
  const follow = useCallback((above = false) => {
    if (!atEnd.current) {
      if (!above) return;
      keepPlace.current = true;
    }
    if (scrollFrame.current !== 0) return;
    scrollFrame.current = requestAnimationFrame(() => {
      scrollFrame.current = 0;
      const keep = keepPlace.current;
      keepPlace.current = false;
      const el = scroller.current;
      if (!el) return;
      if (atEnd.current) el.scrollTop = el.scrollHeight;
      else if (keep) el.scrollTop = el.scrollHeight - el.clientHeight - fromEnd.current;
    });
  }, []);
  useEffect(() => () => cancelAnimationFrame(scrollFrame.current), []);
  // Another conversation, a question sent or a failure shows the end again.
  useLayoutEffect(() => {
    atEnd.current = true;
  }, [conversation?.id, showPending, failure]);
  // The streaming answer asks for the scroll itself as its text and tools grow.
  useLayoutEffect(() => follow(), [follow, turns.length, showPending, failure]);
  // The first answer's first-use costs are paid while the view waits for the question.
  useEffect(startWarmUp, []);

  // One list for the turns and the streaming answer: keyed by the place the answer will take, the
  // finished answer is the same element and keeps the streamed DOM (a key only holds within a list).
  const questions = useMemo(() => questionIndices(messages ?? []), [messages]);
  // A search result opened here shows the turn of its first match at once, to be scrolled to.
  const query = useAppSelector((s) => s.searchHighlight);
  const matchTurn = useMemo(() => {
    const words = queryWords(query ?? "");
    const at = words.length ? turns.findIndex((turn) => matchRanges(turn.text, words).length) : -1;
    return at < 0 ? Infinity : at;
  }, [turns, query]);
  const firstTurn = useRevealFromEnd(
    turns.length,
    conversation?.id,
    TURNS_FIRST,
    TURNS_STEP,
    matchTurn,
  );
  useLayoutEffect(() => follow(true), [follow, firstTurn]);
  // A question's place counts the questions above the first turn shown too.
  let asked = turns.slice(0, firstTurn).filter((turn) => turn.kind === "user").length;
  const items = turns.slice(firstTurn).map((turn, offset) => {
    const index = firstTurn + offset;
    const far = index < turns.length - TURNS_NEAR_END;
    if (turn.kind === "assistant")
      return (
        <AnswerView
          key={index}
          turn={turn}
          live={false}
          last={!busy && index === turns.length - 1}
          far={far}
        />
      );
    const at = questions[asked++] ?? -1;
    return <UserTurnView key={index} turn={turn} index={at} message={messages?.[at]} far={far} />;
  });
  if (showPending) items.push(<AnswerView key={turns.length} turn={null} live />);

  return (
    <ContentGrew.Provider value={follow}>
      <div className="chat-scroll" ref={scroller} onScroll={onScroll}>
        <div className="chat-turns" aria-live="polite">
          {items}
          {failure !== null && <FailureBox failure={failure} />}
        </div>
      </div>
    </ContentGrew.Provider>
  );
}
