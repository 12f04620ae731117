"""Maintenance passes while a second thread writes: every acknowledged write
stays, the passes change the records they saw as they would alone, and
memory and a reopen agree."""

import threading

from vesk._core import Vesk


def seed(store):
    """Twelve near-duplicate pairs (consolidation merges each) and notes that
    no pass merges; their ids."""
    ids = []
    for i in range(12):
        ids.append(store.store(f"Fire the glaze kiln number {i} on Friday at noon.", auto_promote=False))
        ids.append(store.store(f"fire the glaze kiln number {i} on friday at noon", auto_promote=False))
    for i in range(40):
        ids.append(store.store(f"harbour log entry {i}: the crane moved {i * 7} crates", auto_promote=False))
    return ids


def passes(store):
    store.run_maintenance()
    store.consolidate()
    store.decay()
    store.reflect()
    store.run_maintenance()


def state(store, ids):
    """What the store holds of each id: None, or the fields the passes change."""
    out = {}
    for rid in ids:
        r = store.get(rid)
        out[rid] = None if r is None else (r.content, r.level, r.strength, r.activation_count, sorted(r.tags))
    return out


def run_beside(store, write):
    """Runs the passes while `write(i)` is called in a loop on a second thread
    (i counting up), until the passes end; the writer's exceptions."""
    stop = threading.Event()
    errors = []

    def writer():
        i = 0
        while not stop.is_set():
            try:
                write(i)
            except Exception as e:  # noqa: BLE001 - reported by the test
                errors.append(e)
                return
            i += 1

    thread = threading.Thread(target=writer)
    thread.start()
    try:
        passes(store)
    finally:
        stop.set()
        thread.join()
    return errors


def test_a_writer_loses_nothing_and_changes_nothing_the_passes_decide(tmp_path):
    with Vesk(str(tmp_path / "alone")) as alone:
        ids = seed(alone)
        passes(alone)
        expected = sorted(r.content for r in map(alone.get, ids) if r is not None)
    assert len(expected) == 64 - 12  # one of each pair merged away

    path = str(tmp_path / "store")
    kept, deleted = [], []
    with Vesk(path) as store:
        ids = seed(store)

        def write(i):
            # Notes of their own namespace, untagged: nothing links them to
            # the seeded records, so the passes decide as without them.
            kept.append(store.store(f"writer note {i} about the orchard gate", namespace="writer"))
            if i % 3 == 2:
                gone = kept.pop(0)
                assert store.delete(gone)
                deleted.append(gone)

        assert run_beside(store, write) == []
        assert sorted(r.content for r in map(store.get, ids) if r is not None) == expected
        assert all(store.get(rid) is not None for rid in kept)
        assert all(store.get(rid) is None for rid in deleted)
        held = state(store, ids + kept + deleted)
    with Vesk(path) as again:
        assert state(again, ids + kept + deleted) == held


def test_touches_deletes_and_a_close_beside_the_passes_leave_memory_as_a_reopen_finds_it(tmp_path):
    path = str(tmp_path / "store")
    seen = []
    with Vesk(path) as store:
        ids = seed(store)

        def write(i):
            # The exact text of a record a pass may merge (a touch), then a
            # delete of its twin.
            n = i % 12
            seen.append(store.store(f"fire the glaze kiln number {n} on friday at noon", auto_promote=False))
            if i % 5 == 4:
                store.delete(ids[2 * n])

        assert run_beside(store, write) == []
        held = state(store, ids + seen)
        # A pair merges or loses a record to the delete: never both kept.
        for n in range(12):
            assert held[ids[2 * n]] is None or held[ids[2 * n + 1]] is None
    with Vesk(path) as again:
        assert state(again, ids + seen) == held

    # A close from another thread while passes run: they stop with the
    # store's error, and a reopen finds what memory held at the close.
    store = Vesk(path)
    errors = []

    def cycles():
        try:
            while True:
                passes(store)
        except RuntimeError as e:
            errors.append(str(e))

    thread = threading.Thread(target=cycles)
    thread.start()
    store.close()
    thread.join()
    assert errors == ["Storage is closed"]
    held = state(store, ids + seen)
    with Vesk(path) as again:
        assert state(again, ids + seen) == held
