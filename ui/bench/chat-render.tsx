// The render benchmark page: the same long Markdown answer either streamed through the chat view in
// 2,000 pieces, or shown in one pass. The runner (run.mjs) traces the main thread around `run()`.
import type { Conversation, Message } from "../src/lib/types";
import { mathTypeset } from "../src/chat/math";
import { sendMessage } from "../src/chat/send";
import { chatWarmedUp } from "../src/chat/warmUp";
import type { AppStore } from "../src/state/store";
import { type AnswerKind, makeAnswer } from "./answer";
import { frames, mountChat, sleep } from "./harness";

const PIECES = 2000;
/** Pause between two pieces: a fast model's pace; several pieces land in one frame. */
const PIECE_INTERVAL_MS = 4;

function pieces(text: string, n: number): string[] {
  const size = Math.ceil(text.length / n);
  return Array.from({ length: n }, (_, i) => text.slice(i * size, (i + 1) * size));
}

const question: Message = { role: "user", content: "Viết báo cáo chi tiết" };
const kind: AnswerKind =
  new URLSearchParams(window.location.search).get("answer") === "rich" ? "rich" : "plain";
const answer = makeAnswer(kind);
let store: AppStore | null = null;

declare global {
  interface Window {
    prepare(mode: "stream" | "single"): Promise<void>;
    run(mode: "stream" | "single"): Promise<void>;
    answerChars: number;
    renderedChars(): number;
  }
}

window.answerChars = answer.length;
window.renderedChars = () =>
  document.querySelector(".turn-assistant .markdown")?.textContent?.length ?? 0;

window.prepare = async (mode) => {
  const parts = pieces(answer, PIECES);
  const conversation: Conversation = {
    id: "c",
    title: "Báo cáo",
    model: "m1",
    updated_at: 0,
    messages: [question],
  };
  ({ store } = mountChat(
    {
      chat_send: async (_args, emit) => {
        for (const part of parts) {
          emit("onEvent", { type: "text", text: part });
          await sleep(PIECE_INTERVAL_MS);
        }
        emit("onEvent", {
          type: "done",
          new_messages: [{ role: "assistant", content: answer }],
          usage: { month_spent_usd: 0.1, budget_usd: 10 },
        });
        return null;
      },
      save_conversation: () => null,
      list_conversations: () => [],
    },
    mode === "stream" ? { conversation, composerText: "Viết tiếp" } : { conversation },
  ));
  // The user sends once the view has been idle: its warm-up is over, in both modes.
  await chatWarmedUp();
  await frames(3);
};

window.run = async (mode) => {
  if (!store) throw new Error("prepare first");
  if (mode === "stream") {
    await sendMessage(store);
  } else {
    const current = store.get().conversation;
    if (!current) throw new Error("no conversation");
    store.set({
      conversation: {
        ...current,
        messages: [...current.messages, { role: "assistant", content: answer }],
      },
    });
  }
  // A saved long answer is shown a section per frame (reveal.ts), formulas are typeset a few per
  // task once their library is loaded (math.ts), and diagrams are drawn once their library is
  // loaded (diagram.ts): the run lasts until all is shown.
  const undrawn = () => document.querySelectorAll('.diagram[data-state="source"]').length;
  let shown = -1;
  while (window.renderedChars() !== shown || undrawn() > 0) {
    shown = window.renderedChars();
    await mathTypeset();
    await frames(3);
    await sleep(50);
  }
};
