import { inject } from "vitest";
import { COMMANDS } from "./commands";

/**
 * The core's registry as `tandorctl list-commands --json` prints it (src/test/coreCommands.mjs);
 * `source` is the program asked, null when no core has been built.
 */
interface CoreRegistry {
  source: string | null;
  commands?: { name: string; kind: string; args: { name: string; type: string }[] }[];
  error?: string;
}

declare module "vitest" {
  interface ProvidedContext {
    coreCommands: CoreRegistry;
  }
}

/** Command name → argument name → kind; the order of the arguments does not matter to JSON. */
type Contract = Record<string, Record<string, string>>;

function coreContract(registry: CoreRegistry): Contract {
  if (!registry.commands) throw new Error(registry.error ?? `${registry.source}: no "commands"`);
  return Object.fromEntries(
    registry.commands.map((c) => [c.name, Object.fromEntries(c.args.map((a) => [a.name, a.type]))]),
  );
}

function mapContract(): Contract {
  return Object.fromEntries(
    Object.entries(COMMANDS).map(([name, command]) => [
      name,
      Object.fromEntries(Object.entries(command.args).map(([arg, spec]) => [arg, spec.kind])),
    ]),
  );
}

it("the command map has the core's commands, each with the core's argument names and kinds", (context) => {
  const registry = inject("coreCommands");
  if (registry.source === null) {
    context.skip(
      "no core to compare with: build tandorctl (cmake --build --preset dev --target tandorctl) or set TANDORCTL",
    );
    return;
  }
  expect(mapContract(), `the core's registry from ${registry.source}`).toEqual(
    coreContract(registry),
  );
});
