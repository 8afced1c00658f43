import assert from "node:assert/strict";
import {
  answeringKeyringPrompts,
  byText,
  clickText,
  fill,
  gatewayState,
  signOutIfSignedIn,
} from "../lib/journey-helpers.mjs";

export const title =
  "a personal account is registered, verified with the mailed code and greeted by name";

export default async function (t) {
  const page = await t.program.page();
  await signOutIfSignedIn(t, page);
  const email = `lan.${Date.now()}@example.com`;
  const password = "mật-khẩu-dài-1";

  await clickText(t, page, "button.choice", "Tài khoản cá nhân");
  await clickText(t, page, "button", "Chưa có tài khoản? Đăng ký");
  await fill(t, page, "Họ tên", "Nguyễn Thị Lan");
  await fill(t, page, "Email", email);
  await fill(t, page, "Mật khẩu (ít nhất 8 ký tự)", password);
  await fill(t, page, "Nhập lại mật khẩu", password);
  await clickText(t, page, 'button[type="submit"]', "Đăng ký");

  // The code goes to the mailbox; the stand-in keeps it where a test can read it.
  await t.waitFor("the code form", () => byText(page, "p", `Nhập mã 6 số đã gửi tới ${email}`));
  const code = (await gatewayState(t)).data.accounts[email].verify_code;
  assert.match(code, /^\d{6}$/);
  await t.shot("verify");
  await fill(t, page, "Mã xác thực", code);
  await clickText(t, page, 'button[type="submit"]', "Xác thực");

  // Verified, the account signs in straight away and the welcome greets the given name.
  const greeting = await answeringKeyringPrompts(t, () =>
    t.waitFor("the welcome greeting", () => byText(page, "h2.greeting", "Chào buổi"), 60000),
  );
  const text = await greeting.evaluate((el) => el.textContent);
  assert.match(text, /Chào buổi (sáng|trưa|chiều|tối), Lan$/);
  const state = await gatewayState(t);
  assert.equal(state.data.accounts[email].status, "active");
  await t.shot("welcome");
}
