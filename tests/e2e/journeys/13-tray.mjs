import assert from "node:assert/strict";
import { closeMainWindow } from "../lib/journey-helpers.mjs";

export const title = 'the tray icon: left click and "Mở Veltrim" bring back the same window';

export default async function (t) {
  const page = await t.program.page();
  await page.evaluate(() => {
    window.e2eMarker = "tray state";
  });
  const [id] = await t.x.visibleWindows("Veltrim");
  const icon = await t.waitFor("the tray icon", () => t.x.trayIcon());
  const where = await t.x.info(icon);
  const centre = [where.x + Math.floor(where.width / 2), where.y + Math.floor(where.height / 2)];

  await closeMainWindow(t, id);
  await t.x.click(...centre, 1);
  await t.waitFor(
    "a left click to show the window",
    async () => (await t.x.visibleWindows("Veltrim")).length === 1,
  );

  await closeMainWindow(t, id);
  await t.x.click(...centre, 3);
  await t.sleep(500);
  await t.shot("menu");
  assert.equal(
    (await t.x.visibleWindows("Veltrim")).length,
    0,
    "a right click opens the menu, not the window",
  );
  await t.x.key("Down");
  await t.x.key("Return");
  const shown = await t.waitFor('"Mở Veltrim" to show the window', () =>
    t.x.visibleWindows("Veltrim").then((w) => w.length && w),
  );
  assert.deepEqual(shown, [id]);
  assert.equal(await page.evaluate(() => window.e2eMarker), "tray state");
  await t.shot("shown-from-tray");
}
