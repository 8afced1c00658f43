import type { Conversation } from "../lib/types";
import { conversationMarkdown } from "./exportMarkdown";

describe("the exported conversation's date", () => {
  const conversation = (updated_at: number): Conversation => ({
    id: "c1",
    title: "Báo cáo",
    model: "m1",
    updated_at,
    messages: [{ role: "user", content: "Xin chào" }],
  });
  // A time no date holds is left out rather than written as "Invalid Date".
  it.each([
    ["a known time", new Date(2026, 2, 15, 10, 30).getTime(), true],
    ["no time", 0, false],
    ["beyond the safe integers", Number.MAX_SAFE_INTEGER + 2, false],
  ])("%s", (_name, updatedAt, shown) => {
    const text = conversationMarkdown(conversation(updatedAt));
    expect(text).not.toMatch(/Invalid|NaN/);
    expect(text.includes("_Cập nhật: ")).toBe(shown);
  });
});

describe("an exported conversation holding a NUL", () => {
  it("has U+FFFD in its place, which the core accepts", () => {
    const text = conversationMarkdown({
      id: "c1",
      title: "a\u0000b",
      model: "m1",
      updated_at: 0,
      messages: [
        { role: "user", content: "x\u0000y" },
        { role: "assistant", content: [{ type: "text", text: "z\u0000" }] },
      ],
    });
    expect(text).not.toContain("\u0000");
    expect(text).toContain("a\ufffdb");
    expect(text).toContain("x\ufffdy");
    expect(text).toContain("z\ufffd");
  });
});
