import assert from "node:assert/strict";

export const title = '"Thoát" in the tray menu ends the program with exit code 0';

export default async function (t) {
  const icon = await t.waitFor("the tray icon", () => t.x.trayIcon());
  const where = await t.x.info(icon);
  await t.x.click(where.x + Math.floor(where.width / 2), where.y + Math.floor(where.height / 2), 3);
  await t.sleep(500);
  await t.x.key("Down");
  await t.x.key("Down");
  await t.x.key("Return");
  const ended = await Promise.race([t.program.exit, t.sleep(15000).then(() => "still running")]);
  assert.deepEqual(ended, { code: 0, signal: null });
  t.program = null;
  await t.start();
}
