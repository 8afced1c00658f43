// Screenshots of the start-up, sign-in, welcome and chat screens, dialogs and menus in light and
// dark, taken in Debian's Chromium against the built interface with a scripted host. A scene may
// click and hover its way to what it shows; each is checked for its key text, so a broken page fails
// the run. Usage: npm run screenshots [-- OUT_DIR]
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
  // A conversation with pictures, a wide table, code with Vietnamese text and an emoji; the open
  // row of the history beside a hovered one.
  {
    name: "chat",
    expect: "Hàm tính tăng trưởng:",
    height: 1250,
    steps: [
      { click: "Báo cáo doanh thu quý 3" },
      { wait: "Hàm tính tăng trưởng:" },
      { hover: "Soạn thư mời hội thảo" },
    ],
  },
  // The same at the usual height: the themed scrollbars of the history and the conversation.
  {
    name: "chat",
    expect: "Hàm tính tăng trưởng:",
    suffix: "-scroll",
    steps: [{ click: "Báo cáo doanh thu quý 3" }, { wait: "Hàm tính tăng trưởng:" }],
  },
  {
    name: "chat",
    expect: "Tài liệu tham khảo",
    suffix: "-project",
    steps: [{ click: "Báo cáo doanh thu quý 3" }, { click: "Báo cáo quý" }],
  },
  {
    name: "welcome",
    expect: "ảnh chụp.jpg",
    suffix: "-attached",
    steps: [{ click: "Đính kèm file" }],
  },
  {
    name: "welcome",
    expect: "Tôi làm ở phòng kế toán, chi nhánh Hà Nội",
    suffix: "-memory",
    steps: [{ click: "Bộ nhớ" }],
  },
  { name: "history-empty", expect: "Chưa có hội thoại nào." },
  { name: "budget", expect: "Đã dùng tháng này", steps: [{ click: "Nguyễn Thị Minh Anh" }] },
];

/** Runs a scene's steps: click or hover the first element showing a text (or named by it), wait. */
async function runSteps(page, steps) {
  const target = (text) =>
    page
      .getByRole("button", { name: text })
      .or(page.getByText(text, { exact: true }))
      .first();
  for (const step of steps ?? []) {
    if (step.click) await target(step.click).click({ timeout: 10_000 });
    if (step.hover) await target(step.hover).hover({ timeout: 10_000 });
    if (step.wait) await page.getByText(step.wait).first().waitFor({ timeout: 10_000 });
  }
}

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
  browser = await launchChromium({ scrollbars: true });
  mkdirSync(outDir, { recursive: true });
  const failures = [];
  for (const scheme of ["light", "dark"]) {
    for (const scene of scenes) {
      const page = await browser.newPage({
        viewport: { width: scene.width ?? 1100, height: scene.height ?? 760 },
        colorScheme: scheme,
      });
      const errors = [];
      page.on("pageerror", (e) => errors.push(String(e)));
      await page.goto(`${base}#${scene.name}`);
      const label = `${scene.name}${scene.suffix ?? ""} (${scheme})`;
      try {
        await runSteps(page, scene.steps);
        await page.getByText(scene.expect).first().waitFor({ timeout: 10_000 });
      } catch (error) {
        failures.push(`${label}: "${scene.expect}" not shown (${String(error).split("\n")[0]})`);
      }
      for (const key of scene.keys ?? []) await page.keyboard.press(key);
      if (errors.length) failures.push(`${label}: ${errors.join("; ")}`);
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
