#include "model/record_patch_of.h"

#include <string>
#include <string_view>

namespace vesk {
namespace {

// The fields a maintenance pass changes most, compared first: a record that
// differs in one of them is journaled whole, with no patch worked out.
bool same_numbers(const Record& a, const Record& b) {
  return a.strength == b.strength && a.volatility == b.volatility && a.support_mass == b.support_mass &&
         a.conflict_mass == b.conflict_mass && a.level == b.level && a.activation_count == b.activation_count &&
         a.confidence == b.confidence && a.last_activated == b.last_activated;
}

// The metadata entries of `after` that `before` lacks or holds differently;
// false when `before` holds a key that `after` lacks.
bool metadata_patch(const MetadataMap& before, const MetadataMap& after, StringMap& out) {
  auto b = before.begin();
  for (const auto& [key, value] : after) {
    const std::string_view k = key.view();
    if (b != before.end() && b->first.view() < k) return false;  // a key `after` lacks
    if (b != before.end() && b->first.view() == k) {
      if (b->second.view() != value.view()) out.insert_or_assign(std::string(k), std::string(value.view()));
      ++b;
    } else {
      out.insert_or_assign(std::string(k), std::string(value.view()));
    }
  }
  return b == before.end();
}

// The links of `after` that `before` lacks or holds differently, as patch
// connections; false when `before` holds a target `after` lacks, or when a
// link to set holds only one side or a weight out of [0, 1] (which a patch
// would clamp).
bool connection_patch(const RecordLinks& before, const RecordLinks& after, std::vector<TypedConnectionPatch>& out) {
  constexpr uint32_t kBoth = LinkEntry::kWeightBit | LinkEntry::kTypeBit;
  const std::vector<LinkEntry>& was = before.entries();
  size_t i = 0;
  for (const LinkEntry& e : after.entries()) {
    const LinkTargetText target = e.target.text();
    const std::string_view t = target.view();
    if (i < was.size()) {
      const LinkTargetText held = was[i].target.text();
      if (held.view() < t) return false;  // a link `after` lacks
      if (held.view() == t) {
        ++i;
        if (was[i - 1] == e) continue;
      }
    }
    if ((e.bits & kBoth) != kBoth || !(e.weight >= 0.0f && e.weight <= 1.0f)) return false;
    out.push_back({std::string(t), e.weight, std::string(e.type().view())});
  }
  return i == was.size();
}

}  // namespace

std::optional<RecordPatch> record_patch_of(const Record& before, const Record& after) {
  if (!same_numbers(before, after)) return std::nullopt;
  RecordPatch patch{after.id, {}, {}};
  if (!metadata_patch(before.metadata, after.metadata, patch.metadata)) return std::nullopt;
  if (!connection_patch(before.links(), after.links(), patch.connections)) return std::nullopt;
  if (patch.metadata.empty() && patch.connections.empty()) return std::nullopt;
  // Everything else must be as it was: the patch applied to `before` is
  // compared with `after` whole, under the same equality as the change
  // detection (a NaN anywhere makes the two differ, and the record goes
  // whole).
  Record patched = before;
  apply_record_patch(patched, patch);
  if (!(patched == after)) return std::nullopt;
  return patch;
}

}  // namespace vesk
