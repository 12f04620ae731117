"""What a maintenance pass writes to the journal: the records it changed,
those changed only in metadata or typed links as a patch list, and a reopen
shows every record as the pass left it."""

import json
import struct
import subprocess
import sys
import textwrap

import pytest

from vesk._core import Vesk

PATCH_LIST, MUTATION_BATCH = 5, 6


def records(store):
    return {r["id"]: r for r in json.loads(store.export_json())}


def frames_after(path, offset):
    """(kind, payload) of every frame from `offset` on; heads are plain in a sealed journal too."""
    data = (path / "brain.cog").read_bytes()
    out, at = [], offset
    while at + 9 <= len(data):
        kind, n, _ = struct.unpack_from("<BII", data, at)
        out.append((kind, data[at + 9:at + 9 + n]))
        at += 9 + n
    return out


def fill(store):
    """Notes linked through shared tags, every third one pinned (decay leaves
    its strength alone and only fades its links), a near duplicate for the
    merge, a causal child. Returns the pinned ids."""
    pinned = []
    for i in range(18):
        rid = store.store(f"kiln schedule entry {i} for topic {i % 3}", tags=[f"topic{i % 3}", "kiln"],
                          pin=i % 3 == 0, metadata={"n": str(i)}, auto_promote=False)
        if i % 3 == 0:
            pinned.append(rid)
    first = store.store("Fire the glaze kiln on Friday at noon.", tags=["kiln"], auto_promote=False)
    store.store("fire the glaze kiln on friday at noon", tags=["kiln"], auto_promote=False)
    store.store("the glaze came out matte", caused_by_id=first, auto_promote=False)
    return pinned


@pytest.mark.parametrize("password", [None, "secret"])
def test_each_pass_reopens_to_the_records_it_left(tmp_path, password):
    path = str(tmp_path / "store")
    with Vesk(path, password=password) as store:
        fill(store)
    for _ in range(2):
        for name in ["run_maintenance", "decay", "decay_by_route_state", "reflect", "consolidate"]:
            with Vesk(path, password=password) as store:
                assert store.recall_structured("kiln schedule entry 3")
                getattr(store, name)()
                left = records(store)
            with Vesk(path, password=password) as again:
                assert records(again) == left, name


@pytest.mark.parametrize("password", [None, "secret"])
def test_decay_writes_the_pinned_records_as_patches(tmp_path, password):
    path = tmp_path / "store"
    with Vesk(str(path), password=password) as store:
        pinned = fill(store)
        store.decay()  # leaves the journal compacted: the next decay's frames stay in it
        end = (path / "brain.cog").stat().st_size
        store.decay()
        written = frames_after(path, end)
        left = records(store)
    assert [kind for kind, _ in written] == [MUTATION_BATCH, PATCH_LIST]
    if password is None:
        batch = json.loads(written[0][1])
        patches = json.loads(written[1][1])
        assert sorted(p["i"] for p in patches) == sorted(pinned)
        assert all(set(p) == {"i", "c"} for p in patches)  # links only: no metadata changed
        assert not {r["id"] for r in batch["u"]} & set(pinned)
        assert len(batch["u"]) + len(patches) == len(left)
    with Vesk(str(path), password=password) as again:
        assert records(again) == left


def test_after_a_rollback_a_pass_writes_records_whole(tmp_path):
    # The journal holds a record the rollback took back in memory: a patch
    # would land on the journaled form at the next open.
    path = tmp_path / "store"
    with Vesk(str(path)) as store:
        pinned = fill(store)
        store.decay()
        store.snapshot("before")
        store.mark_record_salience(pinned[0], 0.7, reason="fired twice")
        store.rollback("before")
        store.decay()
        left = records(store)
    with Vesk(str(path)) as again:
        assert records(again) == left


def test_a_recalled_record_goes_whole_with_its_activation(tmp_path):
    # A recall changes records in memory and journals them at the next flush;
    # a pass that writes a recalled record writes its activation with it, so
    # a process that ends without closing keeps it.
    path = str(tmp_path / "store")
    with Vesk(path) as store:
        pinned = fill(store)
    script = textwrap.dedent(f"""
        import os
        from vesk._core import Vesk
        store = Vesk({path!r})
        assert store.recall_structured("kiln schedule entry 3 for topic 0")
        assert store.get({pinned[1]!r}).activation_count == 1
        store.decay()
        os._exit(0)
    """)
    subprocess.run([sys.executable, "-c", script], check=True)
    with Vesk(path) as again:
        assert again.get(pinned[1]).activation_count == 1


def test_thirty_nights_of_passes_each_reopen_as_they_were_left(tmp_path):
    # A store maintained night after night, the journal compacting itself
    # along the way: after every night's reopen the records and the derived
    # layers are exactly those the night's passes left.
    path = str(tmp_path / "store")
    topics = ["kiln", "glaze", "clay", "wheel"]

    def state(store):
        s = store.get_belief_instability_summary()
        beliefs = (s.total_beliefs, s.resolved, s.unresolved, s.singleton, s.contradiction_cluster_count)
        concepts = sorted(c.id for c in store.get_surfaced_concepts())
        return records(store), beliefs, concepts

    with Vesk(path) as store:
        for i in range(160):
            text = f"firing note {i % 40} about the {topics[i % 4]} and the {topics[(i + 1) % 4]} schedule"
            store.store(text, tags=[topics[i % 4], topics[(i // 4) % 4]], pin=i % 16 == 0)
    sizes = []
    for night in range(30):
        with Vesk(path) as store:
            if night:
                assert state(store) == left, f"night {night}"
            store.run_maintenance()
            store.decay()
            store.reflect()
            left = state(store)
        sizes.append((tmp_path / "store" / "brain.cog").stat().st_size)
        with Vesk(path) as store:
            assert store.get_startup_validation_report().recovered_fallbacks == 0
    assert max(sizes) <= 4 * sizes[0], sizes
