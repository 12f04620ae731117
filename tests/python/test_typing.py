"""Type checkers see the package as its users do.

stubtest compares the stub with the module it describes; mypy --strict and
pyright (strict) check the examples and the README's tour as user code
against the installed package. Each checker is one test over all its files.
Their caches live under build/ (mypy-cache).
"""

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
USER_CODE = [str(p) for p in sorted((ROOT / "examples").glob("*.py"))] + [
    str(ROOT / "tests" / "python" / "test_readme_tour.py")]


CACHE = ROOT / "build" / "mypy-cache"
ENV = {**os.environ, "MYPY_CACHE_DIR": str(CACHE), "PYRIGHT_PYTHON_IGNORE_WARNINGS": "1"}


def _run(*args):
    done = subprocess.run([sys.executable, *args], cwd=ROOT, capture_output=True, text=True, timeout=600, env=ENV)
    return done.returncode, done.stdout + done.stderr


def test_stubtest_finds_the_stub_and_the_module_alike(tmp_path):
    # stubtest reads no cache setting from the environment, only from a config file.
    config = tmp_path / "mypy.ini"
    config.write_text(f"[mypy]\ncache_dir = {CACHE}\n", encoding="utf-8")
    code, out = _run("-m", "mypy.stubtest", "vesk", "--mypy-config-file", str(config))
    assert code == 0, out


def test_mypy_strict_passes_the_examples_and_the_tour():
    code, out = _run("-m", "mypy", "--strict", *USER_CODE)
    assert code == 0, out


def test_pyright_strict_passes_the_examples_and_the_tour(tmp_path):
    if shutil.which("node") is None:
        pytest.skip("pyright needs node (the nodejs package, which make deps installs)")
    config = tmp_path / "pyrightconfig.json"
    config.write_text('{"typeCheckingMode": "strict", "pythonVersion": "3.13"}', encoding="utf-8")
    code, out = _run("-m", "pyright", "-p", str(config), "--pythonpath", sys.executable, *USER_CODE)
    assert code == 0, out
