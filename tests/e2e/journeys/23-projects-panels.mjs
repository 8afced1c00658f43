import assert from "node:assert/strict";
import { writeFile } from "node:fs/promises";
import path from "node:path";
import {
  answerConfirm,
  answerNativeBox,
  byText,
  clickText,
  ensureSignedIn,
  fill,
  gatewayState,
  script,
} from "../lib/journey-helpers.mjs";

export const title =
  "a project with two documents goes with its conversation, which is shared; memory is added and cleared; Google is connected with two permissions";

const DIALOG = '[role="dialog"]';

/** The open dialog's button with `text`, clicked once it shows. */
const clickInDialog = (t, page, text) => clickText(t, page, `${DIALOG} button`, text);

async function waitForText(t, page, selector, text) {
  return t.waitFor(`"${text}" (${selector})`, () => byText(page, selector, text));
}

async function createProject(t, page, name, instructions, files) {
  await clickText(t, page, '[aria-label="Điều hướng"] button', "Dự án");
  await clickInDialog(t, page, "+ Tạo dự án");
  await fill(t, page, "Tên dự án", `  ${name}  `);
  const instructionsBox = await t.waitFor("the instructions field", () =>
    page.$("#project-instructions"),
  );
  await instructionsBox.type(instructions);
  for (const file of files) {
    await clickInDialog(t, page, "+ Thêm tài liệu");
    await answerNativeBox(t, "Chọn tệp", [{ type: file }, "Return"], `add-${path.basename(file)}`);
    await waitForText(t, page, `${DIALOG} li.project-file`, path.basename(file));
  }
  await t.shot("project-edit");
  await clickInDialog(t, page, "Lưu dự án");
  // Back in the list, trimmed, with its documents and instructions counted.
  const row = await waitForText(t, page, `${DIALOG} li.project-row`, name);
  assert.match(await row.evaluate((el) => el.textContent), /2 tài liệu · có hướng dẫn/);
  return row;
}

async function chatInProject(t, page, row, name, question) {
  const start = await t.waitFor("the project's new-conversation button", () =>
    byText(page, "li.project-row button", "Hội thoại mới"),
  );
  assert.ok(await row.evaluate((el, button) => el.contains(button), start));
  await start.click();
  await waitForText(t, page, "p, div", `Hội thoại mới trong dự án ${name}`);
  await waitForText(t, page, "header .chip-button", name);
  await script(t, { chat_pace_ms: 5 });
  const box = await page.$('textarea[aria-label="Tin nhắn"]');
  await box.type(question);
  await page.keyboard.press("Enter");
  await t.waitFor(
    "the answer to end and be listed",
    () => byText(page, '[aria-label="Lịch sử hội thoại"] [role="listitem"]', question),
    30000,
  );
  await script(t, { chat_pace_ms: null });
}

async function shareConversation(t, page, question) {
  await clickText(t, page, "button", "Chia sẻ");
  await clickInDialog(t, page, "Tạo link chia sẻ");
  const link = await t.waitFor("the share link", () => page.$('input[aria-label="Link chia sẻ"]'));
  const url = await link.evaluate((el) => el.value);
  assert.ok(url.startsWith(`${t.gatewayUrl}/s/`), url);
  await t.shot("shared");
  const opened = (await t.browserLog()).length;
  await clickInDialog(t, page, "Mở trang");
  await t.waitFor("the browser to open the share page", async () =>
    (await t.browserLog()).slice(opened).includes(url),
  );
  const sharedPage = await (await fetch(url)).text();
  // The question as a turn of its own, not only inside the title.
  assert.ok(
    sharedPage.includes(`<h2>Bạn</h2><pre style="white-space:pre-wrap">${question}</pre>`),
    sharedPage,
  );
  await clickInDialog(t, page, "Xong");
  await waitForText(t, page, "button", "Đã chia sẻ");
}

async function addAndClearMemory(t, page, user, entries) {
  await clickText(t, page, '[aria-label="Điều hướng"] button', "Bộ nhớ");
  await t.waitFor("the memory list", () => byText(page, DIALOG, "Thêm"));
  for (const entry of entries) {
    await fill(t, page, "Thêm ghi nhớ", entry);
    await clickInDialog(t, page, "Thêm");
    await waitForText(t, page, `${DIALOG} li`, entry);
  }
  const stored = async () => ((await gatewayState(t)).data.memory ?? {})[user] ?? [];
  await t.shot("memory");
  // Cancelling the confirmation keeps everything; OK clears it.
  for (const ok of [false, true]) {
    await clickInDialog(t, page, "Xóa toàn bộ");
    await answerConfirm(t, ok, `memory-clear-${ok ? "ok" : "cancel"}`);
    if (!ok) {
      await t.sleep(500);
      assert.ok((await byText(page, `${DIALOG} li`, entries[0])) !== null);
    }
  }
  await waitForText(t, page, `${DIALOG} p`, "AI chưa ghi nhớ điều gì về bạn.");
  assert.deepEqual(await stored(), []);
  await clickInDialog(t, page, "Xong");
}

async function connectGoogle(t, page, user) {
  await clickText(t, page, '[aria-label="Điều hướng"] button', "Kết nối ứng dụng");
  const google = await waitForText(t, page, `${DIALOG} li.panel-provider`, "Google");
  // Leave out the third permission, then connect: the consent page opens in the browser.
  const drive = await t.waitFor("the Drive permission", () =>
    byText(page, `${DIALOG} label.panel-permission`, "Đọc Google Drive"),
  );
  await (await drive.$("input")).click();
  const opened = (await t.browserLog()).length;
  const connect = await google.evaluateHandle((li) =>
    [...li.querySelectorAll("button")].find((b) => b.textContent.trim() === "Kết nối"),
  );
  await connect.asElement().click();
  await waitForText(t, page, `${DIALOG} [role="status"]`, "Đang chờ đăng nhập trên trình duyệt…");
  const consent = await t.waitFor("the consent page in the browser", async () =>
    (await t.browserLog()).slice(opened).find((address) => address.includes("/connect/google")),
  );
  // The user agrees on the consent page with the two permissions the program asked for.
  const form = await (await fetch(consent)).text();
  const checked = [...form.matchAll(/name="permission" value="([^"]+)" checked/g)].map((m) => m[1]);
  assert.deepEqual(checked, ["gmail.readonly", "calendar.readonly"]);
  const body = new URLSearchParams([
    ["state", new URL(consent).searchParams.get("state")],
    ...checked.map((p) => ["permission", p]),
  ]);
  const agreed = await fetch(consent, { method: "POST", body });
  assert.equal(agreed.status, 200);
  // The panel notices within its two-second wait.
  await waitForText(
    t,
    page,
    `${DIALOG} li.panel-provider`,
    `Đã kết nối: ${user.split("@")[0]}@gmail.com`,
  );
  await waitForText(t, page, `${DIALOG} legend`, "Quyền đã cấp");
  const notGranted = await byText(page, `${DIALOG} label.panel-permission`, "Đọc Google Drive");
  assert.match(await notGranted.evaluate((el) => el.textContent), /chưa cấp/);
  await t.shot("google-connected");
  const googleRecord = async () =>
    (await gatewayState(t)).data.connections[user].find((c) => c.provider === "google");
  assert.deepEqual((await googleRecord()).permissions, checked);

  // Disconnecting asks first; on OK the provider can be connected again.
  await clickInDialog(t, page, "Ngắt kết nối");
  await answerConfirm(t, true, "google-disconnect");
  await t.waitFor("Google to be disconnected", async () => (await googleRecord()) === undefined);
  await waitForText(t, page, `${DIALOG} legend`, "Chọn quyền muốn cấp");
  await clickInDialog(t, page, "Xong");
}

export default async function (t) {
  const page = await t.program.page();
  await ensureSignedIn(t, page);
  const { username: user } = (await t.program.invoke("auth_status")).value;
  const files = [
    ["ke-hoach.md", "# Kế hoạch quý 4\nMở thêm hai chi nhánh ở Đà Nẵng."],
    ["so-lieu.csv", "thang,doanh_thu\n10,1200\n11,1350\n"],
  ];
  for (const [name, text] of files) await writeFile(path.join(t.workDir, name), text);
  const name = `Báo cáo quý ${Date.now() % 10000}`;
  const instructions = "Trả lời ngắn gọn, số liệu dạng bảng.";
  const row = await createProject(
    t,
    page,
    name,
    instructions,
    files.map(([file]) => path.join(t.workDir, file)),
  );

  const question = `Tóm tắt kế hoạch của dự án ${name}`;
  await chatInProject(t, page, row, name, question);
  const { project } = (await gatewayState(t)).data.last_chat_request;
  assert.equal(project.name, name);
  assert.equal(project.instructions, instructions);
  assert.equal(project.documents.length, 2);
  files.forEach(([file, text], i) => {
    assert.equal(project.documents[i].type, "text");
    assert.ok(project.documents[i].text.includes(`name="${file}"`), project.documents[i].text);
    assert.ok(project.documents[i].text.includes(text.split("\n")[1]), project.documents[i].text);
  });
  await t.shot("project-chat");

  await shareConversation(t, page, question);
  await addAndClearMemory(t, page, user, ["Tôi làm ở phòng kinh doanh", "Gọi tôi là anh Quân"]);
  await connectGoogle(t, page, user);
}
