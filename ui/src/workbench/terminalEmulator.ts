// The terminal emulator library behind the Emulator the tab drives; loaded on demand, with its
// style sheet, as a chunk of its own. Only the fit add-on: nothing that reaches the system
// clipboard or opens links.
import { FitAddon } from "@xterm/addon-fit";
import { Terminal } from "@xterm/xterm";
import "@xterm/xterm/css/xterm.css";
import type { Emulator } from "./terminal";

export function createEmulator(): Emulator {
  const term = new Terminal({
    fontSize: 13,
    fontFamily: "ui-monospace, SFMono-Regular, Menlo, monospace",
    cursorBlink: true,
    theme: { background: "#0b0f17" },
    // Links in the output open nothing, and the library writes nothing to the console.
    linkHandler: { activate: () => undefined },
    logLevel: "off",
  });
  const fit = new FitAddon();
  term.loadAddon(fit);
  return {
    open: (element) => term.open(element),
    write: (data) => term.write(data),
    paste: (text) => term.paste(text),
    onData: (handler) => void term.onData(handler),
    onResize: (handler) => void term.onResize(handler),
    get cols() {
      return term.cols;
    },
    get rows() {
      return term.rows;
    },
    fit: () => fit.fit(),
    getSelection: () => term.getSelection(),
    focus: () => term.focus(),
    dispose: () => term.dispose(),
  };
}
