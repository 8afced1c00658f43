// The root state of the interface: one plain store that every part reads and updates. Operations are
// plain functions of the store, so they always read the latest state (async flows included) and can
// be tested without rendering.
import { loadPrefs, savePrefs, type PrefStorage, type Prefs } from "../lib/prefs";
import type {
  Account,
  Attachment,
  ContentBlock,
  Conversation,
  ConversationSummary,
  ProjectSummary,
  UpdateInfo,
  UserRecord,
} from "../lib/types";

export type AppState =
  | { kind: "loading" }
  | { kind: "config_error"; message: string }
  | { kind: "signed_out"; error: string | null }
  | { kind: "ready"; account: Account };

export interface ToolActivity {
  id: string;
  name: string;
  status: "running" | "done" | "error";
  detail?: string;
}

/**
 * The answer being streamed; present exactly while a chat runs. The chat view adds the member
 * `markdown` (its parse of the answer, see chat/markdown.ts): this floor knows nothing of the chat.
 */
export interface PendingAnswer {
  text: string;
  tools: ToolActivity[];
}

export interface UpdateOffer extends UpdateInfo {
  /** 0 to 100 while installing, else null. */
  progress: number | null;
  error: string | null;
}

export interface OpenPanels {
  /** The projects dialog: null when closed; `editId` opens a project for editing at once. */
  projects: { editId: string | null } | null;
  memory: boolean;
  share: boolean;
  connections: boolean;
  /** The list of keyboard shortcuts. */
  shortcuts: boolean;
}

/**
 * What the failure box's "Thử lại" asks again: the composer's message (put back there by the
 * failure), another answer to the last question, or an edited question (its index in the messages
 * and its new content).
 */
export type Retry =
  | { kind: "send" }
  | { kind: "regenerate" }
  | { kind: "edit"; index: number; content: ContentBlock[] };

/**
 * What one account has in progress. Each account signed in during a run keeps its own, so the next
 * account to sign in on this machine never sees the previous one's work.
 */
export interface Draft {
  conversation: Conversation | null;
  pendingProject: string | null;
  composerText: string;
  attachments: Attachment[];
  failure: string | null;
  retry: Retry | null;
}

export const EMPTY_DRAFT: Draft = {
  conversation: null,
  pendingProject: null,
  composerText: "",
  attachments: [],
  failure: null,
  retry: null,
};

export interface RootState {
  app: AppState;
  /** Whether the gateway address is fixed (`gateway_locked`). */
  locked: boolean;
  /** `gateway_url` without its leading "http://" or "https://". */
  gatewayAddress: string;
  /** The gateway setup form. */
  setup: { busy: boolean; error: string | null };
  user: UserRecord | null;
  conversations: ConversationSummary[];
  projects: ProjectSummary[];
  /** The open conversation; null for a new, empty one. */
  conversation: Conversation | null;
  /** The search whose result opened the conversation: its first match is shown marked. */
  searchHighlight: string | null;
  /** The project a conversation started now will belong to. */
  pendingProject: string | null;
  composerText: string;
  attachments: Attachment[];
  /** Files are being dragged over the window. */
  dragging: boolean;
  pending: PendingAnswer | null;
  /** The text of the chat view's failure box. */
  failure: string | null;
  /** What the failure box's "Thử lại" does; null with no failure. */
  retry: Retry | null;
  /** Selected model and tool switches; saved as local preferences. */
  model: string;
  connectorsOff: string[];
  webSearch: boolean;
  memory: boolean;
  sidebarCollapsed: boolean;
  notice: string | null;
  update: UpdateOffer | null;
  panels: OpenPanels;
  /** `accountKey` of the account whose draft the members above hold; null before any sign-in. */
  draftOwner: string | null;
  /** The drafts of the other accounts signed in during this run, by `accountKey`; memory only. */
  drafts: Record<string, Draft>;
}

export type StateUpdate = Partial<RootState> | ((state: RootState) => Partial<RootState>);

export interface AppStore {
  get(): RootState;
  set(update: StateUpdate): void;
  subscribe(listener: () => void): () => void;
}

export const CLOSED_PANELS: OpenPanels = {
  projects: null,
  memory: false,
  share: false,
  connections: false,
  shortcuts: false,
};

export function initialState(prefs: Prefs): RootState {
  return {
    app: { kind: "loading" },
    locked: false,
    gatewayAddress: "",
    setup: { busy: false, error: null },
    user: null,
    conversations: [],
    projects: [],
    conversation: null,
    searchHighlight: null,
    pendingProject: null,
    composerText: "",
    attachments: [],
    dragging: false,
    pending: null,
    failure: null,
    retry: null,
    model: prefs.model,
    connectorsOff: prefs.connectorsOff,
    webSearch: prefs.webSearch,
    memory: prefs.memory,
    sidebarCollapsed: prefs.sidebarCollapsed,
    notice: null,
    update: null,
    panels: CLOSED_PANELS,
    draftOwner: null,
    drafts: {},
  };
}

function prefsOf(state: RootState): Prefs {
  return {
    model: state.model,
    connectorsOff: state.connectorsOff,
    webSearch: state.webSearch,
    memory: state.memory,
    sidebarCollapsed: state.sidebarCollapsed,
  };
}

/**
 * Creates the store. The preferences are read once here and written back whenever one changes.
 * `storage` is the web view's local storage unless a test passes another (or null).
 */
export function createAppStore(
  storage?: PrefStorage | null,
  overrides: Partial<RootState> = {},
): AppStore {
  let state: RootState = { ...initialState(loadPrefs(storage)), ...overrides };
  const listeners = new Set<() => void>();
  return {
    get: () => state,
    set(update) {
      const before = state;
      const patch = typeof update === "function" ? update(state) : update;
      state = { ...state, ...patch };
      savePrefs(prefsOf(before), prefsOf(state), storage);
      listeners.forEach((listener) => listener());
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

/** Names an account the way its sign-in does: the kind and the user name, whatever its case. */
export function accountKey(account: Account): string {
  return `${account.kind}\n${account.username.replace(/[A-Z]/g, (c) => c.toLowerCase())}`;
}

export function draftOf(state: RootState): Draft {
  const { conversation, pendingProject, composerText, attachments, failure, retry } = state;
  return { conversation, pendingProject, composerText, attachments, failure, retry };
}

/**
 * Changes the draft of the account `owner`: the shown one while it is that account's, else the one
 * kept for it. Work that finishes after another account signed in (an answer, a restored message)
 * thus goes to the account that started it.
 */
export function updateDraft(
  store: AppStore,
  owner: string | null,
  change: (draft: Draft) => Partial<Draft>,
): void {
  store.set((s) => {
    if (s.draftOwner === owner || owner === null) return change(draftOf(s));
    const kept = s.drafts[owner] ?? EMPTY_DRAFT;
    return { drafts: { ...s.drafts, [owner]: { ...kept, ...change(kept) } } };
  });
}

/** Whether an answer is streaming: the chat view is busy. */
export function isBusy(state: RootState): boolean {
  return state.pending !== null;
}
