// Vitest's global setup: asks the built core for its command registry, so that lib/commands.test.ts
// can compare it with the interface's command map. The tests themselves run without Node's modules.
//
// The core is `tandorctl list-commands --json`: $TANDORCTL when set (scripts/test sets it to the build
// it has just made, so there the comparison always runs), else build/dev/core/app/tandorctl when it
// has been built. Without either, the comparison is skipped and says so.
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import path from "node:path";
import process from "node:process";
import { fileURLToPath } from "node:url";

const DEV_BUILD = path.resolve(
  path.dirname(fileURLToPath(import.meta.url)),
  "../../../build/dev/core/app/tandorctl",
);

function registry() {
  const program = process.env.TANDORCTL || (existsSync(DEV_BUILD) ? DEV_BUILD : null);
  if (program === null) {
    process.stderr.write(
      "lib/commands.test.ts is skipped: no built tandorctl (or set TANDORCTL)\n",
    );
    return { source: null };
  }
  try {
    const output = execFileSync(program, ["list-commands", "--json"], { encoding: "utf8" });
    return { source: program, ...JSON.parse(output) };
  } catch (error) {
    return { source: program, error: `${program} list-commands --json: ${error.message}` };
  }
}

export default function setup(project) {
  project.provide("coreCommands", registry());
}
