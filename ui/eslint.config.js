import js from "@eslint/js";
import tseslint from "typescript-eslint";
import reactHooks from "eslint-plugin-react-hooks";

// The floors of the interface (ui/README.md): each folder may import its own files and the folders
// named here. The features (chat, sidebar, panels, signin) do not import each other: what two of
// them share belongs in state. Only the shell, the composition root, imports the features, and only
// through their index. Tests may also use the helpers of src/test and reach into a feature.
const FLOORS = {
  lib: [],
  state: ["lib"],
  chat: ["lib", "state"],
  sidebar: ["lib", "state"],
  panels: ["lib", "state"],
  signin: ["lib", "state"],
  shell: ["lib", "state", "chat", "sidebar", "panels", "signin"],
  test: ["lib"],
};
const FEATURES = ["chat", "sidebar", "panels", "signin"];
const TESTS = ["src/**/*.test.{ts,tsx}"];

/** A pattern of `no-restricted-imports` refusing imports of the given folders (with any file in them). */
function refuse(folders, message) {
  return { regex: `^(\\.\\./)+(${folders.join("|")})(/|$)`, message };
}

function floorPatterns(folder, { test }) {
  const allowed = new Set([folder, ...FLOORS[folder], ...(test ? ["test"] : [])]);
  const refused = Object.keys(FLOORS).filter((f) => !allowed.has(f));
  const patterns = [
    refuse(
      refused,
      FLOORS[folder].length === 0
        ? `${folder}/ imports nothing else of the interface (floors: ui/README.md).`
        : `${folder}/ may import only ${FLOORS[folder].join(", ")} (floors: ui/README.md).`,
    ),
  ];
  if (folder === "shell" && !test) {
    patterns.push({
      regex: `^(\\.\\./)+(${FEATURES.join("|")})/`,
      message: "The shell takes a feature only through its index (e.g. ../chat, not ../chat/send).",
    });
  }
  return patterns;
}

const floors = Object.keys(FLOORS).flatMap((folder) => [
  {
    files: [`src/${folder}/**/*.{ts,tsx}`],
    ignores: TESTS,
    rules: {
      "no-restricted-imports": ["error", { patterns: floorPatterns(folder, { test: false }) }],
    },
  },
  {
    files: TESTS.map((glob) => glob.replace("src/**", `src/${folder}/**`)),
    rules: {
      "no-restricted-imports": ["error", { patterns: floorPatterns(folder, { test: true }) }],
    },
  },
]);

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
      "no-restricted-globals": [
        "error",
        { name: "tandorBridge", message: "Use invoke() from lib/core." },
      ],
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
  ...floors,
);
