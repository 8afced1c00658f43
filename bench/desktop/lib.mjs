// What the benchmarks of the whole program share: the journeys' context (program, page, display and
// stand-in helpers of tests/e2e/lib), the memory of a process tree, stored conversations written
// straight into the program's folder, the user's clocks, and small statistics.
import { mkdirSync, writeFileSync } from "node:fs";
import { loadavg } from "node:os";
import path from "node:path";
import { randomUUID } from "node:crypto";
import { createRequire } from "node:module";
import * as harness from "../../tests/e2e/lib/harness.mjs";
import { ensureSignedIn, gatewayState, script } from "../../tests/e2e/lib/journey-helpers.mjs";

export { gatewayState, script };
export { killTree, pssByProcess, pssMiB } from "./proc.mjs";
export const puppeteer = createRequire(new URL("../../tests/e2e/package.json", import.meta.url))(
  "puppeteer-core",
);

export const sleep = harness.sleep;

/** Milliseconds since the Unix epoch, sub-millisecond: the stand-in's clock on the same machine. */
export const epochMs = () => performance.timeOrigin + performance.now();

/** The journeys' `t`, with `start()` (re)starting the program until its window shows the page. */
export function context() {
  const t = {
    ...harness,
    program: null,
    shot: (label) => harness.screenshot(`bench-${label}`),
    async start(extraEnv = {}, executable = harness.programPath) {
      if (t.program) await t.program.stop();
      t.program = await harness.Program.start(extraEnv, executable);
      await t.program.page();
      return t.program;
    },
    async stop() {
      if (t.program) await t.program.stop();
      t.program = null;
    },
  };
  return t;
}

/** Starts the program and signs in (once per home: the vault then stays in the keyring). */
export async function startSignedIn(t) {
  await t.start();
  const page = await t.program.page();
  await ensureSignedIn(t, page);
  await t.waitFor("the composer", () => page.$('textarea[aria-label="Tin nhắn"]'));
  return page;
}

/** The program's conversation folder in the benchmark's home. */
export function conversationsDir() {
  const dir = path.join(process.env.XDG_CONFIG_HOME, "vn.tandor.app", "conversations");
  mkdirSync(dir, { recursive: true });
  return dir;
}

/** Writes a stored conversation of alternating user/assistant `texts`; returns its id. */
export function writeConversation(dir, title, texts, updatedAt = Date.now()) {
  const id = randomUUID();
  const messages = texts.map((text, i) => ({
    role: i % 2 === 0 ? "user" : "assistant",
    content: [{ type: "text", text }],
  }));
  const record = { id, title, model: "veltrim-fast", updated_at: updatedAt, messages };
  writeFileSync(path.join(dir, `${id}.json`), JSON.stringify(record));
  return id;
}

/** The machine's load, printed beside each figure: the machine is shared. */
export const load = () =>
  `load ${loadavg()
    .map((l) => l.toFixed(2))
    .join(" ")}`;

export const median = (values) => quantile(values, 0.5);
export function quantile(values, q) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}
export const ms = (value) => `${value.toFixed(1)} ms`;
