import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { SearchHit } from "../lib/types";
import { AppProvider } from "../state/appContext";
import { createAppStore, type RootState } from "../state/store";
import { installFakeBridge } from "../test/fakeBridge";
import { RenameField } from "./RenameField";
import { Sidebar } from "./Sidebar";

type Handlers = Parameters<typeof installFakeBridge>[0];

const ACCOUNT = { name: "Nguyễn Văn An", username: "an@congty.com.vn", kind: "company" };

function mount(handlers: Handlers, overrides: Partial<RootState> = {}) {
  const bridge = installFakeBridge(handlers);
  const store = createAppStore(null, { app: { kind: "ready", account: ACCOUNT }, ...overrides });
  render(
    <AppProvider store={store}>
      <Sidebar />
    </AppProvider>,
  );
  return { store, ...bridge };
}

const HITS: SearchHit[] = [
  {
    id: "c1",
    title: "Báo cáo quý",
    updated_at: Date.now(),
    project_id: "p1",
    title_parts: [
      { text: "Báo", match: true },
      { text: " ", match: false },
      { text: "cáo", match: true },
      { text: " quý", match: false },
    ],
    snippet: [
      { text: "…gửi ", match: false },
      { text: "báo", match: true },
      { text: " ", match: false },
      { text: "cáo", match: true },
      { text: " <b>cho</b> phòng", match: false },
    ],
  },
  {
    id: "c2",
    title: "Bảo hiểm",
    updated_at: Date.now() - 86_400_000 * 40,
    project_id: null,
    title_parts: [
      { text: "Bảo", match: true },
      { text: " hiểm", match: false },
    ],
    snippet: [],
  },
];

const marks = (element: HTMLElement) =>
  Array.from(element.querySelectorAll("mark")).map((m) => m.textContent);

describe("search", () => {
  it("marks the pieces the core marked, as text, with the project and the date", async () => {
    const { calls } = mount(
      { search_conversations: () => HITS },
      {
        projects: [{ id: "p1", name: "Kế toán", instructions: "", file_names: [], updated_at: 1 }],
      },
    );
    await userEvent.type(screen.getByRole("searchbox", { name: "Tìm trong các hội thoại" }), "bao");
    const results = await screen.findByRole("list", { name: "Kết quả tìm kiếm" });
    const searches = calls.filter((c) => c.name === "search_conversations");
    expect(searches[searches.length - 1].args).toMatchObject({ query: "bao" });
    const [first, second] = within(results).getAllByRole("button");
    expect(marks(first)).toEqual(["Báo", "cáo", "báo", "cáo"]);
    // Text from a conversation never becomes markup.
    expect(first).toHaveTextContent("…gửi báo cáo <b>cho</b> phòng");
    expect(first.querySelector("b")).toBeNull();
    expect(within(first).getByText("Kế toán")).toBeInTheDocument();
    expect(marks(second)).toEqual(["Bảo"]);
    expect(screen.getByRole("status")).toHaveTextContent("2 kết quả");
    expect(screen.queryByRole("list", { name: "Lịch sử hội thoại" })).toBeNull();
  });

  it.each([
    { name: "nothing found", answer: () => [], shown: "Không tìm thấy hội thoại nào có “xyz”." },
    {
      name: "a failure",
      answer: () => {
        throw "Không tìm được trong các hội thoại. Hãy thử lại (disk I/O error).";
      },
      shown: "Không tìm được trong các hội thoại. Hãy thử lại (disk I/O error).",
    },
  ])("says so on $name", async ({ answer, shown }) => {
    mount({ search_conversations: answer });
    await userEvent.type(screen.getByRole("searchbox"), "xyz");
    expect(await screen.findByText(shown)).toBeInTheDocument();
  });

  it("shows how far the index got while it reads every conversation first", async () => {
    let finish = () => {};
    mount({
      search_conversations: (_args, emit) => {
        emit("onProgress", { read: 0, total: 2000 });
        emit("onProgress", { read: 1250, total: 2000 });
        return new Promise((resolve) => (finish = () => resolve(HITS)));
      },
    });
    await userEvent.type(screen.getByRole("searchbox"), "bao");
    expect(await screen.findByText("Đang lập chỉ mục… 1.250/2.000 hội thoại")).toBeInTheDocument();
    const bar = screen.getByRole("progressbar", { name: "Tiến độ lập chỉ mục" });
    expect(bar).toHaveAttribute("value", "1250");
    expect(bar).toHaveAttribute("max", "2000");
    finish();
    expect(await screen.findByRole("list", { name: "Kết quả tìm kiếm" })).toBeInTheDocument();
    expect(screen.queryByRole("progressbar")).toBeNull();
  });

  it("says there are more than it shows and shows them a page at a time, from the keyboard", async () => {
    const all: SearchHit[] = Array.from({ length: 120 }, (_, i) => ({
      id: `c${i}`,
      title: `Báo cáo ${i}`,
      updated_at: 1_000_000 - i,
      project_id: null,
      title_parts: [{ text: `Báo cáo ${i}`, match: false }],
      snippet: [],
    }));
    const { calls } = mount({
      search_conversations: ({ limit }) => all.slice(0, limit as number),
    });
    await userEvent.type(screen.getByRole("searchbox"), "bao");
    const results = await screen.findByRole("list", { name: "Kết quả tìm kiếm" });
    // By class: naming 150 buttons the accessible way takes seconds.
    const rows = () => results.querySelectorAll(".search-hit-row:not(.search-more)");
    const more = () => within(results).queryByText("Xem thêm kết quả");
    // One more is asked for than is shown: that one tells there are more.
    const lastLimit = () =>
      calls
        .filter((c) => c.name === "search_conversations")
        .map((c) => c.args.limit)
        .pop();
    for (const [shown, status, limit, focused] of [
      [50, "Hơn 50 kết quả", 51, null],
      [100, "Hơn 100 kết quả", 101, "Báo cáo 50"],
      [120, "120 kết quả", 151, "Báo cáo 100"],
    ] as const) {
      if (focused !== null) {
        more()?.focus();
        await userEvent.keyboard("{Enter}");
        await waitFor(() => expect(rows()).toHaveLength(shown));
        expect(document.activeElement).toHaveTextContent(focused);
      }
      expect(rows()).toHaveLength(shown);
      expect(screen.getByRole("status")).toHaveTextContent(status);
      expect(lastLimit()).toBe(limit);
      expect(more() !== null).toBe(shown < 120);
    }
    // A new search starts again from the first page.
    await userEvent.type(screen.getByRole("searchbox"), "o");
    await waitFor(() => expect(lastLimit()).toBe(51));
    // 150 rows rendered: more than the usual time on a busy machine.
  }, 20_000);

  it("goes through the results with the arrows and opens one with Enter at its match", async () => {
    const { store, calls } = mount({
      search_conversations: () => HITS,
      load_conversation: ({ id }) => ({ id, title: "x", messages: [] }),
      list_conversations: () => [],
    });
    const field = screen.getByRole("searchbox");
    await userEvent.type(field, "bao");
    const results = await screen.findByRole("list", { name: "Kết quả tìm kiếm" });
    const [first, second] = within(results).getAllByRole("button");
    await userEvent.keyboard("{ArrowDown}");
    expect(first).toHaveFocus();
    await userEvent.keyboard("{ArrowDown}");
    expect(second).toHaveFocus();
    await userEvent.keyboard("{ArrowDown}");
    expect(second).toHaveFocus();
    await userEvent.keyboard("{ArrowUp}{ArrowUp}");
    expect(field).toHaveFocus();
    // Enter in the field opens the first result; the results stay for the next one.
    await userEvent.keyboard("{Enter}");
    await waitFor(() => expect(store.get().conversation?.id).toBe("c1"));
    expect(calls.find((c) => c.name === "load_conversation")?.args).toEqual({ id: "c1" });
    expect(store.get().searchHighlight).toBe("bao");
    expect(field).toHaveValue("bao");
    await waitFor(() => expect(first).toHaveAttribute("aria-current", "true"));
    // Enter on a result opens that one.
    second.focus();
    await userEvent.keyboard("{Enter}");
    await waitFor(() => expect(store.get().conversation?.id).toBe("c2"));
  });

  it("Escape clears the search and shows the history again", async () => {
    mount(
      { search_conversations: () => HITS },
      { conversations: [{ id: "c9", title: "Chín", updated_at: 1, project_id: null }] },
    );
    const field = screen.getByRole("searchbox");
    await userEvent.type(field, "bao");
    await screen.findByRole("list", { name: "Kết quả tìm kiếm" });
    await userEvent.keyboard("{Escape}");
    expect(field).toHaveValue("");
    expect(field).toHaveFocus();
    expect(screen.getByRole("list", { name: "Lịch sử hội thoại" })).toHaveTextContent("Chín");
  });
});

describe("rename field", () => {
  function mountField(rename: Handlers[string]) {
    const bridge = installFakeBridge({ rename_conversation: rename, list_conversations: () => [] });
    const store = createAppStore(null, { app: { kind: "ready", account: ACCOUNT } });
    const onDone = vi.fn();
    render(
      <AppProvider store={store}>
        <RenameField id="c1" title="Cũ" onDone={onDone} />
        <button type="button">khác</button>
      </AppProvider>,
    );
    return { ...bridge, onDone, field: screen.getByRole("textbox", { name: "Tên hội thoại" }) };
  }
  const renames = (calls: { name: string; args: unknown }[]) =>
    calls.filter((c) => c.name === "rename_conversation").map((c) => c.args);

  it("takes at most 100 characters and says so", async () => {
    const { field } = mountField(() => null);
    await userEvent.keyboard("x".repeat(101));
    expect(field).toHaveValue("x".repeat(100));
    expect(screen.getByRole("status")).toHaveTextContent("Tên hội thoại dài tối đa 100 ký tự.");
    expect(field).toHaveAccessibleDescription("Tên hội thoại dài tối đa 100 ký tự.");
  });

  it("opens focused with the old name selected", () => {
    const { field } = mountField(() => null);
    expect(field).toHaveFocus();
    expect(field).toHaveValue("Cũ");
    expect([
      (field as HTMLInputElement).selectionStart,
      (field as HTMLInputElement).selectionEnd,
    ]).toEqual([0, 2]);
  });

  it.each([
    { keys: "Mới{Enter}", saved: [{ id: "c1", title: "Mới" }], done: true },
    { keys: "Mới{Escape}", saved: [], done: true },
    { keys: "Cũ{Enter}", saved: [], done: true }, // the same name: nothing to save
    { keys: "{Backspace}{Enter}", saved: [], done: false }, // refused before it reaches the core
    { keys: "   {Enter}", saved: [], done: false },
    // The name the core stores: without the controls that disguise it, at most 100 characters
    // (the field takes no more, and never half an emoji).
    { keys: "Báo\u202ecáo.exe{Enter}", saved: [{ id: "c1", title: "Báocáo.exe" }], done: true },
    {
      keys: `${"x".repeat(120)}{Enter}`,
      saved: [{ id: "c1", title: "x".repeat(100) }],
      done: true,
    },
    // Pasted whole (typing goes a UTF-16 unit at a time).
    {
      paste: `${"a".repeat(99)}👍🏽`,
      keys: "{Enter}",
      saved: [{ id: "c1", title: "a".repeat(99) }],
      done: true,
    },
  ])("$keys saves $saved", async ({ paste, keys, saved, done }) => {
    const { calls, onDone, field } = mountField(() => null);
    if (paste !== undefined) await userEvent.paste(paste);
    await userEvent.keyboard(keys);
    await waitFor(() => expect(renames(calls)).toEqual(saved));
    if (done) {
      await waitFor(() => expect(onDone).toHaveBeenCalledTimes(1));
    } else {
      expect(await screen.findByRole("alert")).toHaveTextContent(
        "Tên hội thoại không được để trống. Hãy nhập một tên.",
      );
      expect(field).toHaveAttribute("aria-invalid", "true");
      expect(field).toHaveFocus();
      expect(onDone).not.toHaveBeenCalled();
    }
  });

  it.each([
    { typed: "Mới", saved: [{ id: "c1", title: "Mới" }] },
    // Leaving an emptied field gives the old name back, with nothing saved.
    { typed: "", saved: [] },
  ])("leaving the field with “$typed” saves $saved", async ({ typed, saved }) => {
    const { calls, onDone } = mountField(() => null);
    await userEvent.keyboard(typed === "" ? "{Backspace}" : typed);
    await userEvent.click(screen.getByRole("button", { name: "khác" }));
    await waitFor(() => expect(onDone).toHaveBeenCalledTimes(1));
    expect(renames(calls)).toEqual(saved);
  });

  it("keeps the field open with the core's message when the save fails", async () => {
    const { onDone } = mountField(() => {
      throw "Không lưu được hội thoại (No space left on device).";
    });
    await userEvent.keyboard("Mới{Enter}");
    expect(await screen.findByRole("alert")).toHaveTextContent("No space left on device");
    expect(onDone).not.toHaveBeenCalled();
    await act(async () => {});
  });
});
