import assert from "node:assert/strict";
import {
  answerEnded,
  ask,
  clickText,
  conversationId,
  ensureSignedIn,
  savedConversation,
  script,
  textsOf,
} from "../lib/journey-helpers.mjs";

export const title =
  "a question is answered, answered again, the first answer chosen back (‹ 1/2 ›), then edited and sent again; the saved file follows each step";

/** The text blocks of a stored message, joined. */
const textOf = (message) =>
  typeof message.content === "string"
    ? message.content
    : message.content
        .filter((block) => block.type === "text")
        .map((block) => block.text)
        .join("");

/** The shown answers' text. */
const answers = (page) => textsOf(page, ".turn-assistant .markdown");

/** Waits for the saved file of `id` to pass `check`; returns it. */
const savedWhen = (t, id, what, check) =>
  t.waitFor(`the saved file ${what}`, async () => {
    const saved = await savedConversation(id);
    return saved && check(saved) ? saved : null;
  });

export default async function (t) {
  const page = await t.program.page();
  await ensureSignedIn(t, page);
  await clickText(t, page, "button", "Đoạn chat mới");

  // The stand-in answers this question with its long Markdown answer.
  await script(t, { chat_pace_ms: 5 });
  const question = "Giới thiệu kế hoạch triển khai";
  await ask(page, question);
  await answerEnded(t, page);
  const [first] = await answers(page);
  assert.match(first, /Kế hoạch triển khai/);
  const id = await t.waitFor("the conversation in the history", () =>
    conversationId(t, question).catch(() => null),
  );

  // Another answer, which the stand-in is told to give from a web search.
  await script(t, { chat_reply: "search" });
  await page.click('button[aria-label="Tạo câu trả lời khác"]');
  await t.waitFor("the second answer", async () =>
    (await answers(page)).some((text) => text.includes("Theo kết quả tìm kiếm")),
  );
  await answerEnded(t, page);
  await script(t, { chat_reply: null });
  await t.waitFor("‹ 2/2 ›", async () =>
    (await textsOf(page, ".answer-version-number")).includes("2/2"),
  );
  assert.equal((await answers(page)).length, 1);
  await t.shot("second-answer");

  // Back to the first answer: shown, and chosen in the file.
  await page.click('button[aria-label="Câu trả lời trước"]');
  await t.waitFor("‹ 1/2 ›", async () =>
    (await textsOf(page, ".answer-version-number")).includes("1/2"),
  );
  assert.deepEqual(await answers(page), [first]);
  await t.shot("first-answer-again");
  const chosen = await savedWhen(
    t,
    id,
    "with the first answer chosen",
    (saved) => saved.answer_versions?.chosen === 0,
  );
  // An older build reads a plain conversation: the question and the chosen answer.
  assert.deepEqual(
    chosen.messages.map((m) => m.role),
    ["user", "assistant"],
  );
  assert.equal(textOf(chosen.messages[0]), question);
  assert.match(textOf(chosen.messages[1]), /Kế hoạch triển khai/);
  const { at, answers: versions } = chosen.answer_versions;
  assert.equal(at, 1);
  assert.equal(versions.length, 2);
  assert.deepEqual(versions[0], chosen.messages.slice(1));
  assert.match(textOf(versions[1].at(-1)), /Theo kết quả tìm kiếm/);

  // The question edited and sent again: the stand-in answers it with its calendar tool round.
  const edited = "Lịch họp tuần này thế nào?";
  await page.hover(".turn-user");
  await page.click('button[aria-label="Sửa câu hỏi"]');
  const editor = await t.waitFor("the edit box", () =>
    page.$('textarea[aria-label="Sửa câu hỏi"]'),
  );
  assert.equal(await editor.evaluate((el) => el.value), question);
  await t.shot("editing");
  await editor.evaluate((el) => el.select());
  await page.keyboard.press("Delete");
  await editor.type(edited);
  await page.click('button[aria-label="Gửi câu hỏi đã sửa"]');
  await t.waitFor("the new answer", async () =>
    (await answers(page)).some((text) => text.includes("3 cuộc họp")),
  );
  await answerEnded(t, page);
  assert.deepEqual(await textsOf(page, ".answer-version-number"), []);
  await t.shot("edited-answered");

  // The file holds the edited question and its answer only; the old answers went with it.
  const after = await savedWhen(t, id, "with the edited question", (saved) =>
    textOf(saved.messages.at(-1)).includes("3 cuộc họp"),
  );
  assert.equal(textOf(after.messages[0]), edited);
  assert.equal(after.answer_versions, undefined);
  assert.ok(
    after.messages.every((m) => !/Kế hoạch triển khai|Theo kết quả tìm kiếm/.test(textOf(m))),
    JSON.stringify(after.messages),
  );
  assert.equal(after.messages.filter((m) => m.role === "user" && textOf(m) !== "").length, 1);
}
