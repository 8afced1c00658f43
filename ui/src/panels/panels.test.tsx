import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { Conversation } from "../lib/types";
import { AppProvider } from "../state/appContext";
import { createAppStore, CLOSED_PANELS, type RootState } from "../state/store";
import { installFakeBridge } from "../test/fakeBridge";
import { PanelsHost } from "./index";

type Handlers = Parameters<typeof installFakeBridge>[0];

const ACCOUNT = { name: "An", username: "an@congty.com.vn", kind: "company" };

function open(handlers: Handlers, overrides: Partial<RootState>) {
  const bridge = installFakeBridge(handlers);
  const store = createAppStore(null, { app: { kind: "ready", account: ACCOUNT }, ...overrides });
  render(
    <AppProvider store={store}>
      <PanelsHost />
    </AppProvider>,
  );
  return { store, ...bridge };
}

const apiCalls = (calls: { name: string; args: Record<string, unknown> }[]) =>
  calls
    .filter((c) => c.name === "gateway_api")
    .map((c) => [c.args.method, c.args.path, c.args.body]);

const conversation: Conversation = {
  id: "c1",
  title: "Báo cáo",
  model: "m1",
  updated_at: 1,
  messages: [
    { role: "user", content: "Xin chào" },
    { role: "assistant", content: [{ type: "text", text: "Chào bạn" }] },
  ],
};

describe("memory panel", () => {
  it("shows the empty text, adds an entry as typed and keeps entries when clearing is cancelled", async () => {
    const items: { id: string; content: string }[] = [];
    const { calls } = open(
      {
        gateway_api: ({ method, body }) => {
          if (method === "POST")
            items.push({ id: `m${items.length}`, content: (body as { content: string }).content });
          if (method === "DELETE") items.length = 0;
          return method === "GET" ? { items: [...items] } : {};
        },
        host_confirm: () => false,
      },
      { panels: { ...CLOSED_PANELS, memory: true } },
    );
    expect(await screen.findByText("AI chưa ghi nhớ điều gì về bạn.")).toBeInTheDocument();
    expect(screen.queryByText("Xóa toàn bộ")).not.toBeInTheDocument();

    const input = screen.getByRole("textbox", { name: "Thêm ghi nhớ" });
    const add = screen.getByRole("button", { name: "Thêm" });
    await userEvent.type(input, "   ");
    expect(add).toBeDisabled();
    await userEvent.clear(input);
    await userEvent.type(input, " a ");
    await userEvent.click(add);
    expect(await screen.findByText("a")).toBeInTheDocument();
    expect(apiCalls(calls)).toContainEqual(["POST", "/v1/memory", { content: " a " }]);
    expect(input).toHaveValue("");
    // The field has two lines, so its long example is never cut; Enter adds what was typed.
    expect(input.tagName).toBe("TEXTAREA");
    await userEvent.type(input, "Tôi ở Hà Nội{Enter}");
    expect(await screen.findByText("Tôi ở Hà Nội")).toBeInTheDocument();
    expect(apiCalls(calls)).toContainEqual(["POST", "/v1/memory", { content: "Tôi ở Hà Nội" }]);
    expect(input).toHaveValue("");

    await userEvent.click(screen.getByRole("button", { name: "Xóa toàn bộ" }));
    await waitFor(() => expect(calls.some((c) => c.name === "host_confirm")).toBe(true));
    expect(apiCalls(calls).some(([m]) => m === "DELETE")).toBe(false);
    expect(screen.getByRole("button", { name: "Xóa ghi nhớ: a" })).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Xóa ghi nhớ: Tôi ở Hà Nội" })).toBeInTheDocument();
  });
});

describe("share panel", () => {
  it("creates a share without id, saves it in the conversation and updates with the same id", async () => {
    const share = { id: "s/1", url: "http://127.0.0.1:8765/s/1" };
    const { calls, store } = open(
      { gateway_api: () => share, save_conversation: () => null },
      { conversation, panels: { ...CLOSED_PANELS, share: true } },
    );
    await userEvent.click(screen.getByRole("button", { name: "Tạo link chia sẻ" }));
    expect(await screen.findByRole("textbox", { name: "Link chia sẻ" })).toHaveValue(share.url);
    const first = calls.find((c) => c.name === "gateway_api")?.args;
    expect(first).toEqual({
      method: "POST",
      path: "/v1/shares",
      body: {
        title: "Báo cáo",
        messages: [
          { role: "user", text: "Xin chào", attachments: [] },
          { role: "assistant", text: "Chào bạn", sources: [] },
        ],
      },
    });
    await waitFor(() => expect(calls.some((c) => c.name === "save_conversation")).toBe(true));
    expect(store.get().conversation?.share).toEqual(share);

    await userEvent.click(screen.getByRole("button", { name: "Cập nhật nội dung" }));
    await waitFor(() => expect(apiCalls(calls)).toHaveLength(2));
    expect((apiCalls(calls)[1][2] as { id: string }).id).toBe("s/1");
  });

  it.each([
    ["Không tìm thấy link chia sẻ", true],
    ["Máy chủ bận", false],
  ])("stopping a share answered %s removes it locally: %s", async (error, removed) => {
    const share = { id: "s/1", url: "http://x/s/1" };
    const { calls, store } = open(
      {
        host_confirm: () => true,
        gateway_api: () => Promise.reject(error),
        save_conversation: () => null,
      },
      { conversation: { ...conversation, share }, panels: { ...CLOSED_PANELS, share: true } },
    );
    await userEvent.click(screen.getByRole("button", { name: "Ngừng chia sẻ" }));
    await waitFor(() => expect(apiCalls(calls)).toHaveLength(1));
    expect(apiCalls(calls)[0]).toEqual(["DELETE", "/v1/shares/s%2F1", null]);
    if (removed) {
      await screen.findByRole("button", { name: "Tạo link chia sẻ" });
      expect(store.get().conversation).not.toHaveProperty("share");
    } else {
      expect(await screen.findByRole("alert")).toHaveTextContent(error);
      expect(store.get().conversation?.share).toEqual(share);
    }
  });
});

describe("connections panel", () => {
  const PERMISSIONS = [
    { id: "mail", label: "Gmail", description: "Đọc thư" },
    { id: "cal", label: "Lịch", description: "Xem lịch" },
    { id: "drive", label: "Drive", description: "Đọc tài liệu" },
  ];
  const notConnected = {
    available: [{ provider: "google" }, { provider: "microsoft" }],
    connected: [],
    permissions: { google: PERMISSIONS },
  };

  afterEach(() => vi.useRealTimers());

  it("asks for at least one permission before starting a Google sign-in", async () => {
    const { calls } = open(
      { connections_list: () => notConnected },
      { panels: { ...CLOSED_PANELS, connections: true } },
    );
    const boxes = await screen.findAllByRole("checkbox");
    expect(boxes.map((b) => (b as HTMLInputElement).checked)).toEqual([true, true, true]);
    for (const box of boxes) await userEvent.click(box);
    await userEvent.click(screen.getByRole("button", { name: "Kết nối Google" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Hãy tích ít nhất một quyền.");
    expect(calls.some((c) => c.name === "connection_start")).toBe(false);
  });

  it("waits for the browser sign-in across closing the panel, then follows the new record", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    let record: Record<string, unknown> = notConnected;
    const { calls, store } = open(
      { connections_list: () => record, connection_start: () => null },
      {
        user: { connections: { company_m365: true } },
        panels: { ...CLOSED_PANELS, connections: true },
      },
    );
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    await user.click((await screen.findAllByRole("checkbox"))[2]);
    await user.click(screen.getByRole("button", { name: "Kết nối Google" }));
    expect(await screen.findByText(/Đang chờ đăng nhập trên trình duyệt/)).toBeInTheDocument();
    expect(calls.find((c) => c.name === "connection_start")?.args).toEqual({
      provider: "google",
      permissions: ["mail", "cal"],
    });

    act(() => store.set({ panels: CLOSED_PANELS }));
    await act(() => vi.advanceTimersByTimeAsync(4000));
    act(() => store.set({ panels: { ...CLOSED_PANELS, connections: true } }));
    expect(await screen.findByText(/Đang chờ đăng nhập trên trình duyệt/)).toBeInTheDocument();

    record = {
      ...notConnected,
      connected: [
        {
          provider: "google",
          account_email: "an@gmail.com",
          connected_at: "t1",
          permissions: ["mail", "cal"],
        },
      ],
    };
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(await screen.findByText("Đã kết nối: an@gmail.com")).toBeInTheDocument();
    // Each button names its provider for screen readers.
    expect(screen.getByRole("button", { name: "Ngắt kết nối Google" })).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Kết nối Microsoft 365" })).toBeInTheDocument();
    expect(screen.queryByText(/Đang chờ đăng nhập/)).not.toBeInTheDocument();
    expect(store.get().user?.connections).toEqual({ ...record, company_m365: true });
    const entry = screen.getByText("Đã kết nối: an@gmail.com").closest("li") as HTMLElement;
    expect(within(entry).getByText("chưa cấp")).toBeInTheDocument();
  });

  it("opens with the focus inside while a sign-in waits, and its Hủy ends the wait", async () => {
    const { store } = open(
      { connections_list: () => notConnected, connection_start: () => null },
      { panels: { ...CLOSED_PANELS, connections: true } },
    );
    await userEvent.click(await screen.findByRole("button", { name: "Kết nối Google" }));
    await screen.findByText(/Đang chờ đăng nhập/);
    await userEvent.keyboard("{Escape}");
    expect(store.get().panels.connections).toBe(false);
    const behind = document.body.appendChild(document.createElement("button"));
    behind.focus();

    // Reopened while Google waits: its permissions and "Kết nối Microsoft 365" are disabled, and
    // the focus still goes in and stays in.
    act(() => store.set({ panels: { ...CLOSED_PANELS, connections: true } }));
    const dialog = await screen.findByRole("dialog");
    expect(dialog).toContainElement(document.activeElement as HTMLElement);
    for (let i = 0; i < 4; i++) {
      await userEvent.tab();
      expect(dialog).toContainElement(document.activeElement as HTMLElement);
    }
    expect(screen.getByRole("button", { name: "Kết nối Microsoft 365" })).toBeDisabled();

    const cancel = screen.getByRole("button", { name: "Hủy chờ đăng nhập Google" });
    cancel.focus();
    await userEvent.keyboard("{Enter}");
    expect(screen.queryByText(/Đang chờ đăng nhập/)).not.toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Kết nối Microsoft 365" })).toBeEnabled();
    await waitFor(() =>
      expect(screen.getByRole("button", { name: "Kết nối Google" })).toHaveFocus(),
    );
    behind.remove();
  });

  it("keeps the focus in the panel when a disconnect leaves a disabled button", async () => {
    const googleConnected = {
      available: [{ provider: "google" }, { provider: "microsoft" }],
      connected: [{ provider: "google", account_email: "an@gmail.com", connected_at: "t1" }],
    };
    let record: Record<string, unknown> = googleConnected;
    const microsoftConnected = {
      ...googleConnected,
      connected: [{ provider: "microsoft", account_email: "an@congty.vn", connected_at: "t2" }],
    };
    vi.useFakeTimers({ shouldAdvanceTime: true });
    open(
      {
        connections_list: () => record,
        connection_start: () => null,
        connection_remove: () => {
          record = { ...googleConnected, connected: [] };
          return null;
        },
        host_confirm: () => true,
      },
      { panels: { ...CLOSED_PANELS, connections: true } },
    );
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    await user.click(await screen.findByRole("button", { name: "Kết nối Microsoft 365" }));
    await screen.findByText(/Đang chờ đăng nhập/);
    screen.getByRole("button", { name: "Ngắt kết nối Google" }).focus();
    await user.keyboard("{Enter}");
    const connect = await screen.findByRole("button", { name: "Kết nối Google" });
    expect(connect).toBeDisabled();
    // The button that replaced the pressed one cannot take the focus yet: the panel holds it.
    await waitFor(() => expect(screen.getByRole("dialog")).toHaveFocus());
    record = microsoftConnected;
    await act(() => vi.advanceTimersByTimeAsync(2000));
    await waitFor(() => expect(connect).toHaveFocus());
  });

  it("gives up after the 151st reload", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const { calls } = open(
      { connections_list: () => notConnected, connection_start: () => null },
      { panels: { ...CLOSED_PANELS, connections: true } },
    );
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    await user.click(await screen.findByRole("button", { name: "Kết nối Microsoft 365" }));
    await screen.findByText(/Đang chờ đăng nhập/);
    const reloads = () => calls.filter((c) => c.name === "connections_list").length - 1;
    await act(() => vi.advanceTimersByTimeAsync(150 * 2000));
    expect(reloads()).toBe(150);
    expect(screen.getByText(/Đang chờ đăng nhập/)).toBeInTheDocument();
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(reloads()).toBe(151);
    expect(screen.queryByText(/Đang chờ đăng nhập/)).not.toBeInTheDocument();
    await act(() => vi.advanceTimersByTimeAsync(10000));
    expect(reloads()).toBe(151);
  });
});

describe("the focus while a panel is open", () => {
  const share = { id: "s1", url: "http://x/s/s1" };
  const record = { available: [{ provider: "microsoft" }], connected: [] };

  it.each<{
    name: string;
    panel: "share" | "connections";
    overrides: Partial<RootState>;
    press: string;
    focused: () => HTMLElement;
  }>([
    {
      name: "the copy button after a link is made",
      panel: "share",
      overrides: { conversation },
      press: "Tạo link chia sẻ",
      focused: () => screen.getByRole("button", { name: "Sao chép" }),
    },
    {
      name: "the make-link button after sharing stops",
      panel: "share",
      overrides: { conversation: { ...conversation, share } },
      press: "Ngừng chia sẻ",
      focused: () => screen.getByRole("button", { name: "Tạo link chia sẻ" }),
    },
    {
      name: "the waiting line after a connection starts",
      panel: "connections",
      overrides: {},
      press: "Kết nối Microsoft 365",
      focused: () => screen.getByRole("button", { name: "Hủy chờ đăng nhập Microsoft 365" }),
    },
  ])(
    "goes to $name, and Escape then closes the panel",
    async ({ panel, overrides, press, focused }) => {
      const { store } = open(
        {
          gateway_api: ({ method }) => (method === "POST" ? share : {}),
          save_conversation: () => null,
          host_confirm: () => true,
          connections_list: () => record,
          connection_start: () => null,
        },
        { ...overrides, panels: { ...CLOSED_PANELS, [panel]: true } },
      );
      const button = await screen.findByRole("button", { name: press });
      button.focus();
      await userEvent.keyboard("{Enter}");
      await waitFor(() => expect(focused()).toHaveFocus());
      const dialog = screen.getByRole("dialog");
      await userEvent.tab();
      expect(dialog).toContainElement(document.activeElement as HTMLElement);
      await userEvent.keyboard("{Escape}");
      expect(store.get().panels[panel]).toBe(false);
    },
  );
});
