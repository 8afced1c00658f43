// The XSS check page: every hostile model output of the shared table as an answer (and as a user
// message), in the real chat view. The runner presses and hovers everything, then asks for a report.
import type { Message } from "../src/lib/types";
import { XSS_CASES } from "../src/chat/xssCases";
import { mathTypeset } from "../src/chat/math";
import { frames, mountChat, sleep } from "./harness";

declare global {
  interface Window {
    xssReady: boolean;
    xssReport(): { cases: number; problems: string[]; opened: string[] };
  }
}

const messages: Message[] = XSS_CASES.flatMap(([name, text]) => [
  { role: "user", content: `${name}: ${text}` },
  { role: "assistant", content: [{ type: "text", text }] },
]);
const opened: string[] = [];
mountChat(
  {
    host_open_url: ({ url }) => {
      opened.push(String(url));
      return null;
    },
  },
  { conversation: { id: "x", title: "XSS", model: "m1", updated_at: 0, messages } },
);

window.xssReport = () => {
  const problems: string[] = [];
  const root = document.getElementById("root");
  if (!root) return { cases: 0, problems: ["no root"], opened };
  const answers = root.querySelectorAll(".turn-assistant .markdown");
  if (answers.length !== XSS_CASES.length) problems.push(`${answers.length} answers shown`);
  const shown = Array.from(root.querySelectorAll(".markdown, .bubble"));
  const active = "script, iframe, object, embed, form, svg, base, meta, style";
  for (const el of shown.flatMap((part) => Array.from(part.querySelectorAll(active)))) {
    // KaTeX draws roots and arrows as SVG of its own (their attributes are checked below).
    if (el.tagName.toLowerCase() === "svg" && el.closest(".katex")) continue;
    problems.push(`active element <${el.tagName.toLowerCase()}> in an answer`);
  }
  // A formula's sizes are capped: a huge rule stays small.
  for (const el of Array.from(root.querySelectorAll(".katex"))) {
    const box = el.getBoundingClientRect();
    if (box.width > 2000 || box.height > 2000)
      problems.push(`formula of ${Math.round(box.width)} × ${Math.round(box.height)} px`);
  }
  for (const el of Array.from(root.querySelectorAll("*"))) {
    for (const attr of Array.from(el.attributes)) {
      if (/^on/i.test(attr.name))
        problems.push(`handler ${attr.name} on <${el.tagName.toLowerCase()}>`);
    }
  }
  for (const a of Array.from(root.querySelectorAll("a[href]"))) {
    const href = a.getAttribute("href") ?? "";
    if (!/^(https?:|mailto:)/i.test(href)) problems.push(`link to ${href}`);
  }
  // Pictures from the web are links; the only pictures are drawn diagrams, data addresses whose
  // SVG holds no script, handler, link or embedded HTML (the engine runs none in a picture anyway).
  const drawnDiagrams = root.querySelectorAll(".diagram-view img").length;
  for (const img of Array.from(root.querySelectorAll("img"))) {
    const src = img.getAttribute("src") ?? "";
    const prefix = "data:image/svg+xml;base64,";
    if (!img.closest(".diagram-view") || !src.startsWith(prefix)) {
      problems.push(`image from ${src.slice(0, 80)}`);
      continue;
    }
    const svg = new TextDecoder().decode(
      Uint8Array.from(atob(src.slice(prefix.length)), (c) => c.charCodeAt(0)),
    );
    for (const bad of [/<script/i, /javascript:/i, /<foreignObject/i, /\son\w+\s*=/i, /<img/i])
      if (bad.test(svg)) problems.push(`diagram picture holding ${bad.source}`);
  }
  if (drawnDiagrams === 0) problems.push("no diagram drawn (the check would see none)");
  if (root.querySelector(".katex") === null)
    problems.push("no formula typeset (the check would see none)");
  return { cases: XSS_CASES.length, problems, opened };
};

/** Ready once every diagram is drawn or shown as source after a failure (at most 15 s). */
async function diagramsSettled(): Promise<void> {
  for (let waited = 0; waited < 15_000; waited += 100) {
    const blocks = Array.from(document.querySelectorAll<HTMLElement>(".diagram"));
    if (blocks.length > 0 && blocks.every((b) => b.dataset.state !== "source")) return;
    await sleep(100);
  }
}

void frames(3)
  .then(diagramsSettled)
  .then(mathTypeset)
  .then(() => {
    window.xssReady = true;
  });
