#include "maintenance/consolidation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "base/string_hash.h"
#include "model/activation_count.h"
#include "model/unicode_text.h"
#include "write/record_update.h"

namespace vesk {
namespace {

// A relation type that says the two records disagree keeps them apart.
bool conflicting_relation(const std::optional<std::string>& type) {
  if (!type) return false;
  std::string lower(*type);
  for (char& c : lower) c = ascii_lower(c);
  return lower.find("contradict") != std::string::npos || lower.find("conflict") != std::string::npos ||
         lower.find("refut") != std::string::npos;
}

bool has_refutation_tag(const Record* r) {
  return r && std::find(r->tags.begin(), r->tags.end(), kRefutationTag) != r->tags.end();
}

// `r` without its links to `id`.
Record unlinked(Record r, std::string_view id) {
  r.connections.erase(id);
  r.connection_types.erase(id);
  if (r.caused_by_id && *r.caused_by_id == id) r.caused_by_id.reset();
  return r;
}

// The survivor `s` after absorbing `m`.
Record absorbed(Record s, const Record& m) {
  if (m.level > s.level) s.level = m.level;
  for (const std::string& tag : m.tags)
    if (std::find(s.tags.begin(), s.tags.end(), tag) == s.tags.end()) s.tags.push_back(tag);
  for (const auto& [target, weight] : m.connections) {
    if (std::string_view(target) == s.id) continue;
    if (s.connections.size() >= kConsolidationConnectionCap) continue;
    float& held = s.connections[target];  // 0 when new
    if (weight > held) held = weight;     // a NaN weight keeps the held one
    if (auto type = m.connection_types.find(target);
        type != m.connection_types.end() && !s.connection_types.contains(target)) {
      s.connection_types.insert_or_assign(target, type->second);
    }
  }
  s.strength = std::min(0.3f * m.strength + s.strength, 1.0f);
  s.activation_count = saturating_activations(s.activation_count, m.activation_count);
  return s;
}

}  // namespace

float consolidation_merge_score(const Record& r) {
  const float level = static_cast<float>(static_cast<uint8_t>(r.level));
  const float connections = std::min(static_cast<float>(r.connections.size()) / 50.0f, 1.0f);
  const float activations = std::min(static_cast<float>(r.activation_count) / 20.0f, 1.0f);
  const float salience = std::isnan(r.salience) ? 0.0f : std::clamp(r.salience, 0.0f, 1.0f);
  float score = 0.25f * (0.25f * level);
  score += 0.4f * r.strength;
  score += 0.2f * connections;
  score += 0.15f * activations;
  score += 0.1f * salience;
  return score;
}

uint64_t consolidation_token_digest(std::string_view text) {
  std::string joined;
  for (const std::string& token : consolidation_token_set(text)) {
    joined += std::to_string(token.size());
    joined += ':';
    joined += token;
  }
  return hash_string(joined);
}

std::vector<std::string> consolidation_token_set(std::string_view text) {
  std::vector<std::string> tokens;
  size_t run_start = 0;
  bool in_run = false;
  const auto close_run = [&](size_t end) {
    if (in_run) tokens.push_back(to_lower_full(text.substr(run_start, end - run_start)));
    in_run = false;
  };
  for (size_t i = 0; i < text.size();) {
    const size_t at = i;
    const char32_t c = next_code_point(text, i);
    if (c == U'_' || is_unicode_alphanumeric(c)) {
      if (!in_run) run_start = at;
      in_run = true;
    } else {
      close_run(at);
    }
  }
  close_run(text.size());
  std::sort(tokens.begin(), tokens.end());
  tokens.erase(std::unique(tokens.begin(), tokens.end()), tokens.end());
  return tokens;
}

ConsolidationOutcome guard_consolidation_conflicts(const RecordMap& records,
                                                   std::span<const NgramIndex::SimilarPair> pairs,
                                                   const Linkers& linkers, const MergeCommit& commit) {
  // A record stands in many pairs: its digest is made once.
  StringKeyMap<uint64_t> digests;
  const ConsolidationCandidates candidates =
      select_consolidation_candidates(pairs, [&](std::string_view id, uint32_t) -> std::optional<ConsolidationView> {
        const Record* r = records.find_value(id);
        if (!r) return std::nullopt;
        auto [at, added] = digests.try_emplace(std::string(id), 0);
        if (added) at->second = consolidation_token_digest(r->content);
        return ConsolidationView{r->namespace_, r->content, at->second};
      });
  return merge_consolidation_candidates(records, candidates, linkers, commit, [](const Record&) { return true; });
}

ConsolidationCandidates select_consolidation_candidates(std::span<const NgramIndex::SimilarPair> pairs,
                                                        const ConsolidationLookup& lookup) {
  ConsolidationCandidates out;
  // The namespace filter, on the records as the pass begins (every pair is
  // filtered before the first merge).
  for (const NgramIndex::SimilarPair& p : pairs) {
    const std::optional<ConsolidationView> a = lookup(p.first, p.first_place);
    const std::optional<ConsolidationView> b = lookup(p.second, p.second_place);
    if (a.has_value() != b.has_value() || (a && a->namespace_ != b->namespace_)) continue;
    ++out.checked;
    // A pair merges only when both records are held and their token sets
    // are equal; most pairs differ in their tokens, which the digests
    // tell without making the sets.
    if (a && a->token_digest == b->token_digest &&
        consolidation_token_set(a->content) == consolidation_token_set(b->content)) {
      out.pairs.push_back(&p);
    }
  }
  return out;
}

ConsolidationOutcome merge_consolidation_candidates(const RecordMap& records,
                                                    const ConsolidationCandidates& candidates,
                                                    const Linkers& linkers, const MergeCommit& commit,
                                                    const std::function<bool(const Record&)>& as_selected) {
  ConsolidationOutcome out;
  out.checked = candidates.checked;
  StringSet consumed;
  for (const NgramIndex::SimilarPair* p : candidates.pairs) {
    const std::string& a_id = p->first;
    const std::string& b_id = p->second;
    if (consumed.contains(a_id) || consumed.contains(b_id)) continue;
    const Record* a = records.find_value(a_id);
    const Record* b = records.find_value(b_id);
    // Both records held, as the selection read them (whose token sets it
    // found equal); the cheapest of the tests below goes first.
    if (!a || !b || !as_selected(*a) || !as_selected(*b)) continue;
    if (conflicting_relation(a->connection_type(b_id)) || conflicting_relation(b->connection_type(a_id))) continue;
    const float score_a = consolidation_merge_score(*a);
    const float score_b = consolidation_merge_score(*b);
    const bool refute_a = has_refutation_tag(a), refute_b = has_refutation_tag(b);
    if (refute_a && refute_b) continue;
    const Record* first = a;
    const Record* second = b;
    if (refute_b || (!refute_a && !(score_a >= score_b))) std::swap(first, second);
    if (!refute_a && !refute_b && source_type_rank(second->source_type) > source_type_rank(first->source_type)) {
      std::swap(first, second);
    }

    // The merge: the survivor's new form and every record that names the
    // merged-away one, without that name, go to the journal together.
    const std::string merged_away = second->id;
    const std::string survivor_id = first->id;
    std::vector<Record> upserts;
    upserts.push_back(unlinked(absorbed(*first, *second), merged_away));
    for (const Record* r : linkers(merged_away))
      if (r->id != survivor_id) upserts.push_back(unlinked(*r, merged_away));
    if (!commit(std::move(upserts), merged_away).ok()) continue;

    out.changed_ids.push_back(merged_away);
    consumed.insert(merged_away);
    ++out.merged;
  }
  return out;
}

}  // namespace vesk
