// The connections panel: link the user's own Google or Microsoft 365 account for the assistant's tools.
import { useEffect, useSyncExternalStore } from "react";
import { Button, Dialog } from "../lib/controls";
import { confirmNative } from "../lib/host";
import type { ConnectionsRecord } from "../lib/types";
import {
  connectedEntry,
  googlePermissions,
  googleSelection,
  grantedGoogle,
  providerInfo,
  sameSet,
  type ConnectionsModel,
} from "./connections";

export interface ConnectionsDialogProps {
  open: boolean;
  onClose: () => void;
  model: ConnectionsModel;
}

export function ConnectionsDialog({ open, onClose, model }: ConnectionsDialogProps) {
  const state = useSyncExternalStore(model.subscribe, model.get);

  useEffect(() => {
    if (open) void model.open();
  }, [open, model]);

  if (!open) return null;
  const { record, error, waiting } = state;
  const available = record?.available ?? [];

  return (
    <Dialog title="Kết nối ứng dụng" onClose={onClose}>
      <p className="muted small panel-note">
        Cho phép AI làm việc với email, lịch và tài liệu của <strong>chính bạn</strong>. Bạn tự chọn
        quyền muốn cấp; gửi mail, tạo lịch luôn hỏi bạn xác nhận trước. Có thể đổi quyền hoặc ngắt
        kết nối bất cứ lúc nào.
      </p>
      {error !== null && (
        <p className="error-line" role="alert">
          {error}
        </p>
      )}
      {record === null ? (
        <p className="muted">Đang tải…</p>
      ) : available.length === 0 ? (
        <p className="muted">Máy chủ chưa bật tính năng kết nối. Liên hệ quản trị viên.</p>
      ) : (
        <ul className="panel-list">
          {available.map(({ provider }) => (
            <ProviderEntry
              key={provider}
              provider={provider}
              record={record}
              model={model}
              waitingFor={waiting?.provider ?? null}
              edited={state.edited}
            />
          ))}
        </ul>
      )}
      <div className="dialog-actions">
        <Button variant="primary" onClick={onClose}>
          Xong
        </Button>
      </div>
    </Dialog>
  );
}

interface EntryProps {
  provider: string;
  record: ConnectionsRecord;
  model: ConnectionsModel;
  waitingFor: string | null;
  edited: string[] | null;
}

function ProviderEntry({ provider, record, model, waitingFor, edited }: EntryProps) {
  const info = providerInfo(provider);
  const entry = connectedEntry(record, provider);
  const waitingHere = waitingFor === provider;
  const focusKey = `provider-${provider}`;

  const disconnect = async () => {
    const question = `Ngắt kết nối ${info.name}? AI sẽ không đọc được dữ liệu ${info.name} của bạn nữa.`;
    if (await confirmNative(question)) await model.disconnect(provider);
  };

  return (
    <li className="panel-provider">
      <div className="panel-row">
        <span className={`panel-badge panel-badge-${provider}`} aria-hidden="true">
          {info.letter}
        </span>
        <span className="panel-row-text">
          <strong>{info.name}</strong>
          <span className="muted small panel-block">
            {entry ? `Đã kết nối: ${entry.account_email ?? ""}` : info.gives}
          </span>
        </span>
        {/* The provider's one button in each state shares a focus key: the focus moves from
            the pressed one to the one that replaces it. */}
        {waitingHere ? (
          <span className="panel-waiting">
            <span className="muted small" role="status">
              <span className="spinner" aria-hidden="true" /> Đang chờ đăng nhập trên trình duyệt…
            </span>
            <Button
              small
              data-focus-key={focusKey}
              aria-label={`Hủy chờ đăng nhập ${info.name}`}
              onClick={() => model.cancelWait()}
            >
              Hủy
            </Button>
          </span>
        ) : entry ? (
          <Button
            small
            data-focus-key={focusKey}
            aria-label={`Ngắt kết nối ${info.name}`}
            onClick={() => void disconnect()}
          >
            Ngắt kết nối
          </Button>
        ) : (
          <Button
            variant="primary"
            small
            data-focus-key={focusKey}
            disabled={waitingFor !== null}
            aria-label={`Kết nối ${info.name}`}
            onClick={() => void model.connect(provider)}
          >
            Kết nối
          </Button>
        )}
      </div>
      {provider === "google" && googlePermissions(record).length > 0 && (
        <GooglePermissions
          record={record}
          model={model}
          edited={edited}
          connected={entry !== undefined}
          waiting={waitingFor !== null}
          waitingHere={waitingHere}
        />
      )}
    </li>
  );
}

interface PermissionProps {
  record: ConnectionsRecord;
  model: ConnectionsModel;
  edited: string[] | null;
  connected: boolean;
  waiting: boolean;
  waitingHere: boolean;
}

function GooglePermissions({
  record,
  model,
  edited,
  connected,
  waiting,
  waitingHere,
}: PermissionProps) {
  const permissions = googlePermissions(record);
  const granted = grantedGoogle(record);
  const selection = googleSelection(record, edited);
  const toggle = (id: string, on: boolean) => {
    const next = on ? [...selection, id] : selection.filter((x) => x !== id);
    model.setEdited(permissions.map((p) => p.id).filter((x) => next.includes(x)));
  };
  const changed = connected && !sameSet(selection, granted);

  return (
    <fieldset className="panel-permissions" disabled={waitingHere}>
      <legend className="small">{connected ? "Quyền đã cấp" : "Chọn quyền muốn cấp"}</legend>
      {permissions.map((permission) => (
        <label key={permission.id} className="panel-permission">
          <input
            type="checkbox"
            checked={selection.includes(permission.id)}
            onChange={(event) => toggle(permission.id, event.target.checked)}
          />
          <span>
            {permission.label}
            {connected && !granted.includes(permission.id) && (
              <span className="panel-tag small">chưa cấp</span>
            )}
            {permission.description && (
              <span className="muted small panel-block">{permission.description}</span>
            )}
          </span>
        </label>
      ))}
      {changed && (
        <div className="panel-reconsent">
          <span className="small">Bạn sẽ đăng nhập Google lại để xác nhận quyền mới.</span>
          <Button variant="link" onClick={() => model.setEdited(null)}>
            Hủy
          </Button>
          <Button
            variant="primary"
            small
            data-focus-key="provider-google"
            disabled={selection.length === 0 || waiting}
            onClick={() => void model.connect("google")}
          >
            Cập nhật quyền
          </Button>
        </div>
      )}
    </fieldset>
  );
}
