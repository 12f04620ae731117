"""Python callbacks (embedding function, claim and outcome classifiers) that
call the store back."""

import subprocess
import sys
import textwrap

import pytest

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
