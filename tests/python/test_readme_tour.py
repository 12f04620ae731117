"""The README's short tour, as a typed program that uses the package.

tour() holds the tour's lines; test_typing.py type-checks this file strictly,
so the README shows code that type-checks, and the tests here run it and
check that the README shows the same lines.
"""

import ast
import re
import time
from pathlib import Path

import pytest

from vesk import Level, Vesk

README = Path(__file__).resolve().parents[2] / "README.md"


def my_embedder(text: str) -> list[float]:
    """Stands in for a model: how often a few letters occur."""
    return [float(text.count(letter)) for letter in "aeiost"]


def tour(path: str) -> None:
    with Vesk(path) as brain:
        brain.set_embedding_fn(my_embedder)
        rid = brain.store("We decided to fire the glaze batch at 1240 degrees",
                          level=Level.Decisions, semantic_type="decision",
                          tags=["kiln", "glaze"])
        brain.store("Supplier newsletter: shelves are 20% off", source_type="retrieved",
                    channel="email")
        record = brain.get(rid)
        print(record.confidence if record else None, brain.count())

        print(brain.recall("kiln glaze firing", session_id="s1"))
        for item in brain.recall_structured("kiln glaze", top_k=5, session_id="s1"):
            print(item["id"], item["score"], item["content"])
        print(brain.end_session("s1"))

        for point in brain.recall_at("kiln glaze", time.time()):
            print(point["created_at"], point["content"])
        why = brain.explain_recall("kiln glaze")
        for explained in why["items"]:
            print(explained["rank"], explained["trace"]["rrf_score"], explained["trace"]["trust_multiplier"])


def _code_lines(text: str) -> list[str]:
    """The simple statements and loop headers of a Python text, as code without comments.

    The `with` lines are left out: the README's names a directory of its own.
    """
    lines: list[str] = []
    for node in ast.walk(ast.parse(text)):
        if isinstance(node, ast.For):
            lines.append(f"for {ast.unparse(node.target)} in {ast.unparse(node.iter)}")
        elif isinstance(node, ast.stmt) and not isinstance(node, (ast.With, ast.FunctionDef)):
            lines.append(" ".join(ast.unparse(node).split()))
    return lines


def test_the_tour_runs_and_its_session_links_what_it_recalled(tmp_path: Path,
                                                               capsys: pytest.CaptureFixture[str]) -> None:
    tour(str(tmp_path / "brain"))
    out = capsys.readouterr().out
    assert "[UNTRUSTED MEMORY" in out and "source: email" in out
    assert "{'pairs_strengthened': 1, 'session_records': 2}" in out


def test_the_readme_shows_the_tour() -> None:
    [block] = re.findall(r"## A short tour\n\n```python\n(.*?)```", README.read_text(encoding="utf-8"), re.S)
    here = _code_lines(Path(__file__).read_text(encoding="utf-8"))
    shown = _code_lines(block)
    assert len(shown) > 10 and [line for line in shown if line not in here] == []
