"""The type stubs (python/vesk/_core.pyi) describe the module exactly.

Every function, class, method, property and attribute the stub names exists
in the module with the same parameters (names, kinds, defaults), and every
public name of the module and of its classes is in the stub, so the stub
cannot drift from the module. Every public name of the stub also carries a
docstring, since the stub is where editors and docs/api.md find them.
"""

import ast
import functools
import inspect
import json
import time
from pathlib import Path

import pytest

import vesk._core as core

STUB = Path(core.__file__).resolve().parent / "_core.pyi"
if not STUB.exists():  # an editable install keeps the stub in the source tree
    STUB = Path(__file__).resolve().parents[2] / "python" / "vesk" / "_core.pyi"



def _maintenance_report():
    # No store operation hands out a maintenance report yet; the test probe
    # builds one with the module's own class tables.
    import _binding_probe

    return _binding_probe.maintenance_report()


# Classes the stub describes that the module does not export, with the way a
# caller reaches them.
UNEXPORTED = {
    "CompletedArchivalRule": lambda: type(core.MaintenanceConfig().completed_archival_rules[0]),
    "FeedbackAuditReport": lambda: type(_maintenance_report().feedback),
    "FeedbackAuditEntry": lambda: type(_maintenance_report().feedback.entries[0]),
    "ConceptSurfaceTelemetry": lambda: type(_maintenance_report().concept_surface),
    "MaintenanceHotspots": lambda: type(_maintenance_report().hotspots),
}


@functools.cache
def _tree():
    return ast.parse(STUB.read_text(encoding="utf-8"))


def _is_typed_dict(node):
    return any(isinstance(b, ast.Name) and b.id == "TypedDict" for b in node.bases)


def _stub_classes():
    return {n.name: n for n in _tree().body if isinstance(n, ast.ClassDef) and not n.name.startswith("_")}


def _stub_functions():
    return {n.name: n for n in _tree().body if isinstance(n, ast.FunctionDef) and not n.name.startswith("_")}


def _stub_params(fn, drop_first):
    """(name, kind, default) of a stub def; keyword-only marks are kept."""
    args = fn.args
    positional = args.posonlyargs + args.args
    defaults = [None] * (len(positional) - len(args.defaults)) + list(args.defaults)
    out = [(a.arg, "positional", _literal(d)) for a, d in zip(positional, defaults)]
    out += [(a.arg, "keyword", _literal(d)) for a, d in zip(args.kwonlyargs, args.kw_defaults)]
    return out[1:] if drop_first else out


_REQUIRED = object()


def _literal(node):
    return _REQUIRED if node is None else ast.literal_eval(node)


def _real_params(obj, drop_first):
    out = []
    for p in inspect.signature(obj).parameters.values():
        kind = "keyword" if p.kind is p.KEYWORD_ONLY else "positional"
        out.append((p.name, kind, _REQUIRED if p.default is p.empty else p.default))
    return out[1:] if drop_first else out


def _class_of(name):
    return UNEXPORTED[name]() if name in UNEXPORTED else getattr(core, name)


def _members(node):
    """(methods, properties, attributes, static methods) a stub class declares."""
    methods, properties, attributes, static = {}, set(), set(), set()
    for item in node.body:
        if isinstance(item, ast.FunctionDef):
            decorators = {ast.unparse(d) for d in item.decorator_list}
            if "property" in decorators or any(d.endswith(".setter") for d in decorators):
                properties.add(item.name)
            else:
                methods[item.name] = item
                if "staticmethod" in decorators:
                    static.add(item.name)
        elif isinstance(item, ast.AnnAssign) and isinstance(item.target, ast.Name):
            attributes.add(item.target.id)
    return methods, properties, attributes, static


def _stub_all():
    [value] = [n.value for n in _tree().body
               if isinstance(n, ast.Assign) and [ast.unparse(t) for t in n.targets] == ["__all__"]]
    return ast.literal_eval(value)


def test_the_stub_names_every_exported_name():
    stubbed = set(_stub_classes()) | set(_stub_functions())
    assert sorted(set(core.__all__) - stubbed) == []
    assert sorted(stubbed - set(core.__all__) - set(UNEXPORTED)) == []
    # Type checkers read the module's names from the stub's __all__; the
    # classes the module does not export are marked as existing for them only.
    assert _stub_all() == core.__all__
    type_check_only = {n for n, c in _stub_classes().items()
                       if "type_check_only" in {ast.unparse(d) for d in c.decorator_list}}
    assert type_check_only == set(UNEXPORTED)
    assert not any(hasattr(core, name) for name in UNEXPORTED)


@pytest.mark.parametrize("name", sorted(_stub_functions()))
def test_module_functions_match(name):
    assert _stub_params(_stub_functions()[name], False) == _real_params(getattr(core, name), False)


@pytest.mark.parametrize("name", sorted(n for n, c in _stub_classes().items() if not _is_typed_dict(c)))
def test_classes_match(name):
    cls = _class_of(name)
    methods, properties, attributes, static = _members(_stub_classes()[name])

    for method, fn in methods.items():
        if method == "__new__":
            assert _stub_params(fn, True) == _real_params(cls, False), method
        elif method in static:
            # Static in the module too: callable on the class, nothing bound.
            assert isinstance(inspect.getattr_static(cls, method), staticmethod), method
            assert _stub_params(fn, False) == _real_params(getattr(cls, method), False), method
        elif not method.startswith("__") or method in ("__enter__", "__exit__"):
            assert _stub_params(fn, True) == _real_params(getattr(cls, method), True), method
    for attr in properties | attributes:
        assert attr in dir(cls), attr

    # Everything public the class has is in the stub, inherited stub members
    # (the enumerations' base) included.
    public = {n for n in cls.__dict__ if not n.startswith("_")}
    assert sorted(public - set(methods) - properties - attributes) == []


def _documented(body, index):
    """True when the statement after body[index] is a string (a docstring)."""
    nxt = body[index + 1] if index + 1 < len(body) else None
    return isinstance(nxt, ast.Expr) and isinstance(nxt.value, ast.Constant) and isinstance(nxt.value.value, str)


def _undocumented(tree):
    """Qualified names of the public stub names that carry no docstring.

    Classes, functions, methods and properties carry theirs as the first
    statement of the body (a property's setter shares its getter's); an
    attribute carries it as the string right after its annotation, where
    editors look for it.
    """
    missing = []
    for node in tree.body:
        if isinstance(node, ast.FunctionDef) and not node.name.startswith("_"):
            if ast.get_docstring(node) is None:
                missing.append(node.name)
        if not isinstance(node, ast.ClassDef) or node.name.startswith("_"):
            continue
        if ast.get_docstring(node) is None:
            missing.append(node.name)
        for i, item in enumerate(node.body):
            if isinstance(item, ast.FunctionDef) and not item.name.startswith("_"):
                setter = any(ast.unparse(d).endswith(".setter") for d in item.decorator_list)
                if not setter and ast.get_docstring(item) is None:
                    missing.append(f"{node.name}.{item.name}")
            elif isinstance(item, ast.AnnAssign) and isinstance(item.target, ast.Name):
                if not item.target.id.startswith("_") and not _documented(node.body, i):
                    missing.append(f"{node.name}.{item.target.id}")
    return missing


def test_every_public_stub_name_has_a_docstring():
    assert _undocumented(_tree()) == []


@pytest.mark.parametrize(
    "source, missing",
    [
        ('def f() -> int: ...', ["f"]),
        ('class C:\n    x: int\n    def m(self) -> None: ...', ["C", "C.x", "C.m"]),
        ('class C:\n    """Doc."""\n    x: int\n    """Doc."""\n    @property\n    def p(self) -> int:\n'
         '        """Doc."""\n    @p.setter\n    def p(self, v: int) -> None: ...\n    def _private(self) -> None: ...',
         []),
        ('class _Shape(TypedDict):\n    key: int', []),
    ],
)
def test_the_docstring_check_finds_what_is_missing(source, missing):
    assert _undocumented(ast.parse(source)) == missing


# ---- Result dictionaries: the stub's TypedDicts against what the module returns ----

_PLAIN = {"str": str, "bytes": bytes, "float": float, "bool": bool}


class _Shapes:
    """Checks values against stub annotations, TypedDicts key by key.

    A TypedDict value must hold every required key, no key the stub does not
    name, and a value of the declared type under each; lists, dicts, unions,
    literals, aliases and the module's classes (by class name) are followed.
    The names of the TypedDicts met with a value are kept in `seen`.
    """

    def __init__(self, tree):
        self.dicts = {n.name: n for n in tree.body if isinstance(n, ast.ClassDef) and _is_typed_dict(n)}
        self.aliases = {n.targets[0].id: n.value for n in tree.body
                        if isinstance(n, ast.Assign) and isinstance(n.targets[0], ast.Name)
                        and n.targets[0].id.startswith("_") and n.targets[0].id != "__all__"}
        self.seen = set()

    def problems(self, value, ann, path):
        if isinstance(ann, ast.Constant) and isinstance(ann.value, str):
            ann = ast.parse(ann.value, mode="eval").body
        if isinstance(ann, ast.Constant) and ann.value is None:
            return [] if value is None else [f"{path}: {value!r} is not None"]
        if isinstance(ann, ast.BinOp) and isinstance(ann.op, ast.BitOr):
            left, right = self.problems(value, ann.left, path), self.problems(value, ann.right, path)
            return [] if not left or not right else left + right
        if isinstance(ann, ast.Subscript):
            return self._subscript(value, ann, path)
        name = ast.unparse(ann)
        if name in self.aliases:
            return self.problems(value, self.aliases[name], path)
        if name in self.dicts:
            return self._typed_dict(value, name, path)
        if name == "int":
            ok = isinstance(value, int) and not isinstance(value, bool)
        elif name in _PLAIN:
            ok = isinstance(value, _PLAIN[name])
        elif name == "object":
            ok = True
        else:
            ok = type(value).__name__ == name
        return [] if ok else [f"{path}: {value!r} is not {name}"]

    def _subscript(self, value, ann, path):
        base, args = ast.unparse(ann.value), ann.slice
        args = list(args.elts) if isinstance(args, ast.Tuple) else [args]
        if base == "Literal":
            allowed = [a.value for a in args]
            return [] if value in allowed else [f"{path}: {value!r} is not one of {allowed}"]
        if base == "NotRequired":
            return self.problems(value, args[0], path)
        if base == "list":
            if not isinstance(value, list):
                return [f"{path}: {type(value).__name__} is not a list"]
            return [p for i, v in enumerate(value) for p in self.problems(v, args[0], f"{path}[{i}]")]
        if base == "tuple":
            if not isinstance(value, tuple) or len(value) != len(args):
                return [f"{path}: {value!r} is not a tuple of {len(args)}"]
            return [p for i, (v, a) in enumerate(zip(value, args)) for p in self.problems(v, a, f"{path}[{i}]")]
        if base == "dict":
            if not isinstance(value, dict):
                return [f"{path}: {type(value).__name__} is not a dict"]
            return [p for k, v in value.items()
                    for p in self.problems(k, args[0], f"{path} key") + self.problems(v, args[1], f"{path}[{k!r}]")]
        raise AssertionError(f"{path}: the check does not know {ast.unparse(ann)}")

    def _typed_dict(self, value, name, path):
        if not isinstance(value, dict):
            return [f"{path}: {type(value).__name__} is not a dict ({name})"]
        node = self.dicts[name]
        total = not any(k.arg == "total" and ast.unparse(k.value) == "False" for k in node.keywords)
        fields = {i.target.id: i.annotation for i in node.body if isinstance(i, ast.AnnAssign)}
        required = {k for k, a in fields.items()
                    if total and not (isinstance(a, ast.Subscript) and ast.unparse(a.value) == "NotRequired")}
        out = [f"{path}: {name} lacks {k!r}" for k in sorted(required - set(value))]
        out += [f"{path}: {name} has no key {k!r}" for k in sorted(set(value) - set(fields))]
        for key in fields.keys() & set(value):
            out += self.problems(value[key], fields[key], f"{path}[{key!r}]")
        self.seen.add(name)
        return out


def _return_annotation(qualified):
    cls, method = qualified.split(".")
    [node] = [n for n in _stub_classes()[cls].body if isinstance(n, ast.FunctionDef) and n.name == method]
    return node.returns


@pytest.mark.parametrize(
    "ann, value, expected",
    [
        ("_Pair", {"a": 1, "b": None}, []),
        ("_Pair", {"a": 1}, ["r: _Pair lacks 'b'"]),
        ("_Pair", {"a": 1, "b": "x", "c": 0}, ["r: _Pair has no key 'c'", "r['b']: 'x' is not float", "r['b']: 'x' is not None"]),
        ("_Pair", {"a": True, "b": 1.0, "n": [{"a": 2, "b": None}]}, ["r['a']: True is not int"]),
        ("_Pair", {"a": 1, "b": 1.0, "n": [{"a": 2}]}, ["r['n'][0]: _Pair lacks 'b'"]),
        ("list[_Kind]", ["x", "z"], ["r[1]: 'z' is not one of ['x', 'y']"]),
        ("dict[str, int] | None", {"k": 1.5}, ["r['k']: 1.5 is not int", "r: {'k': 1.5} is not None"]),
    ],
)
def test_the_shape_check_finds_what_does_not_match(ann, value, expected):
    stub = ('_Kind = Literal["x", "y"]\n'
            'class _Pair(TypedDict):\n    a: int\n    b: float | None\n    n: NotRequired[list[_Pair]]\n')
    shapes = _Shapes(ast.parse(stub))
    assert shapes.problems(value, ast.parse(ann, mode="eval").body, "r") == expected


def _layered_store(path):
    """A store whose records have a belief, a concept, causal patterns, policy hints,
    reflection findings and correction entries behind them (hand-written files)."""
    from test_governance_reports import bel, compact, hnt, log, pat, write_layers
    from test_layer_files import candidate
    from test_maintenance_histories import finding, snapshot, summary

    with core.Vesk(str(path)) as v:
        cause = v.store("The glaze recipe changed: more silica", tags=["kiln"])
        rid = v.store("the kiln cracked at 900 degrees", caused_by_id=cause, tags=["kiln"])
        v.mark_record_salience(rid, 0.9, "deadline")
        v.store("the kiln cracked lease", valid_until=1.0)  # passed over by recall: out of its window
    b, h = bel("b1", "default:kiln", records=[rid], state="Unresolved", winner_id=None, volatility=0.5,
               conflict_mass=0.5)
    write_layers(path, beliefs=[(b, h)],
                 patterns=[pat("pk", "Invalidated", key="kiln->crack", cause_belief_ids=["b1"],
                               invalidation_reason="refuted", invalidated_at=1750000100.0)],
                 hints=[hnt("h1", "Suppressed", key="work|deploy", supporting_record_ids=[rid])])
    beliefs = json.loads((path / "beliefs.cog").read_text(encoding="utf-8"))
    beliefs["record_index"] = {rid: "hb1"}
    (path / "beliefs.cog").write_text(compact(beliefs), encoding="utf-8")
    concept = candidate(id="c1", key="kiln-concept", namespace="default", record_ids=[rid], belief_ids=["b1"],
                        confidence=0.75, abstraction_score=0.9)
    (path / "concepts.cog").write_text(compact({"concepts": {"c1": concept}, "key_index": {}}), encoding="utf-8")
    findings = [finding(namespace="default", related_ids=[rid], title="Cracks")]
    (path / "reflection_summaries.json").write_text(json.dumps([summary(findings)]), encoding="utf-8")
    (path / "maintenance_trends.json").write_text(json.dumps([snapshot(1)]), encoding="utf-8")
    # Correction lines are appended while the store is closed: an open store
    # writes its audit journal from where it knows the end to be.
    log(None, path, ("causal_pattern", "pk", "invalidate", 100), ("belief", "b1", "deprecate", 200),
        ("record", rid, "flag", 300))
    return core.Vesk(str(path)), rid, cause


def _samples(v, rid, cause, work):
    """(stub method, what the module returned), for every kind of result dictionary."""
    now = time.time()
    yield "Vesk.recall_structured", v.recall_structured("kiln cracked")
    yield "Vesk.recall_full", v.recall_full("kiln")
    yield "Vesk.recall_provenance_ranked", v.recall_provenance_ranked("kiln")
    yield "Vesk.recall_at", v.recall_at("kiln cracked", now + 60)
    yield "Vesk.recall_as_of", v.recall_as_of("kiln", now)
    explanation = v.explain_recall("kiln cracked")
    yield "Vesk.explain_recall", explanation
    yield "Vesk.replay_recall", v.replay_recall(explanation["trace_id"])
    yield "Vesk.explain_record", v.explain_record(rid)
    yield "Vesk.provenance_chain", v.provenance_chain(rid)
    yield "Vesk.explainability_bundle", v.explainability_bundle(rid)
    yield "Vesk.get_high_volatility_beliefs", v.get_high_volatility_beliefs(min_volatility=0.0)
    yield "Vesk.get_suppressed_policy_hints", v.get_suppressed_policy_hints()
    yield "Vesk.get_contradiction_review_queue", v.get_contradiction_review_queue()
    yield "Vesk.get_correction_log", v.get_correction_log()
    yield "Vesk.get_correction_review_queue", v.get_correction_review_queue()
    yield "Vesk.get_suggested_corrections", v.get_suggested_corrections()
    yield "Vesk.get_suggested_corrections_report", v.get_suggested_corrections_report()
    yield "Vesk.get_namespace_governance_status", v.get_namespace_governance_status()
    yield "Vesk.history", v.history(rid)

    secret = v.store("the kiln schedule for the night shift", tags=["kiln"])
    v.set_record_acl(secret, "restricted", read_roles=["ops"], policy_version="v1")
    yield "Vesk.check_record_access", v.check_record_access(secret)
    yield "Vesk.recall_structured_acl", v.recall_structured_acl("kiln schedule", enforcement_mode="audit")
    script = v.store("run the kiln script", metadata={"applicability.require.os": "linux",
                                                      "applicability.require.shell": "bash"})
    yield "Vesk.recall_with_applicability", v.recall_with_applicability("kiln script", {"os": ["mac"]})
    yield "Vesk.evaluate_applicability", v.evaluate_applicability(script, {"os": ["linux", "mac"]})
    v.store("kiln notes of the lab", namespace="lab", tags=["kiln"])
    yield "Vesk.cross_namespace_digest", v.cross_namespace_digest()
    yield "Vesk.security_report", v.security_report()
    yield "Vesk.suggest_memory_intent", v.suggest_memory_intent("what did we decide about the kiln yesterday?")
    v.store("Ada runs the studio", metadata={"entity_id": "ada"})
    yield "Vesk.recall_entity_context", v.recall_entity_context("ada", "studio")
    v.recall_structured("kiln", session_id="s1")
    yield "Vesk.end_session", v.end_session("s1")
    yield "Vesk.recall_hit_stats", v.recall_hit_stats()
    v.snapshot("a")
    v.store("the kiln shelf was replaced")
    v.snapshot("b")
    yield "Vesk.diff", v.diff("a", "b")
    yield "Vesk.insights", v.insights()
    yield "Vesk.reflect", v.reflect()
    yield "Vesk.consolidate", v.consolidate()
    yield "Vesk.stats", v.stats()
    yield "Vesk.tier_stats", v.tier_stats()

    project = v.start_research("glazes", "quick")
    yield "Vesk.start_research", project
    yield "Vesk.add_research_evidence_finding", v.add_research_evidence_finding(
        project["id"], "q", "kiln reaches 1240", "doc", "r1", "file:///doc", b"The kiln reaches 1240 degrees.", 4, 28)

    a, b, d = (v.annotate_audit_entity(v.store(f"{kind} {i} about the kiln"), kind, status)["entity_id"]
               for i, (kind, status) in enumerate([("claim", "accepted"), ("claim", "accepted"),
                                                   ("decision", "decided")]))
    v.link_audit_entities(a, b, "derived_from")
    v.link_audit_entities(b, a, "contradicts")
    yield "Vesk.link_audit_entities", v.link_audit_entities(a, d, "recalled_for")
    yield "Vesk.audit_graph", v.audit_graph()
    yield "Vesk.trace_claim_evidence", v.trace_claim_evidence(a)
    yield "Vesk.find_claim_conflicts", v.find_claim_conflicts(a)
    yield "Vesk.explain_decision", v.explain_decision(d)
    yield "Vesk.build_compacted_context_capsule", v.build_compacted_context_capsule("kiln firing")

    unit = v.capture_consequence("deploying on friday", "deploy", "failed", trust=-1, links={rid: "about"})
    yield "Vesk.capture_consequence", unit
    yield "Vesk.consequence_verdict", v.consequence_verdict("deploying on friday", "deploy")
    yield "Vesk.policy_hint", v.policy_hint("deploying on friday", "deploy")
    yield "Vesk.capture_outcome_receipt", v.capture_outcome_receipt(
        "t1", "l1", "a1", [rid, cause], [rid], "helpful", verifier_id="judge", candidate_verdicts={rid: "helpful"})
    episode = v.start_retrieval_episode("how hot is the kiln", [rid])
    yield "RetrievalEpisode.open_verified_evidence", episode.open_verified_evidence(
        rid, "c1", "the kiln is hot", "timeline", ["kiln"], "doc", "r1", "file:///doc", b"kiln is hot",
        b"kiln is hot", 0, 4)
    yield "RetrievalEpisode.finalize", episode.finalize(True, [rid], ["kiln"])
    yield "Vesk.purge_record", v.purge_record(v.store("a note to forget"), "active")

    keys = core.Vesk.generate_container_signing_key()
    yield "Vesk.generate_container_signing_key", keys
    box, checkpoint = str(work / "box.vesk"), str(work / "box.checkpoint")
    yield "Vesk.export_signed_container", v.export_signed_container(box, keys["private_key"])
    v.store("the kiln got a new door")
    yield "Vesk.append_signed_container", v.append_signed_container(box, keys["private_key"])
    yield "Vesk.hold_signed_container_generation", core.Vesk.hold_signed_container_generation(
        box, 1, "keep", keys["private_key"])
    yield "Vesk.inspect_container", core.Vesk.inspect_container(box)
    yield "Vesk.verify_container_authenticity", core.Vesk.verify_container_authenticity(box, keys["public_key"])
    yield "Vesk.list_container_generations", core.Vesk.list_container_generations(box)
    yield "Vesk.diff_container_generations", core.Vesk.diff_container_generations(box, 1, 2)
    names = [s["name"] for s in core.Vesk.inspect_container(box)["segments"]]
    yield "Vesk.verify_container_segments", core.Vesk.verify_container_segments(box, names[:1])
    yield "Vesk.plan_container_retention", core.Vesk.plan_container_retention(box, max_generations=1)
    yield "Vesk.append_signed_container_with_retention", v.append_signed_container_with_retention(
        box, keys["private_key"], max_generations=2)
    yield "Vesk.update_container_authenticity_checkpoint", core.Vesk.update_container_authenticity_checkpoint(
        box, checkpoint, keys["public_key"])
    yield "Vesk.verify_container_authenticity_checkpoint", core.Vesk.verify_container_authenticity_checkpoint(
        box, checkpoint)
    yield "Vesk.import_authenticated_container", core.Vesk.import_authenticated_container(
        box, str(work / "restored"), keys["public_key"])
    plain = str(work / "plain.vesk")
    v.export_container(plain)
    yield "Vesk.start_container_retention_scheduler", v.start_container_retention_scheduler(
        plain, 3600, max_generations=2)
    v.stop_container_retention_scheduler()


def test_result_dicts_match_their_typed_dicts(tmp_path):
    shapes = _Shapes(_tree())
    v, rid, cause = _layered_store(tmp_path / "store")
    try:
        problems = [p for method, value in _samples(v, rid, cause, tmp_path)
                    for p in shapes.problems(value, _return_annotation(method), method)]
    finally:
        v.close()
    assert problems == []
    # Every TypedDict of the stub met a value: a new one needs a sample here.
    assert sorted(set(shapes.dicts) - shapes.seen) == []
