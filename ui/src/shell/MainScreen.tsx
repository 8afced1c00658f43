// The main screen: the sidebar column, then the top bar, update offer, notice and content, and the
// dialogs over everything.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { ChatComposer, ChatView, attachPaths } from "../chat";
import { onDragDrop } from "../lib/core";
import { useMenu, useModal } from "../lib/controls";
import { focusKey } from "../lib/focus";
import { clearMatches, markFirstMatch } from "../lib/highlight";
import { IconCopy, IconMore, IconProject, IconEdit, IconShare, IconSidebar } from "../lib/icons";
import type { Account } from "../lib/types";
import { PanelsHost } from "../panels";
import { ProjectsDialogHost, RenameField, Sidebar } from "../sidebar";
import { useAppSelector, useAppStore } from "../state/appContext";
import {
  copyConversation,
  exportConversation,
  refreshConversations,
  refreshProjects,
} from "../state/conversations";
import { currentProject } from "../state/derived";
import { loadUser } from "../state/rootOps";
import { isBusy, type AppStore } from "../state/store";
import { toTurns } from "../state/turns";
import { NoticeBar, UpdateOfferBar } from "./Bars";
import { greeting, shownTitle } from "./helpers";
import { ShortcutsDialog, useShortcuts } from "./Shortcuts";
import { checkForUpdate, UPDATE_INTERVAL_MS } from "./update";

export const SUGGESTIONS = [
  "Tóm tắt các email quan trọng trong tuần này",
  "Tuần sau tôi có những cuộc họp nào?",
  "Soạn email cảm ơn khách hàng sau buổi demo",
  "Giải thích công thức XIRR trong Excel",
];

export const PROJECT_CHIP_TIP =
  "Hội thoại thuộc dự án này: AI dùng hướng dẫn và tài liệu của dự án. Bấm để sửa dự án.";

/** What runs while the main screen shows: the loads, the update timer and the drop listener. */
function useReadySession(store: AppStore): void {
  useEffect(() => {
    void loadUser(store);
    void refreshConversations(store);
    void refreshProjects(store);
    void checkForUpdate(store);
    const timer = window.setInterval(() => void checkForUpdate(store), UPDATE_INTERVAL_MS);
    const stopListening = onDragDrop((event) => {
      if (event.type === "enter" || event.type === "over") {
        if (!store.get().dragging) store.set({ dragging: true });
      } else if (event.type === "leave") {
        store.set({ dragging: false });
      } else {
        store.set({ dragging: false });
        void attachPaths(store, event.paths);
      }
    });
    return () => {
      window.clearInterval(timer);
      stopListening();
      store.set({ dragging: false });
    };
  }, [store]);
}

/** The project of the shown conversation (or of the new one), while it is in the project list. */
function useCurrentProject() {
  const conversation = useAppSelector((s) => s.conversation);
  const pendingProject = useAppSelector((s) => s.pendingProject);
  const projects = useAppSelector((s) => s.projects);
  return currentProject(conversation, pendingProject, projects);
}

/** Up to this window width the sidebar column is hidden (styles.css) and opens as a drawer. */
export const NARROW_WIDTH = 700;

/** The sidebar over the main column of a narrow window; Escape or a press outside closes it. */
function SidebarDrawer({ onClose }: { onClose: () => void }) {
  const ref = useRef<HTMLDivElement>(null);
  useModal(ref, onClose);
  useEffect(() => {
    const onResize = () => {
      if (window.innerWidth > NARROW_WIDTH) onClose();
    };
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, [onClose]);
  return (
    <div
      className="drawer-backdrop"
      onMouseDown={(event) => {
        if (event.target !== event.currentTarget) return;
        // The press would otherwise move the focus to the page after the drawer has given it back
        // to the menu button.
        event.preventDefault();
        onClose();
      }}
    >
      <div
        ref={ref}
        className="drawer"
        role="dialog"
        aria-modal="true"
        aria-label="Thanh bên"
        tabIndex={-1}
      >
        <Sidebar drawer={{ onClose }} />
      </div>
    </div>
  );
}

/** The open conversation's menu in the top bar: rename, export, copy as Markdown. */
function ConversationMenu({ onRename }: { onRename: () => void }) {
  const store = useAppStore();
  const [open, setOpen] = useState(false);
  const area = useRef<HTMLDivElement>(null);
  const menu = useMenu({ open, onOpenChange: setOpen, area });
  const run = (action: () => void) => {
    setOpen(false);
    action();
  };
  return (
    <div className="top-bar-more" ref={area}>
      <button
        type="button"
        className="icon-button"
        title="Thao tác với hội thoại"
        aria-label="Thao tác với hội thoại"
        data-focus-key="conversation-menu"
        {...menu.buttonProps}
      >
        <IconMore />
      </button>
      {open && (
        <div className="menu top-bar-menu-list" {...menu.menuProps} aria-label="Hội thoại">
          <button type="button" role="menuitem" className="menu-item" onClick={() => run(onRename)}>
            <IconEdit /> Đổi tên
          </button>
          <button
            type="button"
            role="menuitem"
            className="menu-item"
            onClick={() => run(() => void exportConversation(store))}
          >
            <IconShare /> Xuất ra tệp Markdown…
          </button>
          <button
            type="button"
            role="menuitem"
            className="menu-item"
            onClick={() => run(() => void copyConversation(store))}
          >
            <IconCopy /> Sao chép toàn bộ dạng Markdown
          </button>
        </div>
      )}
    </div>
  );
}

function TopBar({ drawerOpen, onOpenDrawer }: { drawerOpen: boolean; onOpenDrawer: () => void }) {
  const store = useAppStore();
  const [renaming, setRenaming] = useState(false);
  const conversation = useAppSelector((s) => s.conversation);
  const shareOffered = useAppSelector((s) => s.user?.features?.share === true);
  const busy = useAppSelector(isBusy);
  const project = useCurrentProject();
  const hasMessages = (conversation?.messages.length ?? 0) > 0;
  const canShare = shareOffered && hasMessages;
  return (
    <header className="top-bar">
      <button
        type="button"
        className="icon-button top-bar-menu"
        title="Mở thanh bên"
        aria-label="Mở thanh bên"
        aria-haspopup="dialog"
        aria-expanded={drawerOpen}
        data-focus-fallback="composer"
        onClick={onOpenDrawer}
      >
        <IconSidebar />
      </button>
      {hasMessages && conversation && renaming && (
        <RenameField
          id={conversation.id}
          title={conversation.title}
          className="top-bar-rename"
          onDone={() => {
            setRenaming(false);
            focusKey("top-bar-title");
          }}
        />
      )}
      {hasMessages && conversation && !renaming && (
        <h1 className="top-bar-title" title={conversation.title}>
          <button
            type="button"
            className="top-bar-title-button"
            title="Bấm để đổi tên"
            data-focus-key="top-bar-title"
            disabled={busy}
            onClick={() => setRenaming(true)}
          >
            {shownTitle(conversation.title)}
          </button>
        </h1>
      )}
      <span className="top-bar-space" />
      {project && (
        <button
          type="button"
          className="chip-button chip-with-icon"
          title={PROJECT_CHIP_TIP}
          onClick={() =>
            store.set((s) => ({ panels: { ...s.panels, projects: { editId: project.id } } }))
          }
        >
          <IconProject size={14} />
          <span className="chip-text">{project.name}</span>
        </button>
      )}
      {canShare && (
        <button
          type="button"
          className="btn btn-ghost btn-small"
          disabled={busy}
          onClick={() => store.set((s) => ({ panels: { ...s.panels, share: true } }))}
        >
          <IconShare size={16} />
          {conversation?.share ? "Đã chia sẻ" : "Chia sẻ"}
        </button>
      )}
      {hasMessages && conversation && <ConversationMenu onRename={() => setRenaming(true)} />}
    </header>
  );
}

function Welcome({ account }: { account: Account }) {
  const store = useAppStore();
  const project = useCurrentProject();
  return (
    <section className="welcome" aria-label="Hội thoại mới">
      <div className="welcome-inner">
        <h2 className="greeting">
          <span className="greeting-mark" aria-hidden="true">
            ✳
          </span>
          {greeting(new Date().getHours(), account.name)}
        </h2>
        {project && (
          <p className="welcome-project">
            Hội thoại mới trong dự án <strong>{project.name}</strong>: AI sẽ dùng hướng dẫn và tài
            liệu của dự án.
          </p>
        )}
        <ChatComposer placeholder="Hôm nay mình giúp gì được bạn?" />
        <div className="suggestions">
          {SUGGESTIONS.map((text) => (
            <button
              key={text}
              type="button"
              className="suggestion"
              onClick={() => {
                store.set({ composerText: text });
                focusKey("composer");
              }}
            >
              {text}
            </button>
          ))}
        </div>
      </div>
    </section>
  );
}

/**
 * After a search result opened the conversation: its first match in the shown turns is marked
 * and scrolled into view. The marks go when another conversation shows.
 */
function useSearchHighlight(): void {
  const conversation = useAppSelector((s) => s.conversation);
  const query = useAppSelector((s) => s.searchHighlight);
  useEffect(() => {
    if (!conversation || !query) return;
    let root: HTMLElement | null = null;
    // The turns render with the conversation; the answer's Markdown may take one more frame.
    const frame = window.requestAnimationFrame(() => {
      root = document.querySelector<HTMLElement>(".chat-turns");
      const first = root ? markFirstMatch(root, query) : null;
      first?.scrollIntoView({ block: "center" });
    });
    return () => {
      window.cancelAnimationFrame(frame);
      if (root) clearMatches(root);
    };
  }, [conversation?.id, query]); // eslint-disable-line react-hooks/exhaustive-deps
}

export function MainScreen({ account }: { account: Account }) {
  const store = useAppStore();
  useReadySession(store);
  useSearchHighlight();
  const conversation = useAppSelector((s) => s.conversation);
  const idle = useAppSelector((s) => s.pending === null && s.failure === null);
  const hasTurns = useMemo(() => toTurns(conversation?.messages ?? []).length > 0, [conversation]);
  const empty = idle && !hasTurns;
  const collapsed = useAppSelector((s) => s.sidebarCollapsed);
  const [drawer, setDrawer] = useState(false);
  const closeDrawer = useCallback(() => setDrawer(false), []);
  const shortcutActions = useMemo(() => {
    const narrow = () => window.innerWidth <= NARROW_WIDTH;
    return {
      showSidebar: () => {
        if (narrow()) setDrawer(true);
        else store.set({ sidebarCollapsed: false });
      },
      toggleSidebar: () => {
        if (narrow()) setDrawer((open) => !open);
        else store.set((s) => ({ sidebarCollapsed: !s.sidebarCollapsed }));
      },
    };
  }, [store]);
  useShortcuts(store, shortcutActions);
  return (
    <div className={collapsed ? "main-screen sidebar-collapsed" : "main-screen"}>
      <aside className="sidebar-column">
        <Sidebar />
      </aside>
      <main className="main-column">
        <TopBar drawerOpen={drawer} onOpenDrawer={() => setDrawer(true)} />
        <UpdateOfferBar />
        <NoticeBar />
        {empty ? <Welcome account={account} /> : <ChatView />}
      </main>
      {drawer && <SidebarDrawer onClose={closeDrawer} />}
      <ProjectsDialogHost />
      <PanelsHost />
      <ShortcutsDialog />
    </div>
  );
}
