import type { Attachment, Message, UserRecord } from "../lib/types";
import {
  buildUserContent,
  makeTitle,
  mergeSources,
  pictureAddress,
  sourceTitle,
  toolLabel,
  toolSwitches,
  toShareMessages,
  toTurns,
} from "./logic";

const file = (over: Partial<Attachment>): Attachment => ({
  name: "a.txt",
  kind: "text",
  media_type: "text/plain",
  data: "nội dung",
  truncated: false,
  ...over,
});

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

describe("toTurns", () => {
  it.each<{ name: string; messages: Message[]; turns: unknown[] }>([
    {
      name: "a tool round is one user turn and one assistant turn",
      messages: [
        { role: "user", content: "Tìm email của An" },
        {
          role: "assistant",
          content: [
            { type: "text", text: "Để mình tìm." },
            { type: "tool_use", id: "t1", name: "outlook_email_search", input: {} },
          ],
        },
        { role: "user", content: [{ type: "tool_result", tool_use_id: "t1", content: "x" }] },
        { role: "assistant", content: [{ type: "text", text: "Có 2 email." }] },
      ],
      turns: [
        { kind: "user", text: "Tìm email của An", attachments: [] },
        {
          kind: "assistant",
          text: "Để mình tìm.\n\nCó 2 email.",
          tools: [{ id: "t1", name: "outlook_email_search", status: "done" }],
          sources: [],
        },
      ],
    },
    {
      name: "a text ending in a line feed is joined without a blank line; empty text adds nothing",
      messages: [
        {
          role: "assistant",
          content: [
            { type: "text", text: "Một\n" },
            { type: "text", text: "" },
            { type: "text", text: "Hai" },
          ],
        },
      ],
      turns: [{ kind: "assistant", text: "Một\nHai", tools: [], sources: [] }],
    },
    {
      name: "server tools carry their query; citations become sources once, web only",
      messages: [
        {
          role: "assistant",
          content: [
            { type: "server_tool_use", id: "s1", name: "web_search", input: { query: "giá vàng" } },
            {
              type: "text",
              text: "Giá tăng.",
              citations: [
                { url: "https://a.vn/1", title: "Báo A" },
                { url: "https://a.vn/1", title: "Báo A lần hai" },
                { url: "javascript:alert(1)", title: "x" },
                { url: "file:///c:/x", title: "y" },
                { url: "http://b.vn", title: "" },
              ],
            },
          ],
        },
      ],
      turns: [
        {
          kind: "assistant",
          text: "Giá tăng.",
          tools: [{ id: "s1", name: "web_search", status: "done", detail: "giá vàng" }],
          sources: [
            { url: "https://a.vn/1", title: "Báo A" },
            { url: "http://b.vn", title: "http://b.vn" },
          ],
        },
      ],
    },
    {
      name: "attachments of a user turn: wrapper names, images and documents with and without titles",
      messages: [
        {
          role: "user",
          content: [
            { type: "text", text: '<attachment name="bao cao.docx">\nnội dung\n</attachment>' },
            { type: "image", source: { type: "base64", media_type: "image/png", data: "AA==" } },
            { type: "image", title: "sơ đồ.png", source: {} },
            {
              type: "image",
              title: "ảnh.jpg",
              source: { type: "base64", media_type: "image/jpeg", data: "/9j/4A==" },
            },
            { type: "document", source: {} },
            { type: "document", title: "hợp đồng.pdf", source: {} },
            { type: "text", text: "Dòng một" },
            { type: "text", text: "Dòng hai" },
          ],
        },
      ],
      turns: [
        {
          kind: "user",
          text: "Dòng một\nDòng hai",
          attachments: [
            { name: "bao cao.docx" },
            { name: "Ảnh", thumbnail: "data:image/png;base64,AA==" },
            { name: "sơ đồ.png" },
            { name: "ảnh.jpg", thumbnail: "data:image/jpeg;base64,/9j/4A==" },
            { name: "Tài liệu" },
            { name: "hợp đồng.pdf" },
          ],
        },
      ],
    },
    {
      name: "content that is neither text nor list gives an empty turn; an empty user list is kept",
      messages: [
        { role: "user", content: [] },
        { role: "assistant", content: 42 },
      ],
      turns: [
        { kind: "user", text: "", attachments: [] },
        { kind: "assistant", text: "", tools: [], sources: [] },
      ],
    },
  ])("$name", ({ messages, turns }) => {
    expect(toTurns(messages)).toEqual(turns);
  });

  it("maps turns to the share form", () => {
    const turns = toTurns([
      {
        role: "user",
        content: [
          { type: "image", source: {} },
          { type: "text", text: "Xem" },
        ],
      },
      {
        role: "assistant",
        content: [{ type: "text", text: "Ừ", citations: [{ url: "https://x.vn" }] }],
      },
    ]);
    expect(toShareMessages(turns)).toEqual([
      { role: "user", text: "Xem", attachments: ["Ảnh"] },
      { role: "assistant", text: "Ừ", sources: [{ url: "https://x.vn", title: "https://x.vn" }] },
    ]);
  });
});

describe("mergeSources", () => {
  it("keeps the existing list and ignores malformed citations", () => {
    const before = [{ url: "https://a.vn", title: "A" }];
    expect(
      mergeSources(before, [null, "https://z.vn", { url: 5 }, { url: "https://a.vn", title: "B" }]),
    ).toEqual(before);
  });
});

describe("buildUserContent", () => {
  it("puts attachments first, in order, then the typed text exactly", () => {
    const blocks = buildUserContent("  Tóm tắt giúp  ", [
      file({ name: "ảnh.png", kind: "image", media_type: "image/png", data: "iVBO" }),
      file({ name: "hd.pdf", kind: "document", media_type: "application/pdf", data: "JVBE" }),
      file({ name: 'bao "cao".docx', data: "chữ", truncated: true }),
      file({ name: "ghi.txt", data: "ngắn" }),
    ]);
    expect(blocks).toEqual([
      {
        type: "image",
        title: "ảnh.png",
        source: { type: "base64", media_type: "image/png", data: "iVBO" },
      },
      {
        type: "document",
        title: "hd.pdf",
        source: { type: "base64", media_type: "application/pdf", data: "JVBE" },
      },
      {
        type: "text",
        text: "<attachment name=\"bao 'cao'.docx\">\nchữ\n[... file quá dài, đã cắt bớt ...]\n</attachment>",
      },
      { type: "text", text: '<attachment name="ghi.txt">\nngắn\n</attachment>' },
      { type: "text", text: "  Tóm tắt giúp  " },
    ]);
  });

  it("adds no text block for blank text, and the wrapper round-trips to its name", () => {
    const blocks = buildUserContent(" \n\t", [file({ name: 'x"y.md' })]);
    expect(blocks).toHaveLength(1);
    expect(toTurns([{ role: "user", content: blocks }])[0]).toEqual({
      kind: "user",
      text: "",
      attachments: [{ name: "x'y.md" }],
    });
  });

  it("a sent picture keeps its file name and its thumbnail", () => {
    const blocks = buildUserContent("Xem", [
      file({ name: "sơ đồ.png", kind: "image", media_type: "image/png", data: "iVBO" }),
    ]);
    expect(toTurns([{ role: "user", content: blocks }])[0]).toEqual({
      kind: "user",
      text: "Xem",
      attachments: [{ name: "sơ đồ.png", thumbnail: "data:image/png;base64,iVBO" }],
    });
  });
});

describe("pictureAddress", () => {
  it.each<[unknown, unknown, string | undefined]>([
    ["image/png", "iVBORw0KGgo=", "data:image/png;base64,iVBORw0KGgo="],
    ["image/webp", "UklGRg==", "data:image/webp;base64,UklGRg=="],
    ["image/gif", "R0lG", "data:image/gif;base64,R0lG"],
    // Not a picture type the view shows, or not Base64: no thumbnail.
    ["image/svg+xml", "PHN2Zz4=", undefined],
    ["application/pdf", "JVBE", undefined],
    ["image/png", "", undefined],
    ["image/png", 'AA"><script>', undefined],
    ["image/png", 42, undefined],
    [undefined, "AA==", undefined],
  ])("%j, %j", (mediaType, data, address) => {
    expect(pictureAddress(mediaType, data)).toBe(address);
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
