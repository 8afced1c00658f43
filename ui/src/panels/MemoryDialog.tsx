// The memory panel: the facts the assistant keeps about the user, and the switch that lets it use them.
import { useCallback, useEffect, useState } from "react";
import { Button, Dialog } from "../lib/controls";
import { errorText } from "../lib/errorText";
import { confirmNative } from "../lib/host";
import { memoryAdd, memoryClear, memoryDelete, memoryList, type MemoryItem } from "./api";

export interface MemoryDialogProps {
  open: boolean;
  onClose: () => void;
  memory: boolean;
  onMemoryChange: (on: boolean) => void;
}

export function MemoryDialog({ open, onClose, memory, onMemoryChange }: MemoryDialogProps) {
  // Kept while the panel is closed: a reopened panel shows the last list until the new one arrives.
  const [items, setItems] = useState<MemoryItem[] | null>(null);
  const [input, setInput] = useState("");
  const [error, setError] = useState<string | null>(null);

  const reload = useCallback(async () => {
    try {
      setItems(await memoryList());
    } catch (e) {
      setError(errorText(e));
    }
  }, []);

  useEffect(() => {
    if (!open) return;
    setInput("");
    setError(null);
    void reload();
  }, [open, reload]);

  if (!open) return null;

  const add = async () => {
    if (input.trim() === "") return;
    try {
      await memoryAdd(input);
      setInput("");
      setError(null);
      await reload();
    } catch (e) {
      setError(errorText(e));
    }
  };

  const remove = async (id: string) => {
    try {
      await memoryDelete(id);
    } catch (e) {
      setError(errorText(e));
    }
    await reload();
  };

  const clearAll = async () => {
    if (!(await confirmNative("Xóa toàn bộ bộ nhớ? AI sẽ quên mọi điều đã ghi nhớ về bạn.")))
      return;
    try {
      await memoryClear();
    } catch (e) {
      setError(errorText(e));
    }
    await reload();
  };

  return (
    <Dialog title="Bộ nhớ" onClose={onClose}>
      <label className="panel-switch-row">
        <input
          type="checkbox"
          role="switch"
          className="panel-switch"
          checked={memory}
          onChange={(event) => onMemoryChange(event.target.checked)}
        />
        <span>Cho AI ghi nhớ và dùng thông tin về tôi giữa các cuộc trò chuyện</span>
      </label>
      <p className="muted small panel-note">
        Khi bật, AI tự ghi lại điều có ích lâu dài (vai trò, dự án, cách bạn muốn được trả lời) hoặc
        điều bạn bảo &quot;hãy nhớ…&quot;. Bạn xem và xóa được mọi mục bên dưới. Không lưu mật khẩu
        hay thông tin nhạy cảm.
      </p>
      {error !== null && (
        <p className="error-line" role="alert">
          {error}
        </p>
      )}
      {items === null ? (
        <p className="muted">Đang tải…</p>
      ) : items.length === 0 ? (
        <p className="muted">AI chưa ghi nhớ điều gì về bạn.</p>
      ) : (
        <ul className="panel-list">
          {items.map((item) => (
            <li key={item.id} className="panel-row">
              <span className="panel-row-text">{item.content}</span>
              <Button
                variant="link"
                aria-label={`Xóa ghi nhớ: ${item.content}`}
                onClick={() => void remove(item.id)}
              >
                Xóa
              </Button>
            </li>
          ))}
        </ul>
      )}
      <form
        className="panel-add"
        onSubmit={(event) => {
          event.preventDefault();
          void add();
        }}
      >
        {/* Two lines, so the example in the placeholder shows whole at any dialog width; Enter adds. */}
        <textarea
          className="field panel-add-input"
          rows={2}
          maxLength={500}
          value={input}
          placeholder="Tự thêm điều AI nên nhớ, ví dụ: Tôi làm ở phòng kinh doanh"
          aria-label="Thêm ghi nhớ"
          onChange={(event) => setInput(event.target.value)}
          onKeyDown={(event) => {
            if (event.key !== "Enter" || event.shiftKey || event.nativeEvent.isComposing) return;
            event.preventDefault();
            void add();
          }}
        />
        <Button type="submit" disabled={input.trim() === ""}>
          Thêm
        </Button>
      </form>
      <div className="dialog-actions">
        {items !== null && items.length > 0 && (
          <Button variant="link" danger className="panel-left" onClick={() => void clearAll()}>
            Xóa toàn bộ
          </Button>
        )}
        <Button variant="primary" onClick={onClose}>
          Xong
        </Button>
      </div>
    </Dialog>
  );
}
