import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { once } from "node:events";
import { writeFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { clickText, ensureSignedIn, textsOf } from "../lib/journey-helpers.mjs";

export const title =
  "Ctrl+V of a picture on the system clipboard attaches it as a named PNG; files copied as addresses attach as picked files";

const here = path.dirname(fileURLToPath(import.meta.url));
const picture = path.join(here, "../../../core/app/host/icons/tandor-64.png");

/**
 * Offers `file` on the system clipboard as `type`, as another program's copy does. xclip stays in
 * the background to serve it (until the next copy), so its output is not waited for.
 */
async function offer(type, file) {
  const xclip = spawn("xclip", ["-selection", "clipboard", "-t", type, "-i", file], {
    stdio: "ignore",
  });
  const [code] = await once(xclip, "exit");
  assert.equal(code, 0, `xclip -t ${type}`);
}

export default async function (t) {
  const page = await t.program.page();
  await ensureSignedIn(t, page);
  await clickText(t, page, "button", "Đoạn chat mới");
  const [window] = await t.x.visibleWindows("Veltrim");
  await t.sh("xdotool", ["windowfocus", "--sync", String(window)]);
  const composer = await page.$('textarea[aria-label="Tin nhắn"]');
  const chips = () => textsOf(page, ".composer-files .file-name");
  /** Offers `file` as `type`, then Ctrl+V in the composer. */
  const paste = async (type, file) => {
    await offer(type, file);
    await composer.click();
    await t.x.key("ctrl+v");
  };
  /** Pastes the address of `file`, as a file manager's copy offers it. */
  const pasteCopied = async (name, file) => {
    const list = path.join(t.workDir, name);
    await writeFile(list, `file://${file}\r\n`);
    await paste("text/uri-list", list);
  };

  // A screenshot tool or a browser puts the picture's bytes on the clipboard.
  await paste("image/png", picture);
  const [pasted] = await t.waitFor("the pasted picture's chip", async () => {
    const names = await chips();
    return names.length === 1 && names;
  });
  assert.match(pasted, /^Ảnh dán \d{4}-\d\d-\d\d \d\d-\d\d-\d\d\.png$/);
  assert.equal(await composer.evaluate((el) => el.value), "");
  await t.shot("picture-pasted");

  // A file manager's copy offers the files' addresses.
  const file = path.join(t.workDir, "ghi-chu-hop.txt");
  await writeFile(file, "Họp giao ban thứ Hai lúc 9 giờ.\n");
  await pasteCopied("copied.uri-list", file);
  await t.waitFor("the copied file's chip", async () =>
    (await chips()).includes("ghi-chu-hop.txt"),
  );
  assert.equal(await composer.evaluate((el) => el.value), "");
  await t.shot("file-pasted");

  // A picture copied in a file manager is a file: it keeps its own name.
  await pasteCopied("picture.uri-list", picture);
  await t.waitFor("the copied picture's chip", async () =>
    (await chips()).includes(path.basename(picture)),
  );

  // Text offered as a picture: the browser hands over no byte, and the notice says so.
  const notPicture = path.join(t.workDir, "not-a-picture.png");
  await writeFile(notPicture, "chỉ là chữ\n");
  await paste("image/png", notPicture);
  await t.waitFor("the notice on the text offered as a picture", async () =>
    (await textsOf(page, '[role="status"]')).some((text) =>
      text.includes("Thứ vừa dán không phải là ảnh"),
    ),
  );
  await t.shot("not-a-picture");

  for (const name of await chips()) await page.click(`button[aria-label="Bỏ ${name}"]`);
}
