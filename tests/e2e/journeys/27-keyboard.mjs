import assert from "node:assert/strict";
import {
  answerConfirm,
  byText,
  clickText,
  ensureSignedIn,
  script,
} from "../lib/journey-helpers.mjs";

export const title =
  "from the keyboard: Escape stops the first answer, the menus follow the arrow keys, and the focus stays in the share and connections panels as their buttons change";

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

  // Connections: the waiting line takes the focus from "Kết nối", then "Ngắt kết nối" from it.
  await clickText(t, page, '[aria-label="Điều hướng"] button', "Kết nối ứng dụng");
  const connect = await t.waitFor("the Microsoft 365 button", () =>
    page.$(`${DIALOG} button[aria-label="Kết nối Microsoft 365"]`),
  );
  const opened = (await t.browserLog()).length;
  await connect.focus();
  await page.keyboard.press("Enter");
  await t.waitFor("the focus on the waiting line", () =>
    page.evaluate(() => document.activeElement?.getAttribute("role") === "status"),
  );
  await tabStaysInDialog(page);
  await page.focus(`${DIALOG} [role="status"]`);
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
  await page.keyboard.press("Escape");
  await t.waitFor("the panel to close", async () => (await page.$(DIALOG)) === null);
  assert.equal(await byText(page, "p", "Đang chờ đăng nhập"), null);
}
