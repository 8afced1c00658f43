import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { closeMainWindow } from "../lib/journey-helpers.mjs";

export const title = "close hides the window; a second start shows the first one and ends";

export default async function (t) {
  const page = await t.program.page();
  await page.evaluate(() => {
    window.e2eMarker = "state kept";
  });
  const [id] = await t.x.visibleWindows("Veltrim");
  await closeMainWindow(t, id);
  assert.equal(t.program.proc.exitCode, null, "closing the window must not end the program");

  const second = spawn(process.env.TANDOR_E2E_PROGRAM, ["--ignored-argument"], { stdio: "ignore" });
  const code = await new Promise((resolve) => second.on("exit", resolve));
  assert.equal(code, 0);
  const shown = await t.waitFor("the first window to come back", () =>
    t.x.visibleWindows("Veltrim").then((w) => w.length && w),
  );
  assert.deepEqual(shown, [id], "one window, the same one");
  assert.equal(await t.x.focused(), id);
  assert.equal(await page.evaluate(() => window.e2eMarker), "state kept");
  await t.shot("after-second-start");
}
