"""Type stubs of the extension module vesk._core."""

from collections.abc import Sequence
from collections.abc import Set as AbstractSet
from typing import Callable, ClassVar, Literal, NotRequired, TypedDict, final, type_check_only

from typing_extensions import disjoint_base

# The registered names, in registration order.
__all__ = [
    "Vesk", "ConsequencePolarity", "ConsequenceUnit", "ConsequencePolicyHint", "OutcomeKind", "OutcomeReceipt",
    "CandidateOutcomeVerdict", "OutcomeEvaluationEvidence", "Level", "Record", "RouteStateClass",
    "RetrievalEpisode", "NeighborMassFootprint", "neighbor_mass_role_similarity", "CausalEdgeKind",
    "classify_causal_edge", "world_fact_from_output", "TagTaxonomy", "TrustConfig", "MaintenanceConfig",
    "MaintenanceReport", "ArchivalRule", "DecayReport", "ReflectReport", "ConsolidationReport",
    "EpistemicPhaseReport", "BeliefPhaseReport", "ConceptPhaseReport", "CausalPhaseReport", "PolicyPhaseReport",
    "MaintenanceTrendSnapshot", "MaintenanceTrendSummary", "ReflectionFinding", "ReflectionJobReport",
    "ReflectionKindSummary", "ReflectionDigest", "ReflectionSummary", "PhaseTimings", "LayerStability",
    "PersistenceManifest", "StartupValidationEvent", "StartupValidationReport", "OperatorReviewIssue",
    "MemoryHealthDigest", "SalienceBands", "SalienceSummary", "BeliefVolatilityBands",
    "BeliefInstabilitySummary", "ContradictionCluster", "PolicyActionSummary", "PolicyDomainSummary",
    "PolicyPressureArea", "PolicyLifecycleSummary", "SurfacedConcept", "SurfacedPolicyHint",
    "StructuralRelation", "RelationEdge", "RelationDigest", "EntityDigest", "EntityRelationEdge",
    "EntityGraphNeighbor", "EntityGraphDigest", "FamilyRelationMember", "FamilyGraphSnapshot", "PersonDigest",
    "ProjectGraphSnapshot", "ProjectStatusSnapshot", "ProjectTimelineEntry", "ProjectTimelineSnapshot",
    "ProjectDigest", "AgentPersona", "PersonaTraits", "CircuitBreakerConfig",
]
__version__: str

class _AccessDecision(TypedDict):
    allowed: bool
    reason: Literal["public_or_legacy", "allow_list_match", "restricted_no_match", "invalid_visibility_deny"]
    policy_version: str | None

class _StructuredRecallItem(TypedDict):
    id: str
    content: str
    score: float
    level: Literal["WORKING", "DECISIONS", "DOMAIN", "IDENTITY"]
    strength: float
    salience: float
    tags: list[str]
    source_type: str
    created_at: float
    valid_from: float | None
    valid_until: float | None
    superseded_at: float | None
    trust: NotRequired[str]
    source: NotRequired[str]
    concepts: NotRequired[list[_SurfacedConceptEntry]]

class _FullRecallItem(TypedDict):
    id: str
    content: str
    score: float
    level: Literal["WORKING", "DECISIONS", "DOMAIN", "IDENTITY"]
    strength: float
    tags: list[str]
    source_type: str
    metadata: dict[str, str]
    trust: NotRequired[str]
    source: NotRequired[str]
    concepts: NotRequired[list[_SurfacedConceptEntry]]

class _AclRecallItem(TypedDict):
    id: str
    content: str
    score: float
    namespace: str
    level: Literal["WORKING", "DECISIONS", "DOMAIN", "IDENTITY"]

class _AccessDenial(TypedDict):
    record_id: str
    namespace: str
    allowed: bool
    reason: str
    policy_version: str | None

class _AclRecallAnswer(TypedDict):
    enforcement_mode: Literal["enforce", "audit"]
    evaluated_count: int
    denied_count: int
    results: list[_AclRecallItem]
    audit_decisions: list[_AccessDenial]

class _ProvenanceRankedItem(TypedDict):
    id: str
    content: str
    score: float
    effective_score: float
    base_score: float
    provenance: Literal["lived_consequence", "external_source", "model_generated"]
    level: Literal["WORKING", "DECISIONS", "DOMAIN", "IDENTITY"]
    strength: float
    tags: list[str]
    source_type: str

class _ApplicabilityRecallItem(TypedDict):
    id: str
    content: str
    score: float
    level: Literal["WORKING", "DECISIONS", "DOMAIN", "IDENTITY"]
    strength: float
    salience: float
    tags: list[str]
    source_type: str
    namespace: str
    semantic_type: str
    metadata: dict[str, str]
    applicability: _ApplicabilityDecision

class _NamespaceBeliefSummary(TypedDict):
    resolved: int
    unresolved: int
    singleton: int
    empty: int
    high_volatility_count: int
    avg_volatility: float

class _NamespaceTopConcept(TypedDict):
    concept_id: str
    key: str
    confidence: float
    state: str
    record_count: int
    belief_count: int

class _NamespaceDigestEntry(TypedDict):
    namespace: str
    record_count: int
    concept_count: int
    stable_concept_count: int
    concept_signatures: list[str]
    tags: list[str]
    structural_relation_types: list[str]
    causal_signatures: list[str]
    belief_state_summary: _NamespaceBeliefSummary | None
    correction_count: int | None
    correction_density: float | None
    top_concepts: list[_NamespaceTopConcept]

class _BeliefDict(TypedDict):
    id: str
    key: str
    state: str
    winner_id: str | None
    hypothesis_ids: list[str]
    score: float
    confidence: float
    support_mass: float
    conflict_mass: float
    stability: float
    volatility: float
    world_verdict: str
    should_abstain: bool
    last_updated: float

class _PolicyHintDict(TypedDict):
    id: str
    key: str
    namespace: str
    domain: str
    action_kind: str
    recommendation: str
    state: str
    trigger_causal_ids: list[str]
    trigger_concept_ids: list[str]
    trigger_belief_ids: list[str]
    supporting_record_ids: list[str]
    cause_record_ids: list[str]
    confidence: float
    utility_score: float
    risk_score: float
    policy_strength: float
    last_updated: float

class _ContradictionReviewItem(TypedDict):
    cluster_id: str
    namespace: str
    title: str
    belief_ids: list[str]
    belief_keys: list[str]
    record_ids: list[str]
    shared_tags: list[str]
    unresolved_belief_count: int
    high_volatility_belief_count: int
    dependent_causal_patterns: int
    dependent_policy_hints: int
    downstream_impact: int
    total_conflict_mass: float
    avg_volatility: float
    avg_stability: float
    priority_score: float
    severity: str

class _NamespacePairSimilarity(TypedDict):
    namespace_a: str
    namespace_b: str
    shared_concept_signatures: list[str]
    concept_signature_similarity: float
    shared_tags: list[str]
    tag_jaccard: float
    shared_structural_relation_types: list[str]
    structural_similarity: float
    shared_causal_signatures: list[str]
    causal_signature_similarity: float

class _CrossNamespaceDigest(TypedDict):
    namespace_count: int
    latency_ms: float
    compact_summary: bool
    included_dimensions: list[str]
    namespaces: list[_NamespaceDigestEntry]
    pairs: list[_NamespacePairSimilarity]

class _SecurityProtection(TypedDict):
    name: str
    state: Literal["on", "off", "partial", "explicit", "not_in_core"]
    evidence: str
    detail: str

class _SecurityStats(TypedDict):
    records: int
    by_effective_source: dict[str, int]
    relayed_by_model: int
    hearsay_or_speculative: int
    restricted: int
    untrusted_groups_over_cap: int
    records_in_groups_over_cap: int
    outside_channel_first_hand: int

class _SecurityReport(TypedDict):
    profile: Literal["balanced", "strict"]
    protections: list[_SecurityProtection]
    stats: _SecurityStats
    warnings: list[str]

class _MemoryIntent(TypedDict):
    needs_memory: bool
    suggested_routes: list[Literal["timeline", "graph", "documentary"]]
    reason: Literal["empty_query", "self_contained_turn", "conservative_all_routes", "query_signal_routes"]

class _ScopedContextItem(TypedDict):
    id: str
    content: str
    score: float
    level: Literal["WORKING", "DECISIONS", "DOMAIN", "IDENTITY"]
    strength: float
    tags: list[str]
    source_type: str
    metadata: dict[str, str]

class _PurgeReport(TypedDict):
    record_digest: str
    scope: Literal["active", "derived", "current_storage", "history"]
    active_record_removed: bool
    beliefs_removed: int
    concepts_removed: int
    causal_patterns_removed: int
    policy_hints_removed: int
    topology_removed: bool
    snapshots_rewritten: int
    audit_entries_removed: int
    removed_surfaces: list[str]

class _RecallHitStats(TypedDict):
    recall_total: int
    recall_empty: int
    search_total: int
    search_empty: int

class _EndSessionResult(TypedDict, total=False):
    pairs_strengthened: int
    session_records: int

class _SnapshotDiff(TypedDict):
    added: list[str]
    removed: list[str]
    modified: list[str]

class _ContainerKeyPair(TypedDict):
    private_key: str
    public_key: str

class _ContainerHold(TypedDict):
    generation: int
    label: str
    created_at: int

class _ContainerAuthenticity(TypedDict):
    algorithm: str
    public_key: str
    manifest_sha256: str
    previous_manifest_sha256: str | None
    signature: str

class _ContainerSegment(TypedDict):
    name: str
    offset: int
    stored_size: int
    original_size: int
    codec: Literal["raw", "zstd"]
    sha256: str

class _ContainerManifest(TypedDict):
    format: str
    version: int
    generation: int
    created_at: int
    original_size: int
    stored_size: int
    holds: list[_ContainerHold]
    authenticity: _ContainerAuthenticity | None
    segments: list[_ContainerSegment]

class _ContainerImportReport(TypedDict):
    target_path: str
    segment_count: int
    restored_size: int

class _ContainerGenerationEntry(TypedDict):
    generation: int
    created_at: int
    segment_count: int
    original_size: int
    stored_size: int

class _ChangedSegment(TypedDict):
    name: str
    previous_sha256: str
    current_sha256: str
    previous_size: int
    current_size: int

class _GenerationDiff(TypedDict):
    from_generation: int
    to_generation: int
    added: list[str]
    removed: list[str]
    unchanged: list[str]
    original_size_delta: int
    changed: list[_ChangedSegment]

class _SegmentVerification(TypedDict):
    segment_count: int
    total_size: int
    segments: list[str]

class _ContainerExportReport(TypedDict):
    output_path: str
    segment_count: int
    original_size: int
    container_size: int
    compressed_segment_count: int
    generation: int

class _ContainerWriteReport(TypedDict):
    output_path: str
    generation: int
    segment_count: int
    changed_segment_count: int
    reused_segment_count: int
    removed_segment_count: int
    appended_bytes: int
    container_size: int

class _ContainerAuthenticityReport(TypedDict):
    path: str
    verified: bool
    generation_count: int
    signed_generation_count: int
    unsigned_generation_count: int
    all_generations_signed: bool
    chain_start_generation: int | None
    detached_prefix: bool
    public_key: str | None
    latest_manifest_sha256: str | None

class _GenerationHoldReport(TypedDict):
    control_generation: int
    held_generation: int
    active_holds: list[_ContainerHold]

class _RetentionPlan(TypedDict):
    evaluated_generations: list[int]
    keep_generations: list[int]
    drop_generations: list[int]
    selected_keep_last: int
    age_cutoff: int | None
    estimated_compacted_size: int
    size_target_met: bool
    held_generations: list[int]
    hold_floor_generation: int | None
    limits_blocked_by_holds: bool
    reasons: list[str]

class _CompactionReport(TypedDict):
    path: str
    kept_generations: list[int]
    dropped_generation_count: int
    copied_segment_count: int
    reused_segment_count: int
    previous_size: int
    compacted_size: int
    reclaimed_bytes: int
    trailing_bytes_removed: int

class _RetentionResult(TypedDict):
    evaluated_generation_count: int
    selected_keep_last: int
    age_cutoff: int | None
    estimated_compacted_size: int
    size_target_met: bool
    reasons: list[str]
    compaction: _CompactionReport
    plan: _RetentionPlan

class _AppendWithRetention(TypedDict):
    append: _ContainerWriteReport
    retention: _RetentionResult

class _AuthenticityCheckpoint(TypedDict):
    format: str
    version: int
    public_key: str
    generation: int
    manifest_sha256: str
    updated_at: int

class _CheckpointComparison(TypedDict):
    checkpoint_path: str
    public_key: str
    checkpoint_generation: int
    current_generation: int
    current_manifest_sha256: str
    advanced_by: int
    checkpoint_is_current: bool

class _RetentionSchedulerStatus(TypedDict):
    path: str
    running: bool
    interval_seconds: int
    run_count: int
    last_run_at: int | None
    last_reclaimed_bytes: int | None
    last_error: str | None

_AuditEntityKind = Literal["source", "claim", "memory", "decision", "action", "artifact", "verification"]
_AuditEntityStatus = Literal[
    "candidate", "observed", "accepted", "verified", "rejected", "superseded", "blocked", "decided", "completed",
    "produced",
]
_AuditRelationKind = Literal[
    "supports", "refutes", "contradicts", "supersedes", "derived_from", "recalled_for", "used_evidence", "used_by",
    "caused", "produced", "verified_by",
]

class _AuditGraphNode(TypedDict):
    entity_id: str
    record_id: str
    namespace: str
    kind: _AuditEntityKind
    status: _AuditEntityStatus
    status_recorded_at: float
    record_created_at: float
    valid_from: float | None
    valid_until: float | None
    business_time_valid: bool
    content_preview: str

class _AuditEdge(TypedDict):
    from_entity_id: str
    from_record_id: str
    to_entity_id: str
    to_record_id: str
    relation: _AuditRelationKind
    recorded_at: float
    valid_from: float | None
    valid_until: float | None

class _AuditGraph(TypedDict):
    schema_version: int
    evaluated_at: float
    namespace: str | None
    nodes: list[_AuditGraphNode]
    edges: list[_AuditEdge]

class _CapsuleEntry(TypedDict):
    record_id: str
    category: Literal[
        "refutation_scar",
        "evidence_debt",
        "active_goal",
        "contradiction",
        "outcome",
        "decision",
        "identity",
        "domain",
        "purpose_relevant",
    ]
    content: str
    source_type: str
    semantic_type: str
    level: Literal["WORKING", "DECISIONS", "DOMAIN", "IDENTITY"]
    confidence: float
    strength: float
    salience: float
    estimated_tokens: int
    selection_reasons: list[str]

class _CapsuleCompaction(TypedDict):
    baseline_entry_count: int
    output_entry_count: int
    additional_entry_count: int
    original_equivalent_tokens: int
    compacted_tokens: int
    saved_tokens: int
    reduction_ratio: float
    transformed_entry_count: int
    protected_entry_count: int
    originals_unchanged: bool

class _ContextCapsule(TypedDict):
    namespace: str
    purpose: str
    token_budget: int
    estimated_tokens: int
    source_record_count: int
    omitted_count: int
    refutation_count: int
    evidence_debt_count: int
    contradiction_count: int
    capsule_hash: str
    entries: list[_CapsuleEntry]
    compaction: NotRequired[_CapsuleCompaction]

class _CorrectionLogEntry(TypedDict):
    timestamp: int
    time_iso: str
    target_kind: str
    target_id: str
    operation: str
    reason: str
    session_id: str

class _ContradictionReport(TypedDict):
    claim: _AuditGraphNode
    opposing_claim: _AuditGraphNode
    relation: str
    claim_sources: list[_AuditEdge]
    opposing_sources: list[_AuditEdge]
    recommended_operation: str

class _ClaimEvidenceTrace(TypedDict):
    claim: _AuditGraphNode
    source_edges: list[_AuditEdge]
    decision_uses: list[_AuditGraphNode]
    conflicts: list[_ContradictionReport]

class _DecisionEvidence(TypedDict):
    claim: _AuditGraphNode
    use_relation: str
    source_edges: list[_AuditEdge]

class _DecisionExplanation(TypedDict):
    decision: _AuditGraphNode
    evidence: list[_DecisionEvidence]
    conflicts: list[_ContradictionReport]
    actions: list[_AuditGraphNode]
    artifacts: list[_AuditGraphNode]
    verifications: list[_AuditGraphNode]
    missing_links: list[str]

class _CandidateVerdict(TypedDict):
    record_id: str
    outcome: Literal["helpful", "unhelpful", "inconclusive"]

class _ConsequenceUnitDict(TypedDict):
    record_id: str
    situation: str
    action: str
    consequence: str
    trust: int
    scope: list[str]
    provenance: list[str]
    links: dict[str, str]
    namespace: str
    captured_at: float
    polarity: Literal["supports", "refutes", "inconclusive"]
    readout: str

class _ConsequenceVerdict(TypedDict):
    verdict: Literal["supports", "refutes", "inconclusive"]
    supports: int
    refutes: int
    inconclusive: int
    abstain: bool

class _ConsequencePolicyHintDict(TypedDict):
    situation: str
    action: str
    hint: Literal["avoid", "prefer", "verify_first"]
    reason: str
    verdict: Literal["supports", "refutes", "inconclusive"]
    supports: int
    refutes: int
    requires_evidence: bool
    should_block: bool
    scar: bool

class _OutcomeReceipt(TypedDict):
    schema_version: int
    receipt_id: str
    task_id: str
    lineage_id: str
    attempt_id: str
    candidate_record_ids: list[str]
    selected_record_ids: list[str]
    outcome: Literal["helpful", "unhelpful", "inconclusive"]
    supersedes_receipt_id: str | None
    namespace: str
    provenance: list[str]
    recorded_at_ms: int
    logging_policy_id: str | None
    selected_set_probability_bps: int | None
    candidate_verdicts: list[_CandidateVerdict]
    verifier_id: str | None
    integrity_digest: str

class _ApplicabilityConflict(TypedDict):
    field: str
    values: list[str]

class _ApplicabilityMismatch(TypedDict):
    field: str
    expected: str
    actual: list[str]

class _ApplicabilityDecision(TypedDict):
    record_id: str
    decision: Literal["use", "reject", "unknown"]
    requirements_total: int
    matched_fields: list[str]
    missing_fields: list[str]
    invalid_requirement_fields: list[str]
    reasons: list[str]
    conflicting_fields: list[_ApplicabilityConflict]
    mismatches: list[_ApplicabilityMismatch]

class _EvidenceOpened(TypedDict):
    record_id: str
    claim_id: str
    route: Literal["timeline", "graph", "documentary"]
    admission: Literal["cite", "context_only", "block"]
    integrity_valid: bool
    document_id: str
    revision_id: str
    span_hash: str
    support_keys: list[str]
    citable: bool
    reason: Literal["citable", "context_only", "evidence_blocked", "lineage_invalid"]

class _EpisodeFinalization(TypedDict):
    episode_id: str
    decision: Literal["allow", "abstain", "block"]
    answer_permitted: bool
    reasons: list[str]
    citations: list[str]
    opened_record_ids: list[str]
    unsupported_claim_keys: list[str]
    unused_opened_record_ids: list[str]
    all_citations_opened: bool
    all_citations_citable: bool
    all_claims_supported: bool

class _SurfacedConceptEntry(TypedDict):
    id: str
    key: str
    state: str
    namespace: str
    semantic_type: str
    core_terms: list[str]
    tags: list[str]
    abstraction_score: float
    confidence: float
    cluster_size: int

class _PointInTimeRecallItem(TypedDict):
    id: str
    content: str
    score: float
    level: Literal["WORKING", "DECISIONS", "DOMAIN", "IDENTITY"]
    strength: float
    tags: list[str]
    created_at: float
    valid_from: float | None
    valid_until: float | None
    superseded_at: float | None
    source_type: str
    trust: NotRequired[str]
    concepts: NotRequired[list[_SurfacedConceptEntry]]

class _SignalContribution(TypedDict):
    raw_score: float
    rank: int
    rrf_share: float

class _ScoreTrace(TypedDict):
    sdr: _SignalContribution | None
    bm25: _SignalContribution | None
    ngram: _SignalContribution | None
    tags: _SignalContribution | None
    embedding: _SignalContribution | None
    rrf_score: float
    graph_score: float
    causal_score: float
    pre_trust_score: float
    trust_multiplier: float
    pre_rerank_score: float
    rerank_delta: float
    final_score: float

class _AnswerSupport(TypedDict):
    significance_phrase: str | None
    uncertainty_phrase: str | None
    contradiction_phrase: str | None
    reflection_phrase: str | None
    recommended_framing: str

class _BeliefSummary(TypedDict):
    id: str
    state: Literal["resolved", "unresolved", "singleton", "empty"]
    hypothesis_id: str
    winner_hypothesis_id: str | None
    hypothesis_score: float
    winner_score: float | None
    is_winning_hypothesis: bool
    confidence: float
    support_mass: float
    conflict_mass: float
    stability: float
    volatility: float
    has_unresolved_evidence: bool

class _ConceptReference(TypedDict):
    id: str
    key: str
    state: Literal["candidate", "stable", "rejected"]
    confidence: float

class _CausalReference(TypedDict):
    id: str
    key: str
    state: Literal["candidate", "stable", "rejected", "invalidated"]
    causal_strength: float
    invalidation_reason: str | None
    invalidated_at: float | None
    corrections: list[_CorrectionLogEntry]

class _PolicyReference(TypedDict):
    id: str
    key: str
    state: Literal["candidate", "stable", "suppressed", "rejected"]
    action_kind: Literal["prefer", "recommend", "verifyfirst", "avoid", "warn"]
    policy_strength: float

class _ExplainedItem(TypedDict):
    rank: int
    record_id: str
    score: float
    namespace: str
    salience: float
    salience_reason: str | None
    salience_explanation: str | None
    content_preview: str
    because_record_id: str | None
    because_preview: str | None
    has_unresolved_evidence: bool
    honesty_note: str | None
    contradiction_dependency: bool
    reflection_references: list[str]
    answer_support: _AnswerSupport
    belief: _BeliefSummary | None
    concepts: list[_ConceptReference]
    causal_patterns: list[_CausalReference]
    policy_hints: list[_PolicyReference]
    trace: _ScoreTrace

class _DecisionSummary(TypedDict):
    evaluated_candidate_count: int
    selected_count: int
    rejected_count: int
    reported_rejected_count: int
    omitted_rejected_count: int
    rejection_counts: dict[str, int]

class _RejectedCandidate(TypedDict):
    record_id: str
    namespace: str
    content_preview: str
    reasons: list[str]
    strength: float
    valid_from: float | None
    valid_until: float | None
    belief: _BeliefSummary | None
    trace: _ScoreTrace

class _RecallExplanation(TypedDict):
    trace_id: str
    evaluated_at: float
    query: str
    top_k: int
    result_count: int
    latency_ms: float
    belief_rerank_mode: Literal["Off", "Shadow", "Limited"]
    concept_surface_mode: Literal["Off", "Inspect", "Limited"]
    causal_rerank_mode: Literal["Off", "Limited"]
    policy_rerank_mode: Literal["Off", "Limited"]
    decision_summary: _DecisionSummary
    items: list[_ExplainedItem]
    rejected_candidates: list[_RejectedCandidate]

class _RecallReplay(TypedDict):
    original_trace_id: str
    replay_trace_id: str
    ranking_stable: bool
    original_record_ids: list[str]
    replay_record_ids: list[str]
    added_record_ids: list[str]
    removed_record_ids: list[str]
    moved_record_ids: list[str]
    max_score_delta: float

class _ProvenanceChain(TypedDict):
    record_id: str
    namespace: str
    content_preview: str
    build_latency_ms: float
    because_record_id: str | None
    because_preview: str | None
    narrative: str
    steps: list[str]
    details: _ExplainedItem

class _ReflectionFindingDict(TypedDict):
    kind: str
    namespace: str
    title: str
    detail: str
    related_ids: list[str]
    score: float
    severity: str

class _ReflectionKindRow(TypedDict):
    kind: str
    count: int
    high_severity_count: int
    avg_score: float

class _ReflectionDigestDict(TypedDict):
    summary_count: int
    total_findings: int
    high_severity_findings: int
    latest_timestamp: str
    latest_dominant_phase: str
    kinds: list[_ReflectionKindRow]
    namespaces: list[str]
    top_findings: list[_ReflectionFindingDict]

class _VolatilityBands(TypedDict):
    low: int
    medium: int
    high: int

class _BeliefInstabilityDict(TypedDict):
    total_beliefs: int
    resolved: int
    unresolved: int
    singleton: int
    empty: int
    contradiction_cluster_count: int
    high_volatility_count: int
    low_stability_count: int
    avg_volatility: float
    avg_stability: float
    volatility_bands: _VolatilityBands

class _TrendSnapshotDict(TypedDict):
    timestamp: str
    total_records: int
    records_archived: int
    insights_found: int
    volatile_records: int
    belief_churn: float
    causal_rejection_rate: float
    policy_suppression_rate: float
    feedback_beliefs_touched: int
    feedback_net_confidence_delta: float
    feedback_net_volatility_delta: float
    correction_events: int
    cumulative_corrections: int
    cycle_time_ms: float
    dominant_phase: str

class _TrendSummaryDict(TypedDict):
    snapshot_count: int
    avg_belief_churn: float
    avg_causal_rejection_rate: float
    avg_policy_suppression_rate: float
    avg_cycle_time_ms: float
    avg_correction_events: float
    total_corrections_in_window: int
    latest_dominant_phase: str
    recent: list[_TrendSnapshotDict]

class _ExplainabilityBundle(TypedDict):
    record_id: str
    explanation: _ExplainedItem
    provenance: _ProvenanceChain
    record_corrections: list[_CorrectionLogEntry]
    belief_corrections: list[_CorrectionLogEntry]
    causal_corrections: list[_CorrectionLogEntry]
    policy_corrections: list[_CorrectionLogEntry]
    reflection_digest: _ReflectionDigestDict
    related_reflection_findings: list[_ReflectionFindingDict]
    belief_instability: _BeliefInstabilityDict
    maintenance_trends: _TrendSummaryDict

class _CorrectionReviewItem(TypedDict):
    timestamp: int
    time_iso: str
    target_kind: str
    target_id: str
    operation: str
    reason: str
    session_id: str
    namespace: str
    title: str
    repeat_count: int
    dependent_causal_patterns: int
    dependent_policy_hints: int
    downstream_impact: int
    priority_score: float
    severity: str

class _CorrectionSuggestion(TypedDict):
    target_kind: str
    target_id: str
    namespace: str
    reason_kind: str
    suggested_action: str
    reason_detail: str
    priority_score: float
    severity: str
    supporting_record_id: str | None
    provenance: _ProvenanceChain | None

class _SuggestedCorrectionsReport(TypedDict):
    scan_latency_ms: float
    entries: list[_CorrectionSuggestion]

class _NamespaceGovernanceStatus(TypedDict):
    namespace: str
    record_count: int
    belief_count: int
    correction_count: int
    correction_density: float
    high_volatility_belief_count: int
    low_stability_belief_count: int
    instability_score: float
    instability_level: str
    policy_pressure_area_count: int
    suggested_correction_count: int
    last_maintenance_cycle: str | None
    latest_dominant_phase: str

class _Insight(TypedDict):
    insight_type: str
    severity: Literal["Low", "Medium", "High", "Critical"]
    phase: Literal["record_health", "relationships", "cross_domain"]
    record_ids: list[str]
    description: str
    evidence: dict[str, str]

class _ResearchProject(TypedDict):
    id: str
    topic: str
    depth: str
    queries: list[str]

class _EvidenceFinding(TypedDict):
    admission: Literal["cite", "context_only", "block"]
    integrity_valid: bool
    document_id: str
    revision_id: str
    content_hash: str
    span_hash: str
    byte_start: int
    byte_end: int

class _ReflectCounts(TypedDict):
    promoted: int
    archived: int
    promotion_blocked_conflict: int
    promotion_blocked_volatility: int
    promotion_blocked_identity_threshold: int
    epistemic_records_updated: int

class _ConsolidateCounts(TypedDict):
    merged: int
    checked: int

class _RecordHistory(TypedDict):
    id: str
    content: str
    level: Literal["WORKING", "DECISIONS", "DOMAIN", "IDENTITY"]
    strength: str
    activation_count: str
    created_at: str
    last_activated: str
    valid_from: str
    valid_until: str
    superseded_at: str
    age_days: str
    days_since_activation: str
    namespace: str
    source_type: str
    tags: str
    salience: str
    salience_reason: NotRequired[str]
    connections: str

class _StoreStats(TypedDict):
    total_records: int
    working: int
    decisions: int
    domain: int
    identity: int
    total_connections: int
    total_tags: int

class _TierStats(TypedDict):
    cognitive_working: int
    cognitive_decisions: int
    cognitive_total: int
    core_domain: int
    core_identity: int
    core_total: int
    total: int

_Namespaces = str | list[str] | None

@disjoint_base
class Vesk:
    """An open memory store: one directory, held by one store object at a time.

    Vesk(path, password=None, security=None) opens the store in `path`, creating the
    directory (and missing parents) when needed, replays its journal and rebuilds the
    in-memory indexes. With a password the store is encrypted at rest and "memory.key"
    holds its wrapped data key. `security` is "balanced" (default) or "strict" (see
    set_security_profile). Use it as a context manager, or call close() when done.
    """

    def __new__(cls, path: str, password: str | None = None, security: str | None = None) -> "Vesk":
        """Open (or create) the store in `path`.

        Raises OSError when the directory cannot be created or read, is already open (in
        this process or another), its records cannot be loaded, or the password is
        missing or does not open it. Side files that do not load (the cognitive layers,
        reports) do not fail the open: they start empty and
        get_startup_validation_report() says so. Raises ValueError for an unknown
        `security` profile name.

        A password given for a store made without one raises OSError too: encryption
        cannot be turned on in place. To encrypt a plain store, move its records into a
        new directory opened with the password:

            with Vesk(plain_dir) as old, Vesk(new_dir, password=pw) as new:
                new.import_json(old.export_json())

        Only the records move (see import_json): store their embeddings again with
        store_embedding, let run_maintenance rebuild the cognitive layers, and delete
        the plain directory and its snapshot files, which still hold the text.
        """
    @property
    def security_profile(self) -> Literal["balanced", "strict"]:
        """The security profile: "balanced" or "strict"."""
    def set_security_profile(self, profile: str) -> None:
        """Choose the security profile: "balanced" (default) or "strict".

        Under "strict" a delete() erases the record's whole history (a "history" purge).
        Not kept across a reopen (pass `security` to the constructor). Clears the recall
        caches. Raises ValueError for another name.
        """
    def __enter__(self) -> "Vesk":
        """Return the store itself, for a `with` block."""
    def __exit__(self, _exc_type: object = None, _exc_val: object = None, _exc_tb: object = None) -> Literal[False]:
        """Close the store at the end of a `with` block; exceptions are not suppressed.

        Raises RuntimeError when the close fails (see close()).
        """
    def close(self) -> None:
        """Make everything durable and release the directory.

        Stops the background state and any container retention scheduler, flushes
        (recall activations to the journal, the journal and record log to disk), saves
        the SDR index and closes the journal, the audit journal and the record log,
        releasing the directory lock. Closing again does nothing. After a close, every
        method that would write raises RuntimeError ("Storage is closed", or
        "Cognitive store is closed" from a record write) and changes nothing; reads
        keep answering from memory, and a recall answers without queueing activations.

        Raises RuntimeError when the flush or the journal's final write fails; the store
        then stays open and usable, and close() may be called again. A failed save of
        the SDR index does not stop the close (the index is rebuilt from the record log
        at the next open) and is raised once everything is closed.
        """
    def flush(self) -> None:
        """Write what the store holds in memory only to disk.

        Recalls change records (activation counts, strength) in memory and queue them; a
        flush journals them as one batch, then forces the journal and the record log to
        disk. Raises RuntimeError when a write fails; the queued changes stay queued for
        the next flush.
        """
    def stop_background(self) -> None:
        """Stop the background state, if one was started."""
    def start_background(self, interval_secs: int | None = None) -> None:
        """Reset the idle background state (cycle counter 0, no cross-connection lines).

        No thread is started: cycles run only through run_maintenance(). `interval_secs`
        is checked, then not used.
        """
    def run_maintenance(self) -> MaintenanceReport:
        """Run one maintenance cycle and return its MaintenanceReport.

        The phases, in a fixed order: the level fix of Identity records without a claim
        to it; decay by consequence route state, archiving weak unprotected records and
        fading links; the epistemic update; promotion and archival; the insight count
        (all in one journal batch); the cognitive layers (beliefs, concepts, causal
        patterns, policy hints) rebuilt from the records valid now; consolidation of
        near-duplicates; cross-connection lines, reminders of due and overdue tasks, and
        archival by the configuration's rules (one more journal batch). Then the layer
        files (beliefs.cog, concepts.cog, causal.cog, policies.cog, topology.cog), the
        reflection summary and the maintenance trend are saved, the indexes refreshed
        and the store flushed.

        What a cycle does to records that are not recalled: its decay multiplies the
        strength of every record without a consequence tag by 0.8 whatever its level
        (one with only inconclusive consequences by 0.9, a confirmed one by 0.98; a
        refuted, pinned or Identity record keeps its strength), and archives a record
        once its strength is below 0.05: 14 cycles after it was stored or last recalled
        at strength 1.0. Archiving removes the record from the store as delete() does;
        it spares pinned and Identity records, closed ones (valid_until or
        superseded_at set), those tagged "consequence-refute" and those with an
        archive-protected tag of the taxonomy. Each recall raises the strength of its
        first ten results by 0.2 (up to 1). Every level_fix_interval-th cycle (default
        10) the level fix moves an Identity record to Domain unless it is pinned,
        carries an identity tag ("identity", "user-profile") or has 20 activations at
        strength 0.9 or more; one with a non-identity tag moves in any case.

        Cycles of one store run one at a time; a store() made meanwhile waits while the
        cycle changes the records. Failed saves do not fail the cycle.
        """
    def reflect(self) -> _ReflectCounts:
        """One reflection pass: update support and conflict, promote, archive.

        Updates every live record's support and conflict masses and volatility from its
        neighbours, promotes used records one level and archives weak unprotected ones,
        as one journal batch. Returns a dict of counts: promoted, archived,
        promotion_blocked_conflict, promotion_blocked_volatility,
        promotion_blocked_identity_threshold, epistemic_records_updated.

        Raises RuntimeError when the journal cannot take the batch; every record is put
        back then.
        """
    def consolidate(self) -> _ConsolidateCounts:
        """Fold near-duplicate records of one namespace into one.

        Records whose texts have the same words (found by their n-gram signatures) merge
        unless a relation between them says they conflict; the kept record takes the
        other's level, tags, links, strength and use. Each merge is its own journal
        batch; one that cannot be written is skipped. Returns {"merged", "checked"}
        (candidate pairs looked at).
        """
    def decay(self) -> tuple[int, int]:
        """Fade strengths by level and use; archive weak unprotected records.

        Each unpinned record's strength is multiplied by its Level's decay_rate
        (Working 0.80, Decisions 0.90, Domain 0.95, Identity 0.99), pulled towards
        0.999 by use (fully at 10 activations) and salience. A record whose strength is
        below 0.05 is archived, that is removed from the store as delete() does, unless
        pinned, at level Identity, closed (valid_until or superseded_at set), tagged
        "consequence-refute" or with an archive-protected tag of the taxonomy. So a
        Working record stored at strength 1.0 and never recalled is archived by the
        14th pass (a Decisions one by the 29th): run nightly, decay() empties a store
        of never-recalled notes within two weeks, within one when run_maintenance(),
        whose decay archives alike, runs the same night.

        Also fades links. Returns (decayed, archived): the records in memory when the
        pass began (pinned ones included) and those it archived. One journal batch; after more
        than 100 archivals the journal is compacted. Raises RuntimeError when the
        journal cannot take the batch (nothing changes) or the compaction fails (the
        decay stands). Like every maintenance pass, it then compacts the journal once
        that holds more than twice what the live records take (a failure of that is
        left for the next pass).
        """
    def decay_by_route_state(self) -> tuple[int, int]:
        """Fade strengths by consequence route state; demote weak records out of memory.

        A refuted record never fades, a never-confirmed candidate fades fastest however
        often it was used. Demoted records leave memory and the indexes but stay in the
        journal (and their stored embedding), so they come back at the next open.
        Returns (decayed, demoted). Raises RuntimeError when the journal cannot take the
        batch; nothing changes then.
        """
    def insights(self, phase: int | None = None) -> list[_Insight]:
        """What the record map shows, as a list of dicts.

        `phase` 0: records at risk of archival or ready for promotion; 1: tag clusters,
        level conflicts, contradictions, stale and hot records, strong co-activations,
        hubs and causal chains; 2: cross-domain links, trending records, knowledge gaps,
        preference patterns and conflicting decisions. None runs all three. Each dict:
        insight_type, severity, phase, record_ids, description, evidence. Changes
        nothing.

        Raises ValueError for a phase other than 0, 1 or 2.
        """
    def configure_maintenance(self, config: MaintenanceConfig) -> None:
        """Replace the maintenance configuration (MaintenanceConfig); a cycle already running keeps
        its copy.
        """
    def is_encrypted(self) -> bool:
        """True when the store was opened with a password (encrypted at rest)."""
    def is_background_running(self) -> bool:
        """True while a background worker runs (never, as start_background starts no thread)."""
    def has_synonyms(self) -> bool:
        """True once some synonym group has linked two words."""
    def load_synonyms(self, path: str) -> int:
        """Merge the synonym groups of a TOML file; return the number of words read.

        The file holds [[groups]] tables, each with words = ["car", "automobile"].
        Synonyms are kept in memory only, and recall does not expand queries with them
        yet (has_synonyms() is what reads them). Raises OSError for a missing or
        unreadable file, text that is not UTF-8 or a TOML error (nothing changes);
        Ctrl-C raises KeyboardInterrupt with nothing merged.
        """
    def list_snapshots(self) -> list[str]:
        """The labels of the snapshot files beside the store, sorted (empty when none can be read)."""
    def snapshot(self, label: str) -> str:
        """Write every record to a labelled snapshot file and return its path.

        The store is flushed first; the file "<stem>_snapshot_<label>.json" beside the
        store directory is replaced whole (sealed when the store is encrypted). The
        label is 1-64 ASCII letters, digits, "-" or "_".

        Raises RuntimeError for an invalid label or a failed write.
        """
    def rollback(self, label: str) -> int:
        """Put a snapshot's records in place of the records in memory.

        Returns the number of records the snapshot held. Memory only: nothing is
        journaled, so a reopen shows the journaled records again.

        Raises RuntimeError("Snapshot '<label>' not found") for a missing snapshot or a
        label that could name a file elsewhere, for a file that cannot be read, and for
        one holding a record with an id or namespace out of form; the store is
        unchanged then.
        """
    def diff(self, label_a: str, label_b: str) -> _SnapshotDiff:
        """Compare two snapshots by record id.

        Returns a dict: added, removed, modified (content, strength or level changed),
        each a list of ids, from `label_a` to `label_b`. The live records are not looked
        at. Raises RuntimeError as rollback() does.
        """
    def list_namespaces(self) -> list[str]:
        """The namespaces of the records held, sorted, each once."""
    def store(
        self,
        content: str,
        level: Level | None = None,
        tags: Sequence[str] | None = None,
        pin: bool | None = None,
        content_type: str | None = None,
        source_type: str | None = None,
        metadata: dict[str, str] | None = None,
        deduplicate: bool | None = None,
        caused_by_id: str | None = None,
        channel: str | None = None,
        auto_promote: bool | None = None,
        namespace: str | None = None,
        semantic_type: str | None = None,
        valid_from: float | None = None,
        valid_until: float | None = None,
    ) -> str:
        """Store a memory and return its record id.

        Arguments:
        - `content`: the text, 1 byte to 100 KB.
        - `level`: the starting Level (default Working); novel content may be
          promoted one level when `auto_promote` is on (default).
        - `tags`: at most 50 tags; sensitive content (e-mail addresses, keys, ...)
          gets guard tags added.
        - `pin`: pinned records do not decay or get archived.
        - `content_type`: free text, default "text".
        - `source_type`: "recorded" (first hand, the default), "retrieved",
          "inferred" or "generated"; without it, `channel` decides ("user",
          "voice", "system", ... give recorded, "agent" gives inferred, anything
          else retrieved). recall() shows only recorded memory as the user's own;
          the other kinds are fenced as untrusted memory.
        - `channel`: where the text came from; it also names the "source" stamped
          into the metadata ("agent" without a channel), which weighs into trust.
        - `metadata`: string to string. Refused: "superseded_by" (ValueError; use
          supersede()), the "vesk.audit.v1.*" keys, the consequence units' "cu_*"
          keys and "kind" = "consequence_unit" (RuntimeError). The store stamps
          "source", "verified", "trust_score", "timestamp" and "volatility"; a given
          "source", "verified" or "trust_score" that differs is kept as
          "claimed_<key>".
        - `deduplicate`: when on (default), a text already held is not stored again:
          its record is touched (strength +0.2, one more use, new tags added) and
          its id returned. Only a twin counts: a text record of at least 20 bytes
          with the same content, namespace, source and semantic type, validity
          window and causal parent, readable by anyone (never one restricted by an
          access list) and holding the given metadata.
        - `caused_by_id`: a record of the same namespace this one follows from;
          both are linked.
        - `namespace`: 1-64 ASCII letters, digits, "-" or "_"; default "default".
        - `semantic_type`: "fact" (default), "decision", "trend", "serendipity",
          "preference" or "contradiction".
        - `valid_from`, `valid_until`: the validity window in Unix seconds.

        The new record is linked to its causal parent and to up to 50 records that share
        its tags, both ways. It is written to the record log and the journal before the
        call returns, and an audit entry is appended.

        Raises ValueError for the metadata key "superseded_by", and RuntimeError for the
        other checks above (nothing is stored) and when a write fails.
        """
    def get(self, record_id: str) -> "Record | None":
        """The record with exactly this id, or None.

        No namespace, access or validity filter applies.
        """
    def count(self, level: Level | None = None) -> int:
        """The number of records held in memory (all namespaces); only those of `level` when given."""
    def connect(self, id_a: str, id_b: str, weight: float | None = None, relationship: str | None = None) -> None:
        """Link two records of one namespace both ways.

        `weight` in [0, 1] (default 0.5); `relationship` types the link (without it each
        side keeps its earlier type). Both records are journaled as one batch. Raises
        RuntimeError, changing nothing, for an unknown record, records of different
        namespaces, the same record twice or a weight that is NaN, infinite or outside 0
        to 1.
        """
    def update(
        self,
        record_id: str,
        content: str | None = None,
        level: Level | None = None,
        tags: Sequence[str] | None = None,
        strength: float | None = None,
        metadata: dict[str, str] | None = None,
        source_type: str | None = None,
    ) -> "Record | None":
        """Change the given fields of a record in place and return it as changed.

        Returns None for an unknown id. `metadata` replaces the caller's metadata whole;
        the provenance stamps ("source", "verified", "trust_score", "timestamp"), the
        audit and consequence marks, and the access-list keys (unless named) are kept. New
        content is classified again and re-indexed (its stored embedding is computed
        again, or dropped without an embedding function); the SDR search keeps scoring
        it by the text it was stored with. A strength is clamped into [0, 1]. The record
        is journaled whole; structural relations of its namespace are inferred again
        afterwards.

        Raises ValueError, changing nothing, for the metadata key "superseded_by" (use
        supersede()). Raises RuntimeError, changing nothing, for a source type that is
        invalid or more trusted than the record's, the other reserved metadata keys or
        consequence tags (see store()), a NaN strength, or a journal failure. A failure of the relation inference afterwards
        is raised too, though the update stands.
        """
    def supersede(
        self,
        old_id: str,
        new_content: str,
        level: Level | None = None,
        tags: Sequence[str] | None = None,
        namespace: str | None = None,
        effective_at: float | None = None,
    ) -> str:
        """Store a new version of a record and close the old one; return the new id.

        The new version takes the given content, level and tags (else the old record's),
        keeps the old record's types and namespace, is valid from `effective_at` (Unix
        seconds; default now), is caused by the old record and linked to it both ways.
        The old record gets "superseded_by" metadata, `superseded_at` and a validity
        ending at the effective time. Everything is written as one forced batch: a
        failure changes nothing.

        Raises RuntimeError for a non-finite `effective_at`, content too large, reserved
        tags, an unknown or already superseded record, an `effective_at` not after the
        old record's valid_from, a different `namespace`, too many tags, or a write
        failure.
        """
    def superseded_by(self, record_id: str) -> str | None:
        """The id of the version that superseded this record, or None (also for an unknown id)."""
    def version_chain(self, record_id: str) -> "list[Record]":
        """Every version of the record's fact, oldest first.

        Follows the causal parents back while each names its successor, then the
        "superseded_by" links forward. Empty for an unknown id.
        """
    def set_temporal_validity(
        self, record_id: str, valid_from: float | None = None, valid_until: float | None = None
    ) -> "Record":
        """Replace a record's validity window and return the record.

        A bound left at None is removed. Recall leaves out records outside their window.
        The record is journaled whole.

        Raises ValueError for an unknown record, a non-finite bound or valid_from not
        earlier than valid_until, and a journal failure; nothing changes then.
        """
    def feedback(self, record_id: str, useful: bool) -> bool:
        """Count one usefulness verdict on a record; False for an unknown id.

        A useful verdict adds 0.1 to the strength (at most 1), a useless one takes 0.15
        off (at least 0); the counters live in the record's metadata. The record is
        journaled whole. Raises RuntimeError when the journal fails (nothing changes).
        """
    def feedback_stats(self, record_id: str) -> tuple[int, int, int] | None:
        """(useful, useless, useful - useless) verdicts of a record, or None for an unknown id."""
    def move_record(self, record_id: str, new_namespace: str) -> "Record | None":
        """Move a record to another namespace and return it, or None for an unknown id.

        Links that would cross namespaces are cut on both sides; the moved record and
        the records whose links changed are journaled as one batch. A move into its own
        namespace writes nothing.

        Raises OSError for an invalid namespace name or a journal failure; nothing
        changes then.
        """
    def import_json(self, json_str: str) -> int:
        """Restore records from a JSON array of records (as export_json writes it).

        Records are taken as they are: no stamping, no store limits, and no
        validation beyond the record form, except that each id must be 1 to 32
        ASCII letters, digits, hyphens or underscores and each namespace a valid
        namespace (the open skips records that are not). A record replaces one
        held under its id. Each is
        journaled; the record log is not written, so after a reopen the SDR search no
        longer finds them (the other searches do). Returns the number of records in the
        array.

        The records go in as batches of about 20 ms of work: recalls and other writers
        wait for one batch, not the whole import. Ctrl-C stops the import between two
        batches and raises KeyboardInterrupt; the records before the stop stay, each
        whole.

        Raises RuntimeError for a text that does not parse or a record with an id or
        namespace out of form (nothing changes then), or a journal failure (the
        records before it stay).
        """
    def store_image(
        self,
        path: str,
        description: str,
        level: Level | None = None,
        tags: Sequence[str] | None = None,
        namespace: str | None = None,
    ) -> str:
        """Store the description of an image as a record and return its id.

        The record has content type "image", source type "recorded", the tag "image"
        added and metadata "source_path" (the `path` given; the file is not read) and
        "media_type". Raises RuntimeError as store() does.
        """
    def store_audio_transcript(
        self,
        transcript: str,
        source_path: str,
        level: Level | None = None,
        tags: Sequence[str] | None = None,
        namespace: str | None = None,
    ) -> str:
        """Store an audio transcript as a record and return its id.

        The record has content type "audio_transcript", source type "recorded", the tag
        "audio" added and metadata "source_path" (the file is not read) and
        "media_type". Raises RuntimeError as store() does.
        """
    def process(self, text: str, pin: bool | None = None) -> str:
        """Store a plain text with the defaults and describe what was stored.

        With `pin` the record is pinned at level Identity. Returns "Stored record <id>
        (level=<LEVEL>)". Raises RuntimeError as store() does.
        """
    def promotion_candidates(
        self, min_activations: int | None = None, min_strength: float | None = None
    ) -> list[Record]:
        """Working and Decisions records that may climb a level, best first.

        Records with at least `min_activations` activations (default 5) and
        `min_strength` (default 0.7), ordered by activations, then strength.
        """
    def promotion_block_reason(self, record_id: str) -> str | None:
        """Why the record may not climb a level, or None (also for an unknown id)."""
    def promote_record(self, record_id: str) -> Level | None:
        """Raise a record one level and return the new Level.

        Returns None for an unknown id or a record that may not climb (see
        promotion_block_reason). The record is journaled whole. Raises OSError when the
        journal fails (nothing changes).
        """
    def mark_record_salience(self, record_id: str, salience: float, reason: str | None = None) -> "Record | None":
        """Set a record's salience (clamped into [0, 1]) and return the record.

        `reason`, trimmed, is kept as "salience_reason" metadata (removed when blank or
        None); "salience_marked_at" gets the time. Salience weighs into a record's
        importance. Returns None for an unknown id. The record is journaled whole.
        Raises RuntimeError for a NaN salience or a journal failure; nothing changes
        then.
        """
    def search(
        self,
        query: str | None = None,
        level: Level | None = None,
        tags: Sequence[str] | None = None,
        limit: int | None = None,
        content_type: str | None = None,
        source_type: str | None = None,
        namespace: _Namespaces = None,
        semantic_type: str | None = None,
    ) -> list[Record]:
        """Records that pass every given filter, most important first.

        A plain filter, no ranking: the record is valid now, its content contains
        `query` ignoring case, it carries at least one of `tags` (exact), and its level
        and types equal those given. `namespace` is one name or a list (default
        "default"). Records restricted by an access list are left out. At most `limit`
        records (default 20). Counted in recall_hit_stats()' search counters; changes no
        record.
        """
    def suggest_memory_intent(self, query: str) -> _MemoryIntent:
        """Whether a query needs memory at all, and which routes to search.

        Returns a dict: needs_memory, suggested_routes (of "timeline", "graph",
        "documentary") and reason ("empty_query", "self_contained_turn",
        "conservative_all_routes" or "query_signal_routes"). Reads nothing of the store.
        """
    def delete(self, record_id: str) -> bool:
        """Delete a record; True when one was removed, False for an unknown id.

        The record leaves memory and every index, links other records hold to it are
        cut, its embedding goes, the cognitive layers drop what rests on it and a
        "delete" audit entry is appended. The record log keeps its entry (use
        purge_record to erase it). Under the "strict" security profile a delete is a
        "history" purge instead.

        Raises RuntimeError when the journal cannot take the change (the record is left
        whole) or a later step fails (the record is already gone).
        """
    def purge_record(self, record_id: str, scope: str) -> _PurgeReport:
        """Erase a record as far as `scope` reaches and report what was removed.

        Scopes: "active" (delete and remove what the cognitive layers built on it),
        "derived" (the same), "current_storage" (also compact the journal and rewrite
        the record log without it), "history" (also rewrite the labelled snapshots and
        remove its audit journal lines). The "purge" audit entry names the record only
        by a digest of it.

        Returns a dict: record_digest, scope, active_record_removed, beliefs_removed,
        concepts_removed, causal_patterns_removed, policy_hints_removed,
        topology_removed, snapshots_rewritten, audit_entries_removed, removed_surfaces
        (files or parts touched).

        Raises ValueError for an unknown scope (before anything is done) and
        RuntimeError when a step fails; the steps done stay done and the purge can be
        repeated.
        """
    def recall_cognitive(
        self, query: str | None = None, limit: int | None = None, namespace: _Namespaces = None
    ) -> list[Record]:
        """Records of the cognitive tier (Working and Decisions), at most `limit` (default 20).

        With a query, the recall's results of that tier in rank order; without, the
        tier's records valid now, most important first. Counted in recall_hit_stats().
        """
    def recall_core_tier(
        self, query: str | None = None, limit: int | None = None, namespace: _Namespaces = None
    ) -> list[Record]:
        """Records of the core tier (Domain and Identity), at most `limit` (default 20).

        With a query, the recall's results of that tier in rank order; without, the
        tier's records valid now, most important first. Counted in recall_hit_stats().
        """
    def recall_entity_context(
        self,
        entity_id: str,
        query: str,
        top_k: int | None = None,
        min_strength: float | None = None,
        expand_connections: bool | None = None,
        session_id: str | None = None,
    ) -> list[_ScopedContextItem]:
        """Recall over the records of one entity (records sharing metadata "entity_id").

        Default top_k 10. Items: id, content, score, level, strength, tags, source_type,
        metadata. The results are activated and audited as in recall(). Raises
        RuntimeError("Entity <id> not found") when no record holds the entity id.
        """
    def recall_entity_context_for_record(
        self,
        record_id: str,
        query: str,
        top_k: int | None = None,
        min_strength: float | None = None,
        expand_connections: bool | None = None,
        session_id: str | None = None,
    ) -> list[_ScopedContextItem]:
        """recall_entity_context for the entity of a record's "entity_id".

        Raises RuntimeError when the record is unknown or has no entity_id.
        """
    def recall_entity_graph_context(
        self,
        entity_id: str,
        query: str,
        top_k: int | None = None,
        min_strength: float | None = None,
        expand_connections: bool | None = None,
        session_id: str | None = None,
        limit: int | None = None,
    ) -> list[_ScopedContextItem]:
        """Recall over an entity's records and those of its related entities.

        Related entities are those its first `limit` (default 32) relation edges lead
        to. Items as recall_entity_context's. Raises RuntimeError when the entity is
        unknown.
        """
    def recall_family_context(
        self,
        query: str,
        top_k: int | None = None,
        min_strength: float | None = None,
        expand_connections: bool | None = None,
        session_id: str | None = None,
        namespace: str | None = None,
    ) -> list[_ScopedContextItem]:
        """Recall over the user profile record and the family members linked to it.

        `namespace` picks the profile (default: the first in any namespace). Items as
        recall_entity_context's. Raises RuntimeError("Family graph not found") without a
        profile record.
        """
    def recall_person_context(
        self,
        record_id: str,
        query: str,
        top_k: int | None = None,
        min_strength: float | None = None,
        expand_connections: bool | None = None,
        session_id: str | None = None,
    ) -> list[_ScopedContextItem]:
        """Recall over one family member's record and the profile record.

        Raises RuntimeError when the record is no member of its namespace's family
        graph.
        """
    def recall_relation_context(
        self,
        record_id: str,
        query: str,
        top_k: int | None = None,
        min_strength: float | None = None,
        expand_connections: bool | None = None,
        session_id: str | None = None,
        limit: int | None = None,
    ) -> list[_ScopedContextItem]:
        """Recall over a record and the other ends of its first `limit` typed relations (default
        32).

        Raises RuntimeError when the record is unknown.
        """
    def recall_project_context(
        self,
        project_id: str,
        query: str,
        top_k: int | None = None,
        min_strength: float | None = None,
        expand_connections: bool | None = None,
        session_id: str | None = None,
    ) -> list[_ScopedContextItem]:
        """Recall over a project's anchor record and its members (records with its "project_id").

        An in-memory research project without an anchor record gets one stored first.
        Raises RuntimeError("Project <id> not found") otherwise.
        """
    def get_structural_relations(self, limit: int | None = None) -> list[StructuralRelation]:
        """The structural relations of every record, at most `limit` (default 32).

        Structural relations are the family links ("family.*") between the user profile
        and relatives and the "belongs_to_project" links between project anchors and
        members, which the store infers after each write.
        """
    def get_relations(self, limit: int | None = None) -> list[RelationEdge]:
        """Typed relations of every record as edges, at most `limit` (default 32); a relation held
        both ways is listed once.
        """
    def get_structural_relations_for_record(
        self, record_id: str, limit: int | None = None
    ) -> list[StructuralRelation]:
        """The structural relations of one record, at most `limit` (default 32)."""
    def get_relations_for_record(self, record_id: str, limit: int | None = None) -> list[RelationEdge]:
        """Typed relations of one record as edges, at most `limit` (default 32); empty for an
        unknown id.
        """
    def get_relation_digest(self, record_id: str, limit: int | None = None) -> RelationDigest | None:
        """A RelationDigest of one record and its typed relations (`limit` default 32), or None for
        an unknown id.
        """
    def link_records(
        self, source_id: str, target_id: str, relation_type: str, weight: float | None = None
    ) -> RelationEdge:
        """Write a typed relation both ways between two records of one namespace.

        `weight` is clamped into [0, 1] (default 0.8). With a weight of at least 0.8
        between records of two different entities (metadata "entity_id"), the entities'
        anchor records are linked the same way. Returns the RelationEdge from source to
        target. Each changed side is journaled.

        Raises RuntimeError for the same record twice, an empty relation type, a NaN
        weight, an unknown record, records of different namespaces, or a journal
        failure.
        """
    def get_entity_digest(self, entity_id: str) -> EntityDigest | None:
        """The EntityDigest of the records sharing metadata "entity_id", or None when no record
        holds it.
        """
    def get_entity_digest_for_record(self, record_id: str) -> EntityDigest | None:
        """get_entity_digest for a record's "entity_id"; None without the record or the key."""
    def get_entity_graph_digest(self, entity_id: str, limit: int | None = None) -> EntityGraphDigest | None:
        """An entity with its direct neighbouring entities (EntityGraphDigest), or None for an
        unknown entity.
        """
    def get_entity_graph_digest_for_record(
        self, record_id: str, limit: int | None = None
    ) -> EntityGraphDigest | None:
        """get_entity_graph_digest for a record's "entity_id"; None without the record or the key."""
    def get_entity_graph_neighbors(
        self,
        entity_id: str,
        top_n: int | None = None,
        min_weight: float | None = None,
        relation_type_filter: str | None = None,
        edge_limit: int | None = None,
    ) -> list[EntityGraphDigest]:
        """The graph digests of an entity's strongest neighbours.

        Neighbours are taken in order of their strongest edge weight, at most `top_n`,
        keeping those of at least `min_weight` and, with `relation_type_filter`, those
        with a relation type starting with it; each digest lists at most `edge_limit`
        edges. Empty for an unknown entity.
        """
    def get_entity_relations(self, entity_id: str, limit: int | None = None) -> list[EntityRelationEdge]:
        """An entity's typed edges to other entities (between anchor records), at most `limit`
        (default 32).
        """
    def link_entities(
        self, source_entity_id: str, target_entity_id: str, relation_type: str, weight: float | None = None
    ) -> EntityRelationEdge:
        """Link the anchor records of two entities with a typed relation; return the edge.

        The anchor of an entity is the first record (in store order) that holds its
        "entity_id". Raises RuntimeError for the same entity twice, an unknown entity
        and the errors of link_records.
        """
    def start_research(self, topic: str, depth: str | None = None) -> _ResearchProject:
        """Start a research project on a topic and plan its queries.

        `depth` "quick" plans 2 queries, "deep" 7, anything else 4 (recorded as
        "standard" when None). Returns a dict: id, topic, depth, queries. The project
        lives in memory only and is gone after a reopen; only its anchor and report
        records are stored.
        """
    def add_research_finding(self, project_id: str, query: str, result: str, url: str | None = None) -> None:
        """Add a plain finding to an active research project.

        The finding is rated by the credibility of `url` (0.5 without). Raises
        RuntimeError for an unknown or no longer active project.
        """
    def add_research_evidence_finding(
        self,
        project_id: str,
        query: str,
        result: str,
        document_id: str,
        revision_id: str,
        uri: str,
        source_bytes: bytes | bytearray | Sequence[int],
        byte_start: int,
        byte_end: int,
        verification_status: str = "candidate",
        answer_permission: str = "context_only",
        page_start: int | None = None,
        page_end: int | None = None,
        cell_range: str | None = None,
    ) -> _EvidenceFinding:
        """Add a finding backed by a verified byte span of a source document.

        The span [byte_start, byte_end) of `source_bytes` is hashed and checked;
        `verification_status` and `answer_permission` decide the finding's admission:
        "cite", "context_only" or "block". Returns a dict: admission, integrity_valid,
        document_id, revision_id, content_hash, span_hash, byte_start, byte_end.

        Raises ValueError for an unknown verification status or answer permission, and
        RuntimeError for a bad span, unordered pages, an unknown or inactive project.
        """
    def complete_research(self, project_id: str, synthesis: str | None = None) -> str:
        """Complete a research project: store its anchor and its report; return the report's id.

        The report record (tagged "research-report") lists the admitted findings; a
        free-text `synthesis` is left out when evidence findings exist. Raises
        RuntimeError for an unknown project and when a write fails.
        """
    def store_project_note(self, project_id: str, content: str, metadata: dict[str, str] | None = None) -> str:
        """Store a note of a project in its anchor's namespace; return the record id.

        Raises RuntimeError for an unknown project.
        """
    def store_project_task(
        self, project_id: str, content: str, due_date: str | None = None, metadata: dict[str, str] | None = None
    ) -> str:
        """Store a scheduled task of a project; return the record id.

        `due_date` ("YYYY-MM-DD") goes to the metadata and the project's timeline. The
        record is stored in the anchor's namespace. Raises RuntimeError for an unknown
        project and as store() does.
        """
    def store_project_todo(self, project_id: str, content: str, metadata: dict[str, str] | None = None) -> str:
        """Store a todo of a project in its anchor's namespace; return the record id.

        Raises RuntimeError for an unknown project.
        """
    def get_project_graph(self, project_id: str) -> ProjectGraphSnapshot | None:
        """A project's anchor and members (ProjectGraphSnapshot), or None for an unknown project.

        A project is anchored by a record tagged "research-project" with metadata
        "project_id"; every record with that "project_id" is a member. An in-memory
        research project without an anchor record gets one written.
        """
    def get_project_graph_for_record(self, record_id: str) -> ProjectGraphSnapshot | None:
        """get_project_graph for a record's "project_id"; None without the record or the key."""
    def get_project_status(self, project_id: str) -> ProjectStatusSnapshot | None:
        """A project's counters of tasks, todos, notes and reports (ProjectStatusSnapshot), or None."""
    def get_project_status_for_record(self, record_id: str) -> ProjectStatusSnapshot | None:
        """get_project_status for a record's "project_id"; None without the record or the key."""
    def get_project_timeline(self, project_id: str) -> ProjectTimelineSnapshot | None:
        """A project's members as dated entries, with overdue and upcoming ones marked
        (ProjectTimelineSnapshot), or None.
        """
    def get_project_timeline_for_record(self, record_id: str) -> ProjectTimelineSnapshot | None:
        """get_project_timeline for a record's "project_id"; None without the record or the key."""
    def get_project_digest(self, project_id: str) -> ProjectDigest | None:
        """A project's graph, status and timeline in one ProjectDigest, or None."""
    def get_project_digest_for_record(self, record_id: str) -> ProjectDigest | None:
        """get_project_digest for a record's "project_id"; None without the record or the key."""
    def get_family_graph(self, namespace: str | None = None) -> FamilyGraphSnapshot | None:
        """The profile record's relatives (FamilyGraphSnapshot) in `namespace` (default: any), or
        None without a profile.
        """
    def get_family_graph_for_record(self, record_id: str) -> FamilyGraphSnapshot | None:
        """The family graph of a record's namespace, or None."""
    def get_person_digest(self, record_id: str) -> PersonDigest | None:
        """A PersonDigest of one relative in its namespace's family graph, or None."""
    def store_family_person(
        self, relation_type: str, content: str, metadata: dict[str, str] | None = None, namespace: str | None = None
    ) -> str:
        """Store a relative of the user, linked to the profile record; return its id.

        `relation_type` starts with "family." (e.g. "family.sister"). The record is
        stored at level Identity, tagged "family", with metadata "family_relation", an
        "entity_id" (from metadata "name" or the content when not given) and
        "profile_record_id", in the profile's namespace (or `namespace` without a
        profile). Raises RuntimeError for an invalid relation type and as store() does.
        """
    def store_user_profile(self, fields: dict[str, str]) -> str:
        """Keep what is known of the user as the fields of one pinned profile record.

        The first call stores a pinned Identity record tagged "user-profile" in
        "default" whose text renders the fields; later calls merge the fields into its
        metadata and render it again. Returns the profile record's id. Raises
        RuntimeError as store() and update() do.
        """
    def get_user_profile(self) -> dict[str, str] | None:
        """The profile record's metadata (the fields and the store's stamps), by key, or None
        without a profile.
        """
    def set_persona(self, persona: AgentPersona) -> str:
        """Keep an AgentPersona as a pinned system-prompt record; return its id.

        The persona is rendered as the record's text and kept whole as JSON in its
        metadata ("persona_json"); the record is tagged "agent-persona", Identity, in
        "default", and replaced in place on later calls. Raises RuntimeError for a trait
        that is not finite, and as store() and update() do.
        """
    def get_persona(self) -> AgentPersona | None:
        """The AgentPersona read back from the persona record, or None."""
    def set_taxonomy(self, taxonomy: TagTaxonomy) -> None:
        """Replace the tag taxonomy (TagTaxonomy) whole."""
    def get_taxonomy(self) -> TagTaxonomy:
        """A copy of the tag taxonomy."""
    def set_claim_rules_enabled(self, enabled: bool) -> None:
        """Turn the built-in phrase rules for claim certainty (hearsay, speculative, hedged) on or
        off (default off).
        """
    def get_belief_id_for_record(self, record_id: str) -> str | None:
        """The id of the belief that holds the record through one of its hypotheses, or None."""
    def set_embedding_claim_threshold(self, threshold: float | None = None) -> None:
        """Group claims into beliefs also by embedding cosine similarity at this threshold (None
        turns it off).
        """
    def get_contradiction_clusters(
        self, namespace: str | None = None, limit: int | None = None
    ) -> list[ContradictionCluster]:
        """Clusters of unstable beliefs that share a record or a tag, for review together.

        A belief is unstable when it is unresolved, its volatility is 0.2 or more, its
        stability 1.0 or less, or it has conflict mass. Of one namespace or all; most
        volatile first; at most `limit` (default 20, cap 100).
        """
    def get_belief_instability_summary(self) -> BeliefInstabilitySummary:
        """How settled the belief layer is (BeliefInstabilitySummary)."""
    def get_surfaced_concepts(self, limit: int | None = None) -> list[SurfacedConcept]:
        """The best concepts the maintenance cycle found, at most `limit` (default and cap 10).

        Stable concepts, and candidates of abstraction score 0.7 or more, best first,
        each key once and at most 5 per namespace. Empty while the concept surface mode
        is "off" (see set_concept_surface_mode).
        """
    def get_surfaced_concepts_for_namespace(
        self, namespace: str, limit: int | None = None
    ) -> list[SurfacedConcept]:
        """get_surfaced_concepts for one namespace."""
    def get_rejected_policy_hints(
        self, namespace: str | None = None, limit: int | None = None
    ) -> list[_PolicyHintDict]:
        """Policy hints in the rejected state, strongest first, as dicts.

        `namespace` (default all), at most `limit` (default 20, cap 100). Each dict: id,
        key, namespace, domain, action_kind, recommendation, state, the trigger and
        supporting id lists, cause_record_ids, confidence, utility_score, risk_score,
        policy_strength, last_updated.
        """
    def get_suppressed_policy_hints(
        self, namespace: str | None = None, limit: int | None = None
    ) -> list[_PolicyHintDict]:
        """Policy hints in the suppressed state, as get_rejected_policy_hints lists them."""
    def get_surfaced_policy_hints(self, limit: int | None = None) -> list[SurfacedPolicyHint]:
        """Advisory policy hints that pass the surface filter, at most `limit` (default and cap 10)."""
    def get_surfaced_policy_hints_for_namespace(
        self, namespace: str, limit: int | None = None
    ) -> list[SurfacedPolicyHint]:
        """get_surfaced_policy_hints for one namespace."""
    def get_high_volatility_beliefs(
        self, min_volatility: float | None = None, limit: int | None = None
    ) -> list[_BeliefDict]:
        """Beliefs of volatility at least `min_volatility` (default 0.2), most volatile first, as
        dicts.

        At most `limit` (default 20, cap 100). Each dict: id, key, state, winner_id,
        hypothesis_ids, score, confidence, support_mass, conflict_mass, stability,
        volatility, world_verdict, should_abstain, last_updated.
        """
    def get_low_stability_beliefs(
        self, max_stability: float | None = None, limit: int | None = None
    ) -> list[_BeliefDict]:
        """Beliefs of stability at most `max_stability` (default 1.0), least stable first, as dicts
        (as get_high_volatility_beliefs).
        """
    def get_recently_corrected_beliefs(self, limit: int | None = None) -> list[_BeliefDict]:
        """The beliefs the newest correction entries touched, as dicts, at most `limit` (default 20,
        cap 100).
        """
    def get_contradiction_review_queue(
        self, namespace: str | None = None, limit: int | None = None
    ) -> list[_ContradictionReviewItem]:
        """Contradiction clusters ranked for review, most pressing first.

        `namespace` default all; at most `limit` (default 10, cap 50). Each dict:
        cluster_id, namespace, title, belief_ids, belief_keys, record_ids, shared_tags,
        unresolved_belief_count, high_volatility_belief_count,
        dependent_causal_patterns, dependent_policy_hints, downstream_impact,
        total_conflict_mass, avg_volatility, avg_stability, priority_score, severity.
        """
    def get_correction_review_queue(self, limit: int | None = None) -> list[_CorrectionReviewItem]:
        """The hand corrections of the correction log ranked for review, as dicts.

        At most `limit` (default 10, cap 50). Each dict: the correction entry's
        timestamp, time_iso, target_kind, target_id, operation, reason and session_id,
        then namespace, title, repeat_count, dependent_causal_patterns,
        dependent_policy_hints, downstream_impact, priority_score, severity.
        """
    def get_suggested_corrections(self, limit: int | None = None) -> list[_CorrectionSuggestion]:
        """Corrections the reports propose (of beliefs, causal patterns, policy hints or records),
        most urgent first.

        At most `limit` (default 10, cap 50). Each dict: target_kind, target_id,
        namespace, reason_kind, suggested_action, reason_detail, priority_score,
        severity, supporting_record_id and its provenance (as provenance_chain), or
        None.
        """
    def get_suggested_corrections_report(self, limit: int | None = None) -> _SuggestedCorrectionsReport:
        """get_suggested_corrections with the scan's latency: {"scan_latency_ms", "entries"}."""
    def get_namespace_governance_status(self, namespace: _Namespaces = None) -> list[_NamespaceGovernanceStatus]:
        """One governance status per namespace, in name order.

        `namespace` restricts it to one name or a list. Each dict: namespace,
        record_count, belief_count, correction_count, correction_density,
        high_volatility_belief_count, low_stability_belief_count, instability_score,
        instability_level, policy_pressure_area_count, suggested_correction_count,
        last_maintenance_cycle, latest_dominant_phase.
        """
    def explain_record(self, record_id: str) -> _ExplainedItem | None:
        """One record explained as if it were the first result of a recall, or None.

        A dict with the keys of an explain_recall item: rank, record_id, score (its
        strength), namespace, salience and its reason, content_preview, the record it
        came through, evidence and contradiction notes, belief, concepts,
        causal_patterns, policy_hints and trace. None when the record is not in memory.
        """
    def provenance_chain(self, record_id: str) -> _ProvenanceChain | None:
        """Where a record's standing comes from, as a chain of steps, or None.

        A dict: record_id, namespace, content_preview, build_latency_ms,
        because_record_id, because_preview, narrative (in words), steps, details.
        """
    def explainability_bundle(self, record_id: str) -> _ExplainabilityBundle | None:
        """Everything that explains a record, in one dict, or None.

        Keys: record_id, explanation (as explain_record), provenance (as
        provenance_chain), record_corrections, belief_corrections, causal_corrections,
        policy_corrections, reflection_digest, related_reflection_findings,
        belief_instability, maintenance_trends.
        """
    def set_claim_classifier(self, func: object) -> None:
        """Set a Python callable that classifies each written text's claim certainty.

        It receives the text and returns "asserted", "hedged", "speculative", "hearsay",
        or None to defer to the built-in rules. The label is kept in the record's
        metadata and lowers its confidence. It is called without the store's locks held,
        so it may be slow (a small local model, say).
        """
    def clear_claim_classifier(self) -> None:
        """Remove the claim classifier."""
    def set_outcome_classifier(self, func: object) -> None:
        """Set a Python callable that labels each written text's outcome.

        It receives the text and returns "positive", "negative" or None. The result is
        stored as metadata "outcome" (unless the caller set it) and decides whether
        advice says avoid or prefer. Called without the store's locks held.
        """
    def clear_outcome_classifier(self) -> None:
        """Remove the outcome classifier."""
    def set_record_acl(
        self,
        record_id: str,
        visibility: Literal["public", "restricted"],
        read_roles: Sequence[str] | None = None,
        read_groups: Sequence[str] | None = None,
        read_principals: Sequence[str] | None = None,
        policy_version: str | None = None,
    ) -> "Record | None":
        """Set who may read a record; return the record, or None for an unknown id.

        `visibility` "public" or "restricted"; a restricted record is readable by the
        subjects named in `read_principals`, or holding a role of `read_roles` or a
        group of `read_groups` (entries trimmed and lower-cased). The rule is kept in
        the record's metadata ("acl_*"); an empty list removes its key. `policy_version`
        is reported back by access decisions. Plain search and recall leave restricted
        records out; use recall_structured_acl to recall on behalf of a reader. The
        record is journaled whole and the recall caches cleared.

        Raises ValueError for another visibility and RuntimeError for a journal failure;
        nothing changes then.
        """
    def check_record_access(
        self,
        record_id: str,
        subject_id: str | None = None,
        roles: Sequence[str] | None = None,
        groups: Sequence[str] | None = None,
    ) -> _AccessDecision | None:
        """Whether a reader may read a record, or None for an unknown id.

        The reader is `subject_id` with `roles` and `groups` (none: anonymous). Returns
        a dict: allowed, reason ("public_or_legacy", "allow_list_match",
        "restricted_no_match" or "invalid_visibility_deny"), policy_version.
        """
    def set_trust_config(self, config: TrustConfig) -> None:
        """Replace the trust model (TrustConfig) whole; values are not checked."""
    def set_recall_fusion_mode(self, mode: Literal["equal", "embedding_only", "family", "bm25_embedding"]) -> None:
        """Choose how recall fuses its rankings.

        "family" (default) fuses the lexical rankings into one and pairs it with the
        embedding ranking; "equal" fuses every ranking alike; "embedding_only" takes the
        embedding ranking alone; "bm25_embedding" pairs BM25 with it. Without embeddings
        every mode uses the lexical rankings. Clears the recall caches. Not kept across
        a reopen. Raises ValueError for another text (nothing changes).
        """
    def recall(
        self,
        query: str,
        token_budget: int | None = None,
        min_strength: float | None = None,
        expand_connections: bool | None = None,
        session_id: str | None = None,
        namespace: _Namespaces = None,
        format: Literal["provenance", "levels"] | None = None,
    ) -> str:
        """Render the memory context of a query as text, within a token budget.

        The ranking fuses the SDR, BM25, n-gram, tag and (when an embedding function is
        set) embedding rankings by reciprocal rank, weighted by strength and source
        trust (see "Concepts" in docs/api.md). format="provenance" (default) renders
        first-hand memory apart from fenced untrusted memory (retrieved, inferred or
        generated), after a block of the namespaces' Identity facts that are not among
        the results (see set_identity_block_enabled); format="levels" renders one
        section per level.

        `token_budget` (default 8192 for "provenance", 2048 for "levels") is counted as
        1.3 tokens per word (a run of non-space characters), about 3.6 characters per
        token: each rendered entry is counted whole (bullet, date, tags and
        because-line included), the frame and section headings are not. Entries are
        taken best first up to the first one that does not fit; the identity block
        takes at most a quarter of the budget. For "levels", Identity gets a quarter
        (at least 128 tokens) and each other level a third of the rest.

        There is no relevance threshold: the SDR ranking finds records that share no
        word with the query, so a query on unrelated words still returns the best
        records of the namespace. At most 40 ranked records are considered (20 for
        "levels"); beyond the first five, "provenance" renders only those scoring at
        least half the best one (before the trust weight). What comes back:
        - "" when no record ranks (an empty namespace, or a query that no ranking
          matches, such as one short word) and no identity fact is shown ("levels"
          shows none);
        - only the identity block when no record ranks but identity facts exist;
        - the frame `"=== MEMORY CONTEXT ===\\n=== END MEMORY CONTEXT ==="` (49
          characters; for "levels", its frame with empty level headings) when records
          rank but none fits the budget.

        So `if context:` does not tell whether memory was found: use
        recall_structured() to look at the results and their scores.

        Plain recall reads as an anonymous reader: records restricted by an access list
        are left out. For one reader's view, use recall_structured_acl() and render its
        results yourself, or keep each user's private memory in a namespace of its own
        and recall namespace=[user_namespace, "default"] (simpler, and rendered here).

        The recalled records are activated (use counts, strength) in memory and queued
        for the journal; the next flush() or close() writes them.

        Common arguments: `min_strength` (default 0.1) leaves out weaker records;
        `expand_connections` (default on) also ranks the records linked to the first
        hits; `session_id` notes the results in a session (see end_session) and bypasses
        the recall cache; `namespace` is one name or a list (default "default").

        Raises ValueError for an unknown format (before any work).
        """
    def recall_structured(
        self,
        query: str,
        top_k: int | None = None,
        min_strength: float | None = None,
        expand_connections: bool | None = None,
        session_id: str | None = None,
        namespace: _Namespaces = None,
    ) -> list[_StructuredRecallItem]:
        """The ranked records of a query as dicts, best first (default top_k 20).

        Each item: id, content, score, level, strength, salience, tags, source_type,
        created_at, valid_from, valid_until, superseded_at, and when known trust, source
        and the surfaced concepts listing the record (concepts). Activates the results
        as recall() does.

        `score` is the fused reciprocal-rank score (1.0 for a record ranked first by
        every ranking fused) times the record's strength and trust weight: it orders
        the results of one query and is no relevance measure. The top hit of a query on
        unrelated words scores about as high as that of a good query, and nothing is
        left out for a low score (see recall() and "Concepts" in docs/api.md).

        Common arguments: `top_k` caps the results; `min_strength` (default 0.1) leaves
        out weaker records; `expand_connections` (default on) also ranks the records
        linked to the first hits; `session_id` notes the results in a session (see
        end_session) and bypasses the recall cache; `namespace` is one name or a list
        (default "default").
        """
    def recall_full(
        self,
        query: str,
        top_k: int | None = None,
        include_failures: bool | None = None,
        min_strength: float | None = None,
        expand_connections: bool | None = None,
        session_id: str | None = None,
        namespace: _Namespaces = None,
    ) -> list[_FullRecallItem]:
        """Structured recall widened by records that contain the query outright.

        Adds to the ranked answer the records whose content contains the query and,
        unless `include_failures` is False, the failure memories that share a word with
        it; at most top_k + 15 items: id, content, score, level, strength, tags,
        source_type, metadata (and trust, source, concepts when known). Not cached and
        not counted in recall_hit_stats().

        Common arguments: `top_k` caps the results; `min_strength` (default 0.1) leaves
        out weaker records; `expand_connections` (default on) also ranks the records
        linked to the first hits; `session_id` notes the results in a session (see
        end_session) and bypasses the recall cache; `namespace` is one name or a list
        (default "default").
        """
    def recall_structured_acl(
        self,
        query: str,
        enforcement_mode: Literal["enforce", "audit"] = "enforce",
        subject_id: str | None = None,
        roles: list[str] | tuple[str, ...] | None = None,
        groups: list[str] | tuple[str, ...] | None = None,
        top_k: int | None = None,
        min_strength: float | None = None,
        expand_connections: bool | None = None,
        session_id: str | None = None,
        namespace: _Namespaces = None,
    ) -> _AclRecallAnswer:
        """Structured recall on behalf of a reader, checked against record access lists.

        The reader is `subject_id` with `roles` and `groups`. In "enforce" mode records
        the reader may not see are left out of the ranking; in "audit" mode they are
        ranked and the denials reported.

        Returns a dict: enforcement_mode, evaluated_count, denied_count, results (id,
        content, score, namespace, level), audit_decisions (record_id, namespace,
        allowed, reason, policy_version). Not cached.

        There is no rendered, token-budgeted form of it: to hand one reader a context,
        render these results yourself; or keep each user's private memory in a
        namespace of its own and call recall(query, namespace=[user_namespace,
        "default"]), which renders and budgets (the simpler design when records are not
        shared between some users only).

        Raises ValueError for an unknown enforcement mode.
        """
    def recall_provenance_ranked(
        self,
        query: str,
        top_k: int | None = None,
        min_strength: float | None = None,
        expand_connections: bool | None = None,
        session_id: str | None = None,
        namespace: _Namespaces = None,
    ) -> list[_ProvenanceRankedItem]:
        """Structured recall re-ranked by where each memory came from.

        Items are those of recall_structured plus `base_score` (the relevance before the
        provenance weight), `effective_score` (after it) and `provenance`:
        "lived_consequence", "external_source" or "model_generated"; ordered by
        effective_score, highest first.

        Common arguments: `top_k` caps the results; `min_strength` (default 0.1) leaves
        out weaker records; `expand_connections` (default on) also ranks the records
        linked to the first hits; `session_id` notes the results in a session (see
        end_session) and bypasses the recall cache; `namespace` is one name or a list
        (default "default").
        """
    def recall_with_applicability(
        self,
        query: str,
        current_state: dict[str, list[str] | tuple[str, ...]],
        top_k: int | None = None,
        min_strength: float | None = None,
        expand_connections: bool | None = None,
        session_id: str | None = None,
        namespace: _Namespaces = None,
    ) -> list[_ApplicabilityRecallItem]:
        """Structured recall, each result annotated with its applicability.

        `current_state` maps a field to the values the agent observes now; records
        declare requirements as metadata "applicability.require.<field>". The ranking is
        not changed. Each item: id, content, score, level, strength, salience, tags,
        source_type, namespace, semantic_type, metadata and `applicability` (see
        evaluate_applicability).

        Common arguments: `top_k` caps the results; `min_strength` (default 0.1) leaves
        out weaker records; `expand_connections` (default on) also ranks the records
        linked to the first hits; `session_id` notes the results in a session (see
        end_session) and bypasses the recall cache; `namespace` is one name or a list
        (default "default").
        """
    def recall_at(
        self,
        query: str,
        timestamp: float,
        top_k: int | None = None,
        min_strength: float | None = None,
        expand_connections: bool | None = None,
        session_id: str | None = None,
        namespace: _Namespaces = None,
    ) -> list[_PointInTimeRecallItem]:
        """Recall as the store stood at `timestamp` (Unix seconds).

        Only records created at or before `timestamp` and valid at it are ranked; no
        cognitive rerank, no cache. Each item: id, content, score, level, strength,
        tags, created_at, valid_from, valid_until, superseded_at, source_type, trust
        (and concepts when surfaced). The results are activated as in recall(). Raises
        RuntimeError for a timestamp that is not finite.

        Common arguments: `top_k` caps the results; `min_strength` (default 0.1) leaves
        out weaker records; `expand_connections` (default on) also ranks the records
        linked to the first hits; `session_id` notes the results in a session (see
        end_session) and bypasses the recall cache; `namespace` is one name or a list
        (default "default").
        """
    def recall_as_of(
        self,
        query: str,
        timestamp: float,
        top_k: int | None = None,
        min_strength: float | None = None,
        expand_connections: bool | None = None,
        namespace: _Namespaces = None,
    ) -> list[_PointInTimeRecallItem]:
        """Recall of the facts valid at `timestamp` (Unix seconds), as known now.

        Every record valid at `timestamp` is ranked, whenever it was stored. Read-only:
        nothing is activated. Items as recall_at's, without trust and concepts. Raises
        RuntimeError for a timestamp that is not finite.
        """
    def explain_recall(
        self,
        query: str,
        top_k: int | None = None,
        min_strength: float | None = None,
        expand_connections: bool | None = None,
        namespace: _Namespaces = None,
    ) -> _RecallExplanation:
        """Why a recall returns what it returns.

        Runs the recall (defaults as recall_structured's) without changing any record
        and returns a dict: trace_id, evaluated_at, query, top_k, result_count,
        latency_ms, the four rerank modes, decision_summary (candidate counts and
        rejection reasons), items (each result with its rank from 1, score, salience,
        the record that caused it (because_record_id), belief, concepts, causal
        patterns, policy hints, answer wording hints and trace) and rejected_candidates
        (passed-over records with their reasons, e.g. "below_strength_threshold"). The
        trace is kept (the newest 128) for replay_recall.

        An item's `trace` shows how its score was made:
        - sdr, bm25, ngram, tags, embedding: what that ranking did for the record, or
          None when it did not rank it: raw_score (the ranking's own score), rank (0
          at the top) and rrf_share (1 / (61 + rank), divided by the number of fused
          rankings / 61).
        - rrf_score: the sum of the shares, 1.0 for a record first in every ranking.
        - graph_score, causal_score: the score a record reached only through a link
          or a cause chain was added with (else 0).
        - pre_trust_score: the score before the trust stage; trust_multiplier: that
          stage's factor, the record's strength times its trust weight;
          pre_rerank_score: the product of the two.
        - rerank_delta: what the stages after it changed (the damping of second-hand
          results that echo a first-hand one, the reranks by beliefs, concepts, causal
          patterns and policy hints); final_score: the item's score.
        """
    def replay_recall(self, trace_id: str) -> _RecallReplay:
        """Run an explained recall again and show how its ranking moved.

        Returns a dict: original_trace_id, replay_trace_id, ranking_stable,
        original_record_ids, replay_record_ids, added_record_ids, removed_record_ids,
        moved_record_ids, max_score_delta.

        Raises KeyError for a trace id not (or no longer) kept.
        """
    def history(self, record_id: str) -> _RecordHistory:
        """A record's timeline as strings: a snapshot of its use and strength.

        Keys: id, content, level, strength, activation_count, created_at,
        last_activated, valid_from, valid_until, superseded_at, age_days,
        days_since_activation, namespace, source_type, tags (comma separated), salience,
        salience_reason (when set), connections (a count).

        Raises RuntimeError("Record not found: <id>") for an unknown id.
        """
    def end_session(self, session_id: str) -> _EndSessionResult:
        """Close a recall session: link the records it recalled together.

        A session is the recalls made with this `session_id` (recall(...,
        session_id="s1") and the other recalls that take one); a recall without one
        notes nothing. Each pair of records of one namespace in the session gets its
        link strengthened both ways. Returns {"pairs_strengthened", "session_records"},
        or {} for a session no recall named (or one already ended). The changed records
        are written at the next flush().
        """
    def recall_hit_stats(self) -> _RecallHitStats:
        """Counters of answered queries since the open.

        A dict: recall_total, recall_empty (answers without results: an empty list, or
        from recall() the text "", so a context of only the identity block or only the
        empty frame is not counted as empty), search_total, search_empty.
        """
    def reset_recall_hit_stats(self) -> None:
        """Set the recall and search counters back to zero."""
    def enable_full_cognitive_stack(self) -> None:
        """Set all four cognitive rerank modes (belief, concept surface, causal, policy) to
        "limited".
        """
    def disable_full_cognitive_stack(self) -> None:
        """Set all four cognitive rerank modes to "off"."""
    def set_belief_rerank_mode(self, mode: Literal["off", "shadow", "limited"]) -> None:
        """How beliefs rerank recall: "off", "shadow" (computed, not applied) or "limited"
        (default).

        Not kept across a reopen. Raises ValueError for another text (nothing changes).
        """
    def set_concept_surface_mode(self, mode: Literal["off", "inspect", "limited"]) -> None:
        """The concept surface: "off", "inspect" (default; concepts shown, ranking untouched) or
        "limited".

        Not kept across a reopen. Raises ValueError for another text (nothing changes).
        """
    def set_causal_rerank_mode(self, mode: Literal["off", "limited"]) -> None:
        """Whether causal patterns rerank recall: "off" or "limited" (default).

        Not kept across a reopen. Raises ValueError for another text (nothing changes).
        """
    def set_causal_evidence_mode(self, mode: Literal["strict", "temporal_cluster_recovery", "explicit_trusted"]) -> None:
        """How much evidence a causal pattern needs: "strict", "temporal_cluster_recovery" or
        "explicit_trusted".

        "explicit_trusted" suits causality declared with link_records: one explicit link
        passes the repeated-evidence check. Takes effect at the next rebuild of the
        causal layer and is saved with causal.cog. Raises ValueError for another text.
        """
    def set_policy_rerank_mode(self, mode: Literal["off", "limited"]) -> None:
        """Whether policy hints rerank recall: "off" or "limited" (default).

        Not kept across a reopen. Raises ValueError for another text (nothing changes).
        """
    def set_embedding_fn(self, func: Callable[[str], Sequence[float]] | object) -> None:
        """Set a Python callable as the embedding function: text -> list of floats.

        From now on each record stored (or updated with new content) is embedded, and
        the vectors (kept in the store's embedding file) give recall a further ranking;
        the query is embedded at each recall. Records stored before keep no vector until
        you store one: to embed them, run once

            for r in json.loads(brain.export_json()):
                brain.store_embedding(r["id"], embed(r["content"]))

        The function is not kept across a reopen (set it after each open). It is called
        without the store's locks held. Clears the recall caches; vectors already stored
        stay.

        Example: brain.set_embedding_fn(lambda text: model.encode(text).tolist())
        """
    def set_context_dates(self, mode: Literal["off", "first_hand", "all"]) -> None:
        """Which entries of the rendered recall show their event date.

        "off", "first_hand" (default) or "all". Dating outside records too made injected
        text easier to pass off as newer than the user's statements. Clears the recall
        caches. Not kept across a reopen. Raises ValueError for another text (nothing
        changes).
        """
    def set_identity_block_enabled(self, enabled: bool) -> None:
        """Show (default) or hide the block of first-hand identity facts in recall()'s context.

        With format="provenance", recall() opens its context with the namespaces'
        first-hand Identity records that are not among its results, newest first,
        within a quarter of the token budget; "levels" has no such block.
        """
    def clear_embedding_fn(self) -> None:
        """Remove the embedding function; stored vectors stay."""
    def store_embedding(self, record_id: str, embedding: Sequence[float]) -> None:
        """Store an embedding vector for an existing record.

        The vector is kept in the store's embedding file and used as the embedding
        ranking in recall; both recall caches are cleared. Raises ValueError for an
        unknown record or a vector that cannot be stored.
        """
    def has_embeddings(self) -> bool:
        """True when the store holds embedding vectors (set_embedding_fn alone does not make it
        true).
        """
    def get_startup_validation_report(self) -> StartupValidationReport:
        """What the open found: each file it loaded, missed or recovered (StartupValidationReport).

        Then, in the same form, what the journal met since: damage a
        compaction passed over (the journal kept as a brain.cog.damaged-<unix
        seconds> copy, the session's records written from memory), and a
        records.ckpt whose records the journal did not bear out.
        """
    def get_persistence_manifest(self) -> PersistenceManifest:
        """The format version of each side file of the store (PersistenceManifest)."""
    def get_maintenance_trend_history(self) -> list[MaintenanceTrendSnapshot]:
        """The trend snapshot of each kept maintenance cycle, oldest first (kept in
        maintenance_trends.json).
        """
    def get_maintenance_trend_summary(self) -> MaintenanceTrendSummary:
        """The MaintenanceTrendSummary of the kept cycles: averages and the most recent snapshots."""
    def get_latest_reflection_digest(self) -> ReflectionSummary | None:
        """The newest cycle's ReflectionSummary, or None before the first maintenance cycle."""
    def export_container(self, output_path: str) -> _ContainerExportReport:
        """Back the store up into a new container file (generation 1).

        The store is flushed and its SDR index saved, then its files (record log,
        journal, audit journal, indexes, side files and "embeddings.log") are captured
        as compressed segments. "memory.key" is not captured: restoring a password store
        needs the original key file. No store lock is held across the capture, so writes
        from other threads may land meanwhile. The write holds a process-wide mutex and
        an exclusive lock on "<container>.lock".

        Returns a dict: output_path, segment_count, original_size, container_size,
        compressed_segment_count, generation.

        Raises OSError when a step fails, e.g. a segment over 512 MiB.
        """
    def export_signed_container(self, output_path: str, signing_key: str) -> _ContainerExportReport:
        """export_container, with the generation signed by `signing_key`.

        `signing_key` is the hex private key of generate_container_signing_key. Raises
        OSError for a bad key and as export_container does.
        """
    def append_container(self, container_path: str) -> _ContainerWriteReport:
        """Add the store's current state to a container as its next generation.

        Only the files that changed are stored again (a changed file is stored whole).
        When none changed since the latest generation, nothing is written: no
        generation is added, and the report names the latest one with appended_bytes 0
        (so does append_signed_container). An append refuses to cut off an uncommitted tail that holds an intact
        generation, and leaves the file as it is. Returns a dict: output_path,
        generation, segment_count, changed_segment_count, reused_segment_count,
        removed_segment_count, appended_bytes, container_size. Raises OSError when the
        container is missing, damaged or fails a check, or a write fails.
        """
    def append_signed_container(self, container_path: str, signing_key: str) -> _ContainerWriteReport:
        """append_container, with the new generation signed (signed generations are chained link by
        link).
        """
    @staticmethod
    def generate_container_signing_key() -> _ContainerKeyPair:
        """A new signing key pair, {"private_key", "public_key"}, as hex text.

        Keep the private key secret.
        """
    @staticmethod
    def inspect_container(container_path: str) -> _ContainerManifest:
        """The latest generation's manifest, read without checking the segments.

        A manifest dict: format, version, generation, created_at, original_size,
        stored_size, holds, authenticity (the signature, or None) and segments (name,
        offset, stored_size, original_size, codec, sha256).

        Raises OSError when the container is missing, damaged or fails a check.
        """
    @staticmethod
    def verify_container(container_path: str) -> _ContainerManifest:
        """Check every segment of the latest generation against its digest and return the manifest.

        Raises OSError when the container is missing, damaged or fails a check. Ctrl-C
        stops it between two segments (KeyboardInterrupt).
        """
    @staticmethod
    def verify_container_authenticity(
        container_path: str, trusted_public_key: str | None = None, require_all_signed: bool = True
    ) -> _ContainerAuthenticityReport:
        """Check a container's signature chain, optionally against a trusted public key.

        With `require_all_signed` (default) an unsigned generation fails the check.
        Returns a dict: path, verified, generation_count, signed_generation_count,
        unsigned_generation_count, all_generations_signed, chain_start_generation,
        detached_prefix, public_key, latest_manifest_sha256.

        Raises OSError when the chain does not verify, the key does not match, or the
        file cannot be read.
        """
    @staticmethod
    def import_container(container_path: str, target_path: str) -> _ContainerImportReport:
        """Restore a container's latest generation into a new store directory.

        `target_path` must not exist. Open the result with Vesk(target_path) (and the
        password, with the original "memory.key" copied in, for an encrypted store).
        Returns a dict: target_path, segment_count, restored_size.

        Raises OSError for an existing target, a damaged container or a failed write.
        Ctrl-C stops it between two segments (KeyboardInterrupt); no target is made.
        """
    def append_container_with_retention(
        self,
        container_path: str,
        min_generations: int = 1,
        max_generations: int | None = None,
        max_age_seconds: int | None = None,
        max_size_bytes: int | None = None,
    ) -> _AppendWithRetention:
        """append_container, then retention, under one lock.

        Retention: keep at least `min_generations` (default 1) and at most
        `max_generations`, drop generations older than `max_age_seconds`, and keep the
        file under `max_size_bytes` where that is possible; held generations (and every
        newer one) are always kept. At least one of the three limits must be given.

        Returns {"append": the append's report, "retention": as
        apply_container_retention}. When the retention fails the appended generation
        stays committed and OSError is raised.
        """
    def append_signed_container_with_retention(
        self,
        container_path: str,
        signing_key: str,
        min_generations: int = 1,
        max_generations: int | None = None,
        max_age_seconds: int | None = None,
        max_size_bytes: int | None = None,
    ) -> _AppendWithRetention:
        """append_container_with_retention with the new generation signed."""
    @staticmethod
    def hold_container_generation(container_path: str, generation: int, label: str) -> _GenerationHoldReport:
        """Protect a generation (and every newer one) from retention, with a label.

        The hold is a control generation that writes no segment bytes. Returns a dict:
        control_generation, held_generation, active_holds (generation, label,
        created_at). Raises OSError when the container is missing, damaged or fails a
        check, or a write fails.
        """
    @staticmethod
    def hold_signed_container_generation(
        container_path: str, generation: int, label: str, signing_key: str
    ) -> _GenerationHoldReport:
        """hold_container_generation on a signed container; the control generation is signed."""
    @staticmethod
    def release_container_generation_hold(container_path: str, generation: int) -> _GenerationHoldReport:
        """Release the hold on a generation; returns the hold report as hold_container_generation
        does.
        """
    @staticmethod
    def release_signed_container_generation_hold(
        container_path: str, generation: int, signing_key: str
    ) -> _GenerationHoldReport:
        """release_container_generation_hold on a signed container."""
    @staticmethod
    def plan_container_retention(
        container_path: str,
        min_generations: int = 1,
        max_generations: int | None = None,
        max_age_seconds: int | None = None,
        max_size_bytes: int | None = None,
    ) -> _RetentionPlan:
        """What retention would keep and drop, without changing the file.

        Retention: keep at least `min_generations` (default 1) and at most
        `max_generations`, drop generations older than `max_age_seconds`, and keep the
        file under `max_size_bytes` where that is possible; held generations (and every
        newer one) are always kept. At least one of the three limits must be given.

        Returns a dict: evaluated_generations, keep_generations, drop_generations,
        selected_keep_last, age_cutoff, estimated_compacted_size, size_target_met,
        held_generations, hold_floor_generation, limits_blocked_by_holds, reasons.
        """
    @staticmethod
    def apply_container_retention(
        container_path: str,
        min_generations: int = 1,
        max_generations: int | None = None,
        max_age_seconds: int | None = None,
        max_size_bytes: int | None = None,
    ) -> _RetentionResult:
        """Apply retention: compact the container to the generations the plan keeps.

        Returns a dict: evaluated_generation_count, selected_keep_last, age_cutoff,
        estimated_compacted_size, size_target_met, reasons, compaction (as
        compact_container), plan (as plan_container_retention). Raises OSError when the
        container is missing, damaged or fails a check, or a write fails.
        """
    @staticmethod
    def compact_container(container_path: str, keep_last: int) -> _CompactionReport:
        """Keep the newest `keep_last` generations (holds win) and reclaim the rest.

        Kept bytes are copied as stored into "<container>.vesk.compact.tmp", which is
        then renamed over the file. Returns a dict: path, kept_generations,
        dropped_generation_count, copied_segment_count, reused_segment_count,
        previous_size, compacted_size, reclaimed_bytes, trailing_bytes_removed. Raises
        OSError when the container is missing, damaged or fails a check, or a write
        fails. Ctrl-C stops it between two segments (KeyboardInterrupt) and leaves the
        container as it was.
        """
    @staticmethod
    def update_container_authenticity_checkpoint(
        container_path: str, checkpoint_path: str, trusted_public_key: str
    ) -> _AuthenticityCheckpoint:
        """Record the verified head of a signed container in a small JSON checkpoint file.

        A later verify_container_authenticity_checkpoint catches an older copy of the
        container (rollback) or a different continuation (fork). Returns the checkpoint:
        format, version, public_key, generation, manifest_sha256, updated_at. Raises
        OSError when the container is missing, damaged or fails a check, or a write
        fails.
        """
    @staticmethod
    def verify_container_authenticity_checkpoint(
        container_path: str, checkpoint_path: str
    ) -> _CheckpointComparison:
        """Check a signed container against its checkpoint.

        Returns a dict: checkpoint_path, public_key, checkpoint_generation,
        current_generation, current_manifest_sha256, advanced_by, checkpoint_is_current.
        Raises OSError on a rollback or a fork (also one continued past the recorded
        generation) and when a file cannot be read.
        """
    def start_container_retention_scheduler(
        self,
        container_path: str,
        interval_seconds: int,
        min_generations: int = 1,
        max_generations: int | None = None,
        max_age_seconds: int | None = None,
        max_size_bytes: int | None = None,
    ) -> _RetentionSchedulerStatus:
        """Apply container retention every `interval_seconds` on a background thread.

        The thread belongs to this store object; it runs until stopped or the store is
        closed. Starting again replaces the running scheduler.

        Retention: keep at least `min_generations` (default 1) and at most
        `max_generations`, drop generations older than `max_age_seconds`, and keep the
        file under `max_size_bytes` where that is possible; held generations (and every
        newer one) are always kept. At least one of the three limits must be given.

        Returns the status dict: path, running, interval_seconds, run_count,
        last_run_at, last_reclaimed_bytes, last_error. Raises OSError for an interval
        under one second or a policy without a limit.
        """
    def stop_container_retention_scheduler(self) -> bool:
        """Stop the retention scheduler, waiting for a pass in progress; True when one was running."""
    def container_retention_scheduler_status(self) -> _RetentionSchedulerStatus | None:
        """The retention scheduler's status dict (as start_container_retention_scheduler returns
        it), or None.
        """
    @staticmethod
    def list_container_generations(container_path: str) -> list[_ContainerGenerationEntry]:
        """One dict per generation: generation, created_at, segment_count, original_size,
        stored_size.

        Raises OSError when the container is missing, damaged or fails a check.
        """
    @staticmethod
    def inspect_container_generation(container_path: str, generation: int) -> _ContainerManifest:
        """The manifest of one generation, without checking its segments.

        Raises OSError when the container is missing, damaged or fails a check.
        """
    @staticmethod
    def verify_container_generation(container_path: str, generation: int) -> _ContainerManifest:
        """Check every segment of one generation and return its manifest.

        Raises OSError when the container is missing, damaged or fails a check.
        """
    @staticmethod
    def diff_container_generations(
        container_path: str, from_generation: int, to_generation: int
    ) -> _GenerationDiff:
        """Compare two generations by segment digest and size, however stored.

        Returns a dict: from_generation, to_generation, added, removed, unchanged,
        original_size_delta, changed (name, previous_sha256, current_sha256,
        previous_size, current_size). Raises OSError when the container is missing,
        damaged or fails a check.
        """
    @staticmethod
    def verify_container_segments(container_path: str, names: Sequence[str]) -> _SegmentVerification:
        """Check the named segments of the latest generation: {"segment_count", "total_size",
        "segments"}.

        Raises OSError when the container is missing, damaged or fails a check.
        """
    @staticmethod
    def read_container_segment(container_path: str, name: str) -> bytes:
        """The bytes of one segment of the latest generation, checked against its digest.

        Raises OSError when the container is missing, damaged or fails a check.
        """
    @staticmethod
    def read_container_segment_at_generation(container_path: str, generation: int, name: str) -> bytes:
        """The bytes of one segment of a given generation, checked against its digest.

        Raises OSError when the container is missing, damaged or fails a check.
        """
    @staticmethod
    def import_container_generation(
        container_path: str, target_path: str, generation: int
    ) -> _ContainerImportReport:
        """Restore one generation of a container into a new directory.

        Returns a dict: target_path, segment_count, restored_size.

        Raises OSError when the container is missing, damaged or fails a check, or a
        write fails. Ctrl-C stops it between two segments (KeyboardInterrupt); no target
        is made.
        """
    @staticmethod
    def extract_container_segments(
        container_path: str, target_path: str, names: Sequence[str]
    ) -> _ContainerImportReport:
        """Restore only the named segments of the latest generation into a new directory.

        Returns a dict: target_path, segment_count, restored_size.

        Raises OSError when the container is missing, damaged or fails a check, or a
        write fails. Ctrl-C stops it between two segments (KeyboardInterrupt); no target
        is made.
        """
    @staticmethod
    def import_authenticated_container(
        container_path: str, target_path: str, trusted_public_key: str, require_all_signed: bool = True
    ) -> _ContainerImportReport:
        """Check the signature chain against `trusted_public_key`, then import the latest
        generation.

        Everything happens under the container's lock and from one open file. Returns a
        dict: target_path, segment_count, restored_size. Raises OSError when the chain
        does not verify and as import_container does.
        """

    def annotate_audit_entity(
        self, record_or_entity_id: str, kind: str, status: str, canonical_id: str | None = None
    ) -> _AuditGraphNode:
        """Make a record an audit entity of `kind` with `status` in force from now.

        `kind`: "source", "claim", "memory", "decision", "action", "artifact" or
        "verification"; `status`: "candidate", "observed", "accepted", "verified",
        "rejected", "superseded", "blocked", "decided", "completed" or "produced". The
        entity id is its existing one, else `canonical_id`, else the record id; an
        entity's kind and id never change. Kept in the record's reserved
        "vesk.audit.v1.*" metadata and journaled (one forced write: a failure changes
        nothing).

        Returns the entity's node dict: entity_id, record_id, namespace, kind, status,
        status_recorded_at, record_created_at, valid_from, valid_until,
        business_time_valid, content_preview.

        Raises ValueError for an unknown kind or status, RuntimeError for an unknown
        record or entity, a change of kind or id, or a journal failure.
        """
    def set_audit_entity_status(
        self,
        record_or_entity_id: str,
        status: str,
        valid_from: float | None = None,
        valid_until: float | None = None,
    ) -> _AuditGraphNode:
        """Add a status to an existing audit entity, with an optional validity window.

        The history keeps every status; the graph shows the one in force at the time
        asked. Returns the entity's node as it stands at the later of now and
        `valid_from`. Raises ValueError for an unknown status, RuntimeError for an
        entity not found or a journal failure.
        """
    def link_audit_entities(
        self,
        from_record_or_entity_id: str,
        to_record_or_entity_id: str,
        relation: str,
        valid_from: float | None = None,
        valid_until: float | None = None,
    ) -> _AuditEdge:
        """Add a typed edge from one audit entity to another of its namespace.

        `relation`: "supports", "refutes", "contradicts", "supersedes", "derived_from",
        "recalled_for", "used_evidence", "used_by", "caused", "produced" or
        "verified_by". The two records are also connected both ways with weight 1.0.
        Returns the edge dict: from_entity_id, from_record_id, to_entity_id,
        to_record_id, relation, recorded_at, valid_from, valid_until.

        Raises ValueError for an unknown relation, RuntimeError for an entity not found,
        entities of different namespaces or a journal failure.
        """
    def audit_graph(self, namespace: str | None = None, valid_at: float | None = None) -> _AuditGraph:
        """The audit entities and edges as they stood at `valid_at` (Unix seconds; default now).

        `namespace` None gives every namespace. Returns a dict: schema_version,
        evaluated_at, namespace, nodes, edges. Read-only.

        Raises RuntimeError for a `valid_at` that is not finite.
        """
    def build_context_capsule(
        self, purpose: str, token_budget: int = 2000, namespace: str | None = None, valid_at: float | None = None
    ) -> _ContextCapsule:
        """Pick one namespace's records for a purpose within a token budget, to hand on.

        Records are picked in this order: refutations and evidence debts, active goals,
        contradictions, outcomes, decisions, identity, domain, then by word overlap with
        `purpose`; only records valid at `valid_at` (Unix seconds; default now) of
        `namespace` (default "default"). The result is hashed, so the same store state
        and arguments give the same capsule.

        Returns a dict: namespace, purpose, token_budget, estimated_tokens,
        source_record_count, omitted_count, refutation_count, evidence_debt_count,
        contradiction_count, capsule_hash, entries (each: record_id, category, content,
        source_type, semantic_type, level, confidence, strength, salience,
        estimated_tokens, selection_reasons). Read-only.

        Raises ValueError for an invalid namespace, a blank purpose or a `valid_at` that
        is not finite.
        """
    def build_compacted_context_capsule(
        self, purpose: str, token_budget: int = 2000, namespace: str | None = None, valid_at: float | None = None
    ) -> _ContextCapsule:
        """build_context_capsule with filler and repeated sentences stripped from plain texts.

        The saved tokens make room for more entries. The dict has a `compaction` entry
        besides: baseline_entry_count, output_entry_count, additional_entry_count,
        original_equivalent_tokens, compacted_tokens, saved_tokens, reduction_ratio,
        transformed_entry_count, protected_entry_count, originals_unchanged. The records
        are not changed. Raises ValueError as build_context_capsule does.
        """
    def export_json(self) -> str:
        """Every record held in memory as an indented JSON array ("[]" for an empty store)."""
    def export_context(self, query: str, top_k: int | None = None, namespace: str | None = None) -> str:
        """The structured recall of a query as a JSON context fragment for another store.

        The fragment (format "vesk_context") holds the results (default top_k 20;
        `namespace` default "default") with their content, level, tags and metadata,
        each marked "shared_from" this store's directory and with its "shared_score".
        The recall's bookkeeping takes place as in recall_structured().
        """
    def import_context(self, fragment_json: str) -> int:
        """Store the records of a context fragment as second-hand memory.

        Each record is stored as retrieved memory in "default", tagged "shared", without
        promotion, and its strength halved; a duplicate of a record held touches that
        one. Not all-or-nothing: a failure, or Ctrl-C (KeyboardInterrupt, asked before
        each record), leaves the records before it stored and halved. Returns the number
        of records in the fragment.

        Raises RuntimeError for text that is not a fragment and for the errors of
        store().
        """
    def get_correction_log(self) -> list[_CorrectionLogEntry]:
        """The correction entries of the audit journal, oldest first.

        Each dict: timestamp, time_iso, target_kind ("belief", "causal_pattern",
        "policy_hint" or "experience"), target_id, operation ("deprecate", "invalidate",
        "retract", ...), reason, session_id.
        """
    def get_correction_log_for_target(self, target_kind: str, target_id: str) -> list[_CorrectionLogEntry]:
        """The correction entries of one target (kind and id)."""
    def deprecate_belief(self, belief_id: str) -> bool:
        """Overrule a belief by hand: halve its confidence and leave it unresolved.

        Saves beliefs.cog, clears the recall caches and logs a correction entry in the
        audit journal (reason "manual_deprecation"). Returns False for an unknown id
        (nothing changes). Raises RuntimeError when the save fails; the belief is put
        back then.
        """
    def deprecate_belief_with_reason(self, belief_id: str, reason: str) -> bool:
        """deprecate_belief, with the reason kept in the correction entry."""
    def retract_policy_hint(self, hint_id: str) -> bool:
        """Remove a policy hint by hand.

        Saves policies.cog, clears the recall caches and logs a correction entry (reason
        "manual_retraction"). Returns False for an unknown id. Raises RuntimeError when
        the save fails; the hint is put back then.
        """
    def retract_policy_hint_with_reason(self, hint_id: str, reason: str) -> bool:
        """retract_policy_hint, with the reason kept in the correction entry."""
    def invalidate_causal_pattern(self, pattern_id: str) -> bool:
        """Mark a causal pattern invalidated by hand.

        Saves causal.cog, clears the recall caches and logs a correction entry (reason
        "manual_invalidation"). Returns False for an unknown id. Raises RuntimeError
        when the save fails; the pattern is put back then.
        """
    def invalidate_causal_pattern_with_reason(self, pattern_id: str, reason: str) -> bool:
        """invalidate_causal_pattern, with the reason kept in the correction entry."""
    def retract_causal_pattern(self, pattern_id: str) -> bool:
        """invalidate_causal_pattern, logged with the reason "manual_retraction"."""
    def retract_causal_pattern_with_reason(self, pattern_id: str, reason: str) -> bool:
        """The same as invalidate_causal_pattern_with_reason (a retraction is an invalidation)."""
    def cross_namespace_digest(
        self,
        namespace: str | list[str] | tuple[str, ...] | None = None,
        top_concepts_limit: int | None = None,
        min_record_count: int | None = None,
        pairwise_similarity_threshold: float | None = None,
        include_dimensions: list[str] | tuple[str, ...] | None = None,
        compact_summary: bool | None = None,
    ) -> _CrossNamespaceDigest:
        """Describe each namespace and how alike each pair of namespaces is.

        Each namespace entry lists its records, tags, structural relation types, concept
        and causal signatures, belief states, corrections and strongest concepts; each
        pair gets Jaccard similarities over those lists. `namespace` restricts it to one
        name or a list; `min_record_count` leaves out small namespaces;
        `top_concepts_limit` (default 5, 1 to 10); `pairwise_similarity_threshold` keeps
        only pairs at least that alike; `include_dimensions` turns on only the named
        ones of "concepts", "tags", "structural", "causal", "belief_states",
        "corrections"; `compact_summary` leaves the shared lists of the pairs out.

        Returns a dict: namespace_count, latency_ms, compact_summary,
        included_dimensions, namespaces (entries), pairs.
        """
    def stats(self) -> _StoreStats:
        """Counts of the records in memory.

        A dict: total_records, working, decisions, domain, identity, total_connections,
        total_tags (distinct tags).
        """
    def tier_stats(self) -> _TierStats:
        """Record counts per tier.

        A dict: cognitive_working, cognitive_decisions, cognitive_total, core_domain,
        core_identity, core_total, total.
        """
    def namespace_stats(self) -> dict[str, int]:
        """Namespace -> number of records in memory."""
    def security_report(self) -> _SecurityReport:
        """The store's protections, their state and evidence, statistics and warnings.

        A dict: profile (the security profile), protections (each: name, state,
        evidence, detail), stats (records, by_effective_source, relayed_by_model,
        hearsay_or_speculative, restricted, ...) and warnings (plain sentences, e.g.
        that the store is not encrypted at rest).
        """
    def record_tool_failure(self, tool_name: str) -> None:
        """Count a failure of a tool for its circuit breaker (in memory only)."""
    def record_tool_success(self, tool_name: str) -> None:
        """Count a success of a tool, closing its circuit breaker."""
    def is_tool_available(self, tool_name: str) -> bool:
        """False while the tool's circuit breaker is open after repeated failures."""
    def tool_health(self) -> dict[str, str]:
        """Tool name -> its breaker state in words, e.g. "degraded (1 recent failures)"."""
    def get_salience_summary(self) -> SalienceSummary:
        """How the records spread over salience (SalienceSummary)."""
    def get_policy_pressure_report(
        self, namespace: str | None = None, limit: int | None = None
    ) -> list[PolicyPressureArea]:
        """Advisory pressure of the policy hints per namespace and domain, most pressing first
        (PolicyPressureArea list); of one namespace or all, at most `limit` (default 10, cap 25).
        """
    def get_policy_lifecycle_summary(
        self, action_limit: int | None = None, domain_limit: int | None = None
    ) -> PolicyLifecycleSummary:
        """How many policy hints sit in each state, in total, per action kind (at most
        `action_limit`, default 8, cap 16) and per domain (`domain_limit`, default 12, cap 32).
        """
    def get_reflection_summaries(self, limit: int | None = None) -> list[ReflectionSummary]:
        """The newest reflection summaries, newest first: `limit` default 8, at most 32."""
    def get_reflection_digest(self, limit: int | None = None) -> ReflectionDigest:
        """A ReflectionDigest over the newest reflection summaries (`limit` default 8, at most 32)."""
    def get_memory_health_digest(self, limit: int | None = None) -> MemoryHealthDigest:
        """One page of the store's health, with the issues to review first (MemoryHealthDigest).

        Gathered from the startup report, salience, reflection, the belief and policy
        layers, the corrections and the maintenance trend, each with the same `limit`
        (default 8, at most 20). Not one snapshot: a write between two pieces may show
        in some counts only.
        """
    def get_high_salience_records(
        self, min_salience: float | None = None, limit: int | None = None
    ) -> list[Record]:
        """Records of salience at least `min_salience` (default 0.5), most salient first, at most
        `limit` (default 20, cap 100).
        """
    def trace_claim_evidence(self, claim_id: str) -> _ClaimEvidenceTrace:
        """What supports a claim (or memory), which decisions used it and what it conflicts with.

        `claim_id` is an entity id or a record id. Returns a dict: claim (node),
        source_edges, decision_uses (nodes), conflicts (as find_claim_conflicts). Raises
        RuntimeError for an unknown entity or one that is no claim or memory.
        """
    def find_claim_conflicts(self, claim_id: str) -> list[_ContradictionReport]:
        """The claims that contradict or supersede a claim, with both sides' evidence.

        Each dict: claim, opposing_claim, relation, claim_sources, opposing_sources,
        recommended_operation. Raises RuntimeError as trace_claim_evidence does.
        """
    def explain_decision(self, decision_id: str) -> _DecisionExplanation:
        """Why a decision was taken and what came of it, from the audit graph.

        Follows claim -> decision (recalled_for, used_by, used_evidence), decision
        -caused-> action -produced-> artifact -verified_by-> verification. Returns a
        dict: decision, evidence (claim, use_relation, source_edges), conflicts,
        actions, artifacts, verifications, missing_links (the links of that chain that
        are absent). Raises RuntimeError for an unknown entity or one that is no
        decision.
        """
    def get_credibility(self, url: str) -> float:
        """The credibility of a web source by its host, 0 to 1 (0.5 when unknown)."""
    def set_credibility_override(self, domain: str, score: float) -> None:
        """Rate one exact host (lower-cased) with `score`, clamped into [0, 1].

        Kept in memory only, not across a reopen. Raises ValueError for a NaN score.
        """
    def capture_outcome_receipt(
        self,
        task_id: str,
        lineage_id: str,
        attempt_id: str,
        candidate_record_ids: Sequence[str],
        selected_record_ids: Sequence[str],
        outcome: str,
        supersedes_receipt_id: str | None = None,
        namespace: str | None = None,
        provenance: Sequence[str] | None = None,
        logging_policy_id: str | None = None,
        selected_set_probability_bps: int | None = None,
        candidate_verdicts: dict[str, str] | None = None,
        verifier_id: str | None = None,
    ) -> _OutcomeReceipt:
        """Record how one attempt at a task went, as a tamper-evident receipt in the audit journal.

        The receipt names the records the attempt was offered (`candidate_record_ids`, 1
        to 64, all of the receipt's namespace) and those it used (`selected_record_ids`,
        among them; may be empty only for an inconclusive outcome), and the `outcome`:
        "helpful" (or "success", "passed"), "unhelpful" ("failure", "failed") or
        "inconclusive" ("unknown"). Optional evaluation evidence: `logging_policy_id`
        with `selected_set_probability_bps` (1 to 10000), or `verifier_id` with
        `candidate_verdicts` (record id -> outcome). The receipt gets a derived id and
        an integrity digest.

        Returns the receipt as a dict (see OutcomeReceipt for the fields). The same
        request again returns the stored receipt and writes nothing.

        Raises ValueError for an unknown outcome word, RuntimeError for a field that is
        blank, too long or has control characters, unknown candidates, a different
        request for the same task attempt, a bad supersession, no audit journal, or a
        stored receipt that fails its integrity check.
        """
    def outcome_receipts(self, namespace: str | None = None, lineage_id: str | None = None) -> list[_OutcomeReceipt]:
        """The stored outcome receipts, oldest first, as dicts.

        Filtered by `namespace` and `lineage_id` when given. Raises RuntimeError when a
        stored receipt fails its integrity check.
        """

    def start_retrieval_episode(
        self, query: str, candidate_ids: list[str], routes: list[str] | None = None
    ) -> RetrievalEpisode:
        """Start the audit of one answer from memory and return its RetrievalEpisode.

        `candidate_ids` are the records retrieval offered (each must exist); `routes`
        the routes the answer may cite through ("timeline", "graph", "documentary";
        default all three). The episode lives only in the returned object; nothing is
        written.

        Raises ValueError for an unknown route, a blank query, a blank or unknown
        candidate id.
        """
    def evaluate_applicability(
        self, record_id: str, current_state: dict[str, list[str]]
    ) -> _ApplicabilityDecision | None:
        """Whether a record's declared requirements hold in the agent's current state.

        A record declares requirements as metadata "applicability.require.<field>" =
        expected value; `current_state` maps a field to the values observed now. Returns
        a dict: record_id, decision ("use", "reject" on a mismatch, "unknown" for
        missing, conflicting or invalid fields or no requirement), requirements_total,
        matched_fields, missing_fields, invalid_requirement_fields, reasons,
        conflicting_fields, mismatches; None for an unknown record.
        """
    def capture_consequence(
        self,
        situation: str,
        action: str,
        consequence: str,
        trust: int = 0,
        scope: Sequence[str] | None = None,
        provenance: Sequence[str] | None = None,
        links: dict[str, str] | None = None,
        namespace: str | None = None,
    ) -> _ConsequenceUnitDict:
        """Record one lived outcome of an action in a situation as a consequence unit.

        The unit is stored as a record (tagged as a consequence unit; no deduplication)
        and returned as a dict: record_id, situation, action, consequence, trust, scope,
        provenance, links, namespace, captured_at, polarity, readout. Its polarity: a
        positive `trust`, or a consequence that reads "ok", "passed", "success", ...,
        supports; else a negative trust, or "fail", "failed", "panic", ..., refutes;
        anything else is inconclusive. `links` maps a record id or belief id
        ("belief:<id>") to a relation type: linked records are connected (weight 0.8); a
        supporting or refuting unit moves the beliefs it names (refuted, or confirmed)
        and saves beliefs.cog.

        Raises RuntimeError for an empty situation, action or consequence, an invalid
        namespace, and the errors of store().
        """
    def record_world_fact(self, situation: str, action: str, fact: str, namespace: str | None = None) -> str | None:
        """Record what a real command's output showed about an action, as a consequence unit.

        `fact` is "supports" or "refutes" (as world_fact_from_output gives them): a unit
        of trust 1 or -1 is captured and its record id returned. For "inconclusive" (or
        anything else) nothing is recorded and None returned. A refutation is a scar:
        later supports never outweigh it. Raises RuntimeError as capture_consequence
        does.
        """
    def get_consequence_unit(self, record_id: str) -> _ConsequenceUnitDict | None:
        """The consequence unit held by a record, as a dict (see capture_consequence), or None."""
    def explain_consequence_unit(self, record_id: str) -> str | None:
        """The one-line readout of a record's consequence unit, or None."""
    def get_consequence_units(
        self, query: str | None = None, limit: int | None = None, namespace: str | None = None
    ) -> list[_ConsequenceUnitDict]:
        """Consequence units whose text contains the query, newest first.

        Matches the situation, action, consequence, a scope or a provenance entry (ASCII
        case ignored; empty query: all). `namespace` default all; at most `limit`
        (default 20, 1 to 500).
        """
    def consequence_verdict(self, situation: str, action: str, namespace: str | None = None) -> _ConsequenceVerdict:
        """The verdict of the lived consequences on a (situation, action) pair.

        Units whose situation and action match (trimmed, ASCII case ignored) are
        counted. One refutation outweighs any number of supports. Returns a dict:
        verdict ("supports", "refutes" or "inconclusive"), supports, refutes,
        inconclusive, abstain (True while nothing has resolved the pair).
        """
    def should_abstain_on(self, situation: str, action: str, namespace: str | None = None) -> bool:
        """True when no lived consequence has resolved the (situation, action) pair yet."""
    def policy_hint(self, situation: str, action: str, namespace: str | None = None) -> _ConsequencePolicyHintDict:
        """What to do about an action in a situation, from its consequence verdict.

        Returns a dict: situation, action, hint, reason, verdict, supports, refutes,
        requires_evidence, should_block, scar. A refuted action gives "avoid" with
        should_block (scar when supports stand beside the refutation); a supported one
        "prefer"; an unresolved one "verify_first" with requires_evidence.
        Deterministic, reads only the store.
        """

def neighbor_mass_role_similarity(neighbors_a: Sequence[int], neighbors_b: Sequence[int]) -> float:
    """How alike two entities' roles are, 0 to 1, from their neighbours' ids.

    Each side's neighbour ids are sketched into a 512-bit footprint; the result is the
    Jaccard overlap of the two (0 when both are empty).
    """

def classify_causal_edge(
    support_count: int,
    counterevidence: int,
    transition_lift: float,
    positive_effect_signals: int = 0,
    negative_effect_signals: int = 0,
) -> Literal["precedes", "causes", "enables", "refutes"]:
    """The kind of a causal edge from its raw signals.

    `support_count`: times the effect followed the cause; `counterevidence`: times the
    effect came without it; `transition_lift`: how much more often the effect follows
    the cause than by chance. The first rule that holds: mostly counterevidence gives
    "precedes"; more negative than positive effect signals "refutes"; a lift above 1.0
    "causes"; else "enables".
    """

def world_fact_from_output(
    exit_code: int,
    stdout: str,
    stderr: str,
    success_markers: Sequence[str],
    failure_markers: Sequence[str],
) -> Literal["supports", "refutes", "inconclusive"]:
    """Three-state world fact from a command the agent ran itself (nothing is executed).

    Markers are matched as substrings of stdout or stderr, ASCII case folded: a failure
    marker gives "refutes" (it wins), a success marker "supports"; with no marker, a
    non-zero exit code gives "refutes", else "inconclusive". Pass the result to
    Vesk.record_world_fact.
    """

# ---- Enumerations: members are class attributes; equal to their int value;
# ---- unhashable; no ordering; no constructor.

class _Enumeration:
    def __int__(self) -> int: ...
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]

@final
class ConsequencePolarity(_Enumeration):
    """How a consequence bears on its action."""
    Supports: ClassVar[ConsequencePolarity]
    """The action worked."""
    Refutes: ClassVar[ConsequencePolarity]
    """The action failed."""
    Inconclusive: ClassVar[ConsequencePolarity]
    """Neither."""

@final
class OutcomeKind(_Enumeration):
    """The observed result of one retrieval attempt."""
    Helpful: ClassVar[OutcomeKind]
    """The records used helped ("helpful")."""
    Unhelpful: ClassVar[OutcomeKind]
    """They did not ("unhelpful")."""
    Inconclusive: ClassVar[OutcomeKind]
    """Unknown ("inconclusive")."""

@final
class Level(_Enumeration):
    """Memory level of a record: how fast it decays and how much it weighs."""
    Working: ClassVar[Level]
    """Working memory (1): short-lived notes; decays fastest."""
    Decisions: ClassVar[Level]
    """Decisions (2)."""
    Domain: ClassVar[Level]
    """Domain knowledge (3)."""
    Identity: ClassVar[Level]
    """Identity (4): who the user is; decays slowest."""
    @property
    def decay_rate(self) -> float:
        """Per-level decay factor of Vesk.decay(): 0.80, 0.90, 0.95, 0.99 from Working to Identity.

        A maintenance cycle fades records by their consequences instead, whatever
        their level (see Vesk.run_maintenance).
        """
    @property
    def dna(self) -> Literal["general", "user_core"]:
        """"general" for Working and Decisions, "user_core" for Domain and Identity."""
    @property
    def tier(self) -> Literal["cognitive", "core"]:
        """"cognitive" for Working and Decisions, "core" for Domain and Identity."""
    @property
    def is_cognitive(self) -> bool:
        """True for Working and Decisions."""
    @property
    def is_core(self) -> bool:
        """True for Domain and Identity."""

@final
class Record:
    """A copy of one memory record.

    Reading a record never changes the store; get() or a recall again gives the current
    state.
    """

    @property
    def id(self) -> str:
        """The record id."""
    @property
    def content(self) -> str:
        """The text of the memory."""
    @property
    def level(self) -> Level:
        """The memory Level."""
    @property
    def pinned(self) -> bool:
        """True for a pinned record: it does not decay and is never archived."""
    @property
    def strength(self) -> float:
        """Strength in [0, 1]: falls at each decay pass and maintenance cycle (not with time
        alone) and rises by 0.2 each time a recall returns the record among its first ten.
        """
    @property
    def activation_count(self) -> int:
        """How often the record was recalled or touched."""
    @property
    def created_at(self) -> float:
        """When the record was stored, Unix seconds."""
    @property
    def last_activated(self) -> float:
        """When the record was last recalled or touched, Unix seconds."""
    @property
    def valid_from(self) -> float | None:
        """Start of the validity window, Unix seconds, or None."""
    @property
    def valid_until(self) -> float | None:
        """End of the validity window, Unix seconds, or None."""
    @property
    def superseded_at(self) -> float | None:
        """When a newer version superseded the record, Unix seconds, or None."""
    @property
    def tags(self) -> list[str]:
        """The tags, in the order they were given (guard tags added)."""
    @property
    def connections(self) -> dict[str, float]:
        """Linked record id -> link weight in [0, 1]."""
    @property
    def connection_types(self) -> dict[str, str]:
        """Linked record id -> relation type of the link."""
    @property
    def content_type(self) -> str:
        """The content type, e.g. "text", "image", "audio_transcript"."""
    @property
    def metadata(self) -> dict[str, str]:
        """String metadata, including the provenance and trust stamps the store adds."""
    @property
    def vesk_id(self) -> str | None:
        """The id the store gave the record when it wrote it (the same as `id` for records
        written by a store), or None, e.g. for a record imported without one.
        """
    @property
    def caused_by_id(self) -> str | None:
        """The causal parent's id, or None."""
    @property
    def namespace(self) -> str:
        """The namespace, "default" unless given."""
    @property
    def source_type(self) -> str:
        """"recorded", "retrieved", "inferred" or "generated"."""
    @property
    def semantic_type(self) -> str:
        """"fact", "decision", "trend", "serendipity", "preference" or "contradiction"."""
    @property
    def activation_velocity(self) -> float:
        """A moving average of how fast the record is being activated."""
    @property
    def confidence(self) -> float:
        """Confidence in the content, from its source and claim certainty."""
    @property
    def support_mass(self) -> int:
        """How many neighbouring records support it (updated by reflect and maintenance)."""
    @property
    def conflict_mass(self) -> int:
        """How many neighbouring records conflict with it (updated by reflect and maintenance)."""
    @property
    def volatility(self) -> float:
        """How unsettled its support is, 0 (stable) to 1."""
    @property
    def epistemic_health(self) -> float:
        """Confidence weighed by support against conflict and by volatility (computed)."""
    @property
    def importance(self) -> float:
        """The ranking weight search and tier recall use: level, strength, links, use and salience
        (computed).
        """

@final
class RouteStateClass(_Enumeration):
    """Consequence route state of a record, which sets how route-state decay treats it.

    From weakest to strongest: Candidate, EvidenceDebt, Confirmed; Refuted records are
    kept as scars and never fade.
    """
    Candidate: ClassVar[RouteStateClass]
    """No consequence yet; fades fastest."""
    EvidenceDebt: ClassVar[RouteStateClass]
    """Only inconclusive consequences."""
    Confirmed: ClassVar[RouteStateClass]
    """A supporting consequence and no refutation."""
    Refuted: ClassVar[RouteStateClass]
    """A refuting consequence; never fades."""

@final
class CausalEdgeKind(_Enumeration):
    """The kind of a causal edge."""
    Precedes: ClassVar[CausalEdgeKind]
    """Order only: the effect came after the cause, but also without it."""
    Causes: ClassVar[CausalEdgeKind]
    """The effect follows the cause more often than by chance."""
    Enables: ClassVar[CausalEdgeKind]
    """The cause comes with the effect, without a lift above chance."""
    Refutes: ClassVar[CausalEdgeKind]
    """The effect signals are more negative than positive."""

# ---- Value classes: read-only attributes, no constructor; every read of an
# ---- attribute returns new objects.

@final
class NeighborMassFootprint:
    """A presence footprint over an entity's neighbour mass."""

@final
class PersistenceManifest:
    """The format versions of the store's side files (persistence_manifest.json)."""
    @property
    def schema_version(self) -> int:
        """The manifest's format version."""
    @property
    def surfaces(self) -> dict[str, int]:
        """Side file (surface) name -> its format version."""

@final
class StartupValidationEvent:
    """One file (surface) the open looked at."""
    @property
    def surface(self) -> str:
        """What the file holds, e.g. "records", "belief"."""
    @property
    def path(self) -> str:
        """Its path."""
    @property
    def status(self) -> str:
        """What the open found: "loaded", "missing_fallback", "empty_fallback",
        "load_error_fallback", ...
        """
    @property
    def detail(self) -> str | None:
        """More about a problem, or None."""
    @property
    def recovered(self) -> bool:
        """True when the store started with something other than the file should have held (a
        fallback or a normalisation).
        """

@final
class StartupValidationReport:
    """What the open of the store found, file by file."""
    @property
    def loaded_surfaces(self) -> int:
        """Events "loaded"."""
    @property
    def missing_fallbacks(self) -> int:
        """Files missing or empty, started with defaults instead."""
    @property
    def recovered_fallbacks(self) -> int:
        """Files that failed to load, started with defaults instead."""
    @property
    def derived_skips(self) -> int:
        """Events "derived_skipped" (none is produced at present)."""
    @property
    def has_recovery_warnings(self) -> bool:
        """True when the store started with something other than a file should have held."""
    @property
    def events(self) -> list[StartupValidationEvent]:
        """The events, in the order the open made them."""

@final
class MaintenanceReport:
    """Everything one maintenance cycle did and measured."""
    @property
    def timestamp(self) -> str:
        """When the cycle ran (ISO 8601, UTC)."""
    @property
    def decay(self) -> DecayReport:
        """The decay phase."""
    @property
    def reflect(self) -> ReflectReport:
        """The promotion and archival phase."""
    @property
    def epistemic(self) -> EpistemicPhaseReport:
        """The epistemic phase."""
    @property
    def insights_found(self) -> int:
        """Insights counted."""
    @property
    def belief(self) -> BeliefPhaseReport:
        """The belief phase."""
    @property
    def concept(self) -> ConceptPhaseReport:
        """The concept phase."""
    @property
    def causal(self) -> CausalPhaseReport:
        """The causal phase."""
    @property
    def policy(self) -> PolicyPhaseReport:
        """The policy phase."""
    @property
    def feedback(self) -> FeedbackAuditReport:
        """The belief feedback pass."""
    @property
    def consolidation(self) -> ConsolidationReport:
        """The consolidation phase."""
    @property
    def cross_connections(self) -> int:
        """Indirect-connection lines found for the background state."""
    @property
    def task_reminders(self) -> list[str]:
        """Reminders of due and overdue scheduled tasks."""
    @property
    def records_archived(self) -> int:
        """Records archived by the configuration's tag and completed-item rules."""
    @property
    def total_records(self) -> int:
        """Records in memory when the cycle began."""
    @property
    def experience_injected(self) -> int:
        """Records taken from the experience queue (no operation queues one yet)."""
    @property
    def timings(self) -> PhaseTimings:
        """Milliseconds per phase."""
    @property
    def stability(self) -> LayerStability:
        """How many layer ids survived from the previous cycle."""
    @property
    def concept_surface(self) -> ConceptSurfaceTelemetry:
        """Use of the concept surface since the previous cycle."""
    @property
    def reflection(self) -> ReflectionSummary:
        """The reflection summary this cycle appended."""
    @property
    def trend_summary(self) -> MaintenanceTrendSummary:
        """The trend summary including this cycle."""
    @property
    def hotspots(self) -> MaintenanceHotspots:
        """Where the cycle's load fell."""

@final
class DecayReport:
    """What the decay phase changed."""
    @property
    def decayed(self) -> int:
        """Records in memory when the phase began, faded or not (pinned ones included)."""
    @property
    def archived(self) -> int:
        """Records archived."""

@final
class ReflectReport:
    """What the promotion and archival phase changed."""
    @property
    def promoted(self) -> int:
        """Records promoted one level."""
    @property
    def archived(self) -> int:
        """Records archived."""
    @property
    def blocked_conflict(self) -> int:
        """Promotions held back by conflicting records."""
    @property
    def blocked_volatility(self) -> int:
        """Promotions held back by volatility."""
    @property
    def blocked_identity_threshold(self) -> int:
        """Promotions to Identity held back by its threshold."""

@final
class EpistemicPhaseReport:
    """What the epistemic phase changed: support and conflict from the links between records."""
    @property
    def updated_records(self) -> int:
        """Records whose masses or volatility changed."""
    @property
    def total_support_links(self) -> int:
        """Links counted as support."""
    @property
    def total_conflict_links(self) -> int:
        """Links counted as conflict."""
    @property
    def volatile_records(self) -> int:
        """Records left volatile."""

@final
class BeliefPhaseReport:
    """What the belief phase built: beliefs grouping competing claims."""
    @property
    def beliefs_created(self) -> int:
        """New beliefs."""
    @property
    def beliefs_pruned(self) -> int:
        """Beliefs removed."""
    @property
    def revisions(self) -> int:
        """Beliefs whose winning hypothesis changed."""
    @property
    def resolved(self) -> int:
        """Beliefs with a winner."""
    @property
    def unresolved(self) -> int:
        """Beliefs without one."""
    @property
    def total_beliefs(self) -> int:
        """Beliefs after the phase."""
    @property
    def total_hypotheses(self) -> int:
        """Hypotheses after the phase."""
    @property
    def churn_rate(self) -> float:
        """revisions / total_beliefs."""

@final
class ConceptPhaseReport:
    """What the concept phase found: clusters of beliefs forming concepts."""
    @property
    def seeds_found(self) -> int:
        """Beliefs that could seed a concept."""
    @property
    def candidates_found(self) -> int:
        """Candidate concepts."""
    @property
    def stable_count(self) -> int:
        """Concepts that passed as stable."""
    @property
    def rejected_count(self) -> int:
        """Candidates rejected."""
    @property
    def avg_abstraction_score(self) -> float:
        """Mean abstraction score of the concepts."""
    @property
    def centroids_built(self) -> int:
        """Cluster centroids built."""
    @property
    def partitions_with_multiple_seeds(self) -> int:
        """Partitions holding more than one seed."""
    @property
    def multi_seed_partition_sizes(self) -> list[int]:
        """The sizes of those partitions."""
    @property
    def cluster_sizes(self) -> list[int]:
        """The size of each cluster."""
    @property
    def clusters_with_multiple_beliefs(self) -> int:
        """Clusters of more than one belief."""
    @property
    def largest_cluster_size(self) -> int:
        """The largest cluster."""
    @property
    def pairwise_comparisons(self) -> int:
        """Centroid pairs compared."""
    @property
    def pairwise_above_threshold(self) -> int:
        """Pairs similar enough to cluster."""
    @property
    def tanimoto_min(self) -> float:
        """Smallest pairwise Tanimoto similarity of centroids."""
    @property
    def tanimoto_max(self) -> float:
        """Largest pairwise Tanimoto similarity."""
    @property
    def tanimoto_avg(self) -> float:
        """Mean Tanimoto similarity."""
    @property
    def avg_centroid_size(self) -> float:
        """Mean centroid size."""
    @property
    def seeds_capped(self) -> int:
        """Seeds left out by the cap."""

@final
class CausalPhaseReport:
    """What the causal phase found: cause-and-effect patterns between records."""
    @property
    def skipped(self) -> bool:
        """True when the records had not changed since the last causal phase."""
    @property
    def edges_found(self) -> int:
        """Causal edges found."""
    @property
    def explicit_edges_found(self) -> int:
        """Edges from explicit links between records."""
    @property
    def temporal_edges_found(self) -> int:
        """Edges from records close in time."""
    @property
    def temporal_namespaces_scanned(self) -> int:
        """Namespaces scanned for temporal edges."""
    @property
    def temporal_pairs_considered(self) -> int:
        """Record pairs considered."""
    @property
    def temporal_pairs_skipped_by_budget(self) -> int:
        """Pairs skipped by the work budget."""
    @property
    def temporal_edges_capped(self) -> int:
        """Temporal edges left out by the cap."""
    @property
    def temporal_namespaces_hit_cap(self) -> int:
        """Namespaces that reached the cap."""
    @property
    def candidates_found(self) -> int:
        """Candidate patterns."""
    @property
    def patterns_meeting_support_gate(self) -> int:
        """Candidates with enough support."""
    @property
    def patterns_meeting_repeated_window_gate(self) -> int:
        """Candidates seen in repeated time windows."""
    @property
    def patterns_meeting_counterfactual_gate(self) -> int:
        """Candidates passing the counterfactual check."""
    @property
    def patterns_blocked_by_evidence_gates(self) -> int:
        """Candidates held back by the evidence gates."""
    @property
    def patterns_blocked_by_counterfactual_gate(self) -> int:
        """Candidates held back by the counterfactual check."""
    @property
    def stable_count(self) -> int:
        """Patterns that passed as stable."""
    @property
    def rejected_count(self) -> int:
        """Candidates rejected."""
    @property
    def avg_causal_strength(self) -> float:
        """Mean strength of the patterns."""

@final
class PolicyPhaseReport:
    """What the policy phase found: advisory hints derived from causal patterns."""
    @property
    def seeds_found(self) -> int:
        """Causal patterns that could seed a hint."""
    @property
    def hints_found(self) -> int:
        """Hints built."""
    @property
    def stable_hints(self) -> int:
        """Hints that passed as stable."""
    @property
    def suppressed_hints(self) -> int:
        """Hints suppressed."""
    @property
    def rejected_hints(self) -> int:
        """Hints rejected."""
    @property
    def avg_policy_strength(self) -> float:
        """Mean strength of the hints."""

@final
class ConsolidationReport:
    """What the consolidation phase merged."""
    @property
    def native_merged(self) -> int:
        """Near-duplicate records merged."""
    @property
    def clusters_found(self) -> int:
        """Clusters of similar records found (0: not counted at present)."""
    @property
    def meta_created(self) -> int:
        """Summary records created (0: none are made at present)."""

@final
@type_check_only
class FeedbackAuditReport:
    """The belief feedback pass of a cycle: how causal patterns and policy hints moved beliefs.

    Not an attribute of the module and not importable: take the class from an
    instance, type(report.feedback) of a MaintenanceReport `report`.
    """
    @property
    def beliefs_touched(self) -> int:
        """Beliefs the pass changed."""
    @property
    def beliefs_boosted(self) -> int:
        """Beliefs whose confidence rose."""
    @property
    def beliefs_dampened(self) -> int:
        """Beliefs whose confidence fell."""
    @property
    def net_confidence_delta(self) -> float:
        """Sum of the confidence changes."""
    @property
    def net_volatility_delta(self) -> float:
        """Sum of the volatility changes."""
    @property
    def entries(self) -> list[FeedbackAuditEntry]:
        """One entry per belief touched."""

@final
@type_check_only
class FeedbackAuditEntry:
    """One belief changed by the feedback pass: what was asked, what was applied, before and after.

    Not an attribute of the module and not importable: take the class from an
    instance, type(report.feedback.entries[0]).
    """
    @property
    def belief_id(self) -> str:
        """The belief."""
    @property
    def source_kind(self) -> str:
        """What moved it: "causal" (a causal pattern) or "policy" (a policy hint)."""
    @property
    def source_id(self) -> str:
        """The id of that pattern or hint."""
    @property
    def reason(self) -> str:
        """Why."""
    @property
    def delta_requested(self) -> float:
        """The confidence change asked for."""
    @property
    def delta_applied(self) -> float:
        """The change the guards let through."""
    @property
    def confidence_before(self) -> float:
        """Confidence before."""
    @property
    def confidence_after(self) -> float:
        """Confidence after."""
    @property
    def volatility_before(self) -> float:
        """Volatility before."""
    @property
    def volatility_after(self) -> float:
        """Volatility after."""
    @property
    def volatility_delta_applied(self) -> float:
        """The volatility change applied."""
    @property
    def stability_before(self) -> float:
        """Stability before."""
    @property
    def stability_after(self) -> float:
        """Stability after."""
    @property
    def stability_delta_applied(self) -> float:
        """The stability change applied."""

@final
class PhaseTimings:
    """Milliseconds per phase of one cycle; total_ms is the whole cycle, not the sum."""
    @property
    def level_fix_ms(self) -> float:
        """The level fix, in milliseconds."""
    @property
    def decay_ms(self) -> float:
        """The decay phase, in milliseconds."""
    @property
    def reflect_ms(self) -> float:
        """The promotion and archival phase, in milliseconds."""
    @property
    def epistemic_ms(self) -> float:
        """The epistemic phase, in milliseconds."""
    @property
    def insights_ms(self) -> float:
        """The insight count, in milliseconds."""
    @property
    def sdr_build_ms(self) -> float:
        """The SDR build for the layers, in milliseconds."""
    @property
    def belief_ms(self) -> float:
        """The belief phase, in milliseconds."""
    @property
    def concept_ms(self) -> float:
        """The concept phase, in milliseconds."""
    @property
    def causal_ms(self) -> float:
        """The causal phase, in milliseconds."""
    @property
    def policy_ms(self) -> float:
        """The policy phase, in milliseconds."""
    @property
    def consolidation_ms(self) -> float:
        """The consolidation phase, in milliseconds."""
    @property
    def cross_connections_ms(self) -> float:
        """The cross-connection search, in milliseconds."""
    @property
    def tasks_archival_ms(self) -> float:
        """The task reminders and rule archival, in milliseconds."""
    @property
    def total_ms(self) -> float:
        """The whole cycle, in milliseconds."""

@final
class LayerStability:
    """Per layer: ids kept, new and gone since the previous cycle, and the churn (new + dropped) /
    total.
    """
    @property
    def belief_retained(self) -> int:
        """Belief ids kept from the previous cycle."""
    @property
    def belief_new(self) -> int:
        """Belief ids new this cycle."""
    @property
    def belief_dropped(self) -> int:
        """Belief ids gone this cycle."""
    @property
    def belief_churn(self) -> float:
        """(new + dropped) / total for the belief layer."""
    @property
    def concept_retained(self) -> int:
        """Concept ids kept from the previous cycle."""
    @property
    def concept_new(self) -> int:
        """Concept ids new this cycle."""
    @property
    def concept_dropped(self) -> int:
        """Concept ids gone this cycle."""
    @property
    def concept_churn(self) -> float:
        """(new + dropped) / total for the concept layer."""
    @property
    def causal_retained(self) -> int:
        """Causal ids kept from the previous cycle."""
    @property
    def causal_new(self) -> int:
        """Causal ids new this cycle."""
    @property
    def causal_dropped(self) -> int:
        """Causal ids gone this cycle."""
    @property
    def causal_churn(self) -> float:
        """(new + dropped) / total for the causal layer."""
    @property
    def policy_retained(self) -> int:
        """Policy ids kept from the previous cycle."""
    @property
    def policy_new(self) -> int:
        """Policy ids new this cycle."""
    @property
    def policy_dropped(self) -> int:
        """Policy ids gone this cycle."""
    @property
    def policy_churn(self) -> float:
        """(new + dropped) / total for the policy layer."""

@final
@type_check_only
class ConceptSurfaceTelemetry:
    """How the concept surface was used since the previous cycle.

    Not an attribute of the module and not importable: take the class from an
    instance, type(report.concept_surface) of a MaintenanceReport `report`.
    """
    @property
    def mode(self) -> str:
        """The concept surface mode: "Off", "Inspect" or "Limited"."""
    @property
    def surfaced_concepts_available(self) -> int:
        """Concepts the surface can show."""
    @property
    def surfaced_namespaces(self) -> int:
        """Namespaces with surfaced concepts."""
    @property
    def global_calls_since_last_cycle(self) -> int:
        """get_surfaced_concepts calls."""
    @property
    def namespace_calls_since_last_cycle(self) -> int:
        """get_surfaced_concepts_for_namespace calls."""
    @property
    def record_calls_since_last_cycle(self) -> int:
        """Per-record annotation requests."""
    @property
    def concepts_returned_since_last_cycle(self) -> int:
        """Concepts returned."""
    @property
    def record_annotations_returned_since_last_cycle(self) -> int:
        """Concepts returned as annotations of records."""

@final
@type_check_only
class MaintenanceHotspots:
    """The sizes that drove a cycle's cost, and the phase that took longest.

    Not an attribute of the module and not importable: take the class from an
    instance, type(report.hotspots) of a MaintenanceReport `report`.
    """
    @property
    def records_before_cycle(self) -> int:
        """Records in memory before the cycle."""
    @property
    def records_after_cycle(self) -> int:
        """Records in memory after it."""
    @property
    def belief_snapshot_records(self) -> int:
        """Records the belief phase read."""
    @property
    def sdr_source_bytes(self) -> int:
        """Bytes of text encoded to SDRs."""
    @property
    def sdr_vectors_built(self) -> int:
        """SDR vectors the layers used."""
    @property
    def sdr_vectors_computed(self) -> int:
        """Of those, computed anew."""
    @property
    def sdr_vectors_reused(self) -> int:
        """Of those, reused."""
    @property
    def belief_total_beliefs(self) -> int:
        """Beliefs after the belief phase."""
    @property
    def belief_total_hypotheses(self) -> int:
        """Hypotheses after the belief phase."""
    @property
    def concept_pairwise_comparisons(self) -> int:
        """Seed pairs the concept phase compared."""
    @property
    def concept_partitions_with_multiple_seeds(self) -> int:
        """Concept partitions with more than one seed."""
    @property
    def causal_edges_found(self) -> int:
        """Causal edges found."""
    @property
    def causal_explicit_edges_found(self) -> int:
        """Causal edges from explicit links."""
    @property
    def causal_temporal_edges_found(self) -> int:
        """Causal edges from records close in time."""
    @property
    def causal_temporal_namespaces_scanned(self) -> int:
        """Namespaces scanned for temporal edges."""
    @property
    def causal_temporal_pairs_considered(self) -> int:
        """Record pairs considered."""
    @property
    def causal_temporal_pairs_skipped_by_budget(self) -> int:
        """Pairs skipped by the work budget."""
    @property
    def causal_temporal_edges_capped(self) -> int:
        """Temporal edges left out by the cap."""
    @property
    def causal_temporal_namespaces_hit_cap(self) -> int:
        """Namespaces that reached the cap."""
    @property
    def policy_seeds_found(self) -> int:
        """Seeds of the policy phase."""
    @property
    def cross_connections_found(self) -> int:
        """Cross-connection lines found."""
    @property
    def task_reminders_found(self) -> int:
        """Task reminders found."""
    @property
    def dominant_phase(self) -> str:
        """The phase that took longest."""
    @property
    def dominant_phase_ms(self) -> float:
        """Its time in milliseconds."""
    @property
    def dominant_phase_share(self) -> float:
        """Its share of the whole cycle, 0 to 1."""

@final
class ReflectionSummary:
    """A cycle's findings: overdue tasks, unresolved contradictions, trend tension
    (reflection_summaries.json keeps the newest 16).
    """
    @property
    def timestamp(self) -> str:
        """When the cycle ran (ISO 8601, UTC)."""
    @property
    def digest(self) -> str:
        """One line summing the findings."""
    @property
    def dominant_phase(self) -> str:
        """The cycle's longest phase."""
    @property
    def report(self) -> ReflectionJobReport:
        """The jobs run and their counts."""
    @property
    def findings(self) -> list[ReflectionFinding]:
        """The findings, at most six, highest score first."""

@final
class ReflectionJobReport:
    """How many reflection jobs ran and what they found."""
    @property
    def jobs_run(self) -> int:
        """Reflection jobs run."""
    @property
    def blocker_findings(self) -> int:
        """Active scheduled tasks found overdue."""
    @property
    def contradiction_findings(self) -> int:
        """Unresolved contradiction clusters found."""
    @property
    def trend_findings(self) -> int:
        """Findings of a worsening maintenance trend."""
    @property
    def total_findings(self) -> int:
        """All findings."""
    @property
    def capped(self) -> bool:
        """True when findings were left out by the cap."""

@final
class ReflectionFinding:
    """One reflection finding."""
    @property
    def kind(self) -> str:
        """"repeated_blocker", "unresolved_contradiction" or "trend_tension"."""
    @property
    def namespace(self) -> str:
        """The namespace it concerns."""
    @property
    def title(self) -> str:
        """A short title."""
    @property
    def detail(self) -> str:
        """What was found."""
    @property
    def related_ids(self) -> list[str]:
        """Ids of the records or layer items concerned."""
    @property
    def score(self) -> float:
        """How strong the finding is."""
    @property
    def severity(self) -> str:
        """"low", "medium" or "high"."""

@final
class ReflectionDigest:
    """A digest of the newest reflection summaries."""
    @property
    def summary_count(self) -> int:
        """Summaries looked at."""
    @property
    def total_findings(self) -> int:
        """Their findings."""
    @property
    def high_severity_findings(self) -> int:
        """Findings of high severity."""
    @property
    def latest_timestamp(self) -> str:
        """The newest summary's time."""
    @property
    def latest_dominant_phase(self) -> str:
        """The newest cycle's longest phase."""
    @property
    def kinds(self) -> list[ReflectionKindSummary]:
        """One rollup per kind of finding."""
    @property
    def namespaces(self) -> list[str]:
        """The namespaces concerned."""
    @property
    def top_findings(self) -> list[ReflectionFinding]:
        """The strongest findings."""

@final
class ReflectionKindSummary:
    """The findings of one kind across the newest reflection summaries."""
    @property
    def kind(self) -> str:
        """The kind."""
    @property
    def count(self) -> int:
        """Findings of it."""
    @property
    def high_severity_count(self) -> int:
        """Of high severity."""
    @property
    def avg_score(self) -> float:
        """Their mean score."""

@final
class MaintenanceTrendSnapshot:
    """The figures of one maintenance cycle kept for trends (maintenance_trends.json)."""
    @property
    def timestamp(self) -> str:
        """When the cycle ran (ISO 8601, UTC)."""
    @property
    def total_records(self) -> int:
        """Records in memory when the cycle began."""
    @property
    def records_archived(self) -> int:
        """Records archived by the rules."""
    @property
    def insights_found(self) -> int:
        """Insights counted."""
    @property
    def volatile_records(self) -> int:
        """Records left volatile."""
    @property
    def belief_churn(self) -> float:
        """The belief layer's churn."""
    @property
    def causal_rejection_rate(self) -> float:
        """Share of causal candidates rejected."""
    @property
    def policy_suppression_rate(self) -> float:
        """Share of policy hints suppressed."""
    @property
    def feedback_beliefs_touched(self) -> int:
        """Beliefs the feedback pass changed."""
    @property
    def feedback_net_confidence_delta(self) -> float:
        """Sum of its confidence changes."""
    @property
    def feedback_net_volatility_delta(self) -> float:
        """Sum of its volatility changes."""
    @property
    def correction_events(self) -> int:
        """Hand corrections since the previous cycle."""
    @property
    def cumulative_corrections(self) -> int:
        """Hand corrections so far."""
    @property
    def cycle_time_ms(self) -> float:
        """The cycle's time in milliseconds."""
    @property
    def dominant_phase(self) -> str:
        """The phase that took longest."""

@final
class MaintenanceTrendSummary:
    """Averages over the kept maintenance cycles."""
    @property
    def snapshot_count(self) -> int:
        """Cycles kept."""
    @property
    def recent(self) -> list[MaintenanceTrendSnapshot]:
        """The most recent snapshots, oldest first."""
    @property
    def avg_belief_churn(self) -> float:
        """Mean belief churn."""
    @property
    def avg_causal_rejection_rate(self) -> float:
        """Mean causal rejection rate."""
    @property
    def avg_policy_suppression_rate(self) -> float:
        """Mean policy suppression rate."""
    @property
    def avg_cycle_time_ms(self) -> float:
        """Mean cycle time."""
    @property
    def avg_correction_events(self) -> float:
        """Mean hand corrections per cycle."""
    @property
    def total_corrections_in_window(self) -> int:
        """Hand corrections over the kept cycles."""
    @property
    def latest_dominant_phase(self) -> str:
        """The newest cycle's longest phase."""

@final
class PolicyPressureArea:
    """How much advice the policy hints of one namespace and domain give."""
    @property
    def namespace(self) -> str:
        """The namespace."""
    @property
    def domain(self) -> str:
        """The domain."""
    @property
    def advisory_pressure(self) -> float:
        """How much advice its hints give, weighed by strength."""
    @property
    def active_hints(self) -> int:
        """Hints in force."""
    @property
    def suppressed_hints(self) -> int:
        """Hints suppressed."""
    @property
    def rejected_hints(self) -> int:
        """Hints rejected."""
    @property
    def strongest_hint_id(self) -> str:
        """The strongest hint."""
    @property
    def strongest_action_kind(self) -> str:
        """Its action kind."""
    @property
    def strongest_policy_strength(self) -> float:
        """Its strength."""

@final
class PolicyLifecycleSummary:
    """Policy hints counted by state, in total, per action kind and per domain."""
    @property
    def total_hints(self) -> int:
        """All hints."""
    @property
    def active_hints(self) -> int:
        """Hints in force (stable or candidate)."""
    @property
    def stable_hints(self) -> int:
        """Stable hints."""
    @property
    def candidate_hints(self) -> int:
        """Candidate hints."""
    @property
    def suppressed_hints(self) -> int:
        """Suppressed hints."""
    @property
    def rejected_hints(self) -> int:
        """Rejected hints."""
    @property
    def avg_policy_strength(self) -> float:
        """Mean strength."""
    @property
    def avg_risk_score(self) -> float:
        """Mean risk score."""
    @property
    def action_summaries(self) -> list[PolicyActionSummary]:
        """Per action kind."""
    @property
    def domain_summaries(self) -> list[PolicyDomainSummary]:
        """Per namespace and domain."""

@final
class PolicyActionSummary:
    """Policy hints of one action kind counted by state."""
    @property
    def action_kind(self) -> str:
        """The action kind."""
    @property
    def total_hints(self) -> int:
        """All hints."""
    @property
    def stable_hints(self) -> int:
        """Stable hints."""
    @property
    def candidate_hints(self) -> int:
        """Candidate hints."""
    @property
    def suppressed_hints(self) -> int:
        """Suppressed hints."""
    @property
    def rejected_hints(self) -> int:
        """Rejected hints."""
    @property
    def avg_policy_strength(self) -> float:
        """Mean strength."""
    @property
    def avg_risk_score(self) -> float:
        """Mean risk score."""

@final
class PolicyDomainSummary:
    """Policy hints of one namespace and domain counted by state."""
    @property
    def namespace(self) -> str:
        """The namespace."""
    @property
    def domain(self) -> str:
        """The domain."""
    @property
    def total_hints(self) -> int:
        """All hints."""
    @property
    def active_hints(self) -> int:
        """Hints in force (stable or candidate)."""
    @property
    def stable_hints(self) -> int:
        """Stable hints."""
    @property
    def candidate_hints(self) -> int:
        """Candidate hints."""
    @property
    def suppressed_hints(self) -> int:
        """Suppressed hints."""
    @property
    def rejected_hints(self) -> int:
        """Rejected hints."""
    @property
    def avg_policy_strength(self) -> float:
        """Mean strength."""
    @property
    def avg_risk_score(self) -> float:
        """Mean risk score."""
    @property
    def advisory_pressure(self) -> float:
        """How much advice its hints give."""

@final
class ContradictionCluster:
    """Unstable beliefs of one namespace linked by a shared record or tag."""
    @property
    def id(self) -> str:
        """The cluster id."""
    @property
    def namespace(self) -> str:
        """Its namespace."""
    @property
    def belief_ids(self) -> list[str]:
        """Its beliefs."""
    @property
    def belief_keys(self) -> list[str]:
        """Their keys."""
    @property
    def record_ids(self) -> list[str]:
        """The records they rest on."""
    @property
    def shared_tags(self) -> list[str]:
        """The tags those share."""
    @property
    def unresolved_belief_count(self) -> int:
        """Beliefs without a winner."""
    @property
    def high_volatility_belief_count(self) -> int:
        """Beliefs of volatility 0.2 or more."""
    @property
    def avg_volatility(self) -> float:
        """Mean volatility."""
    @property
    def avg_stability(self) -> float:
        """Mean stability."""
    @property
    def total_conflict_mass(self) -> float:
        """Conflict summed over its beliefs."""
    @property
    def max_conflict_mass(self) -> float:
        """The largest conflict."""

@final
class BeliefInstabilitySummary:
    """How settled the belief layer is."""
    @property
    def total_beliefs(self) -> int:
        """Beliefs."""
    @property
    def resolved(self) -> int:
        """With a winner."""
    @property
    def unresolved(self) -> int:
        """Without one."""
    @property
    def singleton(self) -> int:
        """With one hypothesis."""
    @property
    def empty(self) -> int:
        """With none."""
    @property
    def contradiction_cluster_count(self) -> int:
        """Contradiction clusters (at most 20 counted)."""
    @property
    def high_volatility_count(self) -> int:
        """Beliefs of volatility 0.2 or more."""
    @property
    def low_stability_count(self) -> int:
        """Beliefs of stability 1.0 or less."""
    @property
    def avg_volatility(self) -> float:
        """Mean volatility."""
    @property
    def avg_stability(self) -> float:
        """Mean stability."""
    @property
    def volatility_bands(self) -> BeliefVolatilityBands:
        """Beliefs by volatility band."""

@final
class BeliefVolatilityBands:
    """Beliefs counted by volatility: low below 0.05, medium below 0.2, high from 0.2."""
    @property
    def low(self) -> int:
        """Below 0.05."""
    @property
    def medium(self) -> int:
        """0.05 to 0.2."""
    @property
    def high(self) -> int:
        """0.2 and up."""

@final
class SalienceSummary:
    """How the records spread over salience."""
    @property
    def total_records(self) -> int:
        """Records held."""
    @property
    def high_salience_count(self) -> int:
        """Records of salience 0.7 or more."""
    @property
    def avg_salience(self) -> float:
        """Mean salience."""
    @property
    def max_salience(self) -> float:
        """Highest salience."""
    @property
    def bands(self) -> SalienceBands:
        """Records by salience band."""

@final
class SalienceBands:
    """Records counted by salience: low below 0.3, medium below 0.7, high from 0.7."""
    @property
    def low(self) -> int:
        """Below 0.3."""
    @property
    def medium(self) -> int:
        """0.3 to 0.7."""
    @property
    def high(self) -> int:
        """0.7 and up."""

@final
class MemoryHealthDigest:
    """One page of the store's health, with the issues an operator should review first."""
    @property
    def total_records(self) -> int:
        """Records held."""
    @property
    def startup_has_recovery_warnings(self) -> bool:
        """True when the open needed to recover a file."""
    @property
    def high_salience_record_count(self) -> int:
        """Records of salience 0.7 or more."""
    @property
    def avg_salience(self) -> float:
        """Mean salience."""
    @property
    def max_salience(self) -> float:
        """Highest salience."""
    @property
    def reflection_summary_count(self) -> int:
        """Reflection summaries looked at."""
    @property
    def reflection_high_severity_findings(self) -> int:
        """Their high-severity findings."""
    @property
    def contradiction_cluster_count(self) -> int:
        """Contradiction clusters."""
    @property
    def high_volatility_belief_count(self) -> int:
        """Beliefs of volatility 0.2 or more."""
    @property
    def low_stability_belief_count(self) -> int:
        """Beliefs of stability 1.0 or less."""
    @property
    def recent_correction_count(self) -> int:
        """Newest correction entries looked at."""
    @property
    def suppressed_policy_hint_count(self) -> int:
        """Suppressed policy hints."""
    @property
    def rejected_policy_hint_count(self) -> int:
        """Rejected policy hints."""
    @property
    def policy_pressure_area_count(self) -> int:
        """Namespaces and domains with policy pressure."""
    @property
    def maintenance_trend_direction(self) -> str:
        """"improving", "stable", "worsening" or "insufficient_data" (fewer than two cycles)."""
    @property
    def latest_dominant_phase(self) -> str:
        """The newest cycle's longest phase."""
    @property
    def top_issues(self) -> list[OperatorReviewIssue]:
        """The issues to review first, most pressing first."""

@final
class OperatorReviewIssue:
    """One thing to look at: what kind of issue, on which target, how pressing."""
    @property
    def kind(self) -> str:
        """"belief_instability", "contradiction_cluster", "reflection_finding",
        "high_salience_record", "policy_pressure" or "recent_correction".
        """
    @property
    def target_id(self) -> str:
        """The belief, cluster, record or other item concerned."""
    @property
    def namespace(self) -> str:
        """Its namespace."""
    @property
    def title(self) -> str:
        """A short title."""
    @property
    def score(self) -> float:
        """How pressing."""
    @property
    def severity(self) -> str:
        """"low", "medium" or "high"."""

@final
class SurfacedConcept:
    """A stable concept as shown to callers: key terms, confidence and the records it rests on."""
    @property
    def id(self) -> str:
        """The concept id."""
    @property
    def key(self) -> str:
        """Its canonical key."""
    @property
    def state(self) -> str:
        """"stable" or "candidate"."""
    @property
    def namespace(self) -> str:
        """Its namespace."""
    @property
    def semantic_type(self) -> str:
        """The semantic type of its records."""
    @property
    def core_terms(self) -> list[str]:
        """Frequent terms its beliefs share."""
    @property
    def shell_terms(self) -> list[str]:
        """Terms found in some of its beliefs only."""
    @property
    def tags(self) -> list[str]:
        """Tags of its records."""
    @property
    def abstraction_score(self) -> float:
        """How general it is."""
    @property
    def confidence(self) -> float:
        """Mean confidence of its beliefs."""
    @property
    def cluster_size(self) -> int:
        """Beliefs in its cluster."""
    @property
    def support_mass(self) -> float:
        """Support summed over its beliefs."""
    @property
    def belief_ids(self) -> list[str]:
        """Its beliefs."""
    @property
    def record_ids(self) -> list[str]:
        """Its records."""

@final
class SurfacedPolicyHint:
    """An advisory policy hint as shown to callers."""
    @property
    def id(self) -> str:
        """The hint id."""
    @property
    def state(self) -> str:
        """"stable" or "candidate"."""
    @property
    def action_kind(self) -> str:
        """"prefer", "recommend", "verify_first", "avoid" or "warn"."""
    @property
    def namespace(self) -> str:
        """Its namespace."""
    @property
    def domain(self) -> str:
        """Its domain."""
    @property
    def recommendation(self) -> str:
        """The advice."""
    @property
    def policy_strength(self) -> float:
        """Its strength."""
    @property
    def confidence(self) -> float:
        """Its confidence."""
    @property
    def risk_score(self) -> float:
        """The risk it guards against."""
    @property
    def trigger_causal_ids(self) -> list[str]:
        """Causal patterns that triggered it."""
    @property
    def trigger_concept_ids(self) -> list[str]:
        """Concepts that triggered it."""
    @property
    def trigger_belief_ids(self) -> list[str]:
        """Beliefs that triggered it."""
    @property
    def supporting_record_ids(self) -> list[str]:
        """Records it rests on."""
    @property
    def evidence_source_floor(self) -> str:
        """The least trusted source type among its evidence."""
    @property
    def untrusted_evidence(self) -> bool:
        """True when it rests on evidence less trusted than first-hand ("recorded"); such hints go
        no further than verify_first.
        """

@final
class RelationEdge:
    """One typed relation between two records, as an edge."""
    @property
    def source_record_id(self) -> str:
        """The record the edge runs from."""
    @property
    def target_record_id(self) -> str:
        """The record the edge runs to."""
    @property
    def relation_type(self) -> str:
        """The relation type, e.g. "family.sister", "belongs_to_project" or a caller's type."""
    @property
    def weight(self) -> float:
        """The link weight, 0 to 1."""
    @property
    def namespace(self) -> str:
        """The namespace of both records."""
    @property
    def structural(self) -> bool:
        """True for a structural type: "family.*" or "belongs_to_project"."""

@final
class RelationDigest:
    """One record and its typed relations."""
    @property
    def anchor_record_id(self) -> str:
        """The record described."""
    @property
    def namespace(self) -> str:
        """Its namespace."""
    @property
    def anchor_tags(self) -> list[str]:
        """Its tags."""
    @property
    def anchor_content(self) -> str:
        """Its text."""
    @property
    def relation_count(self) -> int:
        """The number of its edges."""
    @property
    def structural_relations(self) -> int:
        """How many of them are structural."""
    @property
    def non_structural_relations(self) -> int:
        """How many are not."""
    @property
    def relation_types(self) -> dict[str, int]:
        """Relation type -> number of edges."""
    @property
    def linked_record_ids(self) -> list[str]:
        """The other end of each edge, once each, in edge order."""
    @property
    def edges(self) -> list[RelationEdge]:
        """The edges."""

@final
class StructuralRelation:
    """A structural relation (family or project membership) between two records."""
    @property
    def source_record_id(self) -> str:
        """The record the relation runs from."""
    @property
    def target_record_id(self) -> str:
        """The record it runs to."""
    @property
    def relation_type(self) -> str:
        """The relation type."""
    @property
    def weight(self) -> float:
        """The link weight, 0 to 1."""
    @property
    def namespace(self) -> str:
        """The namespace of both records."""
    @property
    def evidence_record_ids(self) -> list[str]:
        """Records the relation rests on; empty for relations read from the records' links."""

@final
class EntityDigest:
    """One entity: the records that share a metadata "entity_id"."""
    @property
    def entity_id(self) -> str:
        """The entity id."""
    @property
    def namespace(self) -> str:
        """The namespace of its first record."""
    @property
    def record_ids(self) -> list[str]:
        """Its records."""
    @property
    def relation_count(self) -> int:
        """The number of typed connections its records hold."""
    @property
    def tags(self) -> dict[str, int]:
        """Tag -> number of its records carrying it."""
    @property
    def levels(self) -> dict[str, int]:
        """Level name -> number of its records at that level."""

@final
class EntityRelationEdge:
    """A typed edge between two entities, held by their anchor records."""
    @property
    def source_entity_id(self) -> str:
        """The entity the edge runs from."""
    @property
    def target_entity_id(self) -> str:
        """The entity it runs to."""
    @property
    def relation_type(self) -> str:
        """The relation type."""
    @property
    def weight(self) -> float:
        """The link weight, 0 to 1."""
    @property
    def namespace(self) -> str:
        """The namespace of both anchors."""
    @property
    def source_record_id(self) -> str:
        """The source entity's record holding the edge."""
    @property
    def target_record_id(self) -> str:
        """The target entity's record."""

@final
class EntityGraphNeighbor:
    """One neighbouring entity of an entity graph digest."""
    @property
    def entity_id(self) -> str:
        """The neighbour's entity id."""
    @property
    def anchor_record_id(self) -> str:
        """Its anchor record."""
    @property
    def record_count(self) -> int:
        """The number of its records."""
    @property
    def relation_count(self) -> int:
        """How many edges lead to it."""
    @property
    def relation_types(self) -> dict[str, int]:
        """Relation type -> number of those edges."""
    @property
    def strongest_weight(self) -> float:
        """The strongest weight among them."""

@final
class EntityGraphDigest:
    """One entity with its direct neighbours, strongest first."""
    @property
    def entity(self) -> EntityDigest:
        """The entity's digest."""
    @property
    def anchor_record_id(self) -> str:
        """The entity's anchor record."""
    @property
    def neighbor_count(self) -> int:
        """The number of neighbours."""
    @property
    def relation_types(self) -> dict[str, int]:
        """Relation type -> number of the entity's edges."""
    @property
    def neighbors(self) -> list[EntityGraphNeighbor]:
        """One row per neighbouring entity, strongest weight first."""
    @property
    def edges(self) -> list[EntityRelationEdge]:
        """The entity's edges."""

@final
class PersonDigest:
    """One relative in the family graph of a namespace."""
    @property
    def namespace(self) -> str:
        """The namespace."""
    @property
    def profile_record_id(self) -> str:
        """The user profile record."""
    @property
    def person_record_id(self) -> str:
        """The relative's record."""
    @property
    def relation_type(self) -> str:
        """The family relation, e.g. "family.sister"."""
    @property
    def weight(self) -> float:
        """The link weight."""
    @property
    def person_tags(self) -> list[str]:
        """The relative's tags."""
    @property
    def person_content(self) -> str:
        """The relative's text."""

@final
class FamilyGraphSnapshot:
    """The user profile record and the relatives linked to it."""
    @property
    def namespace(self) -> str:
        """The namespace of the profile."""
    @property
    def profile_record_id(self) -> str:
        """The profile record."""
    @property
    def relation_count(self) -> int:
        """The number of relatives."""
    @property
    def relation_types(self) -> dict[str, int]:
        """Family relation -> number of relatives."""
    @property
    def members(self) -> list[FamilyRelationMember]:
        """One row per relative."""

@final
class FamilyRelationMember:
    """One relative of the family graph."""
    @property
    def record_id(self) -> str:
        """The relative's record."""
    @property
    def relation_type(self) -> str:
        """The family relation."""
    @property
    def weight(self) -> float:
        """The link weight."""
    @property
    def tags(self) -> list[str]:
        """The relative's tags."""
    @property
    def content(self) -> str:
        """The relative's text."""

@final
class ProjectDigest:
    """A project's graph, status and timeline together."""
    @property
    def graph(self) -> ProjectGraphSnapshot:
        """The anchor and members."""
    @property
    def status(self) -> ProjectStatusSnapshot:
        """The counters."""
    @property
    def timeline(self) -> ProjectTimelineSnapshot:
        """The dated entries."""

@final
class ProjectGraphSnapshot:
    """A project's anchor record and its members."""
    @property
    def project_id(self) -> str:
        """The project id."""
    @property
    def project_record_id(self) -> str:
        """The anchor record."""
    @property
    def project_topic(self) -> str:
        """The project's topic."""
    @property
    def namespace(self) -> str:
        """The anchor's namespace."""
    @property
    def member_record_ids(self) -> list[str]:
        """The members other than the anchor, ids ascending."""
    @property
    def member_tags(self) -> dict[str, int]:
        """Tag -> number of members carrying it."""
    @property
    def relation_count(self) -> int:
        """The number of members."""

@final
class ProjectStatusSnapshot:
    """Counters of a project's members by kind and state."""
    @property
    def project_id(self) -> str:
        """The project id."""
    @property
    def project_record_id(self) -> str:
        """The anchor record."""
    @property
    def project_topic(self) -> str:
        """The project's topic."""
    @property
    def namespace(self) -> str:
        """The anchor's namespace."""
    @property
    def project_status(self) -> str:
        """The project's status, e.g. "active" or "completed"."""
    @property
    def total_members(self) -> int:
        """Members other than the anchor."""
    @property
    def reports(self) -> int:
        """Research reports."""
    @property
    def scheduled_tasks(self) -> int:
        """Tasks."""
    @property
    def open_tasks(self) -> int:
        """Tasks not completed."""
    @property
    def completed_tasks(self) -> int:
        """Tasks completed (metadata "completed" or "status" says so)."""
    @property
    def todos(self) -> int:
        """Todos."""
    @property
    def open_todos(self) -> int:
        """Todos not completed."""
    @property
    def completed_todos(self) -> int:
        """Todos completed."""
    @property
    def notes(self) -> int:
        """Notes."""
    @property
    def due_tasks(self) -> int:
        """Tasks with a due date."""
    @property
    def high_priority_todos(self) -> int:
        """Todos with metadata "priority" "high"."""

@final
class ProjectTimelineSnapshot:
    """A project's members as dated entries, by due date, then creation time."""
    @property
    def project_id(self) -> str:
        """The project id."""
    @property
    def project_record_id(self) -> str:
        """The anchor record."""
    @property
    def project_topic(self) -> str:
        """The project's topic."""
    @property
    def namespace(self) -> str:
        """The anchor's namespace."""
    @property
    def total_entries(self) -> int:
        """The number of entries."""
    @property
    def overdue_entries(self) -> int:
        """Open entries due before today (UTC)."""
    @property
    def upcoming_entries(self) -> int:
        """Open entries due today or tomorrow (UTC)."""
    @property
    def open_entries(self) -> int:
        """Entries not completed."""
    @property
    def entries(self) -> list[ProjectTimelineEntry]:
        """The entries; those without a readable due date last."""

@final
class ProjectTimelineEntry:
    """One member of a project on its timeline."""
    @property
    def record_id(self) -> str:
        """The member record."""
    @property
    def content(self) -> str:
        """Its text."""
    @property
    def kind(self) -> str:
        """Its tag: "scheduled-task", "todo-item", "project-note", "research-report", else
        "project-record".
        """
    @property
    def status(self) -> str:
        """Its metadata "status" when set, else "open" or "completed"."""
    @property
    def created_at(self) -> float:
        """When it was stored, Unix seconds."""
    @property
    def due_date(self) -> str | None:
        """Its due date as stored, or None."""
    @property
    def overdue(self) -> bool:
        """True when open and due before today (UTC)."""
    @property
    def tags(self) -> list[str]:
        """Its tags."""

@final
class ConsequenceUnit:
    """One lived outcome of an action in a situation (the fields of the consequence unit dicts)."""
    @property
    def record_id(self) -> str:
        """The record holding the unit."""
    @property
    def situation(self) -> str:
        """The situation."""
    @property
    def action(self) -> str:
        """The action taken."""
    @property
    def consequence(self) -> str:
        """What happened."""
    @property
    def trust(self) -> int:
        """Read by its sign: positive supports, negative refutes."""
    @property
    def scope(self) -> list[str]:
        """Where the unit applies."""
    @property
    def provenance(self) -> list[str]:
        """Where it came from."""
    @property
    def links(self) -> dict[str, str]:
        """Linked record or belief id -> relation type."""
    @property
    def namespace(self) -> str:
        """The namespace."""
    @property
    def captured_at(self) -> float:
        """When it was captured, Unix seconds."""

@final
class ConsequencePolicyHint:
    """What to do about an action in a situation, from the verdict of the lived consequences."""
    @property
    def situation(self) -> str:
        """The situation, trimmed."""
    @property
    def action(self) -> str:
        """The action, trimmed."""
    @property
    def hint(self) -> str:
        """"avoid", "prefer" or "verify_first"."""
    @property
    def reason(self) -> str:
        """Why this hint was chosen, in words."""
    @property
    def verdict(self) -> str:
        """"supports", "refutes" or "inconclusive"."""
    @property
    def supports(self) -> int:
        """Supporting units."""
    @property
    def refutes(self) -> int:
        """Refuting units."""
    @property
    def requires_evidence(self) -> bool:
        """True when no lived consequence exists yet: verify before relying on the action."""
    @property
    def should_block(self) -> bool:
        """True when a lived refutation says not to take the action."""
    @property
    def scar(self) -> bool:
        """True when a refutation stands against later supports."""

@final
class OutcomeReceipt:
    """The durable, content-free receipt of how one attempt at a task went."""
    @property
    def schema_version(self) -> int:
        """The receipt format version."""
    @property
    def receipt_id(self) -> str:
        """The id derived from the receipt's content."""
    @property
    def task_id(self) -> str:
        """The task."""
    @property
    def lineage_id(self) -> str:
        """The lineage of attempts it belongs to."""
    @property
    def attempt_id(self) -> str:
        """The attempt."""
    @property
    def candidate_record_ids(self) -> list[str]:
        """The records the attempt was offered."""
    @property
    def selected_record_ids(self) -> list[str]:
        """The records it used."""
    @property
    def outcome(self) -> OutcomeKind:
        """The OutcomeKind."""
    @property
    def supersedes_receipt_id(self) -> str | None:
        """The receipt this one supersedes, or None."""
    @property
    def namespace(self) -> str:
        """The namespace."""
    @property
    def provenance(self) -> list[str]:
        """Provenance tokens."""
    @property
    def recorded_at_ms(self) -> int:
        """When it was recorded, Unix milliseconds."""
    @property
    def logging_policy_id(self) -> str | None:
        """The logging policy that chose the selection, or None."""
    @property
    def selected_set_probability_bps(self) -> int | None:
        """The probability of the selection, in basis points, or None."""
    @property
    def candidate_verdicts(self) -> list[CandidateOutcomeVerdict]:
        """The verifier's verdicts, by record id ascending."""
    @property
    def verifier_id(self) -> str | None:
        """The verifier, or None."""
    @property
    def integrity_digest(self) -> str:
        """The digest that makes an altered receipt fail."""

@final
class CandidateOutcomeVerdict:
    """A verifier's verdict on one candidate record of a receipt."""
    @property
    def record_id(self) -> str:
        """The candidate record."""
    @property
    def outcome(self) -> OutcomeKind:
        """The OutcomeKind for it."""

@final
class OutcomeEvaluationEvidence:
    """The optional evidence of a receipt for evaluating the selection offline."""
    @property
    def logging_policy_id(self) -> str | None:
        """The logging policy, or None."""
    @property
    def selected_set_probability_bps(self) -> int | None:
        """The probability of the selected set in basis points, or None."""
    @property
    def candidate_verdicts(self) -> list[CandidateOutcomeVerdict]:
        """The verifier's verdicts."""
    @property
    def verifier_id(self) -> str | None:
        """The verifier, or None."""

@final
class RetrievalEpisode:
    """The state of one answer from memory: candidates, opened evidence, judgement.

    Made by Vesk.start_retrieval_episode; lives only in this object. Open the evidence
    of the records the answer uses with open_verified_evidence, then ask finalize
    whether the answer may be given.
    """
    @property
    def id(self) -> str:
        """The episode id."""
    @property
    def query(self) -> str:
        """The query, as given."""
    @property
    def routes(self) -> list[Literal["timeline", "graph", "documentary"]]:
        """The enabled routes, each once, in the order timeline, graph, documentary."""
    @property
    def candidate_ids(self) -> list[str]:
        """The candidate record ids, trimmed, each once, in byte order."""
    def open_verified_evidence(
        self,
        record_id: str,
        claim_id: str,
        claim_text: str,
        route: str,
        support_keys: list[str],
        document_id: str,
        revision_id: str,
        uri: str,
        registered_source_bytes: bytes | Sequence[int],
        current_source_bytes: bytes | Sequence[int],
        byte_start: int,
        byte_end: int,
        verification_status: str = "candidate",
        answer_permission: str = "context_only",
    ) -> _EvidenceOpened:
        """Open the evidence of one candidate record: a byte span of a source document.

        The span [byte_start, byte_end) of `registered_source_bytes` (the document as
        registered) is checked against `current_source_bytes` (as it is now); evidence
        whose bytes changed is opened but blocked. `verification_status` and
        `answer_permission` ("cite", "context_only" or "block") decide whether it may be
        cited. Each record is opened once.

        Returns a dict: record_id, claim_id, route, admission, integrity_valid,
        document_id, revision_id, span_hash, support_keys, citable, reason.

        Raises ValueError, leaving the episode as it was, for an unknown route, status
        or permission, a bad span, a record that was no candidate or is already opened,
        a route not enabled, a blank claim id or support key.
        """
    def finalize(
        self, answer_present: bool, citations: list[str], atomic_claim_keys: list[str]
    ) -> _EpisodeFinalization:
        """Judge an answer (or an abstention) against the evidence opened.

        `citations` are the record ids the answer cites; `atomic_claim_keys` the claims
        it makes, each to be covered by a support key of opened evidence. Returns a
        dict: episode_id, decision ("allow", "abstain" or "block"), answer_permitted,
        reasons, citations, opened_record_ids, unsupported_claim_keys,
        unused_opened_record_ids, all_citations_opened, all_citations_citable,
        all_claims_supported. Changes nothing; the same arguments give the same answer.
        """

# ---- Configuration classes: every attribute can be read and assigned; reads
# ---- return copies; 32-bit floats read widened.

@final
class TagTaxonomy:
    """Which tags give records special treatment (identity level, volatility stamp, archival)."""
    def __new__(cls) -> TagTaxonomy:
        """The default taxonomy."""
    @property
    def identity_tags(self) -> set[str]:
        """Tags that keep a record at level Identity through the maintenance cycle's level fix.

        They do not stop decay or archival: archive_protected_tags and pinning do.
        """
    @identity_tags.setter
    def identity_tags(self, value: AbstractSet[str]) -> None: ...
    @property
    def stable_tags(self) -> set[str]:
        """Tags that stamp a new record's "volatility" metadata "stable" (no effect on decay)."""
    @stable_tags.setter
    def stable_tags(self, value: AbstractSet[str]) -> None: ...
    @property
    def volatile_tags(self) -> set[str]:
        """Tags that stamp a new record's "volatility" metadata "volatile" (no effect on decay)."""
    @volatile_tags.setter
    def volatile_tags(self, value: AbstractSet[str]) -> None: ...
    @property
    def non_identity_tags(self) -> set[str]:
        """Tags (transient or system data) with which the level fix moves an Identity record to
        Domain; a record may still be stored at Identity with them.
        """
    @non_identity_tags.setter
    def non_identity_tags(self, value: AbstractSet[str]) -> None: ...
    @property
    def consolidation_skip_tags(self) -> set[str]:
        """Tags meant to keep records out of consolidation; kept with the taxonomy, but
        consolidation does not read them at present (such records merge like any other).
        """
    @consolidation_skip_tags.setter
    def consolidation_skip_tags(self, value: AbstractSet[str]) -> None: ...
    @property
    def archive_protected_tags(self) -> set[str]:
        """Tags of records never archived automatically."""
    @archive_protected_tags.setter
    def archive_protected_tags(self, value: AbstractSet[str]) -> None: ...
    @property
    def sensitive_tags(self) -> set[str]:
        """Tags that mark a write as sensitive: the record gets an "actionable" metadata flag, as
        content with an e-mail address or a key does.
        """
    @sensitive_tags.setter
    def sensitive_tags(self, value: AbstractSet[str]) -> None: ...

@final
class TrustConfig:
    """The trust model of recall: how much each source is trusted, and the recency boost."""
    source_trust: dict[str, float]
    """Provenance source (e.g. "agent", "user-confirmed") -> base trust, 0 to 1."""
    source_authority: dict[str, float]
    """Provenance source -> authority multiplier in recall ranking."""
    recency_boost_max: float
    """The most trust a fresh record gains (default 0.2)."""
    recency_half_life_days: float
    """Half-life of the recency boost, in days (default 7)."""
    fusion_mode: str
    """How rankings are fused (see Vesk.set_recall_fusion_mode)."""
    def __new__(cls) -> TrustConfig:
        """The default trust model."""

@final
class ArchivalRule:
    """Archive records of a tag once they are old, keeping the newest few."""
    tag: str
    """The tag the rule applies to."""
    max_age_days: int
    """Age in days after which a record is archived."""
    keep_recent: int
    """The newest records always kept."""
    def __new__(cls, tag: str, max_age_days: int, keep_recent: int) -> ArchivalRule:
        """A rule for `tag`: archive after `max_age_days`, always keeping the `keep_recent` newest."""

@final
@type_check_only
class CompletedArchivalRule:
    """Archive completed items (todos, tasks) of a tag once they are old; open ones stay.

    Not an attribute of the module and not importable: take the class from an
    instance, type(MaintenanceConfig().completed_archival_rules[0]).
    """
    tag: str
    """The tag the rule applies to."""
    max_age_days: int
    """Age in days after which a completed item is archived."""
    def __new__(cls, tag: str, max_age_days: int) -> CompletedArchivalRule:
        """A rule for `tag`: archive completed items after `max_age_days`.

        Call it on the class taken from an instance, e.g.
        type(config.completed_archival_rules[0])("done-item", 30).
        """

@final
class MaintenanceConfig:
    """Settings of the maintenance cycle; pass it to Vesk.configure_maintenance."""
    decay_enabled: bool
    """Run the decay phase."""
    reflect_enabled: bool
    """Run the promotion and archival phase."""
    insights_enabled: bool
    """Count insights."""
    consolidation_enabled: bool
    """Run consolidation."""
    synthesis_enabled: bool
    """Look for cross-connection lines for the background state."""
    archival_enabled: bool
    """Apply the archival rules."""
    level_fix_interval: int
    """Run the level fix every Nth cycle (default 10)."""
    max_clusters_per_run: int
    """At most this many clusters consolidated per cycle (default 3)."""
    @property
    def archival_rules(self) -> list[ArchivalRule]:
        """Archival rules by tag (ArchivalRule)."""
    @archival_rules.setter
    def archival_rules(self, value: Sequence[ArchivalRule]) -> None: ...
    @property
    def completed_archival_rules(self) -> list[CompletedArchivalRule]:
        """Archival rules for completed items (CompletedArchivalRule)."""
    @completed_archival_rules.setter
    def completed_archival_rules(self, value: Sequence[CompletedArchivalRule]) -> None: ...
    task_tag: str
    """The tag of scheduled tasks, for reminders (default "scheduled-task")."""
    def __new__(cls) -> MaintenanceConfig:
        """The default settings."""

@final
class CircuitBreakerConfig:
    """The limits of the per-tool circuit breaker (record_tool_failure and friends).

    No method takes one at present: every store uses the defaults shown here.
    """
    failure_threshold: int
    """Failures within the window that open the breaker."""
    failure_window_secs: int
    """The window in seconds in which failures count."""
    recovery_secs: int
    """How long the breaker stays open, in seconds."""
    def __new__(cls) -> CircuitBreakerConfig:
        """The default limits: 3 failures within 600 s open the breaker for 600 s."""

@final
class PersonaTraits:
    """Trait values of a persona, each 0.0 to 1.0 (finite)."""
    warmth: float
    """Warmth."""
    curiosity: float
    """Curiosity."""
    conciseness: float
    """Conciseness."""
    humor: float
    """Humour."""
    formality: float
    """Formality."""
    def __new__(cls) -> PersonaTraits:
        """Traits with their default values."""

@final
class AgentPersona:
    """How the agent presents itself; kept by Vesk.set_persona as a system-prompt record."""
    name: str
    """The agent's name."""
    role: str
    """Its role."""
    scope: str
    """What it is there for."""
    tone: str
    """Its tone of voice."""
    motivations: str
    """What drives it."""
    @property
    def languages(self) -> list[str]:
        """Languages it speaks."""
    @languages.setter
    def languages(self, value: Sequence[str]) -> None: ...
    @property
    def catchphrases(self) -> list[str]:
        """Phrases it uses."""
    @catchphrases.setter
    def catchphrases(self, value: Sequence[str]) -> None: ...
    @property
    def avoid(self) -> list[str]:
        """Things it avoids."""
    @avoid.setter
    def avoid(self, value: Sequence[str]) -> None: ...
    traits: PersonaTraits
    """Its PersonaTraits."""
    def __new__(cls) -> AgentPersona:
        """An empty persona; set its attributes, then pass it to Vesk.set_persona."""
