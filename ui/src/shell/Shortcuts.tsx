// The window's keyboard shortcuts and the dialog that lists them.
import { useEffect } from "react";
import { Button, Dialog } from "../lib/controls";
import { focusKey, modalOpen } from "../lib/focus";
import { useAppSelector, useAppStore } from "../state/appContext";
import { newConversation } from "../state/conversations";
import type { AppStore } from "../state/store";

/** Every shortcut, as the dialog lists them. */
export const SHORTCUTS: [keys: string, action: string][] = [
  ["Ctrl+N", "Đoạn chat mới"],
  ["Ctrl+K", "Tìm trong các hội thoại"],
  ["Ctrl+Shift+S", "Ẩn hoặc hiện thanh bên"],
  ["Ctrl+/", "Xem các phím tắt"],
  ["Enter", "Gửi tin nhắn"],
  ["Shift+Enter", "Xuống dòng trong tin nhắn"],
  ["F2", "Đổi tên hội thoại đang chọn trong lịch sử"],
  ["Esc", "Đóng hộp thoại, xóa nội dung tìm"],
  ["Ctrl+Shift+Space", "Ẩn hoặc hiện cửa sổ Veltrim (từ bất kỳ đâu)"],
];

export interface ShortcutActions {
  /** Shows the sidebar (the drawer in a narrow window) so its search field can take the focus. */
  showSidebar: () => void;
  toggleSidebar: () => void;
}

/**
 * Listens for the shortcuts on the whole window, before the page's controls see them: the web
 * view's own meaning of these keys (a new window, the browser's search) does not apply here. While
 * a dialog is open only Ctrl+/ works, so a shortcut never acts behind it.
 */
export function useShortcuts(store: AppStore, actions: ShortcutActions): void {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!event.ctrlKey || event.altKey || event.metaKey) return;
      const key = event.key.toLowerCase();
      const slash = event.code === "Slash" || key === "/";
      if (!slash && modalOpen()) return;
      if (slash && !event.shiftKey) {
        store.set((s) => ({ panels: { ...s.panels, shortcuts: true } }));
      } else if (key === "n" && !event.shiftKey) {
        newConversation(store);
        window.setTimeout(() => focusKey("composer"), 0);
      } else if (key === "k" && !event.shiftKey) {
        actions.showSidebar();
        window.setTimeout(() => focusKey("sidebar-search"), 0);
      } else if (key === "s" && event.shiftKey) {
        actions.toggleSidebar();
      } else {
        return;
      }
      event.preventDefault();
      event.stopPropagation();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [store, actions]);
}

export function ShortcutsDialog() {
  const store = useAppStore();
  const open = useAppSelector((s) => s.panels.shortcuts);
  if (!open) return null;
  const close = () => store.set((s) => ({ panels: { ...s.panels, shortcuts: false } }));
  return (
    <Dialog title="Phím tắt" onClose={close} className="shortcuts-dialog">
      <table className="shortcuts">
        <tbody>
          {SHORTCUTS.map(([keys, action]) => (
            <tr key={keys}>
              <th scope="row">
                {keys.split("+").map((k, i) => (
                  <span key={i}>
                    {i > 0 && "+"}
                    <kbd>{k}</kbd>
                  </span>
                ))}
              </th>
              <td>{action}</td>
            </tr>
          ))}
        </tbody>
      </table>
      <div className="dialog-actions">
        <Button variant="primary" onClick={close}>
          Đóng
        </Button>
      </div>
    </Dialog>
  );
}
