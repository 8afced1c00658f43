// The events of an answer stream, as the gateway sends them on `chat_send`'s channel. The core passes
// them on unread, so the chat view checks each one itself: `readChatEvent` keeps what it knows.
import type { Message } from "../lib/types";

/** The month's spending after the answer. */
export interface Usage {
  month_spent_usd?: number;
  budget_usd?: number;
}

/** One event of an answer stream (only the members the view reads are typed). */
export type ChatEvent =
  | { type: "text"; text: string }
  | { type: "tool_start"; id?: string; name?: string; input?: { query?: unknown } | null }
  | { type: "tool_end"; id?: string; is_error?: boolean }
  | { type: "notice"; message?: string }
  | { type: "done"; new_messages?: Message[]; usage?: Usage; stop_reason?: string }
  | { type: "error" | "refusal"; message?: string; usage?: Usage };

const TYPES: ReadonlySet<unknown> = new Set<ChatEvent["type"]>([
  "text",
  "tool_start",
  "tool_end",
  "notice",
  "done",
  "error",
  "refusal",
]);

/**
 * A channel message as an event the view knows, or null: not an object, a type the view does not
 * know (the gateway may add some), or a text event without its text.
 */
export function readChatEvent(message: unknown): ChatEvent | null {
  if (typeof message !== "object" || message === null) return null;
  const { type, text } = message as { type?: unknown; text?: unknown };
  if (!TYPES.has(type) || (type === "text" && typeof text !== "string")) return null;
  return message as ChatEvent;
}
