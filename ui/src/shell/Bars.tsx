// The two bars above the content: the update offer and the notice.
import { Button } from "../lib/controls";
import { useAppSelector, useAppStore } from "../state/appContext";
import { clearNotice } from "../state/rootOps";
import { dismissOffer, installUpdate } from "./update";

export function UpdateOfferBar() {
  const store = useAppStore();
  const offer = useAppSelector((s) => s.update);
  if (!offer) return null;
  return (
    <div className="bar bar-offer" role="region" aria-label="Bản cập nhật">
      <p className="bar-text">
        <strong>Có bản Veltrim {offer.version} mới.</strong> {offer.notes}
        {offer.error && <span className="error-inline"> {offer.error}</span>}
      </p>
      {offer.progress === null ? (
        <>
          <Button variant="primary" small onClick={() => void installUpdate(store)}>
            Cập nhật
          </Button>
          <Button variant="link" aria-label="Để sau" onClick={() => dismissOffer(store)}>
            Để sau
          </Button>
        </>
      ) : (
        <span className="small muted" role="status">
          Đang tải {offer.progress}%… app sẽ tự mở lại
        </span>
      )}
    </div>
  );
}

export function NoticeBar() {
  const store = useAppStore();
  const notice = useAppSelector((s) => s.notice);
  if (notice === null) return null;
  return (
    <div className="bar" role="status">
      <p className="bar-text">{notice}</p>
      <button
        type="button"
        className="bar-close"
        aria-label="Đóng thông báo"
        onClick={() => clearNotice(store)}
      >
        ✕
      </button>
    </div>
  );
}
