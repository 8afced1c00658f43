// The long answer of the render benchmarks: about 200 KB of Markdown with headings, tables, code and
// lists, the same every time. Shared by chat-render.tsx and bench/desktop/open-long.mjs (which
// transpiles this file, so it imports nothing).
const TARGET_CHARS = 200_000;

/**
 * What the answer holds besides text, tables, code and lists: "plain" nothing more; "rich" adds
 * formulas to every section, an inline one and a display, as densely as a worked explanation has
 * them (one per ~650 characters, about 300 in the answer), and a diagram to one section in fifty
 * (3 in the answer, as a long report may hold).
 */
export type AnswerKind = "plain" | "rich";

/** A deterministic answer of about 200 KB with headings, tables, code and lists. */
export function makeAnswer(kind: AnswerKind = "plain", target = TARGET_CHARS): string {
  const parts: string[] = [];
  let size = 0;
  for (let i = 1; size < target; i++) {
    const section = [
      `## Phần ${i}: phân tích số liệu quý ${(i % 4) + 1}`,
      "",
      `Doanh thu của **đơn vị ${i}** tăng ${i % 17}% so với cùng kỳ; xem [báo cáo](https://congty.vn/bao-cao/${i}) ` +
        `và mã \`tinh_tong(${i})\`. Chi phí vận hành giữ ổn định, ~~không đổi~~ giảm nhẹ nhờ tối ưu quy trình ` +
        "và đàm phán lại hợp đồng với các nhà cung cấp chính trong khu vực.",
      "",
      "| Chỉ số | Quý trước | Quý này | Thay đổi |",
      "|---|---:|---:|---:|",
      ...Array.from(
        { length: 6 },
        (_, r) => `| Chỉ số ${r + 1} | ${100 + r * i} | ${110 + r * i} | +${(r + i) % 9}% |`,
      ),
      "",
      "```ts",
      `export function tinhTong${i}(rows: { value: number; weight: number }[]): number {`,
      "  let total = 0;",
      "  for (const row of rows) {",
      `    if (row.weight > ${i % 5}) total += row.value * row.weight; // trọng số`,
      "    else total += row.value;",
      "  }",
      "  const label = `tổng ${total.toFixed(2)}`;",
      "  console.log(label);",
      "  return Math.round(total * 100) / 100;",
      "}",
      "```",
      "",
      "Việc cần làm:",
      "",
      `- [x] Gửi báo cáo cho phòng ${i}`,
      "- [ ] Họp với nhóm kinh doanh",
      "- Rà soát chi phí:",
      "  - văn phòng phẩm",
      "  - đi lại và công tác",
      "",
      "1. Thu thập dữ liệu",
      "2. Đối chiếu với kế hoạch",
      "3. Trình ban giám đốc",
      "",
      "> Ghi chú: số liệu chưa kiểm toán.",
      "",
      ...(kind === "rich" ? richParts(i) : []),
    ].join("\n");
    parts.push(section);
    size += section.length;
  }
  return parts.join("\n");
}

function richParts(i: number): string[] {
  return [
    `Tỷ lệ $r_{${i}} = \\frac{a_{${i}}}{b_{${i}}}$ và giá $5 hay $10 không phải công thức.`,
    "",
    `$$\\sum_{k=1}^{${i}} k^2 = \\frac{n(n+1)(2n+1)}{6}$$`,
    "",
    ...(i % 50 === 1
      ? [
          "```mermaid",
          "graph TD",
          `  A${i}[Thu thập] --> B${i}[Đối chiếu]`,
          `  B${i} --> C${i}[Trình duyệt]`,
          "```",
          "",
        ]
      : []),
  ];
}
