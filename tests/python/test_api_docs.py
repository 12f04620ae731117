"""docs/api.md is what tools/gen_api_docs.py makes of the stub as it stands."""

import importlib.util
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]


def _generator():
    spec = importlib.util.spec_from_file_location("gen_api_docs", ROOT / "tools" / "gen_api_docs.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def test_api_reference_is_current():
    gen = _generator()
    expected = gen.render(gen.STUB.read_text(encoding="utf-8"))
    actual = gen.OUT.read_text(encoding="utf-8") if gen.OUT.exists() else ""
    assert actual == expected, "docs/api.md is out of date: run python tools/gen_api_docs.py"


def test_a_stub_method_without_a_group_stops_the_generator():
    gen = _generator()
    stub = gen.STUB.read_text(encoding="utf-8")
    grown = stub.replace("class Vesk:\n", "class Vesk:\n    def brand_new_method(self) -> None: ...\n", 1)
    try:
        gen.render(grown)
    except SystemExit as stop:
        assert "brand_new_method is in no group" in str(stop)
    else:
        raise AssertionError("an ungrouped method was rendered")
