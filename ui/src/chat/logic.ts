// The chat view's pure functions: messages to display turns, user content blocks, titles, sources,
// tool labels, the tool switches of the composer and the model control.
import type { Attachment, ContentBlock, Message, UserRecord } from "../lib/types";
import type { ToolActivity } from "../shell/store";

export interface Source {
  url: string;
  title: string;
}

/** An attached file as a sent turn shows it: its name and, for a picture, a thumbnail address. */
export interface TurnAttachment {
  name: string;
  thumbnail?: string;
}

export interface UserTurn {
  kind: "user";
  text: string;
  attachments: TurnAttachment[];
}

export interface AssistantTurn {
  kind: "assistant";
  text: string;
  tools: ToolActivity[];
  sources: Source[];
}

export type Turn = UserTurn | AssistantTurn;

export type ShareMessage =
  | { role: "user"; text: string; attachments: string[] }
  | { role: "assistant"; text: string; sources: Source[] };

export const TOOL_LABELS: Readonly<Record<string, string>> = {
  outlook_email_search: "Tìm email",
  outlook_read_email: "Đọc email",
  outlook_calendar_search: "Xem lịch",
  find_meeting_availability: "Tìm giờ rảnh",
  chat_message_search: "Tìm tin nhắn Teams",
  teams_list_chats: "Xem chat Teams",
  teams_read_messages: "Đọc tin nhắn Teams",
  sharepoint_search: "Tìm tài liệu",
  read_resource: "Đọc tài liệu",
  search_people: "Tìm đồng nghiệp",
  outlook_create_draft: "Soạn nháp email",
  outlook_send_mail: "Gửi email",
  outlook_create_event: "Tạo lịch họp",
  teams_send_chat_message: "Gửi tin Teams",
  web_search: "Tìm trên web",
  web_fetch: "Đọc trang web",
  memory_save: "Ghi nhớ",
  memory_delete: "Xóa ghi nhớ",
  gmail_search: "Tìm Gmail",
  gmail_read: "Đọc Gmail",
  gcal_list_events: "Xem Google Lịch",
  gcal_freebusy: "Tìm giờ rảnh",
  gdrive_search: "Tìm Google Drive",
  gdrive_read: "Đọc tài liệu Drive",
  gmail_create_draft: "Soạn nháp Gmail",
  gmail_send: "Gửi Gmail",
  gcal_create_event: "Tạo lịch Google",
};

/** The label of a gateway tool; a name the table does not know is shown as it comes. */
export function toolLabel(name: string): string {
  return Object.prototype.hasOwnProperty.call(TOOL_LABELS, name) ? TOOL_LABELS[name] : name;
}

const ATTACHMENT_OPEN = '<attachment name="';
const TRUNCATED_NOTE = "[... file quá dài, đã cắt bớt ...]";

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function textOf(value: unknown): string {
  return typeof value === "string" ? value : "";
}

/** A message's content as blocks: a text is one text block, a list stays, anything else is empty. */
function blocksOf(content: unknown): ContentBlock[] {
  if (typeof content === "string") return [{ type: "text", text: content }];
  if (Array.isArray(content)) return content.filter(isRecord) as ContentBlock[];
  return [];
}

function isHttpUrl(url: string): boolean {
  return url.startsWith("http:") || url.startsWith("https:");
}

/** Appends the web citations not yet listed; a citation without a title is titled by its address. */
export function mergeSources(sources: Source[], citations: unknown[]): Source[] {
  const result = [...sources];
  for (const citation of citations) {
    if (!isRecord(citation)) continue;
    const url = citation.url;
    if (typeof url !== "string" || !isHttpUrl(url)) continue;
    if (result.some((s) => s.url === url)) continue;
    const title = textOf(citation.title);
    result.push({ url, title: title !== "" ? title : url });
  }
  return result;
}

/** Picture types the web view shows; anything else gets no thumbnail. */
const PICTURE_TYPES = new Set(["image/png", "image/jpeg", "image/gif", "image/webp"]);
const BASE64 = /^[A-Za-z0-9+/]*={0,2}$/;

/**
 * The address of a picture's thumbnail: its own bytes as a data address, or none for another type
 * or data that is not Base64 (a stored file may hold anything).
 */
export function pictureAddress(mediaType: unknown, data: unknown): string | undefined {
  if (typeof mediaType !== "string" || !PICTURE_TYPES.has(mediaType)) return undefined;
  if (typeof data !== "string" || data === "" || !BASE64.test(data)) return undefined;
  return `data:${mediaType};base64,${data}`;
}

function imageAttachment(block: ContentBlock): TurnAttachment {
  const name = textOf(block.title) || "Ảnh";
  const source = isRecord(block.source) ? block.source : {};
  const thumbnail =
    source.type === "base64" ? pictureAddress(source.media_type, source.data) : undefined;
  return thumbnail ? { name, thumbnail } : { name };
}

function userTurn(blocks: ContentBlock[]): UserTurn {
  const pieces: string[] = [];
  const attachments: TurnAttachment[] = [];
  for (const block of blocks) {
    if (block.type === "text") {
      const text = textOf(block.text);
      if (text.startsWith(ATTACHMENT_OPEN)) {
        const rest = text.slice(ATTACHMENT_OPEN.length);
        const end = rest.indexOf('"');
        attachments.push({ name: end < 0 ? rest : rest.slice(0, end) });
      } else {
        pieces.push(text);
      }
    } else if (block.type === "image") {
      attachments.push(imageAttachment(block));
    } else if (block.type === "document") {
      attachments.push({ name: textOf(block.title) || "Tài liệu" });
    }
  }
  return { kind: "user", text: pieces.join("\n"), attachments };
}

function addToAssistant(turn: AssistantTurn, blocks: ContentBlock[]): void {
  for (const block of blocks) {
    if (block.type === "text") {
      const text = textOf(block.text);
      if (text !== "") {
        const glue = turn.text !== "" && !turn.text.endsWith("\n") ? "\n\n" : "";
        turn.text += glue + text;
      }
      if (Array.isArray(block.citations))
        turn.sources = mergeSources(turn.sources, block.citations);
    } else if (block.type === "tool_use") {
      turn.tools.push({ id: textOf(block.id), name: textOf(block.name), status: "done" });
    } else if (block.type === "server_tool_use") {
      const input = isRecord(block.input) ? block.input : {};
      const query = input.query;
      turn.tools.push({
        id: textOf(block.id),
        name: textOf(block.name),
        status: "done",
        ...(typeof query === "string" ? { detail: query } : {}),
      });
    }
  }
}

/** The turns shown for a conversation: tool-result messages vanish, so one answer is one turn. */
export function toTurns(messages: Message[]): Turn[] {
  const turns: Turn[] = [];
  for (const message of messages) {
    const blocks = blocksOf(message.content);
    if (message.role === "user") {
      if (blocks.length > 0 && blocks.every((b) => b.type === "tool_result")) continue;
      turns.push(userTurn(blocks));
      continue;
    }
    let last = turns[turns.length - 1];
    if (last?.kind !== "assistant") {
      last = { kind: "assistant", text: "", tools: [], sources: [] };
      turns.push(last);
    }
    addToAssistant(last, blocks);
  }
  return turns;
}

/** The turns in the form the share dialog sends. */
export function toShareMessages(turns: Turn[]): ShareMessage[] {
  return turns.map((turn) =>
    turn.kind === "user"
      ? { role: "user", text: turn.text, attachments: turn.attachments.map((a) => a.name) }
      : { role: "assistant", text: turn.text, sources: turn.sources },
  );
}

/** The text block that carries a file read as text. */
export function attachmentWrapper(attachment: Attachment): string {
  const name = attachment.name.replace(/"/g, "'");
  const note = attachment.truncated ? `\n${TRUNCATED_NOTE}` : "";
  return `${ATTACHMENT_OPEN}${name}">\n${attachment.data}${note}\n</attachment>`;
}

/**
 * The content blocks of a user message: the attachments in order, then the typed text if any. A
 * picture keeps its file name as the block's title, so the sent turn still shows the name.
 */
export function buildUserContent(text: string, attachments: Attachment[]): ContentBlock[] {
  const blocks: ContentBlock[] = attachments.map((a) => {
    const source = { type: "base64", media_type: a.media_type, data: a.data };
    if (a.kind === "image") return { type: "image", title: a.name, source };
    if (a.kind === "document") return { type: "document", title: a.name, source };
    return { type: "text", text: attachmentWrapper(a) };
  });
  if (text.trim() !== "") blocks.push({ type: "text", text });
  return blocks;
}

const graphemes = new Intl.Segmenter(undefined, { granularity: "grapheme" });

/**
 * The longest start of `text` of at most `units` UTF-16 units that ends between two characters as
 * the reader sees them: an emoji (a surrogate pair, or several joined), a letter with its marks.
 * Half a surrogate pair is not text: the store refuses such a title.
 */
function headOf(text: string, units: number): string {
  let end = 0;
  // The code point after the cut (at most two units) tells whether a character ends at it.
  for (const { index, segment } of graphemes.segment(text.slice(0, units + 2))) {
    if (index + segment.length > units) break;
    end = index + segment.length;
  }
  if (end === 0) {
    // A first character longer than the cut itself: keep its whole code points.
    end = units;
    const last = text.charCodeAt(end - 1);
    if (last >= 0xd800 && last <= 0xdbff) end -= 1;
  }
  return text.slice(0, end);
}

/**
 * Cuts a text longer than `max` UTF-16 units to at most `keep` units followed by "…"; white space
 * before the "…" is left out, so a cut between two words does not read "word …".
 */
export function cut(text: string, max: number, keep: number): string {
  return text.length > max ? `${headOf(text, keep).trimEnd()}…` : text;
}

/** The title of a new conversation: the text on one line, else the file names, at most 60 units. */
export function makeTitle(text: string, attachments: Attachment[]): string {
  let title = text.trim().replace(/\s+/g, " ");
  if (title === "") title = attachments.map((a) => a.name).join(", ");
  if (title === "") title = "Hội thoại mới";
  return cut(title, 60, 57);
}

/** A source's title as listed: its first 45 characters and "…" when longer than 48. */
export function sourceTitle(title: string): string {
  return cut(title, 48, 45);
}

/** The text may be sent: not busy, a model chosen, and something typed or attached. */
export function canSend(
  busy: boolean,
  model: string,
  text: string,
  attachments: Attachment[],
): boolean {
  return !busy && model !== "" && (text.trim() !== "" || attachments.length > 0);
}

export interface Connector {
  id: string;
  label: string;
  account?: string;
}

/** The connectors of the user record: each connected account, plus the company Microsoft 365. */
export function availableConnectors(user: UserRecord | null): Connector[] {
  const connections = user?.connections;
  const list: Connector[] = (connections?.connected ?? []).map((c) => ({
    id: c.provider,
    label: c.provider === "google" ? "Google" : "Microsoft 365",
    ...(c.account_email ? { account: c.account_email } : {}),
  }));
  const company = connections?.company_m365 ?? user?.m365_available;
  if (company === true && !list.some((c) => c.id === "microsoft")) {
    list.push({ id: "microsoft", label: "Microsoft 365" });
  }
  return list;
}

export function enabledConnectors(user: UserRecord | null, connectorsOff: string[]): string[] {
  return availableConnectors(user)
    .map((c) => c.id)
    .filter((id) => !connectorsOff.includes(id));
}

export interface ToolSwitch {
  id: string;
  label: string;
  hint: string;
  on: boolean;
  icon: string;
}

/** The entries of the composer's tools menu, in their order. */
export function toolSwitches(
  user: UserRecord | null,
  prefs: { connectorsOff: string[]; webSearch: boolean; memory: boolean },
): ToolSwitch[] {
  const switches: ToolSwitch[] = [];
  if (user?.features?.web_search === true) {
    switches.push({
      id: "web",
      label: "Tìm web",
      hint: "Tìm thông tin mới trên Internet, có trích nguồn",
      on: prefs.webSearch,
      icon: "web",
    });
  }
  for (const c of availableConnectors(user)) {
    switches.push({
      id: c.id,
      label: c.label,
      hint: c.account ?? "Email, lịch, tài liệu của bạn",
      on: !prefs.connectorsOff.includes(c.id),
      icon: c.id,
    });
  }
  if (user?.features?.memory === true) {
    switches.push({
      id: "memory",
      label: "Bộ nhớ",
      hint: "Nhớ thông tin về bạn giữa các cuộc trò chuyện",
      on: prefs.memory,
      icon: "memory",
    });
  }
  return switches;
}

/** The part of a model label before " — " and the part after it (empty when there is none). */
export function splitModelLabel(label: string): [string, string] {
  const at = label.indexOf(" — ");
  return at < 0 ? [label, ""] : [label.slice(0, at), label.slice(at + 3)];
}
