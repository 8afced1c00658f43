// Stop: from the stop button (or Escape) to the stand-in seeing the connection closed, 20 times,
// against a bare client of the stand-in closing its own connection (the floor of what the stand-in
// can see). Run by bench/run-stop.
import { clickText } from "../../tests/e2e/lib/journey-helpers.mjs";
import { context, startSignedIn, epochMs, median, load, ms } from "./lib.mjs";
import { installPressProbe } from "./page-probes.mjs";
import {
  answerEnded,
  ask,
  bareChat,
  bearer,
  chatTiming,
  numberedPieces,
  scriptAnswer,
} from "./chat.mjs";

const ROUNDS = Number(process.env.ROUNDS ?? 20);
const t = context();
try {
  const page = await startSignedIn(t);
  // A long answer at a model's pace: it is still streaming whenever the stop comes.
  await scriptAnswer(t, numberedPieces(3000, 24), 20);
  const closedAfter = async (pressed) => {
    const timing = await t.waitFor("the stand-in to see the close", async () => {
      const seen = await chatTiming(t);
      return seen.closed !== null && seen;
    });
    return timing.closed - pressed;
  };

  const bare = [];
  const token = await bearer(t);
  for (let i = 0; i < ROUNDS; i++) {
    let pieces = 0;
    const { request, ended } = await bareChat(t, token, () => pieces++);
    await t.waitFor("the bare answer to stream", () => pieces >= 10);
    const pressed = epochMs();
    request.destroy();
    bare.push(await closedAfter(pressed));
    await ended;
  }

  const program = { button: [], escape: [] };
  await clickText(t, page, "button", "Đoạn chat mới");
  // From the moment the page receives the press: the driver's own round trips are not the program's.
  await page.evaluate(`(${installPressProbe})()`);
  for (let i = 0; i < ROUNDS; i++) {
    const how = i % 2 === 0 ? "button" : "escape";
    await ask(page, `Câu hỏi ${i}`);
    await t.waitFor("the answer to stream", async () =>
      page
        .$eval(".turn-assistant:last-child .markdown", (el) => el.textContent.length > 200)
        .catch(() => false),
    );
    if (how === "button") await page.click('button[aria-label="Dừng"]');
    else await page.keyboard.press("Escape");
    program[how].push(await closedAfter(await page.evaluate(() => window.__pressed)));
    await answerEnded(t, page);
    // The stopped question comes back to the composer: clear it for the next one.
    await page.$eval('textarea[aria-label="Tin nhắn"]', (el) => el.select());
    await page.keyboard.press("Delete");
  }

  const all = [...program.button, ...program.escape];
  const line = (name, values) =>
    console.log(
      `${name.padEnd(26)} median ${ms(median(values))}   worst ${ms(Math.max(...values))}   (${values.length} stops)`,
    );
  line("program, stop button", program.button);
  line("program, Escape", program.escape);
  line("program, both", all);
  line("bare client closing", bare);
  console.log(
    `stop ratio (median, program/bare) ${(median(all) / median(bare)).toFixed(2)}   ` +
      `worst ${ms(Math.max(...all))} (goal ≤ 50 ms)   [${load()}]`,
  );
} finally {
  await t.stop();
}
