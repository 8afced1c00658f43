// The search over every conversation: the field at the top of the sidebar and its results, which
// take the history's place while a search is typed.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { Channel, invoke } from "../lib/core";
import { errorText } from "../lib/errorText";
import { IconClose, IconProject, IconSearch } from "../lib/icons";
import type { MarkedPiece, ProjectSummary, SearchHit, SearchProgress } from "../lib/types";
import { openConversation } from "../state/conversations";
import { handleExpiredSession } from "../state/rootOps";
import type { AppStore } from "../state/store";
import { shortDate } from "./dates";

/** Typing pauses this long before a search runs. */
export const SEARCH_DELAY_MS = 120;
/** Results shown at first, and added by each "Xem thêm kết quả". */
export const SEARCH_PAGE = 50;

export type SearchState =
  | { kind: "idle" }
  | { kind: "searching"; query: string }
  /** The index reads the conversation files first (made anew, or many changed). */
  | { kind: "indexing"; query: string; progress: SearchProgress }
  /** `more`: other conversations match too, beyond those shown. */
  | { kind: "done"; query: string; hits: SearchHit[]; more: boolean }
  | { kind: "failed"; query: string; error: string };

/**
 * Runs the search as the user types; only the answer to the latest text is shown. The first
 * `SEARCH_PAGE` results show; `showMore` adds as many again. One more than shown is asked for, so
 * the answer tells whether there are more.
 */
export function useSearch(store: AppStore, query: string): [SearchState, () => void] {
  const [state, setState] = useState<SearchState>({ kind: "idle" });
  const [pages, setPages] = useState({ query: "", count: 1 });
  const latest = useRef(0);
  const text = query.trim();
  const count = pages.query === text ? pages.count : 1;
  const shown = count * SEARCH_PAGE;
  useEffect(() => {
    const ticket = ++latest.current;
    if (text === "") {
      setState({ kind: "idle" });
      return;
    }
    // What shows stays until the new answer: the last results, or how far the index got.
    setState((s) =>
      s.kind === "done" || s.kind === "indexing" ? s : { kind: "searching", query: text },
    );
    const timer = window.setTimeout(() => {
      const onProgress = new Channel<SearchProgress>((progress) => {
        if (ticket === latest.current) setState({ kind: "indexing", query: text, progress });
      });
      invoke("search_conversations", { query: text, onProgress, limit: shown + 1 }).then(
        (hits) => {
          if (ticket !== latest.current) return;
          setState({
            kind: "done",
            query: text,
            hits: hits.slice(0, shown),
            more: hits.length > shown,
          });
        },
        (error: unknown) => {
          if (ticket !== latest.current || handleExpiredSession(store, error)) return;
          setState({ kind: "failed", query: text, error: errorText(error) });
        },
      );
    }, SEARCH_DELAY_MS);
    return () => window.clearTimeout(timer);
  }, [store, text, shown]);
  return [state, () => setPages({ query: text, count: count + 1 })];
}

export function SearchField({
  value,
  onChange,
  onEnter,
  onDown,
}: {
  value: string;
  onChange: (value: string) => void;
  onEnter: () => void;
  onDown: () => void;
}) {
  return (
    <div className="side-search" role="search">
      <IconSearch size={16} className="side-search-icon" />
      <input
        type="search"
        className="side-search-input"
        placeholder="Tìm hội thoại (Ctrl+K)"
        aria-label="Tìm trong các hội thoại"
        aria-keyshortcuts="Control+K"
        data-focus-key="sidebar-search"
        value={value}
        onChange={(event) => onChange(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === "Enter") {
            event.preventDefault();
            onEnter();
          } else if (event.key === "ArrowDown") {
            event.preventDefault();
            onDown();
          } else if (event.key === "Escape" && value !== "") {
            event.preventDefault();
            event.stopPropagation();
            onChange("");
          }
        }}
      />
      {value !== "" && (
        <button
          type="button"
          className="side-search-clear"
          title="Xóa nội dung tìm"
          aria-label="Xóa nội dung tìm"
          onClick={() => onChange("")}
        >
          <IconClose size={14} />
        </button>
      )}
    </div>
  );
}

function Marked({ pieces }: { pieces: MarkedPiece[] }) {
  return (
    <>
      {pieces.map((p, i) =>
        p.match ? <mark key={i}>{p.text}</mark> : <span key={i}>{p.text}</span>,
      )}
    </>
  );
}

/** Opens a result: the conversation, scrolled to its first match, which is marked. */
export function openHit(store: AppStore, hit: SearchHit, query: string): void {
  void openConversation(store, hit.id, query);
}

export function SearchResults({
  store,
  state,
  projects,
  currentId,
  done,
  showMore,
}: {
  store: AppStore;
  state: SearchState;
  projects: ProjectSummary[];
  currentId: string | null;
  done: () => void;
  showMore: () => void;
}) {
  // After "Xem thêm kết quả", the first of the results it added takes the focus (the button may be
  // gone, and the user reads on from there).
  const list = useRef<HTMLUListElement>(null);
  const focusAt = useRef<number | null>(null);
  const shownCount = state.kind === "done" ? state.hits.length : 0;
  useEffect(() => {
    const at = focusAt.current;
    if (at === null || shownCount <= at) return;
    focusAt.current = null;
    list.current?.querySelectorAll<HTMLElement>(".search-hit-row")[at]?.focus();
  }, [shownCount]);
  if (state.kind === "idle") return null;
  if (state.kind === "failed") {
    return (
      <p className="small side-empty error-inline" role="alert">
        {state.error}
      </p>
    );
  }
  if (state.kind === "indexing") {
    const { read, total } = state.progress;
    const count = (n: number) => n.toLocaleString("vi-VN");
    return (
      <div className="side-empty side-indexing" role="status">
        <p className="muted small">
          Đang lập chỉ mục… {count(read)}/{count(total)} hội thoại
        </p>
        <progress max={total} value={read} aria-label="Tiến độ lập chỉ mục" />
      </div>
    );
  }
  if (state.kind === "searching") {
    return (
      <p className="muted small side-empty" role="status">
        Đang tìm…
      </p>
    );
  }
  if (state.hits.length === 0) {
    return (
      <p className="muted small side-empty" role="status">
        Không tìm thấy hội thoại nào có “{state.query}”.
      </p>
    );
  }
  const now = new Date();
  const onKeyDown = (event: KeyboardEvent<HTMLUListElement>) => {
    if (event.key !== "ArrowDown" && event.key !== "ArrowUp") return;
    const buttons = Array.from(
      event.currentTarget.querySelectorAll<HTMLElement>(".search-hit-row"),
    );
    const at = buttons.indexOf(document.activeElement as HTMLElement);
    const next = at + (event.key === "ArrowDown" ? 1 : -1);
    event.preventDefault();
    if (next < 0) (document.querySelector(".side-search-input") as HTMLElement | null)?.focus();
    else buttons[Math.min(next, buttons.length - 1)]?.focus();
  };
  return (
    <>
      <p className="visually-hidden" role="status">
        {state.more ? `Hơn ${state.hits.length} kết quả` : `${state.hits.length} kết quả`}
      </p>
      <ul
        ref={list}
        className="side-history side-results"
        aria-label="Kết quả tìm kiếm"
        data-focus-fallback="sidebar-search"
        onKeyDown={onKeyDown}
      >
        {state.hits.map((hit) => {
          const project = hit.project_id
            ? projects.find((p) => p.id === hit.project_id)
            : undefined;
          const active = hit.id === currentId;
          return (
            <li key={hit.id} className={active ? "side-row side-row-active" : "side-row"}>
              <button
                type="button"
                className="search-hit-row"
                aria-current={active ? "true" : undefined}
                data-focus-key={`search-hit-${hit.id}`}
                onClick={() => {
                  done();
                  openHit(store, hit, state.query);
                }}
              >
                <span className="search-hit-head">
                  <span className="search-hit-title">
                    <Marked pieces={hit.title_parts} />
                  </span>
                  <span className="search-hit-date small muted">
                    {shortDate(hit.updated_at, now)}
                  </span>
                </span>
                {project && (
                  <span className="search-hit-project small muted">
                    <IconProject size={12} /> {project.name}
                  </span>
                )}
                {hit.snippet.length > 0 && (
                  <span className="search-hit-snippet small">
                    <Marked pieces={hit.snippet} />
                  </span>
                )}
              </button>
            </li>
          );
        })}
        {state.more && (
          <li className="side-row">
            <button
              type="button"
              className="search-hit-row search-more"
              data-focus-key="search-more"
              onClick={() => {
                focusAt.current = state.hits.length;
                showMore();
              }}
            >
              Xem thêm kết quả
            </button>
          </li>
        )}
      </ul>
    </>
  );
}
