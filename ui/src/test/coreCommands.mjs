// Vitest's global setup: asks the built core for its command registry, so that commands.test.ts can
// compare it with the interface's command map. The tests themselves run without Node's modules.
//
// The core is `tandorctl list-commands --json`: $TANDORCTL when set (scripts/test sets it to the
// build it has just made), else build/dev/core/app/tandorctl when built. Until every build answers
// `--json`, a build that does not, or no build, gives coreCommands.json, written by hand from
// core/app/command_table.cpp and core/app/host/bridge.cpp.
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import process from "node:process";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const DEV_BUILD = path.resolve(here, "../../../build/dev/core/app/tandorctl");
const FIXTURE = path.join(here, "coreCommands.json");

function fromCore(program) {
  const output = execFileSync(program, ["list-commands", "--json"], { encoding: "utf8" });
  return JSON.parse(output);
}

function registry() {
  const chosen = process.env.TANDORCTL;
  if (chosen) {
    try {
      return { source: chosen, ...fromCore(chosen) };
    } catch (error) {
      return { source: chosen, error: `${chosen} list-commands --json: ${error.message}` };
    }
  }
  if (existsSync(DEV_BUILD)) {
    try {
      return { source: DEV_BUILD, ...fromCore(DEV_BUILD) };
    } catch {
      // A build from before `--json`: the hand-written registry below.
    }
  }
  return { source: FIXTURE, ...JSON.parse(readFileSync(FIXTURE, "utf8")) };
}

export default function setup(project) {
  project.provide("coreCommands", registry());
}
