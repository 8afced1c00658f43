// What the user does with the turns: edit a question and send it again, copy an answer (Markdown or
// plain text), ask another answer and step between the answers, and retry after a failure.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { Button, useMenu } from "../lib/controls";
import { invoke } from "../lib/core";
import { copyText } from "../lib/host";
import { IconChevron, IconClose, IconCopy, IconDone, IconEdit, IconRegenerate } from "../lib/icons";
import type { Message } from "../lib/types";
import { useAppSelector, useAppStore } from "../state/appContext";
import { reportError } from "../state/rootOps";
import type { TurnAttachment } from "../state/turns";
import { FileMark } from "./FileMark";
import { COPIED_MS } from "./Markdown";
import { markdownToPlainText } from "./plainText";
import { chooseAnswer, editedContent, versionsOf } from "./versions";
import { regenerateAnswer, resendEdited, retryAnswer } from "./send";

/** The edit button of a question; disabled while an answer streams. */
export function EditButton({ onEdit }: { onEdit: () => void }) {
  const busy = useAppSelector((s) => s.pending !== null);
  return (
    <button
      type="button"
      className="icon-button edit-button"
      title="Sửa câu hỏi"
      aria-label="Sửa câu hỏi"
      disabled={busy}
      onClick={onEdit}
    >
      <IconEdit size={16} />
    </button>
  );
}

/**
 * A question being edited: its text in a text box, its files with a remove button each, "Gửi" and
 * "Hủy". Sending replaces the question, drops what came after it and streams a new answer.
 */
export function QuestionEditor({
  index,
  message,
  text,
  attachments,
  onClose,
}: {
  index: number;
  message: Message;
  text: string;
  attachments: TurnAttachment[];
  onClose: () => void;
}) {
  const store = useAppStore();
  const busy = useAppSelector((s) => s.pending !== null);
  const [draft, setDraft] = useState(text);
  const [removed, setRemoved] = useState<ReadonlySet<number>>(new Set());
  const box = useRef<HTMLTextAreaElement>(null);
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    el.focus();
    el.setSelectionRange(el.value.length, el.value.length);
  }, []);
  const content = editedContent(message, draft, removed);
  const canSend = !busy && content.length > 0;
  const send = () => {
    if (!canSend) return;
    onClose();
    void resendEdited(store, index, content);
  };
  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      onClose();
    } else if (event.key === "Enter" && !event.shiftKey && !event.nativeEvent.isComposing) {
      event.preventDefault();
      send();
    }
  };
  return (
    <div className="question-editor">
      {attachments.some((_, i) => !removed.has(i)) && (
        <ul className="composer-files">
          {attachments.map(({ name, thumbnail }, i) =>
            removed.has(i) ? null : (
              <li
                key={`${name}-${i}`}
                className={thumbnail ? "file-chip picture-chip" : "file-chip"}
              >
                <FileMark thumbnail={thumbnail} />
                <span className="file-name" title={name}>
                  {name}
                </span>
                <button
                  type="button"
                  className="chip-remove"
                  aria-label={`Bỏ ${name}`}
                  title={`Bỏ ${name}`}
                  onClick={() => setRemoved(new Set([...removed, i]))}
                >
                  <IconClose size={14} />
                </button>
              </li>
            ),
          )}
        </ul>
      )}
      <textarea
        ref={box}
        className="question-edit-box"
        aria-label="Sửa câu hỏi"
        rows={Math.min(8, Math.max(2, draft.split("\n").length))}
        value={draft}
        onChange={(event) => setDraft(event.target.value)}
        onKeyDown={onKeyDown}
      />
      <div className="question-edit-actions">
        {/* Named apart from the composer's own "Gửi", the visible word first. */}
        <Button small aria-label="Hủy sửa" onClick={onClose}>
          Hủy
        </Button>
        <Button
          small
          variant="primary"
          aria-label="Gửi câu hỏi đã sửa"
          disabled={!canSend}
          onClick={send}
        >
          Gửi
        </Button>
      </div>
    </div>
  );
}

/**
 * The copy button (the answer's Markdown) and, beside it, a small menu to copy it as Markdown or
 * as plain text. A copy shows a check mark for a moment.
 */
export function CopyMenu({ text }: { text: string }) {
  const store = useAppStore();
  const [copied, setCopied] = useState(false);
  const [open, setOpen] = useState(false);
  const area = useRef<HTMLDivElement>(null);
  const menu = useMenu({ open, onOpenChange: setOpen, area });
  const timer = useRef(0);
  useEffect(() => () => window.clearTimeout(timer.current), []);
  const copy = (value: string) => {
    copyText(value).then(
      () => {
        setCopied(true);
        window.clearTimeout(timer.current);
        timer.current = window.setTimeout(() => setCopied(false), COPIED_MS);
      },
      (error: unknown) => reportError(store, error),
    );
  };
  const pick = (plain: boolean) => {
    menu.close();
    copy(plain ? markdownToPlainText(text) : text);
  };
  return (
    <div className="copy-menu" ref={area}>
      <button
        type="button"
        className="icon-button copy-button"
        title="Sao chép"
        aria-label="Sao chép câu trả lời"
        onClick={() => copy(text)}
      >
        {copied ? <IconDone size={16} /> : <IconCopy size={16} />}
      </button>
      <button
        type="button"
        className="icon-button copy-more"
        title="Cách sao chép"
        aria-label="Chọn cách sao chép"
        {...menu.buttonProps}
      >
        <IconChevron size={12} />
      </button>
      {open && (
        <div className="menu copy-options" {...menu.menuProps}>
          <button type="button" role="menuitem" className="menu-item" onClick={() => pick(false)}>
            Sao chép Markdown
          </button>
          <button type="button" role="menuitem" className="menu-item" onClick={() => pick(true)}>
            Sao chép văn bản thuần
          </button>
        </div>
      )}
    </div>
  );
}

/**
 * Under the last answer: "‹ 2/3 ›" when there are several answers (choosing one saves the
 * conversation with it), and the button asking another answer.
 */
export function AnswerVersionsBar() {
  const store = useAppStore();
  const conversation = useAppSelector((s) => s.conversation);
  const busy = useAppSelector((s) => s.pending !== null);
  const versions = versionsOf(conversation);
  const step = (chosen: number) => {
    const current = store.get().conversation;
    if (!current || store.get().pending !== null) return;
    const next = chooseAnswer(current, chosen);
    if (next === current) return;
    store.set({ conversation: next });
    invoke("save_conversation", { conversation: next }).catch((error: unknown) =>
      reportError(store, error),
    );
  };
  return (
    <>
      {versions && (
        <div className="answer-versions" role="group" aria-label="Các câu trả lời">
          <button
            type="button"
            className="icon-button"
            aria-label="Câu trả lời trước"
            title="Câu trả lời trước"
            disabled={busy || versions.chosen === 0}
            onClick={() => step(versions.chosen - 1)}
          >
            ‹
          </button>
          <span className="answer-version-number">
            {versions.chosen + 1}/{versions.answers.length}
          </span>
          <button
            type="button"
            className="icon-button"
            aria-label="Câu trả lời sau"
            title="Câu trả lời sau"
            disabled={busy || versions.chosen === versions.answers.length - 1}
            onClick={() => step(versions.chosen + 1)}
          >
            ›
          </button>
        </div>
      )}
      <button
        type="button"
        className="icon-button regenerate-button"
        title="Tạo câu trả lời khác"
        aria-label="Tạo câu trả lời khác"
        disabled={busy}
        onClick={() => void regenerateAnswer(store)}
      >
        <IconRegenerate size={16} />
      </button>
    </>
  );
}

/** The failure box: the failure's text and "Thử lại", which asks again what failed. */
export function FailureBox({ failure }: { failure: string }) {
  const store = useAppStore();
  const busy = useAppSelector((s) => s.pending !== null);
  return (
    <div className="error-box chat-failure" role="alert">
      <span>{failure}</span>
      <Button
        small
        className="retry-button"
        disabled={busy}
        onClick={() => void retryAnswer(store)}
      >
        Thử lại
      </Button>
    </div>
  );
}
