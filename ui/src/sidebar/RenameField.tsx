// The field that renames a conversation in place (a history row, the top bar's title): Enter
// saves, Escape cancels, leaving the field saves what was typed; an empty name is refused with a
// message and the field stays open. It takes at most `TITLE_MAX_CHARS` characters, cut between whole
// characters, and says so when it cut what was typed or pasted.
import { useEffect, useId, useRef, useState } from "react";
import { useAppStore } from "../state/appContext";
import { capTitle, TITLE_MAX_CHARS } from "../lib/text";
import { renameConversation } from "../state/conversations";

export interface RenameFieldProps {
  id: string;
  title: string;
  /** Runs once the field closes, renamed or not. */
  onDone: () => void;
  className?: string;
}

export function RenameField({ id, title, onDone, className }: RenameFieldProps) {
  const store = useAppStore();
  const [value, setValue] = useState(title);
  const [error, setError] = useState<string | null>(null);
  const [capped, setCapped] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  const busy = useRef(false);
  const errorId = useId();
  const noteId = useId();
  useEffect(() => {
    input.current?.focus();
    input.current?.select();
  }, []);

  const save = async () => {
    if (busy.current) return;
    if (value.trim() === title.trim()) {
      onDone();
      return;
    }
    busy.current = true;
    const failed = await renameConversation(store, id, value);
    busy.current = false;
    if (failed === null) onDone();
    else {
      setError(failed);
      input.current?.focus();
    }
  };

  return (
    <span className={["rename", className].filter(Boolean).join(" ")}>
      <input
        ref={input}
        className="rename-input"
        value={value}
        aria-label="Tên hội thoại"
        aria-invalid={error !== null || undefined}
        aria-describedby={error !== null ? errorId : capped ? noteId : undefined}
        data-focus-key={`rename-${id}`}
        onChange={(event) => {
          const typed = event.target.value;
          const kept = capTitle(typed);
          setValue(kept);
          setCapped(kept !== typed);
          setError(null);
        }}
        onKeyDown={(event) => {
          // Keys typed here are the field's: the row and the window's shortcuts leave them alone.
          event.stopPropagation();
          if (event.key === "Enter") {
            event.preventDefault();
            void save();
          } else if (event.key === "Escape") {
            event.preventDefault();
            onDone();
          }
        }}
        onBlur={() => {
          // An empty name is not saved; leaving the field then gives the old name back.
          if (value.trim() === "") onDone();
          else void save();
        }}
      />
      {capped && error === null && (
        <span id={noteId} className="rename-error small" role="status">
          Tên hội thoại dài tối đa {TITLE_MAX_CHARS} ký tự.
        </span>
      )}
      {error !== null && (
        <span id={errorId} className="rename-error small" role="alert">
          {error}
        </span>
      )}
    </span>
  );
}
