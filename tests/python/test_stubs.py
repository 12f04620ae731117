"""The type stubs (python/vesk/_core.pyi) describe the module exactly.

Every function, class, method, property and attribute the stub names exists
in the module with the same parameters (names, kinds, defaults), and every
public name of the module and of its classes is in the stub, so the stub
cannot drift from the module. Every public name of the stub also carries a
docstring, since the stub is where editors and docs/api.md find them.
"""

import ast
import inspect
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
