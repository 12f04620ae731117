"""Where the threads of a bulk store spend their processor time, by part.

Stores N records of a benchmark corpus (bench/corpus.py, the records the
e2e benchmark's build worker stores) into a fresh store one call at a time,
closes it, and samples every thread of the process with perf from the
first call to the end of the close (the corpus is made before, unsampled).
Each sample is put in the first part whose pattern matches a frame of its
call chain (the leaf frame for most: the module is built without frame
pointers), and each of the three busiest threads (the storing thread, the
seam's side thread, the SDR index's poster) gets its share of samples by
part. The close is included (on the storing thread: mostly "other").

    python bench/store_profile.py --corpus standard --records 100000
    python bench/store_profile.py --report perf.data   # group a recording again

Needs perf (kernel.perf_event_paranoid <= 2 for one's own processes).
"""

from __future__ import annotations

import argparse
import collections
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
HZ = 499

# (part, pattern of a frame's symbol); the first match wins.
PARTS = [
    ("record log write (kernel, pwrite)", r"__libc_pwrite|__x64_sys_pwrite64"),
    ("write-behind (sync_file_range)", r"sync_file_range"),
    ("page faults", r"asm_exc_page_fault"),
    ("other system calls", r"entry_SYSCALL"),
    ("SDR index: posting a batch", r"post_batch_locked|encode_block|append_values|PostingList::|PostingMemory::"),
    ("SDR index: bucketing a batch", r"QueueBatch::add"),
    ("SDR encoding and packing", r"read_bit_positions|set_bits|hash_ascii|encode_sdr|expand_four|expand_gram|"
                                 r"place_given|SdrPacker|sort_unique|settle_sdr_grams|settle_lists|pack_text_sdr|read_bmi"),
    ("n-gram index filing: waiting for the other thread", r"\(anonymous namespace\)::wait_on"),
    ("n-gram index filing", r"NgramIndex::file|SignatureBuckets::add_at|NgramIndex::prefetch|NgramIndex::SharedInsert"),
    ("n-gram novelty check", r"has_match_of_at_least"),
    ("n-gram signature", r"signature_avx2|NgramIndex::sign"),
    ("BM25 insert and terms", r"Bm25Index|tokenize_term|sort_terms|distinct_terms|TermTable"),
    ("substring index", r"SubstringIndex|FoldedTrigrams|bitset_container|roaring|array_container"),
    ("tag links", r"link_associative|link_causal|BackLinks"),
    ("journal frames", r"JsonWriter|serialize_record|write_record_compact|write_links_compact|"
                       r"f32_digits|put_target_key|CompactMembers"),
    ("side worker: spin and join", r"SideWorker::loop|SideWorker::join|take_and_run"),
    ("malloc and free", r"malloc|_int_free|cfree|unlink_chunk|malloc_consolidate"),
    ("memcpy, memcmp, memset", r"memmove|memcpy|memcmp|memset"),
    ("python", r"_Py|Py[A-Z]|gc_collect"),
]


def store(kind: str, n: int, path: str, control: str) -> None:
    sys.path.insert(0, HERE)
    import corpus
    records = corpus.make_corpus(n, kind=kind)
    import vesk

    def tell_perf(command: str) -> None:
        # perf's control pipe, answered on its ack pipe once done.
        with open(os.path.join(control, "ctl"), "w") as ctl:
            ctl.write(command + "\n")
        with open(os.path.join(control, "ack")) as ack:
            ack.readline()

    v = vesk.Vesk(path)
    tell_perf("enable")
    t0 = time.perf_counter()
    c0 = time.thread_time()
    for r in records:
        v.store(r.content, tags=r.tags, metadata=r.metadata, namespace=r.namespace)
    t1 = time.perf_counter()
    c1 = time.thread_time()
    v.close()
    t2 = time.perf_counter()
    tell_perf("disable")
    print(f"{kind}, {n:,} records: calls {t1 - t0:.2f} s (calling thread {c1 - c0:.2f} s of processor time), "
          f"close {t2 - t1:.2f} s, load {os.getloadavg()[0]:.1f}", flush=True)


def report(data: str) -> None:
    out = subprocess.run(["perf", "script", "-i", data, "-F", "pid,tid,ip,sym"], capture_output=True, text=True,
                         check=True).stdout
    parts = [(name, re.compile(rx)) for name, rx in PARTS]
    by = collections.defaultdict(collections.Counter)
    per_process = collections.Counter()
    for sample in out.split("\n\n"):
        m = re.match(r"\s*(\d+)/(\d+)", sample)
        if not m:
            continue
        key = (int(m.group(1)), int(m.group(2)))
        per_process[key[0]] += 1
        by[key][next((name for name, rx in parts if rx.search(sample)), "other")] += 1
    if not per_process:
        return
    store_pid = per_process.most_common(1)[0][0]
    threads = [kv for kv in by.items() if kv[0][0] == store_pid]
    for (pid, tid), counts in sorted(threads, key=lambda kv: -sum(kv[1].values()))[:3]:
        total = sum(counts.values())
        role = "the storing thread" if pid == tid else "thread"
        print(f"{role} {tid}: {total} samples, {total / HZ:.1f} s")
        for name, c in counts.most_common():
            if c * 200 >= total:
                print(f"  {100 * c / total:5.1f}%  {name}")


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--corpus", default="standard")
    ap.add_argument("--records", type=int, default=100_000)
    ap.add_argument("--out", default="", help="keep the perf recording here")
    ap.add_argument("--report", default="", help="only group an earlier recording")
    ap.add_argument("--store-only", default="", help=argparse.SUPPRESS)  # the sampled child
    ap.add_argument("--control", default="", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.store_only:
        store(args.corpus, args.records, args.store_only, args.control)
        return 0
    if args.report:
        report(args.report)
        return 0
    work = tempfile.mkdtemp(prefix="store-profile-")
    try:
        data = args.out or os.path.join(work, "perf.data")
        ctl, ack = os.path.join(work, "ctl"), os.path.join(work, "ack")
        os.mkfifo(ctl)
        os.mkfifo(ack)
        subprocess.run(["perf", "record", "-q", "-D", "-1", "--control", f"fifo:{ctl},{ack}", "-F", str(HZ), "-g",
                        "-o", data, "--", sys.executable, *(["-S"] if sys.flags.no_site else []),
                        os.path.abspath(__file__), "--corpus", args.corpus, "--records", str(args.records),
                        "--store-only", os.path.join(work, "store"), "--control", work], check=True)
        report(data)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
