import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useMemo } from "react";
import type { Conversation } from "../lib/types";
import { AppProvider } from "../state/appContext";
import { createAppStore, type AppStore } from "../state/store";
import { installFakeBridge } from "../test/fakeBridge";
import { SHORTCUTS, ShortcutsDialog, useShortcuts } from "./Shortcuts";

const ACCOUNT = { name: "An", username: "an@congty.com.vn", kind: "company" };
const OPEN: Conversation = { id: "c1", title: "Một", model: "m", updated_at: 1, messages: [] };

function Window({
  store,
  showSidebar,
  toggleSidebar,
}: {
  store: AppStore;
  showSidebar: () => void;
  toggleSidebar: () => void;
}) {
  const actions = useMemo(() => ({ showSidebar, toggleSidebar }), [showSidebar, toggleSidebar]);
  useShortcuts(store, actions);
  return (
    <>
      <input aria-label="Tìm trong các hội thoại" data-focus-key="sidebar-search" />
      <textarea aria-label="Tin nhắn" data-focus-key="composer" />
      <ShortcutsDialog />
    </>
  );
}

function mount() {
  installFakeBridge({});
  const store = createAppStore(null, {
    app: { kind: "ready", account: ACCOUNT },
    conversation: OPEN,
  });
  const showSidebar = vi.fn();
  const toggleSidebar = vi.fn();
  render(
    <AppProvider store={store}>
      <Window store={store} showSidebar={showSidebar} toggleSidebar={toggleSidebar} />
    </AppProvider>,
  );
  return { store, showSidebar, toggleSidebar };
}

describe("shortcuts", () => {
  it.each([
    {
      keys: "{Control>}n{/Control}",
      focus: "Tin nhắn",
      newConversation: true,
      shown: 0,
      toggled: 0,
    },
    { keys: "{Control>}k{/Control}", focus: "Tìm trong các hội thoại", shown: 1, toggled: 0 },
    { keys: "{Control>}{Shift>}S{/Shift}{/Control}", focus: null, shown: 0, toggled: 1 },
    // Without Ctrl, or with another modifier, the keys are the page's.
    { keys: "n", focus: null, shown: 0, toggled: 0 },
    { keys: "{Control>}{Shift>}K{/Shift}{/Control}", focus: null, shown: 0, toggled: 0 },
    { keys: "{Control>}{Alt>}n{/Alt}{/Control}", focus: null, shown: 0, toggled: 0 },
  ])("$keys", async ({ keys, focus, newConversation, shown, toggled }) => {
    const { store, showSidebar, toggleSidebar } = mount();
    await userEvent.keyboard(keys);
    await waitFor(() =>
      expect(document.activeElement?.getAttribute("aria-label") ?? null).toBe(focus),
    );
    expect(store.get().conversation === null).toBe(newConversation === true);
    expect(showSidebar).toHaveBeenCalledTimes(shown);
    expect(toggleSidebar).toHaveBeenCalledTimes(toggled);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("Ctrl+/ lists every shortcut; the others wait while the list is open", async () => {
    const { store, showSidebar, toggleSidebar } = mount();
    await userEvent.keyboard("{Control>}/{/Control}");
    const dialog = screen.getByRole("dialog", { name: "Phím tắt" });
    const rows = within(dialog).getAllByRole("row");
    expect(rows.map((r) => r.textContent)).toEqual(SHORTCUTS.map(([k, a]) => `${k}${a}`));
    expect(within(dialog).getByRole("rowheader", { name: "Ctrl+Shift+S" })).toBeInTheDocument();
    await userEvent.keyboard("{Control>}n{/Control}{Control>}k{/Control}");
    await userEvent.keyboard("{Control>}{Shift>}S{/Shift}{/Control}");
    expect(store.get().conversation).toEqual(OPEN);
    expect(showSidebar).not.toHaveBeenCalled();
    expect(toggleSidebar).not.toHaveBeenCalled();
    await userEvent.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).toBeNull();
    await userEvent.keyboard("{Control>}/{/Control}");
    await userEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Đóng" }));
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
