// Signed-in start: a signed-in user (vault in the keyring, the stand-in gateway) with 2,000
// conversations of about 200 KB; from starting the program until the composer is shown, ready for
// typing, and the history is listed, and the process tree's PSS once settled, against the bare web view window's
// first paint and PSS, measured alternately in the same run. Run by bench/run-signed-in-start.
import { randomBytes } from "node:crypto";
import { readFileSync, writeFileSync } from "node:fs";
import {
  context,
  conversationsDir,
  epochMs,
  killTree,
  load,
  median,
  ms,
  pssByProcess,
  puppeteer,
  sleep,
  startSignedIn,
  writeConversation,
} from "./lib.mjs";

const ROUNDS = Number(process.env.ROUNDS ?? 5);
const CONVERSATIONS = Number(process.env.CONVERSATIONS ?? 2000);
const SETTLE_MS = 2000;

/** About 200 KB: a picture (base64) with a question, and a long answer. */
function fillHistory() {
  const dir = conversationsDir();
  const words = "xin chào bạn tôi cần báo cáo doanh thu quý này cho phòng kế toán và nhân sự".split(
    " ",
  );
  const answer = Array.from({ length: 4000 }, (_, i) => words[(i * 7) % words.length]).join(" ");
  for (let i = 0; i < CONVERSATIONS; i++) {
    const id = writeConversation(
      dir,
      `Hội thoại ${i}`,
      ["Hãy mô tả ảnh này", answer],
      1_700_000_000_000 + i * 60_000,
    );
    // The question carries a picture, as many do: the bulk of a stored conversation.
    const file = `${dir}/${id}.json`;
    const record = JSON.parse(readFileSync(file, "utf8"));
    record.messages[0].content.unshift({
      type: "image",
      source: {
        type: "base64",
        media_type: "image/png",
        data: randomBytes(105_000).toString("base64"),
      },
    });
    writeFileSync(file, JSON.stringify(record));
  }
}

/** Starts `executable`; resolves when `ready` (run in the page each frame) holds, with its time. */
async function measure(t, executable, targetPrefix, ready) {
  const started = epochMs();
  const program = await t.Program.start({}, executable);
  try {
    const browser = await t.waitFor("the DevTools endpoint", () =>
      puppeteer.connect({ browserURL: `http://127.0.0.1:${program.port}`, defaultViewport: null }),
    );
    const target = await t.waitFor("the page", () =>
      browser.targets().find((x) => x.type() === "page" && x.url().startsWith(targetPrefix)),
    );
    const page = await target.page();
    const at = await page.evaluate(ready);
    browser.disconnect();
    if (at.failed) throw new Error(`not ready after 90 s: ${at.failed}`);
    if (at.late) throw new Error("the page was ready before it could be watched");
    await sleep(SETTLE_MS);
    const parts = pssByProcess(program.proc.pid);
    const pss = Object.values(parts).reduce((a, b) => a + b, 0);
    return { ms: at.time - started, pss, parts };
  } finally {
    killTree(program.proc.pid);
    await program.exit;
  }
}

// Each is evaluated in the page: the time (epoch ms) the condition was first seen in a frame.
const firstPaint = () =>
  new Promise((resolve) => {
    const check = () => {
      const entry = performance.getEntriesByName("first-paint")[0];
      if (entry) resolve({ time: performance.timeOrigin + entry.startTime, late: false });
      else requestAnimationFrame(check);
    };
    check();
  });
const composerAndHistory = () =>
  new Promise((resolve) => {
    let first = true;
    const given = performance.now();
    const check = () => {
      // The composer shown and ready for typing (the main screen does not move the focus into it by
      // itself at start).
      const composer = document.querySelector('textarea[aria-label="Tin nhắn"]:not([disabled])');
      const listed = document.querySelector('[aria-label="Lịch sử hội thoại"] [role="listitem"]');
      if (composer && listed)
        resolve({ time: performance.timeOrigin + performance.now(), late: first });
      else if (performance.now() - given > 90000) {
        resolve({
          failed: `focus on ${document.activeElement?.outerHTML.slice(0, 120)}, history ${Boolean(listed)}, text: ${document.body.innerText.slice(0, 300)}`,
        });
      } else requestAnimationFrame(check);
      first = false;
    };
    check();
  });

const t = context();
try {
  await startSignedIn(t);
  await t.stop();
  console.error(`writing ${CONVERSATIONS} conversations…`);
  fillHistory();
  const bareExe = `${t.build}/bench/startup/tandor-bench-bare-webview`;
  const results = { program: [], bare: [] };
  // Warm the disk cache for both (the same Qt libraries; the history), not counted.
  await measure(t, bareExe, "", firstPaint);
  await measure(t, t.programPath, "tandor://app/", composerAndHistory);
  for (let i = 0; i < ROUNDS; i++) {
    results.bare.push(await measure(t, bareExe, "", firstPaint));
    results.program.push(await measure(t, t.programPath, "tandor://app/", composerAndHistory));
  }
  const m = Object.fromEntries(
    Object.entries(results).map(([k, runs]) => [
      k,
      { ms: median(runs.map((r) => r.ms)), pss: median(runs.map((r) => r.pss)) },
    ]),
  );
  console.log(
    `program  start to composer ready and history listed ${ms(m.program.ms)}   PSS ${m.program.pss.toFixed(0)} MiB (median of ${ROUNDS})`,
  );
  console.log(
    `bare     start to first paint                         ${ms(m.bare.ms)}   PSS ${m.bare.pss.toFixed(0)} MiB`,
  );
  // Where the memory is: the last round of each, by kind of process.
  for (const [name, runs] of Object.entries(results)) {
    const parts = Object.entries(runs.at(-1).parts)
      .sort((a, b) => b[1] - a[1])
      .map(([kind, mib]) => `${kind} ${mib.toFixed(0)}`)
      .join(", ");
    console.log(`${name.padEnd(8)} PSS by process (MiB): ${parts}`);
  }
  console.log(
    `start ratio ${(m.program.ms / m.bare.ms).toFixed(2)} (goal ≤ 1.50)   memory ratio ${(m.program.pss / m.bare.pss).toFixed(2)} (goal ≤ 1.30)   [${load()}]`,
  );
} finally {
  await t.stop();
}
