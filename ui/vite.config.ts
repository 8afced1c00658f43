import { defineConfig } from "vitest/config";
import { rawTagPlugin } from "./rawTagPlugin.ts";

// The program's web engine is Chromium 102 (Qt 6.4): nothing newer may reach the output.
export default defineConfig({
  base: "./",
  plugins: [rawTagPlugin()],
  build: {
    target: "chrome102",
    cssTarget: "chrome102",
    outDir: "dist",
    assetsInlineLimit: 0,
  },
  test: {
    environment: "jsdom",
    globals: true,
    setupFiles: ["src/test/setup.ts"],
    // The core's command registry, for the contract test of the command map (lib/commands.test.ts).
    globalSetup: ["src/test/coreCommands.mjs"],
  },
});
