"""The record log checkpoint brain.ckpt: an open that loads it answers as
one that scans the whole record log, any doubt about it means a whole scan
(reported when the file was there but not taken), and nothing of a purged,
deleted or encrypted record can be read from it."""

import os
import shutil
import subprocess
import sys

import pytest

from vesk._core import Level, Vesk

from file_damage import cut, flip

QUERIES = ["ferry island 3", "north pier dawn", "bridge", "kiln glaze chart", "island"]


def fill(v, n, tag=""):
    ids = []
    for i in range(n):
        text = f"the ferry {tag}{i} leaves at dawn from the north pier {i * 7} towards island {i % 5}"
        level = Level.Domain if i % 7 == 0 else None
        ids.append(v.store(text, level=level, pin=(i % 11 == 0), deduplicate=False, auto_promote=False))
    ids.append(v.store("the glaze chart from the kiln supplier", deduplicate=False))
    return ids


def answers(path, password=None):
    """What a few SDR-driven reads give, and the open's events bar the load."""
    with Vesk(path, password=password) as v:
        recalls = [[(r["id"], r["score"]) for r in v.recall_full(q, top_k=8)] for q in QUERIES]
        core = [r.id if hasattr(r, "id") else r for r in v.recall_core_tier("ferry island", limit=8)]
        events = [(e.surface, e.status, e.detail) for e in v.get_startup_validation_report().events
                  if e.surface in ("checkpoint", "record_log")]
        return recalls, core, events


def scanned_answers(path, password=None):
    """The same from a copy without the checkpoint: a whole scan."""
    copy = str(path) + "-scanned"
    shutil.copytree(path, copy)
    if os.path.exists(os.path.join(copy, "brain.ckpt")):
        os.remove(os.path.join(copy, "brain.ckpt"))
    try:
        return answers(copy, password)[:2]
    finally:
        shutil.rmtree(copy)


def append_in_a_killed_process(path, n, password=None):
    """Records stored by a process that dies without closing the store."""
    code = (
        "import os, sys\n"
        "from vesk._core import Vesk\n"
        f"v = Vesk({str(path)!r}, password={password!r})\n"
        f"for i in range({n}):\n"
        "    v.store(f'a late ferry {i} to the bridge at island {i % 3}', deduplicate=False)\n"
        "v.flush()\n"
        "os._exit(0)\n"
    )
    subprocess.run([sys.executable, "-c", code], check=True)


@pytest.fixture
def closed_store(tmp_path):
    path = str(tmp_path / "s")
    with Vesk(path) as v:
        fill(v, 120)
    assert os.path.exists(os.path.join(path, "brain.ckpt"))
    return path


@pytest.mark.parametrize("password", [None, "pw"])
def test_a_reopen_from_the_checkpoint_answers_as_a_whole_scan(tmp_path, password):
    path = str(tmp_path / "s")
    with Vesk(path, password=password) as v:
        fill(v, 120)
    recalls, core, events = answers(path, password)
    assert events == []
    assert (recalls, core) == scanned_answers(path, password)
    assert any(recalls)
    # Entries a process appended behind the checkpoint and died: scanned from
    # where the checkpoint ends.
    append_in_a_killed_process(path, 300, password)
    recalls, core, events = answers(path, password)
    assert events == []
    assert (recalls, core) == scanned_answers(path, password)
    assert recalls[2]  # "bridge": only the late records say it


REJECTED = [
    ("empty", lambda d, c: cut(c, 0), "shorter than its header"),
    ("cut in the header", lambda d, c: cut(c, 50), "shorter than its header"),
    ("cut in the first section head", lambda d, c: cut(c, 120), "cut short"),
    ("cut in a section", lambda d, c: cut(c, os.path.getsize(c) - 7), "cut short"),
    ("flipped byte in the header", lambda d, c: flip(c, 20), "header checksum does not hold"),
    ("flipped version", lambda d, c: flip(c, 8), "header checksum does not hold"),
    ("flipped byte in a section", lambda d, c: flip(c, os.path.getsize(c) // 2), "section checksum does not hold"),
    ("flipped byte at the end", lambda d, c: flip(c, os.path.getsize(c) - 1), "section checksum does not hold"),
    ("log changed in place", lambda d, c: flip(os.path.join(d, "brain.vesk"), 200),
     "the record log was changed since it was written"),
]


@pytest.mark.parametrize("damage,reason", [(d, r) for _, d, r in REJECTED], ids=[n for n, _, _ in REJECTED])
def test_a_damaged_checkpoint_means_a_whole_scan_and_an_event(closed_store, damage, reason):
    ckpt = os.path.join(closed_store, "brain.ckpt")
    damage(closed_store, ckpt)
    expected = scanned_answers(closed_store)
    recalls, core, events = answers(closed_store)
    assert events == [("checkpoint", "load_error_fallback",
                       f"brain.ckpt: {reason}; the record log was scanned whole")]
    assert (recalls, core) == expected
    # The close wrote a good one: the next open takes it without a word.
    assert answers(closed_store) == (recalls, core, [])


def test_an_older_checkpoint_is_taken_and_one_for_a_rewritten_log_is_not(closed_store):
    ckpt = os.path.join(closed_store, "brain.ckpt")
    older = open(ckpt, "rb").read()
    with Vesk(closed_store) as v:
        fill(v, 40, tag="b")
    # Older than the log: the log holds all it covered, and more behind.
    open(ckpt, "wb").write(older)
    recalls, core, events = answers(closed_store)
    assert events == []
    assert (recalls, core) == scanned_answers(closed_store)

    # A purge rewrote the log: the file of before is for another log.
    older = open(ckpt, "rb").read()
    with Vesk(closed_store) as v:
        gone = v.recall_full("ferry b3", top_k=1)[0]["id"]
        v.purge_record(gone, "current_storage")
        assert not os.path.exists(ckpt)
        fill(v, 200, tag="c")  # a log as long as before, or longer
    open(ckpt, "wb").write(older)
    recalls, core, events = answers(closed_store)
    assert [(s, st) for s, st, _ in events] == [("checkpoint", "load_error_fallback")]
    assert (recalls, core) == scanned_answers(closed_store)


@pytest.mark.parametrize("stored,rewritten", [(1, False), (40, True)])
def test_a_short_session_keeps_the_checkpoint_and_its_tail_is_scanned(closed_store, stored, rewritten):
    ckpt = os.path.join(closed_store, "brain.ckpt")
    before = open(ckpt, "rb").read()
    with Vesk(closed_store) as v:
        for i in range(stored):
            v.store(f"a short session's note {i} about the bridge", deduplicate=False)
    assert (open(ckpt, "rb").read() != before) == rewritten
    recalls, core, events = answers(closed_store)
    assert events == []
    assert (recalls, core) == scanned_answers(closed_store)
    assert recalls[2]  # "bridge": only the session's records say it


@pytest.mark.parametrize("remove", [lambda v, rid: v.delete(rid),
                                    lambda v, rid: v.purge_record(rid, "current_storage"),
                                    lambda v, rid: v.purge_record(rid, "history")],
                         ids=["delete", "purge current_storage", "purge history"])
def test_a_delete_or_purge_removes_it_before_it_returns(closed_store, remove):
    ckpt = os.path.join(closed_store, "brain.ckpt")
    with Vesk(closed_store) as v:
        rid = v.recall_full("ferry 14", top_k=1)[0]["id"]
        assert os.path.exists(ckpt)
        remove(v, rid)
        assert not os.path.exists(ckpt)
        assert all(r["id"] != rid for r in v.recall_full("ferry 14", top_k=20))
    recalls, core, events = answers(closed_store)
    assert events == []
    assert all(rid != r for q in recalls for r, _ in q)
    assert (recalls, core) == scanned_answers(closed_store)


def test_an_encrypted_stores_checkpoint_holds_no_text_or_id_in_clear(tmp_path):
    path = str(tmp_path / "s")
    with Vesk(path, password="pw") as v:
        ids = [v.store(f"zanzibar marmalade recipe number {i}", deduplicate=False) for i in range(20)]
    data = open(os.path.join(path, "brain.ckpt"), "rb").read()
    assert len(data) > 20 * 100
    for needle in [b"zanzibar", b"marmalade", b"general", b"user_core"] + [i.encode() for i in ids]:
        assert needle not in data


def test_a_container_never_captures_it(closed_store, tmp_path):
    out = str(tmp_path / "c.vkpc")
    with Vesk(closed_store) as v:
        assert os.path.exists(os.path.join(closed_store, "brain.ckpt"))
        v.export_container(out)
    names = {s["name"] for s in Vesk.inspect_container(out)["segments"]}
    assert "brain.vesk" in names and "brain.ckpt" not in names
