import assert from "node:assert/strict";
import { spawn } from "node:child_process";

export const title =
  "with another program holding the shortcut, the program starts and says so on stderr";

export default async function (t) {
  await t.program.stop();
  t.program = null;
  const holder = spawn(t.xhelper, ["hold-shortcut"], { stdio: ["ignore", "pipe", "inherit"] });
  try {
    await new Promise((resolve, reject) => {
      holder.stdout.on("data", (d) => d.toString().includes("holding") && resolve());
      holder.on("exit", (code) => reject(new Error(`the key holder ended with ${code}`)));
    });
    const program = await t.start();
    const line = await t.waitFor("the registration line", () =>
      program.stderrText
        .split("\n")
        .find((l) => l.startsWith("Không đăng ký được phím tắt (có thể app khác đang dùng): ")),
    );
    assert.ok(
      line.length > "Không đăng ký được phím tắt (có thể app khác đang dùng): ".length,
      line,
    );
    assert.ok(await t.waitFor("the tray icon", () => t.x.trayIcon()));
    await t.shot("running-without-shortcut");
  } finally {
    holder.kill();
  }
  await t.start();
}
