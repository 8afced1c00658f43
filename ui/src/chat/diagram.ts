// Diagrams in answers: a ```mermaid block is shown as its source first, then drawn. The diagram
// library is large, so it is loaded (a dynamic import, a chunk of its own) only once an answer on
// screen holds such a block: the start of the program never pays for it.
//
// The drawing is inert: the library runs with securityLevel "strict" (no click callbacks, links
// or scripts) and without HTML labels, and its SVG is shown as a picture (an <img> of a data
// address), where the engine runs no script, follows no link and loads nothing. A source that does
// not parse stays shown as source; a toggle switches between the drawing and its source.
import type { MarkdownIt as Md } from "markdown-it";
import type { Mermaid } from "mermaid";
import { escapeHtml } from "./escapeHtml";

export const SHOW_SOURCE = "Xem mã nguồn";
export const SHOW_DIAGRAM = "Xem sơ đồ";
export const DIAGRAM_FAILED = "Không vẽ được sơ đồ, đây là mã nguồn";

/** The markup of a diagram block before it is drawn: its source, and room for the drawing. */
export function diagramHtml(source: string): string {
  return (
    `<div class="diagram" data-state="source">` +
    `<div class="diagram-head"><span class="code-lang">mermaid</span>` +
    `<span class="diagram-toggle" role="button" tabindex="0" hidden>${SHOW_SOURCE}</span></div>` +
    `<div class="diagram-view" role="img" aria-label="Sơ đồ"></div>` +
    `<pre class="diagram-source"><code>${escapeHtml(source)}</code></pre></div>\n`
  );
}

/** The markdown-it plugin: ```mermaid fences become diagram blocks; other fences are as before. */
export function diagramPlugin(md: Md): void {
  const fence = md.renderer.rules.fence;
  md.renderer.rules.fence = (tokens, idx, options, env, self) => {
    const token = tokens[idx];
    const lang = token.info.trim().split(/\s+/)[0] ?? "";
    if (lang.toLowerCase() === "mermaid") return diagramHtml(token.content);
    return fence ? fence(tokens, idx, options, env, self) : self.renderToken(tokens, idx, options);
  };
}

let library: Promise<Mermaid> | null = null;

function loadLibrary(): Promise<Mermaid> {
  library ??= import("mermaid").then(({ default: mermaid }) => {
    mermaid.initialize({
      startOnLoad: false,
      securityLevel: "strict",
      htmlLabels: false,
      flowchart: { htmlLabels: false },
      // Its own text for a bad source would be drawn as a picture of a bomb; the source is shown instead.
      suppressErrorRendering: true,
      theme: "neutral",
      // A diagram's own settings line ("%%{init: …}%%") may not turn these back on.
      secure: [
        "secure",
        "securityLevel",
        "startOnLoad",
        "maxTextSize",
        "suppressErrorRendering",
        "maxEdges",
        "htmlLabels",
        "flowchart",
      ],
    });
    return mermaid;
  });
  return library;
}

const XLINK = 'xmlns:xlink="http://www.w3.org/1999/xlink"';

/**
 * The library's SVG made a picture of its own: the xlink namespace its links use is declared (the
 * library leaves that to the HTML page, and a picture with an unbound prefix does not load), and
 * the size is the drawing's own, from its view box, instead of the page's width ("100%"), so a small
 * diagram is not blown up (the page still shrinks a wide one to the column).
 */
export function pictureSvg(svg: string): string {
  const root = /^<svg\b[^>]*>/.exec(svg)?.[0];
  if (!root) return svg;
  let tag = root;
  if (svg.includes("xlink:") && !tag.includes("xmlns:xlink=")) tag = `<svg ${XLINK}${tag.slice(4)}`;
  const box = /\sviewBox="([^"]*)"/
    .exec(tag)?.[1]
    .trim()
    .split(/[\s,]+/)
    .map(Number);
  if (box?.length === 4 && box[2] > 0 && box[3] > 0) {
    const size = ` width="${Math.ceil(box[2])}" height="${Math.ceil(box[3])}"`;
    tag = tag.replace(/\s(width|height)="[^"]*"/g, "").replace(/^<svg/, `<svg${size}`);
  }
  return tag + svg.slice(root.length);
}

function afterNextFrame(): Promise<void> {
  return new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
}

/** Drawn pictures by source: a block drawn again (a new DOM, the same answer) costs nothing. */
const drawn = new Map<string, Promise<string | null>>();
let counter = 0;

/** The picture address of a diagram, or null when its source does not parse. */
function pictureOf(source: string): Promise<string | null> {
  let picture = drawn.get(source);
  if (!picture) {
    picture = loadLibrary().then(async (mermaid) => {
      // The library measures its labels in the page: after a frame the answer is laid out
      // already, so the measuring does not lay out the whole conversation again in its task.
      await afterNextFrame();
      try {
        if ((await mermaid.parse(source, { suppressErrors: true })) === false) return null;
        const { svg } = await mermaid.render(`diagram-${++counter}`, source);
        const bytes = new TextEncoder().encode(pictureSvg(svg));
        let binary = "";
        for (let i = 0; i < bytes.length; i += 0x8000)
          binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
        return `data:image/svg+xml;base64,${btoa(binary)}`;
      } catch {
        return null;
      }
    });
    drawn.set(source, picture);
  }
  return picture;
}

/** Draws every diagram block in `root` not drawn yet. */
export function drawDiagrams(root: ParentNode): void {
  for (const block of Array.from(root.querySelectorAll<HTMLElement>(".diagram"))) {
    if (block.dataset.drawing) continue;
    block.dataset.drawing = "1";
    const source = block.querySelector(".diagram-source")?.textContent ?? "";
    void pictureOf(source).then(
      (address) => showPicture(block, address),
      () => showPicture(block, null),
    );
  }
}

/** Shows the drawing, or the source with a notice when there is none or the picture does not load. */
export function showPicture(block: HTMLElement, address: string | null): void {
  const view = block.querySelector(".diagram-view");
  const toggle = block.querySelector<HTMLElement>(".diagram-toggle");
  if (!view || !toggle) return;
  const fail = () => {
    block.dataset.state = "failed";
    view.textContent = DIAGRAM_FAILED;
    toggle.hidden = true;
  };
  if (address === null) {
    fail();
    return;
  }
  const img = document.createElement("img");
  img.addEventListener("error", fail);
  img.src = address;
  img.alt = "Sơ đồ";
  view.replaceChildren(img);
  toggle.hidden = false;
  toggle.textContent = SHOW_SOURCE;
  block.dataset.state = "drawn";
}

/** The toggle of a drawn diagram: its source, or its drawing again. */
export function toggleDiagram(button: HTMLElement): void {
  const block = button.closest<HTMLElement>(".diagram");
  if (!block || block.dataset.state === "failed") return;
  const showSource = block.dataset.state === "drawn";
  block.dataset.state = showSource ? "shown-source" : "drawn";
  button.textContent = showSource ? SHOW_DIAGRAM : SHOW_SOURCE;
}
