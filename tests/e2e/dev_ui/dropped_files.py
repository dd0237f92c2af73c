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

    inner = c.invoke("plugin:window|inner_position")["ok"]
    centre = s.wd.execute("return [Math.round(innerWidth / 2), Math.round(innerHeight / 2)];")
    x, y = inner["x"] + centre[0], inner["y"] + centre[1]
    with DragSource(c, program, 1100, 680, [path]) as source:
        source.drag_to([(x + 40, y + 40), (x + 10, y + 10), (x, y)])

    wait_for(lambda: len(s.wd.run_async(MANIFEST)["items"]) == 1, seconds=20, what="the dropped file's item")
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
  const CHUNK = 262144;
  const sink = {write: async (bytes) => bytes.length, close: async () => {}};
  let start = performance.now();
  let sent = 0;
  for (let offset = 0; offset < size; offset += CHUNK) {
    const b = await __VANTOR__.invoke('file_drop_read', {source, offset, len: Math.min(CHUNK, size - offset)});
    if (b.byteLength === 0) throw new Error('the file changed while it was read');
    sent += await sink.write(new Uint8Array(b));
  }
  await sink.close();
  const chunkedMs = performance.now() - start;
  start = performance.now();
  let direct = 0;
  for (;;) {
    const b = await __VANTOR__.invoke('file_drop_read', {source, offset: direct, len: size - direct});
    if (b.byteLength === 0) break;
    direct += b.byteLength;
  }
  const directMs = performance.now() - start;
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
    inner = c.invoke("plugin:window|inner_position")["ok"]
    centre = s.wd.execute("return [Math.round(innerWidth / 2), Math.round(innerHeight / 2)];")
    x, y = inner["x"] + centre[0], inner["y"] + centre[1]
    with DragSource(c, program, 1100, 680, [path]) as source:
        source.drag_to([(x + 40, y + 40), (x + 10, y + 10), (x, y)])
    wait_for(lambda: len(s.wd.run_async(MANIFEST)["items"]) == 1, seconds=20, what="the dropped file's item")
    got = s.wd.run_async(THROUGHPUT, os.path.realpath(path), size)
    eq((got["sent"], got["direct"]), (size, size), "the bytes read both ways")
    mb = size / 1e6
    print("dropped file read: 262,144-byte reads into a null stream sink %.0f MB/s (%.0f ms); "
          "read directly %.0f MB/s (%.0f ms)"
          % (mb / (got["chunkedMs"] / 1e3), got["chunkedMs"], mb / (got["directMs"] / 1e3), got["directMs"]))


CASES = [case_dropped_file_manifest_and_read, case_dropped_file_read_throughput]
