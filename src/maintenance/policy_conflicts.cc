/*
 * Groups hints by namespace and domain, indexes a group's cautionary hints by cause record, then
 * looks up the causes of its positive hints there. Each conflicting pair adds the position of its
 * losing hint to the result. The hints themselves are not changed, so the order of groups affects
 * only the order of the result.
 */
#include "maintenance/policy_conflicts.h"

#include <string>

#include "base/string_hash.h"
#include "cognitive/policy_action_word.h"

namespace vesk {
namespace {

// A namespace and a domain in one key; the length prefix keeps ("a", "bc")
// apart from ("ab", "c").
std::string group_key(const PolicyHint& h) {
  std::string key = std::to_string(h.namespace_.size());
  key += ':';
  key += h.namespace_;
  key += h.domain;
  return key;
}

}  // namespace

std::vector<size_t> find_policy_conflicts(const std::vector<const PolicyHint*>& hints) {
  std::vector<size_t> suppressed;
  StringKeyMap<std::vector<size_t>> groups;
  for (size_t i = 0; i < hints.size(); ++i) groups[group_key(*hints[i])].push_back(i);

  // seen[q] == p + 1 once the pair (p, q) has been judged for positive p.
  std::vector<size_t> seen(hints.size(), 0);
  StringKeyMap<std::vector<size_t>> cautious_by_cause;
  for (const auto& [key, members] : groups) {
    if (members.size() < 2) continue;
    // The index is reused, so causes left from an earlier group would pair hints across groups.
    cautious_by_cause.clear();
    bool any_positive = false;
    for (size_t i : members) {
      if (is_positive_policy_action(hints[i]->action_kind)) {
        any_positive = true;
        continue;
      }
      for (const std::string& cause : hints[i]->cause_record_ids) cautious_by_cause[cause].push_back(i);
    }
    if (!any_positive || cautious_by_cause.empty()) continue;
    for (size_t p : members) {
      if (!is_positive_policy_action(hints[p]->action_kind)) continue;
      for (const std::string& cause : hints[p]->cause_record_ids) {
        auto it = cautious_by_cause.find(cause);
        if (it == cautious_by_cause.end()) continue;
        for (size_t q : it->second) {
          // Hints sharing two causes meet twice; the mark keeps the pair to one entry. A position
          // belongs to one group, so the marks need no reset between groups.
          if (seen[q] == p + 1) continue;
          seen[q] = p + 1;
          const size_t a = p < q ? p : q, b = p < q ? q : p;
          // With p = 4 and q = 1, a is 1 and b is 4; equal strengths of 0.6 suppress 4.
          suppressed.push_back(hints[b]->policy_strength > hints[a]->policy_strength ? a : b);
        }
      }
    }
  }
  return suppressed;
}

}  // namespace vesk
