"""A night's results dumped so that two builds can be compared byte for byte.

One worker stores a fixed corpus, then runs a night: run_maintenance(),
decay() and reflect() a day apart each, and close(). It runs under
bench/fixed_clock.c (LD_PRELOAD), which holds the wall clock and the random
source, so record ids, belief ids and every timestamp are the same on every
run of a build. Written to the output folder:

    claim_groups.json  each belief id with the ids of its records, sorted
    records.json       every record's state (every attribute of get())
    reports.json       the maintenance, decay and reflect reports, less the
                       phase timings (they time the machine, not the work)
    files.txt          every file of the store after the close, with its
                       size and SHA-256; the layer files (*.cog, *.json) are
                       copied beside it under files/

The reports, maintenance_trends.json and reflection_summaries.json are
compared in a canonical form: timings and what is derived from them (the
slowest phase) left out, lists sorted, floats to 5 significant digits. Two runs of
one build differ there already (a few lists come in the order threads
finish them, and some float sums are added in that order). Two folders
compare with --compare; the exit status is 1 when a dump or a layer file
differs (the other files are listed, their differences shown but not
counted: the checkpoints differ between two runs of one build as well).

    .venv/bin/python bench/night_equality.py --corpus real --records 20000 --out /tmp/night-a
    .venv/bin/python bench/night_equality.py --compare /tmp/night-a /tmp/night-b

Corpora: tagged and real (bench/tagged_cycle.py, bench/real_text.py) and
bench (the end-to-end corpus, bench/corpus.py).
"""

from __future__ import annotations

import argparse
import ctypes
import enum
import filecmp
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

START = 1_750_000_000.0
DAY = 86_400.0
LAYER_SUFFIXES = (".cog", ".json")


def is_timing(name: str) -> bool:
    """Fields that time the machine: the phase timings and what is derived from them."""
    return (name == "timings" or name.endswith("_ms") or name.endswith("_seconds")
            or "dominant_phase" in name)


def is_enum_like(x) -> bool:
    """The binding's enums (Level, ...): classes whose members are their own instances."""
    t = type(x)
    return any(isinstance(getattr(t, a, None), t) for a in dir(t) if not a.startswith("_"))


def plain(x):
    """A value of the binding as JSON: objects by their public attributes."""
    if x is None or isinstance(x, (bool, int, float, str)):
        return x
    if isinstance(x, (list, tuple)):
        return [plain(v) for v in x]
    if isinstance(x, dict):
        return {str(k): plain(v) for k, v in sorted(x.items(), key=lambda kv: str(kv[0]))}
    if isinstance(x, enum.Enum) or is_enum_like(x):
        return repr(x)
    out = {}
    for name in dir(x):
        if name.startswith("_") or is_timing(name):
            continue
        v = getattr(x, name)
        if callable(v):
            continue
        out[name] = plain(v)
    return out


def canonical(x):
    """A JSON value with timings left out, lists sorted, floats rounded."""
    if isinstance(x, float):
        return float(f"{x:.5g}")
    if isinstance(x, list):
        return sorted((canonical(v) for v in x), key=lambda v: json.dumps(v, sort_keys=True))
    if isinstance(x, dict):
        return {k: canonical(v) for k, v in x.items() if not is_timing(k)}
    return x


def corpus(kind: str, n: int) -> list:
    """(content, tags, namespace) of n records."""
    if kind == "bench":
        import corpus as corpus_mod
        return [(r.content, list(r.tags), r.namespace) for r in corpus_mod.make_corpus(n)]
    if kind == "real":
        import real_text
        return [(t, tags, "default") for t, tags in real_text.real_notes(n)]
    import tagged_cycle
    return [(t, tags, "default") for t, tags in tagged_cycle.tagged_notes(n)]


def worker(kind: str, n: int, out: str) -> None:
    from vesk import Vesk

    clock = ctypes.CDLL(None).fixed_clock_set
    clock.argtypes = [ctypes.c_double]
    records = corpus(kind, n)
    store_dir = tempfile.mkdtemp(prefix="vesk-night-")
    try:
        path = os.path.join(store_dir, "store")
        v = Vesk(path)
        ids = []
        for i, (content, tags, namespace) in enumerate(records):
            clock(START + i)  # one record a second
            ids.append(v.store(content, tags=tags, namespace=namespace))
        night = START + len(records) + DAY
        clock(night)
        reports = {"maintenance": plain(v.run_maintenance())}
        clock(night + DAY)
        reports["decay"] = plain(v.decay())
        clock(night + 2 * DAY)
        reports["reflect"] = plain(v.reflect())
        groups: dict = {}
        states = {}
        for rid in sorted(ids):
            belief = v.get_belief_id_for_record(rid)
            if belief is not None:
                groups.setdefault(belief, []).append(rid)
            states[rid] = plain(v.get(rid))
        v.close()
        os.makedirs(os.path.join(out, "files"), exist_ok=True)
        for name, value in (("claim_groups", groups), ("records", states), ("reports", reports)):
            with open(os.path.join(out, name + ".json"), "w") as f:
                json.dump(value, f, indent=1, sort_keys=True)
                f.write("\n")
        lines = []
        for root, _, files in sorted(os.walk(path)):
            for name in sorted(files):
                full = os.path.join(root, name)
                rel = os.path.relpath(full, path)
                with open(full, "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest()
                lines.append(f"{rel}\t{os.path.getsize(full)}\t{digest}")
                if rel.endswith(LAYER_SUFFIXES):
                    dst = os.path.join(out, "files", rel.replace(os.sep, "__"))
                    shutil.copyfile(full, dst)
        with open(os.path.join(out, "files.txt"), "w") as f:
            f.write("\n".join(lines) + "\n")
        print(f"{kind} {n}: {len(groups)} claim groups, {len(states)} records, {len(lines)} files -> {out}")
    finally:
        shutil.rmtree(store_dir, ignore_errors=True)


def run(kind: str, n: int, out: str) -> None:
    """Runs the worker under the fixed clock (built into a temporary folder)."""
    build = tempfile.mkdtemp(prefix="vesk-fixed-clock-")
    try:
        shim = os.path.join(build, "fixed_clock.so")
        subprocess.run(["cc", "-shared", "-fPIC", "-O2", "-o", shim, os.path.join(HERE, "fixed_clock.c"), "-ldl"],
                       check=True)
        env = dict(os.environ, LD_PRELOAD=shim, PYTHONHASHSEED="0")
        subprocess.run([sys.executable, __file__, "--worker", kind, str(n), out], env=env, check=True)
    finally:
        shutil.rmtree(build, ignore_errors=True)


def same_canonical(x: str, y: str) -> bool:
    with open(x) as f, open(y) as g:
        return canonical(json.load(f)) == canonical(json.load(g))


CANONICAL = ("reports.json", "maintenance_trends.json", "reflection_summaries.json")


def compare(a: str, b: str) -> int:
    failed = 0
    for name in ("claim_groups.json", "records.json", "reports.json"):
        x, y = os.path.join(a, name), os.path.join(b, name)
        same = same_canonical(x, y) if name in CANONICAL else filecmp.cmp(x, y, shallow=False)
        failed += not same
        print(f"{name:<26} {'equal' if same else 'DIFFERENT'}")
    files = {}
    for d in (a, b):
        with open(os.path.join(d, "files.txt")) as f:
            files[d] = {ln.split("\t")[0]: ln.split("\t")[2] for ln in f.read().splitlines() if ln}
    for rel in sorted(set(files[a]) | set(files[b])):
        same = files[a].get(rel) == files[b].get(rel)
        layer = rel.endswith(LAYER_SUFFIXES)
        form = ""
        if layer and not same and os.path.basename(rel) in CANONICAL:
            copied = rel.replace(os.sep, "__")
            same = same_canonical(os.path.join(a, "files", copied), os.path.join(b, "files", copied))
            form = " (canonical form)"
        failed += layer and not same
        print(f"{rel:<26} {'equal' if same else 'DIFFERENT'}{form}{'' if layer else ' (not a layer file)'}")
    print("equal" if failed == 0 else f"{failed} differences")
    return 1 if failed else 0


def main() -> None:
    if len(sys.argv) > 1 and sys.argv[1] == "--worker":
        worker(sys.argv[2], int(sys.argv[3]), sys.argv[4])
        return
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--corpus", choices=("tagged", "bench", "real"), default="tagged")
    ap.add_argument("--records", type=int, default=20000)
    ap.add_argument("--out", help="the folder to dump into")
    ap.add_argument("--compare", nargs=2, metavar=("A", "B"), help="compare two dumps")
    args = ap.parse_args()
    if args.compare:
        sys.exit(compare(*args.compare))
    if not args.out:
        ap.error("--out or --compare is needed")
    run(args.corpus, args.records, args.out)


if __name__ == "__main__":
    main()
