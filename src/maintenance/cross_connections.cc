/*
 * Walks two links out from a few seed records and writes a line for each end point the seed does
 * not link to itself. The map is only read, so the record pointers held during the scan stay
 * valid. Both limits bound the work: one caps the seeds, the other the lines.
 */
#include "maintenance/cross_connections.h"

#include "base/utf8.h"

namespace vesk {
namespace {

constexpr size_t kMaxSeeds = 10;
constexpr size_t kMaxLines = 3;
constexpr float kSeedStrengthFloor = 0.05f;
constexpr size_t kSeedBytes = 50;
constexpr size_t kBridgeBytes = 30;
constexpr size_t kTargetBytes = 50;

std::string line_for(const Record& a, const Record& b, const Record& c) {
  std::string line;
  line.append(utf8_prefix_within(a.content, kSeedBytes));
  line.append(" \u2190 ");
  line.append(utf8_prefix_within(b.content, kBridgeBytes));
  line.append(" \u2192 ");
  line.append(utf8_prefix_within(c.content, kTargetBytes));
  line.append(" (indirect connection)");
  return line;
}

}  // namespace

std::vector<std::string> find_cross_connections(const RecordMap& records) {
  std::vector<const Record*> seeds;
  for (const auto& [id, r] : records) {
    if (seeds.size() == kMaxSeeds) break;
    if (!r.connections.empty() && r.strength >= kSeedStrengthFloor) seeds.push_back(&r);
  }
  std::vector<std::string> lines;
  for (const Record* a : seeds) {
    if (lines.size() >= kMaxLines) break;
    for (const auto& [b_id, weight] : a->connections) {
      const Record* b = records.find_value(b_id.view());
      // A link may name a record that is no longer in the map, so the lookup can give null.
      if (!b || b->namespace_ != a->namespace_ || b->connections.empty()) continue;
      for (const auto& [c_id, c_weight] : b->connections) {
        if (lines.size() >= kMaxLines) break;
        // This also rejects self-links: if B links to itself, C is B, which A already links to.
        if (c_id.view() == a->id || a->connections.contains(c_id.view())) continue;
        const Record* c = records.find_value(c_id.view());
        if (!c || c->namespace_ != a->namespace_) continue;
        lines.push_back(line_for(*a, *b, *c));
      }
    }
  }
  return lines;
}

}  // namespace vesk
