"""Each script of examples/ runs to the end, twice on the same directory.

Each script takes a working directory and is given the test's. Both runs
must exit 0 and print the line that shows the task was done, and the script
must have written into the directory: a user runs an example again on the
directory of the first run.
"""

import subprocess
import sys
from pathlib import Path

import pytest

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"

# script, a line its output must hold
CASES = [
    ("quickstart.py", "5 memories stored"),
    ("agent_loop.py", "the context of the last turn"),
    ("nightly_maintenance.py", "longest phase"),
    ("backup_restore.py", "the restored store holds 3 records"),
    ("encrypted_store.py", "0 with the secret in plain text"),
    ("multi_user_memory.py", "plain recall (anonymous) sees only the public record: True"),
]


def test_every_example_is_run():
    assert sorted(p.name for p in EXAMPLES.glob("*.py")) == sorted(name for name, _ in CASES)


@pytest.mark.parametrize("script, expected", CASES, ids=[c[0] for c in CASES])
def test_example_runs_twice_on_its_directory(tmp_path, script, expected):
    work, elsewhere = tmp_path / "work", tmp_path / "cwd"
    elsewhere.mkdir()
    for run in (1, 2):
        done = subprocess.run([sys.executable, str(EXAMPLES / script), str(work)], cwd=elsewhere,
                              capture_output=True, text=True, timeout=300)
        assert done.returncode == 0, f"run {run}: {done.stderr}"
        assert expected in done.stdout, f"run {run}"
    assert any(work.iterdir()) and not any(elsewhere.iterdir())
