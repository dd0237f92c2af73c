// Seal and open throughput of the screen encryption's records: 200-byte messages (padded as
// the viewer pads them) and 64 KiB file records. `e2ee` is the built encryption chunk; the same
// text runs in Node (node.mjs) and, pasted by tests/e2e/ui_e2e.py, in the client's page.
// Figures only: nothing is asserted.
export async function e2eeThroughput(e2ee, crypto, seconds) {
  const subtle = crypto.subtle;
  const key = await subtle.importKey("raw", crypto.getRandomValues(new Uint8Array(32)), "AES-GCM", false, [
    "encrypt",
    "decrypt",
  ]);
  const base = {
    subtle,
    random: (b) => crypto.getRandomValues(b),
    key,
    sender: "publisher-1",
    receiver: "viewer-1",
  };
  const cases = [
    { name: "message 200 B", payload: 200, plain: e2ee.pad(new Uint8Array(200)), kind: 118, context: "" },
    {
      name: "file record 64 KiB",
      payload: 65536,
      plain: new Uint8Array(65536),
      kind: 86,
      context: "f\u0000a.bin",
    },
  ];
  const rows = [];
  const timed = async (step) => {
    // Warm up, then as many as fit in the time.
    for (let i = 0; i < 20; i++) await step(i);
    let n = 0;
    const start = performance.now();
    let elapsed = 0;
    while (elapsed < seconds * 1000) {
      await step(n++);
      elapsed = performance.now() - start;
    }
    return { n, ms: elapsed };
  };
  for (const c of cases) {
    const sealing = { ...base, context: c.context };
    const seal = await timed((i) => e2ee.sealRecord(sealing, c.kind, 0, BigInt(i), c.plain));
    const record = await e2ee.sealRecord(sealing, c.kind, 0, 0n, c.plain);
    const open = await timed(() => e2ee.openRecord(sealing, record));
    for (const [what, { n, ms }] of [
      ["seal", seal],
      ["open", open],
    ]) {
      const perSecond = (n * 1000) / ms;
      rows.push({
        scenario: `${what} ${c.name}`,
        records_per_s: Math.round(perSecond),
        mb_per_s: Math.round(((perSecond * c.payload) / 1e6) * 10) / 10,
      });
    }
  }
  return rows;
}
