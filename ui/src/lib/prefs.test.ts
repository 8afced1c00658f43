import { errorText } from "./errorText";
import { loadPrefs, parsePrefs, savePrefs, type PrefStorage, type Prefs } from "./prefs";

const stored = (values: Record<string, string>) => (key: string) => values[key] ?? null;

describe("preferences", () => {
  it.each([
    [
      "nothing stored",
      {},
      { model: "", connectorsOff: [], webSearch: true, memory: false, sidebarCollapsed: false },
    ],
    [
      "every value stored",
      {
        "tandor.model": "m-2",
        "tandor.connectors.off": '["google","microsoft"]',
        "tandor.websearch": "0",
        "tandor.memory": "1",
        "tandor.sidebar.collapsed": "1",
      },
      {
        model: "m-2",
        connectorsOff: ["google", "microsoft"],
        webSearch: false,
        memory: true,
        sidebarCollapsed: true,
      },
    ],
    [
      "only the exact texts switch the defaults",
      { "tandor.websearch": "false", "tandor.memory": "true", "tandor.sidebar.collapsed": "yes" },
      { model: "", connectorsOff: [], webSearch: true, memory: false, sidebarCollapsed: false },
    ],
    [
      "a connectors list that is not JSON",
      { "tandor.connectors.off": "google," },
      { connectorsOff: [] },
    ],
    [
      "a connectors value that is not a list",
      { "tandor.connectors.off": '{"a":1}' },
      { connectorsOff: [] },
    ],
  ])("reads %s", (_name, values, expected) => {
    expect(parsePrefs(stored(values))).toMatchObject(expected);
  });

  it("treats failing storage as empty and ignores failing writes", () => {
    const broken: PrefStorage = {
      getItem: () => {
        throw new Error("SecurityError");
      },
      setItem: () => {
        throw new Error("QuotaExceededError");
      },
    };
    const prefs = loadPrefs(broken);
    expect(prefs).toEqual(parsePrefs(() => null));
    expect(() => savePrefs(prefs, { ...prefs, memory: true }, broken)).not.toThrow();
  });

  it("writes only the values that changed, in their stored form", () => {
    const writes: [string, string][] = [];
    const storage: PrefStorage = {
      getItem: () => null,
      setItem: (k, v) => void writes.push([k, v]),
    };
    const before: Prefs = parsePrefs(() => null);
    savePrefs(before, { ...before, connectorsOff: ["google"], webSearch: false }, storage);
    expect(writes).toEqual([
      ["tandor.connectors.off", '["google"]'],
      ["tandor.websearch", "0"],
    ]);
  });
});

describe("errorText", () => {
  it.each([
    ["a text stays as it is", "NOT_SIGNED_IN", "NOT_SIGNED_IN"],
    ["an error gives its message", new Error("hỏng"), "hỏng"],
    ["an object with a message", { message: "Máy chủ trả lỗi 500" }, "Máy chủ trả lỗi 500"],
    ["a number", 42, "42"],
    ["null", null, "null"],
  ])("%s", (_name, input, expected) => {
    expect(errorText(input)).toBe(expected);
  });
});
