// The left column of the main screen: new conversation, navigation, history and the account area.
import { useCallback, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useMenu } from "../lib/controls";
import { focusKey } from "../lib/focus";
import { confirmNative } from "../lib/host";
import {
  IconClose,
  IconConnections,
  IconConversation,
  IconDelete,
  IconKeyboard,
  IconLogOut,
  IconMemory,
  IconNew,
  IconProject,
  IconEdit,
  IconSidebar,
} from "../lib/icons";
import type { Account, ConversationSummary, ProjectSummary, UserRecord } from "../lib/types";
import { useApp } from "../state/appContext";
import { newConversation, openConversation, removeConversation } from "../state/conversations";
import { budgetPercent } from "../state/derived";
import { logOut } from "../state/rootOps";
import type { AppStore, OpenPanels } from "../state/store";
import { groupByDate } from "./dates";
import { RenameField } from "./RenameField";
import { openHit, SearchField, SearchResults, useSearch } from "./Search";
import "./sidebar.css";

const BUDGET_WARNING = 85;

/** The avatar letter: the first character of the name, else of the username, else "?". */
export function avatarLetter(account: Account): string {
  const source = account.name.trim() || account.username.trim();
  return source ? Array.from(source)[0].toUpperCase() : "?";
}

/** A money amount with exactly two decimals. */
export const usd = (amount: number | undefined) => (amount ?? 0).toFixed(2);

function openPanel(store: AppStore, patch: Partial<OpenPanels>) {
  store.set((s) => ({ panels: { ...s.panels, ...patch } }));
}

export interface SidebarProps {
  /**
   * Shown as the drawer of a narrow window: always expanded, with a close button instead of the
   * collapse button; `onClose` also runs once the user has picked a place to go.
   */
  drawer?: { onClose: () => void };
}

export function Sidebar({ drawer }: SidebarProps) {
  const { state, store } = useApp();
  const [query, setQuery] = useState("");
  const [search, showMore] = useSearch(store, query);
  if (state.app.kind !== "ready") return null;
  const account = state.app.account;
  const percent = budgetPercent(state.user);
  const toggle = () => store.set((s) => ({ sidebarCollapsed: !s.sidebarCollapsed }));
  const done = drawer?.onClose ?? (() => {});

  if (state.sidebarCollapsed && !drawer) {
    return (
      <nav className="sidebar sidebar-collapsed-nav" aria-label="Thanh bên (thu gọn)">
        <button
          type="button"
          className="side-icon"
          title="Mở thanh bên"
          data-focus-key="sidebar-toggle"
          onClick={toggle}
        >
          <IconSidebar />
        </button>
        <button
          type="button"
          className="side-icon side-round"
          title="Đoạn chat mới"
          aria-label="Đoạn chat mới"
          data-focus-key="new-chat"
          onClick={() => newConversation(store)}
        >
          <IconNew />
        </button>
        <button
          type="button"
          className="side-icon"
          title="Dự án"
          data-focus-key="nav-projects"
          onClick={() => openPanel(store, { projects: { editId: null } })}
        >
          <IconProject />
        </button>
        <span className="side-spacer" />
        <AccountArea store={store} account={account} user={state.user} percent={percent} compact />
      </nav>
    );
  }

  return (
    <div className="sidebar">
      <div className="side-head">
        <span className="serif side-brand">Veltrim</span>
        {drawer ? (
          <button
            type="button"
            className="side-icon"
            title="Đóng thanh bên"
            aria-label="Đóng thanh bên"
            data-focus-key="sidebar-toggle"
            onClick={drawer.onClose}
          >
            <IconClose />
          </button>
        ) : (
          <button
            type="button"
            className="side-icon"
            title="Thu gọn thanh bên"
            data-focus-key="sidebar-toggle"
            onClick={toggle}
          >
            <IconSidebar />
          </button>
        )}
      </div>
      <Navigation
        store={store}
        user={state.user}
        projects={state.projects}
        memory={state.memory}
        done={done}
      />
      <SearchField
        value={query}
        onChange={setQuery}
        onEnter={() => {
          if (search.kind !== "done" || search.hits.length === 0) return;
          done();
          openHit(store, search.hits[0], search.query);
        }}
        onDown={() => {
          (document.querySelector(".search-hit-row") as HTMLElement | null)?.focus();
        }}
      />
      {query.trim() !== "" ? (
        <>
          <h2 className="side-heading">Kết quả tìm kiếm</h2>
          <SearchResults
            store={store}
            state={search}
            projects={state.projects}
            currentId={state.conversation?.id ?? null}
            done={done}
            showMore={showMore}
          />
        </>
      ) : (
        <>
          {/* The date groups head the rows on screen; this names the list for a screen reader. */}
          <h2 className="visually-hidden">Gần đây</h2>
          <History
            store={store}
            conversations={state.conversations}
            projects={state.projects}
            currentId={state.conversation?.id ?? null}
            done={done}
          />
        </>
      )}
      <AccountArea store={store} account={account} user={state.user} percent={percent} />
    </div>
  );
}

interface NavigationProps {
  store: AppStore;
  user: UserRecord | null;
  projects: ProjectSummary[];
  memory: boolean;
  /** Runs after each choice (closes the drawer). */
  done: () => void;
}

function Navigation({ store, user, projects, memory, done }: NavigationProps) {
  const features = user?.features;
  const memoryOn = features?.memory === true && memory;
  const connected = user?.connections?.connected?.length ?? 0;
  const go = (patch: Partial<OpenPanels>) => {
    done();
    openPanel(store, patch);
  };
  return (
    <nav className="side-nav" aria-label="Điều hướng" data-focus-fallback="new-chat composer">
      <button
        type="button"
        className="side-item"
        data-focus-key="new-chat"
        onClick={() => {
          done();
          newConversation(store);
        }}
      >
        <IconNew /> Đoạn chat mới
      </button>
      {features?.projects !== false && (
        <button
          type="button"
          className="side-item"
          data-focus-key="nav-projects"
          onClick={() => go({ projects: { editId: null } })}
        >
          <IconProject /> Dự án
          {projects.length > 0 && <span className="side-count">{projects.length}</span>}
        </button>
      )}
      {features?.memory === true && (
        <button
          type="button"
          className="side-item"
          data-focus-key="nav-memory"
          onClick={() => go({ memory: true })}
        >
          <IconMemory /> Bộ nhớ
          <span className={memoryOn ? "side-count side-on" : "side-count"}>
            {memoryOn ? "Bật" : "Tắt"}
          </span>
        </button>
      )}
      {(user?.connections?.available?.length ?? 0) > 0 && (
        <button
          type="button"
          className="side-item"
          data-focus-key="nav-connections"
          onClick={() => go({ connections: true })}
        >
          <IconConnections /> Kết nối ứng dụng
          {connected > 0 && <span className="side-count">{connected}</span>}
        </button>
      )}
    </nav>
  );
}

interface HistoryProps {
  store: AppStore;
  conversations: ConversationSummary[];
  projects: ProjectSummary[];
  currentId: string | null;
  /** Runs after a conversation is opened (closes the drawer). */
  done: () => void;
}

/** A heading of a date group, or a conversation's row, in the order of the list. */
type HistoryItem =
  | { kind: "heading"; label: string; first: boolean }
  | { kind: "row"; conversation: ConversationSummary; position: number };

/** The heights of the history's parts, set in sidebar.css (read once laid out). */
const HEIGHTS = { row: 34, heading: 28, firstHeading: 32 };
/** Rows drawn beyond each edge of the history's view: Tab and the arrows reach them at once. */
const OVERSCAN_PX = 400;
/** The view's height before it is laid out (the component tests, the first render). */
const DEFAULT_VIEW_PX = 900;

function cssHeights(list: HTMLElement): typeof HEIGHTS {
  const style = getComputedStyle(list);
  const read = (name: string, fallback: number) =>
    parseFloat(style.getPropertyValue(name)) || fallback;
  return {
    row: read("--side-row-height", HEIGHTS.row),
    heading: read("--side-heading-height", HEIGHTS.heading),
    firstHeading: read("--side-first-heading-height", HEIGHTS.firstHeading),
  };
}

/** The first part that ends below `y` (`ends[i]`: the bottom of part i, ascending). */
function firstEndingAfter(ends: number[], y: number): number {
  let low = 0;
  let high = ends.length;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (ends[mid] <= y) low = mid + 1;
    else high = mid;
  }
  return low;
}

/**
 * The history draws only the parts near its view (and the row holding the focus): 2,000 rows in the
 * page were most of the renderer's memory at start. Empty boxes of the right height stand for the
 * rest, so the scroll bar and scrolling are those of the whole list; each row still says its place
 * in the whole list to a screen reader (aria-posinset and aria-setsize).
 */
function History({ store, conversations, projects, currentId, done }: HistoryProps) {
  const [renaming, setRenaming] = useState<string | null>(null);
  const [focused, setFocused] = useState<string | null>(null);
  const [view, setView] = useState({ top: 0, height: DEFAULT_VIEW_PX });
  const [heights, setHeights] = useState(HEIGHTS);
  const list = useRef<HTMLDivElement>(null);
  const frame = useRef(0);
  const items = useMemo(() => {
    const flat: HistoryItem[] = [];
    let position = 0;
    groupByDate(conversations, new Date()).forEach((group, index) => {
      flat.push({ kind: "heading", label: group.label, first: index === 0 });
      for (const conversation of group.conversations)
        flat.push({ kind: "row", conversation, position: ++position });
    });
    return flat;
  }, [conversations]);
  const ends = useMemo(() => {
    let y = 0;
    return items.map((item) => {
      if (item.kind === "row") y += heights.row;
      else y += item.first ? heights.firstHeading : heights.heading;
      return y;
    });
  }, [items, heights]);

  // The view's place and height, read at most once a frame while it scrolls or is resized.
  const measure = useCallback(() => {
    frame.current = 0;
    const el = list.current;
    if (!el) return;
    const height = el.clientHeight || DEFAULT_VIEW_PX;
    setView((v) =>
      v.top === el.scrollTop && v.height === height ? v : { top: el.scrollTop, height },
    );
  }, []);
  const onScroll = () => {
    frame.current ||= requestAnimationFrame(measure);
  };
  const hasList = conversations.length > 0;
  useLayoutEffect(() => {
    const el = list.current;
    if (!el) return undefined;
    setHeights((h) => {
      const read = cssHeights(el);
      return read.row === h.row &&
        read.heading === h.heading &&
        read.firstHeading === h.firstHeading
        ? h
        : read;
    });
    measure();
    window.addEventListener("resize", onScroll);
    return () => {
      window.removeEventListener("resize", onScroll);
      cancelAnimationFrame(frame.current);
      frame.current = 0;
    };
  }, [hasList]); // eslint-disable-line react-hooks/exhaustive-deps

  if (!hasList) {
    return <p className="muted small side-empty">Chưa có hội thoại nào.</p>;
  }
  const remove = async (c: ConversationSummary) => {
    if (await confirmNative(`Xóa hội thoại "${c.title}"?`)) await removeConversation(store, c.id);
  };

  // The parts to draw: those near the view, and the row with the focus or being renamed wherever
  // it is (left out, it would take the focus with it, and the keeper would scroll back to it).
  const first = Math.min(firstEndingAfter(ends, view.top - OVERSCAN_PX), items.length - 1);
  const last = Math.max(first, firstEndingAfter(ends, view.top + view.height + OVERSCAN_PX));
  const ranges: [number, number][] = [[first, Math.min(last, items.length - 1)]];
  for (const id of [focused, renaming]) {
    const at =
      id === null ? -1 : items.findIndex((i) => i.kind === "row" && i.conversation.id === id);
    if (at >= 0 && (at < ranges[0][0] || at > ranges[0][1])) ranges.push([at, at]);
  }
  ranges.sort((a, b) => a[0] - b[0]);
  const parts: ReactNode[] = [];
  const gap = (height: number, key: string) => {
    if (height > 0)
      parts.push(<div key={key} className="side-gap" style={{ height }} role="none" />);
  };
  let drawnTo = 0;
  let y = 0;
  ranges.forEach(([start, end], index) => {
    const from = Math.max(start, drawnTo);
    if (from > end) return;
    gap((from > 0 ? ends[from - 1] : 0) - y, `gap-${index}`);
    for (let i = from; i <= end; i++) parts.push(historyPart(items[i]));
    drawnTo = end + 1;
    y = ends[end];
  });
  gap(ends[ends.length - 1] - y, "gap-end");

  function historyPart(item: HistoryItem): ReactNode {
    if (item.kind === "heading")
      return (
        <h3
          key={`heading-${item.label}`}
          className={item.first ? "side-group-heading side-group-first" : "side-group-heading"}
          role="presentation"
        >
          {item.label}
        </h3>
      );
    const c = item.conversation;
    const project = c.project_id ? projects.find((p) => p.id === c.project_id) : undefined;
    const active = c.id === currentId;
    const finish = () => {
      setRenaming(null);
      focusKey(`conversation-${c.id}`);
    };
    return (
      <div
        key={c.id}
        role="listitem"
        aria-posinset={item.position}
        aria-setsize={conversations.length}
        data-row-id={c.id}
        className={`side-row${active ? " side-row-active" : ""}${renaming === c.id ? " side-row-renaming" : ""}`}
      >
        {renaming === c.id ? (
          <RenameField id={c.id} title={c.title} onDone={finish} className="side-rename" />
        ) : (
          <>
            <button
              type="button"
              className="side-row-title"
              title={project ? `${project.name} · ${c.title}` : c.title}
              aria-current={active ? "true" : undefined}
              data-focus-key={`conversation-${c.id}`}
              onClick={() => {
                done();
                void openConversation(store, c.id);
              }}
              onDoubleClick={() => setRenaming(c.id)}
              onKeyDown={(event) => {
                if (event.key === "F2") {
                  event.preventDefault();
                  setRenaming(c.id);
                }
              }}
            >
              {project ? <IconProject size={16} /> : <IconConversation size={16} />}
              <span className="side-row-text">{c.title}</span>
            </button>
            <button
              type="button"
              className="side-row-action"
              title="Đổi tên (F2)"
              aria-label={`Đổi tên hội thoại ${c.title}`}
              data-focus-key={`conversation-rename-${c.id}`}
              onClick={() => setRenaming(c.id)}
            >
              <IconEdit size={16} />
            </button>
            <button
              type="button"
              className="side-row-delete side-row-action"
              title="Xóa"
              aria-label={`Xóa hội thoại ${c.title}`}
              data-focus-key={`conversation-delete-${c.id}`}
              onClick={() => void remove(c)}
            >
              <IconDelete size={16} />
            </button>
          </>
        )}
      </div>
    );
  }

  return (
    // A deleted row hands the focus to the row now in its place, else the one before, else to "Đoạn
    // chat mới". Headings and rows side by side: a deleted row's place in the list is its neighbour's.
    <div
      className="side-history side-rows"
      role="list"
      aria-label="Lịch sử hội thoại"
      data-focus-list
      data-focus-fallback="new-chat composer"
      ref={list}
      onScroll={onScroll}
      onFocus={(event) => {
        const row = (event.target as Element).closest<HTMLElement>("[data-row-id]");
        setFocused(row?.dataset.rowId ?? null);
      }}
      onBlur={(event) => {
        if (!event.currentTarget.contains(event.relatedTarget as Node | null)) setFocused(null);
      }}
    >
      {parts}
    </div>
  );
}

interface AccountProps {
  store: AppStore;
  account: Account;
  user: UserRecord | null;
  percent: number;
  /** The collapsed sidebar's: the avatar alone, with the name as tooltip. */
  compact?: boolean;
}

function AccountArea({ store, account, user, percent, compact = false }: AccountProps) {
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  const menu = useMenu({ open, onOpenChange: setOpen, area: ref });
  const warning = percent > BUDGET_WARNING;
  const kind = account.kind === "company" ? "Tài khoản công ty" : "Tài khoản cá nhân";
  return (
    <div className={compact ? "side-account side-account-compact" : "side-account"} ref={ref}>
      {open && (
        <div
          className="menu side-account-menu"
          {...menu.menuProps}
          aria-label="Tài khoản"
          data-focus-fallback="account"
        >
          <p className="small muted side-username">{account.username}</p>
          {user && (
            <div className="side-budget" title="Chi phí AI bạn đã dùng trong tháng / hạn mức">
              <p className="small">
                <span className="side-budget-label">Đã dùng tháng này: </span>
                <span className="side-budget-amounts nowrap">
                  ${usd(user.month_spent_usd)} / ${usd(user.budget_usd)}
                </span>
              </p>
              <div className="side-bar" aria-hidden="true">
                <div
                  className={warning ? "side-bar-fill side-bar-warning" : "side-bar-fill"}
                  style={{ width: `${percent}%` }}
                />
              </div>
            </div>
          )}
          <button
            type="button"
            role="menuitem"
            className="menu-item"
            aria-keyshortcuts="Control+/"
            onClick={() => {
              setOpen(false);
              openPanel(store, { shortcuts: true });
            }}
          >
            <IconKeyboard /> Phím tắt <span className="menu-key">Ctrl+/</span>
          </button>
          <button
            type="button"
            role="menuitem"
            className="menu-item"
            onClick={() => {
              setOpen(false);
              void logOut(store);
            }}
          >
            <IconLogOut /> Đăng xuất
          </button>
        </div>
      )}
      <button
        type="button"
        className="side-account-button"
        data-focus-key="account"
        title={compact ? account.name : undefined}
        aria-label={compact ? `${account.name}, ${kind}` : undefined}
        {...menu.buttonProps}
      >
        <span className="avatar-wrap">
          <span className="avatar" aria-hidden="true">
            {avatarLetter(account)}
          </span>
          {warning && (
            <span
              className="avatar-warning"
              role="img"
              title="Sắp hết hạn mức tháng"
              aria-label="Sắp hết hạn mức tháng"
            />
          )}
        </span>
        {!compact && (
          <span className="side-account-text">
            <span className="side-account-name">{account.name}</span>
            <span className="small muted">{kind}</span>
          </span>
        )}
      </button>
    </div>
  );
}
