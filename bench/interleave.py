#!/usr/bin/env python3
"""Times several commands in one interleaved run, for the parallel-scan figures
(scripts/bench_parallel.sh): every round runs each command once, in order, so that a machine
whose speed drifts shifts every row alike. Prints a Markdown table: median wall time, spread
(min to max), ratio of the median to the first row's (x LABEL), peak resident memory (GNU time's maximum
RSS), runs.

    interleave.py --runs N [--title T] LABEL=COMMAND...
"""

import argparse
import os
import shlex
import statistics
import subprocess
import tempfile
import time


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--runs", type=int, default=9)
    p.add_argument("--title", default="")
    p.add_argument("rows", nargs="+", help="LABEL=COMMAND")
    args = p.parse_args()
    rows = [r.split("=", 1) for r in args.rows]
    times = {label: [] for label, _ in rows}
    rss = {label: 0 for label, _ in rows}
    rss_file = tempfile.NamedTemporaryFile(prefix="interleave-rss-", delete=False)
    rss_file.close()
    for _ in range(args.runs):
        for label, command in rows:
            cmd = ["/usr/bin/time", "-f", "%M", "-o", rss_file.name] + shlex.split(command)
            with open(os.devnull, "wb") as out:
                t0 = time.perf_counter()
                subprocess.run(cmd, stdout=out, stderr=subprocess.DEVNULL)
                t1 = time.perf_counter()
            times[label].append(t1 - t0)
            try:
                rss[label] = max(rss[label], int(open(rss_file.name).read().split()[-1]))
            except (ValueError, IndexError):
                pass
    os.unlink(rss_file.name)
    base = statistics.median(times[rows[0][0]])
    if args.title:
        print("### " + args.title + "\n")
    print("| command | median s | spread s (min-max) | x %s | peak RSS MiB | runs |" % rows[0][0])
    print("|---|---:|---:|---:|---:|---:|")
    for label, _ in rows:
        t = times[label]
        m = statistics.median(t)
        print("| %s | %.3f | %.3f-%.3f | %.2f | %.1f | %d |"
              % (label, m, min(t), max(t), m / base, rss[label] / 1024.0, len(t)))
    print()


if __name__ == "__main__":
    main()
