"""The SDR index checkpoint sdr.ckpt: an open that loads it answers as one
that loads the index files, any doubt about it means the index files are
loaded (reported when the file was there but not taken), a delete or purge
takes it away before it returns, and no container captures it."""

import ctypes
import ctypes.util
import os
import shutil
import struct

import pytest

from vesk._core import Vesk

from file_damage import cut, flip

from test_checkpoint import QUERIES, fill

CKPT = "sdr.ckpt"


def answers(path, password=None):
    """What a few SDR-driven reads give, and the open's events about the SDR index."""
    with Vesk(path, password=password) as v:
        recalls = [[(r["id"], r["score"]) for r in v.recall_full(q, top_k=8)] for q in QUERIES]
        events = [(e.surface, e.status, e.detail) for e in v.get_startup_validation_report().events
                  if e.surface == "sdr_index" or (e.surface == "checkpoint" and CKPT in e.detail)]
        return recalls, events


def loaded_from_files(path, password=None):
    """The same from a copy without the checkpoint: the index files loaded."""
    copy = str(path) + "-files"
    shutil.copytree(path, copy)
    if os.path.exists(os.path.join(copy, CKPT)):
        os.remove(os.path.join(copy, CKPT))
    try:
        return answers(copy, password)
    finally:
        shutil.rmtree(copy)


@pytest.fixture
def closed_store(tmp_path):
    path = str(tmp_path / "s")
    with Vesk(path) as v:
        fill(v, 120)
    assert os.path.exists(os.path.join(path, CKPT))
    return path


@pytest.mark.parametrize("password", [None, "pw"])
def test_a_reopen_from_the_checkpoint_answers_as_the_index_files(tmp_path, password):
    path = str(tmp_path / "s")
    with Vesk(path, password=password) as v:
        fill(v, 120)
    before = open(os.path.join(path, CKPT), "rb").read()
    recalls, events = answers(path, password)
    assert events == []
    assert any(recalls)
    assert (recalls, []) == loaded_from_files(path, password)
    # A session that changed nothing left it as it was.
    assert open(os.path.join(path, CKPT), "rb").read() == before
    # One that stored more wrote it again, for the files it saved.
    with Vesk(path, password=password) as v:
        v.store("a late ferry to the bridge at island 2", deduplicate=False)
    recalls, events = answers(path, password)
    assert events == []
    assert recalls[2]  # "bridge": only the late record says it
    assert (recalls, []) == loaded_from_files(path, password)


def rebuilt(path, password=None):
    """The answers of a copy without any checkpoint: everything rebuilt from
    the store's own files."""
    copy = str(path) + "-rebuilt"
    shutil.copytree(path, copy)
    for name in ("brain.ckpt", "records.ckpt", "sdr.ckpt", "text.ckpt"):
        if os.path.exists(os.path.join(copy, name)):
            os.remove(os.path.join(copy, name))
    try:
        recalls, _ = answers(copy, password)
        return recalls
    finally:
        shutil.rmtree(copy)


@pytest.mark.parametrize("password", [None, "pw"])
def test_sessions_of_one_record_append_parts_that_answer_as_a_rebuild(tmp_path, password):
    path = str(tmp_path / "s")
    with Vesk(path, password=password) as v:
        fill(v, 1000)
    size = os.path.getsize(os.path.join(path, CKPT))
    for k in range(3):
        with Vesk(path, password=password) as v:
            late = v.store(f"a late ferry to the bridge at island {k}", deduplicate=False)
        data = open(os.path.join(path, CKPT), "rb").read()
        # The close appended a part after what the file held.
        assert data.count(b"VESKSDRP") == k + 1 and len(data) > size
        size = len(data)
        recalls, events = answers(path, password)
        assert events == []
        assert late in [r[0] for r in recalls[2]]  # "bridge": the late records say it
        assert recalls == rebuilt(path, password)


def touch(path):
    st = os.stat(path)
    os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns + 5_000_000_000))


REJECTED = [
    ("cut in the header", lambda d, c: cut(c, 50), "shorter than its header"),
    ("cut in a section", lambda d, c: cut(c, os.path.getsize(c) - 7), "cut short"),
    ("flipped byte in the header", lambda d, c: flip(c, 20), "header checksum does not hold"),
    ("flipped byte in a section", lambda d, c: flip(c, os.path.getsize(c) // 2), "section checksum does not hold"),
    ("sdr.idx touched", lambda d, c: touch(os.path.join(d, "index", "sdr.idx")),
     "the index files are not the ones it was made from"),
    ("manifest changed", lambda d, c: open(os.path.join(d, "index", "index_manifest.json"), "a").write("\n"),
     "the index files are not the ones it was made from"),
]


@pytest.mark.parametrize("damage,reason", [(d, r) for _, d, r in REJECTED], ids=[n for n, _, _ in REJECTED])
def test_any_doubt_loads_the_index_files_with_an_event(closed_store, damage, reason):
    damage(closed_store, os.path.join(closed_store, CKPT))
    expected, _ = loaded_from_files(closed_store)
    recalls, events = answers(closed_store)
    assert events == [("checkpoint", "load_error_fallback",
                       f"{CKPT}: {reason}; the SDR index was loaded from its files")]
    assert recalls == expected
    # The close wrote a good one: the next open takes it without a word.
    assert answers(closed_store) == (recalls, [])


def xxh3_64(data):
    """XXH3-64 of the bytes, by the system's xxHash library (the checkpoint's checksum)."""
    lib = ctypes.CDLL(ctypes.util.find_library("xxhash") or "libxxhash.so.0")
    lib.XXH3_64bits.restype = ctypes.c_uint64
    lib.XXH3_64bits.argtypes = [ctypes.c_char_p, ctypes.c_size_t]
    return lib.XXH3_64bits(bytes(data), len(data))


def blocks_of_ff(path):
    """Every chunk's coded blocks set to 0xFF, its heads and skip entries kept,
    and every section's checksum made to hold again (sdr_checkpoint_format.h)."""
    b = bytearray(open(path, "rb").read())
    at = 128
    while at + 32 <= len(b):
        (size,) = struct.unpack_from("<Q", b, at)
        body = at + 32
        kind, lists = struct.unpack_from("<II", b, body)
        if kind == 2:
            p = 8
            for _ in range(lists):
                (chunks,) = struct.unpack_from("<I", b, body + p + 4)
                p += 8
                for _ in range(chunks):
                    _, nblocks, stream = struct.unpack_from("<HHH", b, body + p)
                    p = (p + 12 + 15) // 16 * 16
                    blocks = body + p + 4 * nblocks
                    b[blocks:blocks + stream] = b"\xff" * stream
                    p += 4 * nblocks + stream + 16
        struct.pack_into("<Q", b, at + 8, xxh3_64(b[body:body + size]))
        at = body + size
    open(path, "wb").write(bytes(b))


def test_blocks_that_are_not_blocks_are_turned_down_whatever_the_checksums_say(closed_store):
    blocks_of_ff(os.path.join(closed_store, CKPT))
    expected, _ = loaded_from_files(closed_store)
    recalls, events = answers(closed_store)
    assert events == [("checkpoint", "load_error_fallback",
                       f"{CKPT}: a section does not parse; the SDR index was loaded from its files")]
    assert recalls == expected
    assert answers(closed_store) == (recalls, [])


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
    recalls, events = answers(closed_store)
    assert events == []
    assert all(rid != r for q in recalls for r, _ in q)
    assert (recalls, []) == loaded_from_files(closed_store)


def test_an_encrypted_stores_checkpoint_holds_no_text_and_no_id_the_index_files_do_not(tmp_path):
    path = str(tmp_path / "s")
    with Vesk(path, password="pw") as v:
        ids = [v.store(f"zanzibar marmalade recipe number {i}", deduplicate=False) for i in range(20)]
    data = open(os.path.join(path, CKPT), "rb").read()
    manifest = open(os.path.join(path, "index", "index_manifest.json"), "rb").read()
    assert len(data) > 20 * 10
    for needle in [b"zanzibar", b"marmalade", b"recipe"]:
        assert needle not in data
    # The ids are the manifest's, which the store writes plain as well.
    for i in ids:
        assert (i.encode() in data) <= (i.encode() in manifest)


def test_a_container_never_captures_it(closed_store, tmp_path):
    out = str(tmp_path / "c.vkpc")
    with Vesk(closed_store) as v:
        assert os.path.exists(os.path.join(closed_store, CKPT))
        v.export_container(out)
    names = {s["name"] for s in Vesk.inspect_container(out)["segments"]}
    assert "index/sdr.idx" in names and CKPT not in names
