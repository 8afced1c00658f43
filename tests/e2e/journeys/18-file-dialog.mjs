import assert from "node:assert/strict";
import { mkdir, writeFile } from "node:fs/promises";
import path from "node:path";
import { answerNativeBox } from "../lib/journey-helpers.mjs";

export const title =
  "the file dialog opens in the documents folder, then in the folder used last, dark from a dark interface; the web view speaks Vietnamese";

const FILTERS = [{ name: "Văn bản", extensions: ["txt"] }];

/** Opens the dialog, types `typed` (a bare name is looked up in the folder the dialog shows). */
async function pick(t, typed, label) {
  const chosen = t.program.invoke("host_open_dialog", { multiple: true, filters: FILTERS });
  await answerNativeBox(t, "Chọn tệp", [{ type: typed }, "Return"], label);
  return chosen;
}

export default async function (t) {
  // A fresh program has used no folder yet.
  await t.start();
  const documents = path.join(process.env.HOME, "Documents");
  const other = path.join(t.workDir, "other-folder");
  await mkdir(documents, { recursive: true });
  await mkdir(other, { recursive: true });
  await writeFile(path.join(documents, "ghi-chu.txt"), "trong Tài liệu");
  await writeFile(path.join(other, "a.txt"), "a");
  await writeFile(path.join(other, "b.txt"), "b");

  // Only a bare name: it is found only if the dialog shows the documents folder.
  assert.deepEqual(await pick(t, "ghi-chu.txt", "dialog-documents"), {
    ok: true,
    value: [path.join(documents, "ghi-chu.txt")],
  });
  // A file chosen elsewhere makes its folder the next start.
  assert.deepEqual(await pick(t, path.join(other, "a.txt"), "dialog-other"), {
    ok: true,
    value: [path.join(other, "a.txt")],
  });
  assert.deepEqual(await pick(t, "b.txt", "dialog-last-folder"), {
    ok: true,
    value: [path.join(other, "b.txt")],
  });

  // Opened from a dark interface the dialog is dark too, and light from a light one.
  for (const dark of [true, false]) {
    const cancelled = t.program.invoke("host_open_dialog", { multiple: false, dark });
    const [dialog] = await t.waitFor("the file dialog", async () => {
      const ids = await t.x.visibleWindows("Chọn tệp");
      return ids.length && ids;
    });
    const shot = path.join(t.artifacts, `18-file-dialog-${dark ? "dark" : "light"}.png`);
    await t.sh("import", ["-window", String(dialog), shot]);
    const mean = Number(await t.sh("identify", ["-format", "%[fx:mean]", shot]));
    assert.ok(dark ? mean < 0.35 : mean > 0.6, `${dark ? "dark" : "light"} dialog, mean ${mean}`);
    await t.sh("xdotool", ["windowfocus", "--sync", String(dialog)]);
    await t.x.key("Escape");
    assert.deepEqual(await cancelled, { ok: true, value: null });
  }

  // The program sets Vietnamese before the web engine starts: the page's language and the
  // engine's own texts, such as a form check's message, are Vietnamese.
  const page = await t.program.page();
  const { language, message } = await page.evaluate(() => {
    const input = document.createElement("input");
    input.required = true;
    return { language: navigator.language, message: input.validationMessage };
  });
  assert.equal(language, "vi");
  assert.notEqual(message, "Please fill out this field.");
  assert.match(message, /[^\x20-\x7e]/, message);
}
