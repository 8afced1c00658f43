import type { Attachment, UserRecord } from "../lib/types";
import { file } from "../test/records";
import { makeTitle, sourceTitle, toolLabel, toolSwitches } from "./logic";

describe("toolLabel", () => {
  it.each([
    ["outlook_email_search", "Tìm email"],
    ["outlook_read_email", "Đọc email"],
    ["outlook_calendar_search", "Xem lịch"],
    ["find_meeting_availability", "Tìm giờ rảnh"],
    ["chat_message_search", "Tìm tin nhắn Teams"],
    ["teams_list_chats", "Xem chat Teams"],
    ["teams_read_messages", "Đọc tin nhắn Teams"],
    ["sharepoint_search", "Tìm tài liệu"],
    ["read_resource", "Đọc tài liệu"],
    ["search_people", "Tìm đồng nghiệp"],
    ["outlook_create_draft", "Soạn nháp email"],
    ["outlook_send_mail", "Gửi email"],
    ["outlook_create_event", "Tạo lịch họp"],
    ["teams_send_chat_message", "Gửi tin Teams"],
    ["web_search", "Tìm trên web"],
    ["web_fetch", "Đọc trang web"],
    ["memory_save", "Ghi nhớ"],
    ["memory_delete", "Xóa ghi nhớ"],
    ["gmail_search", "Tìm Gmail"],
    ["gmail_read", "Đọc Gmail"],
    ["gcal_list_events", "Xem Google Lịch"],
    ["gcal_freebusy", "Tìm giờ rảnh"],
    ["gdrive_search", "Tìm Google Drive"],
    ["gdrive_read", "Đọc tài liệu Drive"],
    ["gmail_create_draft", "Soạn nháp Gmail"],
    ["gmail_send", "Gửi Gmail"],
    ["gcal_create_event", "Tạo lịch Google"],
    // Unknown names, including ones that exist on every object, come back as they are.
    ["crm_lookup", "crm_lookup"],
    ["toString", "toString"],
    ["", ""],
  ])("%s → %s", (name, label) => {
    expect(toolLabel(name)).toBe(label);
  });
});

describe("makeTitle and sourceTitle", () => {
  const a60 = "a".repeat(60);
  it.each<[string, Attachment[], string]>([
    [a60, [], a60],
    ["b".repeat(61), [], `${"b".repeat(57)}…`],
    ["  Xin   chào\n\tbạn  ", [], "Xin chào bạn"],
    ["   ", [file({ name: "a.pdf" }), file({ name: "b.png" })], "a.pdf, b.png"],
    ["", [], "Hội thoại mới"],
    // 30 emoji are 60 UTF-16 units: taken whole.
    ["😀".repeat(30), [], "😀".repeat(30)],
    // The cut never splits a character: 31 emoji keep 28 (56 units), not half of the 29th.
    ["😀".repeat(31), [], `${"😀".repeat(28)}…`],
    [`${"a".repeat(56)}😀bcd`, [], `${"a".repeat(56)}…`],
    [`${"a".repeat(55)}😀bcde`, [], `${"a".repeat(55)}😀…`],
    // A thumb with its skin tone and a letter with a combining mark are one character each.
    [`${"a".repeat(54)}👍🏽bcd`, [], `${"a".repeat(54)}…`],
    [`${"a".repeat(56)}e\u0301${"b".repeat(10)}`, [], `${"a".repeat(56)}…`],
    // A cut that ends on a blank leaves it out before the "…".
    [`${"a".repeat(56)} ${"b".repeat(10)}`, [], `${"a".repeat(56)}…`],
    [`${"a".repeat(50)} bcdef ${"g".repeat(10)}`, [], `${"a".repeat(50)} bcdef…`],
    // Invisible controls that would disguise the name are left out; an emoji's joiner stays.
    ["báo-cáo\u202excod.exe", [], "báo-cáoxcod.exe"],
    ["\u2066a\u200bb\ufeff 👨‍👩‍👧", [], "ab 👨‍👩‍👧"],
    ["\u202e\u200b", [file({ name: "\u202eb.pdf" })], "b.pdf"],
  ])("makeTitle(%j)", (text, attachments, title) => {
    expect(makeTitle(text, attachments)).toBe(title);
  });

  it.each([
    ["x".repeat(48), "x".repeat(48)],
    ["x".repeat(49), `${"x".repeat(45)}…`],
    [`${"x".repeat(44)}😀${"y".repeat(10)}`, `${"x".repeat(44)}…`],
    [`${"x".repeat(44)} ${"y".repeat(10)}`, `${"x".repeat(44)}…`],
  ])("sourceTitle of %s", (title, shown) => {
    expect(sourceTitle(title)).toBe(shown);
  });
});

describe("toolSwitches", () => {
  const prefs = { connectorsOff: ["google"], webSearch: true, memory: false };
  it.each<{ name: string; user: UserRecord | null; ids: [string, string, boolean][] }>([
    { name: "no record", user: null, ids: [] },
    {
      name: "every feature and both providers, company Microsoft not repeated",
      user: {
        features: { web_search: true, memory: true },
        connections: {
          connected: [
            { provider: "google", account_email: "an@gmail.com" },
            { provider: "microsoft" },
          ],
          company_m365: true,
        },
      },
      ids: [
        ["web", "Tìm web", true],
        ["google", "Google", false],
        ["microsoft", "Microsoft 365", true],
        ["memory", "Bộ nhớ", false],
      ],
    },
    {
      name: "company Microsoft from m365_available when company_m365 is missing",
      user: { m365_available: true, connections: {} },
      ids: [["microsoft", "Microsoft 365", true]],
    },
    {
      name: "company_m365 false wins over m365_available",
      user: { m365_available: true, connections: { company_m365: false } },
      ids: [],
    },
  ])("$name", ({ user, ids }) => {
    expect(toolSwitches(user, prefs).map((s) => [s.id, s.label, s.on])).toEqual(ids);
  });

  it("hints with the account e-mail, else the generic line", () => {
    const user = {
      connections: {
        connected: [
          { provider: "google", account_email: "an@gmail.com" },
          { provider: "microsoft" },
        ],
      },
    };
    expect(toolSwitches(user, prefs).map((s) => s.hint)).toEqual([
      "an@gmail.com",
      "Email, lịch, tài liệu của bạn",
    ]);
  });
});
