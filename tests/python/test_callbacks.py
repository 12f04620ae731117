"""Python callbacks (embedding function, claim and outcome classifiers) that
call the store back, and interrupts raised inside a callback."""

import subprocess
import sys
import textwrap

import pytest

from vesk._core import Vesk

ANSWERS = {"embedding_fn": [1.0, 0.5], "claim_classifier": "asserted", "outcome_classifier": "positive"}

# Each callback calls the store again, which calls the callback again: the
# nesting is refused a few levels down, and every level finishes.
NESTING_SCRIPT = textwrap.dedent("""
    import sys
    from vesk._core import Vesk

    path, kind, call = sys.argv[1:]
    answer = {"embedding_fn": [1.0, 0.5], "claim_classifier": "asserted", "outcome_classifier": "positive"}[kind]
    v = Vesk(path)
    refused = []

    def callback(text):
        try:
            if call == "store":
                v.store("again " + text)
            else:
                v.recall("again " + text)
        except RuntimeError as e:
            refused.append(str(e))
            raise
        return answer

    if call == "recall":  # a recall embeds its query once a vector is stored
        v.store_embedding(v.store("a note with a vector"), [1.0, 0.5])
    getattr(v, "set_" + kind)(callback)
    rid = v.store("the first note")
    assert v.get(rid).content == "the first note"
    print(len(refused), v.count(), refused[0])
    v.close()
""")


@pytest.mark.parametrize("kind, call", [
    ("embedding_fn", "store"), ("claim_classifier", "store"), ("outcome_classifier", "store"),
    ("embedding_fn", "recall"),
])
def test_a_callback_that_calls_the_store_back_is_refused_a_few_levels_down(tmp_path, kind, call):
    done = subprocess.run([sys.executable, "-c", NESTING_SCRIPT, str(tmp_path / "store"), kind, call],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    refused, count, message = done.stdout.split(" ", 2)
    assert refused == "1" and message.startswith("Vesk call refused: 8 callbacks")
    # The outer store and each level's store but the refused one; or the
    # note with a vector and the outer store.
    assert int(count) == (8 if call == "store" else 2)


def callback_log(v, raising, exc):
    """Sets all three callbacks; each notes its call and `raising` raises `exc`."""
    log = []

    def make(kind):
        def callback(text):
            log.append(kind)
            if kind == raising:
                raise exc
            return ANSWERS[kind]
        return callback

    for kind in ANSWERS:
        getattr(v, "set_" + kind)(make(kind))
    return log


@pytest.mark.parametrize("raising", list(ANSWERS))
@pytest.mark.parametrize("exc", [KeyboardInterrupt, SystemExit])
def test_an_interrupt_in_a_callback_reaches_the_caller_after_the_store_completed(store, raising, exc):
    log = callback_log(store, raising, exc)
    with pytest.raises(exc):
        store.store("the pump on the north dock is leaking")
    # The interrupted callback was the last one called.
    assert log[-1] == raising and log.count(raising) == 1
    # The record is stored, without the answer of the interrupted callback.
    (record,) = store.recall_structured("pump north dock leaking")
    assert store.count() == 1
    if raising == "outcome_classifier":
        assert "outcome" not in store.get(record["id"]).metadata
    if raising == "embedding_fn":
        assert not store.has_embeddings()

    # Nothing is left behind: the next store calls every callback and succeeds.
    for kind in ANSWERS:
        getattr(store, "set_" + kind)(lambda text, kind=kind: ANSWERS[kind])
    store.store("the crane on the south dock is idle")
    assert store.count() == 2 and store.has_embeddings()


def test_other_exceptions_are_still_no_answer(store):
    log = callback_log(store, "claim_classifier", ValueError("no idea"))
    store.store("the pump on the north dock is leaking")
    assert sorted(log) == sorted(ANSWERS)


def test_an_interrupt_in_a_nested_store_reaches_the_outer_caller(store):
    def embed(text):
        if not text.startswith("nested: "):
            store.store("nested: " + text)
        return [1.0, 0.5]

    def classify(text):
        if text.startswith("nested: "):
            raise KeyboardInterrupt
        return None

    store.set_embedding_fn(embed)
    store.set_claim_classifier(classify)
    with pytest.raises(KeyboardInterrupt):
        store.store("the pump on the north dock is leaking")
    assert store.count() == 2


def test_an_interrupt_in_the_query_embedding_reaches_the_caller_of_a_recall(store):
    store.store_embedding(store.store("the pump on the north dock is leaking"), [1.0, 0.5])

    def embed(text):
        raise SystemExit(2)

    store.set_embedding_fn(embed)
    with pytest.raises(SystemExit) as info:
        store.recall("pump north dock")
    assert info.value.code == 2
