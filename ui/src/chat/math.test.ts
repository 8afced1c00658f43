import { renderMarkdown } from "./markdown";

const KATEX = 'class="katex"';
const DISPLAY = 'class="katex-display"';

describe("formulas, diagrams, footnotes and pictures in answers", () => {
  it.each([
    { text: "Giá $5 and $10 mỗi cái", has: ["$5 and $10"], lacks: [KATEX] },
    { text: "Giá từ $5$10", has: ["$5$10"], lacks: [KATEX] },
    { text: "Tiền \\$5 và $ x $", has: ["$5", "$ x $"], lacks: [KATEX] },
    { text: "Ta có $x^2$.", has: [KATEX, "x^2</annotation>"], lacks: [DISPLAY] },
    { text: "Ta có \\(a+b\\) nhé", has: [KATEX, "a+b</annotation>"], lacks: [DISPLAY] },
    { text: "Xem \\[\\sum_i i\\] đây", has: [DISPLAY], lacks: [] },
    { text: "$$\n\\frac{1}{2}\n$$", has: ['class="math-display"', DISPLAY], lacks: ["<p>"] },
    { text: "\\[\nx = 1\n\\]", has: ['class="math-display"', DISPLAY], lacks: [] },
    // A display holds no blank line (the stream is cut at blank lines): it stays text.
    { text: "$$\nx\n\ny\n$$", has: ["<p>$$"], lacks: [KATEX] },
    {
      text: "Sai $\\frac{1$ rồi",
      has: ['class="math-source"', "$\\frac{1$", "Không hiển thị được công thức"],
      lacks: [KATEX],
    },
    { text: "```mermaid\ngraph TD; A-->B\n```", has: ['class="diagram"', "A--&gt;B"], lacks: [] },
    {
      text: "Xem[^1].\n\n[^1]: Nguồn ghi chú.",
      has: ['class="footnote-ref"', 'class="footnotes', "Nguồn ghi chú."],
      lacks: [],
    },
    {
      text: "![Biểu đồ](https://anh.vn/a.png)",
      has: ['class="remote-picture"', ">Biểu đồ</a>", 'href="https://anh.vn/a.png"'],
      lacks: ["<img"],
    },
    { text: "![](https://anh.vn/b.png)", has: [">https://anh.vn/b.png</a>"], lacks: ["<img"] },
  ])("$text", ({ text, has, lacks }) => {
    const html = renderMarkdown(text);
    for (const part of has) expect(html).toContain(part);
    for (const part of lacks) expect(html).not.toContain(part);
  });
});
