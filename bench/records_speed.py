#!/usr/bin/python3
"""Times listing one mailbox's records through each way the project offers, beside cat and the
standard library's mailbox.mbox, and prints a Markdown table (bench/README.md has the figures).

    build-bench/bench/gen_bench_mailbox --size 1G -o /tmp/big.mbox
    /usr/bin/python3 bench/records_speed.py --build build-bench /tmp/big.mbox

Each row is the best of --runs runs on a cached file, but mailbox.mbox's, which runs once (it
takes minutes on a large file; --no-mailbox leaves it out). Rows:

  cat                          cat FILE > /dev/null
  tool list                    mboxfilter list --format json FILE > /dev/null
  tool count                   mboxfilter count FILE
  C API records                the C lister over libmboxfilter-host, records read, not printed
  C API JSON                   the same, printing JSON Lines as the tool does
  Python records               for m in mboxfilter.open(FILE): the Record objects made
  Python batches only          the package's mbx_next calls alone, no Record made
  Python count                 mboxfilter.count(FILE)
  Python with extra fields     the same iteration with extra_fields=True (each header block
                               copied out and read with GMime)
  mailbox.mbox + email.header  for msg in mailbox.mbox(FILE): Subject, From and Date decoded
"""

from __future__ import annotations

import argparse
import ctypes
import email.header
import mailbox
import os
import pathlib
import subprocess
import sys
import time
from typing import Callable, List, Tuple

ROOT = pathlib.Path(__file__).resolve().parents[1]


def best(runs: int, fn: Callable[[], int]) -> Tuple[float, int]:
    times: List[float] = []
    count = 0
    for _ in range(runs):
        t = time.perf_counter()
        count = fn()
        times.append(time.perf_counter() - t)
    return min(times), count


def run(cmd: List[str], stdout=subprocess.DEVNULL) -> Callable[[], int]:
    def go() -> int:
        out = subprocess.run(cmd, stdout=subprocess.PIPE if stdout is None else stdout, check=True)
        return int(out.stdout.split()[0]) if stdout is None else -1

    return go


def python_records(path: str, **options: bool) -> Callable[[], int]:
    import mboxfilter

    def go() -> int:
        n = 0
        with mboxfilter.open(path, **options) as box:
            for m in box:
                n += 1
        return n

    return go


def python_batches(path: str) -> Callable[[], int]:
    import mboxfilter
    from mboxfilter import _native

    def go() -> int:
        lib = _native.library()
        with mboxfilter.open(path) as box:
            batch = (_native.Record * 1024)()
            filled = ctypes.c_size_t()
            n = 0
            while True:
                rc = lib.mbx_next(box._box, ctypes.addressof(batch), 1024, ctypes.byref(filled))
                if rc != 0 or filled.value == 0:
                    return n
                n += filled.value

    return go


def python_count(path: str) -> Callable[[], int]:
    import mboxfilter

    return lambda: mboxfilter.count(path)


def decoded(value: object) -> str:
    if value is None:
        return ""
    try:
        return str(email.header.make_header(email.header.decode_header(str(value))))
    except Exception:  # raw 8-bit text or a broken encoded word, as such scripts meet
        return str(value)


def mailbox_mbox(path: str) -> Callable[[], int]:
    def go() -> int:
        n = 0
        for msg in mailbox.mbox(path, create=False):
            decoded(msg["subject"])
            decoded(msg["from"])
            decoded(msg["date"])
            n += 1
        return n

    return go


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("mailbox")
    ap.add_argument("--build", default=str(ROOT / "build-bench"), help="a build directory")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--no-mailbox", action="store_true", help="leave out mailbox.mbox")
    args = ap.parse_args()
    build = pathlib.Path(args.build)
    path = args.mailbox
    os.environ.setdefault("MBOXFILTER_HOST_LIBRARY", str(build / "libmboxfilter-host.so.1"))
    sys.path.insert(0, str(ROOT / "python"))
    tool = str(build / "tool" / "mboxfilter")
    lister = str(build / "tests" / "hostlib" / "mbox_capi_list")

    subprocess.run(["cat", path], stdout=subprocess.DEVNULL, check=True)  # into the page cache
    rows = [
        ("cat", run(["cat", path])),
        ("tool list --format json", run([tool, "list", "--format", "json", path])),
        ("tool count", run([tool, "count", path], stdout=None)),
        ("C API records (not printed)", run([lister, "-q", path], stdout=None)),
        ("C API JSON Lines", run([lister, path])),
        ("Python records", python_records(path)),
        ("Python batches only", python_batches(path)),
        ("Python count", python_count(path)),
        ("Python with extra fields", python_records(path, extra_fields=True)),
    ]
    if not args.no_mailbox:
        rows.append(("mailbox.mbox + email.header", mailbox_mbox(path)))

    size = os.path.getsize(path)
    results = {}
    print("| way | seconds | MiB/s | messages | vs cat |")
    print("|---|---:|---:|---:|---:|")
    for name, fn in rows:
        seconds, count = best(1 if name.startswith("mailbox") else args.runs, fn)
        results[name] = (seconds, count)
        cat = results["cat"][0]
        shown = "" if count < 0 else "{:,}".format(count)
        print(
            "| %s | %.3f | %.0f | %s | %.1f |"
            % (name, seconds, size / seconds / 2**20, shown, seconds / cat)
        )
        sys.stdout.flush()

    records = results["Python records"][1]
    c_api = results["C API records (not printed)"][0]
    py = results["Python records"][0]
    batches = results["Python batches only"][0]
    print()
    print(
        "binding overhead: %.2f us per record (%.0f records/s), of which %.2f us to make the "
        "Record objects" % ((py - c_api) / records * 1e6, records / (py - c_api),
                            (py - batches) / records * 1e6)
    )
    if "mailbox.mbox + email.header" in results:
        mb_seconds, mb_count = results["mailbox.mbox + email.header"]
        print(
            "mailbox.mbox: %d messages (the filter: %d); the package is %.0f times faster"
            % (mb_count, records, mb_seconds / py)
        )
    return 0


if __name__ == "__main__":
    sys.exit(main())
