import assert from "node:assert/strict";
import { readFile, rm } from "node:fs/promises";
import path from "node:path";
import {
  answerNativeBox,
  byText,
  clickText,
  ensureSignedIn,
  script,
} from "../lib/journey-helpers.mjs";

export const title =
  "three conversations, a search typed without marks opens the right one at its marked match, it is renamed from its row and from the top bar, exported through the save dialog, and Ctrl+N, Ctrl+K, Ctrl+Shift+S and Ctrl+/ work in the window";

const HISTORY = '[aria-label="Lịch sử hội thoại"]';
const RESULTS = '[aria-label="Kết quả tìm kiếm"]';
const QUESTIONS = [
  "Lập báo cáo doanh thu quý ba cho phòng kế toán",
  "Đường đi từ Hà Nội đến Hải Phòng",
  "Công thức nấu phở bò",
];

/** The focused element's accessible label (aria-label, else its text). */
const focused = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    return el?.getAttribute("aria-label") ?? el?.textContent.trim() ?? null;
  });

async function ask(t, page, question) {
  await clickText(t, page, "button", "Đoạn chat mới");
  await page.type('textarea[aria-label="Tin nhắn"]', question);
  await page.keyboard.press("Enter");
  await t.waitFor("the answer", () => page.$('button[aria-label="Sao chép câu trả lời"]'), 30000);
  await t.waitFor("the conversation in the history", () =>
    byText(page, `${HISTORY} [role="listitem"]`, question),
  );
}

async function storedTitle(t, id) {
  const stored = await t.program.invoke("load_conversation", { id });
  return stored.value.title;
}

/** Types a new name into the open rename field and saves it with Enter. */
async function rename(t, page, name) {
  const field = await t.waitFor("the rename field", () =>
    page.$('input[aria-label="Tên hội thoại"]'),
  );
  assert.equal(await focused(page), "Tên hội thoại");
  await field.click({ clickCount: 3 });
  await field.type(name);
  await page.keyboard.press("Enter");
  await t.waitFor(
    "the rename field to close",
    async () => !(await page.$('input[aria-label="Tên hội thoại"]')),
  );
}

export default async function (t) {
  const page = await t.program.page();
  await ensureSignedIn(t, page);
  await script(t, { chat_pace_ms: 5 });
  try {
    for (const question of QUESTIONS) await ask(t, page, question);
  } finally {
    await script(t, { chat_pace_ms: null });
  }
  const listed = (await t.program.invoke("list_conversations")).value;
  const report = listed.find((c) => c.title === QUESTIONS[0]);
  assert.ok(report, JSON.stringify(listed));

  // The keys go through the real window (xdotool), as a person presses them.
  const [window] = await t.x.visibleWindows("Veltrim");
  await t.sh("xdotool", ["windowfocus", "--sync", String(window)]);

  // Ctrl+N: a new conversation, the composer focused.
  await t.x.key("ctrl+n");
  await t.waitFor("the welcome screen", () => page.$("h2.greeting"));
  await t.waitFor("the composer focused", async () => (await focused(page)) === "Tin nhắn");

  // Ctrl+K, then the words typed without marks: the report is found, its words marked.
  await t.x.key("ctrl+k");
  await t.waitFor(
    "the search field focused",
    async () => (await focused(page)) === "Tìm trong các hội thoại",
  );
  await t.x.type("bao cao doanh");
  const hit = await t.waitFor("the search result", () =>
    byText(page, `${RESULTS} .search-hit-row`, "doanh thu"),
  );
  const marks = await hit.$$eval("mark", (all) => all.map((m) => m.textContent));
  assert.deepEqual(marks.slice(0, 3), ["báo", "cáo", "doanh"]);
  assert.equal((await page.$$(`${RESULTS} .search-hit-row`)).length, 1);
  await t.shot("search-results");

  // Enter opens it at its first match in the chat, marked and in view.
  await t.x.key("Return");
  const mark = await t.waitFor("the marked match in the chat", () =>
    page.$(".chat-turns mark.search-hit"),
  );
  assert.match(await mark.evaluate((m) => m.textContent), /^báo$/i);
  const inView = await mark.evaluate((m) => {
    const box = m.getBoundingClientRect();
    return box.top >= 0 && box.bottom <= window.innerHeight && box.width > 0;
  });
  assert.ok(inView, "the match is scrolled into view");
  await t.shot("opened-at-match");

  // Renamed from its row (a double-click; the history shows again once the search is cleared),
  // then from the top bar's title.
  await page.click('button[aria-label="Xóa nội dung tìm"]');
  const row = await t.waitFor("the row", () =>
    byText(page, `${HISTORY} [role="listitem"]`, QUESTIONS[0]),
  );
  await (await row.$("button")).click({ clickCount: 2 });
  await rename(t, page, "Báo cáo quý ba");
  await t.waitFor("the new name in the history", () =>
    byText(page, `${HISTORY} [role="listitem"]`, "Báo cáo quý ba"),
  );
  assert.equal(await storedTitle(t, report.id), "Báo cáo quý ba");
  await t.shot("renamed-from-row");

  await page.click(".top-bar-title-button");
  await rename(t, page, "Báo cáo doanh thu Q3");
  await t.waitFor(
    "the new title in the top bar",
    async () =>
      (await page.$eval(".top-bar-title", (h) => h.textContent)) === "Báo cáo doanh thu Q3",
  );
  assert.equal(await storedTitle(t, report.id), "Báo cáo doanh thu Q3");

  // Exported through the save dialog, whose name field starts with the title.
  const file = path.join(t.workDir, "bao-cao-q3.md");
  await rm(file, { force: true });
  await page.click('button[aria-label="Thao tác với hội thoại"]');
  await clickText(t, page, '[role="menuitem"]', "Xuất ra tệp Markdown");
  await answerNativeBox(t, "Lưu tệp", ["ctrl+a", { type: file }, "Return"], "save-dialog");
  await t.waitFor("the notice of the export", () =>
    byText(page, "[role=status], .notice", "Đã xuất hội thoại"),
  );
  const markdown = await readFile(file, "utf8");
  assert.match(markdown, /^# Báo cáo doanh thu Q3\n/);
  assert.ok(markdown.includes(QUESTIONS[0]), markdown.slice(0, 400));
  assert.match(markdown, /```/); // the answer's code block stays Markdown
  assert.match(markdown, /\n\|.*\|\n\|\s*-/); // and so does its table

  // Ctrl+Shift+S hides the sidebar and shows it again.
  await t.sh("xdotool", ["windowfocus", "--sync", String(window)]);
  await page.focus('textarea[aria-label="Tin nhắn"]');
  await t.x.key("ctrl+shift+s");
  await t.waitFor("the sidebar hidden", () => page.$(".main-screen.sidebar-collapsed"));
  await t.shot("sidebar-hidden");
  await t.x.key("ctrl+shift+s");
  await t.waitFor(
    "the sidebar back",
    async () => !(await page.$(".main-screen.sidebar-collapsed")),
  );

  // Ctrl+/ lists the shortcuts; Escape closes the list.
  await t.x.key("ctrl+slash");
  const dialog = await t.waitFor("the shortcuts dialog", () =>
    byText(page, '[role="dialog"]', "Phím tắt"),
  );
  assert.ok(await dialog.evaluate((d) => d.textContent.includes("Ctrl+Shift+S")));
  await t.shot("shortcuts");
  await t.x.key("Escape");
  await t.waitFor("the shortcuts dialog closed", async () => !(await page.$('[role="dialog"]')));
}
