// The system's Chromium (never a downloaded browser) and a loopback server for built pages, shared
// by the screenshots and the chat view's benchmark and XSS check.
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import path from "node:path";
import { chromium } from "playwright-core";

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".woff2": "font/woff2",
};

/** Serves the files under `root` on 127.0.0.1; resolves {server, origin}. */
export function serveFolder(root) {
  const base = path.resolve(root);
  const server = createServer(async (req, res) => {
    const file = path.join(
      base,
      path.normalize(decodeURIComponent(new URL(req.url, "http://x").pathname)),
    );
    if (!file.startsWith(base)) return res.writeHead(403).end();
    try {
      const body = await readFile(file);
      res.writeHead(200, {
        "content-type": TYPES[path.extname(file)] ?? "application/octet-stream",
      });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () =>
      resolve({ server, origin: `http://127.0.0.1:${server.address().port}` }),
    ),
  );
}

/**
 * Headless Chromium from `CHROMIUM` (default /usr/bin/chromium), quiet: no sync or updates.
 * `scrollbars` keeps the scrollbars that headless runs hide by default, for screenshots.
 */
export function launchChromium({ scrollbars = false } = {}) {
  return chromium.launch({
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    ignoreDefaultArgs: scrollbars ? ["--hide-scrollbars"] : [],
    args: [
      "--no-sandbox",
      "--headless",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
    ],
  });
}
