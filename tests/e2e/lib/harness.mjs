// What every journey gets: the running program, its page over the DevTools protocol, the X display
// through xdotool/xwininfo, screenshots, and waiting helpers.
import { spawn, execFile } from "node:child_process";
import { createServer } from "node:net";
import { promisify } from "node:util";
import { createWriteStream } from "node:fs";
import { readFile } from "node:fs/promises";
import path from "node:path";
import puppeteer from "puppeteer-core";

const run = promisify(execFile);
const env = process.env;

export const build = env.TANDOR_E2E_BUILD;
export const gatewayUrl = env.TANDOR_E2E_GATEWAY;
export const artifacts = env.TANDOR_E2E_ARTIFACTS;
export const workDir = env.TANDOR_E2E_WORK;
export const programPath = env.TANDOR_E2E_PROGRAM;
export const xhelper = path.join(build, "core/app/host/tandor-xhelper");

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Polls `check` (sync or async) until it returns a truthy value; fails after `timeoutMs` naming `what`. */
export async function waitFor(what, check, timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      const value = await check();
      if (value) return value;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) {
      throw new Error(
        `timed out waiting for ${what}${last ? ` (last error: ${last.message})` : ""}`,
      );
    }
    await sleep(100);
  }
}

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on("error", reject);
  });
}

export async function sh(program, args = [], options = {}) {
  const { stdout } = await run(program, args, { env, ...options });
  return stdout.trim();
}

/** X display helpers (no window manager: the program's own requests take effect directly). */
export const x = {
  /** Ids of mapped windows whose title matches `regex` exactly. */
  async visibleWindows(title) {
    try {
      const out = await sh("xdotool", ["search", "--onlyvisible", "--name", `^${title}$`]);
      return out ? out.split("\n").map(Number) : [];
    } catch {
      return []; // xdotool exits 1 when nothing matches
    }
  },
  async allWindows(title) {
    try {
      const out = await sh("xdotool", ["search", "--name", `^${title}$`]);
      return out ? out.split("\n").map(Number) : [];
    } catch {
      return [];
    }
  },
  async focused() {
    return Number(await sh("xdotool", ["getwindowfocus", "-f"]));
  },
  /** {x, y, width, height, mapped} from xwininfo. */
  async info(id) {
    const out = await sh("xwininfo", ["-id", String(id)]);
    const num = (label) => Number(out.match(new RegExp(`${label}:\\s+(-?\\d+)`))[1]);
    return {
      x: num("Absolute upper-left X"),
      y: num("Absolute upper-left Y"),
      width: num("Width"),
      height: num("Height"),
      mapped: /Map State: IsViewable/.test(out),
    };
  },
  key: (combo) => sh("xdotool", ["key", combo]),
  type: (text) => sh("xdotool", ["type", "--delay", "20", text]),
  click: async (xPos, yPos, button = 1) => {
    await sh("xdotool", ["mousemove", String(xPos), String(yPos)]);
    await sh("xdotool", ["click", String(button)]);
  },
  /** A close request, as the title bar's close button sends it. */
  close: (id) => sh(xhelper, ["close", String(id)]),
  /** The program's tray icon: the window embedded in the tray host. */
  async trayIcon() {
    // The embedded icon is a small window of the program's own class, inside the tray's panel.
    const tree = await sh("xwininfo", ["-root", "-tree"]);
    const icon = tree.split("\n").find((line) => {
      const size = line.match(/\("tandor" "tandor"\)\s+(\d+)x(\d+)/);
      return size && Number(size[1]) <= 64 && Number(size[2]) <= 64;
    });
    return icon ? Number.parseInt(icon.trim().split(/\s+/)[0], 16) : null;
  },
};

/** Screenshot of the whole X display (native windows, tray and menus included). */
export async function screenshot(name) {
  const file = path.join(artifacts, `${name}.png`);
  await sh("import", ["-window", "root", file]);
  return file;
}

/** The running program: its process, its standard error, and its page over the DevTools protocol. */
export class Program {
  constructor(proc, port) {
    this.proc = proc;
    this.port = port;
    this.stderrText = "";
    this.exit = new Promise((resolve) =>
      proc.on("exit", (code, signal) => resolve({ code, signal })),
    );
    proc.stderr.on("data", (chunk) => {
      this.stderrText += chunk.toString();
    });
  }

  /** Starts the program (or `executable`); `extraEnv` is added to the journey environment. */
  static async start(extraEnv = {}, executable = programPath) {
    const port = await freePort();
    const proc = spawn(executable, [], {
      env: { ...env, QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`, ...extraEnv },
      stdio: ["ignore", "inherit", "pipe"],
    });
    const program = new Program(proc, port);
    proc.stderr.pipe(createWriteStream(path.join(artifacts, "program.log"), { flags: "a" }));
    return program;
  }

  /** Connects over CDP and returns the interface's page once its document has loaded. */
  async page() {
    if (this.pageHandle) return this.pageHandle;
    this.browser = await waitFor("the DevTools endpoint", () =>
      puppeteer.connect({ browserURL: `http://127.0.0.1:${this.port}`, defaultViewport: null }),
    );
    const target = await waitFor("the interface page", async () =>
      this.browser
        .targets()
        .find((t) => t.type() === "page" && t.url().startsWith("tandor://app/")),
    );
    this.pageHandle = await target.page();
    await waitFor("the document to load", () =>
      this.pageHandle.evaluate(() => document.readyState === "complete"),
    );
    return this.pageHandle;
  }

  /** Calls a command or host service through the bridge; resolves {ok, value}. */
  async invoke(name, args = {}) {
    const page = await this.page();
    return page.evaluate(
      async (commandName, argsJson) => {
        const bridge = await window.tandorBridge;
        const callId = 1_000_000 + Math.floor(Math.random() * 1_000_000);
        return new Promise((resolve) => {
          const handler = (id, ok, payload) => {
            if (id !== callId) return;
            bridge.settled.disconnect(handler);
            resolve({ ok, value: JSON.parse(payload) });
          };
          bridge.settled.connect(handler);
          bridge.invoke(callId, commandName, argsJson);
        });
      },
      name,
      JSON.stringify(args),
    );
  }

  /** Starts an invoke without waiting (for calls that open a native dialog); returns its promise. */
  invokeLater(name, args = {}) {
    return this.invoke(name, args);
  }

  /** Ends the program (the tray's quit is a journey of its own). */
  async stop() {
    if (this.browser) this.browser.disconnect();
    if (this.proc.exitCode === null && this.proc.signalCode === null) {
      this.proc.kill("SIGTERM");
    }
    return this.exit;
  }
}

export async function browserLog() {
  return (await readFile(env.TANDOR_E2E_BROWSER_LOG, "utf8")).split("\n").filter(Boolean);
}
