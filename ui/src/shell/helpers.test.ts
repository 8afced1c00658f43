import { greeting, shownTitle } from "./helpers";

describe("greeting", () => {
  it.each([
    [0, "Nguyễn Văn An", "Chào buổi sáng, An"],
    [10, "An", "Chào buổi sáng, An"],
    [11, "Trần Thị  Bích ", "Chào buổi trưa, Bích"],
    [13, "", "Chào buổi trưa, bạn"],
    [14, "   ", "Chào buổi chiều, bạn"],
    [17, "Lê Minh", "Chào buổi chiều, Minh"],
    [18, "Lê Minh", "Chào buổi tối, Minh"],
    [23, "Hoa", "Chào buổi tối, Hoa"],
  ])("at %i h for %j", (hour, name, expected) => {
    expect(greeting(hour, name)).toBe(expected);
  });
});

describe("shownTitle", () => {
  it.each([
    ["Kế hoạch quý 3", "Kế hoạch quý 3"],
    ["Tóm tắt…", "Tóm tắt…"],
    // A cut right after typed dots, an ellipsis or a blank ends in one ellipsis.
    ["Tóm tắt giúp mình...…", "Tóm tắt giúp mình…"],
    ["Tóm tắt giúp mình……", "Tóm tắt giúp mình…"],
    ["đề xuất …", "đề xuất…"],
    // Dots the user typed at the end of an uncut title stay.
    ["Còn nữa...", "Còn nữa..."],
    ["Version 1.2…", "Version 1.2…"],
    ["…", "…"],
  ])("%j → %j", (title, shown) => {
    expect(shownTitle(title)).toBe(shown);
  });
});
