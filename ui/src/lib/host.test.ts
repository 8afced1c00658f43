import { installFakeBridge } from "../test/fakeBridge";
import {
  addressScheme,
  confirmNative,
  isWebAddress,
  nativeBoxActive,
  NATIVE_BOX_FOCUS_MS,
  openFileDialog,
} from "./host";

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("the native boxes", () => {
  it.each([true, false])("follow the interface's dark look (%s)", async (dark) => {
    vi.stubGlobal("matchMedia", (query: string) => ({
      matches: dark && query === "(prefers-color-scheme: dark)",
    }));
    const { calls } = installFakeBridge({
      host_confirm: () => true,
      host_open_dialog: () => ["/a.txt"],
    });
    expect(await confirmNative("Xóa?")).toBe(true);
    expect(await openFileDialog({ multiple: true, filters: [] })).toEqual(["/a.txt"]);
    expect(calls.map((c) => c.args.dark)).toEqual([dark, dark]);
  });

  it("count as open until a moment after they close", async () => {
    let now = 1000;
    vi.spyOn(performance, "now").mockImplementation(() => now);
    const pending: { answer?: (ok: boolean) => void } = {};
    installFakeBridge({ host_confirm: () => new Promise<boolean>((r) => (pending.answer = r)) });
    const asked = confirmNative("Xóa?");
    expect(nativeBoxActive()).toBe(true);
    await vi.waitFor(() => expect(pending.answer).toBeDefined());
    now += 60_000;
    pending.answer?.(false);
    expect(await asked).toBe(false);
    expect(nativeBoxActive()).toBe(true);
    now += NATIVE_BOX_FOCUS_MS + 1;
    expect(nativeBoxActive()).toBe(false);
  });
});

describe("where an address leads", () => {
  it.each([
    ["https://congty.vn/a", "https:", true],
    ["HTTP://CongTy.vn", "http:", true],
    // The browser drops leading spaces and control characters, and tabs and newlines anywhere.
    ["  \x01https://congty.vn", "https:", true],
    ["ht\ttps://congty.vn", "https:", true],
    ["java\nscript:alert(1)", "javascript:", false],
    ["mailto:an@congty.vn", "mailto:", false],
    ["data:text/html,<b>x</b>", "data:", false],
    // No absolute address: a bare host, a path, an address without its host.
    ["congty.vn", null, false],
    ["/bao-cao", null, false],
    ["https://", null, false],
  ])("%j reads as %j", (address, scheme, web) => {
    expect(addressScheme(address)).toBe(scheme);
    expect(isWebAddress(address)).toBe(web);
  });
});
