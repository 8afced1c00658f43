import js from "@eslint/js";
import tseslint from "typescript-eslint";
import reactHooks from "eslint-plugin-react-hooks";

export default tseslint.config(
  { ignores: ["dist", "node_modules"] },
  js.configs.recommended,
  ...tseslint.configs.strict,
  {
    files: ["src/**/*.{ts,tsx}"],
    plugins: { "react-hooks": reactHooks },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
      "@typescript-eslint/consistent-type-imports": "error",
      // Only the bridge module may reach the host.
      "no-restricted-globals": ["error", { name: "tandorBridge", message: "Use invoke() from lib/core." }],
    },
  },
  {
    files: ["src/**/*.{ts,tsx}"],
    ignores: ["src/lib/core.ts", "src/test/**"],
    rules: {
      "no-restricted-properties": [
        "error",
        { object: "window", property: "tandorBridge", message: "Use invoke() from lib/core." },
      ],
    },
  },
);
