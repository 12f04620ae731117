#include "maintenance/consolidation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/string_hash.h"
#include "model/activation_count.h"
#include "model/reverse_link_index.h"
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

namespace {

// The merge step over the selected pairs, with the records as `find` gives
// them, the records linking to an id as `linkers_of` gives them, and each
// merge handed to `commit`, which answers whether it was made.
template <class Find, class LinkersOf, class Commit>
ConsolidationOutcome merge_pairs(const ConsolidationCandidates& candidates, Find&& find, LinkersOf&& linkers_of,
                                 Commit&& commit, const std::function<bool(const Record&)>& as_selected) {
  ConsolidationOutcome out;
  out.checked = candidates.checked;
  StringSet consumed;
  for (const NgramIndex::SimilarPair* p : candidates.pairs) {
    const std::string& a_id = p->first;
    const std::string& b_id = p->second;
    if (consumed.contains(a_id) || consumed.contains(b_id)) continue;
    const Record* a = find(a_id);
    const Record* b = find(b_id);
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
    for (const Record* r : linkers_of(merged_away))
      if (r->id != survivor_id) upserts.push_back(unlinked(*r, merged_away));
    if (!commit(std::move(upserts), merged_away)) continue;

    out.changed_ids.push_back(merged_away);
    consumed.insert(merged_away);
    ++out.merged;
  }
  return out;
}

// The record map as the merges planned so far would leave it, over the map
// itself, which it does not change: the records those merges replace, the
// ids they remove, and, for each id, the replaced records that link to it
// now or did once (each checked again when asked).
class PlannedMap {
 public:
  PlannedMap(const RecordMap& records, const Linkers& linkers) : records_(records), linkers_(linkers) {}

  const Record* find(std::string_view id) const {
    if (gone_.contains(id)) return nullptr;
    if (auto at = replaced_.find(id); at != replaced_.end()) return &at->second;
    return records_.find_value(id);
  }

  // As Linkers on the map the merges would leave: the records other than
  // the id's own that link to it, in map order (a merge moves no record).
  std::vector<const Record*> linkers(std::string_view id) {
    std::vector<std::pair<size_t, const Record*>> found;
    for (const Record* r : linkers_(id)) {
      if (gone_.contains(r->id) || replaced_.contains(r->id)) continue;  // replaced ones: below
      found.emplace_back(records_.order(records_.find(r->id)), r);
    }
    if (auto at = linking_.find(hash_string(id)); at != linking_.end()) {
      // Each linker once, however often it was replaced; one whose target
      // only shares the id's hash fails the test of its links.
      std::vector<uint32_t>& places = at->second;
      std::sort(places.begin(), places.end());
      places.erase(std::unique(places.begin(), places.end()), places.end());
      for (const uint32_t place : places) {
        const std::string& linker = linker_ids_[place];
        const Record* r = find(linker);
        if (!r || linker == id || !replaced_.contains(linker) || !links_to(*r, id)) continue;
        found.emplace_back(records_.order(records_.find(linker)), r);
      }
    }
    std::sort(found.begin(), found.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    std::vector<const Record*> out;
    out.reserve(found.size());
    for (const auto& entry : found) out.push_back(entry.second);
    return out;
  }

  void merge(const std::vector<Record>& upserts, const std::string& merged_away) {
    gone_.insert(merged_away);
    replaced_.erase(merged_away);
    for (const Record& r : upserts) {
      const auto [at, added] = linker_place_.try_emplace(r.id, static_cast<uint32_t>(linker_ids_.size()));
      if (added) linker_ids_.push_back(r.id);
      for (const LinkTargetText& target : link_targets(r)) {
        std::vector<uint32_t>& places = linking_[hash_string(target.view())];
        if (places.empty() || places.back() != at->second) places.push_back(at->second);
      }
      replaced_.insert_or_assign(r.id, r);
    }
  }

 private:
  const RecordMap& records_;
  const Linkers& linkers_;
  StringSet gone_;
  StringKeyMap<Record> replaced_;
  // For each link target, by its hash, the replaced records (by their place
  // in `linker_ids_`) that link to it now or did once. Kept by hash, with
  // repeats, because a pass replaces records with tens of links each many
  // times over: a set of linker names per target made that bookkeeping one
  // of the longest single-threaded parts of a cycle at a million records.
  std::vector<std::string> linker_ids_;
  StringKeyMap<uint32_t> linker_place_;
  std::unordered_map<uint64_t, std::vector<uint32_t>> linking_;
};

}  // namespace

ConsolidationOutcome merge_consolidation_candidates(const RecordMap& records,
                                                    const ConsolidationCandidates& candidates,
                                                    const Linkers& linkers, const MergeCommit& commit,
                                                    const std::function<bool(const Record&)>& as_selected) {
  return merge_pairs(
      candidates, [&](std::string_view id) { return records.find_value(id); }, linkers,
      [&](std::vector<Record> upserts, const std::string& merged_away) {
        return commit(std::move(upserts), merged_away).ok();
      },
      as_selected);
}

ConsolidationOutcome merge_consolidation_candidates_together(const RecordMap& records,
                                                             const ConsolidationCandidates& candidates,
                                                             const Linkers& linkers,
                                                             const MergeCommitTogether& commit_together,
                                                             const MergeCommit& commit,
                                                             const std::function<bool(const Record&)>& as_selected) {
  PlannedMap planned(records, linkers);
  std::vector<std::vector<Record>> upserts;
  std::vector<std::string> merged_away;
  ConsolidationOutcome out = merge_pairs(
      candidates, [&](std::string_view id) { return planned.find(id); },
      [&](std::string_view id) { return planned.linkers(id); },
      [&](std::vector<Record> next, const std::string& away) {
        planned.merge(next, away);
        upserts.push_back(std::move(next));
        merged_away.push_back(away);
        return true;
      },
      as_selected);
  if (upserts.empty() || commit_together(std::move(upserts), merged_away).ok()) return out;
  // Nothing was written and nothing changed: the pass is made again merge
  // by merge, each committed on its own, so that a journal that refuses
  // some writes still takes the others.
  return merge_consolidation_candidates(records, candidates, linkers, commit, as_selected);
}

}  // namespace vesk
