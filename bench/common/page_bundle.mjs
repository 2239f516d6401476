// Bundles a benchmark's page (front-end code and all) into one script the
// benchmark inlines. The front end's own build is vite's; its module forms
// that esbuild does not know are handled here the way the page needs them:
//   "<file>?worker&url"  the file bundled as a module of its own (an audio
//                        worklet, a worker) into assets/<name>.js beside
//                        <out.js>, and its URL "/assets/<name>.js" handed to
//                        the page, as the program serves it (the pages' policy
//                        lets scripts come only from the program's own files).
// Usage: node page_bundle.mjs <ui npm dir> <entry.ts> <out.js>
import { createRequire } from "node:module";
import path from "node:path";

const [npmDir, entry, outfile] = process.argv.slice(2);
if (!npmDir || !entry || !outfile) {
  console.error("usage: page_bundle.mjs <ui npm dir> <entry.ts> <out.js>");
  process.exit(2);
}
const esbuild = createRequire(path.join(path.resolve(npmDir), "package.json"))("esbuild");
const target = "es2020";

const workerUrl = {
  name: "worker-url",
  setup(build) {
    build.onResolve({ filter: /\?worker&url$/ }, (args) => ({
      path: path.resolve(args.resolveDir, args.path.slice(0, -"?worker&url".length)),
      namespace: "worker-url",
    }));
    build.onLoad({ filter: /.*/, namespace: "worker-url" }, async (args) => {
      const name = path.basename(args.path).replace(/\.[cm]?[jt]s$/, "") + ".js";
      await esbuild.build({
        entryPoints: [args.path], bundle: true, format: "esm", target, logLevel: "warning",
        outfile: path.join(path.dirname(outfile), "assets", name),
      });
      return { contents: `export default ${JSON.stringify("/assets/" + name)};`, loader: "js" };
    });
  },
};

try {
  await esbuild.build({
    entryPoints: [entry], bundle: true, format: "iife", target, outfile, logLevel: "warning", plugins: [workerUrl],
  });
} catch {
  // esbuild has printed what failed.
  process.exit(1);
}
