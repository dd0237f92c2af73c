import { defineConfig } from "vite";
import { frameSalt } from "./scripts/frameSalt.mjs";

// The size benchmarks' page: the real screens with a scripted bridge, built apart from the
// product (it never enters the asset table) and shown by the bare WebKitGTK window.
export default defineConfig({
  root: "bench",
  base: "./",
  build: { outDir: "../dist-bench", emptyOutDir: true },
  define: {
    __VANTOR_VOICE_TICKET_PREFIX__: JSON.stringify(process.env.VANTOR_VOICE_TICKET_PREFIX ?? "vtk1_"),
    __LIVEKIT_FRAME_SALT__: JSON.stringify(frameSalt()),
  },
});
