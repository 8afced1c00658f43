// Driver of bench/run-startup: starts each program with its page open to the DevTools protocol,
// reads the page's first paint, then sums the PSS of the program's process tree.
import { spawn } from "node:child_process";
import { mkdtempSync, mkdirSync } from "node:fs";
import { createRequire } from "node:module";
import { createServer } from "node:net";
import path from "node:path";
import { killTree, pssMiB } from "./desktop/proc.mjs";

const require = createRequire(new URL("../tests/e2e/package.json", import.meta.url));
const puppeteer = require("puppeteer-core");
const [program, bare, roundsText] = process.argv.slice(2);
const rounds = Number(roundsText);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function freePort() {
  return new Promise((resolve) => {
    const server = createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function measure(executable) {
  const home = mkdtempSync(path.join(process.env.TANDOR_BENCH_WORK, "home-"));
  const runtime = path.join(home, "runtime");
  mkdirSync(runtime, { mode: 0o700 });
  const port = await freePort();
  const started = performance.timeOrigin + performance.now();
  const proc = spawn(executable, [], {
    stdio: "ignore",
    env: {
      ...process.env,
      HOME: home,
      XDG_CONFIG_HOME: path.join(home, ".config"),
      XDG_DATA_HOME: path.join(home, ".local/share"),
      XDG_CACHE_HOME: path.join(home, ".cache"),
      XDG_RUNTIME_DIR: runtime,
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
    },
  });
  try {
    let browser;
    for (let i = 0; !browser; i++) {
      if (i > 600) throw new Error(`${executable}: no DevTools endpoint`);
      browser = await puppeteer
        .connect({ browserURL: `http://127.0.0.1:${port}`, defaultViewport: null })
        .catch(() => null);
      if (!browser) await sleep(50);
    }
    let paint = null;
    for (let i = 0; paint === null; i++) {
      if (i > 600) throw new Error(`${executable}: no first paint`);
      const pages = await browser.pages();
      for (const page of pages) {
        paint ??= await page
          .evaluate(() => {
            const entry = performance.getEntriesByName("first-paint")[0];
            return entry ? performance.timeOrigin + entry.startTime : null;
          })
          .catch(() => null);
      }
      if (paint === null) await sleep(50);
    }
    browser.disconnect();
    await sleep(2000); // loaded and settled
    return { startMs: paint - started, pssMiB: pssMiB(proc.pid) };
  } finally {
    killTree(proc.pid);
    await new Promise((resolve) => (proc.exitCode !== null ? resolve() : proc.on("exit", resolve)));
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const results = { tandor: [], bare: [] };
await measure(bare); // warm the disk cache for both (same Qt libraries), not counted
await measure(program);
for (let i = 0; i < rounds; i++) {
  results.bare.push(await measure(bare));
  results.tandor.push(await measure(program));
}
const summary = Object.fromEntries(
  Object.entries(results).map(([name, runs]) => [
    name,
    { startMs: median(runs.map((r) => r.startMs)), pssMiB: median(runs.map((r) => r.pssMiB)) },
  ]),
);
for (const [name, s] of Object.entries(summary)) {
  console.log(
    `${name.padEnd(7)} start to first paint ${s.startMs.toFixed(0).padStart(5)} ms   PSS ${s.pssMiB.toFixed(0)} MiB (median of ${rounds})`,
  );
}
const ratio = summary.tandor.startMs / summary.bare.startMs;
console.log(
  `start ratio ${ratio.toFixed(2)} (goal ≤ 1.30)   memory ratio ${(summary.tandor.pssMiB / summary.bare.pssMiB).toFixed(2)}`,
);
