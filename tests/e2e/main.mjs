// Runs every journey of journeys/ in name order against one program, which a journey may restart.
// A journey module exports `title` and `default async function (t)`, where t is the context below.
import { readdir } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import * as harness from "./lib/harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const filters = process.argv.slice(2);
const files = (await readdir(path.join(here, "journeys")))
  .filter((f) => f.endsWith(".mjs"))
  .filter((f) => filters.length === 0 || filters.some((part) => f.includes(part)))
  .sort();

const t = {
  ...harness,
  program: null,
  /** Starts (or restarts) the program (or `executable`); waits until its window shows the interface. */
  async start(extraEnv = {}, executable = harness.programPath) {
    if (t.program) await t.program.stop();
    t.program = await harness.Program.start(extraEnv, executable);
    await t.program.page();
    await harness.waitFor(
      "the main window",
      async () => (await harness.x.visibleWindows("Veltrim")).length === 1,
    );
    return t.program;
  },
};

let failed = 0;
await t.start();
// A journey that fails gets one more try from a fresh program: timing under Xvfb on a loaded machine
// (focus without a window manager, tray docking) can fail a first attempt; both attempts are reported.
for (const file of files) {
  const journey = await import(pathToFileURL(path.join(here, "journeys", file)));
  const name = path.basename(file, ".mjs");
  for (let attempt = 1; attempt <= 2; attempt++) {
    const started = Date.now();
    try {
      t.shot = (label) => harness.screenshot(`${name}-${label}`);
      await journey.default(t);
      const again = attempt > 1 ? " on its second try" : "";
      console.log(`ok   ${name}: ${journey.title}${again} (${Date.now() - started} ms)`);
      break;
    } catch (error) {
      const last = attempt === 2;
      if (last) failed++;
      console.log(
        `${last ? "FAIL" : "retry"} ${name}: ${journey.title}\n     ${error.stack ?? error}`,
      );
      await harness.screenshot(`${name}-failure-${attempt}`).catch(() => {});
      // The next attempt or journey starts from a fresh program.
      await t.start().catch((e) => console.log(`     restart failed: ${e.message}`));
    }
  }
}
if (t.program) await t.program.stop();
console.log(
  `${files.length - failed}/${files.length} journeys passed; screenshots in ${harness.artifacts}`,
);
process.exit(failed ? 1 : 0);
