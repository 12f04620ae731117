"""recall_structured with a policy layer naming most records, with the
default modes (the policy pass of the reranking on) and after
disable_full_cognitive_stack(), in a store of 100,000 corpus records.

    .venv/bin/python bench/policy_recall.py [--records 100000] [--queries 200]

The store is filled from the end-to-end corpus (bench/corpus.py), then the
policy layer is filled directly: policies.cog is written with one hint per
20 records of a namespace (Stable Prefer, Stable Avoid, Candidate Recommend
and Warn in turn), so about 5,000 hints list nearly every record, and the
store is reopened. Each measured pass runs every question once on an
emptied recall cache (a stored record empties it), after 20 warm-up
questions that are not measured. Printed: the medians and 95th percentiles
and the ratio to layers off (goal <= 2).
"""

import argparse
import json
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from corpus import make_corpus, make_query_sets  # noqa: E402
from layer_recall import store_by_namespace, timings  # noqa: E402

from vesk._core import Vesk  # noqa: E402

KINDS = (("Prefer", "Stable", 0.8), ("Avoid", "Stable", 0.8), ("Recommend", "Candidate", 0.72), ("Warn", "Stable", 0.9))


def policy_layer(ids_by_namespace, per_hint=20):
    hints = {}
    for ns, ids in ids_by_namespace.items():
        for k in range(0, len(ids), per_hint):
            kind, state, strength = KINDS[(k // per_hint) % len(KINDS)]
            hid = f"p-{ns}-{k:06d}"
            members = ids[k:k + per_hint]
            hints[hid] = {
                "id": hid, "key": f"{ns}:{kind.lower()}:{hid}", "namespace": ns, "domain": "bench",
                "action_kind": kind, "recommendation": f"{kind}: '{hid}' in domain [bench].",
                "trigger_causal_ids": [f"ca-{hid}"], "trigger_concept_ids": [], "trigger_belief_ids": [],
                "supporting_record_ids": members, "cause_record_ids": members[:1], "confidence": 0.8,
                "utility_score": 0.5, "risk_score": 0.0, "policy_strength": strength, "state": state,
                "last_updated": 1.0, "evidence_source_floor": "recorded"}
    return {"hints": hints, "key_index": {h["key"]: i for i, h in hints.items()}}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--records", type=int, default=100_000)
    ap.add_argument("--queries", type=int, default=200)
    args = ap.parse_args()
    corpus = make_corpus(args.records)
    (queries,) = make_query_sets(corpus, [args.queries + 20])
    warm, queries = queries[:20], queries[20:]
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "store")
        with Vesk(path) as v:
            ids_by_namespace = store_by_namespace(v, corpus)
        layer = policy_layer(ids_by_namespace)
        with open(os.path.join(path, "policies.cog"), "w", encoding="utf-8") as f:
            json.dump(layer, f)
        with Vesk(path) as v:
            on = timings(v, warm, queries)
            v.disable_full_cognitive_stack()
            off = timings(v, warm, queries)
    print(f"{args.records} records; {len(layer['hints'])} hints filled in")
    for name, t in (("default modes", on), ("layers off", off)):
        print(f"  {name:13}: median {t[0]:.2f} ms, p95 {t[1]:.2f} ms, ratio to off {t[0] / off[0]:.2f}")


if __name__ == "__main__":
    main()
