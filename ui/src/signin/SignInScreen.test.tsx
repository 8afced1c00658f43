import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { installFakeBridge } from "../test/fakeBridge";
import { SignInScreen } from "./SignInScreen";

type Handlers = Parameters<typeof installFakeBridge>[0];

const BOTH = {
  company: { client_id: "c" },
  personal: { registration: "open", password_reset: true },
};
const PERSONAL_ONLY = { company: null, personal: { registration: "open", password_reset: true } };
const ACCOUNT = { name: "An", username: "an@x.vn", kind: "personal" };

function open(
  info: unknown,
  handlers: Handlers = {},
  props: { initialError?: string; locked?: boolean } = {},
) {
  const bridge = installFakeBridge({ server_info: () => info, ...handlers });
  const onSignedIn = vi.fn();
  const onChangeServer = vi.fn();
  render(
    <SignInScreen
      initialError={props.initialError ?? null}
      gatewayUrl="ai.congty.com.vn"
      locked={props.locked ?? true}
      onSignedIn={onSignedIn}
      onChangeServer={onChangeServer}
    />,
  );
  const sent = (name: string) => bridge.calls.filter((c) => c.name === name).map((c) => c.args);
  return { ...bridge, onSignedIn, onChangeServer, sent };
}

async function fill(fields: Record<string, string>) {
  for (const [label, value] of Object.entries(fields)) {
    await userEvent.type(screen.getByLabelText(label), value);
  }
}

const deferred = <T,>() => {
  let resolve: (v: T) => void = () => {};
  let reject: (e: unknown) => void = () => {};
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
};

describe("sign-in card: opening", () => {
  it("a gateway with only personal accounts opens on the e-mail form without a back link", async () => {
    open(PERSONAL_ONLY);
    const email = await screen.findByLabelText("Email");
    expect(email).toHaveFocus();
    expect(email).toHaveAttribute("type", "email");
    expect(email).toHaveAttribute("autocomplete", "username");
    expect(email).toBeRequired();
    expect(screen.getByLabelText("Mật khẩu")).toHaveAttribute("autocomplete", "current-password");
    expect(screen.queryByRole("button", { name: "← Quay lại" })).toBeNull();
  });

  it("a gateway with both offers the choice, and the e-mail form leads back to it", async () => {
    open({ ...BOTH, company_name: "Công ty ABC" });
    expect(await screen.findByText("Chọn cách đăng nhập")).toBeInTheDocument();
    const heading = screen.getByRole("heading", { name: "Veltrim · Công ty ABC" });
    expect(within(heading).getByText("Veltrim")).toHaveClass("serif");
    await userEvent.click(screen.getByRole("button", { name: /Tài khoản cá nhân/ }));
    await userEvent.click(screen.getByRole("button", { name: "← Quay lại" }));
    expect(screen.getByRole("button", { name: /Tài khoản công ty/ })).toBeInTheDocument();
  });

  it("a failed server_info shows its text and 'Thử lại' asks again", async () => {
    let fail = true;
    open(null, {
      server_info: () => (fail ? Promise.reject("Không kết nối được máy chủ AI: timeout") : BOTH),
    });
    expect(await screen.findByRole("alert")).toHaveTextContent(
      "Không kết nối được máy chủ AI: timeout",
    );
    fail = false;
    await userEvent.click(screen.getByRole("button", { name: "Thử lại" }));
    expect(await screen.findByText("Chọn cách đăng nhập")).toBeInTheDocument();
  });

  it.each([
    [true, false],
    [false, true],
  ])("locked %s shows the server line: %s", async (locked, shown) => {
    const { onChangeServer } = open(BOTH, {}, { locked });
    await screen.findByText("Chọn cách đăng nhập");
    expect(screen.queryByText(/Máy chủ: ai\.congty\.com\.vn/) !== null).toBe(shown);
    if (shown) {
      await userEvent.click(screen.getByRole("button", { name: "Đổi" }));
      expect(onChangeServer).toHaveBeenCalled();
    }
  });

  it("keeps the initial error until the first step", async () => {
    open(BOTH, {}, { initialError: "Phiên đăng nhập đã hết hạn, hãy đăng nhập lại." });
    await screen.findByText("Chọn cách đăng nhập");
    expect(screen.getByRole("alert")).toHaveTextContent("Phiên đăng nhập đã hết hạn");
    await userEvent.click(screen.getByRole("button", { name: /Tài khoản cá nhân/ }));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it.each([
    ["closed", "Liên hệ quản trị viên để được cấp tài khoản", false],
    ["open", "Chưa có tài khoản? Đăng ký", false],
    ["approval", "Chưa có tài khoản? Đăng ký", true],
  ])("registration %s", async (registration, loginText, approvalNote) => {
    open({ company: null, personal: { registration, password_reset: false } });
    expect(await screen.findByText(loginText)).toBeInTheDocument();
    expect(screen.queryByText("Quên mật khẩu?")).toBeNull();
    if (registration === "closed") return;
    await userEvent.click(screen.getByRole("button", { name: loginText }));
    expect(screen.getByText("Tạo tài khoản cá nhân")).toBeInTheDocument();
    expect(screen.getByLabelText("Họ tên")).toHaveFocus();
    expect(
      screen.queryByText("Tài khoản mới cần quản trị viên duyệt trước khi sử dụng.") !== null,
    ).toBe(approvalNote);
  });
});

describe("sign-in card: company", () => {
  it("waits for the browser with every button disabled, then shows the timeout text", async () => {
    const login = deferred<unknown>();
    const { onSignedIn } = open(BOTH, { login: () => login.promise });
    await userEvent.click(await screen.findByRole("button", { name: /Tài khoản công ty/ }));
    expect(
      screen.getByRole("button", { name: /Đang chờ đăng nhập trên trình duyệt…/ }),
    ).toBeDisabled();
    expect(screen.getByRole("button", { name: /Tài khoản cá nhân/ })).toBeDisabled();
    await act(async () => login.reject("Hết thời gian chờ đăng nhập"));
    expect(await screen.findByRole("alert")).toHaveTextContent("Hết thời gian chờ đăng nhập");
    expect(screen.getByRole("button", { name: /Tài khoản công ty/ })).toBeEnabled();
    expect(onSignedIn).not.toHaveBeenCalled();
  });

  it("passes the account on", async () => {
    const { onSignedIn } = open(BOTH, { login: () => ACCOUNT });
    await userEvent.click(await screen.findByRole("button", { name: /Tài khoản công ty/ }));
    await waitFor(() => expect(onSignedIn).toHaveBeenCalledWith(ACCOUNT));
  });
});

describe("sign-in card: personal", () => {
  it("signs in with the raw typed values and shows 'Đang đăng nhập…' meanwhile", async () => {
    const login = deferred<unknown>();
    const { onSignedIn, sent } = open(PERSONAL_ONLY, { personal_login: () => login.promise });
    await screen.findByLabelText("Email");
    await fill({ Email: " an@x.vn", "Mật khẩu": "pass word " });
    await userEvent.click(screen.getByRole("button", { name: "Đăng nhập" }));
    expect(screen.getByRole("button", { name: "Đang đăng nhập…" })).toBeDisabled();
    await act(async () => login.resolve(ACCOUNT));
    expect(onSignedIn).toHaveBeenCalledWith(ACCOUNT);
    expect(sent("personal_login")).toEqual([{ email: "an@x.vn", password: "pass word " }]);
  });

  it("shows a rejected sign-in on the same form", async () => {
    open(PERSONAL_ONLY, { personal_login: () => Promise.reject("Sai email hoặc mật khẩu") });
    await screen.findByLabelText("Email");
    await fill({ Email: "an@x.vn", "Mật khẩu": "x" });
    await userEvent.click(screen.getByRole("button", { name: "Đăng nhập" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Sai email hoặc mật khẩu");
    expect(screen.getByLabelText("Email")).toBeInTheDocument();
  });

  it.each([
    ["resending works", () => null],
    ["resending fails", () => Promise.reject("lỗi gửi")],
  ])("an unverified account gets a new code and the code form (%s)", async (_name, resend) => {
    const { sent } = open(PERSONAL_ONLY, {
      personal_login: () => Promise.reject("EMAIL_NOT_VERIFIED"),
      personal_resend: resend,
    });
    await screen.findByLabelText("Email");
    await fill({ Email: "an@x.vn", "Mật khẩu": "12345678" });
    await userEvent.click(screen.getByRole("button", { name: "Đăng nhập" }));
    const code = await screen.findByLabelText("Mã xác thực");
    expect(code).toHaveFocus();
    expect(screen.getByRole("status")).toHaveTextContent(
      "Tài khoản chưa xác thực email. Mã xác thực mới đã được gửi tới hộp thư của bạn.",
    );
    expect(screen.queryByRole("alert")).toBeNull();
    expect(sent("personal_resend")).toEqual([{ email: "an@x.vn" }]);
    expect(screen.getByText("an@x.vn", { selector: "strong" })).toBeInTheDocument();
    for (const [attribute, value] of [
      ["pattern", "[0-9]{6}"],
      ["maxlength", "6"],
      ["inputmode", "numeric"],
      ["autocomplete", "one-time-code"],
    ]) {
      expect(code).toHaveAttribute(attribute, value);
    }
  });

  it.each([
    ["active", ["personal_register", "personal_login"], "signed in"],
    ["pending_verify", ["personal_register"], "Nhập mã 6 số đã gửi tới"],
    ["pending_approval", ["personal_register"], "Tài khoản đang chờ quản trị viên duyệt"],
    ["something_new", ["personal_register"], "Tài khoản đang chờ quản trị viên duyệt"],
  ])("registering with status %s", async (status, commands, outcome) => {
    const { calls, onSignedIn, sent } = open(PERSONAL_ONLY, {
      personal_register: () => status,
      personal_login: () => ACCOUNT,
    });
    await userEvent.click(
      await screen.findByRole("button", { name: "Chưa có tài khoản? Đăng ký" }),
    );
    await fill({
      "Họ tên": "An",
      Email: "an@x.vn",
      "Mật khẩu (ít nhất 8 ký tự)": "12345678",
      "Nhập lại mật khẩu": "12345678",
    });
    await userEvent.click(screen.getByRole("button", { name: "Đăng ký" }));
    if (outcome === "signed in") {
      await waitFor(() => expect(onSignedIn).toHaveBeenCalledWith(ACCOUNT));
      expect(sent("personal_login")).toEqual([{ email: "an@x.vn", password: "12345678" }]);
    } else {
      expect(await screen.findByText(new RegExp(outcome))).toBeInTheDocument();
    }
    expect(calls.map((c) => c.name).slice(1)).toEqual(commands);
    expect(sent("personal_register")).toEqual([
      { name: "An", email: "an@x.vn", password: "12345678" },
    ]);
  });

  it("verifying, then signing in with the password typed before", async () => {
    const { onSignedIn, sent } = open(PERSONAL_ONLY, {
      personal_login: () =>
        sent("personal_verify").length > 0 ? ACCOUNT : Promise.reject("EMAIL_NOT_VERIFIED"),
      personal_resend: () => null,
      personal_verify: () => "active",
    });
    await screen.findByLabelText("Email");
    await fill({ Email: "an@x.vn", "Mật khẩu": "12345678" });
    await userEvent.click(screen.getByRole("button", { name: "Đăng nhập" }));
    await userEvent.click(await screen.findByRole("button", { name: "Gửi lại mã" }));
    expect(await screen.findByText("Đã gửi lại mã.")).toBeInTheDocument();
    await userEvent.type(screen.getByLabelText("Mã xác thực"), "123456");
    await userEvent.click(screen.getByRole("button", { name: "Xác thực" }));
    await waitFor(() => expect(onSignedIn).toHaveBeenCalledWith(ACCOUNT));
    expect(sent("personal_verify")).toEqual([{ email: "an@x.vn", code: "123456" }]);
    expect(sent("personal_login").slice(-1)[0]).toEqual({ email: "an@x.vn", password: "12345678" });
  });

  it.each(["register", "reset"])("mismatched passwords on %s send nothing", async (view) => {
    const { calls } = open(PERSONAL_ONLY, { personal_forgot: () => "Đã gửi mã tới email." });
    if (view === "register") {
      await userEvent.click(
        await screen.findByRole("button", { name: "Chưa có tài khoản? Đăng ký" }),
      );
      await fill({
        "Họ tên": "An",
        Email: "an@x.vn",
        "Mật khẩu (ít nhất 8 ký tự)": "12345678",
        "Nhập lại mật khẩu": "12345679",
      });
      await userEvent.click(screen.getByRole("button", { name: "Đăng ký" }));
    } else {
      await userEvent.click(await screen.findByRole("button", { name: "Quên mật khẩu?" }));
      await userEvent.type(screen.getByLabelText("Email"), "an@x.vn{Enter}");
      await fill({
        "Mã 6 số": "123456",
        "Mật khẩu mới": "12345678",
        "Nhập lại mật khẩu mới": "1234567x",
      });
      await userEvent.click(screen.getByRole("button", { name: "Đặt mật khẩu mới" }));
    }
    expect(screen.getByRole("alert")).toHaveTextContent("Hai mật khẩu không khớp");
    expect(calls.map((c) => c.name)).not.toContain(
      view === "register" ? "personal_register" : "personal_reset",
    );
  });

  it.each([
    ["the sign-in succeeds", () => ACCOUNT, null],
    ["the sign-in fails", () => Promise.reject("Sai mật khẩu"), "Sai mật khẩu"],
  ])("forgot, reset, then sign in: %s", async (_name, login, error) => {
    const { onSignedIn, sent } = open(PERSONAL_ONLY, {
      personal_forgot: () => "Đã gửi mã tới an@x.vn.",
      personal_reset: () => null,
      personal_login: login,
    });
    await userEvent.click(await screen.findByRole("button", { name: "Quên mật khẩu?" }));
    expect(screen.getByText("Quên mật khẩu")).toBeInTheDocument();
    expect(screen.getByLabelText("Email")).toHaveFocus();
    await userEvent.type(screen.getByLabelText("Email"), "an@x.vn");
    await userEvent.click(screen.getByRole("button", { name: "Gửi mã" }));
    expect(await screen.findByText("Đã gửi mã tới an@x.vn.")).toBeInTheDocument();
    expect(screen.getByLabelText("Mã 6 số")).toHaveFocus();
    await fill({
      "Mã 6 số": "654321",
      "Mật khẩu mới": "newpass12",
      "Nhập lại mật khẩu mới": "newpass12",
    });
    await userEvent.click(screen.getByRole("button", { name: "Đặt mật khẩu mới" }));
    await waitFor(() => expect(sent("personal_login")).toHaveLength(1));
    expect(sent("personal_reset")).toEqual([
      { email: "an@x.vn", code: "654321", password: "newpass12" },
    ]);
    if (error) {
      expect(await screen.findByRole("alert")).toHaveTextContent(error);
      expect(screen.getByLabelText("Mã 6 số")).toBeInTheDocument();
      expect(onSignedIn).not.toHaveBeenCalled();
    } else {
      await waitFor(() => expect(onSignedIn).toHaveBeenCalledWith(ACCOUNT));
    }
  });

  it("the pending view returns to the e-mail form", async () => {
    open(PERSONAL_ONLY, { personal_register: () => "pending_approval" });
    await userEvent.click(
      await screen.findByRole("button", { name: "Chưa có tài khoản? Đăng ký" }),
    );
    await fill({
      "Họ tên": "An",
      Email: "an@x.vn",
      "Mật khẩu (ít nhất 8 ký tự)": "12345678",
      "Nhập lại mật khẩu": "12345678",
    });
    await userEvent.click(screen.getByRole("button", { name: "Đăng ký" }));
    await userEvent.click(await screen.findByRole("button", { name: "Về màn hình đăng nhập" }));
    expect(screen.getByLabelText("Email")).toHaveFocus();
  });
});
