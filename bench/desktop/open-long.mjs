// Opening a long conversation: a saved conversation with a 200 KB answer (the render benchmark's
// text) and one of 300 turns, clicked in the sidebar until shown, against a short conversation opened
// the same way in the same run. For each: the first screenful painted (the list opens at its end,
// so: the last turn's end on screen), everything rendered, and the longest main-thread task of the
// renderer (Chromium tracing) from the click until everything is shown. Run by bench/run-open-long.
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { clickText } from "../../tests/e2e/lib/journey-helpers.mjs";
import { describeInside, longestTask } from "./longest-task.mjs";
import {
  context,
  conversationsDir,
  load,
  median,
  ms,
  sleep,
  startSignedIn,
  writeConversation,
} from "./lib.mjs";

const ROUNDS = Number(process.env.ROUNDS ?? 3);

/** The render benchmark's answer (ui/bench/answer.ts, transpiled here). */
async function longAnswer() {
  const ts = createRequire(new URL("../../ui/package.json", import.meta.url))("typescript");
  const source = readFileSync(new URL("../../ui/bench/answer.ts", import.meta.url), "utf8");
  const js = ts.transpileModule(source, {
    compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 },
  }).outputText;
  const { makeAnswer } = await import(`data:text/javascript,${encodeURIComponent(js)}`);
  return makeAnswer();
}

function turnText(i) {
  return i % 2 === 0
    ? `Câu hỏi ${i / 2}: số liệu của đơn vị ${i} thế nào?`
    : [
        `### Đơn vị ${i}`,
        "",
        `Doanh thu của **đơn vị ${i}** tăng ${i % 17}% so với cùng kỳ; chi phí vận hành giữ ổn định nhờ tối ưu quy trình.`,
        "",
        "| Chỉ số | Quý trước | Quý này |",
        "|---|---:|---:|",
        `| Doanh thu | ${100 + i} | ${110 + i} |`,
        "",
        "- Gửi báo cáo cho phòng kế toán",
        "- Họp với nhóm kinh doanh",
        "",
        "```ts",
        `const tong = rows.reduce((s, r) => s + r.value * ${i}, 0);`,
        "```",
      ].join("\n");
}

/** Each conversation's texts carry a first and last marker word, to see when each end is shown. */
async function writeFixtures() {
  const dir = conversationsDir();
  // The first answer's start (not the question's: that one shows at once).
  const mark = (name, texts) => {
    texts[1] = `đầu${name}\n\n${texts[1]}`;
    texts[texts.length - 1] = `${texts.at(-1)}\n\ncuối${name}`;
    return { name, title: `Đo ${name}`, texts };
  };
  const now = Date.now();
  const fixtures = [
    mark("ngắn", ["Chào bạn", "Chào bạn, tôi có thể giúp gì?"]),
    mark("dài", ["Viết báo cáo chi tiết", await longAnswer()]),
    mark(
      "nhiều",
      Array.from({ length: 300 }, (_, i) => turnText(i)),
    ),
  ];
  fixtures.forEach((f, i) => writeConversation(dir, f.title, f.texts, now - i * 1000));
  return fixtures;
}

/** Clicks the conversation in the sidebar; resolves its figures (ms from the click). */
async function open(t, page, fixture) {
  await clickText(t, page, "button", "Đoạn chat mới");
  await sleep(1000);
  await page.evaluate((name) => {
    const at = () => performance.timeOrigin + performance.now();
    const result = (window.__open = { first: null, all: null });
    const painted = (key) =>
      requestAnimationFrame(() => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => (result[key] ??= at());
        channel.port2.postMessage(0);
      });
    let sawEnd = false;
    const observer = new MutationObserver(() => {
      const text = document.querySelector(".chat-turns")?.textContent ?? "";
      if (!sawEnd && text.includes(`cuối${name}`)) {
        sawEnd = true;
        painted("first");
      }
      if (sawEnd && text.includes(`đầu${name}`)) {
        observer.disconnect();
        painted("all");
      }
    });
    observer.observe(document.body, { subtree: true, childList: true, characterData: true });
  }, fixture.name);
  const row = await t.waitFor(`the row "${fixture.title}"`, () =>
    page
      .evaluateHandle(
        (title) =>
          [...document.querySelectorAll(".side-row-title")].find((b) => b.textContent === title) ??
          null,
        fixture.title,
      )
      .then((h) => h.asElement()),
  );
  // With TRACE_DIR the engine's own steps inside style and layout, its collections of garbage and
  // samples of the script's stack are traced too (slower).
  const detail = process.env.TRACE_DIR
    ? [
        "blink",
        "blink_style",
        "blink.debug",
        "cppgc",
        "disabled-by-default-cppgc",
        "disabled-by-default-v8.cpu_profiler",
      ]
    : [];
  await page.tracing.start({
    categories: ["toplevel", "devtools.timeline", "disabled-by-default-devtools.timeline", ...detail],
  });
  const clicked = await page.evaluate(() => performance.timeOrigin + performance.now());
  await row.click();
  const shown = await t.waitFor("the conversation to show", () =>
    page.evaluate(() => window.__open.all !== null && window.__open),
  );
  await sleep(500);
  const raw = (await page.tracing.stop()).toString();
  // TRACE_DIR=folder keeps each opening's trace, to be read in the DevTools' performance panel.
  if (process.env.TRACE_DIR) {
    mkdirSync(process.env.TRACE_DIR, { recursive: true });
    writeFileSync(`${process.env.TRACE_DIR}/${fixture.name}-${Date.now()}.json`, raw);
  }
  const trace = JSON.parse(raw);
  const longest = longestTask(trace.traceEvents);
  return {
    first: shown.first - clicked,
    all: shown.all - clicked,
    longest: longest.ms,
    longestWall: longest.wallMs,
    inside: longest.inside,
  };
}

const t = context();
try {
  await startSignedIn(t);
  await t.stop();
  const fixtures = await writeFixtures();
  await t.start();
  const live = await t.program.page();
  await t.waitFor("the history", () => live.$(".side-row-title"));
  const runs = Object.fromEntries(fixtures.map((f) => [f.name, []]));
  for (let round = 0; round < ROUNDS; round++) {
    for (const fixture of fixtures) runs[fixture.name].push(await open(t, live, fixture));
  }
  const m = (name, key) => median(runs[name].map((r) => r[key]));
  const worst = (name) => Math.max(...runs[name].map((r) => r.longest));
  for (const f of fixtures) {
    console.log(
      `${f.title.padEnd(8)} first screenful ${ms(m(f.name, "first")).padStart(9)}   all shown ${ms(m(f.name, "all")).padStart(9)}   ` +
        `longest task ${ms(m(f.name, "longest")).padStart(9)} thread time, ${ms(m(f.name, "longestWall"))} wall (worst ${ms(worst(f.name))}, median of ${ROUNDS})`,
    );
  }
  // Where the time of the worst round's longest task went.
  for (const f of fixtures) {
    const worstRun = runs[f.name].reduce((a, b) => (b.longest > a.longest ? b : a));
    const parts = describeInside(worstRun.inside);
    console.log(
      `${f.title}: longest task ${ms(worstRun.longest)} thread time = ${parts || "(nothing traced inside)"} (ms)`,
    );
  }
  for (const f of fixtures.slice(1)) {
    console.log(
      `${f.title}: first-screenful ratio ${(m(f.name, "first") / m("ngắn", "first")).toFixed(2)}   longest-task ratio ` +
        `${(m(f.name, "longest") / m("ngắn", "longest")).toFixed(2)} against "Đo ngắn" (goals: first screenful ≤ 100 ms, no task > 50 ms)   [${load()}]`,
    );
  }
} finally {
  await t.stop();
}
