import { renderMarkdown } from "./markdown";
import { MATH_PLACEHOLDER, mathTypeset, typesetMath } from "./math";
import { markdownToPlainText } from "./plainText";

const KATEX = 'class="katex"';
const DISPLAY = 'class="katex-display"';

/** `html` as the view shows it: in the page, its formulas typeset. */
async function shown(html: string): Promise<string> {
  const root = document.createElement("div");
  root.innerHTML = html;
  document.body.append(root);
  typesetMath(root);
  await mathTypeset();
  root.remove();
  return root.innerHTML;
}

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
  ])("$text", async ({ text, has, lacks }) => {
    const html = await shown(renderMarkdown(text));
    for (const part of has) expect(html).toContain(part);
    for (const part of lacks) expect(html).not.toContain(part);
  });
});

describe("formulas loaded on demand", () => {
  it("renders formulas as their source first, and the library typesets them once shown", async () => {
    const html = renderMarkdown("Ta có $x^2$ và\n\n$$\n\\frac{1}{2}\n$$");
    expect(html).not.toContain(KATEX);
    expect(html).toContain(`class="${MATH_PLACEHOLDER}" data-tex="x^2">$x^2$</span>`);
    const typeset = await shown(html);
    expect(typeset).toContain(KATEX);
    expect(typeset).toContain(DISPLAY);
    expect(typeset).not.toContain(MATH_PLACEHOLDER);
  });

  it("typesets a long answer's formulas over several tasks, none left behind", async () => {
    const text = Array.from({ length: 40 }, (_, i) => `Dòng ${i}: $x_{${i}}^2 + y$`).join("\n\n");
    const typeset = await shown(renderMarkdown(text));
    expect(typeset.split(KATEX).length - 1).toBe(40);
    expect(typeset).not.toContain(MATH_PLACEHOLDER);
  });

  it("copies a formula as plain text as its TeX", () => {
    expect(markdownToPlainText("Ta có $x^2$ nhé.")).toBe("Ta có x^2 nhé.");
  });
});
