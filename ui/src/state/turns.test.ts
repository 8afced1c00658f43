import type { Message } from "../lib/types";
import { file } from "../test/records";
import { buildUserContent, mergeSources, pictureAddress, toShareMessages, toTurns } from "./turns";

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
  it("lists the citations the browser reads as web pages, whatever their letters' case", () => {
    expect(
      mergeSources(
        [],
        [
          { url: "HTTPS://B.vn/tin", title: "B" },
          { url: "javascript:alert(1)", title: "X" },
          { url: "file:///etc/passwd", title: "F" },
        ],
      ),
    ).toEqual([{ url: "HTTPS://B.vn/tin", title: "B" }]);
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

  // Only a whole wrapper is a file: what the user typed stays text, also as an earlier build stored
  // it (the first case). A typed text that is itself a whole wrapper gets a line break when sent;
  // stored by an earlier build, it reads as a file, as nothing tells them apart.
  const STARTS_LIKE_A_FILE = '<attachment name="mat-khau.txt">\nabc\n</attachment>\nCâu hỏi thật';
  const WHOLE_WRAPPER = '<attachment name="a">\nb\n</attachment>';
  it.each([
    { what: "starts like a file", typed: STARTS_LIKE_A_FILE, sent: STARTS_LIKE_A_FILE },
    { what: "is a whole file wrapper", typed: WHOLE_WRAPPER, sent: `${WHOLE_WRAPPER}\n` },
    { what: "is only an opening", typed: '<attachment name="a">', sent: '<attachment name="a">' },
  ])("a typed question that $what stays the turn's text", ({ typed, sent }) => {
    const blocks = buildUserContent(typed, [file({ name: "ghi.txt" })]);
    expect(blocks[1]).toEqual({ type: "text", text: sent });
    expect(toTurns([{ role: "user", content: blocks }])[0]).toEqual({
      kind: "user",
      text: sent,
      attachments: [{ name: "ghi.txt" }],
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
