// Sending a message and following its answer: the conversation and chat request, the event stream,
// saving after "done", and putting the unsent message back after a failure, refusal or stop.
import { Channel, invoke } from "../lib/core";
import { CANCELLED, errorText, NOT_SIGNED_IN } from "../lib/errorText";
import { exhaustiveSwitchError } from "../lib/exhaustive";
import type { Attachment, ChatRequest, ContentBlock, Conversation, Message } from "../lib/types";
import { handleExpiredSession, reportError, showNotice } from "../state/rootOps";
import {
  draftFor,
  isBusy,
  updateDraft,
  type AppStore,
  type PendingAnswer,
  type Retry,
  type RootState,
} from "../state/store";
import { refreshConversations } from "../state/conversations";
import { buildUserContent, toTurns } from "../state/turns";
import { readChatEvent, type ChatEvent, type Usage } from "./events";
import { canSend, enabledConnectors, makeTitle } from "./logic";
import { StreamSplitter } from "./markdown";
import {
  lastAnswerStart,
  questionIndices,
  withAnotherAnswer,
  withEditedQuestion,
  withoutStaleVersions,
} from "./versions";

export const PROJECT_UNREADABLE =
  "Không đọc được dự án của hội thoại này (có thể đã bị xóa). AI trả lời không kèm tài liệu dự án.";
export const ANSWER_CUT = "Câu trả lời quá dài nên bị cắt. Hãy yêu cầu AI viết tiếp.";
/** A "done" that brings nothing to show: a failure, not an answer to save. */
export const EMPTY_ANSWER =
  'Máy chủ AI không gửi câu trả lời nào. Hãy thử lại; nếu vẫn vậy, báo IT (sự kiện "done" không có tin nhắn).';
/** The failures of an "error" or "refusal" event that gives no text of its own. */
export const ERROR_WITHOUT_TEXT =
  'Máy chủ AI báo lỗi mà không nói rõ lý do. Hãy thử lại; nếu vẫn lỗi, báo IT (sự kiện "error" không có nội dung).';
export const REFUSAL_WITHOUT_TEXT =
  'Máy chủ AI từ chối trả lời mà không nói rõ lý do. Hãy thử hỏi cách khác (sự kiện "refusal" không có nội dung).';

/**
 * The core's text for a stream that ended with no terminal event, and what the failure box says
 * for it: like the other failures, what happened and what to do.
 */
export const STREAM_CUT = "Mất kết nối với máy chủ AI giữa chừng";
export const STREAM_CUT_SHOWN =
  "Mất kết nối với máy chủ AI giữa chừng nên câu trả lời chưa xong. Hãy bấm Thử lại; nếu vẫn vậy, kiểm tra mạng.";

/** The event's `message` when it is a text with something in it, else null. */
function messageOf(event: Extract<ChatEvent, { message?: string }>): string | null {
  return typeof event.message === "string" && event.message.trim() !== "" ? event.message : null;
}

/**
 * The messages that a "done" event adds, or null when the answer is empty: they show nothing (no
 * text, tool or source) and no text was streamed either. A missing or empty list after streamed
 * text keeps that text as the answer, so what the user read is not lost.
 */
function answerOf(event: Extract<ChatEvent, { type: "done" }>, streamed: string): Message[] | null {
  const added = Array.isArray(event.new_messages) ? event.new_messages : [];
  const shown = toTurns(added).some(
    (turn) =>
      turn.kind === "assistant" &&
      (turn.text.trim() !== "" || turn.tools.length > 0 || turn.sources.length > 0),
  );
  if (shown || (added.length > 0 && streamed.trim() !== "")) return added;
  if (streamed.trim() === "") return null;
  return [{ role: "assistant", content: [{ type: "text", text: streamed }] }];
}

/** Clock and id source of a send; tests pass fixed ones. */
export interface SendEnv {
  now: () => number;
  newId: () => string;
}

const defaultEnv: SendEnv = { now: () => Date.now(), newId: () => crypto.randomUUID() };

/** The message that went out, kept to be put back if the answer does not arrive. */
interface Unsent {
  base: Conversation;
  text: string;
  attachments: Attachment[];
  /** The account that sent it (`RootState.draftOwner`), whose draft it goes back into. */
  owner: string | null;
}

/**
 * `next` with the title `shown` has now when both are one conversation. The user may rename it
 * while its answer streams (renameConversation sets the shown title at once), and what an ask
 * started from, saves or puts back still holds the title of before: a save with it would undo the
 * rename.
 */
function withShownTitle(shown: Conversation | null, next: Conversation): Conversation {
  return shown !== null && shown.id === next.id && shown.title !== next.title
    ? { ...next, title: shown.title }
    : next;
}

/** Puts the unsent message back; the failure box shows `failure` (null for a stop or expiry). */
function restoreUnsent(store: AppStore, unsent: Unsent, failure: string | null): void {
  updateDraft(store, unsent.owner, (d) => ({
    conversation:
      unsent.base.messages.length > 0 ? withShownTitle(d.conversation, unsent.base) : null,
    // Whatever was typed or dropped while the answer ran stays after the restored message.
    composerText:
      d.composerText.trim() === "" ? unsent.text : `${unsent.text}\n\n${d.composerText}`,
    attachments: [...unsent.attachments, ...d.attachments],
    failure,
    retry: failure === null ? null : { kind: "send" },
  }));
}

function updatePending(store: AppStore, change: (p: PendingAnswer) => PendingAnswer): void {
  store.set((s) => (s.pending ? { pending: change(s.pending) } : {}));
}

/**
 * The least time between two updates of the pending answer's text: enough for smooth text. Each
 * update re-renders the answer's tail and lays out a frame; an update every frame made the stream's
 * main-thread time about 6 times the single render's, twice the goal (bench/run-chat-render).
 */
export const TEXT_INTERVAL_MS = 125;
/**
 * When an update brings at least `FAST_TEXT_CHARS` (more than a screenful, faster than anyone
 * reads), the next one waits `FAST_TEXT_INTERVAL_MS`: each update costs a re-render and a frame
 * whatever it brings, and a torrent of text shown twice a second is read no worse. The slower pace
 * holds while updates still bring that much over the longer wait. Without it the benchmark's fast
 * stream took about 5 times the single render's main-thread time.
 */
export const FAST_TEXT_CHARS = 2000;
export const FAST_TEXT_INTERVAL_MS = 500;
/**
 * Pieces that come about one a frame or slower (a model's usual pace, some 50 a second) are shown at
 * the next frame rather than every `TEXT_INTERVAL_MS`: each update is then one small piece, and
 * waiting for the interval put the text some 60 ms (up to 125) behind the model on average
 * (bench/run-token-to-screen). The pace is the mean gap between pieces, weighted to the latest.
 */
export const PACED_PIECE_MS = 12;
/** One frame at 60 Hz: paced pieces update the answer at most this often. */
export const FRAME_MS = 16;

/**
 * The answer's text pieces. Each is handed to the answer's Markdown at once, where the blocks it
 * completes are parsed, so that work is spread over the pieces; the text is added to the pending
 * answer (a re-render) at most once per animation frame and at most every `TEXT_INTERVAL_MS`, or
 * `FAST_TEXT_INTERVAL_MS` for a fast stream; a paced one (`PACED_PIECE_MS`) is added in the task
 * after it comes, or with the next frame when an update was made less than `FRAME_MS` before.
 * `flush` adds what is waiting at once (before any other event, so the order holds); `cancel` drops
 * it.
 */
class TextBuffer {
  private waiting = "";
  private frame = 0;
  private timer = 0;
  private last = -Infinity;
  private interval = TEXT_INTERVAL_MS;
  private lastPiece = -Infinity;
  private gap = 0;

  constructor(
    private readonly store: AppStore,
    private readonly markdown: StreamSplitter,
  ) {}

  add(piece: string): void {
    const now = performance.now();
    this.gap = 0.75 * this.gap + 0.25 * Math.min(now - this.lastPiece, 1000);
    this.lastPiece = now;
    this.markdown.append(piece);
    this.waiting += piece;
    if (this.frame !== 0 || this.timer !== 0) return;
    const paced = this.interval === TEXT_INTERVAL_MS && this.gap >= PACED_PIECE_MS;
    if (paced) {
      // A lone piece goes in a task of its own right after this one (pieces delivered together
      // still make one update), so the next frame shows it; one that follows an update within the
      // same frame goes with that frame, before its paint (at most one update a frame).
      if (now - this.last >= FRAME_MS)
        this.timer = window.setTimeout(() => {
          this.timer = 0;
          this.flush();
        }, 0);
      else
        this.frame = requestAnimationFrame(() => {
          this.frame = 0;
          this.flush();
        });
      return;
    }
    const wait = this.last + this.interval - now;
    if (wait <= 0) this.nextFrame();
    else
      this.timer = window.setTimeout(() => {
        this.timer = 0;
        this.nextFrame();
      }, wait);
  }

  flush(): void {
    const text = this.waiting;
    this.cancel();
    if (text === "") return;
    this.last = performance.now();
    this.interval = text.length >= FAST_TEXT_CHARS ? FAST_TEXT_INTERVAL_MS : TEXT_INTERVAL_MS;
    updatePending(this.store, (p) => ({ ...p, text: p.text + text }));
  }

  cancel(): void {
    cancelAnimationFrame(this.frame);
    window.clearTimeout(this.timer);
    this.frame = 0;
    this.timer = 0;
    this.waiting = "";
  }

  /**
   * Adds the text in a task of its own just after the next frame: the answer's re-render and the
   * frame's style, layout and paint then run in two shorter tasks rather than one long one (the
   * 50 ms goal of Markdown.tsx: in one task, the benchmark's longest took about a third longer).
   */
  private nextFrame(): void {
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.timer = window.setTimeout(() => {
        this.timer = 0;
        this.flush();
      }, 0);
    });
  }
}

function setSpending(store: AppStore, usage: Usage | undefined, withBudget: boolean): void {
  if (!usage) return;
  store.set((s) => {
    if (!s.user) return {};
    const user = { ...s.user };
    if (typeof usage.month_spent_usd === "number") user.month_spent_usd = usage.month_spent_usd;
    if (withBudget && typeof usage.budget_usd === "number") user.budget_usd = usage.budget_usd;
    return { user };
  });
}

async function saveAnswered(store: AppStore, conversation: Conversation): Promise<void> {
  try {
    await invoke("save_conversation", { conversation });
  } catch (error) {
    reportError(store, error);
    return;
  }
  void refreshConversations(store);
}

function buildRequest(state: RootState, messages: Message[]): ChatRequest {
  const features = state.user?.features;
  return {
    model: state.model,
    messages,
    use_m365: false,
    connectors: enabledConnectors(state.user, state.connectorsOff),
    web_search: features?.web_search === true && state.webSearch,
    memory: features?.memory === true && state.memory,
  };
}

async function projectOf(store: AppStore, id: string): Promise<ChatRequest["project"] | null> {
  try {
    const project = await invoke("load_project", { id });
    return {
      name: project.name,
      instructions: project.instructions,
      documents: buildUserContent("", project.files ?? []),
    };
  } catch {
    showNotice(store, PROJECT_UNREADABLE);
    return null;
  }
}

// Set by a stop. While the project is still being read, before `chat_send` has started, the core
// has no running chat to cancel, so the send itself must not go out. Just after `chat_send` started
// the core may not hold the chat yet either (it reads its settings and token first): that cancel
// finds nothing, so the first event of the answer, which comes from a held chat, cancels again.
let stopRequested = false;

/**
 * One answer asked for: the conversation shown and sent while it streams, what the view changes
 * beside it, the conversation once the answer has come, and what goes back when it does not come.
 */
interface Ask {
  working: Conversation;
  start: Partial<RootState>;
  answered: (added: Message[], now: number) => Conversation;
  /** Puts back what was shown before; `failure` is null for a stop or an expired session. */
  restore: (failure: string | null) => void;
  /** The account that asked (`RootState.draftOwner`), whose draft the outcome goes to. */
  owner: string | null;
}

/** Sends the composer's message and follows the answer until `chat_send` settles. */
export async function sendMessage(store: AppStore, env: SendEnv = defaultEnv): Promise<void> {
  const state = store.get();
  const { composerText: text, attachments } = state;
  if (!canSend(isBusy(state), state.model, text, attachments)) return;

  const base: Conversation = state.conversation ?? {
    id: env.newId(),
    title: makeTitle(text, attachments),
    model: state.model,
    updated_at: env.now(),
    messages: [],
    ...(state.pendingProject ? { project_id: state.pendingProject } : {}),
  };
  const userMessage: Message = { role: "user", content: buildUserContent(text, attachments) };
  // The versions of the answer before stay with it only while it is the last one.
  const working = withoutStaleVersions({
    ...base,
    model: state.model,
    updated_at: env.now(),
    messages: [...base.messages, userMessage],
  });
  const unsent: Unsent = { base, text, attachments, owner: state.draftOwner };
  await runAsk(
    store,
    {
      working,
      start: { composerText: "", attachments: [] },
      answered: (added, now) => ({
        ...working,
        updated_at: now,
        messages: [...working.messages, ...added],
      }),
      restore: (failure) => restoreUnsent(store, unsent, failure),
      owner: unsent.owner,
    },
    env,
  );
}

/** Puts the open conversation back as it was, with the failure and what "Thử lại" does again. */
function restoreShown(
  store: AppStore,
  owner: string | null,
  conversation: Conversation,
  failure: string | null,
  retry: Retry,
): void {
  updateDraft(store, owner, (d) => ({
    conversation: withShownTitle(d.conversation, conversation),
    failure,
    retry: failure === null ? null : retry,
  }));
}

/**
 * Asks another answer to the last question: it replaces the shown one when it comes, and every
 * answer is kept to step between (versions.ts). A failure or stop puts the previous answer back.
 */
export async function regenerateAnswer(store: AppStore, env: SendEnv = defaultEnv): Promise<void> {
  const state = store.get();
  const conversation = state.conversation;
  if (isBusy(state) || state.model === "" || !conversation) return;
  const at = lastAnswerStart(conversation.messages);
  if (at < 0) return;
  const model = state.model;
  const owner = state.draftOwner;
  await runAsk(
    store,
    {
      working: {
        ...conversation,
        model,
        updated_at: env.now(),
        messages: conversation.messages.slice(0, at),
      },
      start: {},
      answered: (added, now) => ({
        ...withAnotherAnswer(conversation, at, added),
        model,
        updated_at: now,
      }),
      restore: (failure) =>
        restoreShown(store, owner, conversation, failure, { kind: "regenerate" }),
      owner,
    },
    env,
  );
}

/**
 * Sends an edited question in place of the one at `index` of the messages: what came after it is
 * dropped and a new answer streams. A failure or stop puts the conversation back as it was, and
 * "Thử lại" sends the edited question again.
 */
export async function resendEdited(
  store: AppStore,
  index: number,
  content: ContentBlock[],
  env: SendEnv = defaultEnv,
): Promise<void> {
  const state = store.get();
  const conversation = state.conversation;
  if (isBusy(state) || state.model === "" || !conversation || content.length === 0) return;
  if (!questionIndices(conversation.messages).includes(index)) return;
  const model = state.model;
  const owner = state.draftOwner;
  const working = {
    ...withEditedQuestion(conversation, index, content),
    model,
    updated_at: env.now(),
  };
  await runAsk(
    store,
    {
      working,
      start: {},
      answered: (added, now) => ({
        ...working,
        updated_at: now,
        messages: [...working.messages, ...added],
      }),
      restore: (failure) =>
        restoreShown(store, owner, conversation, failure, { kind: "edit", index, content }),
      owner,
    },
    env,
  );
}

/** Asks again what failed: the failure box's "Thử lại". */
export async function retryAnswer(store: AppStore, env: SendEnv = defaultEnv): Promise<void> {
  const retry = store.get().retry ?? { kind: "send" };
  switch (retry.kind) {
    case "send":
      return sendMessage(store, env);
    case "regenerate":
      return regenerateAnswer(store, env);
    case "edit":
      return resendEdited(store, retry.index, retry.content, env);
    default:
      exhaustiveSwitchError(retry);
  }
}

/** Shows the ask, streams its answer and saves it, or puts back what was there. */
async function runAsk(store: AppStore, ask: Ask, env: SendEnv): Promise<void> {
  const { working } = ask;
  // False once another account has signed in: what is left of this answer is that account's no more.
  const shown = () => store.get().draftOwner === ask.owner;
  const markdown = new StreamSplitter();
  store.set({
    ...ask.start,
    conversation: working,
    failure: null,
    retry: null,
    notice: null,
    pending: { text: "", tools: [], markdown },
  });

  stopRequested = false;
  const answerText = new TextBuffer(store, markdown);
  try {
    const request = buildRequest(store.get(), working.messages);
    if (working.project_id) {
      const project = await projectOf(store, working.project_id);
      if (project) request.project = project;
      if (stopRequested) {
        ask.restore(null);
        return;
      }
    }
    let settled = false;
    const onEvent = new Channel<unknown>((message) => {
      if (stopRequested) {
        stopRequested = false;
        void invoke("chat_cancel").catch(() => {});
      }
      const event = readChatEvent(message);
      if (event === null) return;
      if (event.type === "text") {
        answerText.add(event.text);
        return;
      }
      answerText.flush();
      switch (event.type) {
        case "tool_start": {
          const query = event.input?.query;
          const tool = {
            id: String(event.id ?? ""),
            name: String(event.name ?? ""),
            status: "running" as const,
            ...(typeof query === "string" ? { detail: query } : {}),
          };
          updatePending(store, (p) => ({ ...p, tools: [...p.tools, tool] }));
          break;
        }
        case "tool_end": {
          const status = event.is_error === true ? ("error" as const) : ("done" as const);
          updatePending(store, (p) => ({
            ...p,
            tools: p.tools.map((t) => (t.id === event.id ? { ...t, status } : t)),
          }));
          break;
        }
        case "notice": {
          // A notice without text would be an empty bar.
          const message = messageOf(event);
          if (message !== null && shown()) showNotice(store, message);
          break;
        }
        case "done": {
          if (settled) break;
          settled = true;
          const added = answerOf(event, store.get().pending?.text ?? "");
          if (added === null) {
            // Nothing half-saved: the question goes back as after any failure.
            ask.restore(EMPTY_ANSWER);
            if (shown()) setSpending(store, event.usage, true);
            break;
          }
          const answered = withShownTitle(
            draftFor(store.get(), ask.owner).conversation,
            ask.answered(added, env.now()),
          );
          updateDraft(store, ask.owner, () => ({ conversation: answered }));
          if (!shown()) break;
          void saveAnswered(store, answered);
          setSpending(store, event.usage, true);
          if (event.stop_reason === "max_tokens") showNotice(store, ANSWER_CUT);
          break;
        }
        case "error":
        case "refusal":
          if (settled) break;
          settled = true;
          ask.restore(
            messageOf(event) ??
              (event.type === "error" ? ERROR_WITHOUT_TEXT : REFUSAL_WITHOUT_TEXT),
          );
          if (shown()) setSpending(store, event.usage, false);
          break;
        default:
          exhaustiveSwitchError(event);
      }
    });
    try {
      await invoke("chat_send", { request, onEvent });
    } catch (error) {
      if (!settled) {
        settled = true;
        const text = errorText(error);
        if (text === NOT_SIGNED_IN || text === CANCELLED) {
          if (shown()) handleExpiredSession(store, error);
          ask.restore(null);
        } else {
          ask.restore(text === STREAM_CUT ? STREAM_CUT_SHOWN : text);
        }
      }
    }
  } finally {
    // Text that came after the end of the chat goes with the pending answer.
    answerText.cancel();
    store.set({ pending: null });
  }
}

/** Stops the running answer; `chat_send` then rejects with the cancel marker. */
export function stopAnswer(): void {
  stopRequested = true;
  void invoke("chat_cancel").catch(() => {});
}
