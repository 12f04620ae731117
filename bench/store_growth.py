"""Whether a store() costs more as the store grows, on text of random words.

Each record is ten words drawn from 20,000 made-up words of 3-9 random
letters, then the record's number, so no two texts repeat and their words
share trigrams only by chance: the n-gram index's lists for the values
common words give grow with the store, where a corpus of repeated texts
(bench/night_memory.py's real one repeats its 60,029 descriptions) keeps
them short. One store() at a time from one thread into a fresh store, no
embedding function; with --tags each record gets one of eight tags. The
rate is printed for each step of records, with the processor time of all
the process's threads over that step, then the close.

    .venv/bin/python bench/store_growth.py                      # 125,000 records
    .venv/bin/python bench/store_growth.py --records 1000000 --step 100000 --tags

Another build: PYTHONPATH=<its python dir> .venv/bin/python -S bench/store_growth.py
"""

from __future__ import annotations

import argparse
import os
import random
import shutil
import tempfile
import time

import vesk


def words(rng: random.Random, count: int = 20000) -> list[str]:
    letters = "abcdefghijklmnopqrstuvwxyz"
    return ["".join(rng.choice(letters) for _ in range(rng.randint(3, 9))) for _ in range(count)]


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--records", type=int, default=125000)
    ap.add_argument("--step", type=int, default=25000)
    ap.add_argument("--tags", action="store_true", help="one of eight tags a record")
    ap.add_argument("--dir", help="where the store goes (a fresh temporary directory by default; removed after)")
    args = ap.parse_args()

    rng = random.Random(7)
    vocabulary = words(rng)
    parent = args.dir or tempfile.mkdtemp(prefix="vesk-growth-")
    path = os.path.join(parent, "store")
    shutil.rmtree(path, ignore_errors=True)
    print(f"module {vesk.__file__}")
    print(f"{'records':>9} {'records/s':>10} {'cpu s':>7} {'cpu/record':>11}")
    try:
        v = vesk.Vesk(path)
        wall, cpu = time.perf_counter(), time.process_time()
        for i in range(args.records):
            tags = [f"t{i % 8}"] if args.tags else None
            v.store(" ".join(rng.choice(vocabulary) for _ in range(10)) + f" {i}", tags=tags)
            if (i + 1) % args.step == 0 or i + 1 == args.records:
                now_wall, now_cpu = time.perf_counter(), time.process_time()
                done = (i % args.step) + 1
                print(f"{i + 1:>9} {done / (now_wall - wall):>10.0f} {now_cpu - cpu:>7.1f} "
                      f"{(now_cpu - cpu) / done * 1e6:>9.0f}us", flush=True)
                wall, cpu = now_wall, now_cpu
        t = time.perf_counter()
        v.close()
        print(f"close {time.perf_counter() - t:.2f} s")
    finally:
        if args.dir:
            shutil.rmtree(path, ignore_errors=True)
        else:
            shutil.rmtree(parent, ignore_errors=True)


if __name__ == "__main__":
    main()
