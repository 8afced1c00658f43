// The answers of the last question and the edited questions: pure functions of a conversation.
//
// Another answer to the last question replaces the one in `messages` and all of them are kept in
// `answer_versions` ({at, chosen, answers}), so the user can step between them and a build that
// does not know that member still reads a plain conversation ending with the chosen answer. The
// versions hold only while they describe the end of `messages` (`versionsOf`): after a new question
// or an edit, or an older build's changes, they are left out at the next save.
import type { AnswerVersions, ContentBlock, Conversation, Message } from "../lib/types";
import { contentBlocks, isAttachmentBlock, isToolResults, typedTextBlock } from "../state/turns";

/** The same JSON value, whatever the order of object members (a stored file has them sorted). */
export function sameJson(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a) && Array.isArray(b))
    return a.length === b.length && a.every((item, i) => sameJson(item, b[i]));
  const left = a as Record<string, unknown>;
  const right = b as Record<string, unknown>;
  const keys = Object.keys(left);
  return (
    keys.length === Object.keys(right).length &&
    keys.every(
      (key) => Object.prototype.hasOwnProperty.call(right, key) && sameJson(left[key], right[key]),
    )
  );
}

/** The indices of the messages shown as user turns (tool results belong to the answers). */
export function questionIndices(messages: Message[]): number[] {
  const found: number[] = [];
  messages.forEach((message, index) => {
    if (message.role === "user" && !isToolResults(message)) found.push(index);
  });
  return found;
}

/** Where the last answer starts in `messages`, or -1 when the conversation does not end with one. */
export function lastAnswerStart(messages: Message[]): number {
  const questions = questionIndices(messages);
  const at = questions.length > 0 ? questions[questions.length - 1] + 1 : -1;
  return at > 0 && at < messages.length ? at : -1;
}

/**
 * Whether a stored version is an answer: assistant messages, with the tool results between them,
 * and no question. Showing one that holds a question would move where the last answer starts, and
 * the versions would no longer describe it.
 */
function isAnswer(version: unknown): version is Message[] {
  if (!Array.isArray(version) || version.length === 0) return false;
  const proper = (message: unknown, index: number) => {
    if (typeof message !== "object" || message === null) return false;
    const { role, content } = message as Message;
    if (typeof content !== "string" && !Array.isArray(content)) return false;
    return role === "assistant" || (index > 0 && isToolResults(message as Message));
  };
  return version.every(proper);
}

/**
 * The conversation's versions when they describe its last answer as it stands, else null. A
 * version that is not an answer is left out (and so dropped at the next save).
 */
export function versionsOf(conversation: Conversation | null): AnswerVersions | null {
  const versions = conversation?.answer_versions;
  if (!conversation || typeof versions !== "object" || versions === null) return null;
  const { at, chosen, answers } = versions;
  if (!Array.isArray(answers)) return null;
  if (!Number.isInteger(chosen) || chosen < 0 || chosen >= answers.length) return null;
  if (!isAnswer(answers[chosen])) return null;
  if (at !== lastAnswerStart(conversation.messages)) return null;
  if (!sameJson(conversation.messages.slice(at), answers[chosen])) return null;
  const kept = answers.filter(isAnswer);
  if (kept.length < 2) return null;
  if (kept.length === answers.length) return versions;
  return { at, chosen: kept.indexOf(answers[chosen]), answers: kept };
}

/** The conversation without versions that no longer describe its last answer, nor any that is not one. */
export function withoutStaleVersions(conversation: Conversation): Conversation {
  if (conversation.answer_versions === undefined) return conversation;
  const versions = versionsOf(conversation);
  if (versions) return { ...conversation, answer_versions: versions };
  // eslint-disable-next-line @typescript-eslint/no-unused-vars
  const { answer_versions, ...rest } = conversation;
  return rest;
}

/**
 * The conversation after another answer (`added`) to the question before `at`: the new answer in
 * `messages`, every earlier one in the versions, the new one chosen.
 */
export function withAnotherAnswer(
  conversation: Conversation,
  at: number,
  added: Message[],
): Conversation {
  const known = versionsOf(conversation);
  const earlier = known && known.at === at ? known.answers : [conversation.messages.slice(at)];
  const answers = [...earlier, added];
  return {
    ...conversation,
    messages: [...conversation.messages.slice(0, at), ...added],
    answer_versions: { at, chosen: answers.length - 1, answers },
  };
}

/** The conversation showing the answer `chosen` of its versions (unchanged when out of range). */
export function chooseAnswer(conversation: Conversation, chosen: number): Conversation {
  const versions = versionsOf(conversation);
  if (!versions || chosen < 0 || chosen >= versions.answers.length) return conversation;
  return {
    ...conversation,
    messages: [...conversation.messages.slice(0, versions.at), ...versions.answers[chosen]],
    answer_versions: { ...versions, chosen },
  };
}

/** The files of a question as its edit box lists them (`userTurn` names them in this order). */
export function attachmentBlocks(message: Message): ContentBlock[] {
  return contentBlocks(message).filter(isAttachmentBlock);
}

/**
 * The content of an edited question: its files but those at the positions in `removed` (as
 * `attachmentBlocks` counts them), other blocks as they were, then the new text if not blank.
 */
export function editedContent(
  message: Message,
  text: string,
  removed: ReadonlySet<number>,
): ContentBlock[] {
  let file = 0;
  const kept = contentBlocks(message).filter((block) => {
    if (isAttachmentBlock(block)) return !removed.has(file++);
    return block.type !== "text";
  });
  return text.trim() === "" ? kept : [...kept, typedTextBlock(text)];
}

/**
 * The conversation with the question at `index` replaced and everything after it dropped, with
 * what belonged to it: the versions of its answers, and the sources, which come from its messages.
 */
export function withEditedQuestion(
  conversation: Conversation,
  index: number,
  content: ContentBlock[],
): Conversation {
  // eslint-disable-next-line @typescript-eslint/no-unused-vars
  const { answer_versions, ...rest } = conversation;
  return {
    ...rest,
    messages: [...conversation.messages.slice(0, index), { role: "user", content }],
  };
}
