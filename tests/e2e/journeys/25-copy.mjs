import assert from "node:assert/strict";
import { byText, clickText, ensureSignedIn, script } from "../lib/journey-helpers.mjs";

export const title =
  'the answer\'s copy button, a code block\'s "Sao chép" and the share link\'s "Sao chép" put their text on the system clipboard, and Ctrl+V pastes it';

/** The system clipboard's text, as another program pastes it ("" while nobody offers one). */
const clipboard = (t) => t.sh("xclip", ["-o", "-selection", "clipboard"]).catch(() => "");

async function expectClipboard(t, what, wanted) {
  await t.waitFor(`${what} on the clipboard`, async () => wanted(await clipboard(t)), 10000);
}

export default async function (t) {
  const page = await t.program.page();
  await ensureSignedIn(t, page);
  await clickText(t, page, "button", "Đoạn chat mới");

  // The stand-in answers anything else with a long Markdown answer that holds a code block.
  await script(t, { chat_pace_ms: 5 });
  const box = await page.$('textarea[aria-label="Tin nhắn"]');
  await box.type("Gửi mình kế hoạch triển khai");
  await page.keyboard.press("Enter");
  const copyAnswer = await t.waitFor(
    "the finished answer's copy button",
    () => page.$('button[aria-label="Sao chép câu trả lời"]'),
    30000,
  );
  await script(t, { chat_pace_ms: null });

  await copyAnswer.click();
  await expectClipboard(t, "the answer's Markdown", (text) =>
    text.startsWith("# Kế hoạch triển khai trợ lý AI"),
  );
  assert.match(await clipboard(t), /```/);
  // The check mark says it worked.
  await t.waitFor("the check mark", () =>
    copyAnswer.evaluate((el) => el.querySelector("path")?.getAttribute("d") === "m5 12 5 5L20 7"),
  );

  const code = await page.$eval(".code-block code", (el) => el.textContent);
  assert.ok(code.trim().length > 0);
  const copyCode = await page.$(".code-block .code-copy");
  await copyCode.click();
  await expectClipboard(t, "the code block", (text) => text === code.trim());
  await t.waitFor("the code button's confirmation", async () =>
    (await copyCode.evaluate((el) => el.textContent)).includes("Đã chép"),
  );
  await t.shot("code-copied");

  await clickText(t, page, ".top-bar button", "Chia sẻ");
  await clickText(t, page, '[role="dialog"] button', "Tạo link chia sẻ");
  const link = await t.waitFor("the share link", () => page.$('input[aria-label="Link chia sẻ"]'));
  const url = await link.evaluate((el) => el.value);
  await clickText(t, page, '[role="dialog"] button', "Sao chép");
  await expectClipboard(t, "the share link", (text) => text === url);
  await t.waitFor("the copied mark", () => byText(page, '[role="dialog"] button', "Đã chép ✓"));
  assert.equal(
    await byText(page, '[role="dialog"] [role="alert"]', "Không sao chép được"),
    null,
    "the share panel shows its copy failure",
  );
  await t.shot("link-copied");
  await clickText(t, page, '[role="dialog"] button', "Xong");

  // Ctrl+V pastes the clipboard into the composer.
  const [window] = await t.x.visibleWindows("Veltrim");
  await t.sh("xdotool", ["windowfocus", "--sync", String(window)]);
  const composer = await page.$('textarea[aria-label="Tin nhắn"]');
  await composer.click();
  await t.x.key("ctrl+v");
  await t.waitFor(
    "the pasted link",
    async () => (await composer.evaluate((el) => el.value)) === url,
  );
  await composer.evaluate((el) => el.select());
  await page.keyboard.press("Delete");
}
