// Consequence units: capture (with the belief marking it implies), reading
// back, listing, and the verdicts and hints drawn from them.
//
// Units are ordinary records (audit/consequence_record.h). Listing and
// verdicts take their candidates from the tag index ("consequence-unit")
// and put them in map order, so they cost the units, not the records, and
// answer exactly as a walk of the whole map would.
#include <algorithm>
#include <utility>

#include "audit/consequence_readout.h"
#include "audit/consequence_record.h"
#include "cognitive/surface_savers.h"
#include "model/unicode_text.h"
#include "storage/correction_entry.h"
#include "store/vesk.h"

namespace vesk {
namespace {

// The limit is clamped, never refused: with none given a listing keeps 20 units, a limit of 0
// becomes 1, and 10000 becomes 500.
constexpr uint64_t kDefaultUnitLimit = 20;
constexpr uint64_t kMaxUnitLimit = 500;

// The beliefs that the links name: a belief id (after an optional
// "belief:"), or a record id that a hypothesis owns. Each once, in link
// order.
std::vector<std::string> linked_beliefs(const BeliefEngine& engine, const StringMap& links) {
  std::vector<std::string> out;
  auto add = [&](const std::string& id) {
    // Several links can lead to one belief, say its own id and a record its hypothesis owns; only
    // the first is kept, so the caller treats each belief once.
    if (std::ranges::find(out, id) == out.end()) out.push_back(id);
  };
  for (const auto& [raw, relation] : links) {
    std::string_view target = trim_unicode_white_space(raw);
    // Seven is the length of "belief:", so "belief:b1" is looked up as "b1"; a bare "belief:"
    // leaves nothing and is passed over below.
    if (target.starts_with("belief:")) target.remove_prefix(7);
    if (target.empty()) continue;
    // Belief ids are tried first: a target that is both a belief id and a record id names the
    // belief of that id.
    if (engine.beliefs.contains(target)) {
      add(std::string(target));
      continue;
    }
    // From a record to its belief takes two steps: the record's hypothesis id, then that
    // hypothesis's belief id. The belief itself is not looked up here, so the caller must still
    // check that the engine holds it.
    auto h = engine.record_index.find(target);
    if (h == engine.record_index.end()) continue;
    auto hyp = engine.hypotheses.find(h->second);
    if (hyp != engine.hypotheses.end()) add(hyp->second.belief_id);
  }
  return out;
}

// The query must come already normalised, as get_consequence_units passes it, because only the
// unit's side is folded here. An empty query matches every unit; links and namespace are not
// searched.
bool unit_matches_query(const ConsequenceUnit& u, std::string_view query) {
  if (query.empty()) return true;
  // The unit's texts are lower-cased (ASCII) but not trimmed.
  auto lower_has = [&](const std::string& text) {
    std::string l = text;
    for (char& c : l) c = ascii_lower(c);
    return l.find(query) != std::string::npos;
  };
  if (lower_has(u.situation) || lower_has(u.action) || lower_has(u.consequence)) return true;
  return std::ranges::any_of(u.scope, lower_has) || std::ranges::any_of(u.provenance, lower_has);
}

}  // namespace

// The pointers returned point into the map passed in, so the caller must keep its lock on that map
// for as long as it uses them. The tag index's lock is needed only while the ids are gathered.
std::vector<const Record*> Vesk::consequence_unit_candidates(const RecordMap& map) const {
  std::vector<std::pair<size_t, const Record*>> found;
  {
    auto tags = indexes_.tags.read();
    tags->visit_ids_with(kConsequenceUnitTag, [&](std::string_view id) {
      auto it = map.find(id);
      // An id the tag index lists but the map does not hold is left out. The place in map order is
      // kept beside the pointer because the index's own order is not relied on.
      if (it != map.end()) found.emplace_back(map.order(it), &it->second);
      return true;
    });
  }
  std::ranges::sort(found, {}, &std::pair<size_t, const Record*>::first);
  std::vector<const Record*> out;
  out.reserve(found.size());
  for (const auto& [order, record] : found) out.push_back(record);
  return out;
}

// Works in order: check the input, store the unit as a record, link it, then mark the beliefs its
// links name. Input errors return before anything is written; a failure after the store call
// leaves the record in place, so a caller that retries adds a second unit.
Result<ConsequenceUnit> Vesk::capture_consequence(std::string_view situation, std::string_view action,
                                                  std::string_view consequence, int32_t trust,
                                                  std::optional<std::vector<std::string>> scope,
                                                  std::optional<std::vector<std::string>> provenance,
                                                  std::optional<StringMap> links,
                                                  std::optional<std::string> namespace_) {
  VESK_RETURN_IF_ERROR(check_open());
  ConsequenceUnit unit;
  unit.situation = std::string(trim_unicode_white_space(situation));
  if (unit.situation.empty()) return Status::Runtime("Consequence situation cannot be empty");
  unit.action = std::string(trim_unicode_white_space(action));
  if (unit.action.empty()) return Status::Runtime("Consequence action cannot be empty");
  unit.consequence = std::string(trim_unicode_white_space(consequence));
  if (unit.consequence.empty()) return Status::Runtime("Consequence result cannot be empty");
  unit.namespace_ = namespace_ ? std::move(*namespace_) : std::string("default");
  if (Status s = validate_namespace(unit.namespace_); !s.ok()) return s;
  // An empty list counts as no provenance given, so the unit always names at least one source.
  if (provenance && !provenance->empty()) {
    unit.provenance = std::move(*provenance);
  } else {
    unit.provenance = {"sdk:capture_consequence"};
  }
  if (scope) unit.scope = std::move(*scope);
  if (links) unit.links = std::move(*links);
  unit.trust = trust;
  unit.captured_at = env_.now_seconds();

  ConsequenceRecordFields fields = consequence_record_fields(unit);
  StoreRequest request;
  request.content = std::move(fields.content);
  request.level = Level::Decisions;
  request.tags = std::move(fields.tags);
  request.content_type = "json";
  request.source_type = "recorded";
  request.metadata = std::move(fields.metadata);
  // Two captures with the same texts are two observations, and consequence_verdict counts each
  // unit it finds.
  request.deduplicate = false;
  request.namespace_ = unit.namespace_;
  request.semantic_type = "decision";
  request.authority = WriteAuthority::TrustedCapture;
  Result<Record> stored = store_with_channel_and_validity(std::move(request));
  if (!stored.ok()) return stored.status();
  // The id exists only once the record is stored; the links and the audit reason below both need
  // it.
  unit.record_id = stored->id;

  for (const auto& [target, relation] : unit.links) {
    // A link may name a belief rather than a record, and such a target gets no connection here;
    // linked_beliefs reads it further down. A connection that fails does not fail the capture.
    if (trim_unicode_white_space(target).empty() || !get(target)) continue;
    (void)connect(unit.record_id, target, 0.8f, relation);
  }

  const ConsequencePolarity polarity = classify_consequence_outcome(unit);
  if (polarity == ConsequencePolarity::Inconclusive) return unit;

  std::vector<std::string> changed;
  {
    // The write lock is held from the first verdict change through the save, so what is saved is
    // the state these changes left.
    auto engine = layers_.beliefs.write();
    for (const std::string& id : linked_beliefs(*engine, unit.links)) {
      auto found = engine->beliefs.find(id);
      if (found == engine->beliefs.end()) continue;
      Belief* belief = &found->second;
      const WorldVerdict before = belief->world_verdict;
      // The two outcomes are not symmetric. A refutation sets Refuted whatever stood before, while
      // support only lifts EvidenceDebt to Confirmed: a belief already Refuted stays so after a
      // supporting unit, but a Confirmed one turns Refuted after a refuting unit.
      if (polarity == ConsequencePolarity::Refutes) {
        belief->world_verdict = WorldVerdict::Refuted;
      } else if (before == WorldVerdict::EvidenceDebt) {
        belief->world_verdict = WorldVerdict::Confirmed;
      }
      // A verdict that did not move keeps its last_updated and causes no save and no audit entry.
      if (belief->world_verdict == before) continue;
      belief->last_updated = env_.now_seconds();
      changed.push_back(id);
    }
    // A failed save fails the capture as every other failure of a store
    // operation does; the record and the beliefs in memory stay changed.
    if (!changed.empty()) {
      if (Status s = save_belief_store(persistence_target_, *engine, env_); !s.ok()) return s.as(ErrorKind::Runtime);
    }
  }
  if (changed.empty()) return unit;
  // Reached only when a verdict changed, and after the belief lock is released.
  clear_recall_caches();
  if (audit_) {
    const char* operation = polarity == ConsequencePolarity::Supports ? "world_confirm" : "world_refute";
    const std::string reason = "consequence_unit:" + unit.record_id;
    for (const std::string& id : changed) (void)append_correction_entry(*audit_, "belief", id, operation, reason);
  }
  return unit;
}

// Has three results: an error, the id of the captured unit, or an empty optional when the fact is
// none of the four words accepted, in which case nothing is stored.
Result<std::optional<std::string>> Vesk::record_world_fact(std::string_view situation, std::string_view action,
                                                           std::string_view fact,
                                                           std::optional<std::string> namespace_) {
  VESK_RETURN_IF_ERROR(check_open());
  const std::string word = consequence_match_text(fact);
  int32_t trust = 0;
  std::string consequence;
  if (word == "supports" || word == "support") {
    trust = 1;
    consequence = "world fact: supports";
  } else if (word == "refutes" || word == "refute") {
    trust = -1;
    consequence = "world fact: refutes";
  } else {
    return std::optional<std::string>();
  }
  // No links are passed, so this capture stores a unit but changes no belief's verdict.
  Result<ConsequenceUnit> unit = capture_consequence(situation, action, consequence, trust, std::nullopt,
                                                     std::vector<std::string>{"world:executable_judge"},
                                                     std::nullopt, std::move(namespace_));
  if (!unit.ok()) return unit.status();
  return std::optional<std::string>(std::move(unit->record_id));
}

// Empty both for an unknown id and for a record that no unit can be built from.
std::optional<ConsequenceUnit> Vesk::get_consequence_unit(std::string_view record_id) const {
  auto map = records_.records.read();
  const Record* record = map->find_value(record_id);
  if (!record) return std::nullopt;
  return build_consequence_unit(*record);
}

std::vector<ConsequenceUnit> Vesk::get_consequence_units(std::optional<std::string_view> query,
                                                         std::optional<uint64_t> limit,
                                                         std::optional<std::string_view> namespace_) const {
  const std::string q = query ? consequence_match_text(*query) : std::string();
  const size_t keep = static_cast<size_t>(std::clamp<uint64_t>(limit.value_or(kDefaultUnitLimit), 1, kMaxUnitLimit));
  std::vector<ConsequenceUnit> units;
  // Held to the end of the function, since the candidates point into the map.
  auto map = records_.records.read();
  for (const Record* record : consequence_unit_candidates(*map)) {
    if (namespace_ && record->namespace_ != *namespace_) continue;
    std::optional<ConsequenceUnit> unit = build_consequence_unit(*record);
    if (unit && unit_matches_query(*unit, q)) units.push_back(std::move(*unit));
  }
  // Newest first; units with equal capture times stay in map order. The cut comes after the sort,
  // so the units dropped are the oldest.
  std::ranges::stable_sort(units, std::greater<>(), &ConsequenceUnit::captured_at);
  if (units.size() > keep) units.resize(keep);
  return units;
}

ConsequenceVerdict Vesk::consequence_verdict(std::string_view situation, std::string_view action,
                                             std::optional<std::string_view> namespace_) const {
  const std::string s = consequence_match_text(situation);
  const std::string a = consequence_match_text(action);
  ConsequenceVerdict verdict;
  auto map = records_.records.read();
  for (const Record* record : consequence_unit_candidates(*map)) {
    if (namespace_ && record->namespace_ != *namespace_) continue;
    std::optional<ConsequenceUnit> unit = build_consequence_unit(*record);
    // Situation and action must both be equal after normalising, not merely contain the text,
    // unlike the listing's query.
    if (!unit || consequence_match_text(unit->situation) != s || consequence_match_text(unit->action) != a) continue;
    verdict.count(classify_consequence_outcome(*unit));
  }
  return verdict;
}

ConsequencePolicyHint Vesk::policy_hint(std::string_view situation, std::string_view action,
                                        std::optional<std::string_view> namespace_) const {
  // The hint gets the texts trimmed but otherwise as given; consequence_verdict normalises its own
  // copies for matching.
  return consequence_policy_hint(std::string(trim_unicode_white_space(situation)),
                                 std::string(trim_unicode_white_space(action)),
                                 consequence_verdict(situation, action, namespace_));
}

}  // namespace vesk
