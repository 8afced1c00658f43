// A conversation's messages as the interface reads and writes them: the turns shown (and shared),
// and the content blocks of a message the user sends. Both sides know the wrapper of a file sent as
// text, so it lives here once. Shared by the chat view, the share panel and the shell.
import { isWebAddress } from "../lib/host";
import type { Attachment, ContentBlock, Message } from "../lib/types";
import type { ToolActivity } from "./store";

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

const ATTACHMENT_OPEN = '<attachment name="';
/**
 * A file sent as text, whole as `attachmentWrapper` writes it: a question the user typed that only
 * starts like one ('<attachment name="a">…</attachment> and then the question') is text.
 */
const ATTACHMENT_BLOCK = /^<attachment name="([^"]*)">\n[\s\S]*\n<\/attachment>$/;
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

/** Appends the web citations not yet listed; a citation without a title is titled by its address. */
export function mergeSources(sources: Source[], citations: unknown[]): Source[] {
  const result = [...sources];
  for (const citation of citations) {
    if (!isRecord(citation)) continue;
    const url = citation.url;
    if (typeof url !== "string" || !isWebAddress(url)) continue;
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

/** A block that shows in a user turn as an attached file: a picture, a document or a file's text. */
export function isAttachmentBlock(block: ContentBlock): boolean {
  if (block.type === "image" || block.type === "document") return true;
  return block.type === "text" && ATTACHMENT_BLOCK.test(textOf(block.text));
}

/** A user message made only of tool results: it belongs to the answer and shows no turn. */
export function isToolResults(message: Message): boolean {
  if (message.role !== "user") return false;
  const blocks = blocksOf(message.content);
  return blocks.length > 0 && blocks.every((b) => b.type === "tool_result");
}

/** The blocks of a message's content (a text is one text block). */
export function contentBlocks(message: Message): ContentBlock[] {
  return blocksOf(message.content);
}

function userTurn(blocks: ContentBlock[]): UserTurn {
  const pieces: string[] = [];
  const attachments: TurnAttachment[] = [];
  for (const block of blocks) {
    if (block.type === "text") {
      const text = textOf(block.text);
      const file = ATTACHMENT_BLOCK.exec(text);
      if (file) {
        attachments.push({ name: file[1] });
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
      if (isToolResults(message)) continue;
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
 * The block of the text the user typed. A text that is by chance a whole file wrapper gets a line
 * break at its end, so it is never read back as a file.
 */
export function typedTextBlock(text: string): ContentBlock {
  return { type: "text", text: ATTACHMENT_BLOCK.test(text) ? `${text}\n` : text };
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
  if (text.trim() !== "") blocks.push(typedTextBlock(text));
  return blocks;
}
