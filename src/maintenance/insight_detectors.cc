/*
 * Scans the record map with independent detector functions, which push their findings into an
 * InsightSink that either builds each insight or merely counts it. The listing entry points run
 * their detectors one after another into one collecting sink, so call order is list order. The
 * counting entry point runs the detectors side by side with separate sinks and adds up the
 * results. Ids and tags gathered on the way are mostly views into the map, which must therefore
 * stay unchanged until the call returns.
 */
#include "maintenance/insight_detectors.h"

#include <tbb/parallel_invoke.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "base/string_hash.h"
#include "maintenance/cross_domain_insights.h"
#include "maintenance/insight_sink.h"

namespace vesk {
namespace {

// Inclusive strength floor of the contradiction and stale groups. The hot group applies none, so a
// record of strength 0.01 can still be hot.
constexpr float kLive = 0.05f;
// Counts links, not records: ten links after the root make eleven ids, and deeper descendants are
// left out.
constexpr size_t kMaxChainLinks = 10;

std::string count_text(size_t n) { return std::to_string(n); }

// One insight over a group of records: emitted only when the group is not
// empty, with the group's size as its "count".
template <class Describe>
void emit_group(InsightSink& sink, std::vector<std::string_view>&& ids, const char* type, InsightSeverity severity,
                InsightPhase phase, Describe&& describe) {
  if (ids.empty()) return;
  // The builder runs inside emit() or not at all, so the references it captures never outlive this
  // call.
  sink.emit([&] {
    Insight in = new_insight(type, severity, phase);
    in.record_ids.assign(ids.begin(), ids.end());
    in.description = describe(ids.size());
    in.evidence.emplace_back("count", count_text(ids.size()));
    return in;
  });
}

void record_health(const RecordMap& records, InsightSink& sink) {
  std::vector<std::string_view> risks, candidates;
  for (const auto& [id, r] : records) {
    // The two strength ranges do not meet, so a record joins at most one group: 0.10 is a risk,
    // 0.8 with 5 activations a candidate, 0.4 neither.
    if (r.strength >= 0.05f && r.strength < 0.15f) risks.push_back(id);
    if (r.activation_count >= 5 && r.strength >= 0.7f && r.level != Level::Identity) candidates.push_back(id);
  }
  emit_group(sink, std::move(risks), "decay_risks", InsightSeverity::High, InsightPhase::RecordHealth,
             [](size_t n) { return count_text(n) + " records at risk of archival (strength < 0.15)"; });
  emit_group(sink, std::move(candidates), "promotion_candidates", InsightSeverity::Medium, InsightPhase::RecordHealth,
             [](size_t n) { return count_text(n) + " records eligible for promotion"; });
}

// The records of each tag, a record once per time it lists the tag; tags in
// the order first met.
struct TagGroups {
  // Maps a tag to its position in `groups`. A position stays valid when the vector grows and moves
  // its elements, where a pointer would not.
  StringKeyMap<size_t> index;
  std::vector<std::pair<std::string_view, std::vector<const Record*>>> groups;
};

TagGroups group_by_tag(const RecordMap& records) {
  TagGroups out;
  for (const auto& [id, r] : records) {
    for (const std::string& tag : r.tags) {
      // The size before the append is the position a new group will get, so the append must follow
      // at once. Tags a, b, a give a position 0 and b position 1, and the third lookup finds 0
      // again.
      auto [it, fresh] = out.index.try_emplace(tag, out.groups.size());
      if (fresh) out.groups.emplace_back(tag, std::vector<const Record*>());
      out.groups[it->second].second.push_back(&r);
    }
  }
  return out;
}

// Keeps order and repeats: a record that lists the tag twice appears twice in the insight's ids.
std::vector<std::string> ids_of(const std::vector<const Record*>& rs) {
  std::vector<std::string> out;
  out.reserve(rs.size());
  for (const Record* r : rs) out.push_back(r->id);
  return out;
}

void tag_clusters_and_conflicts(const TagGroups& tags, InsightSink& sink) {
  for (const auto& [tag, rs] : tags.groups) {
    if (rs.size() < 3) continue;
    sink.emit([&] {
      Insight in = new_insight("cluster", InsightSeverity::Low, InsightPhase::Relationships);
      in.record_ids = ids_of(rs);
      in.description = "Cluster around tag '" + std::string(tag) + "': " + count_text(rs.size()) + " records";
      in.evidence = {{"tag", std::string(tag)}, {"cluster_size", count_text(rs.size())}};
      return in;
    });
  }
  // A second pass over the same groups puts every conflict after every cluster; merging the loops
  // would interleave them.
  for (const auto& [tag, rs] : tags.groups) {
    bool working = false, identity = false;
    for (const Record* r : rs) {
      working = working || r->level == Level::Working;
      identity = identity || r->level == Level::Identity;
    }
    // There is no minimum group size here, so one record of each level is enough. The insight
    // lists the whole group, including records of other levels.
    if (!working || !identity) continue;
    sink.emit([&] {
      Insight in = new_insight("conflict", InsightSeverity::High, InsightPhase::Relationships);
      in.record_ids = ids_of(rs);
      in.description = "Potential conflict on '" + std::string(tag) + "': WORKING and IDENTITY records coexist";
      in.evidence = {{"tag", std::string(tag)}, {"levels", "Working+Identity"}, {"signal", "level_mismatch"}};
      return in;
    });
  }
}

// Each root yields one unbranched chain. If A causes B and C, B causes D, and the map order is A,
// B, C, D, the chain is A, B, D and C appears in none.
void causal_chains(const RecordMap& records, InsightSink& sink) {
  // Parent id -> its first child in map order. Its keys are every cause any
  // record names, whether a record holds that id or not.
  StringKeyMap<std::string_view> first_child;
  // try_emplace keeps the entry already there, so later siblings do not displace the first child.
  for (const auto& [id, r] : records)
    if (r.caused_by_id) first_child.try_emplace(*r.caused_by_id, id);
  if (first_child.empty()) return;
  for (const auto& [id, r] : records) {
    // An empty cause id counts as no cause. A root must also have a child, so a chain has at least
    // two ids. Records that cause one another in a loop have no root among them and start no
    // chain.
    if ((r.caused_by_id && !r.caused_by_id->empty()) || !first_child.contains(id)) continue;
    std::vector<std::string_view> chain{id};
    for (size_t step = 0; step < kMaxChainLinks; ++step) {
      auto child = first_child.find(chain.back());
      if (child == first_child.end()) break;
      chain.push_back(child->second);
    }
    sink.emit([&] {
      Insight in = new_insight("causal_chain", InsightSeverity::Low, InsightPhase::Relationships);
      in.record_ids.assign(chain.begin(), chain.end());
      in.description = "Causal chain of " + count_text(chain.size()) + " records";
      in.evidence = {{"chain_length", count_text(chain.size())}};
      return in;
    });
  }
}

void level_and_time_groups(const RecordMap& records, Env& env, InsightSink& sink) {
  std::vector<std::string_view> contradictions, stale, hot;
  for (const auto& [id, r] : records) {
    if (r.semantic_type == "contradiction" && r.strength >= kLive) contradictions.push_back(id);
    // Strength is tested first, so the clock is read only for records that pass the floor. Exactly
    // 14 days, 1209600 seconds, already counts as stale.
    if (r.strength >= kLive && days_since(env, r.last_activated) >= 14.0) stale.push_back(id);
  }
  // A last activation in the future gives negative days, which pass this test, so such a record is
  // hot once it has 3 activations.
  for (const auto& [id, r] : records)
    if (r.activation_count >= 3 && days_since(env, r.last_activated) < 1.0) hot.push_back(id);
  constexpr auto kRel = InsightPhase::Relationships;
  // This group and the next are written out because their evidence carries a second entry, while
  // emit_group adds only the count.
  if (!contradictions.empty()) {
    const size_t n = contradictions.size();
    sink.emit([&] {
      Insight in = new_insight("explicit_contradiction", InsightSeverity::Critical, kRel);
      in.record_ids.assign(contradictions.begin(), contradictions.end());
      in.description = count_text(n) + " records explicitly marked as contradictions \u2014 require resolution";
      in.evidence = {{"count", count_text(n)}, {"signal", "semantic_type"}};
      return in;
    });
  }
  if (!stale.empty()) {
    const size_t n = stale.size();
    sink.emit([&] {
      Insight in = new_insight("stale_topics", InsightSeverity::Low, kRel);
      in.record_ids.assign(stale.begin(), stale.end());
      in.description = count_text(n) + " records not accessed in 14+ days";
      in.evidence = {{"count", count_text(n)}, {"threshold_days", "14"}};
      return in;
    });
  }
  emit_group(sink, std::move(hot), "hot_topics", InsightSeverity::Low, kRel,
             [](size_t n) { return count_text(n) + " hot records (frequently accessed recently)"; });
}

void coactivations_and_hubs(const RecordMap& records, InsightSink& sink) {
  // The store holds millions of links: a count visits them side by side.
  visit_records_into(records, sink, [](RecordMap::const_iterator it, InsightSink& into) {
    // When counting, this body runs on several threads at once, so it may write to nothing but
    // `into`.
    const auto& [id, r] = *it;
    for (const auto& [target, weight] : r.connections) {
      // The id order reports a link held at both ends once and drops a link to itself. Writing the
      // weight test as a negated >= also skips a NaN weight.
      if (!(weight >= 0.5f) || !(id < target)) continue;
      into.emit([&] {
        Insight in = new_insight("coactivation_momentum", InsightSeverity::Low, InsightPhase::Relationships);
        in.record_ids = {id, target};
        const std::string w = fixed_decimals(weight, 2);
        in.description = "Strong co-activation between " + id + " and " + target + " (weight=" + w + ")";
        in.evidence = {{"connection_weight", w}};
        return in;
      });
    }
  });
  // Hubs are gathered in a plain loop because they all append to one vector, which the
  // side-by-side visit could not share.
  std::vector<std::string_view> hubs;
  for (const auto& [id, r] : records)
    if (r.connections.size() >= 10) hubs.push_back(id);
  emit_group(sink, std::move(hubs), "graph_hubs", InsightSeverity::Medium, InsightPhase::Relationships,
             [](size_t n) { return count_text(n) + " hub records (10+ connections)"; });
}

// The order of these calls is the order of the list. A detector added here also needs a branch and
// a sink in count_insights, or the count falls short of the list.
void relationships(const RecordMap& records, Env& env, InsightSink& sink) {
  tag_clusters_and_conflicts(group_by_tag(records), sink);
  level_and_time_groups(records, env, sink);
  coactivations_and_hubs(records, sink);
  causal_chains(records, sink);
}

std::vector<Insight> collect(const RecordMap& records, Env& env, bool health, bool rel, bool cross) {
  std::vector<Insight> out;
  InsightSink sink(&out);
  if (health) record_health(records, sink);
  if (rel) relationships(records, env, sink);
  if (cross) cross_domain_insights_into(records, env, sink);
  return out;
}

}  // namespace

// Only the clock is clamped: a clock at -5 with last_activated at 86400 gives -1.0 days.
double days_since(Env& env, double last_activated) {
  const double now = std::max(env.now_seconds(), 0.0);
  return (now - last_activated) / 86400.0;
}

// Calls record_health directly, since collect() wants an Env and this phase reads no clock.
std::vector<Insight> detect_record_health_insights(const RecordMap& records) {
  std::vector<Insight> out;
  InsightSink sink(&out);
  record_health(records, sink);
  return out;
}

std::vector<Insight> detect_relationship_insights(const RecordMap& records, Env& env) {
  return collect(records, env, false, true, false);
}

std::vector<Insight> run_insight_detectors(const RecordMap& records, Env& env) {
  return collect(records, env, true, true, true);
}

uint64_t count_insights(const RecordMap& records, Env& env) {
  // Each step counts into a sink of its own, side by side (they only read
  // the records), and the count is their sum.
  std::array<InsightSink, 5> sinks{InsightSink(nullptr), InsightSink(nullptr), InsightSink(nullptr),
                                   InsightSink(nullptr), InsightSink(nullptr)};
  uint64_t cross = 0;
  // Each branch writes only its own sink or `cross`, and parallel_invoke returns after all have
  // ended, so the sums below need no lock. Two branches receive `env` together, so what they call
  // on it must bear concurrent use.
  tbb::parallel_invoke([&] { record_health(records, sinks[0]); },
                       [&] { tag_clusters_and_conflicts(group_by_tag(records), sinks[1]); },
                       [&] { level_and_time_groups(records, env, sinks[2]); },
                       [&] { coactivations_and_hubs(records, sinks[3]); },
                       [&] { causal_chains(records, sinks[4]); },
                       [&] { cross = count_cross_domain_insights(records, env); });
  uint64_t n = cross;
  for (const InsightSink& sink : sinks) n += sink.count();
  return n;
}

}  // namespace vesk
