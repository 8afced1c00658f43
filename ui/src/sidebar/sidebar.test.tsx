import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { keepFocus } from "../lib/focus";
import type { Attachment, Project, UserRecord } from "../lib/types";
import { AppProvider } from "../state/appContext";
import { CLOSED_PANELS, createAppStore, type RootState } from "../state/store";
import { installFakeBridge } from "../test/fakeBridge";
import { ProjectsDialogHost } from "./ProjectsDialog";
import { avatarLetter, Sidebar } from "./Sidebar";

type Handlers = Parameters<typeof installFakeBridge>[0];

const ACCOUNT = { name: "Nguyễn Văn An", username: "an@congty.com.vn", kind: "company" };

function mount(handlers: Handlers, overrides: Partial<RootState>) {
  const bridge = installFakeBridge(handlers);
  const store = createAppStore(null, { app: { kind: "ready", account: ACCOUNT }, ...overrides });
  render(
    <AppProvider store={store}>
      <Sidebar />
      <ProjectsDialogHost />
    </AppProvider>,
  );
  return { store, ...bridge };
}

/** The sidebar over `list`, where a delete (always confirmed) removes the conversation. */
function mountDeletable(list: RootState["conversations"]) {
  let conversations = list;
  return mount(
    {
      host_confirm: () => true,
      delete_conversation: ({ id }) => {
        conversations = conversations.filter((c) => c.id !== id);
        return null;
      },
      list_conversations: () => conversations,
    },
    { conversations },
  );
}

const names = (calls: { name: string }[]) => calls.map((c) => c.name);
const file = (name: string): Attachment => ({
  name,
  kind: "text",
  media_type: "text/plain",
  data: "x",
  truncated: false,
});

describe("sidebar", () => {
  it.each([
    [{ name: "  an ", username: "u" }, "A"],
    [{ name: " ", username: "ébc" }, "É"],
    [{ name: "", username: "" }, "?"],
  ])("avatar letter of %j is %s", (account, letter) => {
    expect(avatarLetter({ kind: "personal", ...account })).toBe(letter);
  });

  it("shows the empty history, the budget in dollars and the warning above 85 %", async () => {
    const user: UserRecord = {
      features: { projects: false, memory: true },
      month_spent_usd: 8.6,
      budget_usd: 10,
    };
    mount({}, { user, memory: true });
    expect(screen.getByText("Chưa có hội thoại nào.")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: /Dự án/ })).not.toBeInTheDocument();
    expect(screen.getByRole("button", { name: /Bộ nhớ/ })).toHaveTextContent("Bật");
    expect(screen.getByRole("img", { name: "Sắp hết hạn mức tháng" })).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: /Nguyễn Văn An/ }));
    expect(screen.getByText(/^Đã dùng tháng này/).closest("p")).toHaveTextContent(
      "Đã dùng tháng này: $8.60 / $10.00",
    );
    // The label on its line, the two amounts on the next, never wrapped apart.
    expect(screen.getByText(/^Đã dùng tháng này/)).toHaveClass("side-budget-label");
    expect(screen.getByText("$8.60 / $10.00")).toHaveClass("side-budget-amounts", "nowrap");
  });

  it("opens the account menu from the keyboard; Escape gives the focus back", async () => {
    mount({}, { user: { month_spent_usd: 1, budget_usd: 10 } });
    const button = screen.getByRole("button", { name: /Nguyễn Văn An/ });
    button.focus();
    await userEvent.keyboard("{Enter}");
    expect(screen.getByRole("menu", { name: "Tài khoản" })).toBeInTheDocument();
    expect(screen.getByRole("menuitem", { name: /^Phím tắt/ })).toHaveFocus();
    await userEvent.keyboard("{ArrowDown}");
    expect(screen.getByRole("menuitem", { name: "Đăng xuất" })).toHaveFocus();
    await userEvent.keyboard("{ArrowDown}");
    expect(screen.getByRole("menuitem", { name: /^Phím tắt/ })).toHaveFocus();
    await userEvent.keyboard("{Escape}");
    expect(screen.queryByRole("menu")).toBeNull();
    expect(button).toHaveFocus();
  });

  it("the collapsed avatar is a button that opens the account menu with sign-out", async () => {
    const { calls } = mount({ logout: () => null }, { sidebarCollapsed: true, user: {} });
    const avatar = screen.getByRole("button", { name: "Nguyễn Văn An, Tài khoản công ty" });
    expect(avatar).toHaveAttribute("title", "Nguyễn Văn An");
    avatar.focus();
    await userEvent.keyboard("{Enter}");
    await userEvent.keyboard("{ArrowDown}");
    expect(screen.getByRole("menuitem", { name: "Đăng xuất" })).toHaveFocus();
    await userEvent.keyboard("{Enter}");
    await waitFor(() => expect(names(calls)).toContain("logout"));
  });

  it("keeps the projects button when collapsed, whatever the feature flag says", () => {
    mount({}, { user: { features: { projects: false } }, sidebarCollapsed: true });
    expect(screen.getByRole("navigation", { name: "Thanh bên (thu gọn)" })).toBeInTheDocument();
    expect(screen.getByTitle("Dự án")).toBeInTheDocument();
  });

  it("deletes a conversation only after OK and ignores opening while an answer streams", async () => {
    let answer = false;
    const conversations = [
      { id: "c1", title: "Một", updated_at: 2, project_id: "gone" },
      { id: "c2", title: "Hai", updated_at: 1, project_id: null },
    ];
    const { calls } = mount(
      {
        host_confirm: () => answer,
        delete_conversation: () => null,
        list_conversations: () => conversations,
        load_conversation: () => ({}),
      },
      { conversations, pending: { text: "", tools: [] } },
    );
    // A project that is no longer listed leaves the plain title as tooltip.
    expect(screen.getByTitle("Một")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Xóa hội thoại Một" }));
    await waitFor(() => expect(names(calls)).toContain("host_confirm"));
    expect(calls.find((c) => c.name === "host_confirm")?.args.message).toBe('Xóa hội thoại "Một"?');
    expect(names(calls)).not.toContain("delete_conversation");
    answer = true;
    await userEvent.click(screen.getByRole("button", { name: "Xóa hội thoại Hai" }));
    await waitFor(() => expect(names(calls)).toContain("list_conversations"));
    expect(calls.find((c) => c.name === "delete_conversation")?.args).toEqual({ id: "c2" });

    await userEvent.click(screen.getByTitle("Một"));
    expect(names(calls)).not.toContain("load_conversation");
  });

  describe("keeps the focus where the user works", () => {
    let stop = () => {};
    beforeEach(() => {
      // The root of the interface keeps it; these tests mount the sidebar alone.
      stop = keepFocus();
    });
    afterEach(() => stop());

    it.each([
      { titles: ["Một", "Hai", "Ba"], remove: "Hai", to: "Ba" },
      { titles: ["Một", "Hai", "Ba"], remove: "Ba", to: "Hai" },
      { titles: ["Một"], remove: "Một", to: "Đoạn chat mới" },
    ])("deleting $remove of $titles moves it to $to", async ({ titles, remove, to }) => {
      mountDeletable(
        titles.map((title, i) => ({ id: `c${i}`, title, updated_at: i, project_id: null })),
      );
      screen.getByRole("button", { name: `Xóa hội thoại ${remove}` }).focus();
      await userEvent.keyboard("{Enter}");
      await waitFor(() =>
        expect(screen.getByRole("button", { name: new RegExp(`^${to}$`) })).toHaveFocus(),
      );
    });

    it("collapsing and expanding leaves it on the button that took the pressed one's place", async () => {
      mount({}, {});
      screen.getByTitle("Thu gọn thanh bên").focus();
      await userEvent.keyboard("{Enter}");
      await waitFor(() => expect(screen.getByTitle("Mở thanh bên")).toHaveFocus());
      await userEvent.keyboard("{Enter}");
      await waitFor(() => expect(screen.getByTitle("Thu gọn thanh bên")).toHaveFocus());
    });
  });
});

describe("a long history", { timeout: 20_000 }, () => {
  const ROW = 34;
  const now = Date.now();
  // 2,000 conversations of the last seconds: one date group.
  const many = Array.from({ length: 2000 }, (_, i) => ({
    id: `c${i}`,
    title: `Hội thoại ${i}`,
    updated_at: now - i * 10,
    project_id: null,
  }));
  const list = () => screen.getByRole("list", { name: "Lịch sử hội thoại" });
  const places = () =>
    screen.getAllByRole("listitem").map((row) => Number(row.getAttribute("aria-posinset")));
  const scrollTo = (top: number) => {
    list().scrollTop = top;
    fireEvent.scroll(list());
  };
  let stop = () => {};
  beforeEach(() => {
    stop = keepFocus();
  });
  afterEach(() => stop());

  it("draws only the rows near its view, each saying its place in the whole list", async () => {
    mount({}, { conversations: many });
    const first = places();
    expect(first[0]).toBe(1);
    expect(first.length).toBeGreaterThan(20);
    expect(first.length).toBeLessThan(100);
    for (const row of screen.getAllByRole("listitem"))
      expect(row).toHaveAttribute("aria-setsize", "2000");
    // The rows not drawn keep their room, so the list scrolls as the whole one would.
    const room = Array.from(list().children).reduce(
      (sum, el) =>
        sum +
        (el.classList.contains("side-gap") ? parseFloat((el as HTMLElement).style.height) : 0),
      0,
    );
    expect(room).toBe((2000 - first.length) * ROW);
    expect(screen.getAllByText("Hôm nay")).toHaveLength(1);

    scrollTo(1000 * ROW);
    await waitFor(() => expect(places()).toContain(1000));
    expect(places()).not.toContain(1);
    expect(screen.getByRole("button", { name: "Hội thoại 999" })).toBeInTheDocument();
    // The date group's heading comes back with its first rows.
    expect(screen.queryByText("Hôm nay")).toBeNull();
    scrollTo(0);
    await waitFor(() => expect(places()).toContain(1));
    expect(screen.getByText("Hôm nay")).toBeInTheDocument();
  });

  it.each([
    { what: "the focus", act: () => screen.getByRole("button", { name: "Hội thoại 2" }).focus() },
    {
      what: "a rename",
      act: () => fireEvent.doubleClick(screen.getByRole("button", { name: "Hội thoại 2" })),
    },
  ])("keeps the row holding $what drawn when the view scrolls away", async ({ act }) => {
    mount({}, { conversations: many });
    act();
    const held = document.activeElement;
    scrollTo(1500 * ROW);
    await waitFor(() => expect(places()).toContain(1500));
    expect(places()).toContain(3);
    expect(document.activeElement).toBe(held);
    expect(held).not.toBe(document.body);
  });

  it("hands a deleted row's focus to the row in its place", async () => {
    mountDeletable(many);
    scrollTo(700 * ROW);
    await waitFor(() => expect(places()).toContain(700));
    screen.getByRole("button", { name: "Xóa hội thoại Hội thoại 700" }).focus();
    await userEvent.keyboard("{Enter}");
    await waitFor(() =>
      expect(screen.getByRole("button", { name: "Hội thoại 701" })).toHaveFocus(),
    );
    expect(screen.getAllByRole("listitem")[0]).toHaveAttribute("aria-setsize", "1999");
  });
});

describe("projects dialog", () => {
  const project = (files: number): Project => ({
    id: "p1",
    name: "Quý 4",
    instructions: "",
    files: Array.from({ length: files }, (_, i) => file(`f${i}.txt`)),
    updated_at: 1,
  });
  const summary = { id: "p1", name: "Quý 4", instructions: "", file_names: [], updated_at: 1 };

  it("keeps 30 documents, shows the limit and disables adding at the limit", async () => {
    const picked = ["a", "b", "c", "d", "e"];
    mount(
      {
        load_project: () => project(28),
        host_open_dialog: () => picked,
        read_attachment: ({ path }) => file(`${String(path)}.txt`),
      },
      { projects: [summary], panels: { ...CLOSED_PANELS, projects: { editId: "p1" } } },
    );
    await screen.findByRole("heading", { name: "Sửa dự án" });
    const add = screen.getByRole("button", { name: "+ Thêm tài liệu" });
    await userEvent.click(add);
    expect(await screen.findByRole("alert")).toHaveTextContent("Mỗi dự án tối đa 30 tài liệu.");
    expect(screen.getAllByRole("button", { name: /^Bỏ / })).toHaveLength(30);
    expect(screen.getByRole("button", { name: "Bỏ b.txt" })).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Bỏ c.txt" })).not.toBeInTheDocument();
    expect(add).toBeDisabled();
  });

  it("adds the readable files of a pick and shows the failure of the others", async () => {
    mount(
      {
        load_project: () => project(0),
        host_open_dialog: () => ["/a.txt", "/big.pdf", "/c.txt"],
        read_attachment: ({ path }) => {
          if (path === "/big.pdf") throw "File big.pdf quá lớn";
          return file(String(path).slice(1));
        },
      },
      { projects: [summary], panels: { ...CLOSED_PANELS, projects: { editId: "p1" } } },
    );
    await userEvent.click(await screen.findByRole("button", { name: "+ Thêm tài liệu" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("File big.pdf quá lớn");
    expect(screen.getByRole("button", { name: "Bỏ a.txt" })).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Bỏ c.txt" })).toBeInTheDocument();
    // Each document line shows the paper-clip drawing, not an emoji that may have no font.
    const line = screen.getByRole("button", { name: "Bỏ a.txt" }).closest("li");
    expect(line?.querySelector("svg")).not.toBeNull();
    expect(line?.textContent).not.toMatch(/\p{Extended_Pictographic}/u);
  });

  it("refuses a blank name and saves a trimmed one, then returns to the list", async () => {
    const { calls } = mount(
      { save_project: () => null, list_projects: () => [] },
      { panels: { ...CLOSED_PANELS, projects: { editId: null } } },
    );
    await userEvent.click(screen.getByRole("button", { name: "+ Tạo dự án" }));
    expect(screen.getByRole("heading", { name: "Dự án mới" })).toBeInTheDocument();
    const name = screen.getByLabelText("Tên dự án");
    expect(name).toHaveFocus();
    await userEvent.type(name, "   ");
    await userEvent.click(screen.getByRole("button", { name: "Lưu dự án" }));
    expect(screen.getByRole("alert")).toHaveTextContent("Hãy đặt tên dự án.");
    expect(names(calls)).not.toContain("save_project");
    // The message sends the focus to the field it is about, and goes once a name is typed.
    expect(name).toHaveFocus();
    expect(name).toBeInvalid();
    expect(name).toHaveAccessibleDescription("Hãy đặt tên dự án.");
    await userEvent.type(name, "Kế hoạch  ");
    expect(screen.queryByRole("alert")).toBeNull();
    expect(name).toBeValid();
    await userEvent.click(screen.getByRole("button", { name: "Lưu dự án" }));
    await screen.findByRole("heading", { name: "Dự án" });
    const saved = calls.find((c) => c.name === "save_project")?.args.project as Project;
    expect(saved.name).toBe("Kế hoạch");
    expect(names(calls)).toContain("list_projects");
  });

  it("deletes a project only after OK and starts a conversation in a project", async () => {
    let answer = false;
    const projects = [{ ...summary, instructions: "Ngắn gọn", file_names: ["a", "b"] }];
    const { calls, store } = mount(
      { host_confirm: () => answer, delete_project: () => null, list_projects: () => projects },
      {
        projects,
        panels: { ...CLOSED_PANELS, projects: { editId: null } },
      },
    );
    const row = screen.getByText("Quý 4").closest("li") as HTMLElement;
    expect(within(row).getByText("2 tài liệu · có hướng dẫn")).toBeInTheDocument();
    await userEvent.click(within(row).getByRole("button", { name: "Xóa dự án Quý 4" }));
    await waitFor(() => expect(names(calls)).toContain("host_confirm"));
    expect(names(calls)).not.toContain("delete_project");
    answer = true;
    await userEvent.click(within(row).getByRole("button", { name: "Xóa dự án Quý 4" }));
    await waitFor(() => expect(names(calls)).toContain("list_projects"));

    await userEvent.click(within(row).getByRole("button", { name: "Hội thoại mới" }));
    expect(store.get().panels.projects).toBeNull();
    expect(store.get().pendingProject).toBe("p1");
  });
});
