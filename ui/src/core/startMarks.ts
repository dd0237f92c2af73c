// Start-up marks for the benchmarks: a benchmark run installs `__vantorMark` before the page
// loads and times each mark on the native clock. In every other run there is no marker and a
// mark costs one property read.
type Marker = (name: string) => void;

export function startMark(name: string): void {
  const marker = (globalThis as { __vantorMark?: unknown }).__vantorMark;
  if (typeof marker !== "function") return;
  try {
    (marker as Marker)(name);
  } catch {
    // a benchmark's marker never breaks the page
  }
}
