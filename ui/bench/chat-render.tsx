// The render benchmark page: the same long Markdown answer either streamed through the chat view in
// 2,000 pieces, or shown in one pass. The runner (run.mjs) traces the main thread around `run()`.
import type { Conversation, Message } from "../src/lib/types";
import { sendMessage } from "../src/chat/send";
import { chatWarmedUp } from "../src/chat/warmUp";
import type { AppStore } from "../src/state/store";
import { frames, mountChat, sleep } from "./harness";

const TARGET_CHARS = 200_000;
const PIECES = 2000;
/** Pause between two pieces: a fast model's pace; several pieces land in one frame. */
const PIECE_INTERVAL_MS = 4;

/**
 * What the answer holds besides text, tables, code and lists: "plain" nothing more; "rich" adds
 * formulas to every section, an inline one and a display, as densely as a worked explanation has
 * them (one per ~650 characters, about 300 in the answer), and a diagram to one section in fifty
 * (3 in the answer, as a long report may hold).
 */
export type AnswerKind = "plain" | "rich";

/** A deterministic answer of about 200 KB with headings, tables, code and lists. */
export function makeAnswer(kind: AnswerKind, target = TARGET_CHARS): string {
  const parts: string[] = [];
  let size = 0;
  for (let i = 1; size < target; i++) {
    const section = [
      `## Phần ${i}: phân tích số liệu quý ${(i % 4) + 1}`,
      "",
      `Doanh thu của **đơn vị ${i}** tăng ${i % 17}% so với cùng kỳ; xem [báo cáo](https://congty.vn/bao-cao/${i}) ` +
        `và mã \`tinh_tong(${i})\`. Chi phí vận hành giữ ổn định, ~~không đổi~~ giảm nhẹ nhờ tối ưu quy trình ` +
        "và đàm phán lại hợp đồng với các nhà cung cấp chính trong khu vực.",
      "",
      "| Chỉ số | Quý trước | Quý này | Thay đổi |",
      "|---|---:|---:|---:|",
      ...Array.from(
        { length: 6 },
        (_, r) => `| Chỉ số ${r + 1} | ${100 + r * i} | ${110 + r * i} | +${(r + i) % 9}% |`,
      ),
      "",
      "```ts",
      `export function tinhTong${i}(rows: { value: number; weight: number }[]): number {`,
      "  let total = 0;",
      "  for (const row of rows) {",
      `    if (row.weight > ${i % 5}) total += row.value * row.weight; // trọng số`,
      "    else total += row.value;",
      "  }",
      "  const label = `tổng ${total.toFixed(2)}`;",
      "  console.log(label);",
      "  return Math.round(total * 100) / 100;",
      "}",
      "```",
      "",
      "Việc cần làm:",
      "",
      `- [x] Gửi báo cáo cho phòng ${i}`,
      "- [ ] Họp với nhóm kinh doanh",
      "- Rà soát chi phí:",
      "  - văn phòng phẩm",
      "  - đi lại và công tác",
      "",
      "1. Thu thập dữ liệu",
      "2. Đối chiếu với kế hoạch",
      "3. Trình ban giám đốc",
      "",
      "> Ghi chú: số liệu chưa kiểm toán.",
      "",
      ...(kind === "rich" ? richParts(i) : []),
    ].join("\n");
    parts.push(section);
    size += section.length;
  }
  return parts.join("\n");
}

function richParts(i: number): string[] {
  return [
    `Tỷ lệ $r_{${i}} = \\frac{a_{${i}}}{b_{${i}}}$ và giá $5 hay $10 không phải công thức.`,
    "",
    `$$\\sum_{k=1}^{${i}} k^2 = \\frac{n(n+1)(2n+1)}{6}$$`,
    "",
    ...(i % 50 === 1
      ? [
          "```mermaid",
          "graph TD",
          `  A${i}[Thu thập] --> B${i}[Đối chiếu]`,
          `  B${i} --> C${i}[Trình duyệt]`,
          "```",
          "",
        ]
      : []),
  ];
}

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
  await frames(3);
  await sleep(50);
};
