"""A record log that lost entries the journal's records had (cut to its header,
cut short in it, cut at an entry boundary, or left part way by an open killed
while completing it) is completed at the next open: a startup event says how
many entries were appended, and the store then answers as the intact store
does (records, pinned states, recall) in that session and the next. A store
killed while storing loses no log entry of a record the journal holds; an
import, which writes no log entries, is no loss."""

import json
import os
import random
import shutil
import struct
import subprocess
import sys

import pytest

from vesk._core import Level, Vesk

from file_damage import cut

PASSWORD = "correct horse battery staple"
WORDS = ("amber cobalt river stone lantern orchard harbor valley thunder meadow quartz willow falcon ember "
         "glacier canyon").split()
QUERIES = ["cobalt river lantern", "harbor quartz willow", "meadow falcon ember glacier"]


def entries(data):
    """(end, id) of every whole entry of a record log's bytes, in file order."""
    out, at = [], 64
    while at + 79 <= len(data):
        (b,) = struct.unpack_from("<H", data, at + 72)
        (n,) = struct.unpack_from("<I", data, at + 74)
        end = at + 79 + 2 * b + n
        if end > len(data):
            break
        out.append((end, data[at:at + 32].rstrip(b"\0").decode()))
        at = end
    return out


def logged_ids(path):
    with open(os.path.join(path, "brain.vesk"), "rb") as f:
        return sorted(i for _, i in entries(f.read()))


def build(path, password):
    """Records of every level, some pinned at the store, updated in other
    fields than their text and level, linked, and one weakened below what an
    open keeps in memory (it keeps its log entry)."""
    rng = random.Random(5)
    levels = [Level.Working, Level.Decisions, Level.Domain, Level.Identity]
    with Vesk(path, password=password) as v:
        ids = [v.store(" ".join(rng.choice(WORDS) for _ in range(8)) + f" note {i}", level=levels[i % 4],
                       pin=i % 9 == 0, tags=[rng.choice(WORDS)], auto_promote=False)
               for i in range(120)]
        for i in range(0, 120, 5):
            v.update(ids[i], strength=0.6, tags=["changed"], metadata={"k": str(i)})
        for i in range(0, 110, 7):
            v.connect(ids[i], ids[i + 1], 0.7)
        v.link_records(ids[3], ids[4], "supports", 0.9)
        v.update(ids[1], strength=0.01)
    return ids


@pytest.fixture(scope="module", params=[None, PASSWORD], ids=["plain", "encrypted"])
def intact(request, tmp_path_factory):
    path = str(tmp_path_factory.mktemp("intact") / "store")
    ids = build(path, request.param)
    # The entries as a completion appends them (in the journal's order),
    # for the cuts that stand for an open killed while appending them.
    done = str(tmp_path_factory.mktemp("completed") / "store")
    shutil.copytree(path, done)
    cut(os.path.join(done, "brain.vesk"), 64)
    Vesk(done, password=request.param).close()
    with open(os.path.join(done, "brain.vesk"), "rb") as f:
        return path, request.param, ids, f.read()


def session(path, password):
    """Every record as JSON, the recalls, and the open's fallback events; the
    recalls are journaled at the close, so everything is taken before."""
    with Vesk(path, password=password) as v:
        records = json.loads(v.export_json())
        structured = [[(r["id"], r["score"]) for r in v.recall_structured(q, top_k=10)] for q in QUERIES]
        texts = [v.recall(q) for q in QUERIES]
        events = [(e.surface, e.detail) for e in v.get_startup_validation_report().events
                  if e.status == "load_error_fallback"]
    return records, structured, texts, events


def completed_event(path, n):
    return ("record_log", f"brain.vesk: lacked entries for {n} records that the journal holds; "
                          "an entry for each was appended, made from the journal's record")


def kept(size):
    return lambda path, completed: cut(os.path.join(path, "brain.vesk"), size)


def killed_after(n, torn=0):
    """The log as an open killed while completing it leaves it: the header
    (with the count the completion announced) and its first n entries, and
    `torn` bytes of the next."""
    def damage(path, completed):
        os.remove(os.path.join(path, "brain.ckpt"))  # the open that was killed had turned it down
        size = entries(completed)[n - 1][0] if n else 64
        with open(os.path.join(path, "brain.vesk"), "wb") as f:
            f.write(completed[:size + torn])
    return damage


def without_sdr_index(path, completed):
    kept(64)(path, completed)
    shutil.rmtree(os.path.join(path, "index"))
    os.remove(os.path.join(path, "sdr.ckpt"))


@pytest.mark.parametrize("damage,lacking", [
    (kept(64), 120),                  # cut to its header
    (kept(30), 120),                  # cut short in its header, written anew
    (without_sdr_index, 120),         # the SDR index filled from the completed entries
    (killed_after(0), 120),
    (killed_after(1), 119),
    (killed_after(60), 60),           # at an entry boundary
    (killed_after(119, torn=100), 1),  # a torn last entry
], ids=["header", "header-short", "header-no-sdr-index", "killed-0", "killed-1", "killed-60", "killed-torn"])
def test_a_log_that_lost_entries_is_completed_and_answers_as_the_intact_store(intact, tmp_path, damage, lacking):
    path, password, ids, completed = intact
    reference = str(tmp_path / "intact")
    damaged = str(tmp_path / "damaged")
    shutil.copytree(path, reference)
    shutil.copytree(path, damaged)
    damage(damaged, completed)

    want_records, want_structured, want_texts, _ = session(reference, password)
    records, structured, texts, events = session(damaged, password)
    assert completed_event(damaged, lacking) in events
    assert [e for e in events if e[0] == "record_log" and "lacked" in e[1]] == [completed_event(damaged, lacking)]
    # Field for field, the pinned states the load-time repairs give the
    # user_core tier among them; and the recalls, SDR scores included.
    assert records == want_records
    assert structured == want_structured
    assert texts == want_texts
    # Every record has its entry again, the weak one kept out of memory too.
    assert logged_ids(damaged) == sorted(ids)

    # The next open: nothing to report, and the same answers (the first
    # session's recalls activated the same records, each at its own moment).
    records, structured, texts, events = session(damaged, password)
    want_records, want_structured, want_texts, _ = session(reference, password)
    assert events == []
    untimed = lambda rs: [{k: v for k, v in r.items() if k != "last_activated"} for r in rs]  # noqa: E731
    assert (untimed(records), structured, texts) == (untimed(want_records), want_structured, want_texts)


def test_a_store_killed_while_storing_keeps_a_log_entry_for_every_record(tmp_path):
    path = str(tmp_path / "store")
    code = ("import os\nfrom vesk._core import Vesk\n"
            f"v = Vesk({path!r})\n"
            "for i in range(40):\n"
            "    v.store(f'a short note number {i}')\n"
            "os._exit(0)\n")
    subprocess.run([sys.executable, "-c", code], check=True, timeout=120)
    with Vesk(path) as v:
        held = sorted(r["id"] for r in json.loads(v.export_json()))
        assert len(held) == 40
    assert logged_ids(path) == held


def test_imported_records_get_no_entries_and_no_event(tmp_path):
    path = str(tmp_path / "store")
    with Vesk(path) as v:
        v.store("a record stored the usual way")
        exported = json.loads(v.export_json())
        for i, r in enumerate(exported):
            r["id"] = f"imported{i:04d}"
        assert v.import_json(json.dumps(exported)) == 1
    for _ in range(2):
        with Vesk(path) as v:
            assert v.get_startup_validation_report().recovered_fallbacks == 0
            assert v.get("imported0000") is not None
        assert "imported0000" not in logged_ids(path)
