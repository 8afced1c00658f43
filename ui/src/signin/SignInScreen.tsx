// The sign-in card: company sign-in or a personal account, with the personal account's register,
// verify and password-reset steps.
import { useCallback, useEffect, useState, type FormEvent, type ReactNode } from "react";
import { invoke } from "../lib/core";
import { Button, Logo, TextField } from "../lib/controls";
import { errorText } from "../lib/errorText";
import type { Account, ServerInfo } from "../lib/types";

export interface SignInScreenProps {
  initialError: string | null;
  gatewayUrl: string;
  locked: boolean;
  onSignedIn: (account: Account) => void;
  onChangeServer: () => void;
}

export type SignInView =
  | { kind: "choose" }
  | { kind: "login" }
  | { kind: "register" }
  | { kind: "verify"; email: string; password: string }
  | { kind: "pending"; email: string }
  | { kind: "forgot" }
  | { kind: "reset"; email: string; sent: string };

export const PASSWORD_MISMATCH = "Hai mật khẩu không khớp";
const UNVERIFIED_NOTICE =
  "Tài khoản chưa xác thực email. Mã xác thực mới đã được gửi tới hộp thư của bạn.";
const CODE_PATTERN = "[0-9]{6}";

function hasCompany(info: ServerInfo | null): boolean {
  return info !== null && info.company !== undefined && info.company !== null;
}

function hasPersonal(info: ServerInfo | null): boolean {
  return info !== null && info.personal !== undefined && info.personal !== null;
}

/** Form values by field name, as typed (no trimming). */
function formValues(event: FormEvent<HTMLFormElement>): (name: string) => string {
  event.preventDefault();
  const data = new FormData(event.currentTarget);
  return (name) => {
    const value = data.get(name);
    return typeof value === "string" ? value : "";
  };
}

export function SignInScreen({
  initialError,
  gatewayUrl,
  locked,
  onSignedIn,
  onChangeServer,
}: SignInScreenProps) {
  const [serverInfo, setServerInfo] = useState<ServerInfo | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [view, setView] = useState<SignInView>({ kind: "choose" });
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(initialError);
  const [notice, setNotice] = useState<string | null>(null);

  const loadServerInfo = useCallback(() => {
    setLoadError(null);
    invoke("server_info").then(
      (info) => {
        setServerInfo(info);
        if (!hasCompany(info) && hasPersonal(info)) {
          setView((v) => (v.kind === "choose" ? { kind: "login" } : v));
        }
      },
      (failure: unknown) => setLoadError(errorText(failure)),
    );
  }, []);
  useEffect(loadServerInfo, [loadServerInfo]);

  const goTo = (next: SignInView) => {
    setError(null);
    setNotice(null);
    setView(next);
  };

  const run = async (action: () => Promise<void>) => {
    setBusy(true);
    setError(null);
    try {
      await action();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  };

  const signInPersonal = async (email: string, password: string) => {
    onSignedIn(await invoke("personal_login", { email, password }));
  };

  const afterStatus = async (status: string, email: string, password: string) => {
    if (status === "active") await signInPersonal(email, password);
    else if (status === "pending_verify") goTo({ kind: "verify", email, password });
    else goTo({ kind: "pending", email });
  };

  const personal = serverInfo?.personal ?? null;
  const companyName =
    typeof serverInfo?.company_name === "string" && serverInfo.company_name !== ""
      ? serverInfo.company_name
      : null;
  const subtitle =
    view.kind === "register"
      ? "Tạo tài khoản cá nhân"
      : view.kind === "forgot"
        ? "Quên mật khẩu"
        : view.kind === "choose" && serverInfo
          ? "Chọn cách đăng nhập"
          : null;

  const back = (to: SignInView) => (
    <Button variant="link" onClick={() => goTo(to)} disabled={busy}>
      ← Quay lại
    </Button>
  );

  let body: ReactNode;
  if (loadError !== null) {
    body = (
      <>
        <p className="error-line" role="alert">
          {loadError}
        </p>
        <Button onClick={loadServerInfo}>Thử lại</Button>
      </>
    );
  } else if (!serverInfo) {
    body = (
      <p className="muted" role="status">
        Đang kết nối máy chủ…
      </p>
    );
  } else if (view.kind === "choose") {
    body = (
      <div>
        {hasCompany(serverInfo) && (
          <button
            type="button"
            className="choice"
            disabled={busy}
            onClick={() => void run(async () => onSignedIn(await invoke("login")))}
          >
            <span className="choice-title">
              {busy ? "Đang chờ đăng nhập trên trình duyệt…" : "Tài khoản công ty"}
            </span>
            <span className="choice-line">
              Đăng nhập Microsoft 365 · dùng hạn mức công ty và dữ liệu Outlook, Teams, OneDrive
            </span>
          </button>
        )}
        {hasPersonal(serverInfo) && (
          <button
            type="button"
            className="choice"
            disabled={busy}
            onClick={() => goTo({ kind: "login" })}
          >
            <span className="choice-title">Tài khoản cá nhân</span>
            <span className="choice-line">Email và mật khẩu đăng ký trên máy chủ này</span>
          </button>
        )}
      </div>
    );
  } else if (view.kind === "login") {
    const submit = (event: FormEvent<HTMLFormElement>) => {
      const value = formValues(event);
      const email = value("email");
      const password = value("password");
      void run(async () => {
        try {
          await signInPersonal(email, password);
        } catch (failure) {
          if (errorText(failure) !== "EMAIL_NOT_VERIFIED") throw failure;
          try {
            await invoke("personal_resend", { email });
          } catch {
            // The code form follows anyway; "Gửi lại mã" is there to try again.
          }
          goTo({ kind: "verify", email, password });
          setNotice(UNVERIFIED_NOTICE);
        }
      });
    };
    body = (
      <form onSubmit={submit}>
        <TextField
          label="Email"
          name="email"
          type="email"
          autoComplete="username"
          required
          autoFocus
        />
        <TextField
          label="Mật khẩu"
          name="password"
          type="password"
          autoComplete="current-password"
          required
        />
        <Button type="submit" variant="primary" block disabled={busy}>
          {busy ? "Đang đăng nhập…" : "Đăng nhập"}
        </Button>
        <div className="link-row">
          {personal?.registration !== "closed" ? (
            <Button variant="link" disabled={busy} onClick={() => goTo({ kind: "register" })}>
              Chưa có tài khoản? Đăng ký
            </Button>
          ) : (
            <span className="muted small">Liên hệ quản trị viên để được cấp tài khoản</span>
          )}
          {personal?.password_reset === true && (
            <Button variant="link" disabled={busy} onClick={() => goTo({ kind: "forgot" })}>
              Quên mật khẩu?
            </Button>
          )}
        </div>
        {hasCompany(serverInfo) && <div className="link-row">{back({ kind: "choose" })}</div>}
      </form>
    );
  } else if (view.kind === "register") {
    const submit = (event: FormEvent<HTMLFormElement>) => {
      const value = formValues(event);
      const [name, email, password] = [value("name"), value("email"), value("password")];
      if (password !== value("password2")) {
        setError(PASSWORD_MISMATCH);
        return;
      }
      void run(async () => {
        const status = await invoke("personal_register", { name, email, password });
        await afterStatus(status, email, password);
      });
    };
    body = (
      <form onSubmit={submit}>
        <TextField label="Họ tên" name="name" autoComplete="name" required autoFocus />
        <TextField label="Email" name="email" type="email" autoComplete="email" required />
        <TextField
          label="Mật khẩu (ít nhất 8 ký tự)"
          name="password"
          type="password"
          autoComplete="new-password"
          minLength={8}
          required
        />
        <TextField
          label="Nhập lại mật khẩu"
          name="password2"
          type="password"
          autoComplete="new-password"
          minLength={8}
          required
        />
        {personal?.registration === "approval" && (
          <p className="muted small" style={{ marginBottom: 12 }}>
            Tài khoản mới cần quản trị viên duyệt trước khi sử dụng.
          </p>
        )}
        <Button type="submit" variant="primary" block disabled={busy}>
          {busy ? "Đang đăng ký…" : "Đăng ký"}
        </Button>
        <div className="link-row">{back({ kind: "login" })}</div>
      </form>
    );
  } else if (view.kind === "verify") {
    const { email, password } = view;
    const submit = (event: FormEvent<HTMLFormElement>) => {
      const code = formValues(event)("code");
      void run(async () => {
        const status = await invoke("personal_verify", { email, code });
        await afterStatus(status, email, password);
      });
    };
    body = (
      <form onSubmit={submit}>
        <p className="muted" style={{ marginBottom: 12, textAlign: "center" }}>
          Nhập mã 6 số đã gửi tới <strong>{email}</strong>.
        </p>
        <TextField
          className="code-input"
          name="code"
          inputMode="numeric"
          pattern={CODE_PATTERN}
          maxLength={6}
          autoComplete="one-time-code"
          required
          autoFocus
          aria-label="Mã xác thực"
        />
        <Button type="submit" variant="primary" block disabled={busy} style={{ marginTop: 12 }}>
          Xác thực
        </Button>
        <div className="link-row">
          {back({ kind: "login" })}
          <Button
            variant="link"
            disabled={busy}
            onClick={() =>
              void run(async () => {
                await invoke("personal_resend", { email });
                setNotice("Đã gửi lại mã.");
              })
            }
          >
            Gửi lại mã
          </Button>
        </div>
      </form>
    );
  } else if (view.kind === "pending") {
    body = (
      <div>
        <p style={{ marginBottom: 8 }}>
          Đã đăng ký <strong>{view.email}</strong>.
        </p>
        <p className="muted" style={{ marginBottom: 16 }}>
          Tài khoản đang chờ quản trị viên duyệt. Sau khi được duyệt, bạn đăng nhập bằng email và
          mật khẩu vừa tạo.
        </p>
        <Button variant="primary" onClick={() => goTo({ kind: "login" })}>
          Về màn hình đăng nhập
        </Button>
      </div>
    );
  } else if (view.kind === "forgot") {
    const submit = (event: FormEvent<HTMLFormElement>) => {
      const email = formValues(event)("email");
      void run(async () => {
        const sent = await invoke("personal_forgot", { email });
        goTo({ kind: "reset", email, sent });
      });
    };
    body = (
      <form onSubmit={submit}>
        <p className="muted" style={{ marginBottom: 12 }}>
          Nhập email đã đăng ký, chúng tôi sẽ gửi mã để đặt lại mật khẩu.
        </p>
        <TextField
          name="email"
          type="email"
          autoComplete="email"
          required
          autoFocus
          aria-label="Email"
        />
        <Button type="submit" variant="primary" block disabled={busy} style={{ marginTop: 12 }}>
          Gửi mã
        </Button>
        <div className="link-row">{back({ kind: "login" })}</div>
      </form>
    );
  } else {
    const { email, sent } = view;
    const submit = (event: FormEvent<HTMLFormElement>) => {
      const value = formValues(event);
      const [code, password] = [value("code"), value("password")];
      if (password !== value("password2")) {
        setError(PASSWORD_MISMATCH);
        return;
      }
      void run(async () => {
        await invoke("personal_reset", { email, code, password });
        await signInPersonal(email, password);
      });
    };
    body = (
      <form onSubmit={submit}>
        <p className="muted small" style={{ marginBottom: 12 }}>
          {sent}
        </p>
        <TextField
          label="Mã 6 số"
          name="code"
          inputMode="numeric"
          pattern={CODE_PATTERN}
          maxLength={6}
          autoComplete="one-time-code"
          required
          autoFocus
        />
        <TextField
          label="Mật khẩu mới"
          name="password"
          type="password"
          autoComplete="new-password"
          minLength={8}
          required
        />
        <TextField
          label="Nhập lại mật khẩu mới"
          name="password2"
          type="password"
          autoComplete="new-password"
          minLength={8}
          required
        />
        <Button type="submit" variant="primary" block disabled={busy}>
          Đặt mật khẩu mới
        </Button>
        <div className="link-row">{back({ kind: "login" })}</div>
      </form>
    );
  }

  return (
    <div className="screen-center">
      <main className="card">
        <Logo />
        {/* The product name in the brand's serif face, as on the logo and in the sidebar. */}
        <h1>
          <span className="serif">Veltrim</span>
          {companyName ? ` · ${companyName}` : null}
        </h1>
        {subtitle && <p className="muted">{subtitle}</p>}
        {notice && (
          <p className="ok-line" role="status">
            {notice}
          </p>
        )}
        {error && (
          <p className="error-line" role="alert">
            {error}
          </p>
        )}
        {/* Keyed by view: each step gets fresh fields, and its first field takes the focus. */}
        <div className="card-actions" key={view.kind}>
          {body}
        </div>
        {!locked && (
          <p className="muted small server-line">
            Máy chủ: {gatewayUrl}{" "}
            <Button variant="link" className="small" disabled={busy} onClick={onChangeServer}>
              Đổi
            </Button>
          </p>
        )}
      </main>
    </div>
  );
}
