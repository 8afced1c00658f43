import { describe, expect, it } from "vitest";
import { clearMatches, markFirstMatch, matchRanges, queryWords } from "./highlight";

const marked = (text: string, query: string) =>
  matchRanges(text, queryWords(query)).map(([a, b]) => text.slice(a, b));

describe("matchRanges", () => {
  it.each([
    ["Gửi Báo cáo quý", "bao cao", ["Báo", "cáo"]],
    ["Con đường ĐẸP", "duong", ["đường"]],
    ["Con đường ĐẸP", "ĐƯỜNG dep", ["đường", "ĐẸP"]],
    ["doanh thu, đi", "d", ["doanh", "đi"]],
    ["tabao bao", "bao", ["bao"]], // the start of a word only
    ["🙂 Báo", "bao", ["Báo"]], // offsets after a character outside the basic plane
    ["Báo", "", []],
    ["Báo", "!!", []],
  ])("%s / %s", (text, query, expected) => {
    expect(marked(text, query)).toEqual(expected);
  });
});

describe("markFirstMatch", () => {
  it("marks the first text that matches and can take the marks away again", () => {
    const root = document.createElement("div");
    root.innerHTML = "<p>Không có gì</p><p>Gửi <b>báo cáo</b> và Báo cáo</p>";
    const before = root.innerHTML;
    const first = markFirstMatch(root, "bao cao");
    expect(first?.textContent).toBe("báo");
    expect(Array.from(root.querySelectorAll("mark")).map((m) => m.textContent)).toEqual([
      "báo",
      "cáo",
    ]);
    clearMatches(root);
    expect(root.innerHTML).toBe(before);
    expect(markFirstMatch(root, "xyz")).toBeNull();
  });
});
