import assert from "node:assert/strict";
import {
  answerConfirm,
  byText,
  clickText,
  ensureSignedIn,
  script,
} from "../lib/journey-helpers.mjs";

export const title =
  "from the keyboard: Escape stops the first answer, the menus follow the arrow keys, the focus stays in the share and connections panels as their buttons change (also reopened while a sign-in waits), and moves to the next history row after a delete and to the replacing button after a collapse";

const DIALOG = '[role="dialog"]';

/** The focused element's accessible label (aria-label, else its text). */
const focused = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    return el?.getAttribute("aria-label") ?? el?.textContent.trim() ?? null;
  });

async function expectFocus(t, page, label) {
  try {
    await t.waitFor(`the focus on "${label}"`, async () => (await focused(page)) === label);
  } catch (error) {
    const tag = await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 120));
    throw new Error(`${error.message}; the focus is on ${tag}`);
  }
}

/** Tab twice: the focus stays inside the open dialog. */
async function tabStaysInDialog(page) {
  for (let i = 0; i < 2; i++) {
    await page.keyboard.press("Tab");
    assert.ok(
      await page.evaluate(() => document.activeElement.closest('[role="dialog"]') !== null),
      "Tab left the dialog",
    );
  }
}

export default async function (t) {
  const page = await t.program.page();
  await ensureSignedIn(t, page);
  await clickText(t, page, "button", "Đoạn chat mới");

  // The first message from the welcome screen: the chat view's composer takes the focus, so Escape
  // stops the answer and the message comes back.
  await script(t, { chat_pace_ms: 400 });
  const question = "Viết cho tôi một bài giới thiệu ngắn";
  await page.type('textarea[aria-label="Tin nhắn"]', question);
  await page.keyboard.press("Enter");
  await t.waitFor("the chat view", () => page.$(".chat-view"));
  await expectFocus(t, page, "Tin nhắn");
  await page.keyboard.press("Escape");
  await t.waitFor("the send button back", () => page.$('button[aria-label="Gửi"]'));
  assert.equal(await page.$eval('textarea[aria-label="Tin nhắn"]', (el) => el.value), question);
  await script(t, { chat_pace_ms: 5 });
  await page.keyboard.press("Enter");
  await t.waitFor("the answer", () => page.$('button[aria-label="Sao chép câu trả lời"]'), 30000);
  await script(t, { chat_pace_ms: null });

  // The tools menu: arrows, End, Escape back to its button.
  await page.focus('button[aria-label="Công cụ"]');
  await page.keyboard.press("ArrowDown");
  const first = await focused(page);
  assert.match(first, /^Tìm web/);
  await page.keyboard.press("End");
  await expectFocus(t, page, "Quản lý kết nối");
  await page.keyboard.press("ArrowDown");
  assert.equal(await focused(page), first);
  await t.shot("tools-menu");
  await page.keyboard.press("Escape");
  await expectFocus(t, page, "Công cụ");
  assert.equal(await page.$('[role="menu"]'), null);

  // Share: the focus goes from "Tạo link chia sẻ" to "Sao chép", and back after stopping.
  await clickText(t, page, ".top-bar button", "Chia sẻ");
  await expectFocus(t, page, "Tạo link chia sẻ");
  await page.keyboard.press("Enter");
  await expectFocus(t, page, "Sao chép");
  await tabStaysInDialog(page);
  // A button disabled while its request runs gets the focus back when it is enabled again.
  const update = await byText(page, `${DIALOG} button`, "Cập nhật nội dung");
  await update.focus();
  await page.keyboard.press("Enter");
  await expectFocus(t, page, "Cập nhật nội dung");
  await page.focus(`${DIALOG} .btn-danger`);
  await page.keyboard.press("Enter");
  await answerConfirm(t, true, "stop-sharing");
  await expectFocus(t, page, "Tạo link chia sẻ");
  await page.keyboard.press("Escape");
  await t.waitFor("the share panel to close", async () => (await page.$(DIALOG)) === null);

  // Connections: the wait's "Hủy" takes the focus from "Kết nối", then "Ngắt kết nối" from it.
  await clickText(t, page, '[aria-label="Điều hướng"] button', "Kết nối ứng dụng");
  const connect = await t.waitFor("the Microsoft 365 button", () =>
    page.$(`${DIALOG} button[aria-label="Kết nối Microsoft 365"]`),
  );
  const opened = (await t.browserLog()).length;
  await connect.focus();
  await page.keyboard.press("Enter");
  await expectFocus(t, page, "Hủy chờ đăng nhập Microsoft 365");
  await tabStaysInDialog(page);
  await page.focus(`${DIALOG} button[aria-label="Hủy chờ đăng nhập Microsoft 365"]`);
  await t.shot("connections-waiting");
  const consent = await t.waitFor("the consent page in the browser", async () =>
    (await t.browserLog()).slice(opened).find((address) => address.includes("/connect/microsoft")),
  );
  const body = new URLSearchParams([["state", new URL(consent).searchParams.get("state")]]);
  assert.equal((await fetch(consent, { method: "POST", body })).status, 200);
  await expectFocus(t, page, "Ngắt kết nối Microsoft 365");
  await page.keyboard.press("Enter");
  await answerConfirm(t, true, "disconnect");
  await expectFocus(t, page, "Kết nối Microsoft 365");

  // A panel reopened while a sign-in waits, with Google's permissions and the other "Kết nối"
  // disabled, still takes the focus; the wait's "Hủy" ends it and brings the buttons back.
  await page.focus(`${DIALOG} button[aria-label="Kết nối Google"]`);
  await page.keyboard.press("Enter");
  await expectFocus(t, page, "Hủy chờ đăng nhập Google");
  await page.keyboard.press("Escape");
  await t.waitFor("the panel to close", async () => (await page.$(DIALOG)) === null);
  await page.focus('[aria-label="Điều hướng"] button[data-focus-key="nav-connections"]');
  await page.keyboard.press("Enter");
  await t.waitFor("the panel", () => page.$(DIALOG));
  assert.ok(
    await page.evaluate(() => document.activeElement?.closest('[role="dialog"]') !== null),
    "the reopened panel did not take the focus",
  );
  await tabStaysInDialog(page);
  assert.equal(
    await page.$eval(`${DIALOG} button[aria-label="Kết nối Microsoft 365"]`, (el) => el.disabled),
    true,
  );
  await page.focus(`${DIALOG} button[aria-label="Hủy chờ đăng nhập Google"]`);
  await page.keyboard.press("Enter");
  await expectFocus(t, page, "Kết nối Google");
  assert.equal(
    await page.$eval(`${DIALOG} button[aria-label="Kết nối Microsoft 365"]`, (el) => el.disabled),
    false,
  );
  await page.keyboard.press("Escape");
  await t.waitFor("the panel to close", async () => (await page.$(DIALOG)) === null);
  assert.equal(await byText(page, "p", "Đang chờ đăng nhập"), null);

  // The sidebar: a deleted row hands the focus to the row in its place (from the keyboard and from
  // the mouse), and the collapse button to the one that replaces it.
  for (const [i, title] of ["Ghi chú A", "Ghi chú B", "Ghi chú C"].entries()) {
    const conversation = {
      id: `00000000-0000-4000-8000-00000000002${i}`,
      title,
      model: "m",
      updated_at: Date.now() - 3_600_000 - i,
      messages: [{ role: "user", content: title }],
    };
    assert.equal((await t.program.invoke("save_conversation", { conversation })).ok, true);
  }
  await page.reload();
  const row = (title) => `[aria-label="Lịch sử hội thoại"] button[title="${title}"]`;
  await t.waitFor("the saved rows", () => page.$(row("Ghi chú C")));
  await page.focus('button[aria-label="Xóa hội thoại Ghi chú A"]');
  await page.keyboard.press("Enter");
  await answerConfirm(t, true, "delete-by-keyboard");
  await expectFocus(t, page, "Ghi chú B");
  const remove = await page.$('button[aria-label="Xóa hội thoại Ghi chú B"]');
  await (await page.$(row("Ghi chú B"))).hover();
  await remove.click();
  await answerConfirm(t, true, "delete-by-mouse");
  await expectFocus(t, page, "Ghi chú C");
  await page.focus('button[title="Thu gọn thanh bên"]');
  await page.keyboard.press("Enter");
  await t.waitFor("the collapsed sidebar's button to hold the focus", () =>
    page.evaluate(() => document.activeElement?.title === "Mở thanh bên"),
  );
  await page.keyboard.press("Enter");
  await t.waitFor("the expanded sidebar's button to hold the focus", () =>
    page.evaluate(() => document.activeElement?.title === "Thu gọn thanh bên"),
  );
}
