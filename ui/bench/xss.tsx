// The XSS check page: every hostile model output of the shared table as an answer (and as a user
// message), in the real chat view. The runner presses and hovers everything, then asks for a report.
import type { Message } from "../src/lib/types";
import { XSS_CASES } from "../src/chat/xssCases";
import { frames, mountChat } from "./harness";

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
    problems.push(`active element <${el.tagName.toLowerCase()}> in an answer`);
  }
  for (const el of Array.from(root.querySelectorAll("*"))) {
    for (const attr of Array.from(el.attributes)) {
      if (/^on/i.test(attr.name)) problems.push(`handler ${attr.name} on <${el.tagName.toLowerCase()}>`);
    }
  }
  for (const a of Array.from(root.querySelectorAll("a[href]"))) {
    const href = a.getAttribute("href") ?? "";
    if (!/^(https?:|mailto:)/i.test(href)) problems.push(`link to ${href}`);
  }
  for (const img of Array.from(root.querySelectorAll("img"))) {
    if (!/^https?:/i.test(img.getAttribute("src") ?? "")) problems.push(`image from ${img.getAttribute("src")}`);
  }
  return { cases: XSS_CASES.length, problems, opened };
};

void frames(3).then(() => {
  window.xssReady = true;
});
