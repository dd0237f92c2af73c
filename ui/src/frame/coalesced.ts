// One run at a time; a call while one runs asks for one more run after it, so the last
// answer to land is always the newest.
export function coalesced<T>(run: () => Promise<T>): () => Promise<T> {
  let running: Promise<T> | null = null;
  let again = false;
  const go = (): Promise<T> => {
    if (running) {
      again = true;
      return running;
    }
    running = run().finally(() => {
      running = null;
      if (again) {
        again = false;
        void go();
      }
    });
    return running;
  };
  return go;
}
