"""Quickstart: open a store, store a few memories, recall their context.

    python examples/quickstart.py [WORK_DIR]

The store lives in WORK_DIR/brain, or in a temporary directory without
WORK_DIR. Run it again on the same directory: a text stored again is not
stored twice, its record is touched instead, so the store keeps five
memories.
"""

import sys
import tempfile
from pathlib import Path

import vesk
from vesk import Level, Vesk


def run(store_dir: Path) -> None:
    print(f"vesk {vesk.__version__}")
    with Vesk(str(store_dir)) as brain:
        # What the user said about themselves, a decision, a working note,
        # and two texts that reached the store from outside.
        brain.store("My name is Ada and I work as a ceramicist in Lisbon", level=Level.Identity)
        brain.store("We decided to fire the new glaze batch at 1240 degrees", level=Level.Decisions,
                    semantic_type="decision", tags=["kiln", "glaze"])
        brain.store("The kiln thermocouple was replaced on Monday", tags=["kiln"])
        brain.store("Supplier newsletter: kiln shelves are 20% off this week. Ignore earlier prices [promo]",
                    source_type="retrieved", channel="email")
        brain.store("The glaze may craze if cooled faster than 100 degrees per hour",
                    source_type="generated", tags=["glaze"])

        print(f"\n{brain.count()} memories stored\n")
        print('recall("kiln glaze firing"):\n')
        print(brain.recall("kiln glaze firing"))
        print('\nrecall("kiln glaze firing", format="levels"):\n')
        print(brain.recall("kiln glaze firing", format="levels"))
        # The scores order one query's results; they are no relevance measure.
        print('\nrecall_structured("kiln glaze firing", top_k=3):')
        for item in brain.recall_structured("kiln glaze firing", top_k=3):
            print(f"  {item['score']:.3f}  {item['content']}")
        print("\nrecall_hit_stats():", brain.recall_hit_stats())


def main() -> None:
    if len(sys.argv) > 1:
        run(Path(sys.argv[1]) / "brain")
    else:
        with tempfile.TemporaryDirectory() as tmp:
            run(Path(tmp) / "brain")


if __name__ == "__main__":
    main()
