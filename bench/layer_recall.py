"""What the recall benchmarks with a filled derived layer share: the corpus
stored one record at a time with its ids kept by namespace, and the timing
of recall_structured on an emptied recall cache."""

import statistics
import time


def store_by_namespace(v, corpus):
    """Stores every corpus record; returns {namespace: [ids in order]}."""
    ids_by_namespace = {}
    for r in corpus:
        ids_by_namespace.setdefault(r.namespace, []).append(v.store(r.content, tags=r.tags, namespace=r.namespace))
    return ids_by_namespace


def timings(v, warm, queries):
    """Median and 95th percentile (ms) of recall_structured over `queries`,
    after a stored record has emptied the recall cache and `warm` ran
    unmeasured."""
    v.store("a record that empties the recall caches")
    for q in warm:
        v.recall_structured(q.text, top_k=10, namespace=q.namespace)
    out = []
    for q in queries:
        t0 = time.perf_counter()
        v.recall_structured(q.text, top_k=10, namespace=q.namespace)
        out.append((time.perf_counter() - t0) * 1000)
    out.sort()
    return statistics.median(out), out[int(len(out) * 0.95) - 1]
