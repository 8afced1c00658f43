import {
  isOpenableUrl,
  renderBlocks,
  renderMarkdown,
  SHORT_CELL_CHARS,
  StreamSplitter,
  type Block,
} from "./markdown";
import { markdownToPlainText } from "./plainText";
import { MATH_PLACEHOLDER, mathTypeset, typesetMath } from "./math";
import { XSS_CASES } from "./xssCases";

function dom(html: string): HTMLElement {
  const root = document.createElement("div");
  root.innerHTML = html;
  return root;
}

/** What an inert rendering may contain: no active elements, handlers, or non-web targets. */
function expectInert(root: HTMLElement): void {
  expect(root.querySelector("script, iframe, object, embed, style, form, base, meta")).toBeNull();
  // KaTeX draws roots and arrows as SVG: no other SVG is allowed.
  for (const svg of Array.from(root.querySelectorAll("svg")))
    expect(svg.closest(".katex")).not.toBeNull();
  for (const el of Array.from(root.querySelectorAll("*"))) {
    for (const attr of Array.from(el.attributes)) expect(attr.name).not.toMatch(/^on/i);
  }
  for (const a of Array.from(root.querySelectorAll("a[href]"))) {
    expect(isOpenableUrl(a.getAttribute("href") ?? "")).toBe(true);
  }
  // Pictures from the web are shown as links; a drawn diagram is a picture of a data address.
  for (const img of Array.from(root.querySelectorAll("img"))) {
    expect(img.closest(".diagram-view")).not.toBeNull();
    expect(img.getAttribute("src")).toMatch(/^data:image\/svg\+xml;base64,/);
  }
}

describe("Markdown rendering", () => {
  it.each(XSS_CASES)("%s renders inert", async (_name, text) => {
    // As shown: in the page, with its formulas typeset.
    const root = dom(renderMarkdown(text));
    document.body.append(root);
    typesetMath(root);
    await mathTypeset();
    root.remove();
    expectInert(root);
  });

  it("keeps short table cells on one line and lets long ones wrap", () => {
    const long = "Vượt kế hoạch nhờ hợp đồng lớn với khách hàng mới";
    const fits = "x".repeat(SHORT_CELL_CHARS);
    const root = dom(
      renderMarkdown(
        `| Chi nhánh | Doanh thu | Ghi chú |\n|---|--:|---|\n| TP. Hồ Chí Minh | 10.049.259.270 | ${long} |\n| ${fits} | | x${fits} |`,
      ),
    );
    const short = (el: Element) => el.classList.contains("cell-short");
    expect(Array.from(root.querySelectorAll("th")).map(short)).toEqual([true, true, true]);
    expect(Array.from(root.querySelectorAll("td")).map(short)).toEqual([
      true,
      true,
      false,
      true,
      true,
      false,
    ]);
    // The alignment of a column stays on its cells.
    expect(root.querySelectorAll("td")[1]).toHaveStyle({ textAlign: "right" });
  });

  it("links bare addresses only when they start with www.", () => {
    const root = dom(renderMarkdown("Chạy main.py, xem congty.vn hoặc www.congty.vn/tin"));
    expect(Array.from(root.querySelectorAll("a")).map((a) => a.getAttribute("href"))).toEqual([
      "http://www.congty.vn/tin",
    ]);
    // Bare addresses alone (no "www." one beside them) stay text too, and the answer still renders.
    const bare = dom(renderMarkdown("Xem congty.vn.\n\n- main.py"));
    expect(bare.querySelector("a")).toBeNull();
    expect(bare.textContent).toContain("Xem congty.vn.");
  });

  it("shows raw HTML as text", () => {
    expect(dom(renderMarkdown("<b>đậm</b>")).textContent).toContain("<b>đậm</b>");
  });

  it.each<[string, string, string]>([
    ["table", "| Tên | Tuổi |\n|---|--:|\n| An | 30 |", "table th, table td[style]"],
    ["strikethrough", "~~bỏ~~", "s"],
    ["web autolink", "Xem https://congty.vn/tin nhé", 'a[href="https://congty.vn/tin"]'],
    ["www autolink", "Xem www.congty.vn", 'a[href="http://www.congty.vn"]'],
    ["mail link", "[thư](mailto:an@congty.vn)", 'a[href="mailto:an@congty.vn"]'],
    [
      "checked task",
      "- [x] xong\n- [ ] chưa",
      'li.task-list-item .task-check[role=checkbox][aria-disabled=true][aria-checked="true"]',
    ],
    [
      "code block",
      "```js\nconst a = 1;\n```",
      ".code-block .code-copy + *, .code-block code .hljs-keyword",
    ],
  ])("renders %s", (_name, text, selector) => {
    expect(dom(renderMarkdown(text)).querySelector(selector)).not.toBeNull();
  });

  it("keeps a link's text but not its target when the target is not a web or mail address", () => {
    const root = dom(renderMarkdown("[mục](#phan-2) và [tệp](file:///c:/a.txt)"));
    expect(
      Array.from(root.querySelectorAll("a")).map((a) => [a.textContent, a.hasAttribute("href")]),
    ).toEqual([
      ["mục", false],
      ["tệp", false],
    ]);
  });

  it("names each task checkbox by its item's text for screen readers", () => {
    const root = dom(
      renderMarkdown(
        "- [x] Gửi **báo cáo** `Q3`\n  cho sếp\n- [ ] ![sơ đồ](https://x.vn/a.png) vẽ lại",
      ),
    );
    const boxes = Array.from(root.querySelectorAll('[role="checkbox"]'));
    expect(boxes.map((box) => [box.getAttribute("aria-label"), box.ariaChecked])).toEqual([
      ["Gửi báo cáo Q3 cho sếp", "true"],
      ["sơ đồ vẽ lại", "false"],
    ]);
  });

  it("puts no form control in an answer, only elements with their roles", () => {
    const root = dom(
      renderMarkdown("- [x] xong\n\n```js\nconst a = 1;\n```\n\n```mermaid\ngraph TD; A-->B\n```"),
    );
    expect(root.querySelector("button, input, select, textarea, fieldset, output")).toBeNull();
    const roles = Array.from(root.querySelectorAll("[role]")).map((el) => el.getAttribute("role"));
    expect(roles).toEqual(["checkbox", "button", "button", "img"]);
    for (const button of Array.from(root.querySelectorAll('[role="button"]')))
      expect(button).toHaveAttribute("tabindex", "0");
  });

  it.each([
    ["# Một", "H3", "md-h1"],
    ["## Hai", "H4", "md-h2"],
    ["### Ba", "H5", "md-h3"],
    ["#### Bốn", "H6", "md-h4"],
    ["###### Sáu", "H6", "md-h6"],
    ["Hai\n---", "H4", "md-h2"],
  ])("puts the heading %j under the turn's own heading", (text, tag, look) => {
    const heading = dom(renderMarkdown(text)).firstElementChild;
    expect(heading?.tagName).toBe(tag);
    expect(heading).toHaveClass(look);
  });

  it("unchecked task items stay unchecked and their text loses the marker", () => {
    const root = dom(renderMarkdown("- [ ] chưa làm"));
    expect(root.querySelector('[role="checkbox"]')).not.toBeChecked();
    expect(root.querySelector("li")?.textContent?.trim()).toBe("chưa làm");
  });

  it("gives equal blocks distinct keys and keeps keys stable across renders", () => {
    const text = "Một\n\nMột\n\n# Hai";
    const keys = renderBlocks(text).map((b) => b.key);
    expect(new Set(keys).size).toBe(3);
    expect(renderBlocks(text).map((b) => b.key)).toEqual(keys);
  });
});

const LONG_ANSWER = [
  "# Báo cáo",
  "",
  "Đoạn mở đầu có **chữ đậm** và `mã`.",
  "",
  "| Quý | Doanh thu |",
  "|---|---:|",
  "| 1 | 10 |",
  "| 2 | 12 |",
  "",
  "```python",
  "def f():",
  "",
  "    return 1",
  "",
  "",
  "```",
  "",
  "- một",
  "- hai",
  "  - hai phẩy một",
  "",
  "    code thụt lề",
  "",
  "> trích",
  "",
  "1. đầu",
  "",
  "2. sau, danh sách thưa",
  "",
  "   đoạn thứ hai của mục",
  "- mục khác loại",
  "",
  "* [ ] việc",
  "",
  "~~~",
  "```",
  "",
  "~~~",
  "Kết thúc.",
  "",
].join("\n");

/** Cuts `text` at pseudo-random places (the same for a given seed), as a stream's pieces fall. */
function randomCuts(text: string, seed: number, largest: number): string[] {
  const pieces: string[] = [];
  let state = seed;
  for (let at = 0; at < text.length;) {
    state = (state * 1103515245 + 12345) % 2147483648;
    const size = 1 + (state % largest);
    pieces.push(text.slice(at, at + size));
    at += size;
  }
  return pieces;
}

/** Appends `pieces` to a splitter, checking that kept blocks come back unchanged; the final blocks. */
function streamThrough(pieces: string[]): { blocks: Block[]; finished: number } {
  const splitter = new StreamSplitter();
  let previous: { blocks: Block[]; finished: number } = { blocks: [], finished: 0 };
  for (const piece of pieces) {
    splitter.append(piece);
    const blocks = splitter.blocks();
    for (let i = 0; i < previous.finished; i++) expect(blocks[i]).toBe(previous.blocks[i]);
    previous = { blocks, finished: splitter.finished };
  }
  return { blocks: splitter.blocks(true), finished: previous.finished };
}

const STREAM_CASES: [string, string, number][] = [
  // name, text, how many blocks must be finished before the end at the least
  [
    "a fence with blank lines and a fence line of the other kind",
    "```js\nlet a;\n\n\n~~~\n\nb\n```\n\nsau\n",
    1,
  ],
  ["a longer closing fence, then a paragraph", "````\n```\n\nx\n`````\nngay sau\n\nhết\n", 1],
  [
    "a table that grows row by row",
    "| a | b |\n|---|:-:|\n| 1 | 2 |\n| 3 | 4 |\n\nđoạn\n\n# tiêu đề\n",
    2,
  ],
  [
    "a loose list: the blank line does not end it",
    "- một\n\n- hai\n\n  tiếp của hai\n\n      mã thụt\n\nxong\n",
    1,
  ],
  ["nested and ordered lists", "1. a\n   - b\n\n     c\n2) khác\n\n> trích\n> tiếp\n\nđoạn\n", 2],
  [
    "a paragraph finished only when a line that cannot continue it comes",
    "đoạn một\ndòng hai\n\n    mã\n\nđoạn ba\n",
    1,
  ],
  ["a heading right after a paragraph", "chữ\n\n## Hai\n\n---\n\n**đậm**\n", 2],
  ["text that never ends with a line break", "# A\n\nB\n\n```\nC", 2],
];

describe("StreamSplitter", () => {
  // Grammars compiled, as after the first answer of a session (see the test of a new language below).
  beforeAll(() => renderMarkdown(LONG_ANSWER));

  it.each(STREAM_CASES)("%s: any cut gives the single render", (_name, text, minFinished) => {
    const single = renderBlocks(text);
    for (let seed = 1; seed <= 12; seed++) {
      const { blocks, finished } = streamThrough(randomCuts(text, seed, 1 + (seed % 9)));
      expect(blocks.map((b) => b.html)).toEqual(single.map((b) => b.html));
      expect(blocks.map((b) => b.key)).toEqual(single.map((b) => b.key));
      expect(finished).toBeGreaterThanOrEqual(minFinished);
    }
  });

  it("keeps code of a language not compiled yet in the tail, plain, and finishes it once compiled", async () => {
    const text = "```go\nfunc main() {}\n```\n\nsau\n";
    const splitter = new StreamSplitter();
    const first = splitter.update(text);
    expect(splitter.finished).toBe(0);
    expect(first[0].html).not.toContain("hljs-keyword");
    // Two tasks: the grammar, then a first run on the code.
    for (let task = 0; task < 2; task++) await new Promise((resolve) => setTimeout(resolve, 0));
    const next = splitter.update(`${text}\nthêm\n`);
    expect(splitter.finished).toBe(2);
    expect(next[0].html).toContain("hljs-keyword");
  });

  it.each([1, 3, 17, 100])(
    "streamed in pieces of %i characters it ends equal to the single render, keeping finished blocks",
    (size) => {
      const splitter = new StreamSplitter();
      let previous: { blocks: { key: string; html: string }[]; finished: number } | null = null;
      for (let end = size; ; end += size) {
        const blocks = splitter.update(LONG_ANSWER.slice(0, end));
        if (previous) {
          // Finished blocks are never parsed again: the same objects come back.
          for (let i = 0; i < previous.finished; i++) expect(blocks[i]).toBe(previous.blocks[i]);
        }
        previous = { blocks, finished: splitter.finished };
        if (end >= LONG_ANSWER.length) break;
      }
      expect(previous.blocks.map((b) => b.html).join("")).toBe(renderMarkdown(LONG_ANSWER));
      expect(previous.blocks.map((b) => b.key)).toEqual(
        renderBlocks(LONG_ANSWER).map((b) => b.key),
      );
      expect(splitter.finished).toBeGreaterThan(5);
    },
  );

  it.each([
    ["[báo cáo][r]\n\n[r]: https://congty.vn", false],
    ["  [r]: https://congty.vn", false],
    ["Mảng a[0]: giá trị đầu", true],
  ])("tells whether %j can finish from its pieces", (text, can) => {
    expect(StreamSplitter.canFinishFrom(text)).toBe(can);
  });

  it.each(STREAM_CASES)(
    "%s: the pieces between the cuts of the whole text give the single render",
    (_name, text) => {
      const cuts = StreamSplitter.cutsOf(text);
      expect(cuts[cuts.length - 1]).toBe(text.length);
      let from = 0;
      const html: string[] = [];
      for (const cut of cuts) {
        html.push(...renderBlocks(text.slice(from, cut)).map((b) => b.html));
        from = cut;
      }
      expect(html).toEqual(renderBlocks(text).map((b) => b.html));
    },
  );

  it("starts over when the text is replaced rather than extended", () => {
    const splitter = new StreamSplitter();
    splitter.update("Một\n\nHai\n\nBa");
    expect(splitter.update("Khác hẳn").map((b) => b.html)).toEqual(["<p>Khác hẳn</p>\n"]);
  });

  it.each([
    ["Tỷ lệ $r = \\frac{a}{b}$ của", "$r = \\frac{a}{b}$"],
    ["Tổng:\n\n$$\\sum_k k$$\n", "$$\\sum_k k$$"],
  ])(
    "shows the formulas of the growing tail %j as source until their block is finished",
    (text, source) => {
      const splitter = new StreamSplitter();
      const blocks = splitter.update(text);
      const tail = blocks[blocks.length - 1]?.html ?? "";
      expect(tail).toContain(`class="math-pending">${source}<`);
      expect(tail).not.toContain('class="katex');
      const done = splitter.update(`${text}\n\nHết.\n`);
      expect(splitter.finished).toBe(done.length - 1);
      expect(done[done.length - 2]?.html).toContain(`class="${MATH_PLACEHOLDER}"`);
      expect(done.map((b) => b.html).join("")).not.toContain("math-pending");
    },
  );

  it("does not highlight long code while it is still the growing tail", () => {
    const code = `\`\`\`js\n${"const a = 1;\n".repeat(400)}`;
    const tail = new StreamSplitter().update(code);
    expect(tail[0].html).not.toContain("hljs-keyword");
    expect(renderMarkdown(`${code}\`\`\`\n`)).toContain("hljs-keyword");
  });
});

describe("an answer as plain text", () => {
  it.each([
    ["a link", "Xem [báo cáo](https://a.vn/bc) nhé.", "Xem báo cáo (https://a.vn/bc) nhé."],
    [
      "an address written as such",
      "Vào https://a.vn/x hoặc www.a.vn.",
      "Vào https://a.vn/x hoặc www.a.vn.",
    ],
    ["a mail address", "Gửi <an@congty.vn>.", "Gửi an@congty.vn."],
    [
      "a remote picture, shown as its link",
      "![sơ đồ](https://a.vn/s.png)",
      "sơ đồ (https://a.vn/s.png)",
    ],
    [
      "a diagram, without its language",
      "Trước\n\n```mermaid\ngraph TD\nA-->B\n```",
      "Trước\n\ngraph TD\nA-->B",
    ],
    ["a code block, without its language", "```python\nx = 1\n```", "x = 1"],
    ["a formula, as its source", "Ta có $x^2$.", "Ta có x^2."],
    ["a list", "1. một\n2. hai", "1. một\n2. hai"],
    ["a table", "| a | b |\n|---|---|\n| 1 | 2 |", "a\tb\n1\t2"],
  ])("%s", (_what, markdown, text) => {
    expect(markdownToPlainText(markdown)).toBe(text);
  });
});
