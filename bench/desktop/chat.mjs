// Chat helpers of the desktop benchmarks: a scripted answer of numbered pieces, a question sent from
// the composer, and a bare client of the stand-in (its own connection with the signed-in user's token).
import http from "node:http";
import { gatewayState, script } from "./lib.mjs";

/** `count` text pieces " wN" (N from 0) padded with words to about `bytes` each. */
export function numberedPieces(count, bytes = 8) {
  const filler = " dữ liệu báo cáo doanh thu quý này cho phòng kế toán".repeat(
    Math.ceil(bytes / 50),
  );
  return Array.from({ length: count }, (_, i) => {
    const head = ` w${i}`;
    return head + filler.slice(0, Math.max(0, bytes - head.length));
  });
}

/** Scripts the stand-in to stream `pieces`, one every `paceMs`. */
export function scriptAnswer(t, pieces, paceMs) {
  return script(t, { chat_text: pieces, chat_pace_ms: paceMs });
}

export async function chatTiming(t) {
  return (await gatewayState(t)).data.chat_timing;
}

/** Types `text` into the composer and sends it with Enter. */
// The helpers here hold no element handles: a handle keeps its element alive in the page (with its
// whole subtree once detached), which a long run would count as the program's memory.
export async function ask(page, text) {
  const composer = 'textarea[aria-label="Tin nhắn"]';
  await page.focus(composer);
  await page.evaluate(
    (selector, value) => {
      // The composer is a React field: set its value as typing would, then let it see the input.
      const el = document.querySelector(selector);
      const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set;
      setter.call(el, value);
      el.dispatchEvent(new Event("input", { bubbles: true }));
    },
    composer,
    text,
  );
  await page.keyboard.press("Enter");
}

/** Waits until the page shows the send button again (the answer ended or stopped). */
export function answerEnded(t, page, timeoutMs = 60000) {
  return t.waitFor(
    "the answer to end",
    () => page.evaluate(() => document.querySelector('button[aria-label="Gửi"]') !== null),
    timeoutMs,
  );
}

/**
 * Clicks with the mouse the `index`-th element matching `selector` whose text contains `text`
 * (once it shows); returns false when there is none.
 */
export async function clickOn(t, page, selector, text = "", index = 0) {
  const point = await t.waitFor(`"${text}" (${selector})`, () =>
    page.evaluate(
      (sel, wanted, at) => {
        const all = [...document.querySelectorAll(sel)].filter((el) =>
          el.textContent.includes(wanted),
        );
        const el = all[at % Math.max(1, all.length)];
        if (!el) return null;
        el.scrollIntoView({ block: "nearest" });
        const box = el.getBoundingClientRect();
        return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
      },
      selector,
      text,
      index,
    ),
  );
  await page.mouse.click(point.x, point.y);
}

/** The signed-in user's bearer token, from the stand-in's data. */
export async function bearer(t) {
  const tokens = (await gatewayState(t)).data.access_tokens ?? {};
  const live = Object.keys(tokens);
  if (live.length === 0) throw new Error("the stand-in holds no access token (not signed in?)");
  return live.at(-1);
}

/**
 * A chat request of the bare client: calls `onData(text, epochMs)` for each received piece; resolves
 * {request, ended} where `ended` settles when the body ends or the connection is destroyed.
 */
export function bareChat(t, token, onData) {
  const body = JSON.stringify({
    model: "veltrim-fast",
    messages: [{ role: "user", content: [{ type: "text", text: "đo" }] }],
  });
  const url = new URL("/v1/chat", t.gatewayUrl);
  return new Promise((resolve, reject) => {
    const request = http.request(
      url,
      {
        method: "POST",
        headers: { authorization: `Bearer ${token}`, "content-type": "application/json" },
      },
      (response) => {
        if (response.statusCode !== 200) reject(new Error(`chat: HTTP ${response.statusCode}`));
        response.setEncoding("utf8");
        const ended = new Promise((done) => {
          response.on("data", (chunk) => onData(chunk, performance.timeOrigin + performance.now()));
          response.on("end", done);
          response.on("close", done);
          response.on("error", done);
        });
        resolve({ request, ended });
      },
    );
    request.on("error", reject);
    request.end(body);
  });
}
