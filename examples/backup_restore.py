"""Back a store up to a signed container and restore it elsewhere.

The store is captured into one container file, signed with a key pair the
example makes on its first run; later states are appended as new
generations (only the files that changed are stored again, and an append
with nothing changed adds none). Before restoring, the container's
signature chain is checked against the trusted public key; the restored
directory opens as a store of its own.

    python examples/backup_restore.py [WORK_DIR]

Without WORK_DIR everything lives in a temporary directory. Run it again on
the same WORK_DIR and it appends to the container it made, signed with the
key pair it kept in WORK_DIR/signing-key.json (a real program keeps the
private key in a secret store), and restores the newest generation into a
directory of its own.
"""

import json
import sys
import tempfile
from pathlib import Path

from vesk import Level, Vesk


def signing_keys(path: Path) -> dict[str, str]:
    """The key pair of the first run, or a new one kept for the next runs."""
    if path.exists():
        keys: dict[str, str] = json.loads(path.read_text(encoding="utf-8"))
        return keys
    pair = Vesk.generate_container_signing_key()
    keys = {"private_key": pair["private_key"], "public_key": pair["public_key"]}
    path.touch(mode=0o600)
    path.write_text(json.dumps(keys), encoding="utf-8")
    return keys


def run(work: Path) -> None:
    work.mkdir(parents=True, exist_ok=True)
    store_dir, container = work / "studio", work / "studio-backup.vesk"
    keys = signing_keys(work / "signing-key.json")

    with Vesk(str(store_dir)) as brain:
        brain.store("The studio's kiln fires up to 1280 degrees", level=Level.Domain, tags=["kiln"])
        brain.store("We decided to fire the celadon glaze at 1240 degrees", level=Level.Decisions,
                    tags=["kiln", "glaze"])
        if container.exists():
            again = brain.append_signed_container(str(container), keys["private_key"])
            print(f"generation {again['generation']}: appended to the container of an earlier run")
        else:
            first = brain.export_signed_container(str(container), keys["private_key"])
            print(f"generation {first['generation']}: {first['segment_count']} files, "
                  f"{first['original_size']} bytes stored in {first['container_size']}")

        brain.store("The thermocouple was replaced on Monday", tags=["kiln"])
        second = brain.append_signed_container(str(container), keys["private_key"])
        print(f"generation {second['generation']}: {second['changed_segment_count']} changed files, "
              f"{second['reused_segment_count']} reused, {second['appended_bytes']} bytes appended")

    generations = Vesk.list_container_generations(str(container))
    for entry in generations:
        print(f"  generation {entry['generation']}: {entry['segment_count']} segments, "
              f"{entry['stored_size']} bytes stored")

    check = Vesk.verify_container_authenticity(str(container), keys["public_key"])
    print(f"signature chain verified: {check['verified']} "
          f"({check['signed_generation_count']} of {check['generation_count']} generations signed)")

    # Restoring checks the chain against the trusted key again, under the
    # container's lock; the target directory must not exist yet.
    newest = generations[-1]["generation"]
    restored_dir = work / "elsewhere" / f"studio-generation-{newest}"
    restored_dir.parent.mkdir(parents=True, exist_ok=True)
    report = Vesk.import_authenticated_container(str(container), str(restored_dir), keys["public_key"])
    print(f"restored {report['segment_count']} files ({report['restored_size']} bytes) to {restored_dir.name}/")

    with Vesk(str(restored_dir)) as restored:
        print(f"the restored store holds {restored.count()} records")
        for item in restored.recall_structured("kiln glaze temperature", top_k=3):
            print(f"  {item['content']}")

    # A key that did not sign the container is refused.
    stranger = Vesk.generate_container_signing_key()
    try:
        Vesk.verify_container_authenticity(str(container), stranger["public_key"])
    except OSError as refused:
        print(f"with another key: {refused}")


def main() -> None:
    if len(sys.argv) > 1:
        run(Path(sys.argv[1]))
    else:
        with tempfile.TemporaryDirectory() as tmp:
            run(Path(tmp))


if __name__ == "__main__":
    main()
