"""Write docs/api.md from the type stub python/vesk/_core.pyi.

The stub is where the documentation of the Python API lives (editors show
its docstrings on hover); this script renders the same text as one Markdown
page, grouped as the README's tour groups the store's methods. Every public
name of the stub must be placed in exactly one group below, so a method added
to the stub without a place here stops the script (and the test that keeps
docs/api.md current) with the name.

    python tools/gen_api_docs.py           # rewrite docs/api.md
    python tools/gen_api_docs.py --check   # exit 1 when docs/api.md is stale
"""

import ast
import inspect
import re
import sys
import textwrap
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
STUB = ROOT / "python" / "vesk" / "_core.pyi"
OUT = ROOT / "docs" / "api.md"

# (title, intro, Vesk methods, classes, module functions), in reading order.
GROUPS = [
    (
        "Records",
        "Opening a store, writing memories and reading them back.",
        """__new__ __enter__ __exit__ close flush is_encrypted store get count search list_namespaces
        delete purge_record store_image store_audio_transcript process import_json export_json
        history""",
        "Record Level",
        "",
    ),
    (
        "Recall",
        "Ranked context for a query: rendered text, structured results, explanations.",
        """recall recall_structured recall_full recall_structured_acl recall_provenance_ranked
        recall_with_applicability recall_at recall_as_of recall_cognitive recall_core_tier
        recall_entity_context recall_entity_context_for_record recall_entity_graph_context
        recall_family_context recall_person_context recall_relation_context recall_project_context
        explain_recall replay_recall end_session recall_hit_stats reset_recall_hit_stats
        suggest_memory_intent store_embedding has_embeddings start_retrieval_episode""",
        "RetrievalEpisode",
        "",
    ),
    (
        "Edits",
        "Changing records after they are stored.",
        """update supersede superseded_by version_chain set_temporal_validity feedback feedback_stats
        move_record mark_record_salience promotion_candidates promotion_block_reason promote_record""",
        "",
        "",
    ),
    (
        "Links and entities",
        "Links between records, typed relations, entities, family, profile, persona, projects and research.",
        """connect link_records get_relations get_relations_for_record get_structural_relations
        get_structural_relations_for_record get_relation_digest get_entity_digest
        get_entity_digest_for_record get_entity_relations link_entities get_entity_graph_digest
        get_entity_graph_digest_for_record get_entity_graph_neighbors store_user_profile
        get_user_profile store_family_person get_family_graph get_family_graph_for_record
        get_person_digest set_persona get_persona store_project_note store_project_task
        store_project_todo get_project_graph get_project_graph_for_record get_project_status
        get_project_status_for_record get_project_timeline get_project_timeline_for_record
        get_project_digest get_project_digest_for_record start_research add_research_finding
        add_research_evidence_finding complete_research get_credibility set_credibility_override""",
        """RelationEdge RelationDigest StructuralRelation EntityDigest EntityRelationEdge
        EntityGraphNeighbor EntityGraphDigest NeighborMassFootprint PersonDigest FamilyGraphSnapshot
        FamilyRelationMember ProjectDigest ProjectGraphSnapshot ProjectStatusSnapshot
        ProjectTimelineSnapshot ProjectTimelineEntry AgentPersona PersonaTraits""",
        "neighbor_mass_role_similarity",
    ),
    (
        "Maintenance and layers",
        "The maintenance cycle, the stand-alone passes, and the cognitive layers they keep "
        "(beliefs, concepts, causal patterns, policy hints) with their hand corrections.",
        """run_maintenance reflect consolidate decay decay_by_route_state insights configure_maintenance
        start_background stop_background is_background_running get_maintenance_trend_history
        get_maintenance_trend_summary get_latest_reflection_digest get_belief_id_for_record
        get_surfaced_concepts get_surfaced_concepts_for_namespace get_surfaced_policy_hints
        get_surfaced_policy_hints_for_namespace get_rejected_policy_hints get_suppressed_policy_hints
        deprecate_belief deprecate_belief_with_reason retract_policy_hint retract_policy_hint_with_reason
        invalidate_causal_pattern invalidate_causal_pattern_with_reason retract_causal_pattern
        retract_causal_pattern_with_reason get_correction_log get_correction_log_for_target""",
        """MaintenanceReport DecayReport ReflectReport EpistemicPhaseReport BeliefPhaseReport
        ConceptPhaseReport CausalPhaseReport PolicyPhaseReport ConsolidationReport FeedbackAuditReport
        FeedbackAuditEntry PhaseTimings LayerStability ConceptSurfaceTelemetry MaintenanceHotspots
        MaintenanceTrendSnapshot MaintenanceTrendSummary ReflectionSummary ReflectionJobReport
        ReflectionFinding SurfacedConcept SurfacedPolicyHint CausalEdgeKind""",
        "classify_causal_edge",
    ),
    (
        "Audit and consequences",
        "The audit graph of claims and decisions, lived consequences and their verdicts, "
        "and outcome receipts.",
        """annotate_audit_entity set_audit_entity_status link_audit_entities audit_graph
        trace_claim_evidence find_claim_conflicts explain_decision capture_consequence
        record_world_fact get_consequence_unit get_consequence_units explain_consequence_unit
        consequence_verdict should_abstain_on policy_hint evaluate_applicability
        capture_outcome_receipt outcome_receipts""",
        """ConsequenceUnit ConsequencePolicyHint ConsequencePolarity RouteStateClass OutcomeReceipt
        OutcomeKind CandidateOutcomeVerdict OutcomeEvaluationEvidence""",
        "world_fact_from_output",
    ),
    (
        "Reports",
        "Read-only views of the store: statistics, governance and health reports, explanations.",
        """stats tier_stats namespace_stats security_report get_startup_validation_report
        get_persistence_manifest explain_record provenance_chain explainability_bundle
        cross_namespace_digest get_contradiction_clusters get_belief_instability_summary
        get_high_volatility_beliefs get_low_stability_beliefs get_recently_corrected_beliefs
        get_contradiction_review_queue get_correction_review_queue get_suggested_corrections
        get_suggested_corrections_report get_namespace_governance_status get_salience_summary
        get_high_salience_records get_policy_pressure_report get_policy_lifecycle_summary
        get_reflection_summaries get_reflection_digest get_memory_health_digest record_tool_failure
        record_tool_success is_tool_available tool_health""",
        """StartupValidationReport StartupValidationEvent PersistenceManifest ReflectionDigest
        ReflectionKindSummary PolicyPressureArea PolicyLifecycleSummary PolicyActionSummary
        PolicyDomainSummary ContradictionCluster BeliefInstabilitySummary BeliefVolatilityBands
        SalienceSummary SalienceBands MemoryHealthDigest OperatorReviewIssue""",
        "",
    ),
    (
        "Snapshots",
        "Named copies of the record map beside the store.",
        "snapshot rollback diff list_snapshots",
        "",
        "",
    ),
    (
        "Capsules",
        "Context handed on to another agent or session within a token budget.",
        "build_context_capsule build_compacted_context_capsule",
        "",
        "",
    ),
    (
        "Fragments and containers",
        "Context fragments between stores, and portable (optionally signed) container files "
        "that back a whole store up generation by generation.",
        """export_context import_context export_container export_signed_container append_container
        append_signed_container generate_container_signing_key inspect_container verify_container
        verify_container_authenticity import_container import_authenticated_container
        append_container_with_retention append_signed_container_with_retention
        hold_container_generation hold_signed_container_generation release_container_generation_hold
        release_signed_container_generation_hold plan_container_retention apply_container_retention
        compact_container update_container_authenticity_checkpoint
        verify_container_authenticity_checkpoint start_container_retention_scheduler
        stop_container_retention_scheduler container_retention_scheduler_status
        list_container_generations inspect_container_generation verify_container_generation
        diff_container_generations verify_container_segments read_container_segment
        read_container_segment_at_generation import_container_generation extract_container_segments""",
        "",
        "",
    ),
    (
        "Configuration",
        "Settings of an open store and the configuration objects they take.",
        """security_profile set_security_profile set_trust_config set_recall_fusion_mode
        enable_full_cognitive_stack disable_full_cognitive_stack set_belief_rerank_mode
        set_concept_surface_mode set_causal_rerank_mode set_causal_evidence_mode set_policy_rerank_mode
        set_embedding_fn clear_embedding_fn set_embedding_claim_threshold set_context_dates
        set_identity_block_enabled set_taxonomy get_taxonomy load_synonyms has_synonyms
        set_claim_rules_enabled set_claim_classifier clear_claim_classifier set_outcome_classifier
        clear_outcome_classifier set_record_acl check_record_access""",
        """TrustConfig TagTaxonomy MaintenanceConfig ArchivalRule CompletedArchivalRule
        CircuitBreakerConfig""",
        "",
    ),
]

HEADER = """\
# Vesk Python API

<!-- Generated by tools/gen_api_docs.py from python/vesk/_core.pyi; do not edit. -->

Everything the module `vesk._core` offers (also importable from `vesk`), grouped
by task. The text is the docstrings of the type stub `python/vesk/_core.pyi`,
which editors show on hover. Methods are those of `Vesk` unless a class is
named. Arguments left at `None` take the store's default. Dictionary results
are described by their keys; their shapes are listed once more under
[Result dictionaries](#result-dictionaries).

Runnable examples of the main tasks are in [examples/](../examples/).
"""

# What the method texts lean on, stated once; each figure is the code's.
CONCEPTS = """\
## Concepts

**Tokens.** `recall()` counts 1.3 tokens per word (a run of non-space characters),
rounded down: about 3.6 characters per token in English. Each rendered entry is
counted whole (bullet, date, tags and because-line included); the frame and the
section headings are not. Context capsules count one token per four characters
(at least one per text) and 16 more per entry. No tokenizer of a model is used:
leave some room when a model's limit is tight.

**Scores.** Each ranking (SDR, BM25, n-gram, tags and, with an embedding function,
embeddings) gives a record at rank r (0 at the top) 1 / (61 + r); the fusion sums
these over the rankings it combines and divides by their number / 61, so a record
first in every ranking gets 1.0. Only rankings that found something count: when a
query matches no word, the SDR ranking alone still ranks records by overlapping
bits, and its top record gets 1.0 too. A result's `score` is that times the record's
strength and trust weight. It orders the results of one query and is no relevance
measure: the top hit of a query on unrelated words scores about as high as that of
a good query, and no score threshold leaves a record out. `explain_recall()` shows
every step for each result.

**Trust.** A record's trust weight is authority x (trust_score + recency boost) x
source-type factor, kept within 0.05 to 1. The authority is the
`TrustConfig.source_authority` entry of the record's "source" metadata (0.85 for a
source it does not list); trust_score is stamped at store time from
`TrustConfig.source_trust` (0.5 for a source it does not list); the recency boost is
0.2 for a new record and falls by a step each whole day to 0 after 7 days; the
factor is 1.0 for "recorded", 0.9 "retrieved", 0.85 "inferred", 0.8 "generated". A
record stored without a `channel` gets the source "agent": 0.85 x (0.5 + 0.2) = 0.595
while new, 0.425 after a week. `recall()` shows only "recorded" records as the
user's own words; the others are fenced as untrusted memory.

**Strength and decay.** A record starts at strength 1.0 (a duplicate stored again
adds 0.2), and each recall adds 0.2, up to 1, to its first ten results. `decay()`
multiplies it by its level's rate (Working 0.80 to Identity 0.99, slower with use);
a maintenance cycle multiplies it by 0.8 whatever the level, unless consequences
confirmed the record (0.98) or left it open (0.9); pinned, Identity and refuted
records keep theirs. Once below 0.05 a record is
archived, which removes it from the store as `delete()` does, unless it is pinned,
at level Identity, closed, a refutation, or tagged with an archive-protected tag. So
nightly maintenance removes what nobody recalled for 14 nights: pin, tag or recall
what must stay. The recalls' `min_strength` (default 0.1) leaves weaker records out
before that.
"""


def _slug(title):
    return "".join(c for c in title.lower().replace(" ", "-") if c.isalnum() or c == "-")


def _signature(fn, drop_first):
    """The def line of a stub function without its body, one argument a line when long."""
    args = fn.args
    positional = args.posonlyargs + args.args
    defaults = [None] * (len(positional) - len(args.defaults)) + list(args.defaults)
    params = [(a, d) for a, d in zip(positional, defaults)]
    if drop_first:
        params = params[1:]
    parts = [_param(a, d) for a, d in params]
    if args.kwonlyargs:
        parts.append("*")
        parts += [_param(a, d) for a, d in zip(args.kwonlyargs, args.kw_defaults)]
    result = f" -> {ast.unparse(fn.returns)}" if fn.returns is not None else ""
    line = f"{fn.name}({', '.join(parts)}){result}"
    if len(line) <= 88:
        return line
    return f"{fn.name}(\n" + "".join(f"    {p},\n" for p in parts) + f"){result}"


def _param(arg, default):
    text = arg.arg if arg.annotation is None else f"{arg.arg}: {ast.unparse(arg.annotation)}"
    return text if default is None else f"{text} = {ast.unparse(default)}"


def _doc(node):
    return ast.get_docstring(node) or ""


def _attribute_doc(body, index):
    """The string statement after an annotated attribute: its docstring."""
    nxt = body[index + 1] if index + 1 < len(body) else None
    if isinstance(nxt, ast.Expr) and isinstance(nxt.value, ast.Constant) and isinstance(nxt.value.value, str):
        return inspect.cleandoc(nxt.value.value)
    return ""


def _decorators(fn):
    return [ast.unparse(d) for d in fn.decorator_list]


def _block(heading, code, doc, shapes=()):
    """A member's heading, signature and text, with links to the dict shapes it names."""
    out = [heading, "", "```python", code, "```", ""]
    if doc:
        out += [doc, ""]
    named = [name for name in shapes if re.search(rf"\b{name}\b", code)]
    if named:
        out += ["Dict shapes: " + ", ".join(f"[`{n}`](#{n.lower()})" for n in named) + ".", ""]
    return out


def _members(cls):
    """(kind, name, code, doc) of the members of a stub class, setters left out."""
    out = []
    for i, item in enumerate(cls.body):
        if isinstance(item, ast.FunctionDef):
            decorators = _decorators(item)
            if any(d.endswith(".setter") for d in decorators):
                continue
            if "property" in decorators:
                out.append(("attribute", item.name, f"{item.name}: {ast.unparse(item.returns)}", _doc(item)))
            elif item.name == "__new__":
                code = cls.name + _signature(item, True)[len("__new__"):].rsplit(" -> ", 1)[0]
                out.append(("method", item.name, code, _doc(item)))
            elif not item.name.startswith("_"):
                static = "staticmethod" in decorators
                out.append(("method", item.name, _signature(item, not static), _doc(item)))
        elif isinstance(item, ast.AnnAssign) and isinstance(item.target, ast.Name):
            if not item.target.id.startswith("_"):
                out.append(("attribute", item.target.id, ast.unparse(item), _attribute_doc(cls.body, i)))
    return out


def _render_class(cls, shapes):
    out = [f"### class `{cls.name}`", ""]
    if _doc(cls):
        out += [_doc(cls), ""]
    members = _members(cls)
    attributes = [m for m in members if m[0] == "attribute"]
    if attributes:
        out += ["| attribute | meaning |", "| --- | --- |"]
        for _, _, code, text in attributes:
            cell = " ".join(text.split()).replace("|", "\\|")
            out.append(f"| `{code.replace('|', chr(92) + '|')}` | {cell} |")
        out.append("")
    for _, name, code, text in (m for m in members if m[0] == "method"):
        title = f"{cls.name}(...)" if name == "__new__" else f"{cls.name}.{name}"
        out += _block(f"#### `{title}`", code, text, shapes)
    return out


def _check_groups(public_methods, public_classes, functions):
    placed = {"Vesk method": [], "class": [], "function": []}
    for _, _, methods, classes, funcs in GROUPS:
        placed["Vesk method"] += methods.split()
        placed["class"] += classes.split()
        placed["function"] += funcs.split()
    known = {"Vesk method": public_methods, "class": public_classes, "function": functions}
    problems = []
    for kind, names in placed.items():
        problems += [f"{kind} {n} is in no group of tools/gen_api_docs.py" for n in sorted(known[kind] - set(names))]
        problems += [f"{kind} {n} is grouped but not in the stub" for n in sorted(set(names) - known[kind])]
        problems += [f"{kind} {n} is in more than one group" for n in sorted({n for n in names if names.count(n) > 1})]
    if problems:
        raise SystemExit("\n".join(problems))


def render(stub_text):
    """docs/api.md as the stub text describes the module."""
    tree = ast.parse(stub_text)
    classes = {n.name: n for n in tree.body if isinstance(n, ast.ClassDef)}
    functions = {n.name: n for n in tree.body if isinstance(n, ast.FunctionDef)}
    vesk = {n.name: n for n in classes["Vesk"].body if isinstance(n, ast.FunctionDef)}
    _check_groups(
        {n for n in vesk if not n.startswith("_") or n in ("__new__", "__enter__", "__exit__")},
        {n for n in classes if not n.startswith("_") and n != "Vesk"},
        {n for n in functions if not n.startswith("_")},
    )

    shapes = [n for n, c in classes.items() if any(isinstance(b, ast.Name) and b.id == "TypedDict" for b in c.bases)]
    out = HEADER.split("\n") + ["## Contents", "", "- [Concepts](#concepts)"]
    out += [f"- [{title}](#{_slug(title)})" for title, *_ in GROUPS]
    out += ["- [Result dictionaries](#result-dictionaries)", ""]
    out += CONCEPTS.split("\n")
    out += ["## The `Vesk` class", "", _doc(classes["Vesk"]), ""]
    hidden = [n for n, c in classes.items() if "type_check_only" in _decorators(c)]
    if hidden:
        note = (
            "Not every class is an attribute of the module: "
            + ", ".join(f"`{n}`" for n in hidden)
            + " arrive only as attribute values, and the stub marks them as existing for type "
            "checkers only. Take such a class from an instance with `type()`, as each one's "
            "text says."
        )
        out += [textwrap.fill(note, 88), ""]
    out += [
        "The enumerations (`Level`, `ConsequencePolarity`, `OutcomeKind`, `RouteStateClass`,",
        "`CausalEdgeKind`) have their members as class attributes; a member compares equal",
        "to its `int()` value, is not hashable and has no order. Value classes (the reports",
        "and snapshots) have read-only attributes; configuration classes can be built and",
        "their attributes assigned.",
        "",
    ]

    for title, intro, methods, names, funcs in GROUPS:
        out += [f"## {title}", "", intro, ""]
        for name in methods.split():
            fn = vesk[name]
            decorators = _decorators(fn)
            if name == "__new__":
                heading, code = "### `Vesk(...)`", "Vesk" + _signature(fn, True)[len("__new__"):].rsplit(" -> ", 1)[0]
            elif "property" in decorators:
                heading, code = f"### `Vesk.{name}`", f"{name}: {ast.unparse(fn.returns)}  # read-only property"
            else:
                static = "staticmethod" in decorators
                heading = f"### `Vesk.{name}`"
                code = ("@staticmethod\n" if static else "") + _signature(fn, not static)
            out += _block(heading, code, _doc(fn), shapes)
        for name in funcs.split():
            out += _block(f"### function `{name}`", _signature(functions[name], False), _doc(functions[name]), shapes)
        for name in names.split():
            out += _render_class(classes[name], shapes)

    out += [
        "## Result dictionaries",
        "",
        "The shapes of the dictionaries the methods return, as the stub declares them",
        "(a `NotRequired` key may be absent).",
        "",
    ]
    for name, cls in classes.items():
        if any(isinstance(b, ast.Name) and b.id == "TypedDict" for b in cls.bases):
            out += [f"### `{name}`", "", "```python"]
            out += [ast.unparse(item) for item in cls.body if isinstance(item, ast.AnnAssign)]
            out += ["```", ""]
    aliases = [n for n in tree.body if isinstance(n, ast.Assign) and n.targets[0].id.startswith("_")]
    if aliases:
        out += ["### Type aliases", "", "```python"] + [ast.unparse(n) for n in aliases] + ["```", ""]
    return "\n".join(out).rstrip("\n") + "\n"


def main(argv):
    text = render(STUB.read_text(encoding="utf-8"))
    if "--check" in argv:
        if not OUT.exists() or OUT.read_text(encoding="utf-8") != text:
            print(f"{OUT.relative_to(ROOT)} is out of date: run python tools/gen_api_docs.py", file=sys.stderr)
            return 1
        return 0
    OUT.parent.mkdir(exist_ok=True)
    OUT.write_text(text, encoding="utf-8")
    print(f"wrote {OUT.relative_to(ROOT)}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
