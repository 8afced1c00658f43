import { readChatEvent } from "./events";

describe("readChatEvent", () => {
  it.each<[string, unknown, boolean]>([
    ["a text event", { type: "text", text: "Xin" }, true],
    ["an empty text", { type: "text", text: "" }, true],
    ["a tool start without input", { type: "tool_start", id: "t1", name: "web_search" }, true],
    ["a tool end", { type: "tool_end", id: "t1", is_error: true }, true],
    ["a notice", { type: "notice", message: "Đang dùng model dự phòng" }, true],
    ["done", { type: "done", new_messages: [], usage: { month_spent_usd: 1 } }, true],
    ["an error", { type: "error", message: "Model quá tải" }, true],
    ["a refusal", { type: "refusal", message: "Không thể trả lời" }, true],
    // What the view does not know is left out, whatever else it holds.
    ["a type the view does not know", { type: "ping", text: "x" }, false],
    ["a type in another case", { type: "TEXT", text: "x" }, false],
    ["no type", { text: "x" }, false],
    ["a text event without text", { type: "text" }, false],
    ["a text event whose text is no string", { type: "text", text: 5 }, false],
    ["null", null, false],
    ["a string", "text", false],
    ["a list", [{ type: "text", text: "x" }], false],
  ])("%s", (_name, message, known) => {
    expect(readChatEvent(message)).toBe(known ? message : null);
  });
});
