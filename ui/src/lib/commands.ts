// Every command the interface may invoke, in one map: its arguments as the core declares them and
// the type of its answer. `invoke` (core.ts) is typed by this map, so no caller picks a result type,
// and commands.test.ts compares the names and arguments with the core's own registry
// (`tandorctl list-commands --json`): an argument renamed on one side fails the tests.
//
// The core answers with JSON it does not reshape: a gateway's record arrives as the gateway sent it,
// which is why the records of types.ts type only what the interface reads.
import type { Channel } from "./core";
import type {
  Account,
  Attachment,
  ChatRequest,
  ConnectionsRecord,
  Conversation,
  ConversationSummary,
  GatewayConfig,
  Project,
  ProjectSummary,
  SearchHit,
  SearchProgress,
  ServerInfo,
  UpdateInfo,
  UpdateProgress,
  UserRecord,
} from "./types";

/** How the core checks an argument before the command runs (its `ArgType`). */
export type ArgKind =
  "text" | "text_or_null" | "text_list_or_null" | "any" | "any_or_null" | "channel";

/** One argument: its kind, and (for the compiler only) the value it carries. */
export interface Arg<K extends ArgKind, T> {
  readonly kind: K;
  /** Never set: carries `T` to the types below. */
  readonly value?: T;
}

/** One command: its arguments by name, and (for the compiler only) its answer. */
export interface Command<A extends Record<string, Arg<ArgKind, unknown>>, R> {
  readonly args: A;
  /** Never set: carries `R` to the types below. */
  readonly result?: R;
}

const text = (): Arg<"text", string> => ({ kind: "text" });
/** Absent means null to the core, so the interface may leave it out. */
const textOrNull = (): Arg<"text_or_null", string | null> => ({ kind: "text_or_null" });
const textListOrNull = (): Arg<"text_list_or_null", string[] | null> => ({
  kind: "text_list_or_null",
});
/** Any JSON value; the core passes it on or checks it itself. */
const any = <T>(): Arg<"any", T> => ({ kind: "any" });
const anyOrNull = <T>(): Arg<"any_or_null", T | null> => ({ kind: "any_or_null" });
/** An event channel: its messages arrive, in order, before the answer. */
const channel = <M>(): Arg<"channel", Channel<M>> => ({ kind: "channel" });

/** Carries a command's answer type to `command`; holds nothing. */
interface Returns<R> {
  readonly result?: R;
}
const returns = <R>(): Returns<R> => ({});

function command<R, A extends Record<string, Arg<ArgKind, unknown>> = Record<never, never>>(
  _answer: Returns<R>,
  args: A = {} as A,
): Command<A, R> {
  return { args };
}

export const COMMANDS = {
  // Configuration and the gateway address.
  get_config: command(returns<GatewayConfig>()),
  gateway_locked: command(returns<boolean>()),
  /** The saved gateway origin. */
  setup_gateway: command(returns<string>(), { address: text() }),
  reset_config: command(returns<null>()),
  server_info: command(returns<ServerInfo>()),

  // Sign-in.
  auth_status: command(returns<Account | null>()),
  login: command(returns<Account>()),
  logout: command(returns<null>()),
  personal_login: command(returns<Account>(), { email: text(), password: text() }),
  /** The registration status text. */
  personal_register: command(returns<string>(), { name: text(), email: text(), password: text() }),
  /** The registration status text. */
  personal_verify: command(returns<string>(), { email: text(), code: text() }),
  personal_resend: command(returns<null>(), { email: text() }),
  /** The message to show. */
  personal_forgot: command(returns<string>(), { email: text() }),
  personal_reset: command(returns<null>(), { email: text(), code: text(), password: text() }),

  // The gateway.
  get_me: command(returns<UserRecord>()),
  /**
   * Resolves with null once the answer has ended. The gateway's events go out on `onEvent` as the
   * gateway sent them: the chat view reads each one itself (chat/events.ts).
   */
  chat_send: command(returns<null>(), { request: any<ChatRequest>(), onEvent: channel<unknown>() }),
  chat_cancel: command(returns<null>()),
  /** The gateway's JSON reply, whose shape depends on the path (memory and shares only). */
  gateway_api: command(returns<unknown>(), {
    method: text(),
    path: text(),
    body: anyOrNull<unknown>(),
  }),
  connections_list: command(returns<ConnectionsRecord>()),
  connection_start: command(returns<null>(), { provider: text(), permissions: textListOrNull() }),
  connection_remove: command(returns<null>(), { provider: text() }),

  // Updates. On success `install_update` never settles: the program restarts.
  check_update: command(returns<UpdateInfo | null>()),
  install_update: command(returns<null>(), { onProgress: channel<UpdateProgress>() }),

  // Stored conversations and projects, attachments.
  list_conversations: command(returns<ConversationSummary[]>()),
  load_conversation: command(returns<Conversation>(), { id: text() }),
  save_conversation: command(returns<null>(), { conversation: any<Conversation>() }),
  delete_conversation: command(returns<null>(), { id: text() }),
  /**
   * The conversations matching every word (folded, as the start of words), newest first. While
   * the index first reads many conversation files, `onProgress` gets how far it got.
   */
  search_conversations: command(returns<SearchHit[]>(), {
    query: text(),
    onProgress: channel<SearchProgress>(),
  }),
  /** Sets the stored title (trimmed; an empty one is refused). */
  rename_conversation: command(returns<null>(), { id: text(), title: text() }),
  /** Writes an exported conversation to a Markdown file the user chose. */
  export_markdown: command(returns<null>(), { path: text(), text: text() }),
  list_projects: command(returns<ProjectSummary[]>()),
  load_project: command(returns<Project>(), { id: text() }),
  save_project: command(returns<null>(), { project: any<Project>() }),
  delete_project: command(returns<null>(), { id: text() }),
  read_attachment: command(returns<Attachment>(), { path: text() }),
  /** Null when a pasted file of that name and size may be attached; else the error picking it gives. */
  check_pasted_attachment: command(returns<null>(), { name: text(), size: any<number>() }),
  /** A pasted picture or file: its name and its bytes in standard Base64, checked as a file is. */
  read_pasted_attachment: command(returns<Attachment>(), { name: text(), data: text() }),

  // The window's own services (host.ts).
  /** The chosen paths, or null when the dialog was cancelled. */
  host_open_dialog: command(returns<string[] | null>(), {
    multiple: anyOrNull<boolean>(),
    filters: anyOrNull<{ name: string; extensions: string[] }[]>(),
    /** The interface shows its dark colours: so does the dialog. */
    dark: anyOrNull<boolean>(),
  }),
  /** The chosen path, or null when the dialog was cancelled. */
  host_save_dialog: command(returns<string | null>(), {
    default_name: textOrNull(),
    filters: anyOrNull<{ name: string; extensions: string[] }[]>(),
    dark: anyOrNull<boolean>(),
  }),
  /** True only when the user answered OK. */
  host_confirm: command(returns<boolean>(), {
    message: text(),
    title: textOrNull(),
    dark: anyOrNull<boolean>(),
  }),
  host_open_url: command(returns<null>(), { url: text() }),
};

export type Commands = typeof COMMANDS;
export type CommandName = keyof Commands;

type ArgsOf<N extends CommandName> = Commands[N]["args"];
type ValueOf<A> = A extends Arg<ArgKind, infer T> ? T : never;
/** The kinds the core fills with null when the argument is absent. */
type OptionalKind = "text_or_null" | "text_list_or_null" | "any_or_null";

/** The argument object of a command: the kinds that may be absent are optional. */
export type CommandArgs<N extends CommandName> = {
  [K in keyof ArgsOf<N> as ArgsOf<N>[K] extends Arg<OptionalKind, unknown> ? never : K]: ValueOf<
    ArgsOf<N>[K]
  >;
} & {
  [K in keyof ArgsOf<N> as ArgsOf<N>[K] extends Arg<OptionalKind, unknown> ? K : never]?: ValueOf<
    ArgsOf<N>[K]
  >;
};

export type CommandResult<N extends CommandName> = Exclude<Commands[N]["result"], undefined>;
