// The screens before sign-in: start-up, the locked connection error and the gateway setup form.
import { useEffect, useRef, type FormEvent } from "react";
import { Button, Logo } from "../lib/controls";
import { NOT_CONFIGURED } from "../lib/errorText";
import { useAppSelector, useAppStore } from "../state/appContext";
import { runStartup, submitGatewaySetup } from "../state/rootOps";

/** The fixed example of a company host name in the address texts. */
export const EXAMPLE_HOST = "ai.congty.com.vn";

export function LoadingScreen() {
  return (
    <div className="screen-center">
      <p className="loading-text" role="status">
        Đang khởi động…
      </p>
    </div>
  );
}

/** The advice that ends the probe's message; the hint under it says what to do in this build. */
const PROBE_ADVICE = " Kiểm tra lại địa chỉ hoặc mạng.";

/**
 * The message of the connection-error card without the probe's advice: the address of this build
 * cannot be changed, and the card's hint already says to check the network.
 */
export function connectionErrorLine(message: string): string {
  return message.endsWith(PROBE_ADVICE) ? message.slice(0, -PROBE_ADVICE.length) : message;
}

export function ConnectionErrorScreen({ message }: { message: string }) {
  const store = useAppStore();
  return (
    <div className="screen-center">
      <main className="card">
        <Logo />
        {/* The last words go together, so a narrow card never leaves "AI" alone on a line. */}
        <h1>
          Chưa kết nối được <span className="nowrap">máy chủ AI</span>
        </h1>
        <p className="error-line" role="alert">
          {connectionErrorLine(message)}
        </p>
        <p className="muted small">
          Kiểm tra mạng (hoặc VPN công ty) rồi thử lại. Nếu vẫn lỗi, báo IT.
        </p>
        <div className="card-actions">
          <Button variant="primary" onClick={() => void runStartup(store)}>
            Thử lại
          </Button>
        </div>
      </main>
    </div>
  );
}

export function GatewaySetupScreen({ message }: { message: string }) {
  const store = useAppStore();
  const { busy, error } = useAppSelector((s) => s.setup);
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => field.current?.focus(), []);
  const submit = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    const address = new FormData(event.currentTarget).get("address");
    void submitGatewaySetup(store, typeof address === "string" ? address : "");
  };
  return (
    <div className="screen-center">
      <main className="card">
        <Logo />
        <h1>Kết nối máy chủ AI</h1>
        <p className="muted">
          Nhập địa chỉ máy chủ AI của công ty (IT sẽ gửi cho bạn, ví dụ {EXAMPLE_HOST}).
        </p>
        {message !== NOT_CONFIGURED && (
          <p className="error-line small" role="alert">
            {message}
          </p>
        )}
        <form onSubmit={submit} className="card-actions">
          <input
            ref={field}
            className="field"
            name="address"
            placeholder={`Ví dụ: ${EXAMPLE_HOST}`}
            aria-label="Địa chỉ máy chủ AI"
            autoComplete="url"
            spellCheck={false}
            disabled={busy}
          />
          {error && (
            <p className="error-line" role="alert">
              {error}
            </p>
          )}
          <Button type="submit" variant="primary" block disabled={busy} style={{ marginTop: 12 }}>
            {busy ? "Đang kết nối…" : "Tiếp tục"}
          </Button>
        </form>
      </main>
    </div>
  );
}
