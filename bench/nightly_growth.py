"""Nights of maintenance on one store: how its files and its open grow.

A store of short tagged notes (bench/tagged_cycle.py's corpus) is written
once; then each night, in a process of its own as a nightly job would run,
opens it, runs run_maintenance(), decay() and reflect(), and closes it.
Prints per night the open time, each pass's time, the journal's size and the
size of every file of the store together. A store maintained every night
should stay within a small multiple of its first night's size, and open
about as fast.

    .venv/bin/python bench/nightly_growth.py                      # 100,000 notes, 30 nights
    .venv/bin/python bench/nightly_growth.py --notes 10000 --nights 5
"""

from __future__ import annotations

import argparse
import multiprocessing
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tagged_cycle import tagged_notes  # noqa: E402

from vesk import Vesk  # noqa: E402


def dir_bytes(path: str) -> int:
    return sum(os.path.getsize(os.path.join(root, f)) for root, _, files in os.walk(path) for f in files)


def one_night(path: str) -> tuple[float, list[float]]:
    start = time.perf_counter()
    store = Vesk(path)
    opened = time.perf_counter() - start
    times = []
    for step in (store.run_maintenance, store.decay, store.reflect):
        start = time.perf_counter()
        step()
        times.append(time.perf_counter() - start)
    store.close()
    return opened, times


def main() -> None:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--notes", type=int, default=100_000)
    p.add_argument("--nights", type=int, default=30)
    p.add_argument("--dir", help="where the store goes (default: a temporary directory, removed after)")
    args = p.parse_args()

    parent = args.dir or tempfile.mkdtemp(prefix="vesk-nights-")
    path = os.path.join(parent, "store")
    try:
        store = Vesk(path)
        start = time.perf_counter()
        for text, tags in tagged_notes(args.notes):
            store.store(text, tags=tags)
        print(f"{args.notes:,} notes stored in {time.perf_counter() - start:.1f} s", flush=True)
        store.close()
        print("night  open ms  cycle s  decay s  reflect s  brain.cog MB  all files MB", flush=True)
        # A fresh process per night: one that stored or ran passes before
        # holds memory its allocator keeps, which the next open would reuse
        # instead of asking the system for it.
        spawn = multiprocessing.get_context("spawn")
        for night in range(1, args.nights + 1):
            with spawn.Pool(1) as pool:
                opened, times = pool.apply(one_night, (path,))
            journal = os.path.getsize(os.path.join(path, "brain.cog"))
            print(f"{night:5}  {opened * 1000:7.0f}  {times[0]:7.2f}  {times[1]:7.2f}  {times[2]:9.2f}  "
                  f"{journal / 1e6:12.0f}  {dir_bytes(path) / 1e6:12.0f}", flush=True)
    finally:
        if not args.dir:
            shutil.rmtree(parent, ignore_errors=True)


if __name__ == "__main__":
    main()
