"""Files dragged onto the main window from another program: its page lists and reads them."""

import os

from dev_e2e import signed_in
from e2e import DragSource, eq, wait_for
from dev_ui.drop import drag_source_program

MANIFEST = "return await __VANTOR__.invoke('file_drop_manifest', {});"
READ = """
  const b = await __VANTOR__.invoke('file_drop_read', {source: args[0], offset: args[1], len: args[2]});
  return {buffer: b instanceof ArrayBuffer, bytes: Array.from(new Uint8Array(b))};
"""


def drop_on_main(c, s, program, path):
    """Lets `path` go over the middle of main's page and waits for the manifest to list it."""
    inner = c.invoke("plugin:window|inner_position")["ok"]
    centre = s.wd.execute("return [Math.round(innerWidth / 2), Math.round(innerHeight / 2)];")
    x, y = inner["x"] + centre[0], inner["y"] + centre[1]
    with DragSource(c, program, 1100, 680, [path]) as source:
        source.drag_to([(x + 40, y + 40), (x + 10, y + 10), (x, y)])
    wait_for(lambda: len(s.wd.run_async(MANIFEST)["items"]) == 1, seconds=20, what="the dropped file's item")


def case_dropped_file_manifest_and_read(c):
    """A file let go over main leaves its page where it was; the page's manifest names it and a
    ranged read answers its bytes as an ArrayBuffer."""
    program = drag_source_program(c)
    s = signed_in(c)
    path = os.path.join(c.dir, "dropped", "report.bin")
    os.makedirs(os.path.dirname(path))
    data = bytes(range(256)) * 8 + b"end"
    with open(path, "wb") as f:
        f.write(data)
    page = s.wd.execute("return location.href;")
    eq(s.wd.run_async(MANIFEST), {"items": [], "totalBytes": 0, "skipped": 0}, "the manifest before a drop")

    drop_on_main(c, s, program, path)
    source_path = os.path.realpath(path)
    eq(s.wd.run_async(MANIFEST),
       {"items": [{"path": "report.bin", "size": len(data), "dir": False, "source": source_path}],
        "totalBytes": len(data), "skipped": 0}, "the manifest")
    eq(s.wd.run_async(READ, source_path, 2000, 100), {"buffer": True, "bytes": list(data[2000:])},
       "the last bytes of the file")
    eq(s.wd.run_async(READ, source_path, 0, 0), {"buffer": True, "bytes": []}, "a read of no bytes")
    eq(s.wd.execute("return location.href;"), page, "the page after the drop")


# A drop's files go to the publisher in 262,144-byte reads, each handed to a stream writer; here
# the writer keeps nothing, so the figure is the reads' own. Beside it the same file read directly
# in the largest pieces the core answers (it stops a read at 4 MiB), with no writer.
THROUGHPUT = """
  const [source, size] = args;
  // Reads the whole file in reads of at most `len` bytes, each handed to `write`.
  async function readAll(len, write) {
    const start = performance.now();
    let done = 0;
    while (done < size) {
      const b = await __VANTOR__.invoke('file_drop_read', {source, offset: done, len: Math.min(len, size - done)});
      if (b.byteLength === 0) throw new Error('the file changed while it was read');
      done += await write(new Uint8Array(b));
    }
    return [done, performance.now() - start];
  }
  const sink = {write: async (bytes) => bytes.length, close: async () => {}};
  const [sent, chunkedMs] = await readAll(262144, sink.write);
  await sink.close();
  const [direct, directMs] = await readAll(size, async (bytes) => bytes.length);
  return {sent, chunkedMs, direct, directMs};
"""


def case_dropped_file_read_throughput(c):
    """Prints, never asserts, how fast a dropped 64 MiB file is read for sending: in 262,144-byte
    reads into a stream writer with a null sink, and read directly in the largest pieces."""
    program = drag_source_program(c)
    s = signed_in(c)
    path = os.path.join(c.dir, "dropped", "big.bin")
    os.makedirs(os.path.dirname(path))
    size = 64 * 1024 * 1024
    with open(path, "wb") as f:
        f.write(os.urandom(size))
    drop_on_main(c, s, program, path)
    # Two passes over 64 MiB can take well over the usual script limit on a loaded machine.
    got = s.wd.run_async(THROUGHPUT, os.path.realpath(path), size, seconds=150)
    eq((got["sent"], got["direct"]), (size, size), "the bytes read both ways")
    mb = size / 1e6
    print("dropped file read: 262,144-byte reads into a null stream sink %.0f MB/s (%.0f ms); "
          "read directly %.0f MB/s (%.0f ms)"
          % (mb / (got["chunkedMs"] / 1e3), got["chunkedMs"], mb / (got["directMs"] / 1e3), got["directMs"]))


CASES = [case_dropped_file_manifest_and_read, case_dropped_file_read_throughput]
