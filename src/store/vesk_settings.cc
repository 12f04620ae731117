// The store object's settings: the security profile, the trust model and
// fusion mode, the rerank and rendering modes, the claim rules, the text
// classifiers, the tag taxonomy and the synonyms. None of them is persisted.
#include <utility>

#include "cognitive/causal_pattern_key.h"
#include "model/debug_text.h"
#include "store/vesk.h"
#include "write/namespace_list.h"

namespace vesk {
namespace {

// Enough for a mode that stands alone: a reader needs the value itself, and no other data is
// published through it. A flag that must announce other writes needs a stronger order.
constexpr auto kRelaxed = std::memory_order_relaxed;

// Stores a parsed mode in its byte; a refused text changes nothing.
template <class Mode>
Status store_mode(std::atomic<Mode>& slot, Result<Mode> parsed) {
  if (!parsed.ok()) return parsed.status();
  slot.store(*parsed, kRelaxed);
  return Status::Ok();
}

}  // namespace

void Vesk::set_security_profile(SecurityProfile profile) {
  // The profile is stored before the caches are cleared. In the reverse order a recall running in
  // between could fill them again with results made under the old profile.
  flags_.security_profile.store(profile);
  clear_recall_caches();
}

Status Vesk::set_security_profile(std::string_view profile) {
  Result<SecurityProfile> parsed = parse_security_profile(profile);
  if (!parsed.ok()) return parsed.status();
  // The parsed value selects the overload above, which does both the store and the cache clearing,
  // so a refused text touches neither.
  set_security_profile(*parsed);
  return Status::Ok();
}

void Vesk::set_trust_config(TrustConfig config) { config_.set_trust(std::move(config)); }

Status Vesk::set_recall_fusion_mode(std::string_view mode) {
  bool known = false;
  // The match is exact, so a name that differs only in case is refused, and the error then lists
  // the accepted names. The mode and the caches change only after this check.
  for (std::string_view m : kFusionModes) known |= m == mode;
  if (!known) {
    return Status::Value("unknown fusion mode " + quote_debug(mode) + "; expected one of " +
                         quote_debug_list(kFusionModes));
  }
  config_.set_fusion_mode(std::string(mode));
  clear_recall_caches();
  return Status::Ok();
}

Status Vesk::set_belief_rerank_mode(std::string_view mode) {
  return store_mode(flags_.belief_rerank, parse_belief_rerank_mode(mode));
}

Status Vesk::set_concept_surface_mode(std::string_view mode) {
  return store_mode(flags_.concept_surface, parse_concept_surface_mode(mode));
}

Status Vesk::set_causal_rerank_mode(std::string_view mode) {
  return store_mode(flags_.causal_rerank, parse_causal_rerank_mode(mode));
}

Status Vesk::set_causal_evidence_mode(std::string_view mode) {
  Result<CausalEvidenceMode> parsed = parse_causal_evidence_mode(mode);
  if (!parsed.ok()) return parsed.status();
  // This mode lives in the causal layer and not among the atomic flags, so changing it takes the
  // layer's write lock. The text is parsed first, so a refused one never waits for that lock.
  layers_.causal.write()->evidence_mode = *parsed;
  return Status::Ok();
}

Status Vesk::set_policy_rerank_mode(std::string_view mode) {
  return store_mode(flags_.policy_rerank, parse_policy_rerank_mode(mode));
}

// Overwrites the four modes whatever they were. Switching off does not bring back earlier choices:
// a mode set by its own setter, then enabled and disabled here, ends as Off. The four stores are
// separate, so a concurrent reader can see some modes changed and others not yet. The causal
// evidence mode is left alone.
void Vesk::set_full_cognitive_stack(bool enabled) {
  flags_.belief_rerank.store(enabled ? BeliefRerankMode::Limited : BeliefRerankMode::Off, kRelaxed);
  flags_.concept_surface.store(enabled ? ConceptSurfaceMode::Limited : ConceptSurfaceMode::Off, kRelaxed);
  flags_.causal_rerank.store(enabled ? CausalRerankMode::Limited : CausalRerankMode::Off, kRelaxed);
  flags_.policy_rerank.store(enabled ? PolicyRerankMode::Limited : PolicyRerankMode::Off, kRelaxed);
}

Status Vesk::set_context_dates(std::string_view mode) {
  // The macro returns on a refused text, so the caches are cleared only when a mode was stored.
  VESK_RETURN_IF_ERROR(store_mode(flags_.context_dates, parse_context_date_mode(mode)));
  clear_recall_caches();
  return Status::Ok();
}

void Vesk::set_identity_block_enabled(bool enabled) {
  flags_.identity_block.store(enabled, kRelaxed);
  clear_recall_caches();
}

void Vesk::set_claim_rules_enabled(bool enabled) { flags_.claim_rules.store(enabled); }

void Vesk::set_claim_classifier(TextClassifierHandle classifier) {
  callbacks_.claim_classifier.set(std::move(classifier));
}

void Vesk::set_outcome_classifier(TextClassifierHandle classifier) {
  callbacks_.outcome_classifier.set(std::move(classifier));
}

void Vesk::set_taxonomy(TagTaxonomy taxonomy) { config_.set_taxonomy(std::move(taxonomy)); }

TagTaxonomy Vesk::taxonomy() const { return config_.taxonomy(); }

Result<uint64_t> Vesk::load_synonyms(const std::string& path, InterruptCheck& interrupts) {
  return indexes_.synonyms.load(env_, path, interrupts);
}

bool Vesk::has_synonyms() const { return !indexes_.synonyms.empty(); }

// The temporary read handle lives until the end of the full expression, so the record map stays
// locked for the whole listing. The qualifier picks the free function over this member of the same
// name.
std::vector<std::string> Vesk::list_namespaces() const { return vesk::list_namespaces(*records_.records.read()); }

}  // namespace vesk
