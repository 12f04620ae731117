"""A maintenance cycle on stores of short tagged notes, beside the time it
took to store them.

The tagged corpus is what an agent keeps when it tags its notes: texts of 60
to 80 characters, each carrying two of eight topic tags, all in one
namespace. Notes are drawn from a dozen phrasings with names, components,
days and codes of their own, and one in twenty is a light edit of an earlier
note; everything comes from one seeded generator. --corpus words gives each
note the same tags but a text of random made-up words, so that nearly no
two notes are alike (the pair rules' worst case); --corpus real gives notes
written with the word and n-gram statistics of real text (bench/real_text.py:
package descriptions, median about 64 characters), which share n-grams
across records as real notes do; --corpus bench takes the end-to-end corpus
(bench/corpus.py) instead.

For each size N a worker process stores the N records one store() call at a
time (timed), then runs run_maintenance() twice: the first cycle encodes
every SDR, the second reuses them. Prints the store time, both cycles'
total_ms and belief_ms, the beliefs made, and the growth of the second
cycle from the smallest size to the largest.

    .venv/bin/python bench/tagged_cycle.py                    # N = 10,000 and 100,000
    .venv/bin/python bench/tagged_cycle.py --sizes 2000       # a smoke run
    .venv/bin/python bench/tagged_cycle.py --corpus words     # notes of random words
    .venv/bin/python bench/tagged_cycle.py --corpus real      # notes of real text
    .venv/bin/python bench/tagged_cycle.py --corpus bench     # the end-to-end corpus

Goals: a cycle costs at most the time it took to store the records, and
grows at most 12x from 10,000 to 100,000 records.
"""

from __future__ import annotations

import argparse
import json
import os
import platform
import random
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import corpus as corpus_mod  # noqa: E402
import real_text  # noqa: E402
from report_out import emit  # noqa: E402

SEED = 20261214
TAGS = ("infra", "billing", "frontend", "security", "data", "ops", "research", "people")
PHRASES = (
    "{name} moved the {component} review to {day} at {time}.",
    "Restart {component} after {code} lands; {name} owns the rollout.",
    "{component} in {city} drops requests when the queue passes {num}.",
    "Ask {name} about the {component} budget before {day}.",
    "Pinned {tool} to the previous release; {component} builds are green.",
    "{name} thinks {component} latency doubled since ticket {code}.",
    "Note: {city} office badge for {name} expires on {day}.",
    "Rotate the {component} keys every {num} days, per {name}.",
    "{tool} job {code} failed twice on {day}; retry worked.",
    "Sync with {name} in {city} on {component} metrics at {time}.",
    "Cache for {component} is cold after deploys; warm it with {tool}.",
    "{name} wants weekly {component} reports, first one on {day}.",
)


def tagged_notes(n: int) -> list:
    """(content, tags) for n notes, the same on every machine."""
    rng = random.Random(SEED)
    out = []
    while len(out) < n:
        if out and rng.random() < 0.05:
            text, tags = out[rng.randrange(len(out))]
            words = text.split()
            words[rng.randrange(len(words))] = rng.choice(corpus_mod.FIRST_NAMES)
            text = " ".join(words)
        else:
            text = rng.choice(PHRASES).format(
                name=rng.choice(corpus_mod.FIRST_NAMES), component=rng.choice(corpus_mod.COMPONENTS),
                day=rng.choice(corpus_mod.WEEKDAYS), time=f"{rng.randint(7, 19):02d}:{rng.choice(['00', '30'])}",
                code="".join(rng.choice("ABCDEFGHJKLMNPQRSTUVWXYZ23456789") for _ in range(5)),
                city=rng.choice(corpus_mod.CITIES), num=rng.randint(2, 900), tool=rng.choice(corpus_mod.TOOLS))
            tags = sorted(rng.sample(TAGS, 2))
        if not 60 <= len(text) <= 80:
            continue
        out.append((text, tags))
    return out


def word_notes(n: int) -> list:
    """(content, tags) for n notes of random made-up words."""
    rng = random.Random(SEED)
    words = sorted({"".join(rng.choice(corpus_mod.SYLLABLES) for _ in range(rng.randint(1, 3)))
                    for _ in range(3000)})
    out = []
    for _ in range(n):
        text = ""
        while len(text) < 60:
            text += rng.choice(words) + " "
        out.append((text[:80].strip() + ".", sorted(rng.sample(TAGS, 2))))
    return out


def worker(kind: str, path: str, n: int) -> dict:
    from vesk._core import Vesk

    if kind == "bench":
        records = [(r.content, list(r.tags), r.namespace) for r in corpus_mod.make_corpus(n)]
    else:
        notes = {"words": word_notes, "real": real_text.real_notes}.get(kind, tagged_notes)(n)
        records = [(text, tags, "default") for text, tags in notes]
    out = {"records": n}
    with Vesk(path) as v:
        t0 = time.perf_counter()
        for content, tags, namespace in records:
            v.store(content, tags=tags, namespace=namespace)
        out["store_s"] = time.perf_counter() - t0
        for c in (1, 2):
            t0 = time.perf_counter()
            r = v.run_maintenance()
            out[f"cycle{c}_s"] = time.perf_counter() - t0
            out[f"cycle{c}_belief_ms"] = r.timings.belief_ms
            out[f"cycle{c}_total_ms"] = r.timings.total_ms
        out["beliefs"] = r.hotspots.belief_total_beliefs
        out["hypotheses"] = r.hotspots.belief_total_hypotheses
    return out


def run_worker(kind: str, path: str, n: int) -> dict:
    proc = subprocess.run([sys.executable, __file__, "--worker", kind, path, str(n)], capture_output=True, text=True)
    if proc.returncode != 0:
        raise RuntimeError(f"worker failed:\n{proc.stderr}")
    return json.loads(proc.stdout.strip().splitlines()[-1])


def main() -> None:
    if len(sys.argv) > 1 and sys.argv[1] == "--worker":
        print(json.dumps(worker(sys.argv[2], sys.argv[3], int(sys.argv[4]))))
        return
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--sizes", default="10000,100000", help="comma-separated record counts")
    ap.add_argument("--corpus", choices=("tagged", "words", "real", "bench"), default="tagged")
    ap.add_argument("--out", help="also write the report to this file")
    args = ap.parse_args()
    load = os.getloadavg()[0]
    results = {}
    for n in (int(x) for x in args.sizes.split(",")):
        d = tempfile.mkdtemp(prefix="vesk-tagged-")
        try:
            results[n] = run_worker(args.corpus, os.path.join(d, "store"), n)
        finally:
            shutil.rmtree(d, ignore_errors=True)
        print(f"N = {n} done", file=sys.stderr)

    source = f" ({real_text.source_digest()})" if args.corpus == "real" else ""
    lines = [f"bench/tagged_cycle.py --corpus {args.corpus}{source}, {platform.machine()}, {os.cpu_count()} cores, "
             f"Python {platform.python_version()}; load average {load:.1f} at the start, {os.getloadavg()[0]:.1f} "
             "at the end.", "",
             f"{'N':>8} {'store s':>9} {'cycle 1 s':>10} {'belief ms':>10} {'cycle 2 s':>10} {'belief ms':>10} "
             f"{'beliefs':>8} {'hypotheses':>11}"]
    for n, r in sorted(results.items()):
        lines.append(f"{n:>8} {r['store_s']:>9.2f} {r['cycle1_s']:>10.2f} {r['cycle1_belief_ms']:>10.1f} "
                     f"{r['cycle2_s']:>10.2f} {r['cycle2_belief_ms']:>10.1f} {r['beliefs']:>8} "
                     f"{r['hypotheses']:>11}")
    sizes = sorted(results)
    if len(sizes) >= 2:
        a, z = results[sizes[0]], results[sizes[-1]]
        lines.append(f"Second cycle from {sizes[0]} to {sizes[-1]} (goal: at most 12x): "
                     f"{a['cycle2_s']:.2f} -> {z['cycle2_s']:.2f} s, {z['cycle2_s'] / a['cycle2_s']:.1f}x")
    text = "\n".join(lines) + "\n"
    emit(text, args.out)


if __name__ == "__main__":
    main()
