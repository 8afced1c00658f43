// The composer: the growing text box, attachment chips, the drop overlay, and the bar with the attach
// button, the tools menu and pills, the model control and send or stop.
import {
  memo,
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type ClipboardEvent,
  type KeyboardEvent,
  type RefObject,
} from "react";
import { useMenu, type Menu } from "../lib/controls";
import { modalOpen } from "../lib/focus";
import { nativeBoxActive } from "../lib/host";
import {
  IconAttach,
  IconChevron,
  IconClose,
  IconMemory,
  IconSend,
  IconStop,
  IconTools,
  IconWeb,
} from "../lib/icons";
import type { Attachment, Model } from "../lib/types";
import { useAppSelector, useAppStore } from "../state/appContext";
import type { AppStore } from "../state/store";
import { pickFiles } from "./attach";
import { attachPasted, pastedOf } from "./paste";
import { FileMark } from "./FileMark";
import { pictureAddress } from "../state/turns";
import { canSend, splitModelLabel, toolSwitches, type ToolSwitch } from "./logic";
import { sendMessage, stopAnswer } from "./send";
import "./chat.css";

export const MAX_INPUT_HEIGHT = 260;
export const DISCLAIMER = "Veltrim có thể mắc lỗi. Hãy kiểm tra lại thông tin quan trọng.";
const ONE_MODEL_TIP = "Model do quản trị viên cấp cho bạn";

function ToolIcon({ icon }: { icon: string }) {
  if (icon === "web") return <IconWeb size={16} />;
  if (icon === "memory") return <IconMemory size={16} />;
  return (
    <span className="provider-badge" aria-hidden="true">
      {icon === "google" ? "G" : "M"}
    </span>
  );
}

/** Switching "web" and "memory" sets their switch; a connector id goes in or out of the off list. */
function toggleTool(store: AppStore, id: string): void {
  store.set((s) => {
    if (id === "web") return { webSearch: !s.webSearch };
    if (id === "memory") return { memory: !s.memory };
    const off = s.connectorsOff.includes(id)
      ? s.connectorsOff.filter((x) => x !== id)
      : [...s.connectorsOff, id];
    return { connectorsOff: off };
  });
}

function AttachmentChips({ attachments, store }: { attachments: Attachment[]; store: AppStore }) {
  if (attachments.length === 0) return null;
  return (
    <ul className="composer-files">
      {attachments.map((a, index) => {
        const thumbnail = a.kind === "image" ? pictureAddress(a.media_type, a.data) : undefined;
        return (
          <li
            key={`${a.name}-${index}`}
            className={thumbnail ? "file-chip picture-chip" : "file-chip"}
          >
            <FileMark thumbnail={thumbnail} />
            <span className="file-name" title={a.name}>
              {a.name}
            </span>
            {a.truncated && <em className="small"> (đã cắt bớt)</em>}
            <button
              type="button"
              className="chip-remove"
              aria-label={`Bỏ ${a.name}`}
              title={`Bỏ ${a.name}`}
              onClick={() =>
                store.set((s) => ({ attachments: s.attachments.filter((_, i) => i !== index) }))
              }
            >
              <IconClose size={12} />
            </button>
          </li>
        );
      })}
    </ul>
  );
}

type OpenMenu = "tools" | "model" | null;

function ToolsMenu({
  menu,
  switches,
  busy,
  manage,
  onToggle,
  onManage,
}: {
  menu: Menu;
  switches: ToolSwitch[];
  busy: boolean;
  manage: boolean;
  onToggle: (id: string) => void;
  onManage: () => void;
}) {
  return (
    <div className="menu composer-menu tools-menu" {...menu.menuProps} aria-label="Công cụ">
      {switches.map((sw) => (
        <button
          key={sw.id}
          type="button"
          role="menuitemcheckbox"
          aria-checked={sw.on}
          className="menu-item tool-row"
          disabled={busy}
          onClick={() => onToggle(sw.id)}
        >
          <ToolIcon icon={sw.icon} />
          <span className="tool-text">
            <span>{sw.label}</span>
            <span className="small muted">{sw.hint}</span>
          </span>
          <span className={sw.on ? "switch switch-on" : "switch"} aria-hidden="true" />
        </button>
      ))}
      {manage && (
        <button type="button" role="menuitem" className="menu-item" onClick={onManage}>
          Quản lý kết nối
        </button>
      )}
    </div>
  );
}

function ModelMenu({
  menu,
  models,
  chosen,
  onChoose,
}: {
  menu: Menu;
  models: Model[];
  chosen: string;
  onChoose: (id: string) => void;
}) {
  return (
    <div className="menu composer-menu model-menu" {...menu.menuProps} aria-label="Model">
      {models.map((m) => {
        const [name, note] = splitModelLabel(m.label);
        return (
          <button
            key={m.id}
            type="button"
            role="menuitemradio"
            aria-checked={m.id === chosen}
            className="menu-item model-row"
            onClick={() => onChoose(m.id)}
          >
            <span className="model-text">
              <span>{name}</span>
              {note && <span className="small muted">{note}</span>}
            </span>
            {m.id === chosen && <span aria-hidden="true">✓</span>}
          </button>
        );
      })}
    </div>
  );
}

/** Grows the text box with its content up to the limit, on each change and window resize. */
function useAutoGrow(ref: RefObject<HTMLTextAreaElement | null>, text: string): void {
  const fit = useCallback(() => {
    const el = ref.current;
    if (!el) return;
    el.style.height = "auto";
    const height = Math.min(el.scrollHeight, MAX_INPUT_HEIGHT);
    el.style.height = `${height}px`;
    el.style.overflowY = el.scrollHeight > MAX_INPUT_HEIGHT ? "auto" : "hidden";
  }, [ref]);
  useLayoutEffect(fit, [fit, text]);
  useEffect(() => {
    window.addEventListener("resize", fit);
    return () => window.removeEventListener("resize", fit);
  }, [fit]);
}

export const ChatComposer = memo(function ChatComposer({ placeholder }: { placeholder: string }) {
  const store = useAppStore();
  const text = useAppSelector((s) => s.composerText);
  const attachments = useAppSelector((s) => s.attachments);
  const busy = useAppSelector((s) => s.pending !== null);
  const dragging = useAppSelector((s) => s.dragging);
  const user = useAppSelector((s) => s.user);
  const model = useAppSelector((s) => s.model);
  const connectorsOff = useAppSelector((s) => s.connectorsOff);
  const webSearch = useAppSelector((s) => s.webSearch);
  const memory = useAppSelector((s) => s.memory);

  const input = useRef<HTMLTextAreaElement>(null);
  const bar = useRef<HTMLDivElement>(null);
  const [menu, setMenu] = useState<OpenMenu>(null);
  // Opening one menu closes the other; a press outside the bar closes either.
  const toolsMenu = useMenu({
    open: menu === "tools",
    onOpenChange: (open) => setMenu(open ? "tools" : null),
    area: bar,
  });
  const modelMenu = useMenu({
    open: menu === "model",
    onOpenChange: (open) => setMenu(open ? "model" : null),
    area: bar,
  });
  useAutoGrow(input, text);
  useEffect(() => {
    // Not while a dialog is open (its focus stays where it was), nor when the window comes back
    // from the program's own native box: the focus returns to the control that opened it.
    const onFocus = () => {
      if (!modalOpen() && !nativeBoxActive()) input.current?.focus();
    };
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, []);
  useEffect(() => {
    if (!busy) return undefined;
    // Escape stops the answer wherever the focus is, unless a dialog or the drawer is open (its
    // Escape closes it) or a menu has already used the key.
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (event.key !== "Escape" || event.defaultPrevented || event.isComposing) return;
      if (modalOpen()) return;
      event.preventDefault();
      stopAnswer();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [busy]);

  const switches = toolSwitches(user, { connectorsOff, webSearch, memory });
  const models = user?.models ?? [];
  const chosen = models.find((m) => m.id === model);
  const sendable = canSend(busy, model, text, attachments);
  const manage = (user?.connections?.available ?? []).length > 0;
  const send = () => void sendMessage(store);

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === "Enter" && !event.shiftKey) {
      // An input method that is composing owns the Enter key.
      if (event.nativeEvent.isComposing || event.keyCode === 229) return;
      event.preventDefault();
      if (sendable) send();
    }
  };

  // A picture or files in the clipboard are attached; text is pasted as usual.
  const onPaste = (event: ClipboardEvent<HTMLTextAreaElement>) => {
    const pasted = pastedOf(event.clipboardData);
    if (!pasted) return;
    event.preventDefault();
    void attachPasted(store, pasted);
  };

  return (
    <div className="composer-wrap">
      <div className="composer">
        <AttachmentChips attachments={attachments} store={store} />
        <textarea
          ref={input}
          // The welcome screen's text box and the chat view's are one place for the focus.
          data-focus-key="composer"
          className="composer-input"
          aria-label="Tin nhắn"
          rows={1}
          placeholder={placeholder}
          value={text}
          onChange={(event) => store.set({ composerText: event.target.value })}
          onKeyDown={onKeyDown}
          onPaste={onPaste}
        />
        <div className="composer-bar" ref={bar} data-focus-fallback="composer">
          <button
            type="button"
            className="icon-button"
            title="Đính kèm file"
            aria-label="Đính kèm file"
            disabled={busy}
            onClick={() => void pickFiles(store)}
          >
            <IconAttach />
          </button>
          {switches.length > 0 && (
            <span className="menu-anchor">
              <button
                type="button"
                className={
                  switches.some((s) => s.on)
                    ? "icon-button tools-button active"
                    : "icon-button tools-button"
                }
                title="Công cụ"
                aria-label="Công cụ"
                data-focus-key="tools"
                {...toolsMenu.buttonProps}
              >
                <IconTools />
              </button>
              {menu === "tools" && (
                <ToolsMenu
                  menu={toolsMenu}
                  switches={switches}
                  busy={busy}
                  manage={manage}
                  onToggle={(id) => toggleTool(store, id)}
                  onManage={() => {
                    toolsMenu.close();
                    store.set((s) => ({ panels: { ...s.panels, connections: true } }));
                  }}
                />
              )}
            </span>
          )}
          <span className="tool-pills" data-focus-list data-focus-fallback="tools">
            {switches
              .filter((sw) => sw.on)
              .map((sw) => (
                <button
                  key={sw.id}
                  type="button"
                  className="tool-pill"
                  title={`Tắt ${sw.label}`}
                  disabled={busy}
                  onClick={() => toggleTool(store, sw.id)}
                >
                  <ToolIcon icon={sw.icon} />
                  <span className="tool-pill-text">{sw.label}</span>
                </button>
              ))}
          </span>
          <span className="composer-space" />
          {models.length > 1 && (
            <span className="menu-anchor model-anchor">
              <button
                type="button"
                className="model-button"
                disabled={busy}
                {...modelMenu.buttonProps}
              >
                <span className="model-button-text">
                  {chosen ? splitModelLabel(chosen.label)[0] : "Chọn model"}
                </span>
                <IconChevron size={14} />
              </button>
              {menu === "model" && (
                <ModelMenu
                  menu={modelMenu}
                  models={models}
                  chosen={model}
                  onChoose={(id) => {
                    modelMenu.close();
                    store.set({ model: id });
                  }}
                />
              )}
            </span>
          )}
          {models.length === 1 && (
            <span className="model-label small muted" title={ONE_MODEL_TIP}>
              {splitModelLabel((chosen ?? models[0]).label)[0]}
            </span>
          )}
          {busy ? (
            <button
              type="button"
              className="send-button"
              title="Dừng (Esc)"
              aria-label="Dừng"
              data-focus-key="send"
              onClick={stopAnswer}
            >
              <IconStop />
            </button>
          ) : (
            <button
              type="button"
              className="send-button"
              title="Gửi (Enter)"
              aria-label="Gửi"
              data-focus-key="send"
              disabled={!sendable}
              onClick={send}
            >
              <IconSend />
            </button>
          )}
        </div>
      </div>
      <p className="disclaimer small muted">{DISCLAIMER}</p>
      {dragging && (
        <div className="drop-overlay">
          <div className="drop-overlay-text">Thả file vào đây để đính kèm</div>
        </div>
      )}
    </div>
  );
});
