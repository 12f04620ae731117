"""The policy phase of run_maintenance as the PolicyPhaseReport and
policies.cog show it. The derivation rules themselves (seed gate, actions,
texts, scores, suppression) are tested in C++ on hand-built layers
(tests/cpp/maintenance/policy_phase_test.cc)."""

import json
import pathlib

import pytest

from test_layer_files import compact, hint
from vesk._core import PolicyPhaseReport, Vesk

CAUSE = "run the migration script before each release"


def policy_file(path):
    return json.loads(pathlib.Path(path, "policies.cog").read_text(encoding="utf-8"))


def report_fields(p):
    return (p.seeds_found, p.hints_found, p.stable_hints, p.suppressed_hints, p.rejected_hints,
            p.avg_policy_strength)


@pytest.mark.parametrize("source_type, action, word, floor, recommendation", [
    (None, "Prefer", "prefer", "recorded",
     f"Prefer: '{CAUSE}' in domain [deploy] has consistently led to positive outcomes."),
    ("inferred", "VerifyFirst", "verify", "inferred",
     f"Verify first: '{CAUSE}' in domain [deploy] has shown risk signals \u2014 check before proceeding."),
])
def test_a_trusted_cause_with_two_good_outcomes_gives_one_hint(tmp_path, source_type, action, word, floor,
                                                               recommendation):
    path = tmp_path / "s"
    with Vesk(str(path)) as v:
        v.set_causal_evidence_mode("explicit_trusted")
        v.store("an unrelated note about the weather")
        v.store("a second note about lunch plans")
        c = v.store(CAUSE, tags=["deploy"], source_type=source_type)
        effects = [v.store(f"the release went smoothly after the migration on {day}", tags=["release"],
                           metadata={"outcome": "positive"}, caused_by_id=c) for day in ("monday", "tuesday")]
        r = v.run_maintenance()
        p = r.policy
        assert isinstance(p, PolicyPhaseReport) and r.hotspots.policy_seeds_found == 1
        assert (p.seeds_found, p.hints_found, p.stable_hints, p.suppressed_hints, p.rejected_hints) == (1, 1, 1, 0, 0)
        belief = v.get_belief_id_for_record(effects[0])
        assert belief is not None and v.get_belief_id_for_record(effects[1]) == belief
        [s] = v.get_surfaced_policy_hints()
        assert (s.state, s.action_kind, s.domain, s.risk_score) == ("stable", word, "deploy", 0.0)
        assert (s.untrusted_evidence, s.evidence_source_floor) == (floor != "recorded", floor)
        assert s.trigger_belief_ids == [belief] and s.supporting_record_ids[0] == c
        assert s.recommendation == recommendation

    layer = policy_file(path)
    [(hid, h)] = layer["hints"].items()
    assert layer["key_index"] == {h["key"]: hid}
    assert h["key"].startswith(f"default:{word}:default:")
    assert hid == h["id"] and hid.startswith("p-")
    assert (h["state"], h["action_kind"], h["domain"], h["namespace"]) == ("Stable", action, "deploy", "default")
    assert (h["risk_score"], h["evidence_source_floor"], h["recommendation"]) == (0.0, floor, recommendation)
    assert h["trigger_belief_ids"] == [belief]
    assert h["supporting_record_ids"][0] == c and h["cause_record_ids"] == [c]
    assert set(h["supporting_record_ids"]) == {c, *effects}
    assert p.avg_policy_strength == pytest.approx(h["policy_strength"])


def test_a_cycle_without_seeds_empties_a_loaded_layer(tmp_path):
    path = tmp_path / "s"
    path.mkdir()
    (path / "policies.cog").write_text(compact({"hints": {"ph1": hint()}, "key_index": {"work|deploy": "ph1"}}),
                                       encoding="utf-8")
    with Vesk(str(path)) as v:
        v.store("a lone memory with no consequences")
        assert report_fields(v.run_maintenance().policy) == (0, 0, 0, 0, 0, 0.0)
        assert v.get_surfaced_policy_hints() == [] and v.get_suppressed_policy_hints() == []
    assert policy_file(path) == {"hints": {}, "key_index": {}}
