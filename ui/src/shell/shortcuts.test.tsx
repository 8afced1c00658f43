import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useMemo, useRef, useState } from "react";
import { useMenu } from "../lib/controls";
import type { Conversation } from "../lib/types";
import { AppProvider } from "../state/appContext";
import { createAppStore, type AppStore } from "../state/store";
import { installFakeBridge } from "../test/fakeBridge";
import { SHORTCUTS, ShortcutsDialog, useShortcuts } from "./Shortcuts";

const ACCOUNT = { name: "An", username: "an@congty.com.vn", kind: "company" };
const OPEN: Conversation = { id: "c1", title: "Một", model: "m", updated_at: 1, messages: [] };

/** A menu button and its menu, as the top bar's "⋯" and the account area have. */
function Menu() {
  const [open, setOpen] = useState(false);
  const area = useRef<HTMLDivElement>(null);
  const menu = useMenu({ open, onOpenChange: setOpen, area });
  return (
    <div ref={area}>
      <button type="button" {...menu.buttonProps}>
        ⋯
      </button>
      {open && (
        <div {...menu.menuProps} aria-label="Thao tác">
          <button type="button" role="menuitem">
            Đổi tên
          </button>
        </div>
      )}
    </div>
  );
}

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
      <Menu />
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

  // A shortcut pressed while a menu is open: the menu does not stay open behind what it opens.
  it.each([
    { keys: "{Control>}/{/Control}", focus: "Đóng", dialog: true },
    { keys: "{Control>}k{/Control}", focus: "Tìm trong các hội thoại", dialog: false },
    { keys: "{Control>}n{/Control}", focus: "Tin nhắn", dialog: false },
  ])("$keys closes an open menu", async ({ keys, focus, dialog }) => {
    mount();
    screen.getByRole("button", { name: "⋯" }).focus();
    await userEvent.keyboard("{ArrowDown}");
    expect(screen.getByRole("menuitem", { name: "Đổi tên" })).toHaveFocus();
    await userEvent.keyboard(keys);
    await waitFor(() =>
      expect(
        document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.textContent,
      ).toBe(focus),
    );
    // Hidden from assistive technology behind a dialog is not closed: looked for all the same.
    expect(screen.queryByRole("menu", { hidden: true })).toBeNull();
    expect(screen.queryByRole("dialog", { name: "Phím tắt" }) !== null).toBe(dialog);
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
