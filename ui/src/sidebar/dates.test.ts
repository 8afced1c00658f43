import { describe, expect, it } from "vitest";
import { dateGroupLabel, groupByDate } from "./dates";

// A fixed clock: 15 March 2026, 10:30 local time.
const NOW = new Date(2026, 2, 15, 10, 30);
const at = (...parts: [number, number, number, number?, number?, number?]) =>
  new Date(...(parts as [number, number, number, number, number, number])).getTime();

describe("dateGroupLabel", () => {
  it.each([
    ["now", NOW.getTime(), "Hôm nay"],
    ["today's midnight", at(2026, 2, 15, 0, 0, 0), "Hôm nay"],
    ["a second before today's midnight", at(2026, 2, 14, 23, 59, 59), "Hôm qua"],
    ["yesterday's midnight", at(2026, 2, 14, 0, 0, 0), "Hôm qua"],
    ["a second before yesterday's midnight", at(2026, 2, 13, 23, 59, 59), "7 ngày trước"],
    ["the 7th day back, its last second", at(2026, 2, 8, 23, 59, 59), "7 ngày trước"],
    ["the 7th day back, its midnight", at(2026, 2, 8, 0, 0, 0), "7 ngày trước"],
    ["the 8th day back", at(2026, 2, 7, 23, 59, 59), "30 ngày trước"],
    ["the 30th day back, its midnight", at(2026, 1, 13, 0, 0, 0), "30 ngày trước"],
    ["the 31st day back", at(2026, 1, 12, 23, 59, 59), "Tháng 2 năm 2026"],
    ["last year", at(2025, 10, 3, 12), "Tháng 11 năm 2025"],
    ["a clock ahead of ours", at(2026, 2, 16, 9), "Hôm nay"],
    ["never saved with a time", 0, "Tháng 1 năm 1970"],
  ])("%s", (_name, updatedAt, label) => {
    expect(dateGroupLabel(updatedAt, NOW)).toBe(label);
  });
});

describe("groupByDate", () => {
  it("cuts the list into groups in its own order", () => {
    const summary = (id: string, updated_at: number) => ({
      id,
      title: id,
      updated_at,
      project_id: null,
    });
    const groups = groupByDate(
      [
        summary("a", at(2026, 2, 15, 9)),
        summary("b", at(2026, 2, 15, 8)),
        summary("c", at(2026, 2, 14, 8)),
        summary("d", at(2026, 0, 2)),
        summary("e", at(2026, 0, 1)),
      ],
      NOW,
    );
    expect(groups.map((g) => [g.label, g.conversations.map((c) => c.id)])).toEqual([
      ["Hôm nay", ["a", "b"]],
      ["Hôm qua", ["c"]],
      ["Tháng 1 năm 2026", ["d", "e"]],
    ]);
  });
});
