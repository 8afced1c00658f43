// Runs the chat view's pages in the system's Chromium (never a downloaded browser).
//   node bench/run.mjs bench <built pages dir>   the render benchmark: streamed vs single pass
//   node bench/run.mjs xss <built pages dir>     the XSS check; exits 1 on any finding
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { launchChromium, serveFolder } from "../scripts/chromium.mjs";
import { describeInside, longestTask } from "../../bench/desktop/longest-task.mjs";

const [mode, dir] = process.argv.slice(2);
if (!["bench", "xss"].includes(mode) || !dir) {
  console.error("usage: node bench/run.mjs bench|xss <built pages dir>");
  process.exit(2);
}

const BREAKDOWN = new Set([
  "FunctionCall",
  "FireAnimationFrame",
  "TimerFire",
  "RunMicrotasks",
  "UpdateLayoutTree",
  "Layout",
  "PrePaint",
  "Paint",
  "Layerize",
  "v8.parseOnBackground",
  "MajorGC",
  "MinorGC",
  "V8.GC_SCAVENGER",
  "BlinkGC.AtomicPhase",
]);

/** One task of a thread's scheduler, as the "toplevel" category records it. */
const TASK = "ThreadControllerImpl::RunTask";

/** Main-thread tasks of the page's renderer in a trace: total and longest, in milliseconds. */
function mainThreadTasks(trace) {
  const events = JSON.parse(trace.toString()).traceEvents;
  const mainThreads = new Set(
    events
      .filter((e) => e.ph === "M" && e.name === "thread_name" && e.args?.name === "CrRendererMain")
      .map((e) => `${e.pid}:${e.tid}`),
  );
  const byThread = new Map();
  for (const e of events) {
    if (e.ph !== "X" || e.name !== TASK || !mainThreads.has(`${e.pid}:${e.tid}`)) continue;
    const key = `${e.pid}:${e.tid}`;
    const t = byThread.get(key) ?? { total: 0, longest: 0, longestCpu: 0, count: 0 };
    t.total += e.dur / 1000;
    t.longest = Math.max(t.longest, e.dur / 1000);
    // Thread time: on a shared machine a task's wall time also counts its waits for a processor.
    t.longestCpu = Math.max(t.longestCpu, (e.tdur ?? e.dur) / 1000);
    t.count += 1;
    byThread.set(key, t);
  }
  const threads = [...byThread.entries()].sort((a, b) => b[1].total - a[1].total);
  if (threads.length === 0) throw new Error("no main-thread tasks in the trace");
  const [key, tasks] = threads[0];
  // Where the time went: script, style, layout, paint (nested events counted where they occur).
  const parts = {};
  for (const e of events) {
    if (e.ph !== "X" || `${e.pid}:${e.tid}` !== key || !BREAKDOWN.has(e.name)) continue;
    parts[e.name] = (parts[e.name] ?? 0) + e.dur / 1000;
  }
  // With the timeline categories, what the longest task itself did.
  const inside = process.env.BREAKDOWN ? longestTask(events).inside : {};
  return { ...tasks, parts, inside };
}

async function measure(browser, origin, kind, content) {
  const page = await browser.newPage();
  await page.goto(`${origin}/chat-render.html?answer=${content}`);
  await page.waitForFunction(() => typeof window.prepare === "function");
  await page.evaluate((k) => window.prepare(k), kind);
  // The timeline categories record a stack trace for every timer and frame request: only asked for
  // when the breakdown is wanted, since they slow the many small tasks of a stream.
  const categories = process.env.BREAKDOWN
    ? ["toplevel", "devtools.timeline", "disabled-by-default-devtools.timeline"]
    : ["toplevel", "__metadata"];
  await browser.startTracing(page, { categories });
  await page.evaluate((k) => window.run(k), kind);
  const trace = await browser.stopTracing();
  // TRACE_DIR=folder keeps each run's trace, to be read in the DevTools' performance panel.
  if (process.env.TRACE_DIR) {
    mkdirSync(process.env.TRACE_DIR, { recursive: true });
    writeFileSync(`${process.env.TRACE_DIR}/${content}-${kind}-${Date.now()}.json`, trace);
  }
  const tasks = mainThreadTasks(trace);
  const shown = await page.evaluate(() => window.renderedChars());
  const answer = await page.evaluate(() => window.answerChars);
  await page.close();
  return { ...tasks, shown, answer };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (v) => `${v.toFixed(1)} ms`;

/** The answers measured: text, tables, code and lists; then the same with formulas and diagrams. */
const ANSWERS = (process.env.ANSWERS ?? "plain,rich").split(",");
const ANSWER_NAMES = { plain: "without formulas", rich: "with formulas and diagrams" };

async function bench(browser, origin) {
  const rounds = Number(process.env.ROUNDS ?? 3);
  const results = Object.fromEntries(ANSWERS.map((a) => [a, { single: [], stream: [] }]));
  // The answers' rounds alternate, so a change of the machine's load falls on each of them.
  for (let i = 0; i < rounds; i++) {
    for (const answer of ANSWERS) {
      for (const kind of ["single", "stream"])
        results[answer][kind].push(await measure(browser, origin, kind, answer));
    }
  }
  const streamTotals = {};
  for (const answer of ANSWERS) streamTotals[answer] = report(answer, rounds, results[answer]);
  if (streamTotals.plain && streamTotals.rich) {
    const growth = streamTotals.rich / streamTotals.plain;
    console.log(
      `formulas and diagrams: streamed main thread ${growth.toFixed(2)} times the plain answer's`,
    );
  }
}

/** Prints one answer's figures against the goals; returns the streamed main-thread time. */
function report(answer, rounds, results) {
  const summary = {};
  for (const kind of ["single", "stream"]) {
    const runs = results[kind];
    summary[kind] = {
      total: median(runs.map((r) => r.total)),
      longest: median(runs.map((r) => r.longest)),
      longestCpu: median(runs.map((r) => r.longestCpu)),
    };
    if (runs.some((r) => r.shown !== runs[0].shown))
      throw new Error(`${answer} ${kind}: runs rendered different text`);
  }
  if (results.single[0].shown !== results.stream[0].shown) {
    throw new Error(
      `${answer}: streamed view shows ${results.stream[0].shown} characters, single ${results.single[0].shown}`,
    );
  }
  const ratio = summary.stream.total / summary.single.total;
  const worst = Math.max(...results.stream.map((r) => r.longest));
  const worstCpu = Math.max(...results.stream.map((r) => r.longestCpu));
  console.log(
    `chat-render, answer ${ANSWER_NAMES[answer]}: ${results.single[0].answer} characters of Markdown, 2000 pieces, median of ${rounds} rounds`,
  );
  console.log(
    `  single pass : main thread ${ms(summary.single.total)}, longest task ${ms(summary.single.longest)} (thread time ${ms(summary.single.longestCpu)})`,
  );
  console.log(
    `  streamed    : main thread ${ms(summary.stream.total)}, longest task ${ms(summary.stream.longest)} (worst ${ms(worst)}; thread time ${ms(summary.stream.longestCpu)}, worst ${ms(worstCpu)})`,
  );
  if (process.env.BREAKDOWN) {
    for (const kind of ["single", "stream"]) {
      const parts = Object.entries(results[kind][0].parts).sort((a, b) => b[1] - a[1]);
      console.log(`  ${kind} breakdown: ${parts.map(([n, v]) => `${n} ${ms(v)}`).join(", ")}`);
    }
    const worstRun = results.stream.reduce((a, b) => (b.longestCpu > a.longestCpu ? b : a));
    console.log(
      `  longest streamed task ${ms(worstRun.longestCpu)} thread time = ${describeInside(worstRun.inside, 8)} (ms)`,
    );
  }
  console.log(
    `  ratio streamed/single: ${ratio.toFixed(2)} (goal <= 3.00) ${ratio <= 3 ? "met" : "NOT met"}`,
  );
  console.log(
    `  longest streamed task: ${ms(worst)} (goal <= 50 ms) ${worst <= 50 ? "met" : "NOT met"}`,
  );
  return summary.stream.total;
}

async function xss(browser, origin) {
  const page = await browser.newPage();
  const findings = [];
  page.on("dialog", async (dialog) => {
    findings.push(`dialog: ${dialog.type()} ${dialog.message()}`);
    await dialog.dismiss();
  });
  page.on("popup", (popup) => findings.push(`popup: ${popup.url()}`));
  page.on("request", (request) => {
    const url = request.url();
    if (!url.startsWith(origin)) findings.push(`request: ${url}`);
  });
  page.on("framenavigated", (frame) => {
    if (frame === page.mainFrame() && !frame.url().startsWith(`${origin}/xss.html`)) {
      findings.push(`navigation: ${frame.url()}`);
    }
  });
  await page.goto(`${origin}/xss.html`);
  await page.waitForFunction(() => window.xssReady === true);
  // Press, hover and focus everything the answers contain.
  const targets = await page.$$(".markdown *, .bubble");
  for (const el of targets) {
    await el.hover({ force: true, timeout: 500 }).catch(() => {});
    await el.click({ force: true, timeout: 500 }).catch(() => {});
  }
  await page.waitForTimeout(300);
  const report = await page.evaluate(() => window.xssReport());
  findings.push(...report.problems);
  for (const url of report.opened) {
    if (!/^(https?:|mailto:)/i.test(url)) findings.push(`opened in the browser: ${url}`);
  }
  await page.close();
  console.log(
    `xss: ${report.cases} model outputs rendered, ${targets.length} elements pressed and hovered`,
  );
  if (findings.length > 0) {
    for (const f of findings) console.log(`  FAIL ${f}`);
    process.exitCode = 1;
  } else {
    console.log("  all inert: no dialog, no navigation, no outside request, no script");
  }
}

const { server, origin } = await serveFolder(path.resolve(dir));
const browser = await launchChromium();
try {
  if (mode === "bench") await bench(browser, origin);
  else await xss(browser, origin);
} finally {
  await browser.close();
  server.close();
}
