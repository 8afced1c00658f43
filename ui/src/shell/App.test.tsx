import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { installFakeBridge } from "../test/fakeBridge";
import { App } from "./App";
import { PROJECT_CHIP_TIP } from "./MainScreen";
import { AppProvider } from "../state/appContext";
import { createAppStore, type RootState } from "../state/store";

type Handlers = Parameters<typeof installFakeBridge>[0];

const ACCOUNT = { name: "Nguyễn Văn An", username: "an@congty.com.vn", kind: "company" };
const CONFIG = { gateway_url: "https://ai.congty.com.vn", config_path: "/c.json", locked: true };
const USER = {
  models: [
    { id: "m1", label: "Nhanh" },
    { id: "m2", label: "Sâu" },
  ],
  default_model: "m1",
  features: { projects: true, memory: true, web_search: true, share: true },
  month_spent_usd: 1,
  budget_usd: 10,
};

/** The commands of a signed-in start with an empty store; tests override what they need. */
const readyHandlers: Handlers = {
  gateway_locked: () => true,
  get_config: () => CONFIG,
  auth_status: () => ACCOUNT,
  get_me: () => USER,
  list_conversations: () => [],
  list_projects: () => [],
  check_update: () => null,
  server_info: () => ({ company: { client_id: "c" }, personal: {} }),
};

function start(handlers: Handlers, overrides: Partial<RootState> = {}) {
  const bridge = installFakeBridge({ ...readyHandlers, ...handlers });
  const store = createAppStore(null, overrides);
  render(
    <AppProvider store={store}>
      <App />
    </AppProvider>,
  );
  return { store, ...bridge };
}

const names = (calls: { name: string }[]) => calls.map((c) => c.name);

describe("start-up flow", () => {
  it.each<{ name: string; handlers: Handlers; heading: string; alert: string | null }>([
    {
      name: "locked gateway unreachable",
      handlers: {
        get_config: () => Promise.reject("Không kết nối được https://ai.congty.com.vn."),
      },
      heading: "Chưa kết nối được máy chủ AI",
      alert: "Không kết nối được https://ai.congty.com.vn.",
    },
    {
      name: "locked gateway not configured shows the marker as the message",
      handlers: { get_config: () => Promise.reject("NOT_CONFIGURED") },
      heading: "Chưa kết nối được máy chủ AI",
      alert: "NOT_CONFIGURED",
    },
    {
      name: "unlocked build with an invalid file",
      handlers: {
        gateway_locked: () => false,
        get_config: () => Promise.reject("Tệp cấu hình không hợp lệ"),
      },
      heading: "Kết nối máy chủ AI",
      alert: "Tệp cấu hình không hợp lệ",
    },
    {
      name: "gateway_locked failing counts as unlocked",
      handlers: {
        gateway_locked: () => Promise.reject("x"),
        get_config: () => Promise.reject("NOT_CONFIGURED"),
      },
      heading: "Kết nối máy chủ AI",
      alert: null,
    },
    {
      name: "nobody signed in",
      handlers: { auth_status: () => null },
      heading: "Veltrim",
      alert: null,
    },
    {
      name: "auth_status failing",
      handlers: { auth_status: () => Promise.reject("Không đọc được thông tin đăng nhập") },
      heading: "Veltrim",
      alert: "Không đọc được thông tin đăng nhập",
    },
  ])("$name", async ({ handlers, heading, alert }) => {
    start(handlers);
    expect(await screen.findByRole("heading", { level: 1, name: heading })).toBeInTheDocument();
    if (alert) expect(screen.getByRole("alert")).toHaveTextContent(alert);
    else expect(screen.queryByRole("alert")).toBeNull();
  });

  it("the connection-error card gives the hint once and keeps its heading's last words together", async () => {
    start({
      get_config: () =>
        Promise.reject(
          "Không kết nối được https://ai.congty.com.vn. Kiểm tra lại địa chỉ hoặc mạng.",
        ),
    });
    const heading = await screen.findByRole("heading", { name: "Chưa kết nối được máy chủ AI" });
    expect(within(heading).getByText("máy chủ AI")).toHaveClass("nowrap");
    expect(screen.getByRole("alert").textContent).toBe(
      "Không kết nối được https://ai.congty.com.vn.",
    );
    expect(
      screen.getByText("Kiểm tra mạng (hoặc VPN công ty) rồi thử lại. Nếu vẫn lỗi, báo IT."),
    ).toBeInTheDocument();
  });

  it("shows the loading text first and reaches the main screen with an account", async () => {
    const { calls } = start({});
    expect(screen.getByText("Đang khởi động…")).toBeInTheDocument();
    expect(await screen.findByText(/Chào buổi .*, An/)).toBeInTheDocument();
    expect(names(calls).slice(0, 3)).toEqual(["gateway_locked", "get_config", "auth_status"]);
    await waitFor(() =>
      expect(names(calls)).toEqual(
        expect.arrayContaining(["get_me", "list_conversations", "list_projects", "check_update"]),
      ),
    );
  });

  it("'Thử lại' runs the flow again and leads to the sign-in card once the gateway answers", async () => {
    let reachable = false;
    start({
      get_config: () => (reachable ? CONFIG : Promise.reject("Không kết nối được")),
      auth_status: () => null,
    });
    await screen.findByRole("heading", { name: "Chưa kết nối được máy chủ AI" });
    reachable = true;
    await userEvent.click(screen.getByRole("button", { name: "Thử lại" }));
    expect(await screen.findByText("Chọn cách đăng nhập")).toBeInTheDocument();
  });

  it("the setup form shows the failure, then a successful setup runs the flow", async () => {
    let configured = false;
    const { calls } = start({
      gateway_locked: () => false,
      get_config: () => (configured ? CONFIG : Promise.reject("NOT_CONFIGURED")),
      setup_gateway: ({ address }) => {
        if (address !== "ai.congty.com.vn")
          return Promise.reject("Địa chỉ này không phải máy chủ AI");
        configured = true;
        return "https://ai.congty.com.vn";
      },
      auth_status: () => null,
    });
    const field = await screen.findByRole("textbox", { name: "Địa chỉ máy chủ AI" });
    expect(field).toHaveFocus();
    expect(field).toHaveAttribute("placeholder", "Ví dụ: ai.congty.com.vn");
    await userEvent.type(field, "sai{Enter}");
    expect(await screen.findByRole("alert")).toHaveTextContent("Địa chỉ này không phải máy chủ AI");
    await userEvent.clear(field);
    await userEvent.type(field, "ai.congty.com.vn");
    await userEvent.click(screen.getByRole("button", { name: "Tiếp tục" }));
    expect(await screen.findByText("Máy chủ: ai.congty.com.vn")).toBeInTheDocument();
    expect(calls.filter((c) => c.name === "setup_gateway").map((c) => c.args.address)).toEqual([
      "sai",
      "ai.congty.com.vn",
    ]);
  });

  it("'Đổi' on the sign-in card resets the configuration and shows the setup form", async () => {
    const { calls } = start({
      gateway_locked: () => false,
      auth_status: () => null,
      reset_config: () => Promise.reject("busy"),
    });
    await userEvent.click(await screen.findByRole("button", { name: "Đổi" }));
    expect(await screen.findByRole("heading", { name: "Kết nối máy chủ AI" })).toBeInTheDocument();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(names(calls)).toContain("reset_config");
  });
});

describe("main screen", () => {
  it.each([
    ["a stored model still offered is kept", "m2", "m2"],
    ["a stored model no longer offered becomes the default", "old", "m1"],
  ])("%s", async (_name, stored, expected) => {
    const { store } = start({}, { model: stored });
    await waitFor(() => expect(store.get().user).not.toBeNull());
    expect(store.get().model).toBe(expected);
  });

  it.each([
    ["get_me", { get_me: () => Promise.reject("NOT_SIGNED_IN") }],
    ["list_conversations", { list_conversations: () => Promise.reject("NOT_SIGNED_IN") }],
  ])("an expired session in %s returns to the sign-in card", async (_name, handlers) => {
    start(handlers);
    expect(await screen.findByRole("alert")).toHaveTextContent(
      "Phiên đăng nhập đã hết hạn, hãy đăng nhập lại.",
    );
    expect(screen.getByRole("heading", { level: 1, name: "Veltrim" })).toBeInTheDocument();
  });

  it("any other failure of get_me goes to the notice bar, which closes", async () => {
    start({ get_me: () => Promise.reject("Máy chủ trả lỗi 502") });
    const text = await screen.findByText("Máy chủ trả lỗi 502");
    expect(text.closest('[role="status"]')).not.toBeNull();
    const notice = text.closest<HTMLElement>('[role="status"]') ?? document.body;
    await userEvent.click(within(notice).getByRole("button", { name: "Đóng thông báo" }));
    expect(screen.queryByText("Máy chủ trả lỗi 502")).toBeNull();
  });

  it("a suggestion chip replaces what was typed without sending", async () => {
    const { store, calls } = start({});
    const box = await screen.findByRole("textbox", { name: "Tin nhắn" });
    expect(box).toHaveAttribute("placeholder", "Hôm nay mình giúp gì được bạn?");
    await userEvent.type(box, "xin chào");
    await userEvent.click(
      screen.getByRole("button", { name: "Tuần sau tôi có những cuộc họp nào?" }),
    );
    expect(store.get().composerText).toBe("Tuần sau tôi có những cuộc họp nào?");
    expect(names(calls)).not.toContain("chat_send");
    // The text box takes the focus, so Enter sends the chosen text.
    expect(box).toHaveFocus();
  });

  it("the top bar shows title, project chip and share state of the open conversation", async () => {
    const { store } = start({
      list_projects: () => [
        { id: "p1", name: "Báo cáo quý", instructions: "", file_names: [], updated_at: 1 },
      ],
    });
    await screen.findByText(/Chào buổi/);
    await waitFor(() => expect(store.get().projects).toHaveLength(1));
    act(() =>
      store.set({
        conversation: {
          id: "c1",
          title: "Kế hoạch",
          model: "m1",
          updated_at: 1,
          project_id: "p1",
          messages: [{ role: "user", content: "a" }],
          share: { id: "s", url: "https://x" },
        },
      }),
    );
    expect(screen.getByRole("heading", { name: "Kế hoạch" })).toHaveAttribute("title", "Kế hoạch");
    // The chip's folder is the interface's own drawing, not an emoji that may have no font.
    const chip = screen.getByRole("button", { name: "Báo cáo quý" });
    expect(chip.querySelector("svg")).not.toBeNull();
    expect(chip.textContent).not.toMatch(/\p{Extended_Pictographic}/u);
    await userEvent.click(chip);
    expect(store.get().panels.projects).toEqual({ editId: "p1" });
    await userEvent.keyboard("{Escape}");
    const share = screen.getByRole("button", { name: "Đã chia sẻ" });
    act(() => store.set({ pending: { text: "", tools: [] } }));
    expect(share).toBeDisabled();
  });

  it("a new conversation in a project names it on the welcome screen", async () => {
    start(
      {
        list_projects: () => [
          { id: "p1", name: "Dự án A", instructions: "", file_names: [], updated_at: 1 },
        ],
      },
      { pendingProject: "p1" },
    );
    expect(await screen.findByText("Dự án A", { selector: "strong" })).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Dự án A" })).toHaveAttribute(
      "title",
      PROJECT_CHIP_TIP,
    );
  });

  it("log-out clears the conversation and shows the sign-in card; a failed one stays", async () => {
    let fail = true;
    const { store } = start({ logout: () => (fail ? Promise.reject("lỗi") : null) });
    await screen.findByText(/Chào buổi/);
    const { logOut } = await import("../state/rootOps");
    act(() =>
      store.set({ conversation: { id: "c", title: "t", model: "m", updated_at: 0, messages: [] } }),
    );
    await act(() => logOut(store));
    expect(store.get().app.kind).toBe("ready");
    fail = false;
    await act(() => logOut(store));
    expect(store.get().app).toEqual({ kind: "signed_out", error: null });
    expect(store.get().conversation).toBeNull();
  });

  it("the first message from the welcome screen leaves the focus in the composer, and Escape stops", async () => {
    const { calls } = start({ chat_send: () => new Promise(() => {}), chat_cancel: () => null });
    const box = await screen.findByRole("textbox", { name: "Tin nhắn" });
    await userEvent.type(box, "Xin chào{Enter}");
    expect(await screen.findByText("Đang suy nghĩ…")).toBeInTheDocument();
    const composer = screen.getByRole("textbox", { name: "Tin nhắn" });
    expect(composer).not.toBe(box);
    expect(composer).toHaveFocus();
    // Escape stops the answer also when the focus is on another control of the main screen.
    screen.getByRole("button", { name: "Đoạn chat mới" }).focus();
    await userEvent.keyboard("{Escape}");
    await waitFor(() => expect(names(calls)).toContain("chat_cancel"));
  });

  it("the composer takes the focus when the window gains it, unless a dialog is open", async () => {
    const { store } = start({ gateway_api: () => ({ items: [] }) });
    const box = await screen.findByRole("textbox", { name: "Tin nhắn" });
    screen.getByRole("button", { name: "Đoạn chat mới" }).focus();
    fireEvent.focus(window);
    expect(box).toHaveFocus();
    act(() => store.set({ panels: { ...store.get().panels, memory: true } }));
    const dialog = await screen.findByRole("dialog", { name: "Bộ nhớ" });
    // A native OK/Cancel box took the window's focus and gives it back.
    fireEvent.focus(window);
    expect(dialog).toContainElement(document.activeElement as HTMLElement);
  });

  it("a narrow window's menu button opens the sidebar as a drawer that Escape and a press outside close", async () => {
    const conversations = [{ id: "c1", title: "Báo cáo quý", updated_at: 1, project_id: null }];
    const { store, calls } = start({
      list_conversations: () => conversations,
      load_conversation: () => ({
        id: "c1",
        title: "Báo cáo quý",
        model: "m1",
        updated_at: 1,
        messages: [],
      }),
      logout: () => null,
    });
    const menuButton = await screen.findByRole("button", { name: "Mở thanh bên" });
    expect(menuButton).toHaveAttribute("aria-expanded", "false");

    await userEvent.click(menuButton);
    let drawer = screen.getByRole("dialog", { name: "Thanh bên" });
    expect(within(drawer).getByRole("button", { name: "Đóng thanh bên" })).toHaveFocus();
    expect(menuButton).toHaveAttribute("aria-expanded", "true");
    await userEvent.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(menuButton).toHaveFocus();

    await userEvent.click(menuButton);
    fireEvent.mouseDown(screen.getByRole("dialog", { name: "Thanh bên" }).parentElement as Element);
    expect(screen.queryByRole("dialog")).toBeNull();

    // Opening a conversation from the drawer closes it.
    await userEvent.click(menuButton);
    drawer = screen.getByRole("dialog", { name: "Thanh bên" });
    await userEvent.click(await within(drawer).findByRole("button", { name: "Báo cáo quý" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    await waitFor(() => expect(names(calls)).toContain("load_conversation"));

    // The account menu and sign-out are there too; Escape closes the menu before the drawer.
    await userEvent.click(menuButton);
    drawer = screen.getByRole("dialog", { name: "Thanh bên" });
    await userEvent.click(within(drawer).getByRole("button", { name: /Nguyễn Văn An/ }));
    await userEvent.keyboard("{Escape}");
    expect(within(drawer).queryByRole("menu")).toBeNull();
    expect(screen.getByRole("dialog", { name: "Thanh bên" })).toBe(drawer);
    await userEvent.click(within(drawer).getByRole("button", { name: /Nguyễn Văn An/ }));
    await userEvent.click(within(drawer).getByRole("menuitem", { name: "Đăng xuất" }));
    await waitFor(() => expect(store.get().app.kind).toBe("signed_out"));
  });

  it("dropped files are attached while ready", async () => {
    const { store, dropFiles } = start({
      read_attachment: ({ path }) =>
        path === "/bad"
          ? Promise.reject("File quá lớn")
          : {
              name: String(path),
              kind: "text",
              media_type: "text/plain",
              data: "x",
              truncated: false,
            },
    });
    await screen.findByText(/Chào buổi/);
    act(() => dropFiles("enter", []));
    expect(store.get().dragging).toBe(true);
    act(() => dropFiles("drop", ["/a", "/bad", "/b"]));
    expect(store.get().dragging).toBe(false);
    await waitFor(() => expect(store.get().attachments.map((a) => a.name)).toEqual(["/a", "/b"]));
    expect(store.get().notice).toBe("File quá lớn");
  });
});

describe("update offer", () => {
  it("keeps the first offer, shows progress, and brings the buttons back on failure", async () => {
    let version = "0.8.0";
    let finishInstall: (error: string) => void = () => {};
    const { store } = start({
      check_update: () => ({ version, notes: "Sửa lỗi." }),
      install_update: (_args, emit) =>
        new Promise((_resolve, reject) => {
          emit("onProgress", { downloaded: 50, total: 200 });
          finishInstall = reject;
        }),
    });
    expect(await screen.findByText("Có bản Veltrim 0.8.0 mới.")).toBeInTheDocument();
    version = "0.9.0";
    const { checkForUpdate } = await import("./update");
    await act(() => checkForUpdate(store));
    expect(screen.getByText("Có bản Veltrim 0.8.0 mới.")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Cập nhật" }));
    expect(await screen.findByText("Đang tải 25%… app sẽ tự mở lại")).toBeInTheDocument();
    act(() => finishInstall("Cập nhật thất bại: chữ ký sai"));
    expect(await screen.findByText("Cập nhật thất bại: chữ ký sai")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Cập nhật" })).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Để sau" }));
    expect(screen.queryByText(/Có bản Veltrim/)).toBeNull();
  });

  it.each<[string, () => unknown, string[]]>([
    ["cancelled", () => false, []],
    ["failed", () => Promise.reject("no dialog"), []],
    ["confirmed", () => true, ["install_update"]],
  ])("while an answer streams, a %s confirmation decides", async (_name, answer, expected) => {
    const { store, calls } = start({
      check_update: () => ({ version: "0.8.0", notes: null }),
      host_confirm: answer,
      install_update: () => new Promise(() => {}),
    });
    await screen.findByText("Có bản Veltrim 0.8.0 mới.");
    act(() => store.set({ pending: { text: "", tools: [] } }));
    await userEvent.click(screen.getByRole("button", { name: "Cập nhật" }));
    await waitFor(() => expect(names(calls)).toContain("host_confirm"));
    expect(calls.find((c) => c.name === "host_confirm")?.args.message).toBe(
      "AI đang trả lời. Cập nhật bây giờ sẽ dừng câu trả lời. Tiếp tục?",
    );
    // Let a wrongly started install reach the host before looking.
    await act(() => new Promise((resolve) => setTimeout(resolve, 20)));
    expect(names(calls).filter((n) => n === "install_update")).toEqual(expected);
  });

  it.each([
    [{ downloaded: 10, total: null }, 0],
    [{ downloaded: 10, total: 0 }, 0],
    [{ downloaded: 1, total: 3 }, 33],
    [{ downloaded: 2, total: 3 }, 67],
  ])("progress %j gives %s percent", async (message, percent) => {
    const { progressPercent } = await import("./update");
    expect(progressPercent(message)).toBe(percent);
  });

  it("checks every six hours while ready and stops after leaving", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const { store, calls } = start({});
      await screen.findByText(/Chào buổi/);
      const checks = () => names(calls).filter((n) => n === "check_update").length;
      await waitFor(() => expect(checks()).toBe(1));
      await act(() => vi.advanceTimersByTimeAsync(21_600_000));
      expect(checks()).toBe(2);
      act(() => store.set({ app: { kind: "signed_out", error: null } }));
      await act(() => vi.advanceTimersByTimeAsync(2 * 21_600_000));
      expect(checks()).toBe(2);
    } finally {
      vi.useRealTimers();
    }
  });
});
