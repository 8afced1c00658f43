import assert from "node:assert/strict";

export const title = "the main window opens with the interface from inside the program";

export default async function (t) {
  const [id] = await t.x.visibleWindows("Veltrim");
  const info = await t.x.info(id);
  assert.deepEqual([info.width, info.height], [1100, 760]);
  const page = await t.program.page();
  assert.equal(page.url(), "tandor://app/index.html");
  // The interface's module script came from the program and ran.
  await t.waitFor("the interface to render", () =>
    page.evaluate(() => document.getElementById("root")?.childElementCount > 0),
  );
  const loaded = await page.evaluate(() => ({
    scripts: [...document.scripts].map((s) => s.src),
    bridge: typeof window.tandorBridge?.then === "function",
  }));
  assert.ok(loaded.bridge, "window.tandorBridge is published");
  assert.ok(
    loaded.scripts.length > 0 && loaded.scripts.every((s) => s.startsWith("tandor://app/")),
    JSON.stringify(loaded),
  );
  // Nothing outside the program is served under its scheme, and the page cannot leave it.
  const missing = await page.evaluate(() =>
    fetch("tandor://app/../../etc/passwd").then(
      (r) => r.status,
      () => "refused",
    ),
  );
  assert.notEqual(missing, 200);
  await t.shot("window");
}
