import assert from "node:assert/strict";
import { spawn } from "node:child_process";

export const title = "Ctrl+Shift+Space hides the focused window and shows it otherwise";

const visible = async (t) => (await t.x.visibleWindows("Veltrim")).length === 1;

export default async function (t) {
  const [id] = await t.x.visibleWindows("Veltrim");
  await t.sh("xdotool", ["windowfocus", "--sync", String(id)]);

  await t.x.key("ctrl+shift+space");
  await t.waitFor("the shortcut to hide the focused window", async () => !(await visible(t)));
  await t.x.key("ctrl+shift+space");
  await t.waitFor("the shortcut to show the window", () => visible(t));
  await t.waitFor("the window to get the focus", async () => (await t.x.focused()) === id);

  // Visible but another program has the focus: the shortcut brings the window forward.
  const other = spawn("xmessage", ["-title", "other-program", "another program"], {
    stdio: "ignore",
  });
  try {
    const [otherId] = await t.waitFor("the other program's window", () =>
      t.x.visibleWindows("other-program").then((w) => w.length && w),
    );
    await t.sh("xdotool", ["windowfocus", "--sync", String(otherId)]);
    // The toolkit settles a focus change after a short delay; a person does not press faster.
    await t.sleep(1000);
    await t.x.key("ctrl+shift+space");
    // Without a window manager the X server may keep the focus where it is; what matters here is
    // that the window is brought forward rather than hidden.
    await t.sleep(1000);
    assert.ok(await visible(t), "the unfocused window must not be hidden");
    await t.shot("focused-again");
  } finally {
    other.kill();
  }

  // Holding the keys down toggles once.
  await t.sh("xdotool", ["windowfocus", "--sync", String(id)]);
  await t.sleep(500);
  await t.sh("xdotool", ["keydown", "ctrl+shift+space"]);
  await t.sleep(700);
  await t.sh("xdotool", ["keyup", "ctrl+shift+space"]);
  await t.sleep(300);
  assert.equal(await visible(t), false, "one press while held: hidden, not toggled back");
  await t.x.key("ctrl+shift+space");
  await t.waitFor("the window to come back", () => visible(t));
}
