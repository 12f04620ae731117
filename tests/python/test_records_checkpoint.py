"""The records checkpoint records.ckpt: an open that loads it (and replays
only the journal behind it) holds every record, field for field, and reports
every startup event as an open that replays the whole journal; any doubt about
the file means the whole replay and a "checkpoint" event; a delete or purge
takes it away before it returns; nothing of an encrypted store's records can
be read from it."""

import json
import os
import re
import shutil
import struct
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import pytest

from vesk._core import Vesk

from file_damage import cut, flip

CKPT = "records.ckpt"
QUERIES = ["ferry island", "north pier dawn", "glaze chart kiln"]


def varied_session(v):
    """Stores, updates, deletes, links, recall activations, a maintenance
    cycle, decay, a record weakened below what an open keeps in memory, and
    a rollback (memory then holds a snapshot's records, not the journal's)."""
    ids = [v.store(f"the ferry {i} leaves at dawn from the north pier {i * 7} towards island {i % 5}",
                   deduplicate=False) for i in range(60)]
    ids.append(v.store("the glaze chart from the kiln supplier", deduplicate=False))
    v.update(ids[0], content="the ferry was replaced by a bridge", tags=["bridge"], metadata={"k": "v"})
    v.delete(ids[2])
    v.link_records(ids[3], ids[4], "supports", 0.9)
    for q in QUERIES:
        v.recall_full(q, top_k=5)
    v.run_maintenance()
    v.decay()
    # Weak, and left for the next open to take out of memory (a decay would
    # archive it).
    v.update(ids[1], strength=0.001)
    v.snapshot("mid")
    v.store("a note stored after the snapshot", deduplicate=False)
    v.rollback("mid")
    for q in QUERIES:
        v.recall_full(q, top_k=3)
    return ids


def state(path, password=None):
    """Every record in memory as its full JSON, a few recalls, and the
    open's startup events. The recalls are journaled at the close: the
    state to compare with is taken first."""
    with Vesk(path, password=password) as v:
        records = json.loads(v.export_json())
        recalls = [[(r["id"], r["score"]) for r in v.recall_full(q, top_k=8)] for q in QUERIES]
        events = [(e.surface, e.status, e.detail) for e in v.get_startup_validation_report().events]
        return records, recalls, events


def replayed_whole(path, password=None):
    """The same from a copy without the checkpoint: the whole journal replayed."""
    copy = str(path) + "-whole"
    shutil.copytree(path, copy)
    if os.path.exists(os.path.join(copy, CKPT)):
        os.remove(os.path.join(copy, CKPT))
    try:
        return state(copy, password)
    finally:
        shutil.rmtree(copy)


def checkpoint_events(events):
    return [e for e in events if e[0] == "checkpoint"]


@pytest.fixture
def closed_store(tmp_path):
    path = str(tmp_path / "s")
    with Vesk(path) as v:
        varied_session(v)
    assert os.path.exists(os.path.join(path, CKPT))
    return path


@pytest.mark.parametrize("password", [None, "pw"])
def test_an_open_from_the_checkpoint_is_a_whole_replay(tmp_path, password):
    path = str(tmp_path / "s")
    with Vesk(path, password=password) as v:
        ids = varied_session(v)
    expected = replayed_whole(path, password)
    with_file = state(path, password)
    assert with_file == expected
    records = {r["id"]: r for r in with_file[0]}
    assert ids[1] not in records and ids[2] not in records  # weak: left out at the open; deleted
    assert records[ids[0]]["content"] == "the ferry was replaced by a bridge"
    assert checkpoint_events(with_file[2]) == []
    assert any("kept 1 demoted records" in (e[2] or "") for e in with_file[2])

    # A second session, then a process that appends and dies without
    # closing: the next open replays the journal behind the file.
    with Vesk(path, password=password) as v:
        v.update(ids[5], content="a second session's change")
        v.recall_full("ferry island", top_k=5)
    code = (
        "import os\n"
        "from vesk._core import Vesk\n"
        f"v = Vesk({path!r}, password={password!r})\n"
        "for i in range(20):\n"
        "    v.store(f'a late ferry {i} to the bridge', deduplicate=False)\n"
        "v.flush()\n"
        "os._exit(0)\n"
    )
    subprocess.run([sys.executable, "-c", code], check=True)
    expected = replayed_whole(path, password)
    with_file = state(path, password)
    assert with_file == expected
    assert sum("a late ferry" in r["content"] for r in with_file[0]) == 20


def test_links_read_first_by_many_threads_at_once_are_the_whole_replays(closed_store):
    # An open from the file leaves the records' links in it until first read:
    # threads that meet the same records at once each see all of them.
    expected = replayed_whole(closed_store)
    with Vesk(closed_store) as v:
        ids = [r["id"] for r in json.loads(v.export_json())]
    with Vesk(closed_store) as v:
        def links(i):
            order = ids if i % 2 else ids[::-1]
            return {rid: (r.connections, r.connection_types) for rid in order if (r := v.get(rid))}
        with ThreadPoolExecutor(8) as pool:
            seen = list(pool.map(links, range(8)))
        records = json.loads(v.export_json())
    assert records == expected[0]
    # The export writes a weight's shortest float32 digits; a record gives
    # the float32 itself.
    f32 = lambda w: struct.unpack("f", struct.pack("f", w))[0]  # noqa: E731
    want = {r["id"]: {t: f32(w) for t, w in r["connections"].items()} for r in expected[0]}
    assert any(want.values())
    for got in seen:
        assert {rid: c for rid, (c, _) in got.items()} == want


REJECTED = [
    ("empty", lambda d, c: cut(c, 0), "shorter than its header"),
    ("cut in the header", lambda d, c: cut(c, 100), "shorter than its header"),
    ("cut in a section", lambda d, c: cut(c, os.path.getsize(c) - 7), "cut short"),
    ("magic", lambda d, c: flip(c, 0), "not a checkpoint"),
    ("flipped byte in the header", lambda d, c: flip(c, 30), "header checksum does not hold"),
    ("flipped byte in a section", lambda d, c: flip(c, os.path.getsize(c) // 2), "section checksum does not hold"),
    ("flipped last byte", lambda d, c: flip(c, os.path.getsize(c) - 1), "section checksum does not hold"),
    ("journal touched", lambda d, c: os.utime(os.path.join(d, "brain.cog"), (1, 1)),
     "the journal was changed since it was written"),
]


@pytest.mark.parametrize("damage,reason", [(d, r) for _, d, r in REJECTED], ids=[n for n, _, _ in REJECTED])
def test_a_damaged_checkpoint_means_a_whole_replay_and_an_event(closed_store, damage, reason):
    damage(closed_store, os.path.join(closed_store, CKPT))
    expected = replayed_whole(closed_store)
    records, recalls, events = state(closed_store)
    assert checkpoint_events(events) == [("checkpoint", "load_error_fallback",
                                          f"{CKPT}: {reason}; the journal was replayed whole")]
    assert (records, recalls) == expected[:2]
    assert [e for e in events if e[0] != "checkpoint"] == expected[2]
    # The close wrote a good one: the next open takes it without a word.
    expected = replayed_whole(closed_store)
    assert checkpoint_events(expected[2]) == []
    assert state(closed_store) == expected


def test_a_write_cut_short_by_a_kill_loses_nothing(closed_store):
    # A kill during the write leaves its temporary beside the older file;
    # the next open removes it and takes the older file.
    ckpt = os.path.join(closed_store, CKPT)
    data = open(ckpt, "rb").read()
    leftover = os.path.join(closed_store, "records.0f0e0d0c-0b0a-4908-8706-050403020100.tmp")
    open(leftover, "wb").write(data[: len(data) // 2])
    expected = replayed_whole(closed_store)
    assert state(closed_store) == expected
    assert not os.path.exists(leftover)


@pytest.mark.parametrize("remove", [lambda v, rid: v.delete(rid),
                                    lambda v, rid: v.purge_record(rid, "current_storage"),
                                    lambda v, rid: v.purge_record(rid, "history")],
                         ids=["delete", "purge current_storage", "purge history"])
def test_a_delete_or_purge_removes_it_before_it_returns(closed_store, remove):
    ckpt = os.path.join(closed_store, CKPT)
    with Vesk(closed_store) as v:
        rid = v.recall_full("ferry 14", top_k=1)[0]["id"]
        assert os.path.exists(ckpt)
        remove(v, rid)
        assert not os.path.exists(ckpt)
    expected = replayed_whole(closed_store)
    with_file = state(closed_store)
    assert checkpoint_events(with_file[2]) == []
    assert all(r["id"] != rid for r in with_file[0])
    assert with_file == expected


def test_an_encrypted_stores_checkpoint_holds_no_text_or_id_in_clear(tmp_path):
    path = str(tmp_path / "s")
    with Vesk(path, password="pw") as v:
        ids = [v.store(f"zanzibar marmalade recipe number {i}", deduplicate=False) for i in range(20)]
    data = open(os.path.join(path, CKPT), "rb").read()
    assert len(data) > 20 * 100
    for needle in [b"zanzibar", b"marmalade", b"default", b"recorded"] + [i.encode() for i in ids]:
        assert needle not in data


def test_a_store_without_it_opens_as_before_and_gets_one_at_close(closed_store, tmp_path):
    ckpt = os.path.join(closed_store, CKPT)
    os.remove(ckpt)
    assert checkpoint_events(state(closed_store)[2]) == []
    assert os.path.exists(ckpt)
    expected = replayed_whole(closed_store)
    assert state(closed_store) == expected
    out = str(tmp_path / "c.vkpc")
    with Vesk(closed_store) as v:
        v.export_container(out)
    names = {s["name"] for s in Vesk.inspect_container(out)["segments"]}
    assert "brain.cog" in names and CKPT not in names


@pytest.mark.parametrize("size", [3, 5], ids=["cut inside its header", "cut to its header"])
def test_records_the_journal_lost_keep_the_checkpoint_that_holds_them(closed_store, size):
    with Vesk(closed_store) as v:
        held = v.count()
    cut(os.path.join(closed_store, "brain.cog"), size)
    with Vesk(closed_store) as v:
        assert v.count() == 0
        lost = [e.detail for e in v.get_startup_validation_report().events if "the journal lacks" in (e.detail or "")]
    kept = [n for n in os.listdir(closed_store) if n.startswith(CKPT + ".damaged-")]
    assert len(kept) == 1
    assert len(lost) == 1
    m = re.fullmatch(rf"the journal lacks (\d+) records that the record log holds entries for; "
                     rf"{CKPT} holds (\d+) of them and is kept as {kept[0]}", lost[0])
    # Every record memory held, and the weak one an open leaves out of it;
    # not the deleted one, whose record log entry is still there.
    assert m and int(m[2]) == held + 1 and int(m[1]) == held + 2
    # The next open, with a checkpoint of the empty journal, keeps nothing more.
    with Vesk(closed_store):
        pass
    assert [n for n in os.listdir(closed_store) if ".damaged-" in n] == kept


def test_a_checkpoint_turned_down_without_a_loss_is_not_kept(closed_store):
    os.utime(os.path.join(closed_store, "brain.cog"), (1, 1))
    with Vesk(closed_store):
        pass
    assert not [n for n in os.listdir(closed_store) if ".damaged-" in n]


def frames(path):
    """(offset, kind, payload length) of every frame of a journal."""
    data = open(path, "rb").read()
    out, at = [], 5
    while at + 9 <= len(data):
        kind, n = data[at], struct.unpack_from("<I", data, at + 1)[0]
        out.append((at, kind, n))
        at += 9 + n
    return out


@pytest.mark.parametrize("password", [None, "pw"])
def test_a_compaction_that_meets_damage_the_checkpoint_hid_keeps_the_record(tmp_path, password):
    # Bit rot in a record's frame far before the journal's end, its size and
    # time kept: the open takes the checkpoint and serves the record.
    path = str(tmp_path / "s")
    with Vesk(path, password=password) as v:
        ids = [v.store(f"note {i} about the harbour crane {i * 3} and the pier", deduplicate=False)
               for i in range(600)]
    cog = os.path.join(path, "brain.cog")
    at, kind, n = frames(cog)[3]
    assert kind == 1 and os.path.getsize(cog) - at > 64 * 1024
    st = os.stat(cog)
    flip(cog, at + 9 + n // 2)
    os.utime(cog, ns=(st.st_atime_ns, st.st_mtime_ns))
    damaged = open(cog, "rb").read()
    with Vesk(path, password=password) as v:
        assert [e for e in v.get_startup_validation_report().events if e.status == "load_error_fallback"] == []
        served = json.loads(v.export_json())
        v.purge_record(ids[10], "current_storage")
        events = [e for e in v.get_startup_validation_report().events if e.status == "load_error_fallback"]
    copies = [name for name in os.listdir(path) if name.startswith("brain.cog.damaged-")]
    assert len(copies) == 1
    assert open(os.path.join(path, copies[0]), "rb").read().startswith(damaged)
    assert len(events) == 1 and events[0].surface == "records" and events[0].path == cog
    assert events[0].detail.startswith("brain.cog: a compaction passed over damaged bytes ")
    assert events[0].detail.endswith(f"; the whole journal as it was is kept in {copies[0]}; the records this "
                                     "session holds were written from memory, 1 record the journal lacked among them")
    # Every record the session served but the purged one, with no loss at the
    # next open, from the checkpoint or from the journal alone.
    expected = {r["id"]: r for r in served if r["id"] != ids[10]}
    with Vesk(path, password=password) as v:
        assert not [e for e in v.get_startup_validation_report().events if e.status == "load_error_fallback"]
        assert {r["id"]: r for r in json.loads(v.export_json())} == expected
    assert {r["id"]: r for r in replayed_whole(path, password)[0]} == expected
