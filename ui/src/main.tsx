import { render } from "preact";
import { App } from "./App";
import "./styles.css";

export function mount(root: Element | null): boolean {
  if (!root) return false;
  render(<App />, root);
  return true;
}

mount(document.getElementById("root"));
