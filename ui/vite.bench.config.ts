import { defineConfig } from "vite";

// The size benchmarks' page: the real screens with a scripted bridge, built apart from the
// product (it never enters the asset table) and shown by the bare WebKitGTK window.
export default defineConfig({
  root: "bench",
  base: "./",
  build: { outDir: "../dist-bench", emptyOutDir: true },
});
