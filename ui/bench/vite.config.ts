// The pages of the chat view's real-engine checks: the render benchmark and the XSS check.
// Built by bench/run-chat-render and `npm run test:browser` (ui/bench/run.mjs).
import { defineConfig } from "vite";
import { rawTagPlugin } from "../rawTagPlugin.ts";

const here = (file: string) => decodeURIComponent(new URL(file, import.meta.url).pathname);

export default defineConfig({
  root: here("."),
  base: "./",
  plugins: [rawTagPlugin()],
  logLevel: "warn",
  build: {
    target: "chrome102",
    cssTarget: "chrome102",
    emptyOutDir: true,
    rollupOptions: {
      input: { chat: here("./chat-render.html"), xss: here("./xss.html") },
    },
  },
});
