// Records exchanged with the core. Gateway objects pass through unchanged, so every member the
// interface does not strictly need is optional.

export interface Account {
  name: string;
  username: string;
  kind: "company" | "personal" | string;
}

export interface GatewayConfig {
  gateway_url: string;
  config_path: string;
  locked: boolean;
}

export interface Model {
  id: string;
  label: string;
}

export interface ConnectedProvider {
  provider: string;
  account_email?: string;
  connected_at?: string | number | null;
  permissions?: string[];
}

export interface Permission {
  id: string;
  label: string;
  description?: string;
}

/** The `connections_list` record. */
export interface ConnectionsRecord {
  available?: { provider: string }[];
  connected?: ConnectedProvider[];
  permissions?: { google?: Permission[]; [provider: string]: Permission[] | undefined };
  [member: string]: unknown;
}

export interface UserConnections {
  available?: { provider: string }[];
  connected?: ConnectedProvider[];
  company_m365?: boolean;
}

/** The `get_me` profile object. */
export interface UserRecord {
  models?: Model[];
  default_model?: string;
  features?: { projects?: boolean; memory?: boolean; web_search?: boolean; share?: boolean };
  connections?: UserConnections;
  m365_available?: boolean;
  month_spent_usd?: number;
  budget_usd?: number;
  [member: string]: unknown;
}

/** One block of a message's content (only the members the interface reads are typed). */
export interface ContentBlock {
  type: string;
  text?: string;
  title?: string;
  [member: string]: unknown;
}

export interface Message {
  role: string;
  content: string | ContentBlock[] | unknown;
}

export interface Share {
  id: string;
  url: string;
  [member: string]: unknown;
}

export interface Conversation {
  id: string;
  title: string;
  model: string;
  updated_at: number;
  messages: Message[];
  project_id?: string;
  share?: Share;
  /**
   * The answers asked for the last question, when there were several: `answers[chosen]` is the
   * one in `messages`, from index `at` on. A build that does not know this member still reads the
   * conversation with the chosen answer.
   */
  answer_versions?: AnswerVersions;
}

export interface AnswerVersions {
  at: number;
  chosen: number;
  answers: Message[][];
}

export interface ConversationSummary {
  id: string;
  title: string;
  updated_at: number;
  project_id: string | null;
}

/** A piece of a search result's text; `match` marks a word the search matched. */
export interface MarkedPiece {
  text: string;
  match: boolean;
}

/** How far the search index got reading conversation files into itself. */
export interface SearchProgress {
  read: number;
  total: number;
}

/** One `search_conversations` result: the summary, the marked title and a snippet. */
export interface SearchHit extends ConversationSummary {
  title_parts: MarkedPiece[];
  snippet: MarkedPiece[];
}

/** The `read_attachment` result. */
export interface Attachment {
  name: string;
  kind: "image" | "document" | "text" | string;
  media_type: string;
  data: string;
  truncated: boolean;
}

export interface Project {
  id: string;
  name: string;
  instructions: string;
  files: Attachment[];
  updated_at: number;
}

export interface ProjectSummary {
  id: string;
  name: string;
  instructions: string;
  file_names: string[];
  updated_at: number;
}

/** The `check_update` result. */
export interface UpdateInfo {
  version: string;
  notes: string | null;
}

export interface UpdateProgress {
  downloaded: number;
  total: number | null;
}

/** The gateway's client configuration (`server_info`). */
export interface ServerInfo {
  company?: unknown;
  personal?: { registration?: string; password_reset?: boolean } | null;
  company_name?: string;
  [member: string]: unknown;
}

/** The `request` of `chat_send`: the conversation so far and the tools the answer may use. */
export interface ChatRequest {
  model: string;
  messages: Message[];
  use_m365: false;
  connectors: string[];
  web_search: boolean;
  memory: boolean;
  project?: { name: string; instructions: string; documents: ContentBlock[] };
}
