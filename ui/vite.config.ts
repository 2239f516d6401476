/// <reference types="vitest" />
import { defineConfig } from "vite";

// The build writes where the program's build asks (VANTORA_UI_OUT) so that
// the source tree stays clean; the asset generator embeds that directory.
export default defineConfig({
  base: "/",
  publicDir: "public",
  build: {
    outDir: process.env.VANTORA_UI_OUT ?? "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: "es2020",
    reportCompressedSize: false,
    // The files are embedded in the program, so no cache-busting hashes: the
    // names stay fixed from build to build.
    rollupOptions: {
      output: {
        entryFileNames: "assets/main.js",
        chunkFileNames: "assets/[name].js",
        assetFileNames: (info) => (info.name?.endsWith(".css") ? "assets/main.css" : "assets/[name][extname]"),
      },
    },
  },
  // The audio thread's module, named as fixed as the rest.
  worker: {
    format: "es",
    rollupOptions: { output: { entryFileNames: "assets/[name].js" } },
  },
  test: {
    environment: "jsdom",
    include: ["test/**/*.test.ts"],
  },
});
