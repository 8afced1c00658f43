// The left column of the main screen: new conversation, navigation, history and the account area.
import { Fragment, useRef, useState } from "react";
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
  const search = useSearch(store, query);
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

function History({ store, conversations, projects, currentId, done }: HistoryProps) {
  const [renaming, setRenaming] = useState<string | null>(null);
  if (conversations.length === 0) {
    return <p className="muted small side-empty">Chưa có hội thoại nào.</p>;
  }
  const remove = async (c: ConversationSummary) => {
    if (await confirmNative(`Xóa hội thoại "${c.title}"?`)) await removeConversation(store, c.id);
  };
  const groups = groupByDate(conversations, new Date());
  return (
    // A deleted row hands the focus to the row now in its place, else the one before, else to "Đoạn
    // chat mới".
    <div
      className="side-history"
      role="list"
      aria-label="Lịch sử hội thoại"
      data-focus-list
      data-focus-fallback="new-chat composer"
    >
      {/* Headings and rows side by side: a deleted row's place in the list is its neighbour's. */}
      {groups.map((group, index) => (
        <Fragment key={group.label}>
          <h3
            className={index === 0 ? "side-group-heading side-group-first" : "side-group-heading"}
            role="presentation"
          >
            {group.label}
          </h3>
          {group.conversations.map((c) => {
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
                className={active ? "side-row side-row-active" : "side-row"}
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
          })}
        </Fragment>
      ))}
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
