import assert from "node:assert/strict";
import { copyFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import {
  answerNativeBox,
  byText,
  clickText,
  ensureSignedIn,
  gatewayState,
  script,
} from "../lib/journey-helpers.mjs";

export const title =
  "a question with an attached Word file is answered with a web search and saved; a stopped answer gives the message back";

const here = path.dirname(fileURLToPath(import.meta.url));
const wordFixture = path.join(here, "../../../core/store/testdata/office-python.docx");

/** Text of every element matching `selector`. */
const texts = (page, selector) =>
  page.$$eval(selector, (elements) => elements.map((el) => el.textContent.trim()));

async function typeMessage(page, text) {
  const box = await page.$('textarea[aria-label="Tin nhắn"]');
  await box.click();
  await box.type(text);
}

export default async function (t) {
  const page = await t.program.page();
  await ensureSignedIn(t, page);
  await clickText(t, page, "button", "Đoạn chat mới");
  // Errors the page reports while it answers (the engine's own included).
  await page.evaluate(() => {
    window.e2eErrors = [];
    window.addEventListener("error", (event) => window.e2eErrors.push(event.message));
  });

  // Attach a Word document through the file dialog.
  // xdotool cannot type every Vietnamese letter into the dialog, so the name stays in ASCII.
  const file = path.join(t.workDir, "bao-cao-quy.docx");
  await copyFile(wordFixture, file);
  await page.click('button[aria-label="Đính kèm file"]');
  await answerNativeBox(t, "Chọn tệp", [{ type: file }, "Return"], "file-dialog");
  await t.waitFor("the attachment chip", async () =>
    (await texts(page, ".composer-files .file-name")).includes("bao-cao-quy.docx"),
  );

  // The stand-in searches the web for a question that asks it to; events come slowly enough to watch
  // the search running.
  await script(t, { chat_pace_ms: 500 });
  const question = "Tìm giúp tôi lãi suất tiết kiệm mới nhất và so với báo cáo này";
  await typeMessage(page, question);
  await page.keyboard.press("Enter");

  const runningChip = await t.waitFor("a running web-search chip", () =>
    page.$(".turn-assistant .tool-chips li .spinner"),
  );
  assert.ok(runningChip);
  const [chip] = await t.waitFor("the tool chip's label", async () => {
    const found = await texts(page, ".turn-assistant .tool-chips li");
    return found.length && found;
  });
  // The chip names the search with its query: the question, which the stand-in cuts at 80 bytes.
  const [, query] = chip.match(/^Tìm trên web: (.{20,})$/);
  assert.ok(question.startsWith(query), chip);
  await t.shot("searching");
  await t.waitFor(
    "the answer to end",
    async () => (await page.$('button[aria-label="Gửi"]')) !== null,
    30000,
  );
  const sources = await t.waitFor("the cited sources", async () => {
    const found = await page.$$('ol[aria-label="Nguồn"] .source');
    return found.length && found;
  });
  const sourceUrl = await sources[0].evaluate((el) => el.title);
  assert.match(sourceUrl, /^https?:\/\//);
  await t.shot("answered");
  assert.deepEqual(await page.evaluate(() => window.e2eErrors), []);

  // The request carried the document's text before the typed question.
  const request = (await gatewayState(t)).data.last_chat_request;
  const [attached, typed] = request.messages.at(-1).content;
  assert.equal(attached.type, "text");
  assert.match(attached.text, /bao-cao-quy\.docx/);
  assert.match(attached.text, /Tiếng Việt có dấu/);
  assert.deepEqual(typed, { type: "text", text: question });
  assert.equal(request.web_search, true);

  // A source opens in the default browser.
  const opened = (await t.browserLog()).length;
  await sources[0].click();
  await t.waitFor("the browser to open the source", async () =>
    (await t.browserLog()).slice(opened).includes(sourceUrl),
  );

  // The conversation is saved and listed under its title.
  await t.waitFor("the conversation in the history", () =>
    byText(page, '[aria-label="Lịch sử hội thoại"] [role="listitem"]', question.slice(0, 40)),
  );
  const listed = await t.program.invoke("list_conversations");
  assert.equal(listed.ok, true);
  // A title longer than 60 characters keeps 57 and an ellipsis.
  const saved = listed.value.find((c) => c.title === `${question.slice(0, 57)}…`);
  assert.ok(saved, JSON.stringify(listed.value));
  const stored = await t.program.invoke("load_conversation", { id: saved.id });
  assert.equal(stored.value.messages[0].role, "user");
  assert.ok(stored.value.messages.length >= 2);

  // A long answer stopped midway: the message returns to the composer and nothing more is saved.
  await script(t, { chat_pace_ms: 300 });
  const stopped = "Viết cho tôi một bài giới thiệu sản phẩm";
  await typeMessage(page, stopped);
  await page.keyboard.press("Enter");
  await t.waitFor("the answer to start", () =>
    page.$(".turn-assistant .markdown, .turn-assistant .thinking"),
  );
  await t.shot("streaming");
  await page.click('button[aria-label="Dừng"]');
  await t.waitFor("the send button back", () => page.$('button[aria-label="Gửi"]'));
  const composer = await page.$eval('textarea[aria-label="Tin nhắn"]', (el) => el.value);
  assert.equal(composer, stopped);
  assert.equal(await page.$(".chat-failure"), null);
  await t.shot("stopped");
  const after = await t.program.invoke("load_conversation", { id: saved.id });
  assert.equal(after.value.messages.length, stored.value.messages.length);
  await script(t, { chat_pace_ms: null });
  await page.$eval('textarea[aria-label="Tin nhắn"]', (el) => el.select());
  await page.keyboard.press("Delete");
}
