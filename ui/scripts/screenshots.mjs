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
  {
    name: "signin",
    expect: "Tài khoản công ty",
    steps: [{ wait: "Tài khoản công ty" }],
    keys: ["Tab"],
    suffix: "-focus",
  },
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
  // Search results, marked, with the project and the date.
  {
    name: "welcome",
    expect: "Mẫu báo cáo công tác tháng",
    fill: [".side-search-input", "bao cao"],
    suffix: "-search",
  },
  {
    name: "indexing",
    expect: "Đang lập chỉ mục… 640/2.000 hội thoại",
    fill: [".side-search-input", "bao cao"],
  },
  // Renaming from the history's row: an empty name refused, the field open.
  {
    name: "chat",
    expect: "Tên hội thoại không được để trống. Hãy nhập một tên.",
    steps: [
      { click: "Báo cáo doanh thu quý 3" },
      { wait: "Hàm tính tăng trưởng:" },
      { hover: "Soạn thư mời hội thảo" },
    ],
    clicks: ['button[aria-label="Đổi tên hội thoại Soạn thư mời hội thảo"]'],
    keys: ["Control+A", "Backspace", "Enter"],
    suffix: "-rename-row",
  },
  {
    name: "chat",
    expect: "Hàm tính tăng trưởng:",
    steps: [{ click: "Báo cáo doanh thu quý 3" }, { wait: "Hàm tính tăng trưởng:" }],
    clicks: [".top-bar-title-button"],
    suffix: "-rename-title",
  },
  {
    name: "welcome",
    expect: "Xem các phím tắt",
    steps: [{ wait: "Soạn thư mời hội thảo" }],
    keys: ["Control+Slash"],
    suffix: "-shortcuts",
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
  // Another answer (‹ 2/2 ›) with a formula, a drawn diagram and a footnote.
  {
    name: "answers",
    expect: "Xem mã nguồn",
    steps: [{ click: "Công thức lãi kép" }, { wait: "2/2" }],
  },
  {
    name: "answers",
    expect: "Xem sơ đồ",
    suffix: "-source",
    steps: [{ click: "Công thức lãi kép" }, { click: "Xem mã nguồn" }],
  },
  {
    name: "answers",
    expect: "Sao chép văn bản thuần",
    suffix: "-copy-menu",
    steps: [{ click: "Công thức lãi kép" }, { click: "Chọn cách sao chép" }],
  },
  {
    name: "answers",
    expect: "Hủy",
    suffix: "-edit",
    steps: [{ click: "Công thức lãi kép" }, { click: "Sửa câu hỏi" }],
  },
  {
    name: "answer-failed",
    expect: "Thử lại",
    steps: [{ click: "Công thức lãi kép" }, { wait: "2/2" }],
    focus: 'textarea[aria-label="Tin nhắn"]',
    keys: ["x", "Enter"],
  },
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
      if (scene.storage) {
        await page.addInitScript((items) => {
          for (const [key, value] of Object.entries(items)) localStorage.setItem(key, value);
        }, scene.storage);
      }
      await page.goto(`${base}#${scene.name}`);
      const label = `${scene.name}${scene.suffix ?? ""} (${scheme})`;
      try {
        await runSteps(page, scene.steps);
        for (const selector of scene.clicks ?? []) await page.click(selector, { timeout: 10_000 });
        if (scene.fill) await page.fill(scene.fill[0], scene.fill[1], { timeout: 10_000 });
        if (scene.focus) await page.focus(scene.focus, { timeout: 10_000 });
        for (const key of scene.keys ?? []) await page.keyboard.press(key);
        await page
          .locator(scene.within ?? "body")
          .getByText(scene.expect)
          .first()
          .waitFor({ timeout: 10_000 });
      } catch (error) {
        failures.push(`${label}: "${scene.expect}" not shown (${String(error).split("\n")[0]})`);
      }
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
