import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { Attachment, Conversation, UserRecord } from "../lib/types";
import { AppProvider } from "../state/appContext";
import { createAppStore, type AppStore, type RootState } from "../state/store";
import { openConversation, renameConversation } from "../state/conversations";
import { installFakeBridge } from "../test/fakeBridge";
import { attachPaths } from "./attach";
import { renderMarkdown } from "./markdown";
import { ChatView } from "./ChatView";
import { FIRST_SECTION_CHARS } from "./Markdown";
import type { ChatEvent } from "./events";
import {
  ANSWER_CUT,
  EMPTY_ANSWER,
  ERROR_WITHOUT_TEXT,
  FAST_TEXT_CHARS,
  FAST_TEXT_INTERVAL_MS,
  FRAME_MS,
  PACED_PIECE_MS,
  PROJECT_UNREADABLE,
  REFUSAL_WITHOUT_TEXT,
  TEXT_INTERVAL_MS,
} from "./send";

type Handlers = Parameters<typeof installFakeBridge>[0];

const ACCOUNT = { name: "An", username: "an@congty.vn", kind: "company" };
const USER: UserRecord = {
  models: [
    { id: "m1", label: "Nhanh — cho câu hỏi ngắn" },
    { id: "m2", label: "Sâu" },
  ],
  default_model: "m1",
  features: { web_search: true, memory: true, share: true },
  connections: {
    available: [{ provider: "google" }],
    connected: [{ provider: "google", account_email: "an@gmail.com" }],
    company_m365: true,
  },
  month_spent_usd: 1,
  budget_usd: 10,
};
const NOTE: Attachment = {
  name: "ghi chú.txt",
  kind: "text",
  media_type: "text/plain",
  data: "mua sữa",
  truncated: true,
};
const OLD: Conversation = {
  id: "c1",
  title: "Cũ",
  model: "m1",
  updated_at: 1,
  messages: [
    { role: "user", content: "Câu trước" },
    { role: "assistant", content: "Đáp trước" },
  ],
};

function setup(handlers: Handlers = {}, overrides: Partial<RootState> = {}) {
  const bridge = installFakeBridge({
    save_conversation: () => null,
    list_conversations: () => [],
    chat_cancel: () => null,
    host_open_url: () => null,
    ...handlers,
  });
  const store = createAppStore(null, {
    app: { kind: "ready", account: ACCOUNT },
    user: USER,
    model: "m1",
    composerText: "Xin chào",
    attachments: [NOTE],
    ...overrides,
  });
  render(
    <AppProvider store={store}>
      <ChatView />
    </AppProvider>,
  );
  return { store, ...bridge };
}

const names = (calls: { name: string }[]) => calls.map((c) => c.name);

/** Sends the message; the answer's text then comes by `emitText`, and the answer never ends. */
async function answerThatNeverEnds() {
  let emitLater: ((e: ChatEvent) => void) | null = null;
  const { store } = setup({
    chat_send: (_args, emit) =>
      new Promise(() => {
        emitLater = (e) => emit("onEvent", e);
      }),
  });
  await send();
  await waitFor(() => expect(emitLater).not.toBeNull());
  const emitText = (text: string) => act(() => emitLater?.({ type: "text", text }));
  return { store, emitText };
}
const send = () => userEvent.click(screen.getByRole("button", { name: "Gửi" }));

/** A chat_send that plays `events` and then resolves, or rejects with `reject`. */
function scripted(events: ChatEvent[], reject?: string): Handlers[string] {
  return (_args, emit) => {
    events.forEach((event) => emit("onEvent", event));
    if (reject !== undefined) throw reject;
    return null;
  };
}

const ANSWER = [
  { role: "assistant", content: [{ type: "tool_use", id: "t1", name: "web_search", input: {} }] },
  { role: "user", content: [{ type: "tool_result", tool_use_id: "t1" }] },
  {
    role: "assistant",
    content: [
      {
        type: "text",
        text: "Giá vàng **tăng**.",
        citations: [{ url: "https://bao.vn/vang", title: "Báo Vàng" }],
      },
    ],
  },
];

describe("an answer stream", () => {
  it("shows tool activity and text while streaming, then saves, lists and shows the sources", async () => {
    let emitLater: ((e: ChatEvent) => void) | null = null;
    let finish: () => void = () => {};
    const { store, calls } = setup({
      chat_send: (_args, emit) =>
        new Promise((resolve) => {
          emitLater = (e) => emit("onEvent", e);
          finish = () => resolve(null);
        }),
    });
    await send();
    expect(screen.getByText("Đang suy nghĩ…")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Dừng" })).toBeInTheDocument();
    const emit = (e: ChatEvent) => act(() => emitLater?.(e));
    await waitFor(() => expect(emitLater).not.toBeNull());
    emit({ type: "tool_start", id: "t1", name: "web_search", input: { query: "giá vàng" } });
    emit({ type: "tool_start", id: "t2", name: "crm_lookup" });
    expect(screen.getByText("Tìm trên web: giá vàng").parentElement).toHaveClass("tool-running");
    emit({ type: "tool_end", id: "t1", is_error: false });
    emit({ type: "tool_end", id: "t2", is_error: true });
    expect(screen.getByText("crm_lookup").parentElement).toHaveTextContent("⚠crm_lookup");
    emit({ type: "notice", message: "Đang dùng model dự phòng" });
    expect(store.get().notice).toBe("Đang dùng model dự phòng");
    emit({ type: "text", text: "Giá vàng " });
    emit({ type: "text", text: "**tăng**." });
    await waitFor(() => expect(screen.getByText("tăng").tagName).toBe("STRONG"));
    emit({
      type: "done",
      new_messages: ANSWER,
      usage: { month_spent_usd: 2.5, budget_usd: 20 },
      stop_reason: "end_turn",
    });
    await act(async () => finish());

    await waitFor(() => expect(names(calls)).toContain("list_conversations"));
    const saved = calls.find((c) => c.name === "save_conversation")?.args
      .conversation as Conversation;
    expect(saved.messages).toHaveLength(4);
    expect(saved.messages[0].content).toEqual([
      {
        type: "text",
        text: '<attachment name="ghi chú.txt">\nmua sữa\n[... file quá dài, đã cắt bớt ...]\n</attachment>',
      },
      { type: "text", text: "Xin chào" },
    ]);
    expect(saved).toMatchObject({ title: "Xin chào", model: "m1" });
    expect(saved.id).toMatch(
      /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/,
    );
    expect(store.get()).toMatchObject({ pending: null, failure: null, conversation: saved });
    expect(store.get().user).toMatchObject({ month_spent_usd: 2.5, budget_usd: 20 });
    expect(screen.getByRole("button", { name: /Báo Vàng/ })).toHaveAttribute(
      "title",
      "https://bao.vn/vang",
    );
    expect(screen.getAllByText("Giá vàng", { exact: false })).toHaveLength(1);
    expect(screen.queryByText("Đang suy nghĩ…")).toBeNull();
  });

  it.each<{
    name: string;
    conversation: Conversation | null;
    chat: Handlers[string];
    failure: string | null;
    spent: number;
  }>([
    {
      name: "an error event after some text",
      conversation: null,
      chat: scripted([
        { type: "text", text: "Một nửa câu" },
        { type: "error", message: "Model quá tải", usage: { month_spent_usd: 3 } },
      ]),
      failure: "Model quá tải",
      spent: 3,
    },
    {
      name: "a refusal in a conversation with earlier messages",
      conversation: OLD,
      chat: scripted([
        { type: "refusal", message: "Không thể trả lời", usage: { month_spent_usd: 4 } },
      ]),
      failure: "Không thể trả lời",
      spent: 4,
    },
    {
      name: "a broken stream",
      conversation: OLD,
      chat: scripted([{ type: "text", text: "Dở" }], "Mất kết nối với máy chủ AI giữa chừng"),
      failure:
        "Mất kết nối với máy chủ AI giữa chừng nên câu trả lời chưa xong. Hãy bấm Thử lại; nếu vẫn vậy, kiểm tra mạng.",
      spent: 1,
    },
    {
      name: "a rejection after an error event is ignored",
      conversation: null,
      chat: scripted([{ type: "error", message: "Lỗi đầu" }], "Lỗi sau"),
      failure: "Lỗi đầu",
      spent: 1,
    },
    // Events without text of their own still say what happened.
    {
      name: "an error event without a message",
      conversation: null,
      chat: scripted([{ type: "error", usage: { month_spent_usd: 2 } }]),
      failure: ERROR_WITHOUT_TEXT,
      spent: 2,
    },
    {
      name: "a refusal with a blank message",
      conversation: OLD,
      chat: scripted([{ type: "refusal", message: "  " }]),
      failure: REFUSAL_WITHOUT_TEXT,
      spent: 1,
    },
    // An empty answer is a failure, not an answer to save.
    {
      name: "a done event without messages or text",
      conversation: null,
      chat: scripted([
        { type: "done", new_messages: [], usage: { month_spent_usd: 2, budget_usd: 10 } },
      ]),
      failure: EMPTY_ANSWER,
      spent: 2,
    },
    {
      name: "a done event whose messages show nothing",
      conversation: OLD,
      chat: scripted([
        { type: "tool_start", id: "t", name: "web_search" },
        { type: "done", new_messages: [{ role: "assistant", content: [] }] },
      ]),
      failure: EMPTY_ANSWER,
      spent: 1,
    },
  ])("$name puts the unsent message back with the failure", async (c) => {
    const { store, calls } = setup({ chat_send: c.chat }, { conversation: c.conversation });
    await send();
    await waitFor(() => expect(store.get().pending).toBeNull());
    expect(store.get()).toMatchObject({
      conversation: c.conversation,
      composerText: "Xin chào",
      attachments: [NOTE],
      failure: c.failure,
    });
    expect(store.get().user?.month_spent_usd).toBe(c.spent);
    expect(names(calls)).not.toContain("save_conversation");
    expect(screen.getByRole("textbox", { name: "Tin nhắn" })).toHaveValue("Xin chào");
    if (c.failure) {
      const box = screen.getByText(c.failure).closest(".error-box");
      expect(box).not.toBeNull();
      expect(within(box as HTMLElement).getByRole("button", { name: "Thử lại" })).toBeEnabled();
    }
    expect(screen.queryByText("Một nửa câu")).toBeNull();
  });

  it("stop before any event restores the message without a failure", async () => {
    let cancel: () => void = () => {};
    const { store, calls } = setup({
      chat_send: () => new Promise((_resolve, reject) => (cancel = () => reject("CANCELLED"))),
      chat_cancel: () => {
        cancel();
        return null;
      },
    });
    await send();
    await userEvent.click(screen.getByRole("button", { name: "Dừng" }));
    await waitFor(() => expect(store.get().pending).toBeNull());
    expect(names(calls)).toContain("chat_cancel");
    expect(store.get()).toMatchObject({
      conversation: null,
      composerText: "Xin chào",
      attachments: [NOTE],
      failure: null,
    });
  });

  it("a stop that comes before the core holds the chat takes effect with the answer's first event", async () => {
    // As the core does: a cancel finds the chat only once it is running (after its settings and
    // token are read); the first event comes from a running chat.
    let running = false;
    let emitFirst: () => void = () => {};
    let cancel: () => void = () => {};
    const { store, calls } = setup({
      chat_send: (_args, emit) =>
        new Promise((_resolve, reject) => {
          cancel = () => reject("CANCELLED");
          emitFirst = () => {
            running = true;
            emit("onEvent", { type: "text", text: "Một" });
          };
        }),
      chat_cancel: () => {
        if (running) cancel();
        return null;
      },
    });
    await send();
    await userEvent.click(screen.getByRole("button", { name: "Dừng" }));
    await waitFor(() => expect(names(calls)).toContain("chat_cancel"));
    act(() => emitFirst());
    await waitFor(() => expect(store.get().pending).toBeNull());
    expect(names(calls).filter((n) => n === "chat_cancel")).toHaveLength(2);
    expect(store.get()).toMatchObject({
      conversation: null,
      composerText: "Xin chào",
      failure: null,
    });
  });

  it("stop while the project is still being read sends nothing and restores the message", async () => {
    let releaseProject: () => void = () => {};
    const project = { id: "p1", name: "K", instructions: "", files: [], updated_at: 1 };
    const { store, calls } = setup(
      { load_project: () => new Promise((resolve) => (releaseProject = () => resolve(project))) },
      { pendingProject: "p1" },
    );
    await send();
    await waitFor(() => expect(names(calls)).toContain("load_project"));
    await userEvent.click(screen.getByRole("button", { name: "Dừng" }));
    releaseProject();
    await waitFor(() => expect(store.get().pending).toBeNull());
    expect(names(calls)).not.toContain("chat_send");
    expect(store.get()).toMatchObject({
      conversation: null,
      composerText: "Xin chào",
      failure: null,
    });
  });

  it("an expired session goes to sign-in and keeps the message for afterwards", async () => {
    const { store } = setup({ chat_send: scripted([], "NOT_SIGNED_IN") }, { conversation: OLD });
    await send();
    await waitFor(() => expect(store.get().pending).toBeNull());
    expect(store.get()).toMatchObject({
      app: { kind: "signed_out", error: "Phiên đăng nhập đã hết hạn, hãy đăng nhập lại." },
      conversation: OLD,
      composerText: "Xin chào",
      failure: null,
    });
  });

  it.each<{
    name: string;
    events: Extract<ChatEvent, { type: "done" | "notice" }>[];
    save: Handlers[string];
    notice: string | null;
  }>([
    {
      name: "an answer cut at the length limit",
      events: [{ type: "done", new_messages: ANSWER, stop_reason: "max_tokens" }],
      save: () => null,
      notice: ANSWER_CUT,
    },
    {
      name: "a notice without text before the answer",
      events: [
        { type: "notice" },
        { type: "notice", message: "" },
        { type: "done", new_messages: ANSWER },
      ],
      save: () => null,
      notice: null,
    },
    {
      name: "a failed save",
      events: [{ type: "done", new_messages: ANSWER }],
      save: () => Promise.reject("Không ghi được hội thoại"),
      notice: "Không ghi được hội thoại",
    },
    {
      name: "a rejection after done",
      events: [{ type: "done", new_messages: ANSWER }],
      save: () => null,
      notice: null,
    },
  ])("$name: the conversation stays, with the notice", async ({ events, save, notice }) => {
    const { store } = setup({
      chat_send: scripted(events, notice === null ? "Mất kết nối" : undefined),
      save_conversation: save,
    });
    await send();
    await waitFor(() => expect(store.get().pending).toBeNull());
    await waitFor(() => expect(store.get().notice).toBe(notice));
    const done = events.find((e) => e.type === "done");
    expect(store.get().conversation?.messages.length).toBe(1 + (done?.new_messages?.length ?? 0));
    expect(store.get()).toMatchObject({ failure: null, composerText: "" });
  });

  it("keeps streamed text as the answer when done lists no messages", async () => {
    const { store, calls } = setup({
      chat_send: scripted([
        { type: "text", text: "Chào " },
        { type: "text", text: "bạn." },
        { type: "done" },
      ]),
    });
    await send();
    await waitFor(() => expect(store.get().pending).toBeNull());
    const answer = { role: "assistant", content: [{ type: "text", text: "Chào bạn." }] };
    expect(store.get().conversation?.messages.slice(-1)).toEqual([answer]);
    await waitFor(() => expect(names(calls)).toContain("save_conversation"));
    expect(store.get().failure).toBeNull();
  });
});

const REPORT = [
  "# Báo cáo quý",
  "",
  "Doanh thu **tăng** 12%, xem https://congty.vn/bao-cao và ~~bỏ~~ `mã`.",
  "",
  "| Chỉ số | Quý trước | Quý này |",
  "|---|---:|---:|",
  ...Array.from({ length: 5 }, (_, i) => `| Dòng ${i} | ${i * 3} | ${i * 4} |`),
  "",
  "```ts",
  "function tong(a: number[]): number {",
  "",
  "  return a.reduce((s, x) => s + x, 0);",
  "}",
  "```",
  "",
  "- [x] gửi báo cáo",
  "- [ ] họp",
  "",
  "  ghi chú của mục họp",
  "",
  "1. một",
  "2. hai",
  "",
  "> trích dẫn",
  "",
  "Kết thúc.",
].join("\n");

describe("a long answer streamed in pieces", () => {
  it.each([
    ["tables, code and lists", REPORT],
    [
      "a link reference defined after its use",
      `${REPORT}\n\nXem [báo cáo][r].\n\n[r]: https://congty.vn`,
    ],
  ])(
    "%s: shown as it grows, then exactly as a single render, keeping the streamed blocks",
    async (_name, text) => {
      let emitLater: ((e: ChatEvent) => void) | null = null;
      let finish: () => void = () => {};
      const { store } = setup({
        chat_send: (_args, emit) =>
          new Promise((resolve) => {
            emitLater = (e) => emit("onEvent", e);
            finish = () => resolve(null);
          }),
      });
      await send();
      await waitFor(() => expect(emitLater).not.toBeNull());
      const emit = (e: ChatEvent) => act(() => emitLater?.(e));
      let textUpdates = 0;
      let shown = "";
      const unsubscribe = store.subscribe(() => {
        const now = store.get().pending?.text;
        if (now !== undefined && now !== shown) [textUpdates, shown] = [textUpdates + 1, now];
      });
      const pieces = text.match(/[\s\S]{1,7}/g) ?? [];
      for (const [i, piece] of pieces.entries()) {
        emit({ type: "text", text: piece });
        if (i % 12 === 11)
          await act(() => new Promise((r) => setTimeout(r, TEXT_INTERVAL_MS + 30)));
      }
      await waitFor(() => expect(store.get().pending?.text).toBe(text));
      unsubscribe();
      // Pieces are taken together: the answer re-renders a few times, not once per piece.
      expect(textUpdates).toBeLessThan(pieces.length / 4);
      const answer = document.querySelector(".turn-assistant");
      expect(answer).toHaveAttribute("aria-busy", "true");
      await waitFor(() =>
        expect(answer?.querySelector(".markdown")).toHaveTextContent("Kết thúc."),
      );
      const firstBlock = answer?.querySelector(".md-block");
      expect(firstBlock).toHaveTextContent("Báo cáo quý");

      emit({ type: "done", new_messages: [{ role: "assistant", content: text }] });
      await act(async () => finish());
      await waitFor(() => expect(store.get().pending).toBeNull());
      expect(answer).toBeInTheDocument();
      expect(answer).not.toHaveAttribute("aria-busy");
      expect(answer?.querySelector(".md-block")).toBe(firstBlock);
      const streamed = answer?.querySelector(".markdown")?.innerHTML;

      const conversation = store.get().conversation;
      cleanup();
      setup({}, { conversation, composerText: "", attachments: [] });
      expect(document.querySelector(".turn-assistant .markdown")?.innerHTML).toBe(streamed);
    },
  );

  it("shows a torrent of text at the slower pace, and the usual one again once it slows", async () => {
    const { store, emitText } = await answerThatNeverEnds();
    const shown = () => store.get().pending?.text ?? "";
    const pause = (ms: number) => act(() => new Promise((r) => setTimeout(r, ms)));

    const torrent = "Rất nhiều chữ. ".repeat(Math.ceil(FAST_TEXT_CHARS / 15));
    emitText(torrent);
    await waitFor(() => expect(shown()).toBe(torrent));
    emitText("a");
    await pause(TEXT_INTERVAL_MS + 60);
    expect(shown()).toBe(torrent);
    await waitFor(() => expect(shown()).toBe(`${torrent}a`), {
      timeout: FAST_TEXT_INTERVAL_MS * 3,
    });

    // That update was small: the next comes at the usual pace.
    const asked = performance.now();
    emitText("b");
    await waitFor(() => expect(shown()).toBe(`${torrent}ab`), {
      timeout: FAST_TEXT_INTERVAL_MS - 50,
    });
    expect(performance.now() - asked).toBeLessThan(FAST_TEXT_INTERVAL_MS - 50);
  });
});

describe("the chat request", () => {
  async function requestOf(overrides: Partial<RootState>, handlers: Handlers = {}) {
    const { calls, store } = setup(
      {
        chat_send: scripted([
          { type: "done", new_messages: [{ role: "assistant", content: "Ừ" }] },
        ]),
        ...handlers,
      },
      overrides,
    );
    await send();
    await waitFor(() => expect(store.get().pending).toBeNull());
    return { request: calls.find((c) => c.name === "chat_send")?.args.request, store, calls };
  }

  it.each<{ name: string; overrides: Partial<RootState>; expected: object }>([
    {
      name: "switches on, google off",
      overrides: { webSearch: true, memory: true, connectorsOff: ["google"] },
      expected: { web_search: true, memory: true, connectors: ["microsoft"], use_m365: false },
    },
    {
      name: "features off win over stored switches",
      overrides: { user: { ...USER, features: {} }, webSearch: true, memory: true },
      expected: { web_search: false, memory: false, connectors: ["google", "microsoft"] },
    },
    {
      name: "the chosen model",
      overrides: { model: "m2", conversation: OLD },
      expected: { model: "m2" },
    },
  ])("$name", async ({ overrides, expected }) => {
    const { request } = await requestOf(overrides);
    expect(request).toMatchObject(expected);
    expect(request).not.toHaveProperty("project");
  });

  it("carries the project of a new conversation, its files as content blocks", async () => {
    const project = {
      id: "p1",
      name: "Kế hoạch",
      instructions: "Trả lời ngắn",
      files: [{ ...NOTE, truncated: false }],
      updated_at: 1,
    };
    const { request, store } = await requestOf(
      { pendingProject: "p1" },
      { load_project: ({ id }) => (id === "p1" ? project : Promise.reject("x")) },
    );
    expect(request).toMatchObject({
      project: {
        name: "Kế hoạch",
        instructions: "Trả lời ngắn",
        documents: [
          { type: "text", text: '<attachment name="ghi chú.txt">\nmua sữa\n</attachment>' },
        ],
      },
    });
    expect(store.get().conversation?.project_id).toBe("p1");
  });

  it("sends without the project when it cannot be read, with a notice", async () => {
    const { request, store } = await requestOf(
      { conversation: { ...OLD, project_id: "gone" } },
      { load_project: () => Promise.reject("Không tìm thấy") },
    );
    expect(request).toBeDefined();
    expect(request).not.toHaveProperty("project");
    expect(store.get().notice).toBe(PROJECT_UNREADABLE);
  });
});

describe("the first message's title", () => {
  // Half a surrogate pair: text the store refuses to write.
  const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;

  it("is cut between characters, so a message with an emoji across the cut is saved and listed", async () => {
    const text = `${"Hỏi ".repeat(14)}😀 về doanh thu quý này`;
    expect(text.length).toBeGreaterThan(60);
    expect(text.charCodeAt(56)).toBe(0xd83d);
    const { calls } = setup(
      {
        chat_send: scripted([
          { type: "done", new_messages: [{ role: "assistant", content: "Doanh thu tăng." }] },
        ]),
        save_conversation: ({ conversation }) => {
          const { title } = conversation as Conversation;
          if (LONE_SURROGATE.test(title)) throw "Không lưu được hội thoại: tiêu đề không hợp lệ";
          return null;
        },
      },
      { composerText: text, attachments: [] },
    );
    await send();
    await waitFor(() => expect(names(calls)).toContain("list_conversations"));
    const saved = calls.find((c) => c.name === "save_conversation")?.args
      .conversation as Conversation;
    expect(saved.title).toBe(`${"Hỏi ".repeat(14).trimEnd()}…`);
  });
});

describe("a rename while the answer streams", () => {
  // The rename from a history row or the top bar, while the answer to OLD runs; the answer's save
  // or the message put back must keep the name the user gave, whenever the core answers the rename.
  it.each([
    { when: "renamed, then answered", coreRenames: "at once", ends: "done" },
    { when: "answered before the core renamed", coreRenames: "after the answer", ends: "done" },
    { when: "renamed, then the answer failed", coreRenames: "at once", ends: "error" },
    { when: "renamed, then stopped", coreRenames: "at once", ends: "stop" },
  ] as const)("$when", async ({ coreRenames, ends }) => {
    let emitLater: ((e: ChatEvent) => void) | null = null;
    let settle: (error?: string) => void = () => {};
    let renamed: () => void = () => {};
    const { store, calls } = setup(
      {
        chat_send: (_args, emit) =>
          new Promise((resolve, reject) => {
            emitLater = (e) => emit("onEvent", e);
            settle = (error) => (error === undefined ? resolve(null) : reject(error));
          }),
        rename_conversation: () =>
          coreRenames === "at once"
            ? null
            : new Promise((resolve) => (renamed = () => resolve(null))),
      },
      { conversation: OLD },
    );
    await send();
    await waitFor(() => expect(emitLater).not.toBeNull());
    let renaming: Promise<string | null> = Promise.resolve(null);
    act(() => {
      renaming = renameConversation(store, "c1", "  Tên mới ");
    });
    if (coreRenames === "at once") await act(() => renaming);
    await act(async () => {
      if (ends === "done") {
        emitLater?.({ type: "done", new_messages: [{ role: "assistant", content: "Đáp." }] });
        settle();
      } else if (ends === "error") {
        emitLater?.({ type: "error", message: "Máy chủ AI đang bận." });
        settle();
      } else {
        settle("CANCELLED");
      }
    });
    await act(async () => {
      renamed();
      await renaming;
    });
    await waitFor(() => expect(store.get().pending).toBeNull());
    expect(store.get().conversation?.title).toBe("Tên mới");
    const saves = calls.filter((c) => c.name === "save_conversation");
    if (ends === "done") {
      await waitFor(() => expect(saves.length).toBeGreaterThan(0));
      expect((saves[saves.length - 1].args.conversation as Conversation).title).toBe("Tên mới");
    } else {
      expect(saves).toEqual([]);
    }
  });
});

describe("busy rules", () => {
  it("while an answer runs: Enter does not send, Escape stops, controls are disabled, the sidebar is ignored", async () => {
    const { store, calls } = setup({
      chat_send: () => new Promise(() => {}),
      load_conversation: () => OLD,
    });
    await send();
    const box = screen.getByRole("textbox", { name: "Tin nhắn" });
    await userEvent.type(box, "Tiếp{Enter}");
    expect(names(calls).filter((n) => n === "chat_send")).toHaveLength(1);
    expect(box).toHaveValue("Tiếp");
    for (const name of ["Đính kèm file", "Nhanh"]) {
      expect(screen.getByRole("button", { name })).toBeDisabled();
    }
    expect(screen.getByTitle("Tắt Tìm web")).toBeDisabled();
    await openConversation(store, "c1");
    expect(names(calls)).not.toContain("load_conversation");
    fireEvent.keyDown(box, { key: "Escape" });
    await waitFor(() => expect(names(calls)).toContain("chat_cancel"));
  });
});

describe("the composer", () => {
  it.each<{
    name: string;
    keys: Partial<KeyboardEventInit> & { isComposing?: boolean };
    sends: boolean;
  }>([
    { name: "Enter sends", keys: { key: "Enter" }, sends: true },
    { name: "Shift+Enter does not", keys: { key: "Enter", shiftKey: true }, sends: false },
    {
      name: "Enter while composing does not",
      keys: { key: "Enter", isComposing: true },
      sends: false,
    },
  ])("$name", ({ keys, sends }) => {
    const { store } = setup({ chat_send: () => new Promise(() => {}) });
    fireEvent.keyDown(screen.getByRole("textbox", { name: "Tin nhắn" }), keys);
    expect(store.get().pending !== null).toBe(sends);
  });

  it.each<{ name: string; overrides: Partial<RootState> }>([
    { name: "blank text and no file", overrides: { composerText: "  \n", attachments: [] } },
    { name: "no model", overrides: { model: "" } },
  ])("does not send $name", async ({ overrides }) => {
    const { calls } = setup({}, overrides);
    expect(screen.getByRole("button", { name: "Gửi" })).toBeDisabled();
    fireEvent.keyDown(screen.getByRole("textbox", { name: "Tin nhắn" }), { key: "Enter" });
    expect(names(calls)).not.toContain("chat_send");
  });

  it("shows attachment chips with the cut note and removes one", async () => {
    const { store } = setup(
      {},
      { attachments: [NOTE, { ...NOTE, name: "b.pdf", truncated: false }] },
    );
    expect(screen.getAllByText("(đã cắt bớt)", { exact: false })).toHaveLength(1);
    await userEvent.click(screen.getByRole("button", { name: "Bỏ ghi chú.txt" }));
    expect(store.get().attachments.map((a) => a.name)).toEqual(["b.pdf"]);
  });

  it("shows the drop overlay while dragging, and the disclaimer", () => {
    setup({}, { dragging: true });
    expect(screen.getByText("Thả file vào đây để đính kèm")).toBeInTheDocument();
    expect(
      screen.getByText("Veltrim có thể mắc lỗi. Hãy kiểm tra lại thông tin quan trọng."),
    ).toBeInTheDocument();
  });

  it("tools menu: switches, pills, manage connections, closing on outside press and Escape", async () => {
    const { store } = setup({}, { webSearch: true, memory: false, connectorsOff: [] });
    const tools = screen.getByRole("button", { name: "Công cụ" });
    expect(tools).toHaveClass("active");
    await userEvent.click(tools);
    const menu = screen.getByRole("menu", { name: "Công cụ" });
    expect(
      within(menu)
        .getAllByRole("menuitemcheckbox")
        .map((b) => [b.textContent, b.getAttribute("aria-checked")]),
    ).toEqual([
      ["Tìm webTìm thông tin mới trên Internet, có trích nguồn", "true"],
      ["GGooglean@gmail.com", "true"],
      ["MMicrosoft 365Email, lịch, tài liệu của bạn", "true"],
      ["Bộ nhớNhớ thông tin về bạn giữa các cuộc trò chuyện", "false"],
    ]);
    await userEvent.click(within(menu).getByRole("menuitemcheckbox", { name: /Bộ nhớ/ }));
    await userEvent.click(within(menu).getByRole("menuitemcheckbox", { name: /Google/ }));
    expect(store.get()).toMatchObject({ memory: true, connectorsOff: ["google"] });
    await userEvent.click(screen.getByTitle("Tắt Tìm web"));
    expect(store.get().webSearch).toBe(false);
    await userEvent.click(document.body);
    expect(screen.queryByRole("menu")).toBeNull();
    await userEvent.click(tools);
    await userEvent.keyboard("{Escape}");
    expect(screen.queryByRole("menu")).toBeNull();
    await userEvent.click(tools);
    await userEvent.click(screen.getByRole("menuitem", { name: "Quản lý kết nối" }));
    expect(store.get().panels.connections).toBe(true);
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("model menu: short labels, the chosen one marked, opening it closes the tools menu", async () => {
    const { store } = setup({}, { model: "gone" });
    await userEvent.click(screen.getByRole("button", { name: "Công cụ" }));
    await userEvent.click(screen.getByRole("button", { name: "Chọn model" }));
    expect(screen.queryByRole("menu", { name: "Công cụ" })).toBeNull();
    await userEvent.click(screen.getByRole("menuitemradio", { name: /Sâu/ }));
    expect(store.get().model).toBe("m2");
    await userEvent.click(screen.getByRole("button", { name: "Sâu" }));
    expect(screen.getByRole("menuitemradio", { name: /Sâu/ })).toHaveTextContent("Sâu✓");
    expect(screen.getByRole("menuitemradio", { name: /Nhanh/ })).toHaveTextContent(
      "Nhanhcho câu hỏi ngắn",
    );
    await userEvent.click(screen.getByRole("button", { name: "Sâu" }));
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it.each<{ button: string; menu: string; first: string; last: string }>([
    { button: "Công cụ", menu: "Công cụ", first: "Tìm web", last: "Quản lý kết nối" },
    { button: "Nhanh", menu: "Model", first: "Nhanh", last: "Sâu" },
  ])("the $menu menu works from the keyboard", async ({ button, menu, first, last }) => {
    setup({}, { webSearch: true });
    const opener = screen.getByRole("button", { name: button });
    opener.focus();
    await userEvent.keyboard("{ArrowDown}");
    const list = screen.getByRole("menu", { name: menu });
    const focused = () => document.activeElement?.textContent ?? "";
    expect(focused()).toMatch(new RegExp(`^(G)?${first}`));
    await userEvent.keyboard("{End}");
    expect(focused()).toMatch(new RegExp(`^${last}`));
    await userEvent.keyboard("{Home}{ArrowUp}");
    expect(focused()).toMatch(new RegExp(`^${last}`));
    expect(list).toContainElement(document.activeElement as HTMLElement);
    await userEvent.keyboard("{Escape}");
    expect(screen.queryByRole("menu")).toBeNull();
    expect(opener).toHaveFocus();
  });

  it("with one model shows a plain label and no menu", () => {
    setup({}, { user: { ...USER, models: [{ id: "m1", label: "Nhanh — mô tả" }] } });
    expect(screen.getByText("Nhanh")).toHaveAttribute(
      "title",
      "Model do quản trị viên cấp cho bạn",
    );
    expect(screen.queryByRole("button", { name: "Nhanh" })).toBeNull();
  });
});

describe("attaching", () => {
  it("reads picked files in order; a failing one is a notice and the rest are attached", async () => {
    const read: Handlers[string] = ({ path }) =>
      path === "/b.exe"
        ? Promise.reject("b.exe: chưa hỗ trợ định dạng .exe")
        : { ...NOTE, name: String(path) };
    const { store, calls } = setup(
      { host_open_dialog: () => ["/a.txt", "/b.exe", "/c.md"], read_attachment: read },
      { attachments: [] },
    );
    await userEvent.click(screen.getByRole("button", { name: "Đính kèm file" }));
    await waitFor(() => expect(store.get().attachments).toHaveLength(2));
    expect(store.get().attachments.map((a) => a.name)).toEqual(["/a.txt", "/c.md"]);
    expect(store.get().notice).toBe("b.exe: chưa hỗ trợ định dạng .exe");
    expect(calls[0].args).toEqual({
      multiple: true,
      dark: false,
      filters: [
        {
          name: "Tài liệu & ảnh",
          extensions: expect.arrayContaining(["pdf", "docx", "png", "webp"]) as string[],
        },
      ],
    });
  });

  it("a cancelled dialog reads nothing; dropped paths are read the same way", async () => {
    const { store, calls } = setup(
      {
        host_open_dialog: () => null,
        read_attachment: ({ path }) => ({ ...NOTE, name: String(path) }),
      },
      { attachments: [] },
    );
    await userEvent.click(screen.getByRole("button", { name: "Đính kèm file" }));
    expect(names(calls)).not.toContain("read_attachment");
    await act(() => attachPaths(store as AppStore, ["/x.md", "/y.md"]));
    expect(store.get().attachments.map((a) => a.name)).toEqual(["/x.md", "/y.md"]);
  });
});

describe("the list of turns", () => {
  const longTitle = "T".repeat(50);
  const conversation: Conversation = {
    ...OLD,
    messages: [
      {
        role: "user",
        content: [
          { type: "image", source: {} },
          { type: "text", text: "<b>thô</b>" },
        ],
      },
      {
        role: "assistant",
        content: [
          {
            type: "text",
            text: "[web](https://a.vn) [thư](mailto:a@b.vn) [xấu](javascript:alert(1))",
            citations: Array.from({ length: 14 }, (_, i) => ({
              url: `https://nguon${i}.vn`,
              title: i === 0 ? longTitle : `Nguồn ${i}`,
            })),
          },
        ],
      },
    ],
  };

  it("user text is plain, sources are cut at 12 and open in the browser, links open only when safe", async () => {
    const { calls } = setup({}, { conversation, composerText: "", attachments: [] });
    expect(screen.getByText("<b>thô</b>")).toHaveClass("bubble");
    // Each turn names its speaker for screen readers.
    expect(screen.getAllByRole("heading", { level: 2 }).map((h) => h.textContent)).toEqual([
      "Bạn",
      "Veltrim",
    ]);
    expect(screen.getByText("Ảnh")).toBeInTheDocument();
    const sources = screen.getByRole("list", { name: "Nguồn" });
    expect(within(sources).getAllByRole("button")).toHaveLength(12);
    expect(within(sources).getAllByRole("button")[0]).toHaveTextContent(`1${"T".repeat(45)}…`);
    await userEvent.click(within(sources).getByRole("button", { name: /Nguồn 3/ }));
    await userEvent.click(screen.getByText("web"));
    await userEvent.click(screen.getByText("thư"));
    await userEvent.click(screen.getByText("xấu"));
    await waitFor(() =>
      expect(calls.filter((c) => c.name === "host_open_url").map((c) => c.args.url)).toEqual([
        "https://nguon3.vn/",
        "https://a.vn/",
        "mailto:a@b.vn",
      ]),
    );
  });

  it.each(["{Enter}", " "])("presses a code block's copy button with %s", async (key) => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const answer = { role: "assistant", content: "```\nx = 1\n```" };
    setup(
      {},
      {
        conversation: { ...OLD, messages: [OLD.messages[0], answer] },
        composerText: "",
        attachments: [],
      },
    );
    screen.getByRole("button", { name: "Sao chép mã" }).focus();
    await userEvent.keyboard(key);
    await waitFor(() => expect(writeText).toHaveBeenCalledWith("x = 1\n"));
  });

  it.each([
    ["the answer's copy button", "Sao chép câu trả lời", "Đáp trước\n\n```\nx = 1\n```"],
    ["a code block's button", "Sao chép mã", "x = 1\n"],
  ])("%s tells a refused clipboard in the notice bar", async (_name, button, text) => {
    const writeText = vi.fn(() =>
      Promise.reject(new DOMException("Write permission denied.", "NotAllowedError")),
    );
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const answer = { role: "assistant", content: "Đáp trước\n\n```\nx = 1\n```" };
    const { store } = setup(
      {},
      {
        conversation: { ...OLD, messages: [OLD.messages[0], answer] },
        composerText: "",
        attachments: [],
      },
    );
    await userEvent.click(screen.getByRole("button", { name: button }));
    expect(writeText).toHaveBeenCalledWith(text);
    await waitFor(() =>
      expect(store.get().notice).toBe(
        "Không sao chép được (NotAllowedError: Write permission denied.). Hãy chọn nội dung rồi nhấn Ctrl+C.",
      ),
    );
  });

  it("the copy button writes the Markdown and shows a check mark for 1.5 s", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    try {
      setup({}, { conversation: OLD, composerText: "", attachments: [] });
      const button = screen.getByRole("button", { name: "Sao chép câu trả lời" });
      const icon = () => button.querySelector("path")?.getAttribute("d");
      const copyIcon = icon();
      await act(async () => fireEvent.click(button));
      expect(writeText).toHaveBeenCalledWith("Đáp trước");
      expect(icon()).toBe("m5 12 5 5L20 7");
      act(() => vi.advanceTimersByTime(1400));
      expect(icon()).toBe("m5 12 5 5L20 7");
      act(() => vi.advanceTimersByTime(200));
      expect(icon()).toBe(copyIcon);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("picture attachments", () => {
  const PICTURE: Attachment = {
    name: "sơ đồ.png",
    kind: "image",
    media_type: "image/png",
    data: "iVBORw0KGgo=",
    truncated: false,
  };
  const THUMBNAIL = "data:image/png;base64,iVBORw0KGgo=";
  const chip = (name: string) => screen.getByText(name).closest("li") as HTMLElement;

  it("shows the picture in the composer and, once sent, in the turn under its own name", async () => {
    const { calls } = setup(
      {
        chat_send: scripted([
          { type: "done", new_messages: [{ role: "assistant", content: "Ừ" }] },
        ]),
      },
      { composerText: "Xem giúp", attachments: [PICTURE, NOTE] },
    );
    expect(chip("sơ đồ.png").querySelector("img")).toHaveAttribute("src", THUMBNAIL);
    expect(chip("ghi chú.txt").querySelector("img")).toBeNull();

    await send();
    await waitFor(() => expect(names(calls)).toContain("save_conversation"));
    const saved = calls.find((c) => c.name === "save_conversation")?.args
      .conversation as Conversation;
    expect((saved.messages[0].content as { title?: string }[])[0].title).toBe("sơ đồ.png");
    const turn = screen.getByText("Xem giúp").closest(".turn") as HTMLElement;
    expect(within(turn).queryByText("Ảnh")).toBeNull();
    expect(within(turn).getByText("sơ đồ.png").closest("li")?.querySelector("img")).toHaveAttribute(
      "src",
      THUMBNAIL,
    );
    // A name cut short for room reads whole in its tooltip, in the composer and in the turn.
    expect(within(turn).getByText("sơ đồ.png")).toHaveAttribute("title", "sơ đồ.png");
  });

  it("names each attached file in a tooltip in the composer", () => {
    const long = "ảnh-chụp-màn-hình-báo-cáo-doanh-thu-quý-3-năm-2024-bản-cuối.png";
    setup({}, { attachments: [{ ...PICTURE, name: long }, NOTE] });
    expect(screen.getByText(long)).toHaveAttribute("title", long);
    expect(screen.getByText("ghi chú.txt")).toHaveAttribute("title", "ghi chú.txt");
  });

  it("a picture stored without a name or with unusable bytes still shows, without a thumbnail", () => {
    const conversation: Conversation = {
      ...OLD,
      messages: [
        {
          role: "user",
          content: [
            { type: "image", source: { type: "base64", media_type: "image/png", data: "iVBO" } },
            {
              type: "image",
              title: "hỏng.png",
              source: { type: "url", url: "https://x.vn/a.png" },
            },
          ],
        },
      ],
    };
    setup({}, { conversation, composerText: "", attachments: [] });
    expect(chip("Ảnh").querySelector("img")).toHaveAttribute("src", "data:image/png;base64,iVBO");
    expect(chip("hỏng.png").querySelector("img")).toBeNull();
  });
});

describe("an answer at a model's usual pace", () => {
  it("shows each piece at the next frame, not at the pace of a fast stream", async () => {
    const { store, emitText } = await answerThatNeverEnds();
    const pause = (ms: number) => act(() => new Promise((r) => setTimeout(r, ms)));
    const waits: number[] = [];
    for (let i = 0; i < 12; i++) {
      const piece = ` từ${i}`;
      // Pieces come well apart (more than the paced gap) and soon after the previous update.
      await pause(PACED_PIECE_MS * 2.5);
      const sent = performance.now();
      emitText(piece);
      await waitFor(() => expect(store.get().pending?.text ?? "").toContain(piece), {
        timeout: 2000,
      });
      waits.push(performance.now() - sent);
    }
    // At the fast stream's pace each would wait for the rest of TEXT_INTERVAL_MS (about 90 ms here).
    waits.sort((x, y) => x - y);
    expect(waits[6]).toBeLessThan(TEXT_INTERVAL_MS / 2);
  });

  it("adds a lone piece at once, and one that follows within a frame with that frame", async () => {
    const { store, emitText } = await answerThatNeverEnds();
    const shown = () => store.get().pending?.text ?? "";
    const pause = (ms: number) => act(() => new Promise((r) => setTimeout(r, ms)));
    for (let i = 0; i < 8; i++) {
      await pause(PACED_PIECE_MS * 2.5);
      emitText(` nhịp${i}`);
    }
    await waitFor(() => expect(shown()).toContain(" nhịp7"));
    // The clock and the frames are run by hand from here, so a slow render cannot change the
    // outcome: whatever waits for a frame stays out until the frames are run.
    const at = performance.now() + FRAME_MS + 10;
    const clock = vi.spyOn(performance, "now").mockReturnValue(at);
    const frames: FrameRequestCallback[] = [];
    const frame = vi.spyOn(window, "requestAnimationFrame").mockImplementation((callback) => {
      frames.push(callback);
      return frames.length;
    });
    const nextTask = () => act(() => new Promise((r) => setTimeout(r, 0)));
    try {
      emitText(" lẻ");
      await nextTask();
      // Waiting for a frame and then a task, as a fast stream does, put it two frames behind.
      expect(shown()).toMatch(/ lẻ$/);
      emitText(" theo");
      await nextTask();
      expect(shown()).toMatch(/ lẻ$/);
      act(() => frames.splice(0).forEach((run) => run(at + FRAME_MS)));
      expect(shown()).toMatch(/ lẻ theo$/);
    } finally {
      clock.mockRestore();
      frame.mockRestore();
    }
  });
});

describe("a long conversation opened", () => {
  const turnsShown = () => [...document.querySelectorAll(".chat-turns .turn")];

  it("shows its last turns first, then those above a step at a time, all in order", async () => {
    const messages = Array.from({ length: 300 }, (_, i) => ({
      role: i % 2 === 0 ? "user" : "assistant",
      content: `Lượt số ${i}.`,
    }));
    setup({}, { conversation: { ...OLD, id: "dai", messages }, composerText: "", attachments: [] });
    expect(turnsShown()).toHaveLength(20);
    expect(turnsShown()[19]).toHaveTextContent("Lượt số 299.");
    await waitFor(() => expect(turnsShown()).toHaveLength(300), { timeout: 20000 });
    expect(turnsShown().map((turn) => turn.textContent?.match(/Lượt số (\d+)/)?.[1])).toEqual(
      messages.map((_, i) => String(i)),
    );
  }, 30000);

  it("shows a long answer from its end, then whole, as one pass renders it", async () => {
    const part = (i: number) =>
      `## Phần ${i}\n\nĐoạn ${i} có **chữ đậm** và \`mã\`.\n\n- một\n- hai\n\n`;
    const text = Array.from({ length: 500 }, (_, i) => part(i)).join("");
    const messages = [
      { role: "user", content: "Viết dài" },
      { role: "assistant", content: text },
    ];
    setup({}, { conversation: { ...OLD, messages }, composerText: "", attachments: [] });
    const heading = (n: number) => screen.queryByText(`Phần ${n}`);
    expect(heading(499)).toBeInTheDocument();
    expect(heading(0)).toBeNull();
    // About a screenful first: the end's FIRST_SECTION_CHARS of Markdown, to the part that reaches it.
    const firstShown = screen.queryAllByText(/^Phần \d+$/).length;
    const parts = FIRST_SECTION_CHARS / part(499).length;
    expect(firstShown).toBeGreaterThanOrEqual(Math.floor(parts));
    expect(firstShown).toBeLessThanOrEqual(Math.ceil(parts));
    await waitFor(() => expect(heading(0)).toBeInTheDocument(), { timeout: 20000 });
    const shown = document.querySelector(".turn-assistant .markdown")?.innerHTML ?? "";
    expect(shown.replace(/<\/?div[^>]*>/g, "")).toBe(renderMarkdown(text));
  }, 30000);

  it("shows at once the section and the turn a search result matched, with all below them", () => {
    const part = (i: number) => `## Phần ${i}\n\nĐoạn ${i}${i === 600 ? " có Đầu mối" : ""}.\n\n`;
    const answer = Array.from({ length: 2000 }, (_, i) => part(i)).join("");
    const messages = Array.from({ length: 60 }, (_, i) =>
      i % 2 === 0
        ? { role: "user", content: i === 4 ? "Hỏi về dau moi" : `Câu ${i}` }
        : { role: "assistant", content: i === 59 ? answer : `Đáp ${i}` },
    );
    const cases = [
      { query: "đầu", seen: "Phần 600", hidden: "Phần 0" },
      { query: "dau moi", seen: "Hỏi về dau moi", hidden: "Câu 2" },
    ];
    for (const { query, seen, hidden } of cases) {
      setup(
        {},
        {
          conversation: { ...OLD, id: query, messages: messages.slice(query === "đầu" ? 58 : 0) },
          searchHighlight: query,
          composerText: "",
          attachments: [],
        },
      );
      expect(screen.getByText(seen)).toBeInTheDocument();
      expect(screen.getByText("Phần 1999")).toBeInTheDocument();
      expect(screen.queryByText(hidden)).toBeNull();
      cleanup();
    }
  });

  it("keeps the reader's place once they scroll up while sections are added above", async () => {
    const part = (i: number) => `## Phần ${i}\n\nĐoạn ${i}.\n\n`;
    const text = Array.from({ length: 2000 }, (_, i) => part(i)).join("");
    const messages = [
      { role: "user", content: "Viết dài" },
      { role: "assistant", content: text },
    ];
    setup({}, { conversation: { ...OLD, messages }, composerText: "", attachments: [] });
    // A layout: each block shown is 50 px high, the view 500 px.
    const el = document.querySelector(".chat-scroll") as HTMLElement;
    const height = () => document.querySelectorAll(".chat-turns .md-block").length * 50;
    let top = 0;
    Object.defineProperties(el, {
      scrollHeight: { get: height },
      clientHeight: { get: () => 500 },
      scrollTop: {
        get: () => top,
        set: (v: number) => (top = Math.max(0, Math.min(v, height() - 500))),
      },
    });
    // It follows the end (steps added above since may not be followed yet).
    await waitFor(() => expect(top).toBeGreaterThan(0));
    // The reader scrolls 1,000 px above the end.
    fireEvent.wheel(el, { deltaY: -1000 });
    top = height() - 1500;
    fireEvent.scroll(el);
    await waitFor(() => expect(screen.getByText("Phần 0")).toBeInTheDocument(), { timeout: 20000 });
    await act(() => new Promise((done) => requestAnimationFrame(() => done(undefined))));
    expect(height() - 500 - top).toBe(1000);
  }, 30000);
});
