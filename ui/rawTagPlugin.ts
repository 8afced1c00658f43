// The build's plugin that puts src/vendor/getRawTag.ts in place of lodash's `_getRawTag.js` (lodash
// comes with the diagram library): see that file for why.
import type { Plugin } from "vite";

const here = (file: string) => decodeURIComponent(new URL(file, import.meta.url).pathname);

export const RAW_TAG_MODULE = here("./src/vendor/getRawTag.ts");

/** Whether `importer` is a module of lodash-es (any copy of it under node_modules). */
const isLodash = (importer: string) => /[\\/]node_modules[\\/]lodash-es[\\/]/.test(importer);

export function rawTagPlugin(): Plugin {
  return {
    name: "tandor-lodash-raw-tag",
    enforce: "pre",
    resolveId(source, importer) {
      if (importer && isLodash(importer) && source === "./_getRawTag.js") return RAW_TAG_MODULE;
      return null;
    },
  };
}
