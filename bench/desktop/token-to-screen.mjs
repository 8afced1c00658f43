// Token to screen: the stand-in writes a text event 50 times a second; the time from its write to
// the frame that shows the text, in the program, against a bare page of the same web engine (the
// bare web view window) reading the same stream and appending each piece to the page.
// Run by bench/run-token-to-screen.
import { clickText } from "../../tests/e2e/lib/journey-helpers.mjs";
import { context, puppeteer, startSignedIn, median, quantile, load, ms } from "./lib.mjs";
import { answerEnded, ask, bearer, chatTiming, numberedPieces, scriptAnswer } from "./chat.mjs";
import { installPaintProbe } from "./page-probes.mjs";

const PIECES = Number(process.env.PIECES ?? 500); // 10 s at 50 a second
const PACE_MS = 20;

/** Latencies (ms) of every piece painted: paint time minus the stand-in's write time. */
async function latencies(t, page) {
  const painted = await page.evaluate(() => window.__painted);
  const { written } = await chatTiming(t);
  const out = [];
  for (let i = 5; i < written.length; i++) if (painted[i]) out.push(painted[i] - written[i]);
  if (out.length < written.length * 0.9)
    throw new Error(`only ${out.length} of ${written.length} pieces were seen painted`);
  return out;
}

const summary = (values) =>
  `median ${ms(median(values))}   p95 ${ms(quantile(values, 0.95))}   (${values.length} pieces)`;

const t = context();
try {
  const page = await startSignedIn(t);
  const token = await bearer(t);
  await scriptAnswer(t, numberedPieces(PIECES, 24), PACE_MS);

  // The program: a question answered through the core, the host's channel and the chat view.
  await clickText(t, page, "button", "Đoạn chat mới");
  await page.evaluate(`(${installPaintProbe})(".turn-assistant .markdown")`);
  await ask(page, "Một câu trả lời đều đặn");
  await answerEnded(t, page, 120000);
  const program = await latencies(t, page);

  // The bare engine: the bare web view window on a page of the stand-in, reading the same answer.
  await t.stop();
  t.program = await t.Program.start({}, t.build + "/bench/startup/tandor-bench-bare-webview");
  const browser = await t.waitFor("the bare view's DevTools", () =>
    puppeteer.connect({ browserURL: `http://127.0.0.1:${t.program.port}`, defaultViewport: null }),
  );
  const bare = (await browser.pages())[0];
  await bare.goto(`${t.gatewayUrl}/__control/state`);
  await bare.evaluate(() => {
    document.body.innerHTML =
      '<div id="answer" style="font:15px sans-serif;white-space:pre-wrap"></div>';
  });
  await bare.evaluate(`(${installPaintProbe})("#answer")`);
  await bare.evaluate(async (bearerToken) => {
    const response = await fetch("/v1/chat", {
      method: "POST",
      headers: { authorization: `Bearer ${bearerToken}`, "content-type": "application/json" },
      body: JSON.stringify({
        model: "veltrim-fast",
        messages: [{ role: "user", content: [{ type: "text", text: "đo" }] }],
      }),
    });
    const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
    const answer = document.getElementById("answer");
    let buffer = "";
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      buffer += value;
      const events = buffer.split("\n\n");
      buffer = events.pop();
      for (const event of events) {
        const data = JSON.parse(event.slice(event.indexOf("data: ") + 6));
        if (data.type === "text") answer.append(data.text);
      }
    }
  }, token);
  const baseline = await latencies(t, bare);
  browser.disconnect();

  console.log(`program        ${summary(program)}`);
  console.log(`bare web view  ${summary(baseline)}`);
  console.log(
    `token-to-screen ratio (p95, program/bare) ${(quantile(program, 0.95) / quantile(baseline, 0.95)).toFixed(2)}   ` +
      `p95 ${ms(quantile(program, 0.95))} (goal ≤ 33 ms)   [${load()}]`,
  );
} finally {
  await t.stop();
}
