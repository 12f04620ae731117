"""The checkpoints of an encrypted store prove where they come from: a file
made of a later close's header and an earlier close's sections, every
checksum holding (what a writer without the password can make), is turned
down with an event, and the store answers as one that rebuilt what the file
would have held."""

import os
import shutil

import pytest

from vesk._core import Vesk

PASSWORD = "pw-for-the-keyed-checkpoints"

# Each checkpoint file and its header's length.
HEADERS = {"brain.ckpt": 112, "records.ckpt": 168, "sdr.ckpt": 128, "text.ckpt": 96}
CKPTS = list(HEADERS)


def answers(path):
    """What the store answers, and the open's events about checkpoints."""
    with Vesk(path, password=PASSWORD) as v:
        events = [e.detail for e in v.get_startup_validation_report().events if e.surface == "checkpoint"]
        out = [v.count()]
        for q in ["cobalt", "cobalt glaze kiln", "ferry at dawn", "pier"]:
            out.append([(r["id"], r["score"]) for r in v.recall_full(q, top_k=20)])
            out.append([(r["id"], r["score"]) for r in v.recall_structured(q, top_k=20)])
        return out, events


@pytest.fixture(scope="module")
def closes(tmp_path_factory):
    """A store and its checkpoints as two closes left them: the earlier of
    ferry notes, the later with cobalt notes added and more notes removed."""
    path = str(tmp_path_factory.mktemp("keyed") / "s")
    earlier = {}
    with Vesk(path, password=PASSWORD) as v:
        ids = [v.store(f"the ferry {i} leaves at dawn from pier {i % 13}", deduplicate=False, auto_promote=False)
               for i in range(300)]
        v.delete(ids[-1])  # so that both closes' records.ckpt hold removed ids
    for name in CKPTS:
        with open(os.path.join(path, name), "rb") as f:
            earlier[name] = f.read()
    with Vesk(path, password=PASSWORD) as v:
        for i in range(120):
            v.store(f"a cobalt glaze from kiln {i} on shelf {i % 7}", deduplicate=False, auto_promote=False)
        for rid in ids[:10]:
            v.delete(rid)
    later = {}
    for name in CKPTS:
        with open(os.path.join(path, name), "rb") as f:
            later[name] = f.read()
        assert later[name] != earlier[name]
    return path, earlier, later


@pytest.mark.parametrize("name", CKPTS)
def test_the_later_header_over_the_earlier_sections_is_turned_down(closes, name, tmp_path):
    path, earlier, later = closes
    rebuilt = str(tmp_path / "rebuilt")
    shutil.copytree(path, rebuilt)
    os.remove(os.path.join(rebuilt, name))
    expected, _ = answers(rebuilt)

    forged = str(tmp_path / "forged")
    shutil.copytree(path, forged)
    header = HEADERS[name]
    with open(os.path.join(forged, name), "wb") as f:
        f.write(later[name][:header] + earlier[name][header:])
    got, events = answers(forged)
    about = [e for e in events if e.startswith(name + ":")]
    assert len(about) == 1 and about[0].startswith(f"{name}: a section is not authenticated by this store's key")
    assert got == expected
    assert any(got[1])  # "cobalt" is found, in the records that hold it
