"""Text recall of two builds on one machine, alternating (an A/B).

Two builds of Vesk (each its own checkout with its own virtual
environment) are measured against each other on the same corpus and the
same questions. A figure taken on another day, or on another share of a
machine that other work also uses, cannot tell the code from the machine;
runs that alternate A, B, A, B... can, since whatever load the machine
carries falls on both builds alike. The load average is noted at each run.

Each build stores the corpus once into a store of its own (the file formats
of two builds need not agree), one call at a time as the end-to-end
benchmark does, and closes it. Each round then runs, for each build in
turn, one fresh process that opens its store, asks one structured warm-up
question and answers two disjoint sets of questions with a text recall on
one thread: the first set right after the open (as the end-to-end
benchmark's "recall text, 1 thread"), the second after it, when the pages
the questions read are mostly in. The rounds alternate which build goes
first. Each process's recalls also count as accesses, so a store is not
quite the same from one run to the next; the rounds see it alike.

    python bench/recall_ab.py corpus --n 1000000 --data /tmp/ab/corpus.pkl  # [--kind short]
    PY_A=/old/.venv/bin/python PY_B=/new/.venv/bin/python
    $PY_A bench/recall_ab.py build --data /tmp/ab/corpus.pkl --store /tmp/ab/a
    $PY_B bench/recall_ab.py build --data /tmp/ab/corpus.pkl --store /tmp/ab/b
    python bench/recall_ab.py ab --data /tmp/ab/corpus.pkl --rounds 6 \\
        --a old=$PY_A:/tmp/ab/a --b new=$PY_B:/tmp/ab/b --out /tmp/ab/rows  # [--cores 0-3]

Each run prints one JSON line (and `--out` writes them all to OUT.json),
with a hash of the texts the recalls returned; `recall --answers FILE`
writes the texts themselves, so that two builds meant to give the same
results can be compared byte for byte.
"""

from __future__ import annotations

import argparse
import hashlib
import json
import os
import pickle
import resource
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import corpus as corpus_mod  # noqa: E402

QUESTIONS = 500
WARM_UP = corpus_mod.Query("warm up the reader before timing", "default", -1)


def _vesk():
    """The system adapter of the end-to-end benchmark, for the build this
    interpreter imports."""
    from systems import Vesk
    return Vesk("plain")


def cmd_corpus(args) -> None:
    records = corpus_mod.make_corpus(args.n, kind=args.kind)
    qsets = corpus_mod.make_query_sets(records, [QUESTIONS, QUESTIONS])
    os.makedirs(os.path.dirname(os.path.abspath(args.data)), exist_ok=True)
    with open(args.data, "wb") as f:
        pickle.dump({"corpus": records, "queries": qsets}, f, protocol=pickle.HIGHEST_PROTOCOL)
    print(json.dumps(corpus_mod.describe(records)))


def cmd_build(args) -> None:
    v = _vesk()
    with open(args.data, "rb") as f:
        records = pickle.load(f)["corpus"]
    t0 = time.perf_counter()
    v.create(args.store)
    for rec in records:
        v.store(rec)
    loop_s = time.perf_counter() - t0
    t = time.perf_counter()
    v.close()
    print(json.dumps({"records": len(records), "loop_s": loop_s,
                      "close_s": time.perf_counter() - t}))


def _percentile(xs: list, p: float) -> float:
    s = sorted(xs)
    return s[min(len(s) - 1, int(p * len(s)))]


def cmd_recall(args) -> None:
    v = _vesk()
    with open(args.data, "rb") as f:
        data = pickle.load(f)
    records, qsets = data["corpus"], data["queries"]
    t = time.perf_counter()
    v.open(args.store)
    out = {"open_ms": 1e3 * (time.perf_counter() - t)}
    v.recall_structured(WARM_UP)
    answers = hashlib.sha256()
    texts = []
    for name, qs in (("first", qsets[0]), ("second", qsets[1])):
        lat = []
        hits = 0
        use = resource.getrusage(resource.RUSAGE_SELF)
        own = time.thread_time()
        for q in qs:
            t = time.perf_counter()
            text = v.recall_text(q)
            lat.append(time.perf_counter() - t)
            hits += records[q.target].content in text
            answers.update(text.encode() + b"\0")
            texts.append(text)
        own = time.thread_time() - own
        end = resource.getrusage(resource.RUSAGE_SELF)
        # The processor time of all the process's threads (the recall's
        # pool works beside the asking thread), which depends less on what
        # else the machine runs than the wall time does.
        cpu = end.ru_utime + end.ru_stime - use.ru_utime - use.ru_stime
        out[name] = {"median_ms": 1e3 * statistics.median(lat),
                     "p90_ms": 1e3 * _percentile(lat, 0.9),
                     "hits": hits, "cpu_ms_per_query": 1e3 * cpu / len(qs),
                     "asking_thread_cpu_ms_per_query": 1e3 * own / len(qs),
                     "faults_per_query": (end.ru_minflt - use.ru_minflt) / len(qs),
                     "major_faults_per_query": (end.ru_majflt - use.ru_majflt) / len(qs)}
    v.close()
    out["answers_sha256"] = answers.hexdigest()
    if args.answers:
        with open(args.answers, "w") as f:
            json.dump(texts, f)
    print(json.dumps(out))


def _load() -> str:
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def _run(python: str, *argv: str, cores: str | None = None) -> dict:
    pin = ["taskset", "-c", cores] if cores else []
    p = subprocess.run([*pin, python, os.path.abspath(__file__), *argv], capture_output=True, text=True)
    if p.returncode != 0:
        raise RuntimeError(f"{python} {' '.join(argv)} failed:\n{p.stderr[-4000:]}")
    return json.loads(p.stdout.strip().splitlines()[-1])


def cmd_ab(args) -> None:
    builds = []
    for spec in (args.a, args.b):
        label, rest = spec.split("=", 1)
        python, store = rest.split(":", 1)
        builds.append((label, python, store))
    rows = []
    for r in range(args.rounds):
        order = builds if r % 2 == 0 else builds[::-1]
        for label, python, store in order:
            before = _load()
            got = _run(python, "recall", "--data", args.data, "--store", store, cores=args.cores)
            got.update(round=r + 1, build=label, cores=args.cores or "all", load_before=before, load_after=_load())
            rows.append(got)
            print(json.dumps(got), flush=True)
    if args.out:
        with open(args.out + ".json", "w") as f:
            json.dump(rows, f, indent=1)


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    sub = ap.add_subparsers(dest="cmd", required=True)
    c = sub.add_parser("corpus")
    c.add_argument("--n", type=int, default=1_000_000)
    c.add_argument("--kind", default="standard", choices=corpus_mod.CORPORA)
    c.add_argument("--data", required=True)
    b = sub.add_parser("build")
    b.add_argument("--data", required=True)
    b.add_argument("--store", required=True)
    q = sub.add_parser("recall")
    q.add_argument("--data", required=True)
    q.add_argument("--store", required=True)
    q.add_argument("--answers", help="write the recalled texts here, as a JSON list")
    a = sub.add_parser("ab")
    a.add_argument("--data", required=True)
    a.add_argument("--a", required=True, help="label=python:store")
    a.add_argument("--b", required=True, help="label=python:store")
    a.add_argument("--rounds", type=int, default=6)
    a.add_argument("--cores", help="run each process on these cores only (taskset -c), e.g. 0-3")
    a.add_argument("--out", help="write the rows to OUT.json")
    args = ap.parse_args()
    {"corpus": cmd_corpus, "build": cmd_build, "recall": cmd_recall, "ab": cmd_ab}[args.cmd](args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
