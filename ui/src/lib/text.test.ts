import { cleanTitle, TITLE_MAX_CHARS } from "./text";

describe("cleanTitle", () => {
  const a = (n: number) => "a".repeat(n);
  it.each([
    ["  Tên mới \n", "Tên mới"],
    // One line: line breaks, tabs, other controls and runs of blanks are one space.
    ["Hai\ndòng\tvà\r\n\u0001ba  bốn", "Hai dòng và ba bốn"],
    // The invisible controls that disguise a name are left out; an emoji's joiner stays.
    ["báo-cáo\u202excod.exe", "báo-cáoxcod.exe"],
    ["\u2066a\u200bb\ufeff 👨‍👩‍👧", "ab 👨‍👩‍👧"],
    ["\u202e\u200b", ""],
    // At most 100 characters, cut between whole characters.
    ["x".repeat(150), "x".repeat(TITLE_MAX_CHARS)],
    [`${a(99)}👍🏽`, a(99)],
    [`${a(98)}e\u0323\u0301`, a(98)],
    [`${a(99)} b`, a(99)],
    // 100 emoji are 200 UTF-16 units and 100 characters: taken whole, as the core counts them.
    ["😀".repeat(100), "😀".repeat(100)],
  ])("cleanTitle(%j)", (text, title) => {
    expect(cleanTitle(text)).toBe(title);
  });
});
