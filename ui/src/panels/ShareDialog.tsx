// The share panel: a read-only copy of the current conversation under a link.
import { useEffect, useState } from "react";
import { toShareMessages, toTurns } from "../state/turns";
import { Button, Dialog } from "../lib/controls";
import { errorText } from "../lib/errorText";
import { confirmNative, copyText, openExternal } from "../lib/host";
import type { Conversation, Share } from "../lib/types";
import { shareDelete, shareSave } from "./api";

export const COPY_FAILED = "Không sao chép được, hãy chọn và sao chép link thủ công.";

/** The gateway answers a share that is already gone with a not-found text. */
export function isNotFound(error: unknown): boolean {
  return errorText(error).toLowerCase().includes("không tìm thấy");
}

export interface ShareDialogProps {
  open: boolean;
  onClose: () => void;
  conversation: Conversation | null;
  /** A new or updated share, or null once sharing has stopped. */
  onShareChanged: (share: Share | null) => void;
}

export function ShareDialog({ open, onClose, conversation, onShareChanged }: ShareDialogProps) {
  const [working, setWorking] = useState(false);
  const [copied, setCopied] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const share = conversation?.share;

  useEffect(() => {
    if (!open) return;
    setError(null);
    setCopied(false);
    setWorking(false);
  }, [open]);

  if (!open) return null;

  const save = async () => {
    if (!conversation) return;
    setWorking(true);
    setError(null);
    try {
      const reply = await shareSave({
        ...(share ? { id: share.id } : {}),
        title: conversation.title,
        messages: toShareMessages(toTurns(conversation.messages)),
      });
      onShareChanged(reply);
      setCopied(false);
    } catch (e) {
      setError(errorText(e));
    }
    setWorking(false);
  };

  const stop = async () => {
    if (!share) return;
    if (!(await confirmNative("Ngừng chia sẻ? Ai đang có link sẽ không xem được nữa."))) return;
    setWorking(true);
    try {
      await shareDelete(share.id);
      onShareChanged(null);
    } catch (e) {
      if (isNotFound(e)) onShareChanged(null);
      else setError(errorText(e));
    }
    setWorking(false);
  };

  const copy = async () => {
    if (!share) return;
    try {
      await copyText(share.url);
      setCopied(true);
    } catch {
      setError(COPY_FAILED);
    }
  };

  return (
    <Dialog title="Chia sẻ cuộc trò chuyện" onClose={onClose}>
      <p className="muted small panel-note">
        Ai có link đều xem được (chỉ đọc), không cần đăng nhập. Chỉ phần chữ, tên file và nguồn được
        chia sẻ; nội dung file đính kèm thì không. Tin nhắn mới sau khi chia sẻ chỉ hiện khi bạn bấm
        &quot;Cập nhật&quot;.
      </p>
      {error !== null && (
        <p className="error-line" role="alert">
          {error}
        </p>
      )}
      {share ? (
        <>
          <div className="panel-add">
            <input
              className="field"
              readOnly
              value={share.url}
              aria-label="Link chia sẻ"
              onFocus={(event) => event.target.select()}
            />
            <Button data-autofocus onClick={() => void copy()}>
              {copied ? "Đã chép ✓" : "Sao chép"}
            </Button>
          </div>
          <div className="dialog-actions">
            <Button
              variant="link"
              danger
              className="panel-left"
              disabled={working}
              onClick={() => void stop()}
            >
              Ngừng chia sẻ
            </Button>
            <Button onClick={() => void openExternal(share.url).catch(() => {})}>Mở trang</Button>
            <Button disabled={working} onClick={() => void save()}>
              {working ? "Đang cập nhật…" : "Cập nhật nội dung"}
            </Button>
            <Button variant="primary" onClick={onClose}>
              Xong
            </Button>
          </div>
        </>
      ) : (
        <div className="dialog-actions">
          <Button onClick={onClose}>Hủy</Button>
          <Button
            variant="primary"
            data-autofocus
            disabled={working || !conversation}
            onClick={() => void save()}
          >
            {working ? "Đang tạo link…" : "Tạo link chia sẻ"}
          </Button>
        </div>
      )}
    </Dialog>
  );
}
