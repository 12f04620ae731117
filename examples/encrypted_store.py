"""An encrypted store: memory that is unreadable at rest without the password.

A store opened with a password derives its key from it (Argon2id) and
seals every file it writes (ChaCha20-Poly1305); "memory.key" holds the
wrapped data key. The same password opens it again; another does not.

    python examples/encrypted_store.py [STORE_DIR]

Without STORE_DIR the store lives in a temporary directory. A real
program would take the password from a secret store, never from code.
"""

import sys
import tempfile
from pathlib import Path

from vesk import Level, Vesk

PASSWORD = "correct horse battery staple"
SECRET = "The spare studio key is under the blue glaze bucket"


def run(store_dir: Path) -> None:
    with Vesk(str(store_dir), password=PASSWORD) as brain:
        print("encrypted:", brain.is_encrypted())
        brain.store(SECRET, level=Level.Identity, tags=["home"])
        brain.store("The kiln fires up to 1280 degrees", tags=["kiln"])
        brain.snapshot("before-cleanup")  # snapshots are sealed too

    # Nothing the store wrote holds the text in the clear.
    files = [p for p in store_dir.parent.rglob("*") if p.is_file()]
    readable = [p.name for p in files if SECRET.encode() in p.read_bytes()]
    print(f"{len(files)} files written, {len(readable)} with the secret in plain text")
    print("files:", sorted(p.name for p in files))

    with Vesk(str(store_dir), password=PASSWORD) as again:
        print("reopened with the password:", again.recall_structured("where is the studio key", top_k=1)[0]["content"])
        warnings = again.security_report()["warnings"]
        print("security report warnings:", warnings or "none")

    for attempt in ("wrong password", None):
        try:
            Vesk(str(store_dir), password=attempt).close()
            print(f"opened with {attempt!r}?!")
        except OSError as refused:
            print(f"password {attempt!r}: {type(refused).__name__}: {refused}")


def main() -> None:
    if len(sys.argv) > 1:
        run(Path(sys.argv[1]) / "vault" / "brain")
    else:
        with tempfile.TemporaryDirectory() as tmp:
            run(Path(tmp) / "vault" / "brain")


if __name__ == "__main__":
    main()
