"""The policy layer's review lists and surface, read from a policies.cog
written before the store opens."""

import json
import math

import pytest

from vesk._core import SurfacedPolicyHint, Vesk

DICT_KEYS = ["id", "key", "namespace", "domain", "action_kind", "recommendation", "state", "trigger_causal_ids",
             "trigger_concept_ids", "trigger_belief_ids", "supporting_record_ids", "cause_record_ids", "confidence",
             "utility_score", "risk_score", "policy_strength", "last_updated"]


def hint(hid, strength, *, state="Stable", ns="default", domain=None, kind="Prefer", confidence=0.8, risk=0.0,
         key=None, recommendation=None, floor="recorded", causal=("ca-1",), records=("r1", "r2")):
    h = {"id": hid, "key": key or f"{ns}:prefer:{hid}", "namespace": ns,
         "domain": hid if domain is None else domain, "action_kind": kind,
         "recommendation": f"Prefer: '{hid}'." if recommendation is None else recommendation,
         "trigger_causal_ids": list(causal), "trigger_concept_ids": ["c-1"], "trigger_belief_ids": ["b1"],
         "supporting_record_ids": list(records), "cause_record_ids": list(records[:1]), "confidence": confidence,
         "utility_score": 0.5, "risk_score": risk, "policy_strength": strength, "state": state,
         "last_updated": 1750000000.5}
    if floor is not None:
        h["evidence_source_floor"] = floor
    return h


def write_layer(path, hints):
    path.mkdir(parents=True, exist_ok=True)
    layer = {"hints": {h["id"]: h for h in hints}, "key_index": {h["key"]: h["id"] for h in hints}}
    (path / "policies.cog").write_text(json.dumps(layer), encoding="utf-8")


@pytest.fixture
def open_layer(tmp_path):
    def opener(hints):
        write_layer(tmp_path / "store", hints)
        return Vesk(str(tmp_path / "store"))
    return opener


def test_a_fresh_store_lists_nothing(tmp_path):
    with Vesk(str(tmp_path / "store")) as v:
        assert v.get_rejected_policy_hints() == [] and v.get_suppressed_policy_hints() == []
        assert v.get_surfaced_policy_hints() == [] and v.get_surfaced_policy_hints_for_namespace("default") == []


REVIEW_LAYER = (
    [hint("s_low", 0.2, state="Suppressed"), hint("s_high", 0.6, state="Suppressed", kind="VerifyFirst"),
     hint("s_tie_b", 0.4, state="Suppressed", key="default:b"), hint("s_tie_a", 0.4, state="Suppressed", key="default:a"),
     hint("s_other_ns", 0.9, state="Suppressed", ns="work"), hint("stable", 0.9)]
    + [hint(f"r{i:03}", 0.001 * i, state="Rejected") for i in range(150)]
)


@pytest.mark.parametrize("call, expected", [
    (lambda v: v.get_suppressed_policy_hints(namespace="default"), ["s_high", "s_tie_a", "s_tie_b", "s_low"]),
    (lambda v: v.get_suppressed_policy_hints(), ["s_other_ns", "s_high", "s_tie_a", "s_tie_b", "s_low"]),
    (lambda v: v.get_suppressed_policy_hints(limit=2), ["s_other_ns", "s_high"]),
    (lambda v: v.get_suppressed_policy_hints(namespace="nowhere"), []),
    (lambda v: v.get_suppressed_policy_hints(limit=0), []),
    (lambda v: v.get_rejected_policy_hints(), [f"r{i:03}" for i in range(149, 129, -1)]),
    (lambda v: v.get_rejected_policy_hints(namespace="default", limit=500), [f"r{i:03}" for i in range(149, 49, -1)]),
    (lambda v: v.get_rejected_policy_hints(namespace="work"), []),
])
def test_review_lists_filter_sort_and_cap(open_layer, call, expected):
    with open_layer(REVIEW_LAYER) as v:
        assert [d["id"] for d in call(v)] == expected


def test_review_entries_are_hint_dicts(open_layer):
    with open_layer(REVIEW_LAYER) as v:
        d = v.get_suppressed_policy_hints(limit=2)[1]
        assert list(d) == DICT_KEYS
        assert (d["action_kind"], d["state"], d["domain"]) == ("verify_first", "suppressed", "s_high")
        assert (d["supporting_record_ids"], d["cause_record_ids"]) == (["r1", "r2"], ["r1"])
        assert d["policy_strength"] == pytest.approx(0.6) and d["last_updated"] == 1750000000.5
        with pytest.raises((ValueError, OverflowError)):
            v.get_rejected_policy_hints(limit=-1)
        with pytest.raises(TypeError):
            v.get_suppressed_policy_hints(namespace=3)


SURFACE_LAYER = [
    # Four of one domain: only the three strongest; a later hint whose
    # recommendation the fourth already marked is skipped too.
    hint("d1", 0.99, domain="deploy"), hint("d2", 0.98, domain="deploy"), hint("d3", 0.97, domain="deploy"),
    hint("d4", 0.96, domain="deploy", recommendation="marked by d4"),
    hint("x_same_rec_as_d4", 0.95, domain="x", recommendation="marked by d4"),
    # The same recommendation twice: the one that sorts first.
    hint("rec_a", 0.94, recommendation="one text"), hint("rec_b", 0.93, recommendation="one text"),
    # The same key twice (in two entries of the map).
    hint("key_a", 0.92, key="default:dup"), hint("key_b", 0.91, key="default:dup"),
    # Candidates: 0.7 and 0.55 are the bars.
    hint("cand_ok", 0.72, state="Candidate", confidence=0.6),
    hint("cand_weak", 0.69, state="Candidate", confidence=0.6),
    hint("cand_unsure", 0.72, state="Candidate", confidence=0.5),
    # Never eligible.
    hint("no_domain", 0.99, domain=""), hint("no_causal", 0.99, causal=()), hint("no_records", 0.99, records=()),
    hint("no_text", 0.99, recommendation=""), hint("suppressed", 0.99, state="Suppressed"),
    hint("rejected", 0.99, state="Rejected"),
    # Ties on strength: higher confidence, higher risk, then Stable, then key.
    hint("t_conf", 0.8, ns="t", confidence=0.9, key="t:zz"), hint("t_risk", 0.8, ns="t", risk=0.5, key="t:z"),
    hint("t_cand", 0.8, ns="t", state="Candidate", key="t:a"),
    hint("t_stable_z", 0.8, ns="t", key="t:y"), hint("t_stable_y", 0.8, ns="t", key="t:x"),
]


@pytest.mark.parametrize("call, expected", [
    (lambda v: v.get_surfaced_policy_hints_for_namespace("default", limit=50),
     ["d1", "d2", "d3", "rec_a", "key_a", "cand_ok"]),
    (lambda v: v.get_surfaced_policy_hints(limit=2), ["d1", "d2"]),
    (lambda v: v.get_surfaced_policy_hints(limit=0), []),
    (lambda v: v.get_surfaced_policy_hints(),
     ["d1", "d2", "d3", "rec_a", "key_a", "t_conf", "t_risk", "t_stable_y", "t_stable_z", "t_cand"]),
    (lambda v: v.get_surfaced_policy_hints_for_namespace("t"),
     ["t_conf", "t_risk", "t_stable_y", "t_stable_z", "t_cand"]),
    (lambda v: v.get_surfaced_policy_hints_for_namespace("nowhere"), []),
])
def test_surfacing_filters_orders_deduplicates_and_caps(open_layer, call, expected):
    with open_layer(SURFACE_LAYER) as v:
        assert [h.id for h in call(v)] == expected


def test_at_most_ten_hints_surface(open_layer):
    with open_layer([hint(f"h{i:02}", 0.9 - i / 100) for i in range(15)]) as v:
        assert [h.id for h in v.get_surfaced_policy_hints(limit=50)] == [f"h{i:02}" for i in range(10)]


def test_a_surfaced_hint_is_the_outward_form(open_layer):
    long_text = "\u00e9" * 199 + "\U0001F680" + "tail"
    hints = [hint("v", 0.9, kind="VerifyFirst", floor="retrieved", risk=0.25, recommendation=long_text),
             hint("legacy", 0.8, kind="Warn", floor=None), hint("inferred", 0.7, kind="Avoid", floor="inferred")]
    with open_layer(hints) as v:
        got = {h.id: h for h in v.get_surfaced_policy_hints()}
        s = got["v"]
        assert isinstance(s, SurfacedPolicyHint)
        assert (s.state, s.action_kind, s.namespace, s.domain) == ("stable", "verify", "default", "v")
        assert s.recommendation == "\u00e9" * 199 + "\U0001F680" + "..."
        assert (s.policy_strength, s.confidence, s.risk_score) == pytest.approx((0.9, 0.8, 0.25))
        assert (s.trigger_causal_ids, s.trigger_concept_ids, s.trigger_belief_ids, s.supporting_record_ids) == (
            ["ca-1"], ["c-1"], ["b1"], ["r1", "r2"])
        assert (s.evidence_source_floor, s.untrusted_evidence) == ("retrieved", True)
        # A hint stored before the floor existed reads as first-hand.
        assert (got["legacy"].action_kind, got["legacy"].evidence_source_floor,
                got["legacy"].untrusted_evidence) == ("warn", "recorded", False)
        assert (got["inferred"].action_kind, got["inferred"].untrusted_evidence) == ("avoid", True)
        assert not hasattr(s, "key") and not hasattr(s, "utility_score")
        with pytest.raises((ValueError, OverflowError)):
            v.get_surfaced_policy_hints(limit=-1)
        with pytest.raises(TypeError):
            v.get_surfaced_policy_hints_for_namespace(None)
