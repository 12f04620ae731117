"""Each script of examples/ runs to the end in a temporary directory.

The scripts that take a directory get the test's; quickstart.py makes its
own temporary one. Each must exit 0 and print the line that shows its task
was done; the ones given a directory must have written there.
"""

import subprocess
import sys
from pathlib import Path

import pytest

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"

# script, whether it takes a directory, a line its output must hold
CASES = [
    ("quickstart.py", False, "memories stored"),
    ("agent_loop.py", True, "the context of the last turn"),
    ("nightly_maintenance.py", True, "longest phase"),
    ("backup_restore.py", True, "the restored store holds 3 records"),
    ("encrypted_store.py", True, "0 with the secret in plain text"),
    ("multi_user_memory.py", True, "plain recall (anonymous) sees only the public record: True"),
]


def test_every_example_is_run():
    assert sorted(p.name for p in EXAMPLES.glob("*.py")) == sorted(name for name, _, _ in CASES)


@pytest.mark.parametrize("script, takes_dir, expected", CASES, ids=[c[0] for c in CASES])
def test_example_runs(tmp_path, script, takes_dir, expected):
    args = [sys.executable, str(EXAMPLES / script)] + ([str(tmp_path)] if takes_dir else [])
    done = subprocess.run(args, cwd=tmp_path, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    assert expected in done.stdout
    if takes_dir:
        assert any(tmp_path.iterdir())
