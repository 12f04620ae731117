"""Dumps what a night of maintenance leaves, to compare two builds.

A night here is run_maintenance(), decay() and reflect() on a store that is
opened afresh, then closed. The dump holds the three passes' reports
(without the phase timings), every record's state (export_json, by id), the
belief holding each record (the claim groups), and the bytes of the layer
files and the other files the night writes beside the journal and the
checkpoints. Two builds that leave equal dumps for the same store made the
same night.

The store is made once (--fill) and each build runs its night on a copy of
it, so both see the same record ids. The night runs with the wall clock
frozen at --at (libfaketime, preloaded into the night's process), so that
decay and every timestamp are the same whenever the night runs; the
monotonic clock the phase timings read is left alone.

    .venv/bin/python bench/night_dump.py fill --corpus tagged --n 20000 /tmp/ref/tagged-store
    .venv/bin/python bench/night_dump.py night /tmp/ref/tagged-store /tmp/ref/tagged-main.json
    (build the other code)
    .venv/bin/python bench/night_dump.py night /tmp/ref/tagged-store /tmp/ref/tagged-new.json
    .venv/bin/python bench/night_dump.py compare /tmp/ref/tagged-main.json /tmp/ref/tagged-new.json
"""

from __future__ import annotations

import argparse
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

FAKETIME_LIBS = ("/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1", "/usr/lib/faketime/libfaketime.so.1",
                 "/usr/local/lib/faketime/libfaketime.so.1")
# Files the night's outcome is not compared on: the journal and the
# checkpoints hold the records, which are compared as records (their bytes
# follow how batches are framed and when the journal was compacted).
NOT_COMPARED = ("brain.cog", ".ckpt", ".idx", ".lock", "records.log", ".log")


def fill(kind: str, n: int, path: str) -> None:
    from vesk._core import Vesk

    import corpus as corpus_mod
    from tagged_cycle import tagged_notes

    if kind == "bench":
        records = [(r.content, list(r.tags), r.namespace) for r in corpus_mod.make_corpus(n)]
    else:
        records = [(text, tags, "default") for text, tags in tagged_notes(n)]
    with Vesk(path) as v:
        for content, tags, namespace in records:
            v.store(content, tags=tags, namespace=namespace)


def timing(name: str) -> bool:
    """Whether a report field or a history key follows the clock of the
    machine rather than the night's outcome."""
    return name in ("timings", "dominant_phase", "dominant_phase_share", "latest_dominant_phase") or name.endswith("_ms")


def rounded(name: str, value):
    """The feedback's net deltas are sums taken in no fixed order: compared
    to the third decimal."""
    if "net_" in name and isinstance(value, float):
        return round(value, 3)
    return value


def plain(value, name: str = ""):
    """A report object as JSON values, without the timings."""
    if timing(name):
        return None
    if isinstance(value, (str, int, float, bool)) or value is None:
        return rounded(name, value)
    if isinstance(value, dict):
        return {str(k): plain(v, str(k)) for k, v in sorted(value.items(), key=lambda kv: str(kv[0]))}
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    out = {}
    for attr in dir(value):
        if attr.startswith("_"):
            continue
        v = getattr(value, attr)
        if callable(v):
            continue
        out[attr] = plain(v, attr)
    if isinstance(out.get("entries"), list):
        # The feedback pass lists the beliefs it touched in no fixed order.
        out["entries"] = sorted(out["entries"], key=lambda e: json.dumps(e, sort_keys=True))
    return out


def without_timings(value):
    if isinstance(value, dict):
        return {k: rounded(k, without_timings(v)) for k, v in value.items() if not timing(k)}
    if isinstance(value, list):
        return [without_timings(v) for v in value]
    return value


def night(store: str, out: str) -> None:
    from vesk._core import Vesk

    work = tempfile.mkdtemp(prefix="vesk-night-dump-")
    try:
        path = os.path.join(work, "store")
        shutil.copytree(store, path)
        v = Vesk(path)
        dump = {"run_maintenance": plain(v.run_maintenance()), "decay": plain(v.decay()),
                "reflect": plain(v.reflect())}
        records = sorted(json.loads(v.export_json()), key=lambda r: r["id"])
        dump["records"] = records
        dump["beliefs"] = {r["id"]: v.get_belief_id_for_record(r["id"]) for r in records}
        v.close()
        files = {}
        for root, _, names in os.walk(path):
            for name in sorted(names):
                if any(name == s or name.endswith(s) for s in NOT_COMPARED):
                    continue
                full = os.path.join(root, name)
                with open(full, "rb") as f:
                    data = f.read()
                if name in ("maintenance_trends.json", "reflection_summaries.json"):
                    # Histories: compared without the cycle's timings.
                    data = json.dumps(without_timings(json.loads(data)), sort_keys=True).encode()
                files[os.path.relpath(full, path)] = hashlib.sha256(data).hexdigest()
        dump["files"] = files
    finally:
        shutil.rmtree(work, ignore_errors=True)
    with open(out, "w") as f:
        json.dump(dump, f, indent=1, sort_keys=True)


# The store draws its ids (beliefs, causal patterns) from getrandom(); the
# night's process gets a seeded stream in its place, so that both builds
# draw the same ids in the same order.
SEEDED_GETRANDOM = r"""
#include <pthread.h>
#include <stdint.h>
#include <string.h>
#include <sys/types.h>
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static uint64_t state = 0x5eed2026121600ull;
static uint64_t next(void) {
  uint64_t z = (state += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}
ssize_t getrandom(void* buf, size_t n, unsigned flags) {
  (void)flags;
  pthread_mutex_lock(&lock);
  for (size_t at = 0; at < n; at += 8) {
    uint64_t v = next();
    memcpy((char*)buf + at, &v, n - at < 8 ? n - at : 8);
  }
  pthread_mutex_unlock(&lock);
  return (ssize_t)n;
}
int getentropy(void* buf, size_t n) { getrandom(buf, n, 0); return 0; }
"""


def night_with_frozen_clock(store: str, out: str, at: str) -> None:
    lib = next((p for p in FAKETIME_LIBS if os.path.exists(p)), None)
    if lib is None:
        sys.exit("libfaketime not found (apt-get install faketime)")
    with tempfile.TemporaryDirectory(prefix="vesk-night-dump-") as d:
        with open(os.path.join(d, "seeded.c"), "w") as f:
            f.write(SEEDED_GETRANDOM)
        seeded = os.path.join(d, "seeded.so")
        subprocess.run(["cc", "-O2", "-shared", "-fPIC", "-o", seeded, os.path.join(d, "seeded.c"), "-lpthread"],
                       check=True)
        env = dict(os.environ, LD_PRELOAD=f"{seeded}:{lib}", TZ="UTC", FAKETIME=at,
                   FAKETIME_DONT_FAKE_MONOTONIC="1", FAKETIME_NO_CACHE="1")
        subprocess.run([sys.executable, __file__, "night-here", store, out], env=env, check=True)


def compare(a: str, b: str) -> int:
    with open(a) as f:
        left = json.load(f)
    with open(b) as f:
        right = json.load(f)
    differences = 0
    for key in sorted(set(left) | set(right)):
        lv, rv = left.get(key), right.get(key)
        if lv == rv:
            continue
        if isinstance(lv, dict) and isinstance(rv, dict):
            for k in sorted(set(lv) | set(rv)):
                if lv.get(k) != rv.get(k):
                    differences += 1
                    if differences <= 20:
                        print(f"{key}[{k}]: {json.dumps(lv.get(k))[:300]} != {json.dumps(rv.get(k))[:300]}")
        elif isinstance(lv, list) and isinstance(rv, list) and len(lv) == len(rv):
            for i, (x, y) in enumerate(zip(lv, rv)):
                if x != y:
                    differences += 1
                    if differences <= 20:
                        print(f"{key}[{i}]: {json.dumps(x)[:300]} != {json.dumps(y)[:300]}")
        else:
            differences += 1
            print(f"{key}: differs ({len(lv or [])} against {len(rv or [])} entries)")
    n = len(left.get("records", []))
    print(f"{'equal' if differences == 0 else f'{differences} differences'}: {n} records, "
          f"{len(left.get('files', {}))} files")
    return 0 if differences == 0 else 1


def main() -> None:
    if len(sys.argv) > 1 and sys.argv[1] == "night-here":
        night(sys.argv[2], sys.argv[3])
        return
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = ap.add_subparsers(dest="command", required=True)
    f = sub.add_parser("fill", help="make the store")
    f.add_argument("--corpus", choices=("tagged", "bench"), default="tagged")
    f.add_argument("--n", type=int, default=20_000)
    f.add_argument("store")
    nt = sub.add_parser("night", help="run a night on a copy of the store and dump it")
    nt.add_argument("store")
    nt.add_argument("out")
    nt.add_argument("--at", default="2027-01-20 12:00:00", help="the frozen wall clock (UTC)")
    c = sub.add_parser("compare", help="compare two dumps")
    c.add_argument("a")
    c.add_argument("b")
    args = ap.parse_args()
    if args.command == "fill":
        fill(args.corpus, args.n, args.store)
    elif args.command == "night":
        night_with_frozen_clock(args.store, args.out, args.at)
    else:
        sys.exit(compare(args.a, args.b))


if __name__ == "__main__":
    main()
