"""What a close() costs, checkpoint by checkpoint: after a bulk load of
100,000 records, after storing one record into the reopened store, and
after a session of --session records (2,000: past the journal tail behind
records.ckpt that a close leaves for the next open, so the close writes it
anew); a plain store and an encrypted one.

    .venv/bin/python bench/close_cost.py [--records 100000] [--repeat 3] [--session 2000]
        [--corpus stdlib|standard|real] [--plain-only] [--timeline] [--beside]
        [--out bench/results/close_cost.txt]

The texts are store_rate.py's (sentences of the standard library's
docstrings and comments, 40-250 bytes), or with --corpus the texts of the
end-to-end benchmark's standard or real-text corpus (bench/corpus.py; no
tags). While close() runs, a watcher process follows the store's directory
and its "index" directory through inotify and stamps every creation, write,
close and rename with the system's monotonic clock. The close's events fall into runs by file: the
index files ("index/"), each checkpoint ("sdr.ckpt", "text.ckpt",
"records.ckpt", "brain.ckpt", their temporaries included) and the rest
(journal, log, audit). A checkpoint's time is from the end of the run
before its own to the last event of its run: the building of its contents,
the write, and for sdr.ckpt the check of the file the index then rests on
(its last read). A checkpoint the close leaves as it is makes no event and
costs nothing here; whatever the close did to decide that falls in the
rest. "rest" is the close's time less its checkpoints'.

With --beside, another Python thread of the process reads the store
(count()) in a loop while each close runs: two more columns give how many
reads it made during the close and its longest wait between two of them
(from the close's start to its end), which is the whole close when the
close holds the interpreter lock.
"""

import argparse
import ctypes
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from store_rate import texts  # noqa: E402

CHECKPOINTS = ["sdr.ckpt", "text.ckpt", "records.ckpt", "brain.ckpt"]

WATCHER = r"""
import ctypes, os, struct, sys, time
libc = ctypes.CDLL(None, use_errno=True)
IN_MODIFY, IN_CLOSE_WRITE, IN_CLOSE_NOWRITE, IN_OPEN = 0x2, 0x8, 0x10, 0x20
IN_MOVED_TO, IN_CREATE = 0x80, 0x100
fd = libc.inotify_init()
mask = IN_MODIFY | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_OPEN | IN_MOVED_TO | IN_CREATE
dirs = {}
for prefix, d in (("", sys.argv[1]), ("index/", os.path.join(sys.argv[1], "index"))):
    wd = libc.inotify_add_watch(fd, d.encode(), mask)
    dirs[wd] = prefix
out = open(sys.argv[2], "w")
print("ready", flush=True)
while True:
    buf = os.read(fd, 65536)
    now = time.monotonic()
    i = 0
    while i < len(buf):
        wd, m, cookie, n = struct.unpack_from("iIII", buf, i)
        name = buf[i + 16:i + 16 + n].rstrip(b"\0").decode()
        i += 16 + n
        out.write(f"{now:.6f} {m} {dirs.get(wd, '?')}{name}\n")
    out.flush()
"""


def family(name):
    if name.startswith("index/"):
        return "index/"
    stem = name.split(".")[0]
    for c in CHECKPOINTS:
        if stem == c.split(".")[0] and (name == c or name.endswith(".tmp")):
            return c
    return "rest"


class Reader:
    """A thread that reads the store in a loop and stamps each read."""

    def __init__(self, v):
        self.v, self.stamps, self.stop = v, [], False
        self.thread = threading.Thread(target=self.run)
        self.thread.start()
        while not self.stamps:  # running before the close begins
            time.sleep(0.001)

    def run(self):
        while not self.stop:
            self.v.count()
            self.stamps.append(time.monotonic())

    def during(self, t0, t1):
        """Reads made between t0 and t1, and the longest wait between two."""
        self.stop = True
        self.thread.join()
        inside = [t for t in self.stamps if t0 <= t <= t1]
        edges = [t0, *inside, t1]
        return len(inside), max(b - a for a, b in zip(edges, edges[1:]))


def timed_close(v, store_dir, beside=False):
    """close() with the watcher on; {family: seconds} and the total."""
    return close_steps(v.close, store_dir, beside_of=v if beside else None)


def close_steps(close, store_dir, timeline=None, beside_of=None):
    """close() called with the watcher on; {family: seconds} and the total.
    (The end-to-end benchmark's build worker splits its close with this.)
    A list given as `timeline` gets (file, first event, last event), in
    seconds from the call, for every file the close touched. With `beside_of`
    (the store), a Reader reads it during the close."""
    log = tempfile.NamedTemporaryFile(delete=False, suffix=".log")
    log.close()
    # -S as this process: the watcher needs nothing but the standard library.
    w = subprocess.Popen([sys.executable, "-S", "-c", WATCHER, store_dir, log.name], stdout=subprocess.PIPE,
                         text=True)
    assert w.stdout.readline().strip() == "ready"
    reader = Reader(beside_of) if beside_of is not None else None
    t0 = time.monotonic()
    close()
    t1 = time.monotonic()
    time.sleep(0.2)  # the watcher's last events
    w.terminate()
    w.wait()
    events = []
    seen = {}
    for line in pathlib.Path(log.name).read_text().splitlines():
        t, _m, name = line.split(" ", 2)
        if t0 <= float(t) <= t1:
            events.append((float(t), family(name)))
            first, _ = seen.get(name, (float(t), 0))
            seen[name] = (first, float(t))
    if timeline is not None:
        timeline += sorted((name, a - t0, b - t0) for name, (a, b) in seen.items())
    os.unlink(log.name)
    spans = {c: 0.0 for c in CHECKPOINTS}
    # Runs of one family; a run's time starts where the run before it ended.
    end_before, run, run_end = t0, None, t0
    for t, f in events + [(t1, None)]:
        if f != run:
            if run in spans:
                spans[run] += run_end - end_before
            if run is not None:
                end_before = run_end
            run = f
        run_end = t
    total = t1 - t0
    spans["rest"] = total - sum(spans[c] for c in CHECKPOINTS)
    spans["total"] = total
    if reader:
        spans["reads"], spans["wait"] = reader.during(t0, t1)
    return spans


def row(label, spans):
    ck = sum(spans[c] for c in CHECKPOINTS)
    cells = " ".join(f"{spans[c]:>12.3f}" for c in CHECKPOINTS)
    line = f"{label:<34} {cells} {spans['rest']:>8.3f} {spans['total']:>8.3f} {100 * ck / spans['total']:>6.1f}%"
    if "reads" in spans:
        line += f" {spans['reads']:>8.0f} {spans['wait']:>8.3f}"
    return line


def print_timeline(timeline):
    for name, first, last in sorted(timeline, key=lambda e: e[1]):
        print(f"    {first:6.3f} .. {last:6.3f}  {name}", flush=True)


def median_spans(runs):
    keys = runs[0].keys()
    return {k: statistics.median(r[k] for r in runs) for k in keys}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--records", type=int, default=100_000)
    ap.add_argument("--repeat", type=int, default=3, help="sessions of one record per store")
    ap.add_argument("--session", type=int, default=2000, help="records stored in the last session (0: none)")
    ap.add_argument("--corpus", choices=("stdlib", "standard", "real"), default="stdlib",
                    help="the texts: store_rate.py's (stdlib), or bench/corpus.py's standard or real corpus")
    ap.add_argument("--plain-only", action="store_true", help="no encrypted store")
    ap.add_argument("--timeline", action="store_true",
                    help="print when the bulk load's close, and the first one-record session's, first and "
                         "last touched each file")
    ap.add_argument("--beside", action="store_true", help="a thread reads the store during each close")
    ap.add_argument("--out", help="also write the table here")
    args = ap.parse_args()
    from vesk._core import Vesk
    count = args.records + args.repeat + args.session + 1
    if args.corpus == "stdlib":
        all_texts = list(texts(count))
    else:
        import corpus as corpus_mod
        all_texts = [r.content for r in corpus_mod.make_corpus(count, kind=args.corpus)]
    head = f"{'close':<34} " + " ".join(f"{c:>12}" for c in CHECKPOINTS) + f" {'rest':>8} {'total':>8} {'ckpts':>7}"
    if args.beside:
        head += f" {'reads':>8} {'wait':>8}"
    lines = [f"close() at {args.records:,} records, {args.corpus} texts, seconds (checkpoints' share of the close "
             "last)", "", head]
    print("\n".join(lines), flush=True)
    kinds = (("plain", None),) if args.plain_only else (("plain", None), ("encrypted", "close-cost"))
    for kind, password in kinds:
        with tempfile.TemporaryDirectory() as d:
            path = d + "/store"
            v = Vesk(path, password=password)
            for t in all_texts[:args.records]:
                v.store(t)
            timeline = []
            spans = close_steps(v.close, path, timeline, v if args.beside else None)
            lines.append(row(f"{kind}: after a bulk load", spans))
            print(lines[-1], flush=True)
            if args.timeline:
                print_timeline(timeline)
            runs = []
            for i in range(args.repeat):
                v = Vesk(path, password=password)
                v.store(all_texts[args.records + i])
                timeline = []
                runs.append(close_steps(v.close, path, timeline, v if args.beside else None))
                if args.timeline and i == 0:
                    print_timeline(timeline)
            lines.append(row(f"{kind}: one record (median of {args.repeat})", median_spans(runs)))
            print(lines[-1], flush=True)
            if args.session:
                v = Vesk(path, password=password)
                first = args.records + args.repeat
                for t in all_texts[first:first + args.session]:
                    v.store(t)
                lines.append(row(f"{kind}: {args.session:,} records", timed_close(v, path, args.beside)))
                print(lines[-1], flush=True)
    if args.out:
        pathlib.Path(args.out).write_text("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
