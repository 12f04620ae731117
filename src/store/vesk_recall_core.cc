// Vesk::recall_ranked and Vesk::recall_core: the one road every query-driven
// recall of a store takes (recall/recall_request.h describes its steps).
// Locks follow store/lock_order.h.
#include <memory>
#include <utility>

#include "audit/audit_action.h"
#include "base/string_hash.h"
#include "base/trace.h"
#include "recall/activation.h"
#include "recall/epistemic_rerank.h"
#include "recall/recall_candidates.h"
#include "recall/recall_pipeline.h"
#include "store/recall_embedding_ranking.h"
#include "store/log_sdr_keeper.h"
#include "store/lexical_collectors.h"
#include "store/vesk.h"

namespace vesk {

// Ranks without any bookkeeping, which recall_core adds afterwards. The read locks on the records
// and the recall index last until the return, because the view and the ranked references below it
// point into the locked map; what goes back to the caller is whole copies.
std::vector<ScoredRecord> Vesk::recall_ranked(const RecallRequest& request, double now) const {
  // The embedding function is Python code: called with no store lock held.
  std::optional<std::vector<float>> query_vector;
  // With no embedding store, or an empty one, the callback is not called and query_vector stays
  // unset, so the vector ranking gets no query.
  if (indexes_.embeddings && !indexes_.embeddings->empty()) {
    query_vector = embed_text(callbacks_.embedding_fn, request.query);
  }

  const TrustConfig trust = config_.trust();
  auto records = records_.records.read();
  auto recall_index = records_.recall_index.read();
  const std::vector<std::string> namespaces = recall_namespaces(request.namespaces);
  const RecallCandidates view(*records, *recall_index, namespaces, now);
  // view.lookup() must be handed on as it is, not as a copy: rank_candidates compares its address
  // to decide whether the batch lookup may be used too.
  return rank_candidates(request, view, view.lookup(), query_vector, trust, now);
}

// The references returned point at records of the caller's map, so the caller must keep the
// records' read lock for as long as it uses them. The four index locks taken here end with the
// call.
std::vector<ScoredRecordRef> Vesk::lexical_pipeline_refs(
    const RecallRequest& request, size_t top_k, const RecordLookup& candidates,
    const std::optional<std::vector<std::string>>& namespaces,
    const std::function<std::optional<RankedList>()>& embedding_ranking, const TrustConfig& trust, double now,
    const BatchLookup<Record>* batch_candidates) const {
  auto ngram = indexes_.ngram.read();
  auto terms = indexes_.terms.read();
  auto tags = indexes_.tags.read();
  auto id_map = records_.id_map.read();

  std::optional<RankedList> embedding;
  // The ranking callback dereferences the embedding store, so it may run only when there is one;
  // otherwise the pipeline gets an empty optional.
  if (indexes_.embeddings) embedding = embedding_ranking();

  LogSdrKeeper log_entries(*storage_);
  const SdrLookup log_sdrs = log_entries.lookup();
  // Hands out a pointer into the id map, good only while the id_map guard above is held.
  const IdMapLookup id_lookup = [&id_map](std::string_view key) -> const std::string* { return id_map->find(key); };
  const LexicalCollectors collectors =
      lexical_collectors({indexes_, *ngram, *terms, *tags, log_sdrs, id_lookup}, candidates, batch_candidates);
  const RecallPipelineInput in{.query = request.query,
                               .top_k = top_k,
                               .expand_connections = request.expand_connections,
                               .min_strength = request.min_strength,
                               .candidates = candidates,
                               .embedding = embedding,
                               .trust = trust,
                               .namespaces = namespaces,
                               .now = now};
  return recall_pipeline_refs(in, collectors);
}

std::vector<ScoredRecord> Vesk::rank_candidates(const RecallRequest& request, const RecallCandidates& view,
                                                const RecordLookup& candidates,
                                                const std::optional<std::vector<float>>& query_vector,
                                                const TrustConfig& trust, double now) const {
  const size_t k = recall_candidate_count(request.top_k);
  std::vector<ScoredRecord> results;
  {
    // The batch lookup belongs to the view, so it goes along only when the candidates are the
    // view's own lookup; with any other lookup the collectors get null.
    const std::vector<ScoredRecordRef> refs = lexical_pipeline_refs(
        request, k, candidates, request.namespaces,
        [&] { return recall_embedding_ranking(*indexes_.embeddings, view, query_vector, k); }, trust, now,
        &candidates == &view.lookup() ? &view.batch_lookup() : nullptr);

    // The pipeline ranks twice the results wanted; the rerank and the drop of
    // losing hypotheses read only each result's id and content, so they run
    // on copies of those two, and only the records of the results kept are
    // copied whole. The layers' locks come after the records' (lock_order.h).
    auto beliefs = layers_.beliefs.read();
    auto concepts = layers_.concepts.read();
    auto causal = layers_.causal.read();
    auto policies = layers_.policies.read();
    const RerankContext context = flags_.rerank_context(*beliefs, *concepts, *causal, *policies);
    std::vector<ScoredRecord> ranked;
    ranked.reserve(refs.size());
    StringKeyMap<const ScoredRecordRef*> by_id;
    // These light copies leave every other field at its default, so a rerank step that starts to
    // read another field must have it copied here first.
    for (const ScoredRecordRef& r : refs) {
      ScoredRecord& light = ranked.emplace_back();
      light.score = r.score;
      light.record.id = r.record->id;
      light.record.content = r.record->content;
      by_id.emplace(r.record->id, &r);
    }
    epistemic_rerank(ranked, request.top_k, context);
    // Dropping comes before the cut so that lower results can move up: with top_k 20 and 40
    // ranked, losing 3 leaves 37, still enough for a full 20. Cutting first would return 17 if all
    // 3 stood in the top 20.
    if (context.belief_mode == BeliefRerankMode::Limited) drop_losing_hypotheses(ranked, *beliefs);
    if (ranked.size() > request.top_k) ranked.resize(request.top_k);
    results.reserve(ranked.size());
    for (const ScoredRecord& light : ranked) {
      // The rerank may change the order, so the full record is found by id, not by position. The
      // lookup is not checked: the steps above may reorder or remove results but must not bring in
      // a new id.
      const ScoredRecordRef& r = *by_id.find(light.record.id)->second;
      // The score is the one after the rerank, while pre_trust_score still comes from the
      // pipeline.
      ScoredRecord& out = results.emplace_back(light.score, *r.record);
      out.pre_trust_score = r.pre_trust_score;
    }
  }
  return results;
}

// The ranking's read locks are gone once recall_ranked returns, which lets the activity step take
// write locks on the same records. The results were copied before that step.
std::vector<ScoredRecord> Vesk::recall_core(const RecallRequest& request) {
  VESK_SPAN(span, "recall_core", "vesk::recall", trace::Level::Info, trace::field("query", request.query),
            trace::field("expand_connections", request.expand_connections),
            trace::field("session_id", request.session_id), trace::field("namespaces", namespaces_field(request.namespaces)),
            trace::field("top_k", request.top_k), trace::field("min_strength", request.min_strength));
  std::vector<ScoredRecord> results = recall_ranked(request, env_.now_seconds());

  const RecallActivityTargets targets = recall_activity_targets();
  std::optional<std::string_view> session;
  if (request.session_id) session = *request.session_id;
  record_recall_activity(targets, results, request.query, session);
  return results;
}

// The lifecycle hold moves into the returned targets, so it lasts as long as they do: in
// recall_core, until the activity is recorded and the function ends. Whether it was obtained is
// noted in `active` before the move.
RecallActivityTargets Vesk::recall_activity_targets() {
  LifecycleGate::Hold hold = lifecycle_.hold();
  const bool active = static_cast<bool>(hold);
  return RecallActivityTargets{
      .records_and_sessions =
          [this](const ActivationStep& step) {
            // Both write locks are taken anew for each step and released when it returns, records
            // before sessions.
            auto records = records_.records.write();
            auto sessions = recall_.sessions.write();
            // Links change in place: the tables that follow links hear of it.
            step([&](std::string_view id) -> Record* { return records_.find_for_link_change(records, id); },
                 *sessions);
          },
      .audit_retrieve = audit_ ? RetrieveAuditHook([this](std::string_view preview, uint64_t count) {
        return audit_->append_audit_entry(AuditAction::Retrieve{std::string(preview), count});
      })
                               : RetrieveAuditHook(),
      .pending = recall_.pending_activations,
      .plasticity = layers_.plasticity,
      .now = [this] { return env_.now_seconds(); },
      .active = active,
      .hold = std::move(hold),
  };
}

}  // namespace vesk
