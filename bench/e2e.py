"""End-to-end benchmark: Vesk against the stores an agent would use instead.

For each corpus size N and each system, fresh worker processes run:

  build  store the N records one call at a time, then close;
  open   (twice) open the store, ask one question and close it, the open
         and the question timed;
  serve  open the store, answer the queries on 1 and on 4 threads, close.

The open and the first recall after it are the medians of the three
opens (the two open workers' and the serve worker's): a single open of a
hundred milliseconds varies by a tenth from one process to the next on a
shared machine, and a single first recall by half. Vesk's store is also
opened three times pinned to two cores (taskset), up to N = 100,000, for
the goal that compares that open with the open on all cores.

Each worker measures its own peak resident memory above what it held
before the store was touched, so the systems' peaks never mix. Disk usage is
measured between the two workers. The results are written as markdown
tables (median and p95 per operation, Vesk's ratio against each peer, the
goals beside the figures) and a plot of recall latency against N.

    python bench/e2e.py            # N = 10,000 and 100,000
    python bench/e2e.py --quick    # N = 2,000, a smoke run
    python bench/e2e.py --corpus standard,short   # both corpora, one table each
    python bench/e2e.py --sizes 10000,100000,1000000 --out bench/results/scale.md

The corpora (bench/corpus.py): "standard", notes of 80 to 400 characters,
"short", the same kinds of facts in notes of 60 to 80 characters, and
"real", notes of real text's words and n-grams (bench/real_text.py).

Above 100,000 records only Vesk and SQLite FTS5 run; the other systems are
skipped at those sizes with a note (LARGEST below says why).
"""

from __future__ import annotations

import argparse
import array
import datetime as _dt
import gc
import json
import os
import pickle
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
RESULTS = os.path.join(HERE, "results")
sys.path.insert(0, HERE)

import corpus as corpus_mod  # noqa: E402
from phase_clock import PhaseClock  # noqa: E402

# (key, label, kind); kind "vesk" or "peer".
SYSTEMS = [
    ("vesk", "Vesk", "vesk"),
    ("vesk-enc", "Vesk (encrypted)", "vesk"),
    ("vesk-emb", "Vesk (+embeddings)", "vesk"),
    ("fts5", "SQLite FTS5", "peer"),
    ("bm25s", "bm25s (in-memory)", "peer"),
    ("tantivy", "Tantivy", "peer"),
    ("chroma", "Chroma", "peer"),
]
LABEL = {k: lbl for k, lbl, _ in SYSTEMS}
VESK_VARIANT = {"vesk": "plain", "vesk-enc": "encrypted", "vesk-emb": "embeddings"}
THREADS = 4
# The largest N each system is run at, and why; the rest run at any size.
LARGEST = {
    "vesk-enc": (100_000, "the encrypted variant is measured up to 100,000 records"),
    "vesk-emb": (100_000, "384-dimension vectors of a million records do not fit this machine's memory "
                          "beside the store"),
    "bm25s": (100_000, "no incremental insert: the in-memory index is rebuilt whole"),
    "chroma": (100_000, "about 80 stores per second: a million records would take hours"),
}
CORPUS_TITLE = {"standard": "Standard corpus", "short": "Short-text corpus", "real": "Real-text corpus"}
CORPUS_SETUP = {
    "standard": "the standard corpus holds memory-like notes of 80 to 400 characters (mean about 200) "
                "in 12 topics and 4 namespaces, with tags and metadata",
    "short": "the short-text corpus holds terse notes of 60 to 80 characters (median about 65) "
             "stating the same kinds of facts in the same topics and namespaces, with the same tags, "
             "metadata and questions",
    "real": "the real-text corpus holds notes written by a word chain learnt from real package "
            "descriptions (bench/real_text.py; median about 64 characters), two of eight tags each, "
            "in one namespace; a note's question is its first four words",
}
WARM_UP = corpus_mod.Query("warm up the reader before timing", "default", -1)


# ---------------------------------------------------------------- measuring

def _status_kb(field: str) -> int:
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def _reset_peak() -> bool:
    """Reset the process's peak RSS to its current RSS (Linux clear_refs 5)."""
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        return True
    except OSError:
        return False


class MemoryWatch:
    """Peak RSS above a baseline taken when the watch starts."""

    def __init__(self):
        gc.collect()
        self.reset = _reset_peak()
        self.base = _status_kb("VmRSS")
        self.peak_before = _status_kb("VmHWM")

    def current(self) -> int:
        return max(0, _status_kb("VmRSS") - self.base) * 1024

    def peak(self) -> int:
        # Without clear_refs the recorded peak may predate the watch; the
        # figure is then an upper bound.
        return max(0, _status_kb("VmHWM") - self.base) * 1024


def summary(lat: list) -> dict:
    if not lat:
        return {"n": 0}
    s = sorted(lat)
    p95 = s[min(len(s) - 1, int(round(0.95 * (len(s) - 1))))]
    return {"n": len(s), "median_ms": 1e3 * statistics.median(s), "p95_ms": 1e3 * p95,
            "mean_ms": 1e3 * statistics.fmean(s)}


def dir_bytes(path: str) -> int:
    total = 0
    for dirpath, _, files in os.walk(path):
        for name in files:
            try:
                total += os.lstat(os.path.join(dirpath, name)).st_size
            except OSError:
                pass
    return total


# ---------------------------------------------------------------- workers

def _make_system(key: str, args):
    import systems
    from embedder import HashingEmbedder
    if key in VESK_VARIANT:
        emb = HashingEmbedder() if key == "vesk-emb" else None
        return systems.Vesk(VESK_VARIANT[key], emb, args.text_budget)
    if key == "fts5":
        return systems.SqliteFts5()
    if key == "bm25s":
        import bm25s  # noqa: F401 - loaded before the memory baseline
        return systems.Bm25s()
    if key == "tantivy":
        import tantivy  # noqa: F401
        return systems.Tantivy()
    if key == "chroma":
        import chromadb  # noqa: F401
        return systems.Chroma(HashingEmbedder())
    raise ValueError(f"unknown system {key!r}")


def _import_for(key: str):
    """Import what the system needs before the memory baseline."""
    if key in VESK_VARIANT:
        import vesk  # noqa: F401


def _system_first(args):
    """The system under test, made before the corpus is read. Making it
    imports numpy (the embedder) and the system's own modules: numpy's
    BLAS starts a thread per core that spins for tens of milliseconds
    before it sleeps, which would fall on whatever runs next. Reading the
    corpus takes longer than that."""
    _import_for(args.system)
    return _make_system(args.system, args)


def worker_build(args) -> dict:
    sysm = _system_first(args)
    with open(args.data, "rb") as f:
        data = pickle.load(f)
    records = data["corpus"]
    n = len(records)
    tail = n
    if args.system == "chroma" and args.vector_timed_tail and n > args.vector_timed_tail:
        tail = args.vector_timed_tail
    mem = MemoryWatch()
    out = {"n": n, "timed": tail, "peak_reset": mem.reset}

    t_all = time.perf_counter()
    sysm.create(args.store)
    bulk = n - tail
    if bulk:
        t = time.perf_counter()
        for i in range(0, bulk, 500):
            sysm.store_batch(records[i:min(bulk, i + 500)])
        out["bulk_s"] = time.perf_counter() - t
    # The harness's own bookkeeping stays small beside the peak it measures:
    # latencies as packed doubles, and Vesk's ids written to their file as
    # they come (they were a list of strings, ~100 B per record of the peak).
    lat = array.array("d")
    ids_out = open(args.ids, "w") if args.system in VESK_VARIANT else None
    t_loop = time.perf_counter()
    # Processor time beside the wall time: the calling thread's and the
    # whole process's (every thread the system starts), so that a ratio of
    # two systems' rates can be read apart from how busy the machine was.
    cpu_loop, thread_loop = time.process_time(), time.thread_time()
    loop_clock = PhaseClock()
    for rec in records[bulk:]:
        t = time.perf_counter()
        got = sysm.store(rec)
        lat.append(time.perf_counter() - t)
        if ids_out:
            # The file is the ids' list in record order.
            assert rec.index == bulk + len(lat) - 1
            ids_out.write(("[" if len(lat) == 1 else ",") + json.dumps(got))
    loop_s = time.perf_counter() - t_loop
    out["loop_split"] = loop_clock.stop()
    out["loop_cpu_s"] = time.process_time() - cpu_loop
    out["loop_thread_s"] = time.thread_time() - thread_loop
    # The peak of the calls alone, before the close adds its own.
    out["peak_calls_bytes"] = mem.peak()
    timed_close = {}

    def close():
        t = time.perf_counter()
        cpu_close = time.process_time()
        close_clock = PhaseClock()
        sysm.close()
        timed_close.update(s=time.perf_counter() - t, cpu=time.process_time() - cpu_close,
                           split=close_clock.stop())

    if args.close_steps and args.system in VESK_VARIANT:
        from close_cost import close_steps
        out["close_steps"] = close_steps(close, args.store)
    else:
        close()
    close_s = timed_close["s"]
    out["close_split"] = timed_close["split"]
    out["close_cpu_s"] = timed_close["cpu"]
    out["wall_s"] = time.perf_counter() - t_all
    out["loop_s"] = loop_s
    out["close_s"] = close_s
    out["store"] = summary(lat)
    tenth = max(1, len(lat) // 10)
    out["store_first10"] = summary(lat[:tenth])
    out["store_last10"] = summary(lat[-tenth:])
    # Records per second of the timed calls, the final close included: the
    # moment the data is on disk as each system promises it.
    out["rate"] = tail / (loop_s + close_s)
    out["peak_bytes"] = mem.peak()
    if ids_out:
        ids_out.write("[]" if not lat else "]")
        ids_out.close()
    return out


def _run_phase(readers, fn, queries, threads: int) -> dict:
    """Run the queries on `threads` threads; per-call latencies and wall time."""
    chunks = [queries[i::threads] for i in range(threads)]
    lat = [[] for _ in range(threads)]
    res = [[] for _ in range(threads)]
    errors = []
    barrier = threading.Barrier(threads + 1)

    def run(i):
        r = readers[i]
        try:
            barrier.wait()
            for q in chunks[i]:
                t = time.perf_counter()
                out = fn(r, q)
                lat[i].append(time.perf_counter() - t)
                res[i].append((q, out))
        except Exception as e:  # noqa: BLE001 - reported, not hidden
            errors.append(f"{type(e).__name__}: {e}")

    ts = [threading.Thread(target=run, args=(i,)) for i in range(threads)]
    for t in ts:
        t.start()
    barrier.wait()
    t0 = time.perf_counter()
    for t in ts:
        t.join()
    wall = time.perf_counter() - t0
    if errors:
        raise RuntimeError(errors[0])
    flat = [x for part in lat for x in part]
    out = summary(flat)
    out["wall_s"] = wall
    out["qps"] = len(flat) / wall if wall > 0 else 0.0
    out["threads"] = threads
    out["_results"] = [x for part in res for x in part]
    return out


def worker_serve(args) -> dict:
    from systems import TOP_K
    sysm = _system_first(args)
    with open(args.data, "rb") as f:
        data = pickle.load(f)
    records = data["corpus"]
    qsets = data["queries"]
    vesk_ids = None
    if args.system in VESK_VARIANT:
        with open(args.ids) as f:
            vesk_ids = json.load(f)
    mem = MemoryWatch()
    out = {"n": len(records), "peak_reset": mem.reset}

    t = time.perf_counter()
    sysm.open(args.store)
    out["open_s"] = time.perf_counter() - t
    out["rss_after_open_bytes"] = mem.current()
    is_vesk = args.system in VESK_VARIANT
    t = time.perf_counter()
    if is_vesk:
        sysm.recall_structured(WARM_UP)
    else:
        sysm.query(WARM_UP)
    out["first_query_s"] = time.perf_counter() - t

    def target_id(q):
        return vesk_ids[q.target] if is_vesk else records[q.target].id

    def hits_ids(results):
        h = 0
        for q, items in results:
            h += any(it.get("id") == target_id(q) for it in items[:TOP_K])
        return h

    def hits_text(results):
        return sum(records[q.target].content in text for q, text in results)

    phases = {}
    if is_vesk:
        plan = [("text1", 0, 1, "text"), ("text4", 1, THREADS, "text"),
                ("struct1", 2, 1, "struct"), ("struct4", 3, THREADS, "struct")]
    else:
        plan = [("struct1", 2, 1, "struct"), ("struct4", 3, THREADS, "struct")]
    for name, qi, threads, kind in plan:
        readers = [sysm.reader() for _ in range(threads)]
        if is_vesk:
            fn = (lambda r, q: r.recall_text(q)) if kind == "text" else (lambda r, q: r.recall_structured(q))
        else:
            fn = lambda r, q: r.query(q)  # noqa: E731
        ph = _run_phase(readers, fn, qsets[qi], threads)
        results = ph.pop("_results")
        ph["hits"] = hits_text(results) if kind == "text" else hits_ids(results)
        ph["queries"] = len(results)
        phases[name] = ph
    out["phases"] = phases
    out["peak_bytes"] = mem.peak()
    t = time.perf_counter()
    sysm.close()
    out["close_s"] = time.perf_counter() - t
    return out


def worker_open(args) -> dict:
    """Open the store, ask the serve worker's first question and close it,
    as the serve worker does before its queries: the corpus is loaded and
    the memory watch started first (its collection of the corpus's objects,
    left to come, would fall inside the timed open), so the process is as
    the serve worker's when it opens."""
    sysm = _system_first(args)
    with open(args.data, "rb") as f:
        data = pickle.load(f)
    MemoryWatch()
    t = time.perf_counter()
    sysm.open(args.store)
    out = {"open_s": time.perf_counter() - t}
    t = time.perf_counter()
    if args.system in VESK_VARIANT:
        sysm.recall_structured(WARM_UP)
    else:
        sysm.query(WARM_UP)
    out["first_query_s"] = time.perf_counter() - t
    sysm.close()
    del data
    return out


WORKERS = {"build": lambda a: worker_build(a), "open": lambda a: worker_open(a),
           "serve": lambda a: worker_serve(a)}
# Opens timed per system and size (the serve worker's included).
OPENS = 3
# Vesk's opens pinned to two cores, and the cores: at sizes up to GOAL_N.
PINNED_OPENS = 3
PINNED_CORES = "0,1"


def worker_main(args) -> int:
    try:
        res = WORKERS[args.worker](args)
    except Exception as e:  # noqa: BLE001 - the parent reports it beside the others
        res = {"error": f"{type(e).__name__}: {e}", "trace": traceback.format_exc()}
    with open(args.result, "w") as f:
        json.dump(res, f)
    return 0


# ---------------------------------------------------------------- orchestration

def _meminfo_kb(field: str) -> int | None:
    try:
        with open("/proc/meminfo") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def _pid_rss_kb(pid: int) -> int:
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def run_worker(phase: str, key: str, n: int, paths: dict, args, cores: str | None = None) -> dict:
    """Run one worker process and return its result; `cores`, when given,
    pins the process to those cores (taskset's list).

    The machine is shared: a worker whose store grows until the machine's
    available memory falls under --memory-floor is stopped and reported as
    failed, with its resident memory at that moment, rather than left to
    bring the out-of-memory killer onto other processes."""
    # -S passed on: a build put first on PYTHONPATH (to measure another
    # commit's module beside this one) is then not shadowed by the venv's.
    flags = ["-S"] if sys.flags.no_site else []
    cmd = [sys.executable, *flags, os.path.abspath(__file__), "--worker", phase, "--system", key,
           "--data", paths["data"], "--store", paths["store"], "--ids", paths["ids"],
           "--result", paths["result"], "--text-budget", str(args.text_budget),
           "--vector-timed-tail", str(args.vector_timed_tail)]
    if args.close_steps:
        cmd.append("--close-steps")
    if cores is not None:
        cmd = ["taskset", "-c", cores] + cmd
    if os.path.exists(paths["result"]):
        os.remove(paths["result"])
    floor_kb = int(args.memory_floor * 1024 * 1024)
    t = time.perf_counter()
    with tempfile.TemporaryFile("w+") as log:
        proc = subprocess.Popen(cmd, stdout=log, stderr=subprocess.STDOUT, text=True)
        stopped = None
        max_rss_kb = 0
        while proc.poll() is None:
            rss = _pid_rss_kb(proc.pid)
            max_rss_kb = max(max_rss_kb, rss)
            avail = _meminfo_kb("MemAvailable")
            if floor_kb and avail is not None and avail < floor_kb:
                stopped = (f"stopped: the machine's available memory fell to {avail / 2**20:.1f} GB "
                           f"(floor {args.memory_floor:g} GB) with the worker at {rss / 2**20:.1f} GB resident")
            elif time.perf_counter() - t > args.worker_timeout:
                stopped = f"stopped: no result after {args.worker_timeout:,.0f} s"
            if stopped:
                proc.kill()
                proc.wait()
                break
            try:
                proc.wait(timeout=0.2)
            except subprocess.TimeoutExpired:
                pass
        elapsed = time.perf_counter() - t
        log.seek(0)
        output = log.read()
    if stopped:
        return {"error": stopped, "worker_max_rss_bytes": max_rss_kb * 1024}
    if not os.path.exists(paths["result"]):
        tail = output.strip().splitlines()[-5:]
        return {"error": f"worker exited with {proc.returncode}: " + " | ".join(tail)}
    with open(paths["result"]) as f:
        res = json.load(f)
    res["worker_s"] = elapsed
    if proc.returncode != 0 and "error" not in res:
        res["error"] = f"worker exited with {proc.returncode}"
    return res


def exact_cosine_recall(records, queries) -> float:
    """Share of questions whose target is in the exact top 10 by cosine over
    the shared embeddings, within the question's namespace: the ceiling for
    any vector search fed by this embedder."""
    import numpy as np
    from embedder import HashingEmbedder
    from systems import TOP_K
    emb = HashingEmbedder()
    mat = np.stack([emb.vector(r.content) for r in records])
    ns = np.array([r.namespace for r in records])
    hits = 0
    for q in queries:
        s = mat @ emb.vector(q.text)
        s[ns != q.namespace] = -np.inf
        top = np.argpartition(-s, TOP_K)[:TOP_K]
        hits += int(q.target in top)
    return hits / max(1, len(queries))


def _can_pin() -> bool:
    """Whether workers can be pinned to PINNED_CORES: taskset is there and
    the machine has more cores than those."""
    return shutil.which("taskset") is not None and (os.cpu_count() or 1) > len(PINNED_CORES.split(","))


def fmt_s(x: float) -> str:
    return f"{x:.1f} s" if x >= 10 else f"{x:.2f} s"


def run_all(args) -> dict:
    """Every corpus, size and system; one entry of "runs" per corpus."""
    results = {"skipped": {}, "runs": []}
    import systems
    for key, label, kind in SYSTEMS:
        if key not in args.systems:
            continue
        if kind == "vesk":
            why = systems.Vesk.missing(VESK_VARIANT[key])
            if why:
                results["skipped"][key] = why
                print(f"{label}: not available yet ({why}); its rows are skipped", flush=True)
    work = args.workdir or tempfile.mkdtemp(prefix="vesk-e2e-")
    os.makedirs(work, exist_ok=True)
    try:
        for kind in args.corpus:
            run = {"corpus_kind": kind, "sizes": args.sizes, "queries_per_phase": args.queries,
                   "systems": {}, "too_large": {}, "corpus": {}}
            results["runs"].append(run)
            _run_corpus(kind, run, results["skipped"], work, args)
    finally:
        if not args.keep and not args.workdir:
            shutil.rmtree(work, ignore_errors=True)
    return results


def _run_corpus(kind: str, results: dict, skipped: dict, work: str, args) -> None:
    """Every size and system on one corpus, into that corpus's results."""
    for n in args.sizes:
        t = time.perf_counter()
        records = corpus_mod.make_corpus(n, kind=kind)
        qsets = corpus_mod.make_query_sets(records, [args.queries] * 4)
        data = os.path.join(work, f"corpus-{kind}-{n}.pkl")
        with open(data, "wb") as f:
            pickle.dump({"corpus": records, "queries": qsets}, f, protocol=pickle.HIGHEST_PROTOCOL)
        results["corpus"][str(n)] = corpus_mod.describe(records)
        if {"chroma", "vesk-emb"} & set(args.systems):
            results["corpus"][str(n)]["exact_cosine_recall"] = exact_cosine_recall(
                records, qsets[2] + qsets[3])
        print(f"\n{CORPUS_TITLE[kind]}, N = {n:,}: corpus and {4 * args.queries} queries ready in "
              f"{fmt_s(time.perf_counter() - t)}", flush=True)
        del records, qsets
        # With --rounds, a store-only run measures the systems again, in
        # the other order every other round: two systems measured one after
        # the other see the shared machine at different moments, and each
        # round's ratio is one sample of that swing.
        rounds = args.rounds if args.store_only else 1
        for r in range(rounds):
            _build_systems(kind, n, r, data, results, skipped, work, args)
        if not args.keep:
            os.remove(data)


def _build_systems(kind: str, n: int, r: int, data: str, results: dict, skipped: dict, work: str, args) -> None:
    """Round r of every system on one corpus and size (see _run_corpus)."""
    if args.rounds > 1:
        print(f"  round {r + 1} of {args.rounds}", flush=True)
    for key, label, _ in (SYSTEMS if r % 2 == 0 else SYSTEMS[::-1]):
        if key not in args.systems or key in skipped:
            continue
        if key in LARGEST and n > LARGEST[key][0]:
            results["too_large"].setdefault(key, LARGEST[key][1])
            print(f"  {label:20s} not run at N = {n:,}: {LARGEST[key][1]}", flush=True)
            continue
        stem = os.path.join(work, f"{key}-{kind}-{n}")
        paths = {"data": data, "store": stem, "ids": stem + ".ids.json",
                 "result": stem + ".result.json"}
        shutil.rmtree(paths["store"], ignore_errors=True)
        entry = {}
        build = run_worker("build", key, n, paths, args)
        entry["build"] = build
        if "error" in build:
            print(f"  {label:20s} build failed: {build['error']}", flush=True)
        else:
            entry["disk_bytes"] = dir_bytes(paths["store"])
            print(f"  {label:20s} stored in {fmt_s(build['wall_s'])} "
                  f"({build['rate']:,.0f}/s), {entry['disk_bytes'] / n:,.0f} B/record on disk",
                  flush=True)
            # The pinned opens alternate with the others, so that both
            # see the machine alike.
            if args.store_only:
                print(f"  {label:20s} calls {fmt_s(build['loop_s'])}, close {fmt_s(build['close_s'])}",
                      flush=True)
                if not args.keep:
                    shutil.rmtree(paths["store"], ignore_errors=True)
                results["systems"].setdefault(key, {})[str(n)] = entry
                rounds = results.setdefault("store_rounds", {}).setdefault(str(n), [])
                while len(rounds) <= r:
                    rounds.append({})
                rounds[r][key] = build
                continue
            pin = key == "vesk" and n <= GOAL_N and _can_pin()
            opened, pinned = [], []
            for i in range(max(OPENS - 1, PINNED_OPENS if pin else 0)):
                if i < OPENS - 1:
                    opened.append(run_worker("open", key, n, paths, args))
                if pin and i < PINNED_OPENS:
                    pinned.append(run_worker("open", key, n, paths, args, cores=PINNED_CORES))
            serve = run_worker("serve", key, n, paths, args)
            entry["serve"] = serve
            failed = [o["error"] for o in opened + pinned if "error" in o]
            if failed and "error" not in serve:
                serve["error"] = "open failed: " + failed[0]
            if "error" in serve:
                print(f"  {label:20s} serve failed: {serve['error']}", flush=True)
            else:
                samples = [o["open_s"] for o in opened] + [serve["open_s"]]
                serve["open_samples_s"] = samples
                serve["open_s"] = statistics.median(samples)
                firsts = [o["first_query_s"] for o in opened] + [serve["first_query_s"]]
                serve["first_query_samples_s"] = firsts
                serve["first_query_s"] = statistics.median(firsts)
                if pinned:
                    serve["open_pinned_samples_s"] = [o["open_s"] for o in pinned]
                    serve["open_pinned_s"] = statistics.median(serve["open_pinned_samples_s"])
                ph = serve["phases"]
                bits = [f"open {1e3 * serve['open_s']:.1f} ms"]
                for name in ("text1", "struct1", "struct4"):
                    if name in ph:
                        bits.append(f"{name} {ph[name]['median_ms']:.2f} ms "
                                    f"(hit {ph[name]['hits'] / max(1, ph[name]['queries']):.2f})")
                print(f"  {label:20s} " + ", ".join(bits), flush=True)
        if not args.keep:
            shutil.rmtree(paths["store"], ignore_errors=True)
        results["systems"].setdefault(key, {})[str(n)] = entry


# ---------------------------------------------------------------- report

def _env() -> dict:
    env = {"python": platform.python_version(), "machine": platform.machine(),
           "cores": os.cpu_count(), "sqlite": __import__("sqlite3").sqlite_version,
           "date": _dt.datetime.now(_dt.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")}
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    env["cpu"] = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    from importlib import metadata
    for pkg in ("vesk", "chromadb", "bm25s", "tantivy", "numpy"):
        try:
            env[pkg] = metadata.version(pkg)
        except metadata.PackageNotFoundError:
            env[pkg] = "not installed"
            if pkg == "vesk":
                # Run from a build put on the path rather than installed: the
                # module itself still says which version it is.
                try:
                    env[pkg] = __import__("vesk").__version__ + " (not installed, from the path)"
                except ImportError:
                    pass
    try:
        env["load"] = " / ".join(f"{x:.1f}" for x in os.getloadavg())
    except OSError:
        pass
    try:
        env["commit"] = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"],
                                       capture_output=True, text=True).stdout.strip()
    except OSError:
        pass
    return env


def _get(results, key, n):
    e = results["systems"].get(key, {}).get(str(n))
    if not e or "error" in e.get("build", {}) or "error" in e.get("serve", {"error": 1}):
        return None
    return e


def _ms(st) -> str:
    if not st or not st.get("n"):
        return "—"
    return f"{st['median_ms']:.3g} / {st['p95_ms']:.3g}"


def _num(x, unit="") -> str:
    if x is None:
        return "—"
    if x >= 100:
        return f"{x:,.0f}{unit}"
    return f"{x:.3g}{unit}"


# Each row: label, getter(entry) -> (cell text, comparable number or None),
# sense: "lower" when a smaller number is better, "higher" otherwise,
# "points" for a rate difference.
def _rows(n):
    def store_call(e):
        if e.get("_key") == "bm25s":
            return "index built once", None
        st = e["build"]["store"]
        mark = " ¶" if e.get("_key") == "tantivy" else (" †" if e["build"]["timed"] < n else "")
        return _ms(st) + mark, st.get("median_ms")

    def store_rate(e):
        r = e["build"]["rate"]
        mark = {"bm25s": " ‡", "tantivy": " ¶"}.get(e.get("_key"), " †" if e["build"]["timed"] < n else "")
        return _num(r) + mark, r

    def open_ms(e):
        x = 1e3 * e["serve"]["open_s"]
        return _num(x), x

    def first_ms(e):
        x = 1e3 * e["serve"]["first_query_s"]
        return _num(x), x

    def phase(name, peer_name=None, field="lat"):
        def get(e):
            ph = e["serve"]["phases"]
            p = ph.get(name) or (ph.get(peer_name) if peer_name else None)
            if not p:
                return "—", None
            if field == "qps":
                return _num(p["qps"]), p["qps"]
            if field == "hits":
                r = p["hits"] / max(1, p["queries"])
                return f"{r:.3f}", r
            return _ms(p), p.get("median_ms")
        return get

    def recall_at_10(e):
        ph = e["serve"]["phases"]
        h = sum(ph[x]["hits"] for x in ("struct1", "struct4") if x in ph)
        q = sum(ph[x]["queries"] for x in ("struct1", "struct4") if x in ph)
        r = h / max(1, q)
        return f"{r:.3f}", r

    def text_hits(e):
        ph = e["serve"]["phases"]
        if "text1" not in ph:
            return "—", None
        h = sum(ph[x]["hits"] for x in ("text1", "text4") if x in ph)
        q = sum(ph[x]["queries"] for x in ("text1", "text4") if x in ph)
        r = h / max(1, q)
        return f"{r:.3f}", r

    def disk(e):
        x = e["disk_bytes"] / n
        return _num(x), x

    def mem_store(e):
        x = e["build"]["peak_bytes"] / n
        return _num(x), x

    def mem_serve(e):
        x = e["serve"]["peak_bytes"] / n
        return _num(x), x

    def mem_open(e):
        x = e["serve"]["rss_after_open_bytes"] / n
        return _num(x), x

    return [
        ("store, one call (ms)", store_call, "lower"),
        ("store rate (records/s)", store_rate, "higher"),
        ("open (ms)", open_ms, "lower"),
        ("first recall after open (ms)", first_ms, "lower"),
        ("recall text, 1 thread (ms) §", phase("text1", "struct1"), "lower"),
        ("recall text, 4 threads (ms)", phase("text4", "struct4"), "lower"),
        ("recall text, 4 threads (queries/s)", phase("text4", "struct4", "qps"), "higher"),
        ("recall structured, 1 thread (ms)", phase("struct1"), "lower"),
        ("recall structured, 4 threads (ms)", phase("struct4"), "lower"),
        ("recall structured, 4 threads (queries/s)", phase("struct4", field="qps"), "higher"),
        ("recall@10", recall_at_10, "points"),
        ("text recall holds the target", text_hits, "points"),
        ("disk (bytes/record)", disk, "lower"),
        ("memory after open (bytes/record)", mem_open, "lower"),
        ("peak memory, open + recall (bytes/record)", mem_serve, "lower"),
        ("peak memory, store (bytes/record)", mem_store, "lower"),
    ]


def _ratio(v, p, sense, peer_label) -> str:
    if v is None or p is None:
        return "—"
    if sense == "points":
        d = v - p
        return f"{d:+.3f}"
    if v <= 0 or p <= 0:
        return "—"
    if sense == "lower":
        r = p / v
    else:
        r = v / p
    short = peer_label.split(" (")[0]
    if abs(r - 1) < 0.005:
        return "equal"
    if r >= 1:
        return f"Vesk {r:.2f}× better"
    return f"**{short} {1 / r:.2f}× better**"


COMPARISONS = [("vesk", "fts5"), ("vesk", "bm25s"), ("vesk", "tantivy"), ("vesk-emb", "chroma")]


# The goals: at 100,000 records (the reference size), and at a million.
GOAL_N = 100_000
MILLION = 1_000_000


def _goals(results, n) -> list:
    """(goal, measured, verdict) rows for size n."""
    g = []

    def val(key, f, size=n):
        e = _get(results, key, size)
        try:
            return f(e) if e else None
        except (KeyError, TypeError, ZeroDivisionError):
            return None

    note = "" if n in (GOAL_N, MILLION) else f" (the goal is stated for N = {GOAL_N:,})"

    def verdict(ok):
        if ok is None:
            return "not measured"
        return ("met" if ok else "**not met**") + note

    def row(goal, got, ok):
        g.append((goal, got if got is not None else "—", verdict(ok)))

    text_ms = val("vesk", lambda e: e["serve"]["phases"]["text1"]["median_ms"])
    fts_ms = val("fts5", lambda e: e["serve"]["phases"]["struct1"]["median_ms"])
    open_s = val("vesk", lambda e: e["serve"]["open_s"])
    after_open = val("vesk", lambda e: e["serve"]["rss_after_open_bytes"] / n)
    peak = val("vesk", lambda e: max(e["serve"]["peak_bytes"], e["serve"]["rss_after_open_bytes"]) / n)
    v_rate = val("vesk", lambda e: e["build"]["rate"])
    f_rate = val("fts5", lambda e: e["build"]["rate"])

    if n == MILLION:
        ref = val("vesk", lambda e: e["build"]["rate"], GOAL_N)
        r = v_rate / ref if v_rate and ref else None
        row(f"store rate within 15% of the {GOAL_N:,} rate", r and f"{r:.2f}× the {GOAL_N:,} rate",
            None if r is None else r >= 0.85)
        if v_rate and f_rate:
            g.append(("store rate against SQLite FTS5 (no goal)", f"{v_rate / f_rate:.2f}×", "—"))
        row("text recall median < 12 ms, no embeddings", text_ms and _num(text_ms, " ms"),
            None if text_ms is None else text_ms < 12)
        if fts_ms:
            g.append(("SQLite FTS5 on the same questions (no goal)", _num(fts_ms, " ms"), "—"))
        row("open < 8 s", open_s is not None and _num(1e3 * open_s, " ms") or None,
            None if open_s is None else open_s < 8)
        row("open < 1.5 s", open_s is not None and _num(1e3 * open_s, " ms") or None,
            None if open_s is None else open_s < 1.5)
        row("memory after open ≤ 4 KB (4,000 B) per record", after_open and _num(after_open, " B"),
            None if after_open is None else after_open <= 4000)
        row("peak memory ≤ 9 KB per record (open + recall)", peak and _num(peak, " B"),
            None if peak is None else peak <= 9 * 1024)
        return g

    r = v_rate / f_rate if v_rate and f_rate else None
    row("store rate ≥ 1.4× SQLite FTS5", r and f"{r:.2f}×", None if r is None else r >= 1.4)
    small = min(results["sizes"])
    if n == GOAL_N and small < n:
        rs = val("vesk", lambda e: e["build"]["rate"], small)
        rr = v_rate / rs if v_rate and rs else None
        row(f"store rate flat from {small:,} to {n:,} (within 15%)", rr and f"{rr:.2f}× the {small:,} rate",
            None if rr is None else rr >= 0.85)
    row("text recall median ≤ 4 ms, no embeddings", text_ms and _num(text_ms, " ms"),
        None if text_ms is None else text_ms <= 4)
    te = val("vesk-emb", lambda e: e["serve"]["phases"]["text1"]["median_ms"])
    tc = val("chroma", lambda e: e["serve"]["phases"]["struct1"]["median_ms"])
    row("text recall with embeddings ≥ 3× faster than Chroma", te and tc and f"{tc / te:.2f}×",
        None if not (te and tc) else tc / te >= 3)
    row("open ≤ 1 s", open_s is not None and _num(1e3 * open_s, " ms") or None,
        None if open_s is None else open_s <= 1)
    oe = val("vesk-emb", lambda e: e["serve"]["open_s"])
    row("open with embeddings ≤ 1.5 s", oe is not None and _num(1e3 * oe, " ms") or None,
        None if oe is None else oe <= 1.5)
    row("memory after open ≤ 8 KB per record", after_open and _num(after_open, " B"),
        None if after_open is None else after_open <= 8 * 1024)
    row("peak memory ≤ 9 KB per record (open + recall)", peak and _num(peak, " B"),
        None if peak is None else peak <= 9 * 1024)
    # The goals of the open from checkpoints: an open no slower than
    # Chroma's, that needs few cores, leaves no cliff for the first recall,
    # and holds half the memory; the issue counts 1,000 bytes to a KB.
    chroma_open = val("chroma", lambda e: e["serve"]["open_s"])
    row("open ≤ Chroma's open",
        open_s is not None and chroma_open and f"{_num(1e3 * open_s)} against {_num(1e3 * chroma_open, ' ms')}",
        None if open_s is None or chroma_open is None else open_s <= chroma_open)
    pinned = val("vesk", lambda e: e["serve"]["open_pinned_s"])
    rp = pinned / open_s if pinned and open_s else None
    row(f"open pinned to 2 cores < 3× the open on all {os.cpu_count()} (median of {PINNED_OPENS})",
        rp and f"{rp:.2f}× ({_num(1e3 * pinned, ' ms')})", None if rp is None else rp < 3)
    first = val("vesk", lambda e: e["serve"]["first_query_s"])
    struct_ms = val("vesk", lambda e: e["serve"]["phases"]["struct1"]["median_ms"])
    rf = 1e3 * first / struct_ms if first and struct_ms else None
    row("first recall after open ≤ 2× a structured recall's median", rf and f"{rf:.2f}×",
        None if rf is None else rf <= 2)
    row("memory after open ≤ 4 KB (4,000 B) per record", after_open and _num(after_open, " B"),
        None if after_open is None else after_open <= 4000)
    store_peak = val("vesk", lambda e: e["build"]["peak_bytes"] / n)
    row("peak memory while storing ≤ 8 KB (8,000 B) per record", store_peak and _num(store_peak, " B"),
        None if store_peak is None else store_peak <= 8000)
    if results.get("corpus_kind") == "short":
        row("text recall median ≤ SQLite FTS5's", text_ms and fts_ms and
            f"{_num(text_ms)} against {_num(fts_ms, ' ms')}",
            None if not (text_ms and fts_ms) else text_ms <= fts_ms)
    return g


def write_report(results, args, path_md: str, pngs: dict, cpp_text: str | None):
    """The markdown report: the set-up once, then per corpus its tables for
    each N, the goals and the scaling; `pngs` maps a corpus to its plot."""
    env = results.get("env") or _env()
    runs = results["runs"]
    lines = ["# Vesk end-to-end benchmark", ""]
    lines.append(f"{env['date']}; commit {env.get('commit', '?')}; {env.get('cpu', env['machine'])}, "
                 f"{env['cores']} cores; Python {env['python']}; SQLite {env['sqlite']}; "
                 f"chromadb {env['chromadb']}; bm25s {env['bm25s']}; tantivy {env.get('tantivy', '?')}; "
                 f"numpy {env['numpy']}; vesk {env['vesk']}. Load average (1, 5, 15 min) "
                 f"{results.get('load_start', '?')} at the start, {env.get('load', '?')} at the end: "
                 "other work on the machine shows in the figures.")
    lines.append("")
    if args.quick:
        lines.append("Quick smoke run: the figures are indicative only.")
        lines.append("")
    too_large = {}
    for run in runs:
        too_large.update(run.get("too_large", {}))
    for key, why in results["skipped"].items():
        lines.append(f"- {LABEL[key]}: not available yet ({why}); its columns are empty.")
    for key, why in too_large.items():
        lines.append(f"- {LABEL[key]}: not run above {LARGEST[key][0]:,} records ({why}); its columns "
                     "are n/a there.")
    if results["skipped"] or too_large:
        lines.append("")
    kinds = [run["corpus_kind"] for run in runs]
    corpora = "; ".join(CORPUS_SETUP[k] for k in kinds)
    corpora = corpora[0].upper() + corpora[1:]
    which = " Each table's heading names its corpus." if len(kinds) > 1 else ""
    lines += [
        "How to read: each cell is median / p95 for per-call latencies, one figure otherwise. "
        "Ratios compare medians; \"Vesk 2.00× better\" means Vesk's figure is twice as good "
        "(faster, smaller or higher rate); a bold cell names the peer where the peer does better. "
        "Recall@10 differences are in absolute points.",
        "",
        f"Set-up: the same seeded corpus and the same questions for every system. {corpora}.{which} "
        "Each question paraphrases one stored fact and is asked within that fact's namespace; recall@10 "
        "counts the questions whose fact is among the first 10 results. Query sets are disjoint "
        "between phases, so no recall cache answers a timed call. Vesk stores one call at a time "
        "through `store`; SQLite FTS5 inserts each row with one autocommit INSERT, its own "
        "transaction (WAL, synchronous=NORMAL), into a table with an external-content FTS5 index "
        "and queries it with BM25 over the question's words (OR); Chroma (persistent client, cosine HNSW) gets one `add` per record and one "
        "`query` per question with a namespace filter; bm25s keeps one in-memory index per "
        "namespace; Tantivy (one on-disk index, the namespace an indexed term, tags and metadata "
        "stored) gets one `add_document` per record through one index writer with the library's "
        "default memory budget and threads, and answers a BM25 query over the question's words (OR) "
        "within the namespace, one searcher per thread. The embedding function (hashing trick over words, seeded projection to 384 "
        "dimensions, numpy) is the same for Vesk (+embeddings) and Chroma, and its calls are "
        "inside the timings of both. Memory figures are resident memory above what the worker "
        "process held before the store was touched (corpus loaded), one process per system and "
        f"phase. The open is the median of {OPENS} opens of the store, each in a fresh process "
        "with the corpus loaded: the serve worker's, and two before it that open the store, ask the "
        "serve worker's first question and close it; the first recall after open is the median of "
        "the same three processes' first questions.",
        "",
        f"- § Vesk's text recall renders up to a {args.text_budget}-token budget (about ten "
        "200-character records); the peers have one query, a top-10 search returning ids, texts "
        "and metadata, so their text and structured rows show the same search.",
        f"- † Chroma at more than {args.vector_timed_tail:,} records: all but the last "
        f"{args.vector_timed_tail:,} are bulk-loaded in batches of 500; the last "
        f"{args.vector_timed_tail:,} are stored one call at a time and timed, so the per-call figure "
        "is measured on a store of nearly N records.",
        "- ‡ bm25s has no incremental insert: its rate is N over the time to gather the records, "
        "build the index and save it.",
        "- ¶ Tantivy commits once every 1,000 records and once at close: a record is on disk at the "
        "next commit, not when its call returns. Every 1,000th call carries a commit (its p95 "
        "does not show them); the rate counts the final commit and the wait for the index's merges.",
        "",
    ]
    for run in runs:
        _report_corpus(lines, run, args, multi=len(runs) > 1, path_png=pngs.get(run["corpus_kind"]))
    if cpp_text:
        lines += ["## C++ micro-benchmarks", "", "```", cpp_text.rstrip(), "```", ""]
    # The reading of a table (why a goal is missed, what the figures show)
    # is written by hand beside it, in <name>.notes.md, and kept across runs.
    notes = os.path.splitext(path_md)[0] + ".notes.md"
    if os.path.exists(notes):
        with open(notes) as f:
            lines += ["## Notes", "", f.read().rstrip(), ""]
    with open(path_md, "w") as f:
        f.write("\n".join(lines))


def _report_corpus(lines: list, results: dict, args, multi: bool, path_png: str | None) -> None:
    """One corpus's tables, goals, scaling and plot, appended to lines."""
    kind = results["corpus_kind"]
    # A report of the standard corpus alone keeps its headings as they were.
    title = f"{CORPUS_TITLE[kind]}, " if multi or kind != "standard" else ""
    keys = [k for k, _, _ in SYSTEMS if k in args.systems]
    for n in results["sizes"]:
        c = results["corpus"].get(str(n), {})
        lines.append(f"## {title}N = {n:,}")
        lines.append("")
        if c:
            lines.append(f"Corpus: {kind}, {c['records']:,} records, median {c['median_chars']:.0f} "
                         f"and mean {c['mean_chars']:.0f} characters ({c['min_chars']}–{c['max_chars']}); "
                         "namespaces " + ", ".join(f"{k} {v:,}" for k, v in c["namespaces"].items())
                         + f"; {results['queries_per_phase']} questions per phase.")
            if "exact_cosine_recall" in c:
                lines.append(f"Exact cosine top-10 over the shared embeddings finds the target for "
                             f"{c['exact_cosine_recall']:.3f} of the questions: the ceiling of recall@10 "
                             "for any vector search with this embedder.")
            lines.append("")
        entries = {}
        for k in keys:
            e = _get(results, k, n)
            if e:
                e = dict(e)
                e["_key"] = k
            entries[k] = e
        comps = [(a, b) for a, b in COMPARISONS if a in keys and b in keys]
        head = ["operation"] + [LABEL[k] for k in keys] + \
               [f"{LABEL[a].replace(' (+embeddings)', '+emb')} vs {LABEL[b].split(' (')[0]}" for a, b in comps]
        lines.append("| " + " | ".join(head) + " |")
        lines.append("|" + "|".join("---" for _ in head) + "|")
        for label, get, sense in _rows(n):
            cells, nums = [], {}
            for k in keys:
                e = entries[k]
                if e is None:
                    err = results["systems"].get(k, {}).get(str(n), {})
                    failed = "error" in err.get("build", {}) or "error" in err.get("serve", {})
                    cells.append("failed" if failed else "n/a")
                    continue
                try:
                    text, num = get(e)
                except (KeyError, TypeError, ZeroDivisionError):
                    text, num = "—", None
                cells.append(text)
                nums[k] = num
            for a, b in comps:
                cells.append(_ratio(nums.get(a), nums.get(b), sense, LABEL[b]))
            lines.append(f"| {label} | " + " | ".join(cells) + " |")
        lines.append("")
        failures = []
        for k in keys:
            e = results["systems"].get(k, {}).get(str(n), {})
            for ph in ("build", "serve"):
                if "error" in e.get(ph, {}):
                    failures.append(f"- {LABEL[k]} {ph} failed: {e[ph]['error']}")
        if failures:
            lines += failures + [""]
        if not any(k in VESK_VARIANT and entries.get(k) for k in keys):
            lines.append("Goals: not measured (Vesk is not available yet).")
            lines.append("")
        else:
            lines.append("Goals:")
            lines.append("")
            lines.append("| goal | measured | verdict |")
            lines.append("|---|---|---|")
            for goal, got, ok in _goals(results, n):
                lines.append(f"| {goal} | {got} | {ok} |")
            lines.append("")
    if len(results["sizes"]) > 1:
        small, big = min(results["sizes"]), max(results["sizes"])
        lines.append(f"## {title}scaling from {small:,} to {big:,}" if title
                     else f"## Scaling from {small:,} to {big:,}")
        lines.append("")
        lines.append("| system | store rate at N / at smallest N | recall 1 thread median at N / at smallest N |")
        lines.append("|---|---|---|")
        for k in keys:
            a, b = _get(results, k, small), _get(results, k, big)
            if not a or not b:
                continue
            r = b["build"]["rate"] / a["build"]["rate"]
            pa = a["serve"]["phases"].get("text1") or a["serve"]["phases"]["struct1"]
            pb = b["serve"]["phases"].get("text1") or b["serve"]["phases"]["struct1"]
            lines.append(f"| {LABEL[k]} | {r:.2f} | {pb['median_ms'] / pa['median_ms']:.2f} |")
        lines.append("")
    if path_png:
        lines.append(f"![recall latency and memory against N, {kind} corpus]({os.path.basename(path_png)})")
        lines.append("")


def plot(results, args, path_png: str) -> bool:
    """Recall latency (left) and memory per record (right) against N, for
    one corpus."""
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        from matplotlib.ticker import NullFormatter
    except ImportError:
        print("matplotlib is not installed; no plot", flush=True)
        return False
    fig, (ax, mx) = plt.subplots(1, 2, figsize=(13, 5))
    series = []
    for k, label, _ in SYSTEMS:
        if k not in args.systems:
            continue
        phases = (("text1", "text", "-"), ("struct1", "structured", ":")) if k in VESK_VARIANT \
            else (("struct1", "", "-"),)
        color = None
        for phase, suffix, style in phases:
            xs, med, p95 = [], [], []
            for n in results["sizes"]:
                e = _get(results, k, n)
                p = e and e["serve"]["phases"].get(phase)
                if p:
                    xs.append(n)
                    med.append(p["median_ms"])
                    p95.append(p["p95_ms"])
            if not xs:
                continue
            name = label if k not in VESK_VARIANT else f"{label}, {suffix}"
            line, = ax.plot(xs, med, style, marker="o", label=f"{name} (median)", color=color)
            color = line.get_color()
            ax.fill_between(xs, med, p95, color=color, alpha=0.08)
            series.append(name)
        xs, after, peak = [], [], []
        for n in results["sizes"]:
            e = _get(results, k, n)
            if e:
                xs.append(n)
                after.append(e["serve"]["rss_after_open_bytes"] / n / 1024)
                peak.append(max(e["serve"]["peak_bytes"], e["serve"]["rss_after_open_bytes"]) / n / 1024)
        if xs:
            mx.plot(xs, peak, "-", marker="o", color=color, label=f"{label} (peak, open + recall)")
            mx.plot(xs, after, ":", marker=".", color=color, label=f"{label} (after open)")
    if not series:
        plt.close(fig)
        return False
    for a in (ax, mx):
        a.set_xscale("log")
        a.xaxis.set_minor_formatter(NullFormatter())
        a.set_xticks(results["sizes"])
        a.set_xticklabels([f"{n:,}" for n in results["sizes"]])
        a.set_xlabel("records in the store (N)")
        a.grid(True, which="both", alpha=0.3)
        a.legend(fontsize=7)
    ax.set_yscale("log")
    ax.set_ylabel("recall latency, 1 thread (ms); band up to p95")
    ax.set_title(f"Recall latency against store size, {results['corpus_kind']} corpus")
    mx.set_yscale("log")
    mx.set_ylabel("resident memory per record (KB)")
    mx.set_title(f"Memory against store size, {results['corpus_kind']} corpus")
    fig.tight_layout()
    fig.savefig(path_png, dpi=120)
    plt.close(fig)
    return True


# ---------------------------------------------------------------- main

def parse_args(argv=None):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--quick", action="store_true", help="N = 2,000 and fewer questions: a smoke run")
    p.add_argument("--sizes", type=lambda s: [int(x) for x in s.split(",")],
                   help="comma-separated corpus sizes (default 10000,100000)")
    p.add_argument("--corpus", type=lambda s: s.split(","), default=["standard"],
                   help="comma-separated corpora, each with tables of its own: "
                        + ", ".join(corpus_mod.CORPORA) + " (default standard)")
    p.add_argument("--queries", type=int, help="questions per phase (default 500; quick 200)")
    p.add_argument("--systems", type=lambda s: s.split(","), default=[k for k, _, _ in SYSTEMS],
                   help="comma-separated subset of: " + ",".join(k for k, _, _ in SYSTEMS))
    p.add_argument("--text-budget", type=int, default=600, help="token budget of Vesk's text recall")
    p.add_argument("--vector-timed-tail", type=int,
                   help="Chroma: time only the last this-many stores one by one (0: all; "
                        "default 10000, quick 500)")
    p.add_argument("--store-only", action="store_true",
                   help="run only the build phase (store N records, close) and print each system's "
                        "store rate, with no report written")
    p.add_argument("--rounds", type=int, default=1,
                   help="with --store-only: measure every system this many times, in the other order every "
                        "other round, and give each round's ratio and their median")
    p.add_argument("--close-steps", action="store_true",
                   help="split Vesk's close in the build phase by the files it writes (bench/close_cost.py's "
                        "watcher; a process of its own beside the close)")
    p.add_argument("--out", help="markdown output (default bench/results/latest.md; quick.md with --quick)")
    p.add_argument("--cpp-results", help="text of the C++ micro-benchmark run to include")
    p.add_argument("--workdir", help="where the stores are built (default: a temporary directory)")
    p.add_argument("--keep", action="store_true", help="keep the stores after the run")
    p.add_argument("--worker-timeout", type=float, default=4 * 3600,
                   help="seconds after which a worker is stopped and reported as failed")
    p.add_argument("--memory-floor", type=float, default=1.5,
                   help="GB: a worker is stopped and reported as failed when the machine's "
                        "available memory falls under this (0: never)")
    # Worker-only arguments.
    p.add_argument("--worker", choices=["build", "open", "serve"], help=argparse.SUPPRESS)
    p.add_argument("--system", help=argparse.SUPPRESS)
    p.add_argument("--data", help=argparse.SUPPRESS)
    p.add_argument("--store", help=argparse.SUPPRESS)
    p.add_argument("--ids", help=argparse.SUPPRESS)
    p.add_argument("--result", help=argparse.SUPPRESS)
    args = p.parse_args(argv)
    if args.sizes is None:
        args.sizes = [2000] if args.quick else [10_000, 100_000]
    if args.queries is None:
        args.queries = 200 if args.quick else 500
    if args.vector_timed_tail is None:
        # Chroma stores a few dozen records a second one call at a time: a
        # smoke run over two corpora bulk-loads most of them.
        args.vector_timed_tail = 500 if args.quick else 10_000
    unknown = set(args.systems) - set(LABEL)
    if unknown:
        p.error("unknown systems: " + ", ".join(sorted(unknown)))
    unknown = set(args.corpus) - set(corpus_mod.CORPORA)
    if unknown:
        p.error("unknown corpora: " + ", ".join(sorted(unknown)))
    args.corpus = list(dict.fromkeys(args.corpus))
    return args


def split_line(sp: dict) -> str:
    """A phase's wall time on the calling thread (processor, waiting for a
    core, blocked), the whole process's processor time and what it wrote,
    and the machine's stalls and dirty page cache (bench/phase_clock.py)."""
    return (f"wall {sp['wall_s']:.2f} = cpu {sp['thread_cpu_s']:.2f} + runq {sp['thread_runq_s']:.2f} "
            f"+ blocked {sp['thread_blocked_s']:.2f}; process cpu {sp['proc_cpu_s']:.2f}, "
            f"threads' runq {sp['threads_runq_s']:.2f}, wrote {sp['write_mb']:,.0f} MB, "
            f"caller's system share {sp.get('thread_sys_share', 0):.0%}; machine: "
            f"{sp.get('machine_busy', 0):.1f} cores busy, steal {sp.get('steal_s', 0):.2f}, "
            f"io stall {sp['io_some_s']:.2f} (full {sp['io_full_s']:.2f}), cpu stall {sp['cpu_some_s']:.2f}, "
            f"dirty {sp['dirty_mb_at_start']:,.0f} MB at start, load {sp['load_at_start']:.1f}")


def print_store_rates(results: dict, load_start: str) -> None:
    """The build phase's figures per corpus, size and system: the calls'
    time, the close, and the rate counted as the report counts it (N over
    the calls and the close)."""
    load_end = " / ".join(f"{x:.1f}" for x in os.getloadavg())
    print(f"\nstore rate, the close included; load average {load_start} at the start, "
          f"{load_end} at the end")
    print(f"{'corpus':10s} {'N':>9s} {'system':20s} {'calls s':>8s} {'close s':>8s} {'rate/s':>8s} "
          f"{'peak B/record':>14s} {'caller cpu s':>13s} {'process cpu s':>14s}")
    for run in results["runs"]:
        for n in run["sizes"]:
            rounds = run.get("store_rounds", {}).get(str(n)) or [
                {key: e["build"] for key, e in ((k, run["systems"].get(k, {}).get(str(n))) for k, _, _ in SYSTEMS)
                 if e and "build" in e}]
            ratios = []
            fastest = {}
            for r, builds in enumerate(rounds):
                rates = {}
                # In the order the round ran them.
                order = SYSTEMS if r % 2 == 0 else SYSTEMS[::-1]
                for key, label, _ in order:
                    b = builds.get(key)
                    if not b or "error" in b:
                        continue
                    rates[key] = b["rate"]
                    fastest[key] = max(fastest.get(key, 0.0), b["rate"])
                    # The calls on the calling thread; the calls and the close
                    # on every thread of the process.
                    cpu = (f" {b['loop_thread_s']:13.2f} {b['loop_cpu_s'] + b['close_cpu_s']:14.2f}"
                           if "loop_cpu_s" in b else "")
                    print(f"{run['corpus_kind']:10s} {n:9,d} {label:20s} {b['loop_s']:8.2f} "
                          f"{b['close_s']:8.2f} {b['rate']:8,.0f} {b['peak_bytes'] / n:14,.0f}{cpu}")
                    for phase in ("loop", "close"):
                        sp = b.get(phase + "_split")
                        if sp:
                            print(f"{'':20s} {phase:>6s}: " + split_line(sp))
                    if "peak_calls_bytes" in b:
                        print(f"{'':20s} {'':>6s}  peak B/record of the calls alone "
                              f"{b['peak_calls_bytes'] / n:,.0f}")
                    steps = b.get("close_steps")
                    if steps:
                        print(f"{'':20s} {'':>6s}  steps " + ", ".join(
                            f"{k} {v:.2f}" for k, v in steps.items() if k != "total"))
                if "vesk" in rates and "fts5" in rates:
                    ratios.append(rates["vesk"] / rates["fts5"])
                    print(f"{'':10s} {'':9s} Vesk / SQLite FTS5: {ratios[-1]:.2f}x")
            if len(ratios) > 1:
                print(f"{run['corpus_kind']:10s} {n:9,d} Vesk / SQLite FTS5 over {len(ratios)} rounds: "
                      f"median {statistics.median(ratios):.2f}x, "
                      f"from {min(ratios):.2f}x to {max(ratios):.2f}x ({', '.join(f'{x:.2f}' for x in ratios)}); "
                      f"each system's fastest round: {fastest['vesk'] / fastest['fts5']:.2f}x")


def main(argv=None) -> int:
    args = parse_args(argv)
    if args.worker:
        return worker_main(args)
    for n in args.sizes:
        if 4 * args.queries > n:
            print(f"error: {4 * args.queries} questions need N ≥ {4 * args.queries}", file=sys.stderr)
            return 2
    os.makedirs(RESULTS, exist_ok=True)
    stem = "quick" if args.quick and not args.out else "latest"
    path_md = args.out or os.path.join(RESULTS, stem + ".md")
    base = os.path.splitext(path_md)[0]
    path_json = base + ".json"
    t = time.perf_counter()
    load_start = " / ".join(f"{x:.1f}" for x in os.getloadavg())
    results = run_all(args)
    results["load_start"] = load_start
    if args.store_only:
        print_store_rates(results, load_start)
        return 0
    results["env"] = _env()
    results["text_budget"] = args.text_budget
    with open(path_json, "w") as f:
        json.dump(results, f, indent=1)
    cpp_text = None
    if args.cpp_results and os.path.exists(args.cpp_results):
        with open(args.cpp_results) as f:
            cpp_text = f.read()
    # The standard corpus's plot keeps the report's own name; another
    # corpus's plot adds the corpus to it.
    pngs = {}
    for run in results["runs"]:
        kind = run["corpus_kind"]
        path_png = base + (".png" if kind == "standard" else f"-{kind}.png")
        if plot(run, args, path_png):
            pngs[kind] = path_png
    write_report(results, args, path_md, pngs, cpp_text)
    print(f"\nfinished in {fmt_s(time.perf_counter() - t)}", flush=True)
    print(f"wrote {os.path.relpath(path_md)}" + "".join(f", {os.path.relpath(p)}" for p in pngs.values())
          + f" and {os.path.relpath(path_json)}\n", flush=True)
    with open(path_md) as f:
        print(f.read())
    return 0


if __name__ == "__main__":
    sys.exit(main())
