"""How long a store() waits while maintenance runs.

A store of N short tagged notes (bench/tagged_cycle.py's corpus) is written;
then the calling thread runs run_maintenance(), decay() and reflect() one
after the other while a second Python thread calls store() with further notes
of the same kind every few milliseconds, timing each call. Prints the number
of calls made during the three passes and their latency: median, 99th
percentile and worst, with the time each pass took and how many journal
compactions it made (the journal's size falling).

    .venv/bin/python bench/store_during_cycle.py                 # 100,000 notes
    .venv/bin/python bench/store_during_cycle.py --n 10000 --rounds 2

Goal: a store() made during a cycle waits at most what one pass's journal
batch takes to write, not for a whole pass or a compaction of the journal.
"""

from __future__ import annotations

import argparse
import os
import platform
import shutil
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tagged_cycle import tagged_notes  # noqa: E402
from report_out import emit  # noqa: E402

from vesk._core import Vesk  # noqa: E402


def percentile(sorted_values: list, q: float) -> float:
    if not sorted_values:
        return float("nan")
    return sorted_values[min(len(sorted_values) - 1, int(q * len(sorted_values)))]


def main() -> None:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--n", type=int, default=100_000, help="notes stored before the passes")
    p.add_argument("--interval-ms", type=float, default=5.0, help="pause between two timed store() calls")
    p.add_argument("--rounds", type=int, default=1, help="run_maintenance + decay + reflect this many times")
    p.add_argument("--out", help="also write the report to this file")
    args = p.parse_args()

    # The notes stored during the passes follow the first N of the same corpus.
    extra = max(2000, int(args.rounds * 60_000 / args.interval_ms))
    notes = tagged_notes(args.n + extra)
    parent = tempfile.mkdtemp(prefix="vesk-store-cycle-")
    path = os.path.join(parent, "store")
    load = os.getloadavg()[0]
    try:
        v = Vesk(path)
        start = time.perf_counter()
        for text, tags in notes[: args.n]:
            v.store(text, tags=tags)
        fill_s = time.perf_counter() - start

        latencies: list = []
        stop = threading.Event()

        def storer() -> None:
            i = args.n
            while not stop.is_set() and i < len(notes):
                text, tags = notes[i]
                t0 = time.perf_counter()
                v.store(text, tags=tags)
                latencies.append(time.perf_counter() - t0)
                i += 1
                stop.wait(args.interval_ms / 1000)

        journal = os.path.join(path, "brain.cog")
        passes = []
        thread = threading.Thread(target=storer)
        thread.start()
        try:
            for _ in range(args.rounds):
                for name, step in (("run_maintenance", v.run_maintenance), ("decay", v.decay),
                                   ("reflect", v.reflect)):
                    size_before = os.path.getsize(journal)
                    t0 = time.perf_counter()
                    step()
                    took = time.perf_counter() - t0
                    size_after = os.path.getsize(journal)
                    passes.append((name, took, size_before, size_after))
        finally:
            stop.set()
            thread.join()
        v.close()
    finally:
        shutil.rmtree(parent, ignore_errors=True)

    ms = sorted(x * 1000 for x in latencies)
    lines = [f"bench/store_during_cycle.py --n {args.n} --interval-ms {args.interval_ms:g} --rounds {args.rounds}, "
             f"{platform.machine()}, {os.cpu_count()} cores, Python {platform.python_version()}; load average "
             f"{load:.1f} at the start, {os.getloadavg()[0]:.1f} at the end.",
             f"{args.n:,} notes stored in {fill_s:.1f} s.",
             "pass               s   journal MB before -> after"]
    for name, took, before, after in passes:
        lines.append(f"{name:<15} {took:6.2f}   {before / 1e6:8.1f} -> {after / 1e6:8.1f}"
                     f"{'  (compacted)' if after < before else ''}")
    lines.append(f"store() during the passes: {len(ms)} calls, p50 {percentile(ms, 0.50):.2f} ms, "
                 f"p99 {percentile(ms, 0.99):.2f} ms, worst {ms[-1] if ms else float('nan'):.2f} ms")
    text = "\n".join(lines) + "\n"
    emit(text, args.out)


if __name__ == "__main__":
    main()
