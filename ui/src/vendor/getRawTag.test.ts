import { rawTagPlugin, RAW_TAG_MODULE } from "../../rawTagPlugin";
import getRawTag from "./getRawTag";

class Tagged {
  get [Symbol.toStringTag]() {
    return "Lớp";
  }
}

describe("getRawTag", () => {
  // The raw tag hides any Symbol.toStringTag the value has, its own or inherited, writable or not.
  it.each([
    ["a plain object", {}, "[object Object]"],
    ["an array", [], "[object Array]"],
    ["a Map (read-only inherited tag)", new Map(), "[object Map]"],
    ["a Set", new Set(), "[object Set]"],
    ["a WeakMap", new WeakMap(), "[object WeakMap]"],
    ["a Promise", Promise.resolve(), "[object Promise]"],
    ["a DataView", new DataView(new ArrayBuffer(1)), "[object DataView]"],
    ["an object with its own tag", { [Symbol.toStringTag]: "Riêng" }, "[object Object]"],
    ["a getter tag without a setter", new Tagged(), "[object Lớp]"],
    [
      "a frozen object with its own tag",
      Object.freeze({ [Symbol.toStringTag]: "Đông" }),
      "[object Đông]",
    ],
  ])("%s", (_name, value, expected) => {
    const before = Object.getOwnPropertyDescriptor(value, Symbol.toStringTag);
    expect(getRawTag(value)).toBe(expected);
    // The value is left as it was.
    expect(Object.getOwnPropertyDescriptor(value, Symbol.toStringTag)).toEqual(before);
  });

  it("leaves the tag of a proxy whose trap throws", () => {
    const proxy = new Proxy(
      {},
      {
        set() {
          throw new Error("không ghi được");
        },
      },
    );
    expect(getRawTag(proxy)).toBe("[object Object]");
  });
});

describe("rawTagPlugin", () => {
  const resolve = (source: string, importer?: string) => {
    const hook = rawTagPlugin().resolveId;
    if (typeof hook !== "function") throw new Error("no resolveId");
    return (hook as (s: string, i?: string) => string | null)(source, importer);
  };

  it.each([
    [
      "lodash's own import",
      "./_getRawTag.js",
      "/a/node_modules/lodash-es/_baseGetTag.js",
      RAW_TAG_MODULE,
    ],
    ["another lodash module", "./_Symbol.js", "/a/node_modules/lodash-es/_baseGetTag.js", null],
    ["the same name outside lodash", "./_getRawTag.js", "/a/node_modules/other/index.js", null],
    ["an entry import", "./_getRawTag.js", undefined, null],
  ])("%s", (_name, source, importer, expected) => {
    expect(resolve(source, importer)).toBe(expected);
  });

  it("puts this module in lodash's place", async () => {
    const replaced = (await import(/* @vite-ignore */ RAW_TAG_MODULE)) as { default: unknown };
    expect(replaced.default).toBe(getRawTag);
  });
});
