"""A close while other threads write, recall, flush or close: every write the
store acknowledged is found by a reopen as the closed store holds it, every
later one is refused with the closed store's error, and every close and
flush returns."""

import threading

import pytest

from vesk._core import Vesk

ROUNDS = 3


def seed(store):
    return [store.store(f"harbour log entry {i}: the crane moved {i * 7} crates", auto_promote=False)
            for i in range(30)]


def state(store, ids):
    """What the store holds of each id: None, or the fields the writers change."""
    out = {}
    for rid in ids:
        r = store.get(rid)
        out[rid] = None if r is None else (r.content, r.strength, r.activation_count, sorted(r.tags))
    return out


class Writers:
    """Threads that each write one kind in a loop until the store refuses
    them; what the store acknowledged to each."""

    def __init__(self, store, ids):
        self.store, self.errors = store, []
        self.stored, self.deleted, self.updated = [], [], {}
        self.refused = []
        self.to_delete, self.to_update = ids[:10], ids[10:20]
        kinds = [self.storer, self.deleter, self.updater, self.recaller]
        # Each writer passes the barrier after its first acknowledged write,
        # and so does the closing thread: the close begins among writers.
        self.started = threading.Barrier(len(kinds) + 1)
        self.threads = [threading.Thread(target=self.loop, args=(kind,)) for kind in kinds]

    def loop(self, kind):
        try:
            kind(0)
            self.started.wait()
            i = 1
            while True:
                kind(i)
                i += 1
        except RuntimeError as e:
            self.refused.append(str(e))
        except Exception as e:  # noqa: BLE001 - reported by the test
            self.errors.append(e)

    def storer(self, i):
        self.stored.append(self.store.store(f"a note of the writer, number {i}", namespace="writer"))

    def deleter(self, i):
        rid = self.to_delete[i] if i < len(self.to_delete) else "no such record"
        if self.store.delete(rid):
            self.deleted.append(rid)

    def updater(self, i):
        rid = self.to_update[i % len(self.to_update)]
        content = f"harbour log entry rewritten, pass {i}"
        if self.store.update(rid, content=content) is not None:
            self.updated[rid] = content

    def recaller(self, i):
        # A closed store still answers a recall (and changes nothing): the
        # ended session is what the close refuses.
        self.store.recall("harbour crane crates", session_id="beside")
        if i % 4 == 3:
            self.store.end_session("beside")

    def __enter__(self):
        for t in self.threads:
            t.start()
        self.started.wait()
        return self

    def __exit__(self, *exc):
        for t in self.threads:
            t.join()


def test_writers_beside_a_close_are_kept_or_refused(tmp_path):
    for n in range(ROUNDS):
        path = str(tmp_path / f"store{n}")
        store = Vesk(path)
        ids = seed(store)
        with Writers(store, ids) as w:
            store.close()
        assert w.errors == []
        assert w.refused == ["Storage is closed"] * 4
        held = state(store, ids + w.stored)
        assert all(held[rid] is not None for rid in w.stored)
        assert all(held[rid] is None for rid in w.deleted)
        assert all(held[rid][0] == content for rid, content in w.updated.items())
        with Vesk(path) as again:
            assert state(again, ids + w.stored) == held


def test_closes_and_flushes_at_once_all_return_and_close_it_once(tmp_path):
    for n in range(ROUNDS):
        path = str(tmp_path / f"store{n}")
        store = Vesk(path)
        ids = seed(store)
        store.recall("harbour crane crates")  # activations for the flushes to write
        calls = [store.close, store.close, store.flush, store.flush, lambda: store.__exit__(None, None, None)]
        started = threading.Barrier(len(calls))
        results, errors = [], []

        def run(call):
            started.wait()
            try:
                results.append(call())
            except Exception as e:  # noqa: BLE001 - reported by the test
                errors.append(e)

        threads = [threading.Thread(target=run, args=(call,)) for call in calls]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert errors == []
        assert sorted(results, key=repr) == [False] + [None] * 4
        held = state(store, ids)
        with pytest.raises(RuntimeError, match="^Storage is closed$"):
            store.store("after the closes")
        with Vesk(path) as again:
            assert state(again, ids) == held
