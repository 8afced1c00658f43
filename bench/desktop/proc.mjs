// The memory and the end of a process tree (the program or the bare window, and the web engine's
// processes under it), read from /proc. Used by bench/startup.mjs too, so it imports nothing else.
import { readFileSync, readdirSync } from "node:fs";
import path from "node:path";

function descendants(root) {
  const children = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {
      // the process ended meanwhile
    }
  }
  const all = [root];
  for (let i = 0; i < all.length; i++) all.push(...(children.get(all[i]) ?? []));
  return all;
}

/** Summed PSS (MiB) of a process and all its descendants (the web engine's processes). */
export function pssMiB(root) {
  return Object.values(pssByProcess(root)).reduce((a, b) => a + b, 0);
}

/** PSS (MiB) of a process tree by kind of process: its name, and the engine's `--type`. */
export function pssByProcess(root) {
  const byKind = {};
  for (const pid of descendants(root)) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
      const args = readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0");
      const type = args.find((a) => a.startsWith("--type="))?.slice(7);
      const kind = `${path.basename(args[0])}${type ? ` ${type}` : ""}`;
      byKind[kind] = (byKind[kind] ?? 0) + Number(rollup.match(/^Pss:\s+(\d+)/m)[1]) / 1024;
    } catch {
      // the process ended meanwhile
    }
  }
  return byKind;
}

/** Kills a process tree (children first seen, then the root). */
export function killTree(root) {
  for (const pid of descendants(root).reverse()) {
    try {
      process.kill(pid, "SIGKILL");
    } catch {
      // already gone
    }
  }
}
