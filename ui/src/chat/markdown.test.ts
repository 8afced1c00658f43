import { isOpenableUrl, renderBlocks, renderMarkdown, StreamSplitter } from "./markdown";
import { XSS_CASES } from "./xssCases";

function dom(html: string): HTMLElement {
  const root = document.createElement("div");
  root.innerHTML = html;
  return root;
}

/** What an inert rendering may contain: no active elements, handlers, or non-web targets. */
function expectInert(root: HTMLElement): void {
  expect(
    root.querySelector("script, iframe, object, embed, style, form, svg, base, meta"),
  ).toBeNull();
  for (const el of Array.from(root.querySelectorAll("*"))) {
    for (const attr of Array.from(el.attributes)) expect(attr.name).not.toMatch(/^on/i);
  }
  for (const a of Array.from(root.querySelectorAll("a[href]"))) {
    expect(isOpenableUrl(a.getAttribute("href") ?? "")).toBe(true);
  }
  for (const img of Array.from(root.querySelectorAll("img"))) {
    expect(img.getAttribute("src")).toMatch(/^https?:/);
  }
}

describe("Markdown rendering", () => {
  it.each(XSS_CASES)("%s renders inert", (_name, text) => {
    const root = dom(renderMarkdown(text));
    expectInert(root);
  });

  it("links bare addresses only when they start with www.", () => {
    const root = dom(renderMarkdown("Chạy main.py, xem congty.vn hoặc www.congty.vn/tin"));
    expect(Array.from(root.querySelectorAll("a")).map((a) => a.getAttribute("href"))).toEqual([
      "http://www.congty.vn/tin",
    ]);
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
      "li.task-list-item input[type=checkbox][disabled][checked]",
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

  it("unchecked task items stay unchecked and their text loses the marker", () => {
    const root = dom(renderMarkdown("- [ ] chưa làm"));
    expect(root.querySelector("input")).not.toBeChecked();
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

describe("StreamSplitter", () => {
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

  it("starts over when the text is replaced rather than extended", () => {
    const splitter = new StreamSplitter();
    splitter.update("Một\n\nHai\n\nBa");
    expect(splitter.update("Khác hẳn").map((b) => b.html)).toEqual(["<p>Khác hẳn</p>\n"]);
  });

  it("does not highlight long code while it is still the growing tail", () => {
    const code = `\`\`\`js\n${"const a = 1;\n".repeat(400)}`;
    const tail = new StreamSplitter().update(code);
    expect(tail[0].html).not.toContain("hljs-keyword");
    expect(renderMarkdown(`${code}\`\`\`\n`)).toContain("hljs-keyword");
  });
});
