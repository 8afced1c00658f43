import { describe, expect, it } from "vitest";
import { dateGroupLabel, FUTURE_DATE, groupByDate, shortDate, UNKNOWN_DATE } from "./dates";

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
    ["later today", at(2026, 2, 15, 23, 59, 59), "Hôm nay"],
    // Another machine's clock ahead of ours: not today, but said to be later than today.
    ["tomorrow", at(2026, 2, 16, 0, 0, 0), FUTURE_DATE],
    ["years ahead", at(2031, 4, 1), FUTURE_DATE],
    ["the last time a date holds", 8.64e15, FUTURE_DATE],
    // No time, or one no date holds: one group of its own, never "Tháng NaN năm NaN".
    ["never saved with a time", 0, UNKNOWN_DATE],
    ["before 1970", -5, UNKNOWN_DATE],
    ["past the last date", 8.64e15 + 1, UNKNOWN_DATE],
    ["beyond the safe integers", Number.MAX_SAFE_INTEGER + 2, UNKNOWN_DATE],
    ["the largest stored integer", Number("9223372036854775807"), UNKNOWN_DATE],
    ["not a number", Number.NaN, UNKNOWN_DATE],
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

  it("puts each group once: later dates first, unknown ones last", () => {
    const summary = (id: string, updated_at: number) => ({
      id,
      title: id,
      updated_at,
      project_id: null,
    });
    // As the store sorts them: a time no date holds is the largest number of all.
    const groups = groupByDate(
      [
        summary("huge", Number("9223372036854775807")),
        summary("ahead", at(2027, 0, 1)),
        summary("now", at(2026, 2, 15, 9)),
        summary("none", 0),
      ],
      NOW,
    );
    expect(groups.map((g) => [g.label, g.conversations.map((c) => c.id)])).toEqual([
      [FUTURE_DATE, ["ahead"]],
      ["Hôm nay", ["now"]],
      [UNKNOWN_DATE, ["huge", "none"]],
    ]);
  });
});

describe("shortDate", () => {
  it.each([
    ["today", at(2026, 2, 15, 8, 5), "08:05"],
    ["another day", at(2025, 10, 3, 12), "03/11/2025"],
    ["a day ahead", at(2027, 0, 2), "02/01/2027"],
    ["no time", 0, UNKNOWN_DATE],
    ["beyond the safe integers", Number.MAX_SAFE_INTEGER + 2, UNKNOWN_DATE],
  ])("%s", (_name, updatedAt, shown) => {
    expect(shortDate(updatedAt, NOW)).toBe(shown);
  });
});
