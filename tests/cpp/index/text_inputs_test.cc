// text_inputs_of lists a map's records on the worker threads, a block of
// ranks at a time: the list is the one a walk of the map in its order makes,
// across block edges, erased records' gaps and records the filter leaves out.
#include "index/text_inputs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/record_map.h"

namespace vesk {
namespace {

TEST(TextInputs, ListedInMapOrderAcrossBlocksGapsAndTheFilter) {
  RecordMap map;
  // Three blocks and part of a fourth; a run of erased records spans the
  // first block's edge, and the map's last records are erased too.
  constexpr int kRecords = 3 * 8192 + 500;
  for (int i = 0; i < kRecords; ++i) {
    Record& r = map[std::to_string(i)];
    r.id = std::to_string(i);
    r.namespace_ = "ns" + std::to_string(i % 7);
    r.content = "text " + std::to_string(i);
    r.strength = (i % 3 == 0) ? 0.0f : 1.0f;
  }
  for (int i = 8000; i < 8400; ++i) map.erase(std::to_string(i));
  for (int i = kRecords - 300; i < kRecords; ++i) map.erase(std::to_string(i));

  const auto strong = [](const Record& r) { return r.strength > 0.5f; };
  const auto all = [](const Record&) { return true; };
  for (bool filtered : {false, true}) {
    SCOPED_TRACE(filtered ? "filtered" : "all");
    std::vector<TextInput> walked;
    for (const auto& [id, r] : map) {
      if (!filtered || strong(r)) walked.push_back({r.id, r.namespace_, r.content});
    }
    const std::vector<TextInput> listed = filtered ? text_inputs_of(map, strong) : text_inputs_of(map, all);
    ASSERT_EQ(listed.size(), walked.size());
    for (size_t i = 0; i < walked.size(); ++i) {
      ASSERT_EQ(listed[i].id.data(), walked[i].id.data()) << i;
      ASSERT_EQ(listed[i].ns.data(), walked[i].ns.data()) << i;
      ASSERT_EQ(listed[i].content.data(), walked[i].content.data()) << i;
    }
  }
  EXPECT_TRUE(text_inputs_of(RecordMap(), all).empty());
}

}  // namespace
}  // namespace vesk
