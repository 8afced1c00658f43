import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { readdir, readFile } from "node:fs/promises";
import { createServer } from "node:net";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { Program } from "../lib/harness.mjs";
import { signInWithCompany } from "../lib/journey-helpers.mjs";

export const title =
  "scripts/run (make run) without a display: says where the program runs, builds nothing that is up to date, keeps the web engine's log and the page's console out of the terminal, signs in with its throwaway keyring, saves a screenshot on Enter, and leaves nothing behind after repeated Ctrl+C";

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../..");

/** The temporary folders of `make run`s on this machine. */
const runFolders = async () =>
  (await readdir("/tmp")).filter((name) => name.startsWith("tandor-run.")).map((n) => `/tmp/${n}`);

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
  // The web engine's own log lines, as it writes them when asked to log.
  env.QTWEBENGINE_CHROMIUM_FLAGS = "--enable-logging=stderr --log-level=0";
  const runsBefore = await runFolders();
  // A process group of its own, as a terminal gives it: Ctrl+C goes to every process in it.
  const child = spawn(path.join(repo, "scripts/run"), [t.build], {
    cwd: repo,
    env,
    stdio: ["pipe", "pipe", "pipe"],
    detached: true,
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

    // The web engine's start-up report and log lines, the page's console messages and the
    // stand-in's request log stay out of the terminal; the first three are in the run's log.
    await page.evaluate(() => console.error("e2e: một lỗi trong trang"));
    const log = out.match(/^run: the web engine's messages go to (\S+)$/m)?.[1];
    assert.ok(log, out);
    const logged = await t.waitFor("the page's message in the log", async () => {
      const text = await readFile(path.resolve(repo, log), "utf8");
      return text.includes("js: e2e: một lỗi trong trang") && text;
    });
    assert.match(logged, /^\[\d+:\d+:\d+\/[\d.]+:INFO:/m);
    const terminal = out + run.stderrText;
    for (const noise of [
      "qt.webenginecontext",
      "Init Parameters",
      "Sandboxing disabled",
      "[devgateway]",
      "js: ",
      ":INFO:",
      ":ERROR:",
    ])
      assert.ok(!terminal.includes(noise), `"${noise}" in:\n${terminal}`);

    // Ctrl+C reaches the whole process group, and again while the run cleans up: the run still
    // ends with the program, its X server and its temporary folder gone.
    const runFolder = (await runFolders()).find((folder) => !runsBefore.includes(folder));
    assert.ok(runFolder, "the run's temporary folder");
    run.browser?.disconnect();
    for (let i = 0; i < 4; i++) {
      process.kill(-child.pid, "SIGINT");
      await t.sleep(120);
    }
    const ended = await Promise.race([run.exit, t.sleep(30000).then(() => null)]);
    assert.ok(ended, "the run did not end after Ctrl+C");
    assert.equal(existsSync(runFolder), false, `${runFolder} is left behind`);
    assert.equal(existsSync(`/tmp/.X11-unix/X${display}`), false, "the X server is left behind");
    // Ended processes whose parent has gone wait for the machine's first process to collect them.
    const group = await t
      .sh("ps", ["-o", "pid=,stat=,args=", "-g", String(child.pid)])
      .catch(() => "");
    const running = group.split("\n").filter((line) => line.trim() && !/^\s*\d+\s+Z/.test(line));
    assert.deepEqual(running, [], `processes left behind:\n${group}`);
  } finally {
    if (child.exitCode === null && child.signalCode === null) {
      try {
        process.kill(-child.pid, "SIGTERM");
      } catch {
        // already gone
      }
    }
    await run.stop();
  }
  // Its X server ends with it; then the journeys' own program comes back.
  await t.waitFor("the private X server to end", () => !existsSync(`/tmp/.X11-unix/X${display}`));
  await t.start();
}
