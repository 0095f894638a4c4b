#!/usr/bin/env python3
"""Times one command several times and reports its wall time and peak resident memory, for the
whole-process benchmark (scripts/bench.sh).

    measure.py run --label L --runs N [--budget S] [--stdout FILE] [--results FILE] -- CMD...
        Runs CMD N times (fewer when the runs so far took more than S seconds), its standard
        output going to FILE (default /dev/null). Appends one JSON line to --results and prints
        a summary line. The time is wall time from fork to wait. Peak memory is the command's
        maximum resident set as GNU time reports it: a child forked from Python itself would
        count Python's own pages, which it inherits until it execs.
    measure.py table --results FILE --baseline LABEL [--title T]
        Prints a Markdown table of the results: median, spread (min to max), ratio of the median
        to the baseline's median, peak resident memory, runs.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time


def run(args):
    times, rss, status = [], [], 0
    stderr_tail = ""
    started = time.perf_counter()
    rss_file = tempfile.NamedTemporaryFile(prefix="measure-rss-", delete=False)
    rss_file.close()
    cmd = ["/usr/bin/time", "-f", "%M", "-o", rss_file.name] + args.cmd
    for i in range(args.runs):
        with open(args.stdout, "wb") as out:
            t0 = time.perf_counter()
            proc = subprocess.run(cmd, stdout=out, stderr=subprocess.PIPE)
            t1 = time.perf_counter()
        err = proc.stderr
        times.append(t1 - t0)
        try:
            rss.append(int(open(rss_file.name).read().split()[-1]))  # KiB
        except (ValueError, IndexError):
            rss.append(0)
        status = status or proc.returncode
        stderr_tail = err.decode("utf-8", "replace").strip().splitlines()[-1:] or [""]
        stderr_tail = stderr_tail[0]
        if i + 1 < args.runs and time.perf_counter() - started > args.budget:
            break
    os.unlink(rss_file.name)
    result = {
        "label": args.label,
        "cmd": " ".join(args.cmd),
        "runs": len(times),
        "median": statistics.median(times),
        "min": min(times),
        "max": max(times),
        "rss_kib": max(rss),
        "status": status,
        "stderr": stderr_tail,
        "note": args.note or "",
    }
    if args.results:
        with open(args.results, "a") as f:
            f.write(json.dumps(result) + "\n")
    print("%-36s median %8.3f s  (%.3f-%.3f, %d runs)  peak %7.1f MiB  exit %d  %s"
          % (args.label, result["median"], result["min"], result["max"], result["runs"],
             result["rss_kib"] / 1024.0, status, stderr_tail), flush=True)
    return 0


def table(args):
    rows = [json.loads(line) for line in open(args.results) if line.strip()]
    base = next((r for r in rows if r["label"] == args.baseline), None)
    if args.title:
        print("### " + args.title)
        print()
    print("| command | median s | spread s (min-max) | x cat | peak RSS MiB | runs | note |")
    print("|---|---:|---:|---:|---:|---:|---|")
    for r in rows:
        ratio = r["median"] / base["median"] if base else float("nan")
        note = r["note"]
        if r["stderr"]:  # the peers say how many messages they saw
            note = (note + "; " if note else "") + r["stderr"]
        if r["status"] != 0:
            note = ("exit %d; " % r["status"]) + note
        print("| %s | %.3f | %.3f-%.3f | %.1f | %.1f | %d | %s |"
              % (r["label"], r["median"], r["min"], r["max"], ratio, r["rss_kib"] / 1024.0,
                 r["runs"], note))
    print()
    return 0


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="what", required=True)
    p = sub.add_parser("run")
    p.add_argument("--label", required=True)
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--budget", type=float, default=60.0)
    p.add_argument("--stdout", default="/dev/null")
    p.add_argument("--results")
    p.add_argument("--note")
    p.add_argument("cmd", nargs=argparse.REMAINDER)
    t = sub.add_parser("table")
    t.add_argument("--results", required=True)
    t.add_argument("--baseline", default="cat")
    t.add_argument("--title")
    args = parser.parse_args()
    if args.what == "run":
        if args.cmd and args.cmd[0] == "--":
            args.cmd = args.cmd[1:]
        return run(args)
    return table(args)


if __name__ == "__main__":
    sys.exit(main())
