// The chat view's pure functions: titles, sources, tool labels, the tool switches of the composer
// and the model control. The turns of a conversation are in ../state/turns.
import { cut, oneLine } from "../lib/text";
import type { Attachment, UserRecord } from "../lib/types";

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
/**
 * The title of a new conversation: the text on one line (without the invisible controls that
 * disguise a name), else the file names, at most 60 units.
 */
export function makeTitle(text: string, attachments: Attachment[]): string {
  let title = oneLine(text);
  if (title === "") title = oneLine(attachments.map((a) => a.name).join(", "));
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
