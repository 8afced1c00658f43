import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { Conversation, Message, UserRecord } from "../lib/types";
import { AppProvider } from "../state/appContext";
import { createAppStore, type RootState } from "../state/store";
import { attachmentWrapper } from "../state/turns";
import { installFakeBridge } from "../test/fakeBridge";
import { ChatView } from "./ChatView";
import type { ChatEvent } from "./events";
import { filePathsOf, pastedPictureName } from "./paste";
import { versionsOf } from "./versions";

type Handlers = Parameters<typeof installFakeBridge>[0];

const USER: UserRecord = {
  models: [{ id: "m1", label: "Nhanh" }],
  default_model: "m1",
  features: { web_search: false, memory: false },
};
const NOTE_BLOCK = {
  type: "text",
  text: attachmentWrapper({
    name: "ghi chú.txt",
    kind: "text",
    media_type: "text/plain",
    data: "mua sữa",
    truncated: false,
  }),
};
const answer = (text: string): Message[] => [
  { role: "assistant", content: [{ type: "text", text }] },
];
const CONVERSATION: Conversation = {
  id: "c1",
  title: "Cũ",
  model: "m1",
  updated_at: 1,
  messages: [
    { role: "user", content: [NOTE_BLOCK, { type: "text", text: "Câu một" }] },
    ...answer("Đáp một"),
    { role: "user", content: "Câu hai" },
    ...answer("Đáp hai"),
  ],
};

const done = (text: string): ChatEvent => ({
  type: "done",
  new_messages: answer(text),
  usage: { month_spent_usd: 1, budget_usd: 10 },
});

/** A chat_send that plays the next script of `scripts` each time it is called. */
function scripts(...list: { events: ChatEvent[]; reject?: string }[]): Handlers[string] {
  let call = 0;
  return (_args, emit) => {
    const script = list[Math.min(call++, list.length - 1)];
    script.events.forEach((event) => emit("onEvent", event));
    if (script.reject !== undefined) throw script.reject;
    return null;
  };
}

function setup(handlers: Handlers, overrides: Partial<RootState> = {}) {
  const bridge = installFakeBridge({
    save_conversation: () => null,
    list_conversations: () => [],
    chat_cancel: () => null,
    ...handlers,
  });
  const store = createAppStore(null, {
    app: { kind: "ready", account: { name: "An", username: "an@congty.vn", kind: "company" } },
    user: USER,
    model: "m1",
    conversation: CONVERSATION,
    ...overrides,
  });
  render(
    <AppProvider store={store}>
      <ChatView />
    </AppProvider>,
  );
  const sent = () =>
    bridge.calls
      .filter((c) => c.name === "chat_send")
      .map((c) => (c.args.request as { messages: Message[] }).messages);
  const saved = () =>
    bridge.calls
      .filter((c) => c.name === "save_conversation")
      .map((c) => c.args.conversation as Conversation);
  return { store, sent, saved, ...bridge };
}

afterEach(cleanup);

describe("another answer", () => {
  it("keeps every answer, steps between them and saves the chosen one in the messages", async () => {
    const { store, sent, saved } = setup({
      chat_send: scripts({ events: [done("Đáp ba")] }, { events: [done("Đáp bốn")] }),
    });
    const ask = () => userEvent.click(screen.getByRole("button", { name: "Tạo câu trả lời khác" }));
    await ask();
    await screen.findByText("Đáp ba");
    expect(sent()[0]).toEqual(CONVERSATION.messages.slice(0, 3));
    expect(screen.queryByText("Đáp hai")).toBeNull();
    expect(saved()[0].messages).toEqual([
      ...CONVERSATION.messages.slice(0, 3),
      ...answer("Đáp ba"),
    ]);
    expect(saved()[0].answer_versions).toEqual({
      at: 3,
      chosen: 1,
      answers: [answer("Đáp hai"), answer("Đáp ba")],
    });
    await ask();
    await screen.findByText("Đáp bốn");
    expect(screen.getByRole("group", { name: "Các câu trả lời" })).toHaveTextContent("3/3");

    await userEvent.click(screen.getByRole("button", { name: "Câu trả lời trước" }));
    await userEvent.click(screen.getByRole("button", { name: "Câu trả lời trước" }));
    expect(screen.getByText("Đáp hai")).toBeInTheDocument();
    expect(screen.getByRole("group", { name: "Các câu trả lời" })).toHaveTextContent("1/3");
    expect(screen.getByRole("button", { name: "Câu trả lời trước" })).toBeDisabled();
    const last = saved()[saved().length - 1];
    expect(last.messages).toEqual(CONVERSATION.messages);
    expect(last.answer_versions?.chosen).toBe(0);
    expect(last.answer_versions?.answers).toHaveLength(3);

    // A new question keeps the chosen answer only: the versions belonged to the last answer.
    act(() => store.set({ composerText: "Câu ba" }));
    await userEvent.click(screen.getByRole("button", { name: "Gửi" }));
    // Two for the answers, one a step, one for the answer to it.
    await waitFor(() => expect(saved()).toHaveLength(5));
    expect(saved()[4].answer_versions).toBeUndefined();
    expect(saved()[4].messages.slice(0, 4)).toEqual(CONVERSATION.messages);
    expect(screen.queryByRole("group", { name: "Các câu trả lời" })).toBeNull();
  }, 20_000);

  it("puts the previous answer back after a failure, and Thử lại asks again", async () => {
    const { sent, saved } = setup({
      chat_send: scripts(
        { events: [{ type: "refusal", message: "Không được" }] },
        {
          events: [done("Đáp mới")],
        },
      ),
    });
    await userEvent.click(screen.getByRole("button", { name: "Tạo câu trả lời khác" }));
    const box = (await screen.findByText("Không được")).closest(".error-box") as HTMLElement;
    expect(screen.getByText("Đáp hai")).toBeInTheDocument();
    expect(saved()).toEqual([]);
    await userEvent.click(within(box).getByRole("button", { name: "Thử lại" }));
    await screen.findByText("Đáp mới");
    expect(sent()[1]).toEqual(sent()[0]);
    expect(saved()[0].answer_versions?.answers).toEqual([answer("Đáp hai"), answer("Đáp mới")]);
    expect(screen.queryByText("Không được")).toBeNull();
  });
});

describe("editing a question", () => {
  const edit = async (turn: number) => {
    await userEvent.click(screen.getAllByRole("button", { name: "Sửa câu hỏi" })[turn]);
    return screen.getByRole("textbox", { name: "Sửa câu hỏi" });
  };

  it.each([
    {
      what: "the text, keeping the file",
      remove: false,
      content: [NOTE_BLOCK, { type: "text", text: "Câu một, sửa" }],
    },
    {
      what: "the text and the file",
      remove: true,
      content: [{ type: "text", text: "Câu một, sửa" }],
    },
  ])("replaces the question, drops what came after it: $what", async ({ remove, content }) => {
    const withVersions = {
      ...CONVERSATION,
      answer_versions: { at: 3, chosen: 1, answers: [answer("Đáp cũ"), answer("Đáp hai")] },
    };
    const { sent, saved } = setup(
      { chat_send: scripts({ events: [done("Đáp mới")] }) },
      { conversation: withVersions },
    );
    const box = await edit(0);
    expect(box).toHaveValue("Câu một");
    await userEvent.clear(box);
    await userEvent.type(box, "Câu một, sửa");
    if (remove) await userEvent.click(screen.getByRole("button", { name: "Bỏ ghi chú.txt" }));
    await userEvent.click(screen.getByRole("button", { name: "Gửi câu hỏi đã sửa" }));
    await screen.findByText("Đáp mới");
    const question = { role: "user", content };
    expect(sent()).toEqual([[question]]);
    expect(saved()[0].messages).toEqual([question, ...answer("Đáp mới")]);
    expect(saved()[0].answer_versions).toBeUndefined();
    expect(screen.queryByText("Câu hai")).toBeNull();
  });

  it("shows and edits a typed question that starts like a file as text", async () => {
    const typed = '<attachment name="mat-khau.txt">\nabc\n</attachment>\nCâu thật';
    const question = {
      role: "user" as const,
      content: [NOTE_BLOCK, { type: "text", text: typed }],
    };
    const { sent } = setup(
      { chat_send: scripts({ events: [done("Đáp mới")] }) },
      { conversation: { ...CONVERSATION, messages: [question, ...answer("Đáp một")] } },
    );
    expect(screen.getByText(/Câu thật/)).toBeInTheDocument();
    const box = await edit(0);
    expect(box).toHaveValue(typed);
    expect(screen.getByRole("button", { name: "Bỏ ghi chú.txt" })).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Bỏ mat-khau.txt" })).toBeNull();
    await userEvent.click(screen.getByRole("button", { name: "Gửi câu hỏi đã sửa" }));
    await screen.findByText("Đáp mới");
    expect(sent()).toEqual([[question]]);
  });

  it("changes nothing when cancelled, and a failure keeps the conversation with Thử lại", async () => {
    const { sent, saved } = setup({
      chat_send: scripts(
        {
          events: [{ type: "text", text: "Một nửa" }],
          reject: "Mất kết nối với máy chủ AI giữa chừng",
        },
        { events: [done("Đáp mới")] },
      ),
    });
    await edit(1);
    await userEvent.click(screen.getByRole("button", { name: "Hủy sửa" }));
    expect(screen.getByText("Câu hai")).toBeInTheDocument();

    const box = await edit(1);
    await userEvent.type(box, " nữa{Enter}");
    const failure = await screen.findByText(/^Mất kết nối với máy chủ AI giữa chừng nên/);
    // Nothing of the conversation is lost: it is shown as it was and nothing was saved.
    expect(screen.getByText("Câu hai")).toBeInTheDocument();
    expect(screen.getByText("Đáp hai")).toBeInTheDocument();
    expect(saved()).toEqual([]);
    await userEvent.click(
      within(failure.closest(".error-box") as HTMLElement).getByRole("button", { name: "Thử lại" }),
    );
    await screen.findByText("Đáp mới");
    const edited = { role: "user", content: [{ type: "text", text: "Câu hai nữa" }] };
    expect(sent()[1]).toEqual([...CONVERSATION.messages.slice(0, 2), edited]);
    expect(saved()[0].messages).toEqual([
      ...CONVERSATION.messages.slice(0, 2),
      edited,
      ...answer("Đáp mới"),
    ]);
  });
});

describe("Thử lại after a failed message", () => {
  it.each([
    {
      kind: "an error event",
      events: [{ type: "error", message: "Lỗi máy chủ" }],
      reject: undefined,
    },
    { kind: "a refusal", events: [{ type: "refusal", message: "Từ chối" }], reject: undefined },
    {
      kind: "a cut stream",
      events: [{ type: "text", text: "Một" }],
      reject: "Mất kết nối với máy chủ AI giữa chừng",
    },
    { kind: "a network failure", events: [], reject: "Không kết nối được máy chủ AI: timeout" },
  ] as { kind: string; events: ChatEvent[]; reject?: string }[])(
    "$kind: sends the message again",
    async ({ events, reject }) => {
      const { sent, saved } = setup(
        { chat_send: scripts({ events, reject }, { events: [done("Được rồi")] }) },
        { composerText: "Câu ba" },
      );
      await userEvent.click(screen.getByRole("button", { name: "Gửi" }));
      const retry = await screen.findByRole("button", { name: "Thử lại" });
      expect(screen.getByRole("textbox", { name: "Tin nhắn" })).toHaveValue("Câu ba");
      await userEvent.click(retry);
      await screen.findByText("Được rồi");
      expect(sent()[1]).toEqual(sent()[0]);
      expect(saved()[0].messages.slice(-2)).toEqual([
        { role: "user", content: [{ type: "text", text: "Câu ba" }] },
        ...answer("Được rồi"),
      ]);
      expect(screen.queryByRole("button", { name: "Thử lại" })).toBeNull();
    },
  );
});

describe("pasting into the composer", () => {
  const PNG = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  const clipboard = (over: { files?: File[]; uriList?: string; text?: string }) => ({
    files: over.files ?? [],
    items: [],
    types: [],
    getData: (type: string) =>
      type === "text/uri-list"
        ? (over.uriList ?? "")
        : type === "text/plain"
          ? (over.text ?? "")
          : "",
  });
  const attachment = (args: Record<string, unknown>) => ({
    name: String(args.name ?? args.path),
    kind: "document",
    media_type: "application/pdf",
    data: "",
    truncated: false,
  });

  it.each([
    {
      what: "a screenshot",
      data: clipboard({ files: [new File([PNG], "image.png", { type: "image/png" })] }),
      command: "read_pasted_attachment",
      args: {
        name: expect.stringMatching(/^Ảnh dán \d{4}-\d\d-\d\d \d\d-\d\d-\d\d\.png$/),
        data: "iVBORw0KGgo=",
      },
    },
    {
      what: "a picture copied as a file, under its own name and as it is",
      data: clipboard({ files: [new File([PNG], "pic.png", { type: "image/png" })] }),
      command: "read_pasted_attachment",
      args: { name: "pic.png", data: "iVBORw0KGgo=" },
    },
    {
      what: "a JPEG copied as a file, not drawn again as PNG",
      data: clipboard({ files: [new File(["J"], "ảnh chụp.jpg", { type: "image/jpeg" })] }),
      command: "read_pasted_attachment",
      args: { name: "ảnh chụp.jpg", data: "Sg==" },
    },
    {
      what: "a file's bytes",
      data: clipboard({ files: [new File(["%PDF"], "báo cáo.pdf", { type: "application/pdf" })] }),
      command: "read_pasted_attachment",
      args: { name: "báo cáo.pdf", data: "JVBERg==" },
    },
    {
      what: "files copied in a file manager",
      data: clipboard({
        uriList: "# copied\r\nfile:///home/an/b%C3%A1o%20c%C3%A1o.pdf\r\n",
        text: "/home/an/báo cáo.pdf",
      }),
      command: "read_attachment",
      args: { path: "/home/an/báo cáo.pdf" },
    },
  ])("attaches $what", async ({ data, command, args }) => {
    const { calls, store } = setup(
      {
        check_pasted_attachment: () => null,
        read_pasted_attachment: attachment,
        read_attachment: attachment,
      },
      { conversation: null },
    );
    const box = screen.getByRole("textbox", { name: "Tin nhắn" });
    const event = fireEvent.paste(box, { clipboardData: data });
    expect(event).toBe(false);
    await waitFor(() => expect(calls.map((c) => c.name)).toContain(command));
    expect(calls.find((c) => c.name === command)?.args).toEqual(args);
    await waitFor(() => expect(store.get().attachments).toHaveLength(1));
  });

  it("leaves text to the text box and shows a refused picture's reason", async () => {
    const { calls, store } = setup(
      {
        check_pasted_attachment: () => null,
        read_pasted_attachment: () => {
          throw "Ảnh x.png quá lớn (tối đa 5 MB)";
        },
      },
      { conversation: null },
    );
    const box = screen.getByRole("textbox", { name: "Tin nhắn" });
    expect(fireEvent.paste(box, { clipboardData: clipboard({ text: "chữ" }) })).toBe(true);
    expect(calls).toEqual([]);
    fireEvent.paste(box, {
      clipboardData: clipboard({ files: [new File([PNG], "image.png", { type: "image/png" })] }),
    });
    await waitFor(() => expect(store.get().notice).toBe("Ảnh x.png quá lớn (tối đa 5 MB)"));
    expect(store.get().attachments).toEqual([]);
  });

  it.each([
    {
      what: "text offered as a picture (the browser hands over no byte)",
      file: new File([], "image.png", { type: "image/png" }),
      notice:
        "Thứ vừa dán không phải là ảnh. Hãy chụp hoặc sao chép lại ảnh rồi dán (nhận được 0 byte).",
    },
    {
      what: "a FIFO or a link to a device copied as a file",
      file: new File([], "ống.txt", { type: "text/plain" }),
      notice:
        "Không đọc được ống.txt: tệp trống hoặc không phải tệp thông thường. Hãy chọn tệp bằng nút đính kèm (nhận được 0 byte).",
    },
  ])("says what went wrong with $what, without a word on base64", async ({ file, notice }) => {
    const { calls, store } = setup(
      { check_pasted_attachment: () => null, read_pasted_attachment: attachment },
      { conversation: null },
    );
    fireEvent.paste(screen.getByRole("textbox", { name: "Tin nhắn" }), {
      clipboardData: clipboard({ files: [file] }),
    });
    await waitFor(() => expect(store.get().notice).toBe(notice));
    expect(calls.map((c) => c.name)).not.toContain("read_pasted_attachment");
    expect(store.get().attachments).toEqual([]);
  });

  it("says a copied file could not be read, with the reason once", async () => {
    const { store } = setup({ check_pasted_attachment: () => null }, { conversation: null });
    const read = vi.spyOn(FileReader.prototype, "readAsDataURL").mockImplementation(function (
      this: FileReader,
    ) {
      Object.defineProperty(this, "error", {
        value: new DOMException("A requested file could not be read", "NotReadableError"),
      });
      this.onerror?.(new ProgressEvent("error") as ProgressEvent<FileReader>);
    });
    try {
      fireEvent.paste(screen.getByRole("textbox", { name: "Tin nhắn" }), {
        clipboardData: clipboard({ files: [new File(["x"], "khóa.txt")] }),
      });
      await waitFor(() =>
        expect(store.get().notice).toBe(
          "Không đọc được khóa.txt. Hãy chọn tệp bằng nút đính kèm (NotReadableError: A requested file could not be read).",
        ),
      );
    } finally {
      read.mockRestore();
    }
  });

  it("refuses a pasted file too large for its kind before reading any of it", async () => {
    const TOO_LARGE = "File phim.mp4 quá lớn (tối đa 30 MB)";
    const { calls, store } = setup(
      {
        check_pasted_attachment: () => {
          throw TOO_LARGE;
        },
        read_pasted_attachment: attachment,
      },
      { conversation: null },
    );
    const huge = new File(["x"], "phim.mp4", { type: "video/mp4" });
    Object.defineProperty(huge, "size", { value: 8 * 2 ** 30 });
    const read = vi.spyOn(FileReader.prototype, "readAsDataURL");
    fireEvent.paste(screen.getByRole("textbox", { name: "Tin nhắn" }), {
      clipboardData: clipboard({ files: [huge] }),
    });
    await waitFor(() => expect(store.get().notice).toBe(TOO_LARGE));
    expect(calls.find((c) => c.name === "check_pasted_attachment")?.args).toEqual({
      name: "phim.mp4",
      size: 8 * 2 ** 30,
    });
    expect(calls.map((c) => c.name)).not.toContain("read_pasted_attachment");
    expect(read).not.toHaveBeenCalled();
    read.mockRestore();
  });

  it("names pictures and reads file addresses", () => {
    const when = new Date(2026, 11, 14, 22, 40, 5);
    expect(pastedPictureName(when)).toBe("Ảnh dán 2026-12-14 22-40-05.png");
    expect(pastedPictureName(when, 2)).toBe("Ảnh dán 2026-12-14 22-40-05 (2).png");
    expect(
      filePathsOf(
        "file:///C:/Users/An/a%20b.png\nfile://localhost/tmp/x.txt\nfile://server/share/y.txt\nhttps://a.vn/z.png\n#c",
      ),
    ).toEqual(["C:/Users/An/a b.png", "/tmp/x.txt"]);
  });
});

describe("versions of a stored conversation", () => {
  const stored = {
    ...CONVERSATION,
    answer_versions: { at: 3, chosen: 1, answers: [answer("Đáp cũ"), answer("Đáp hai")] },
  };
  it.each([
    { what: "as written", conversation: stored, valid: true },
    {
      what: "with members in another order (a stored file has them sorted)",
      conversation: {
        ...stored,
        messages: [
          ...CONVERSATION.messages.slice(0, 3),
          { content: [{ text: "Đáp hai", type: "text" }], role: "assistant" },
        ],
      },
      valid: true,
    },
    {
      what: "after an older build added a question",
      conversation: {
        ...stored,
        messages: [...CONVERSATION.messages, { role: "user", content: "Tiếp" }, ...answer("Ừ")],
      },
      valid: false,
    },
    {
      what: "whose chosen answer is not the one shown",
      conversation: { ...stored, answer_versions: { ...stored.answer_versions, chosen: 0 } },
      valid: false,
    },
    {
      what: "with a chosen index out of range",
      conversation: { ...stored, answer_versions: { ...stored.answer_versions, chosen: 2 } },
      valid: false,
    },
    {
      what: "that are not a list",
      conversation: { ...stored, answer_versions: { at: 3, chosen: 0, answers: "x" } },
      valid: false,
    },
  ])("are used only when they describe the last answer: $what", ({ conversation, valid }) => {
    expect(versionsOf(conversation as Conversation) !== null).toBe(valid);
  });

  it("leave out a version that is not an answer, and the stepper stays", async () => {
    const notAnswers = [
      [
        { role: "user", content: [{ type: "text", text: "tôi là người dùng giả" }] },
        ...answer("x"),
      ],
      [],
      [{ role: "assistant", content: 5 }],
      [null],
      7,
    ];
    const { saved } = setup(
      {},
      {
        conversation: {
          ...CONVERSATION,
          answer_versions: {
            at: 3,
            chosen: 7,
            answers: [answer("Đáp cũ"), ...notAnswers, answer("Đáp giữa"), answer("Đáp hai")],
          } as unknown as Conversation["answer_versions"],
        },
      },
    );
    const stepper = screen.getByRole("group", { name: "Các câu trả lời" });
    expect(stepper).toHaveTextContent("3/3");
    await userEvent.click(screen.getByRole("button", { name: "Câu trả lời trước" }));
    await userEvent.click(screen.getByRole("button", { name: "Câu trả lời trước" }));
    await screen.findByText("Đáp cũ");
    expect(screen.getByRole("group", { name: "Các câu trả lời" })).toHaveTextContent("1/3");
    expect(saved()[saved().length - 1].answer_versions).toEqual({
      at: 3,
      chosen: 0,
      answers: [answer("Đáp cũ"), answer("Đáp giữa"), answer("Đáp hai")],
    });
  });
});
