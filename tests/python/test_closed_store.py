"""A closed store object writes nothing.

Once close() has gone through, the object no longer holds its directory, and
another object may own it. Every method of Vesk is called on such a closed
object while a second object holds the directory: no file under or beside
the directory may change, whatever the method; a method that would write
raises RuntimeError with the closed-store text; reads keep answering from
memory; and the holder loses nothing it acknowledged.
"""

import hashlib
import os
import pathlib
import shutil

import pytest

from method_table import METHODS
from test_layer_files import belief, belief_store, causal_store, compact, hint, pattern
from test_method_table import SAMPLES
from vesk._core import Vesk

CLOSED = ("Storage is closed", "Cognitive store is closed")

# Every method that writes a file of the store or beside it when the store is
# open (or would, given arguments that name something the store holds). On a
# closed store each must raise the closed-store text.
WRITERS = {
    "store", "update", "supersede", "delete", "purge_record", "connect", "move_record", "import_json",
    "store_image", "store_audio_transcript", "process", "promote_record", "mark_record_salience",
    "set_record_acl", "set_temporal_validity", "feedback", "link_records", "link_entities",
    "complete_research",
    "store_project_note", "store_project_task", "store_project_todo", "store_family_person",
    "store_user_profile", "set_persona", "snapshot", "explain_recall", "end_session", "store_embedding",
    "run_maintenance", "reflect", "consolidate", "decay", "decay_by_route_state",
    "annotate_audit_entity", "set_audit_entity_status", "link_audit_entities", "capture_outcome_receipt",
    "start_retrieval_episode", "capture_consequence", "record_world_fact", "import_context",
    "export_container", "export_signed_container", "append_container", "append_signed_container",
    "append_container_with_retention", "append_signed_container_with_retention",
    "start_container_retention_scheduler",
    "deprecate_belief", "deprecate_belief_with_reason", "retract_policy_hint", "retract_policy_hint_with_reason",
    "invalidate_causal_pattern", "invalidate_causal_pattern_with_reason", "retract_causal_pattern",
    "retract_causal_pattern_with_reason",
}

# Arguments that reach the write, from the ids the template holds (the
# generic samples name mostly nothing the store holds): `ids` has "record",
# "other" (a second record) and "project" (a research project started on the
# object before it was closed).
CASES = {name: (lambda sample: lambda d, ids: sample(d, ids["record"]))(sample) for name, sample in SAMPLES.items()}
CASES.update({
    "delete": lambda d, ids: ((ids["record"],), {}),
    "purge_record": lambda d, ids: ((ids["record"], "current_storage"), {}),
    "supersede": lambda d, ids: ((ids["record"], "the kiln was fired twice"), {}),
    "connect": lambda d, ids: ((ids["record"], ids["other"]), {}),
    "link_records": lambda d, ids: ((ids["record"], ids["other"], "peer_of"), {}),
    "link_entities": lambda d, ids: (("A", "B", "works_with"), {}),
    "move_record": lambda d, ids: ((ids["record"], "elsewhere"), {}),
    "import_json": lambda d, ids: (('[{"content": "an imported memory"}]',), {}),
    "add_research_finding": lambda d, ids: ((ids["project"], "q", "r"), {}),
    "add_research_evidence_finding": lambda d, ids: (
        (ids["project"], "q", "r", "doc", "rev", "https://example.org", b"abcdef", 0, 3), {}),
    "complete_research": lambda d, ids: ((ids["project"],), {"synthesis": "s"}),
    "store_project_note": lambda d, ids: ((ids["project"], "note"), {}),
    "store_project_task": lambda d, ids: ((ids["project"], "task"), {"due_date": "2030-01-01"}),
    "store_project_todo": lambda d, ids: ((ids["project"], "todo"), {}),
    "deprecate_belief": lambda d, ids: (("b1",), {}),
    "deprecate_belief_with_reason": lambda d, ids: (("b1", "why"), {}),
    "retract_policy_hint": lambda d, ids: (("ph1",), {}),
    "retract_policy_hint_with_reason": lambda d, ids: (("ph1", "why"), {}),
    "rollback": lambda d, ids: (("before",), {}),
    "diff": lambda d, ids: (("before", "before"), {}),
    "append_container": lambda d, ids: ((str(d / "backup.vskc"),), {}),
    "start_container_retention_scheduler": lambda d, ids: ((str(d / "backup.vskc"), 1), {"max_generations": 2}),
})
STATIC = {sig.split("(", 1)[0] for sig, kind, *_ in METHODS if kind.startswith("S")}
STORE_METHODS = sorted(n for n in CASES if n not in STATIC)


def files(home):
    """Every file under `home` with its bytes' digest."""
    out = {}
    for root, _, names in os.walk(home):
        for name in names:
            path = pathlib.Path(root, name)
            out[str(path.relative_to(home))] = hashlib.sha256(path.read_bytes()).hexdigest()
    return out


@pytest.fixture(scope="module")
def template(tmp_path_factory):
    """A store with records, the four layers, a snapshot, an embedding and a
    container of itself, closed; beside it, in `home`, the snapshot file and
    the container."""
    home = tmp_path_factory.mktemp("template")
    store_dir = home / "store"
    store_dir.mkdir()
    for name, value in (
        ("beliefs.cog", belief_store([belief(1)])),
        ("causal.cog", causal_store([pattern(state="Stable", invalidation_reason=None, invalidated_at=None)])),
        ("policies.cog", {"hints": {"ph1": hint()}, "key_index": {"work|deploy": "ph1"}}),
    ):
        (store_dir / name).write_text(compact(value), encoding="utf-8")
    with Vesk(str(store_dir)) as v:
        record_id = v.store("the kiln was fired on a cold morning", tags=["pottery", "kiln"])
        other_id = v.store("the glaze cracked in the kiln", tags=["pottery"])
        v.store("the glaze cracked in the cold kiln", tags=["pottery"], namespace="work")
        for entity in ("A", "B"):
            v.store(f"the anchor of {entity}", metadata={"entity_id": entity}, auto_promote=False)
        v.run_maintenance()
        v.snapshot("before")
        v.store_embedding(record_id, [0.25, 0.5, 0.75])
        v.export_container(str(home / "backup.vskc"))
    return home, {"record": record_id, "other": other_id}


def open_closed_and_holder(template, tmp_path):
    home = tmp_path / "home"
    shutil.copytree(template, home)
    store_dir = str(home / "store")
    closed = Vesk(store_dir)
    closed.recall("kiln")  # something pending for close to write
    project = closed.start_research("kilns")["id"]  # research projects live in memory
    closed.close()
    holder = Vesk(store_dir)
    return home, store_dir, closed, holder, project


def test_every_store_method_is_looked_at():
    assert {n for n in (sig.split("(", 1)[0] for sig, *_ in METHODS)} - STATIC - set(CASES) == {"close", "__exit__"}
    assert WRITERS <= set(STORE_METHODS)


@pytest.mark.parametrize("name", STORE_METHODS)
def test_a_closed_store_changes_no_file(template, tmp_path, name):
    template_home, ids = template
    home, store_dir, closed, holder, project = open_closed_and_holder(template_home, tmp_path)
    ids = dict(ids, project=project)
    record_id = ids["record"]
    kept = holder.store("the holder's acknowledged memory")
    trends = len(holder.get_maintenance_trend_history())
    holder.flush()
    before = files(home)

    args, kwargs = CASES[name](home, ids)
    error = None
    try:
        getattr(closed, name)(*args, **kwargs)
    except Exception as e:  # what it raised is looked at below
        error = e

    assert files(home) == before, name
    if name in WRITERS:
        assert type(error) is RuntimeError and str(error) in CLOSED, (name, error)
    assert closed.flush() is None  # nothing was left pending by the refused call
    if name != "stop_container_retention_scheduler":
        assert closed.stop_container_retention_scheduler() is False  # none was started

    late = holder.store("the holder's memory after the call")  # lands in the files the holder has open
    holder.close()
    with Vesk(store_dir) as again:
        assert again.get(kept) is not None and again.get(late) is not None
        assert again.get(record_id) is not None
        assert len(again.get_maintenance_trend_history()) == trends


def test_closed_store_answers_reads_and_recalls_without_pending_work(template, tmp_path):
    template_home, ids = template
    record_id = ids["record"]
    home, store_dir, closed, holder, _ = open_closed_and_holder(template_home, tmp_path)
    before = files(home)
    assert closed.get(record_id).content == "the kiln was fired on a cold morning"
    assert "kiln" in closed.recall("kiln fired")
    assert closed.recall_structured("kiln")
    strength = closed.get(record_id).activation_count
    closed.recall("kiln fired")
    assert closed.get(record_id).activation_count == strength  # a recall of a closed store only answers
    assert closed.flush() is None
    assert closed.close() is None and closed.close() is None
    assert files(home) == before
    holder.close()


def test_refused_writes_change_nothing_in_memory(template, tmp_path):
    template_home, ids = template
    record_id = ids["record"]
    home, store_dir, closed, holder, _ = open_closed_and_holder(template_home, tmp_path)
    count = closed.count()
    beliefs = closed.get_recently_corrected_beliefs()
    with pytest.raises(RuntimeError, match="is closed$"):
        closed.update(record_id, content="changed after close")
    with pytest.raises(RuntimeError, match="^Storage is closed$"):
        closed.deprecate_belief("b1")
    with pytest.raises(RuntimeError, match="^Storage is closed$"):
        closed.run_maintenance()
    with pytest.raises(RuntimeError, match="^Storage is closed$"):
        closed.purge_record(record_id, "current_storage")
    assert closed.count() == count
    assert closed.get(record_id).content == "the kiln was fired on a cold morning"
    assert closed.get_recently_corrected_beliefs() == beliefs
    holder.close()


def test_a_closed_store_answers_alike_after_the_holder_rewrites_its_files(tmp_path):
    # The close rests the text and SDR indexes on the checkpoints it wrote
    # from them; the next holder removes and rewrites those files, and the
    # closed object keeps answering from the bytes it mapped.
    store_dir = str(tmp_path / "store")
    closed = Vesk(store_dir)
    ids = [closed.store(f"note {i} about the kiln, the glaze and crate {i} at the harbour") for i in range(60)]
    closed.close()
    queries = ("kiln glaze", "crate 17 harbour", "the glaze of note 3")

    def answers(v):
        return [(v.recall(q), [(r["id"], r["score"]) for r in v.recall_structured(q)]) for q in queries]

    before = answers(closed)
    assert all(found for _, found in before)
    with Vesk(store_dir) as holder:
        holder.delete(ids[3])
        for i in range(60, 90):
            holder.store(f"note {i} about the kiln and the glaze, written by the holder")
    assert answers(closed) == before
