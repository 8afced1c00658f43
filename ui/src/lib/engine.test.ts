// The program's web engine is Chromium 102: these CSS features are newer and silently do nothing.
const files = import.meta.glob<string>(["../**/*.css", "../**/*.tsx", "!../**/*.test.tsx"], {
  query: "?raw",
  import: "default",
  eager: true,
});

const TOO_NEW: [string, RegExp][] = [
  ["color-mix()", /color-mix\(/],
  [":has()", /:has\(/],
  ["container queries", /@container|container-type/],
  ["CSS nesting", /^\s*&[\s.:[]/m],
];

const withoutComments = (text: string) => text.replace(/\/\*[\s\S]*?\*\//g, "");

it.each(TOO_NEW)("no style uses %s", (_name, pattern) => {
  expect(Object.keys(files).length).toBeGreaterThan(0);
  const offenders = Object.entries(files)
    .filter(([, text]) => pattern.test(withoutComments(text)))
    .map(([path]) => path);
  expect(offenders).toEqual([]);
});
