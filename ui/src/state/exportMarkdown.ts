// A conversation as one Markdown document: what "Xuất ra Markdown" writes and "Sao chép dạng
// Markdown" copies. Built from the turns the chat view shows (turns.ts), so the export holds what
// the user reads: assistant text stays Markdown as the model wrote it (code blocks and tables
// included), attached files are named, sources listed.
import { knownTime } from "../lib/time";
import type { Conversation } from "../lib/types";
import { toTurns } from "./turns";

/** A line of Markdown that shows `text` as written (no emphasis, links or headings of its own). */
function escapeInline(text: string): string {
  return text.replace(/([\\`*_[\]<>#|])/g, "\\$1");
}

export function conversationMarkdown(conversation: Conversation, projectName?: string): string {
  const parts: string[] = [`# ${escapeInline(conversation.title)}`];
  const facts: string[] = [];
  if (projectName) facts.push(`Dự án: ${escapeInline(projectName)}`);
  if (knownTime(conversation.updated_at)) {
    facts.push(`Cập nhật: ${new Date(conversation.updated_at).toLocaleString("vi-VN")}`);
  }
  if (facts.length > 0) parts.push(facts.map((f) => `_${f}_`).join("  \n"));
  for (const turn of toTurns(conversation.messages)) {
    if (turn.kind === "user") {
      parts.push("## Bạn");
      if (turn.attachments.length > 0) {
        parts.push(
          turn.attachments.map((a) => `- Tệp đính kèm: ${escapeInline(a.name)}`).join("\n"),
        );
      }
      if (turn.text !== "") {
        // The user's own words are plain text: each line quoted, so nothing in them becomes markup
        // that changes the rest of the document (an unclosed code fence, a heading).
        parts.push(
          turn.text
            .split("\n")
            .map((line) => (line === "" ? ">" : `> ${escapeInline(line)}`))
            .join("\n"),
        );
      }
    } else {
      parts.push("## Veltrim");
      if (turn.text !== "") parts.push(turn.text.trimEnd());
      if (turn.sources.length > 0) {
        parts.push(
          "**Nguồn:**\n" +
            turn.sources
              .map(
                (s, i) => `${i + 1}. [${escapeInline(s.title)}](<${s.url.replace(/>/g, "%3E")}>)`,
              )
              .join("\n"),
        );
      }
    }
  }
  // The core refuses a text holding a NUL (the system would end it there): a conversation that
  // holds one is exported with U+FFFD in its place rather than not at all.
  return (parts.join("\n\n") + "\n").split("\u0000").join("\ufffd");
}
