// A day of use: 200 streamed answers of about 20 KB in one window session, switching to an earlier
// conversation after each; the process tree's PSS after the 10th answer (the baseline) and after the
// 200th. Before each reading the page's garbage is collected and the tree left to settle, so what
// grows is what is kept, not what waits for the collector. Run by bench/run-day.
import { context, startSignedIn, pssMiB, load, sleep } from "./lib.mjs";
import { answerEnded, ask, clickOn, scriptAnswer } from "./chat.mjs";

const ANSWERS = Number(process.env.ANSWERS ?? 200);
const BASELINE_AT = 10;

/** An answer of about 20 KB of Markdown (paragraphs, a list, a table, code) in ~100-byte pieces. */
function answerPieces(n) {
  const section = (i) =>
    [
      `## Mục ${i} của câu trả lời ${n}`,
      "",
      `Doanh thu của **đơn vị ${i}** tăng ${i % 17}% so với cùng kỳ; xem [báo cáo](https://congty.vn/bc/${i}). ` +
        "Chi phí vận hành giữ ổn định nhờ tối ưu quy trình và đàm phán lại hợp đồng với các nhà cung cấp.",
      "",
      "| Chỉ số | Quý trước | Quý này |",
      "|---|---:|---:|",
      `| Doanh thu | ${100 + i} | ${110 + i} |`,
      `| Chi phí | ${80 + i} | ${78 + i} |`,
      "",
      "```ts",
      `const tong${i} = rows.reduce((s, r) => s + r.value * ${i}, 0);`,
      "```",
      "",
      "- Gửi báo cáo cho phòng kế toán",
      "- Họp với nhóm kinh doanh",
      "",
    ].join("\n");
  let text = "";
  for (let i = 1; text.length < 20_000; i++) text += section(i);
  const pieces = [];
  for (let at = 0; at < text.length; at += 100) pieces.push(text.slice(at, at + 100));
  return pieces;
}

async function reading(t, page, client) {
  await client.send("HeapProfiler.collectGarbage");
  await sleep(3000);
  await client.send("HeapProfiler.collectGarbage");
  await sleep(1000);
  const heap = await page.evaluate(() => performance.memory?.usedJSHeapSize ?? 0);
  const dom = await client.send("Memory.getDOMCounters");
  return { pss: pssMiB(t.program.proc.pid), heapMiB: heap / 1048576, ...dom };
}

const t = context();
try {
  const page = await startSignedIn(t);
  const client = await page.target().createCDPSession();
  const readings = {};
  for (let n = 1; n <= ANSWERS; n++) {
    await scriptAnswer(t, answerPieces(n), 5);
    await clickOn(t, page, "button", "Đoạn chat mới");
    await ask(page, `Câu hỏi số ${n}: tóm tắt báo cáo`);
    await answerEnded(t, page, 120000);
    // Back to an earlier conversation, as a user going over an older answer does.
    if (n > 1) {
      await clickOn(t, page, '[aria-label="Lịch sử hội thoại"] .side-row-title', "", n * 7);
      await t.waitFor("the earlier conversation", () =>
        page.evaluate(() => document.querySelector(".turn-assistant .markdown") !== null),
      );
    }
    if (n === BASELINE_AT || n === ANSWERS) readings[n] = await reading(t, page, client);
    if (n % 50 === 0) console.error(`… ${n} answers`);
  }
  const show = (n) => {
    const r = readings[n];
    console.log(
      `after answer ${String(n).padStart(3)}: PSS ${r.pss.toFixed(0)} MiB   JS heap ${r.heapMiB.toFixed(1)} MiB   ` +
        `DOM nodes ${r.nodes}   documents ${r.documents}   listeners ${r.jsEventListeners}`,
    );
  };
  show(BASELINE_AT);
  show(ANSWERS);
  const growth = readings[ANSWERS].pss / readings[BASELINE_AT].pss;
  console.log(
    `PSS ratio (after ${ANSWERS} / after ${BASELINE_AT}) ${growth.toFixed(3)} (goal ≤ 1.10)   [${load()}]`,
  );
} finally {
  await t.stop();
}
