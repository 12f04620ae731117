"""reflect(), decay(), decay_by_route_state() and consolidate() from Python."""

import os

import pytest

from vesk._core import Level, Vesk

KEYS = {
    "promoted",
    "archived",
    "promotion_blocked_conflict",
    "promotion_blocked_volatility",
    "promotion_blocked_identity_threshold",
    "epistemic_records_updated",
}


def activate(store, text, times, start=0):
    for i in range(start, start + times):
        assert store.recall_structured(text, session_id=f"session-{i}")


def test_an_empty_store(store):
    assert store.reflect() == dict.fromkeys(KEYS, 0)
    assert store.decay() == (0, 0)
    assert store.decay_by_route_state() == (0, 0)


def test_reflect_promotes_used_records_one_level(store):
    working = store.store("the kiln shelf cracked", auto_promote=False)
    activate(store, "kiln shelf", 5)
    counts = store.reflect()
    assert set(counts) == KEYS
    assert counts["promoted"] == 1
    assert store.get(working).level == Level.Decisions


def test_a_domain_record_needs_twenty_activations_for_identity(store):
    domain = store.store("glaze recipes need cone six", level=Level.Domain, auto_promote=False)
    activate(store, "glaze recipes", 19)
    counts = store.reflect()
    assert (counts["promoted"], counts["promotion_blocked_identity_threshold"]) == (0, 1)
    assert store.get(domain).level == Level.Domain
    activate(store, "glaze recipes", 1, start=19)
    assert store.reflect()["promoted"] == 1
    assert store.get(domain).level == Level.Identity


def test_decay_archives_a_working_record_on_the_fourteenth_call(tmp_path):
    path = str(tmp_path / "store")
    with Vesk(path) as store:
        rid = store.store("a passing thought", auto_promote=False)
        for _ in range(13):
            assert store.decay() == (1, 0)
        assert store.decay() == (1, 1)
        assert store.get(rid) is None
    with Vesk(path) as store:
        assert store.get(rid) is None
        assert store.count() == 0


def test_removals_stay_told_from_losses_after_the_journal_is_compacted(tmp_path):
    # More than 100 archivals in one decay() rewrite the journal; a purge
    # rewrites it again. The record log keeps entries for the removed records.
    path = str(tmp_path / "store")
    with Vesk(path) as store:
        kept = store.store("a thought worth keeping", level=Level.Identity, auto_promote=False)
        purged = store.store("a note purged later", level=Level.Identity, auto_promote=False)
        deleted = store.store("a note deleted by hand", auto_promote=False)
        for i in range(105):
            store.store(f"passing thought number {i}", auto_promote=False)
        assert store.delete(deleted)
        for _ in range(13):
            store.decay()
        assert store.decay() == (107, 105)
    for step in ("after the decay", "a second open", "after a purge"):
        with Vesk(path) as store:
            report = store.get_startup_validation_report()
            assert [e.detail for e in report.events if e.status == "load_error_fallback"] == [], step
            assert store.get(kept) is not None and store.get(deleted) is None
            if step == "a second open":
                store.purge_record(purged, "current_storage")
    # Without the journal nothing tells the removals apart: every record the
    # log holds is reported lost.
    os.remove(os.path.join(path, "brain.cog"))
    os.remove(os.path.join(path, "brain.snap"))
    with Vesk(path) as store:
        (lost,) = [e.detail for e in store.get_startup_validation_report().events
                   if e.status == "load_error_fallback"]
        # The records checkpoint holds the one record memory had: kept aside.
        assert lost.startswith("the journal lacks 107 records that the record log holds entries for; "
                               "records.ckpt holds 1 of them and is kept as records.ckpt.damaged-")


def test_decay_by_level_and_a_pinned_record_through_both(store):
    identity = store.store("my name is Ada", level=Level.Identity, auto_promote=False)
    pinned = store.store("never forget the gas valve", pin=True, auto_promote=False)
    assert store.decay() == (2, 0)
    assert abs(store.get(identity).strength - 0.99) < 1e-6
    assert store.get(pinned).strength == 1.0
    store.decay_by_route_state()
    assert store.get(pinned).strength == 1.0


def test_route_state_decay_factors(store):
    identity = store.store("my name is Ada", level=Level.Identity, auto_promote=False)
    working = store.store("a passing thought", auto_promote=False)
    assert store.decay_by_route_state() == (2, 0)
    assert store.get(identity).strength == 1.0
    assert abs(store.get(working).strength - 0.8) < 1e-6


def test_many_archivals_compact_the_journal(tmp_path):
    path = tmp_path / "store"
    with Vesk(str(path)) as store:
        for i in range(101):
            store.store(f"note number {i}", auto_promote=False)
        for _ in range(13):
            assert store.decay() == (101, 0)
        assert store.decay() == (101, 101)
    # The journal's header (its magic and one flags byte), then one removal
    # frame (a 9-byte head and the 12-byte id) per archived record: the
    # record log still holds their entries.
    assert (path / "brain.cog").stat().st_size == 5 + 101 * (9 + 12)


TOPIC = {"fruit", "apples", "orchard", "pears"}


def embed(text):
    return [float(len(set(text.lower().split()) & TOPIC)), 0.1]


def test_a_demoted_record_comes_back_at_the_next_open_with_its_embedding(tmp_path):
    path = str(tmp_path / "store")
    with Vesk(path) as store:
        store.set_embedding_fn(embed)
        rid = store.store("the orchard apples ripen", auto_promote=False)
        for _ in range(13):
            store.decay()
        assert store.decay_by_route_state() == (1, 1)
        assert store.count() == 0
        assert store.recall_structured("fruit", min_strength=0.0) == []
        assert store.recall_structured("orchard apples", min_strength=0.0) == []
    with Vesk(path) as store:
        assert store.count() == 1
        assert store.get(rid).strength >= 0.05
        store.set_embedding_fn(embed)
        # Found by its stored vector alone: no word of the query is in it.
        assert [r["id"] for r in store.recall_structured("fruit", min_strength=0.0)] == [rid]


def test_consolidate_merges_a_near_duplicate_for_good(tmp_path):
    path = str(tmp_path / "store")
    with Vesk(path) as store:
        assert store.consolidate() == {"merged": 0, "checked": 0}
        first = store.store("Fire the glaze kiln on Friday at noon.", auto_promote=False)
        assert store.consolidate() == {"merged": 0, "checked": 0}
        store.store("fire the glaze kiln on friday at noon", auto_promote=False)
        store.store("fire the bisque kiln on monday", auto_promote=False)
        assert store.consolidate() == {"merged": 1, "checked": 1}
        assert store.count() == 2
        assert store.get(first) is not None
    with Vesk(path) as store:
        assert store.count() == 2
        assert store.consolidate() == {"merged": 0, "checked": 0}


def test_a_cycle_consolidates_the_same_pair(store):
    store.store("Fire the glaze kiln on Friday at noon.", auto_promote=False)
    store.store("fire the glaze kiln on friday at noon", auto_promote=False)
    report = store.run_maintenance()
    merged = report.consolidation
    assert (merged.native_merged, merged.clusters_found, merged.meta_created) == (1, 0, 0)
    assert store.count() == 1


@pytest.mark.parametrize("password", [None, "secret"])
def test_passes_that_rewrite_every_record_keep_the_journal_bounded(tmp_path, password):
    # Each decay rewrites the strength of every record: without compaction the
    # journal would grow by a copy of the store per pass.
    path = tmp_path / "store"
    journal = path / "brain.cog"
    with Vesk(str(path), password=password) as store:
        ids = [store.store(f"note number {i} about the kiln", auto_promote=False) for i in range(200)]
        store.flush()
        first = journal.stat().st_size
        sizes = []
        for _ in range(8):
            assert store.decay() == (200, 0)
            sizes.append(journal.stat().st_size)
        strengths = {i: store.get(i).strength for i in ids}
    assert max(sizes) < 3.5 * first, (first, sizes)  # eight copies, left alone, would be nine
    with Vesk(str(path), password=password) as again:
        assert {i: again.get(i).strength for i in ids} == strengths
        assert again.get_startup_validation_report().recovered_fallbacks == 0
