"""An agent loop: store each turn, recall the context for the next one.

Every user turn is stored as first-hand memory, every answer as the
agent's own (inferred) memory, and before each answer the agent recalls
the context that fits the turn within a token budget. An embedding
function adds a semantic ranking to the lexical ones; here it is a tiny
deterministic one (hashed words), where a real agent would call its model.

    python examples/agent_loop.py [STORE_DIR]

Without STORE_DIR the store lives in a temporary directory.
"""

import hashlib
import math
import sys
import tempfile
from pathlib import Path

from vesk import Level, Vesk

DIMENSIONS = 64


def embed(text: str) -> list[float]:
    """A bag of hashed words, normalised: texts sharing words point alike."""
    vector = [0.0] * DIMENSIONS
    for word in text.lower().split():
        word = word.strip(".,!?;:'\"")
        if word:
            slot = int.from_bytes(hashlib.blake2b(word.encode(), digest_size=4).digest(), "little")
            vector[slot % DIMENSIONS] += 1.0
    norm = math.sqrt(sum(v * v for v in vector)) or 1.0
    return [v / norm for v in vector]


CONVERSATION = [
    "My name is Ada and I run a small ceramics studio in Lisbon",
    "Our kiln is an electric one and it fires up to 1280 degrees",
    "We decided to fire the new celadon glaze at 1240 degrees",
    "What temperature should I use for the celadon batch tomorrow?",
    "Remind me where my studio is",
]


def answer(turn: str, context: str) -> str:
    """Stands in for the model: says how much memory it was given."""
    lines = [line for line in context.splitlines() if line.strip().startswith("- ")]
    return f"(a reply drawn from {len(lines)} remembered line(s))"


def run(store_dir: Path) -> None:
    with Vesk(str(store_dir)) as brain:
        brain.set_embedding_fn(embed)
        session = "conversation-1"
        for number, turn in enumerate(CONVERSATION, 1):
            # The context comes first: what the store knows before this turn.
            context = brain.recall(turn, token_budget=300, session_id=session)
            reply = answer(turn, context)
            print(f"turn {number}: {turn}")
            print(f"  {reply}")
            if number == len(CONVERSATION):
                print("\nthe context of the last turn, as the model would get it:\n")
                print(context)

            level = Level.Decisions if turn.startswith("We decided") else None
            brain.store(turn, channel="user", level=level, semantic_type="decision" if level else None,
                        tags=["conversation"])
            brain.store(reply, channel="agent", tags=["conversation", "answer"])

        # Records recalled together in the session get linked to each other.
        print("\nend_session:", brain.end_session(session))
        top = brain.recall_structured("celadon glaze temperature", top_k=3)
        print("\nbest matches for 'celadon glaze temperature':")
        for item in top:
            print(f"  {item['score']:.3f}  {item['content']}")
        print("\nrecall_hit_stats:", brain.recall_hit_stats())


def main() -> None:
    if len(sys.argv) > 1:
        run(Path(sys.argv[1]) / "agent")
    else:
        with tempfile.TemporaryDirectory() as tmp:
            run(Path(tmp) / "agent")


if __name__ == "__main__":
    main()
