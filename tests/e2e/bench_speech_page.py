#!/usr/bin/env python3
"""Speech into a page, printed, never asserted: the real client signed in against the dev service
streams one spoken answer at the cap (6,000,000 bytes, every byte value) from the cell to a page
script's channel. Per run: the time from the call to the first message and to the last one (the
end message []), the rate that makes over the whole answer, and how many messages carried it;
then the medians.

The cell answers from memory over loopback, so the figures are the client's: its reads, the
byte-value messages, their way through the shell and the page's handling of them. The page only
counts what it gets. The runs follow one unmeasured warm-up.

    bench_speech_page.py --client BIN --dev-service BIN [--runs N]
"""

import argparse
import os
import statistics
import sys
import tempfile
import uuid

sys.dont_write_bytecode = True  # no cache folder in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from app_e2e import Case, Harness, start_display  # noqa: E402
from dev_e2e import script, signed_in  # noqa: E402
from e2e import Processes  # noqa: E402

SPEECH_BYTES = 6_000_000
SPEECH_PATH = "/me/voice-conversation/speech"

# Times in milliseconds from just before the call, on the page's clock.
TIMED_SPEECH = """
  let messages = 0, bytes = 0, first = null, last = null;
  const channel = new __VANTOR__.Channel((m) => {
    const t = performance.now();
    if (first === null) first = t;
    if (m.length === 0) last = t;
    else { messages++; bytes += m.length; }
  });
  const t0 = performance.now();
  let error = null;
  try {
    await __VANTOR__.invoke('voice_request', {id: args[0], operation: 'speech', payload: {text: 'bench'},
                                              onChunk: channel});
  } catch (e) {
    error = e;
  }
  const answered = performance.now();
  channel.close();
  return {error, messages, bytes, first: first - t0, last: last - t0, answered: answered - t0};
"""


def one_run(s):
    got = s.wd.run_async(TIMED_SPEECH, str(uuid.uuid4()))
    if got["error"] is not None:
        raise RuntimeError("voice_request: %s" % got["error"])
    if got["bytes"] != SPEECH_BYTES:
        raise RuntimeError("the page got %d bytes" % got["bytes"])
    return got


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--client", required=True)
    ap.add_argument("--dev-service", required=True)
    ap.add_argument("--runs", type=int, default=5)
    opts = ap.parse_args()

    h = Harness()
    h.client = os.path.abspath(opts.client)
    h.dev_service = os.path.abspath(opts.dev_service)
    h.shots = tempfile.mkdtemp(prefix="vantor-bench-speech-shots-")
    display = Processes()
    c = None
    try:
        h.base_env = dict(os.environ, NO_AT_BRIDGE="1")
        if not h.base_env.get("DISPLAY"):
            h.base_env["DISPLAY"] = start_display(display)
        c = Case(h, "bench-speech")
        s = signed_in(c, service_args=("--control",))
        body = bytes(i * 31 % 256 for i in range(SPEECH_BYTES))
        script(s, "cell", SPEECH_PATH, method="POST", body=body, count=opts.runs + 1)
        one_run(s)
        runs = []
        print("speech into a page: %d bytes, %d runs after a warm-up" % (SPEECH_BYTES, opts.runs))
        for n in range(opts.runs):
            r = one_run(s)
            runs.append(r)
            print("  run %d: first message %7.1f ms, last %7.1f ms, answer %7.1f ms, %5.2f MB/s, %d messages"
                  % (n + 1, r["first"], r["last"], r["answered"], SPEECH_BYTES / r["last"] / 1000, r["messages"]))
        last = statistics.median(r["last"] for r in runs)
        print("median: time to the last message %.1f ms, %.2f MB/s, first message %.1f ms, %d messages"
              % (last, SPEECH_BYTES / last / 1000, statistics.median(r["first"] for r in runs),
                 statistics.median(r["messages"] for r in runs)))
        return 0
    finally:
        if c:
            c.close()
        display.stop_all()


if __name__ == "__main__":
    sys.exit(main())
