import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { createServer } from "node:net";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { Program } from "../lib/harness.mjs";
import { signInWithCompany } from "../lib/journey-helpers.mjs";

export const title =
  "scripts/run (make run) without a display: says where the program runs, builds nothing that is up to date, keeps the web engine's log out, signs in with its throwaway keyring and saves a screenshot on Enter";

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../..");

const freePort = () =>
  new Promise((resolve) => {
    const server = createServer().listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });

export default async function (t) {
  // This journey's run holds the only program of the session.
  await t.program.stop();
  // The build is current (as after the run before): the run must only say so.
  await t.sh("cmake", ["--build", t.build, "--target", "tandor", "tandor-devgateway"]);

  const port = await freePort();
  const env = { ...process.env, QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}` };
  // A terminal without a display or desktop session, and without the journeys' own log settings.
  for (const name of ["DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "QT_LOGGING_RULES", "VERBOSE"])
    delete env[name];
  const child = spawn(path.join(repo, "scripts/run"), [t.build], {
    cwd: repo,
    env,
    stdio: ["pipe", "pipe", "pipe"],
  });
  let out = "";
  child.stdout.on("data", (chunk) => {
    out += chunk.toString();
  });
  const run = new Program(child, port);
  let display = null;
  try {
    await t.waitFor(
      "the run to start the program",
      () => out.includes("run: starting Veltrim"),
      60000,
    );
    assert.match(out, /^run: the program is up to date$/m);
    assert.doesNotMatch(out, /configuring|installing|npm|Linking|Building/i);
    display = out.match(/private X server \(:(\d+), 1400x900\)/)?.[1];
    assert.ok(display, out);
    assert.match(out, /throwaway keyring/);
    assert.match(out, /Press Enter to save a screenshot in\s+\S+/);

    // The first sign-in stores its tokens in the run's keyring without a prompt nobody could answer.
    const page = await run.page();
    await signInWithCompany(t, page, {
      name: "Phạm Thu Hà",
      preferred_username: "ha.pham@congty.vn",
    });

    child.stdin.write("\n");
    const shot = await t.waitFor(
      "the saved screenshot",
      () => out.match(/^run: screenshot saved: (\S+\.png)$/m)?.[1],
      20000,
    );
    const [width, height, mean] = (
      await t.sh("identify", ["-format", "%w %h %[fx:mean]", path.resolve(repo, shot)])
    ).split(" ");
    assert.deepEqual([width, height], ["1400", "900"]);
    assert.ok(Number(mean) > 0.2, `a black screenshot (mean ${mean})`);

    // The web engine's start-up report and the stand-in's request log stay out of the terminal.
    const terminal = out + run.stderrText;
    for (const noise of [
      "qt.webenginecontext",
      "Init Parameters",
      "Sandboxing disabled",
      "[devgateway]",
    ])
      assert.ok(!terminal.includes(noise), `"${noise}" in:\n${terminal}`);
  } finally {
    await run.stop();
  }
  // Its X server ends with it; then the journeys' own program comes back.
  await t.waitFor("the private X server to end", () => !existsSync(`/tmp/.X11-unix/X${display}`));
  await t.start();
}
