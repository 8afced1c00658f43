// Screenshots of the start-up, sign-in and welcome screens in light and dark, taken in Debian's
// Chromium against the built interface with a scripted host. Each screen is also checked for its
// key text, so a broken page fails the run. Usage: npm run screenshots [-- OUT_DIR]
import { mkdtempSync, mkdirSync, rmSync } from "node:fs";
import { join, resolve, dirname } from "node:path";
import { tmpdir } from "node:os";
import { fileURLToPath } from "node:url";
import { build } from "vite";
import { launchChromium, serveFolder } from "./chromium.mjs";

const ui = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const outDir = resolve(process.argv[2] ?? process.env.SCREENSHOTS_DIR ?? join(ui, "screenshots"));

const scenes = [
  { name: "loading", expect: "Đang khởi động…" },
  { name: "connection-error", expect: "Chưa kết nối được máy chủ AI" },
  { name: "setup", expect: "Kết nối máy chủ AI" },
  { name: "signin", expect: "Tài khoản công ty" },
  // The keyboard focus ring on the first control.
  { name: "signin", expect: "Tài khoản công ty", keys: ["Tab"], suffix: "-focus" },
  { name: "signin-personal", expect: "Chưa có tài khoản? Đăng ký" },
  { name: "welcome", expect: "Tóm tắt các email quan trọng trong tuần này" },
  { name: "update", expect: "Có bản Veltrim 0.8.0 mới." },
  {
    name: "welcome",
    expect: "Giải thích công thức XIRR trong Excel",
    width: 640,
    suffix: "-narrow",
  },
  // A 620-pixel window with every tool on: the composer on one row, the drawer's menu button.
  {
    name: "welcome",
    expect: "Giải thích công thức XIRR trong Excel",
    width: 620,
    storage: { "tandor.memory": "1" },
    suffix: "-620",
  },
  {
    name: "welcome",
    expect: "Soạn thư mời hội thảo",
    within: ".drawer",
    width: 620,
    clicks: ['button[aria-label="Mở thanh bên"]'],
    suffix: "-drawer",
  },
  {
    name: "welcome",
    expect: "Đăng xuất",
    storage: { "tandor.sidebar.collapsed": "1" },
    clicks: ['button[aria-label^="Nguyễn Thị Minh Anh"]'],
    suffix: "-collapsed-account",
  },
  // The tools menu opened from the keyboard: the focus on its first item.
  {
    name: "welcome",
    expect: "Quản lý kết nối",
    focus: 'button[aria-label="Công cụ"]',
    keys: ["ArrowDown"],
    suffix: "-tools-keyboard",
  },
  {
    name: "copy-failed",
    expect: "Không sao chép được",
    clicks: [".side-row-title", 'button[aria-label="Sao chép câu trả lời"]'],
  },
  {
    name: "welcome",
    expect: "Hãy đặt tên dự án.",
    clicks: [".side-nav button:nth-child(2)", ".project-create", 'button[type="submit"]'],
    suffix: "-project-name",
  },
];

const built = mkdtempSync(join(tmpdir(), "veltrim-preview-"));
let browser;
let server;
try {
  await build({
    root: ui,
    configFile: join(ui, "vite.config.ts"),
    logLevel: "warn",
    build: {
      outDir: built,
      emptyOutDir: true,
      rollupOptions: { input: join(ui, "scripts/preview/index.html") },
    },
  });
  let origin;
  ({ server, origin } = await serveFolder(built));
  const base = `${origin}/scripts/preview/index.html`;
  browser = await launchChromium();
  mkdirSync(outDir, { recursive: true });
  const failures = [];
  for (const scheme of ["light", "dark"]) {
    for (const scene of scenes) {
      const page = await browser.newPage({
        viewport: { width: scene.width ?? 1100, height: 760 },
        colorScheme: scheme,
      });
      const errors = [];
      page.on("pageerror", (e) => errors.push(String(e)));
      if (scene.storage) {
        await page.addInitScript((items) => {
          for (const [key, value] of Object.entries(items)) localStorage.setItem(key, value);
        }, scene.storage);
      }
      await page.goto(`${base}#${scene.name}`);
      const label = `${scene.name}${scene.suffix ?? ""} (${scheme})`;
      try {
        for (const selector of scene.clicks ?? []) await page.click(selector, { timeout: 10_000 });
        if (scene.focus) await page.focus(scene.focus, { timeout: 10_000 });
        for (const key of scene.keys ?? []) await page.keyboard.press(key);
        await page
          .locator(scene.within ?? "body")
          .getByText(scene.expect)
          .first()
          .waitFor({ timeout: 10_000 });
      } catch {
        failures.push(`${label}: "${scene.expect}" not shown`);
      }
      if (errors.length) failures.push(`${scene.name} (${scheme}): ${errors.join("; ")}`);
      await page.screenshot({
        path: join(outDir, `${scene.name}${scene.suffix ?? ""}-${scheme}.png`),
      });
      await page.close();
    }
  }
  console.log(`screenshots: ${outDir}`);
  if (failures.length) {
    console.error(failures.join("\n"));
    process.exitCode = 1;
  }
} finally {
  await browser?.close();
  server?.close();
  rmSync(built, { recursive: true, force: true });
}
