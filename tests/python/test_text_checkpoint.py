"""The text index checkpoint text.ckpt: an open that copies the n-gram, term
and substring indexes from it answers as one that builds them from the
records, after sessions that stored, updated, deleted and purged, and after
a session that only added records and was killed (the file is read for the
records it was made from); any doubt about it means a build (reported when
the file was there but turned down); a change of the indexes other than new
records removes it before the call returns; a close after a session that
changed nothing writes nothing, and one after a session that only added a
few records leaves it."""

import os
import shutil
import subprocess
import sys

import pytest

from vesk._core import Vesk

from file_damage import cut, flip

CKPT = "text.ckpt"

# Words and phrases, and texts many records contain (the substring search
# then takes its first matches in document order).
QUERIES = ["ferry island 3", "north pier dawn", "kiln glaze", "Straße", "ÉCOLE du soir", "zz", "lab notes",
           "the ferry 12 leaves at dawn from the north pier 84 towards island 2", "glaze glaze glaze", "ok",
           "ferry", "at dawn from the north pier", "island 2", "kiln and the ferry"]


def fill(v, n, tag=""):
    """Records in three namespaces: near duplicates, texts too short for a
    shingle, mixed case and accents, a term repeated past a byte's count."""
    ids = []
    for i in range(n):
        ns = [None, "ops", "lab"][i % 3]
        text = f"the ferry {tag}{i} leaves at dawn from the north pier {i * 7} towards island {i % 5}"
        if i % 4 == 0:
            text = f"the ferry {tag}{i % 8} leaves at dawn from the north pier towards island"
        ids.append(v.store(text, namespace=ns, deduplicate=False, auto_promote=False))
    for text, ns in [("ok", None), ("go", "ops"), ("Ärger über die STRASSE und die Straße", None),
                     ("ÉCOLE du soir, école du matin", "lab"), ("glaze " * 300, None),
                     ("the glaze chart from the kiln supplier", "lab"), ("lab notes on the kiln", "lab")]:
        ids.append(v.store(text, namespace=ns, deduplicate=False, auto_promote=False))
    return ids


def session(v, ids, tag):
    """Changes of every kind the text indexes take, with reads between."""
    v.recall_full("ferry island", top_k=5)
    for i, rid in enumerate(ids[1:40:3]):
        v.update(rid, content=f"an updated note {tag}{i} about the kiln and the ferry {i % 4}")
    for rid in ids[2:40:5]:
        v.delete(rid)
    v.purge_record(ids[41], "current_storage")
    v.recall_structured("kiln ferry", top_k=5)
    fill(v, 30, tag=tag)
    v.update(ids[43], content="ok")


def answers(path, password=None):
    """What every road through the three indexes gives, in a session of its
    own, and the open's events about the file."""
    with Vesk(path, password=password) as v:
        events = [(e.surface, e.status, e.detail) for e in v.get_startup_validation_report().events
                  if e.surface == "checkpoint" and CKPT in e.detail]
        out = []
        for q in QUERIES:
            out.append([(r["id"], r["score"]) for r in v.recall_full(q, top_k=8)])
            out.append([(r["id"], r["score"]) for r in v.recall_structured(q, top_k=8)])
            out.append([(r["id"], r["score"]) for r in v.recall_structured(q, top_k=8, namespace="lab")])
            out.append([r.id for r in v.search(query=q, limit=8)])
            out.append(v.recall(q))
        # A store that asks whether a near text is indexed.
        near = v.store("the ferry 3 leaves at dawn from the north pier towards island",
                       deduplicate=False, auto_promote=True)
        out.append(v.get(near).level)
        # The near-duplicate pairs, merged in the n-gram index's document order.
        out.append(v.consolidate())
        out.append(sorted((r.id, r.content, str(r.level)) for r in v.search(limit=100000) if r.id != near))
        return out, events


def built_answers(path, password=None):
    """The same from a copy without the file: the indexes built."""
    copy = str(path) + "-built"
    shutil.copytree(path, copy)
    if os.path.exists(os.path.join(copy, CKPT)):
        os.remove(os.path.join(copy, CKPT))
    try:
        return answers(copy, password)[0]
    finally:
        shutil.rmtree(copy)


def taken_answers(path, password=None):
    """answers() from a copy, leaving the store as it is."""
    copy = str(path) + "-taken"
    shutil.copytree(path, copy)
    try:
        return answers(copy, password)
    finally:
        shutil.rmtree(copy)


def made_from_these_records(path, password=None):
    """Whether an open reads the file's sections, having found it made from
    the records it holds: a copy with its last byte flipped is turned down
    for that byte (a file made from other records is passed over before)."""
    copy = str(path) + "-flipped"
    shutil.copytree(path, copy)
    try:
        flip(os.path.join(copy, CKPT), os.path.getsize(os.path.join(copy, CKPT)) - 1)
        with Vesk(copy, password=password) as v:
            return any(CKPT + ": section checksum does not hold" in e.detail
                       for e in v.get_startup_validation_report().events)
    finally:
        shutil.rmtree(copy)


@pytest.fixture
def closed_store(tmp_path):
    path = str(tmp_path / "s")
    with Vesk(path) as v:
        fill(v, 90)
    assert os.path.exists(os.path.join(path, CKPT))
    return path


@pytest.mark.parametrize("password", [None, "pw"])
def test_an_open_from_the_checkpoint_answers_as_a_build_after_changing_sessions(tmp_path, password):
    path = str(tmp_path / "s")
    with Vesk(path, password=password) as v:
        ids = fill(v, 90)
    for tag in ["b", "c"]:
        # Each session opens from the file the one before wrote.
        with Vesk(path, password=password) as v:
            session(v, ids, tag)
            assert not os.path.exists(os.path.join(path, CKPT))
        assert made_from_these_records(path, password)
        got, events = taken_answers(path, password)
        assert events == []
        assert got == built_answers(path, password)
        assert got[0] and got[1]
    # A session that only reads writes nothing.
    before = os.stat(os.path.join(path, CKPT))
    with Vesk(path, password=password) as v:
        v.recall_full("ferry island 3", top_k=8)
        v.search(query="kiln", limit=5)
    after = os.stat(os.path.join(path, CKPT))
    assert (after.st_ino, after.st_mtime_ns) == (before.st_ino, before.st_mtime_ns)


def test_a_store_holding_weak_records_takes_it_for_those_it_keeps(closed_store):
    # The next open leaves weak records out of memory: the file the close
    # writes is made from the records it keeps.
    with Vesk(closed_store) as v:
        weak = [r["id"] for r in v.recall_full("ferry island 2", top_k=6)]
        for rid in weak:
            v.update(rid, strength=0.01)
    assert made_from_these_records(closed_store)
    got, events = taken_answers(closed_store)
    assert events == []
    assert got == built_answers(closed_store)
    assert all(rid != r for q in got[:3] for r, _ in q for rid in weak)


def other_records(d, c):
    """A file that another store wrote: made from other records."""
    other = d + "-other"
    with Vesk(other) as v:
        fill(v, 20)
    shutil.copy(os.path.join(other, CKPT), c)
    shutil.rmtree(other)


def older_file(then_cut):
    """The file of these records before one of them changed (as many records,
    another digest), cut short or not: made from other records, whatever
    else is wrong with it."""
    def damage(d, c):
        kept = c + ".older"
        shutil.copy(c, kept)
        with Vesk(d) as v:
            v.update(v.search(limit=1)[0].id, content="a text that the older file never saw")
        shutil.move(kept, c)
        if then_cut:
            cut(c, os.path.getsize(c) - 7)
    return damage


REJECTED = [
    ("empty", lambda d, c: cut(c, 0), "shorter than its header"),
    ("cut in the header", lambda d, c: cut(c, 50), "shorter than its header"),
    ("cut in a section head", lambda d, c: cut(c, 100), "cut short"),
    ("cut in the last section", lambda d, c: cut(c, os.path.getsize(c) - 7), "cut short"),
    ("flipped byte in the header", lambda d, c: flip(c, 20), "header checksum does not hold"),
    ("flipped byte in the first section", lambda d, c: flip(c, 200), "section checksum does not hold"),
    ("flipped byte in a middle section", lambda d, c: flip(c, os.path.getsize(c) // 2),
     "section checksum does not hold"),
    ("flipped byte at the end", lambda d, c: flip(c, os.path.getsize(c) - 1), "section checksum does not hold"),
    ("made from other records", other_records, None),
    ("made from these records before a change", older_file(False), None),
    ("made before a change, and cut short", older_file(True), None),
]


@pytest.mark.parametrize("damage,reason", [(d, r) for _, d, r in REJECTED], ids=[n for n, _, _ in REJECTED])
def test_any_doubt_builds_the_indexes_with_an_event(closed_store, damage, reason):
    damage(closed_store, os.path.join(closed_store, CKPT))
    expected = built_answers(closed_store)
    got, events = taken_answers(closed_store)
    if reason is None:
        assert events == []
    else:
        assert events == [("checkpoint", "load_error_fallback",
                           f"{CKPT}: {reason}; the text indexes were built from the records")]
    assert got == expected
    # The close wrote a good one: the next open takes it without a word.
    with Vesk(closed_store):
        pass
    assert made_from_these_records(closed_store)
    assert taken_answers(closed_store) == (expected, [])


def killed_session_adds(path, n):
    """A session that stores n records and is killed before its close."""
    code = (
        "import os\n"
        "from vesk._core import Vesk\n"
        f"v = Vesk({path!r})\n"
        f"for i in range({n}):\n"
        "    v.store(f'a late ferry {i} to the bridge at island {i % 3}', deduplicate=False)\n"
        "v.flush()\n"
        "os._exit(0)\n"
    )
    subprocess.run([sys.executable, "-c", code], check=True)


# 97 records in the file: up to an eighth as many added are indexed after
# it; more, and the open builds the indexes from all the records.
@pytest.mark.parametrize("added,taken", [(8, True), (25, False)])
def test_a_killed_writer_or_session_loses_nothing(closed_store, added, taken):
    # A session killed after it stored: records only added leave the file as
    # it was, and the next open reads it for the records it was made from.
    ckpt = os.path.join(closed_store, CKPT)
    before = os.stat(ckpt)
    killed_session_adds(closed_store, added)
    after = os.stat(ckpt)
    assert (after.st_ino, after.st_mtime_ns) == (before.st_ino, before.st_mtime_ns)
    assert made_from_these_records(closed_store) == taken
    got, events = taken_answers(closed_store)
    assert events == []
    assert got == built_answers(closed_store)
    # A close killed while writing: the file it had begun, under its
    # temporary name, beside the last whole one.
    with Vesk(closed_store):
        pass
    partial = os.path.join(closed_store, "text.0b7c5f8e-2d4a-4c1b-9e6f-3a2b1c0d9e8f.tmp")
    with open(ckpt, "rb") as f, open(partial, "wb") as out:
        out.write(f.read()[: os.path.getsize(ckpt) // 2])
    assert made_from_these_records(closed_store)
    got, events = taken_answers(closed_store)
    assert events == []
    assert got == built_answers(closed_store)
    assert any(r[0] for r in got[0])
    with Vesk(closed_store) as v:
        assert len([r for r in v.search(limit=100000) if "bridge" in r.content]) == added
    assert not os.path.exists(partial)


def test_a_close_after_a_few_added_records_leaves_it(tmp_path):
    # 707 records in the file: a close leaves it while at most 11 were
    # added since, for the next open to index after it.
    path = str(tmp_path / "s")
    with Vesk(path) as v:
        fill(v, 700)
    ckpt = os.path.join(path, CKPT)

    def add(start, n):
        with Vesk(path) as v:
            for i in range(start, start + n):
                v.store(f"a late ferry {i} to the bridge at island {i % 3}", deduplicate=False)

    before = os.stat(ckpt)
    add(0, 6)
    after = os.stat(ckpt)
    assert (after.st_ino, after.st_mtime_ns) == (before.st_ino, before.st_mtime_ns)
    assert made_from_these_records(path)
    got, events = taken_answers(path)
    assert events == []
    assert got == built_answers(path)
    # 12 added since the file: the close writes a new one.
    add(6, 6)
    after = os.stat(ckpt)
    assert (after.st_ino, after.st_mtime_ns) != (before.st_ino, before.st_mtime_ns)
    got, events = taken_answers(path)
    assert events == []
    assert got == built_answers(path)


@pytest.mark.parametrize("remove", [lambda v, rid: v.delete(rid),
                                    lambda v, rid: v.purge_record(rid, "current_storage"),
                                    lambda v, rid: v.purge_record(rid, "history")],
                         ids=["delete", "purge current_storage", "purge history"])
@pytest.mark.parametrize("added", [0, 8], ids=["closed", "records added, then killed"])
def test_a_delete_or_purge_removes_it_before_it_returns(closed_store, remove, added):
    ckpt = os.path.join(closed_store, CKPT)
    if added:
        killed_session_adds(closed_store, added)
    with Vesk(closed_store) as v:
        rid = v.recall_full("ferry 14", top_k=1)[0]["id"]
        v.update(v.recall_full("kiln supplier", top_k=1)[0]["id"], tags=["kept"])
        assert os.path.exists(ckpt)
        remove(v, rid)
        assert not os.path.exists(ckpt)
    got, events = taken_answers(closed_store)
    assert events == []
    assert all(rid != r for q in got[:3] for r, _ in q)
    assert got == built_answers(closed_store)


def test_an_encrypted_stores_checkpoint_holds_no_text_or_id_in_clear(tmp_path):
    path = str(tmp_path / "s")
    with Vesk(path, password="pw") as v:
        ids = [v.store(f"zanzibar marmalade recipe number {i}", namespace="pantry", deduplicate=False)
               for i in range(20)]
    data = open(os.path.join(path, CKPT), "rb").read()
    assert len(data) > 20 * 50
    for needle in [b"zanzibar", b"marmalade", b"recipe", b"pantry"] + [i.encode() for i in ids]:
        assert needle not in data
    # A table of the texts' trigrams in clear would hold every one of them;
    # in sealed bytes a three-byte run turns up now and then by chance, so a
    # few are let pass, never most.
    trigrams = {w[i:i + 3] for w in (b"zanzibar", b"marmalade", b"recipe", b"pantry") for i in range(len(w) - 2)}
    assert sum(t in data for t in trigrams) <= 3
    assert taken_answers(path, "pw")[1] == []


def test_a_container_never_captures_it(closed_store, tmp_path):
    out = str(tmp_path / "c.vkpc")
    with Vesk(closed_store) as v:
        assert os.path.exists(os.path.join(closed_store, CKPT))
        v.export_container(out)
    names = {s["name"] for s in Vesk.inspect_container(out)["segments"]}
    assert "brain.vesk" in names and CKPT not in names
