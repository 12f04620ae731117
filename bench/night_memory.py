"""Where the resident memory of a night goes.

A night is one fresh process that opens a store, runs run_maintenance(),
decay() and reflect(), and closes it. The store (bench/tagged_cycle.py's
tagged corpus, --corpus real for notes of real text, bench/real_text.py, or
--corpus bench for the end-to-end one) is written first by a process of its
own, one store() call at a time (timed), and closed. In the night's process a thread reads
/proc/self/statm every 20 ms; for each step the report gives the resident
memory above the interpreter's (measured before the open, with the module
imported) at the step's start, its peak during the step and at its end, per
record, and what the C library's allocator holds in use at the end
(mallinfo2: the rest of the resident heap is free room it has not given
back). The cycle's own climb follows, at each tenth of its time, then the
cycle's SDR counts, and the time of the cycle and of the night's three
passes against the time it took to store the records. The night's peak is
also given by the process's own high-water mark (VmHWM), which a top shorter
than the sampling interval cannot slip past.

    .venv/bin/python bench/night_memory.py                  # 100,000 notes
    .venv/bin/python bench/night_memory.py --n 300000
    .venv/bin/python bench/night_memory.py --n 20000 --corpus bench
    .venv/bin/python bench/night_memory.py --n 1000000 --corpus real

Goals: the peak of a night at most 8 KB per record at 100,000 and 300,000
records; the cycle at most the store time, the night's passes together at
most 1.2x.
"""

from __future__ import annotations

import argparse
import ctypes
import json
import os
import platform
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import corpus as corpus_mod  # noqa: E402
import real_text  # noqa: E402
from report_out import emit  # noqa: E402
from tagged_cycle import tagged_notes  # noqa: E402

PAGE = os.sysconf("SC_PAGE_SIZE")
STEPS = ("open", "run_maintenance", "decay", "reflect", "close")
# The cycle's phase timers, in the order the cycle runs them.
PHASES = ("level_fix", "decay", "reflect", "epistemic", "insights", "sdr_build", "belief", "concept", "causal",
          "policy", "consolidation", "cross_connections", "tasks_archival")


def resident() -> int:
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * PAGE


def high_water() -> int:
    # The kernel's own peak of resident memory for the process: it never
    # misses a short top between two samples.
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    raise RuntimeError("no VmHWM in /proc/self/status")


class MallInfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in
                ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks", "fordblks",
                 "keepcost")]


def heap_in_use() -> int | None:
    """Bytes the C library's allocator holds for live blocks, or None."""
    try:
        libc = ctypes.CDLL(None)
        f = libc.mallinfo2
    except (OSError, AttributeError):
        return None
    f.restype = MallInfo2
    m = f()
    return m.uordblks + m.hblkhd


def fill(kind: str, path: str, n: int) -> dict:
    from vesk._core import Vesk

    if kind == "bench":
        records = [(r.content, list(r.tags), r.namespace) for r in corpus_mod.make_corpus(n)]
    else:
        notes = real_text.real_notes(n) if kind == "real" else tagged_notes(n)
        records = [(text, tags, "default") for text, tags in notes]
    v = Vesk(path)
    t0 = time.perf_counter()
    for content, tags, namespace in records:
        v.store(content, tags=tags, namespace=namespace)
    store_s = time.perf_counter() - t0
    t0 = time.perf_counter()
    v.close()
    return {"store_s": store_s, "close_s": time.perf_counter() - t0}


def night(path: str) -> dict:
    from vesk._core import Vesk

    samples: list = []  # (seconds, bytes)
    stop = threading.Event()

    def sampler() -> None:
        while not stop.is_set():
            samples.append((time.perf_counter(), resident()))
            stop.wait(0.02)

    base = resident()
    thread = threading.Thread(target=sampler, daemon=True)
    thread.start()
    steps = []
    store = None

    def run(name: str, step) -> None:
        start = (time.perf_counter(), resident())
        step()
        end = (time.perf_counter(), resident())
        steps.append({"name": name, "t0": start[0], "t1": end[0], "rss0": start[1], "rss1": end[1],
                      "heap1": heap_in_use()})

    def do_open() -> None:
        nonlocal store
        store = Vesk(path)

    report = None

    def do_cycle() -> None:
        nonlocal report
        report = store.run_maintenance()

    run("open", do_open)
    run("run_maintenance", do_cycle)
    run("decay", lambda: store.decay())
    run("reflect", lambda: store.reflect())
    run("close", lambda: store.close())
    time.sleep(0.2)  # the last samples after the close (the background frees)
    stop.set()
    thread.join()
    after = resident()
    for s in steps:
        inside = [b for t, b in samples if s["t0"] <= t <= s["t1"]]
        s["peak"] = max(inside + [s["rss0"], s["rss1"]])
        s["seconds"] = s["t1"] - s["t0"]
    cycle = next(s for s in steps if s["name"] == "run_maintenance")
    tenths = []
    for k in range(1, 11):
        edge = cycle["t0"] + (cycle["t1"] - cycle["t0"]) * k / 10
        lo = cycle["t0"] + (cycle["t1"] - cycle["t0"]) * (k - 1) / 10
        inside = [b for t, b in samples if lo <= t <= edge]
        tenths.append(max(inside) if inside else None)
    h = report.hotspots
    return {"base": base, "steps": steps, "cycle_tenths": tenths, "after_close": after,
            "peak": max(b for _, b in samples), "high_water": high_water(), "sdr_computed": h.sdr_vectors_computed,
            "sdr_reused": h.sdr_vectors_reused, "cycle_total_ms": report.timings.total_ms,
            "dominant": f"{h.dominant_phase} {h.dominant_phase_ms / 1000:.1f} s",
            "phases_ms": {name: round(getattr(report.timings, name + "_ms"), 1) for name in PHASES}}


def run_self(*args: str) -> str:
    # -S passed on: a build put first on PYTHONPATH (to measure another
    # commit's module beside this one) is then not shadowed by the venv's.
    flags = ["-S"] if sys.flags.no_site else []
    proc = subprocess.run([sys.executable, *flags, __file__, *args], capture_output=True, text=True)
    if proc.returncode != 0:
        raise RuntimeError(f"worker failed:\n{proc.stderr}")
    return proc.stdout


def main() -> None:
    if len(sys.argv) > 1 and sys.argv[1] == "--fill":
        print(json.dumps(fill(sys.argv[2], sys.argv[3], int(sys.argv[4]))))
        return
    if len(sys.argv) > 1 and sys.argv[1] == "--night":
        print(json.dumps(night(sys.argv[2])))
        return
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--n", type=int, default=100_000, help="records in the store")
    ap.add_argument("--corpus", choices=("tagged", "real", "bench"), default="tagged")
    ap.add_argument("--out", help="also write the report to this file")
    args = ap.parse_args()

    load = os.getloadavg()[0]
    parent = tempfile.mkdtemp(prefix="vesk-night-memory-")
    try:
        path = os.path.join(parent, "store")
        t0 = time.perf_counter()
        filled = json.loads(run_self("--fill", args.corpus, path, str(args.n)).strip().splitlines()[-1])
        fill_s = time.perf_counter() - t0
        r = json.loads(run_self("--night", path).strip().splitlines()[-1])
    finally:
        shutil.rmtree(parent, ignore_errors=True)

    n = args.n
    base = r["base"]

    def kb(b: int | None) -> str:
        return "-" if b is None else f"{(b - base) / n / 1000:6.1f}"

    source = f" ({real_text.source_digest()})" if args.corpus == "real" else ""
    lines = [f"bench/night_memory.py --n {n} --corpus {args.corpus}{source}, {platform.machine()}, "
             f"{os.cpu_count()} cores, "
             f"Python {platform.python_version()}; load average {load:.1f} at the start, "
             f"{os.getloadavg()[0]:.1f} at the end.",
             f"{n:,} records stored by a process of their own in {filled['store_s']:.1f} s (store() calls; "
             f"the close {filled['close_s']:.1f} s, the whole process {fill_s:.1f} s); the night's process starts "
             f"at {base / 1e6:.0f} MB resident.",
             "Resident memory above the interpreter's, KB per record (heap in use: the allocator's live blocks):",
             "step                 s   start    peak     end   heap in use"]
    for s in r["steps"]:
        heap = "-" if s["heap1"] is None else f"{s['heap1'] / n / 1000:6.1f}"
        lines.append(f"{s['name']:<15} {s['seconds']:6.2f}  {kb(s['rss0'])}  {kb(s['peak'])}  {kb(s['rss1'])}"
                     f"   {heap}")
    lines.append("run_maintenance, peak in each tenth of its time: "
                 + " ".join(kb(b).strip() for b in r["cycle_tenths"]))
    lines.append(f"peak of the night {kb(r['peak']).strip()} KB/record ({(r['peak'] - base) / 1e6:.0f} MB); "
                 f"0.2 s after the close {kb(r['after_close']).strip()} KB/record.")
    lines.append(f"the process's own peak (VmHWM, above the same start): {kb(r['high_water']).strip()} KB/record "
                 f"({(r['high_water'] - base) / 1e6:.0f} MB); the 20 ms samples can miss a short top.")
    seconds = {s["name"]: s["seconds"] for s in r["steps"]}
    store_s = filled["store_s"]
    passes = seconds["run_maintenance"] + seconds["decay"] + seconds["reflect"]
    lines.append(f"cycle: {r['sdr_computed']:,} SDRs encoded, {r['sdr_reused']:,} reused; total_ms "
                 f"{r['cycle_total_ms'] / 1000:.1f} s, dominant phase {r['dominant']}.")
    lines.append("cycle phases, s: " + ", ".join(f"{k} {v / 1000:.2f}" for k, v in r["phases_ms"].items()))
    lines.append(f"against the store time {store_s:.1f} s: the cycle {seconds['run_maintenance']:.1f} s "
                 f"({seconds['run_maintenance'] / store_s:.2f}x, goal at most 1x); the night's passes "
                 f"{passes:.1f} s ({passes / store_s:.2f}x, goal at most 1.2x).")
    emit("\n".join(lines) + "\n", args.out)


if __name__ == "__main__":
    main()
