// text_inputs_of lists a map's records on the worker threads, a block of
// ranks at a time: the list is the one a walk of the map in its order makes,
// across block edges, erased records' gaps and records the filter leaves out.
// The list's digest is stored in the text checkpoint: it is the value its
// definition gives, whatever the texts' sizes.
#include "index/text_inputs.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <algorithm>
#include <cstdint>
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
    const TextInputs listed = filtered ? text_inputs_of(map, strong) : text_inputs_of(map, all);
    ASSERT_EQ(listed.size(), walked.size());
    for (size_t i = 0; i < walked.size(); ++i) {
      ASSERT_EQ(listed[i].id.data(), walked[i].id.data()) << i;
      ASSERT_EQ(listed[i].ns.data(), walked[i].ns.data()) << i;
      ASSERT_EQ(listed[i].content.data(), walked[i].content.data()) << i;
    }
  }
  EXPECT_TRUE(text_inputs_of(RecordMap(), all).empty());
}

// The digest as its definition states it: each fixed piece of entries
// hashed whole as (length, text) for id, namespace and content, then the
// pieces' hashes and the count hashed together.
uint64_t digest_by_definition(const std::vector<TextInput>& inputs) {
  std::vector<uint64_t> hashes;
  for (size_t begin = 0; begin < inputs.size(); begin += kTextInputsPiece) {
    std::string stream;
    for (size_t i = begin; i < std::min(inputs.size(), begin + kTextInputsPiece); ++i) {
      for (std::string_view text : {inputs[i].id, inputs[i].ns, inputs[i].content}) {
        const uint64_t n = text.size();
        stream.append(reinterpret_cast<const char*>(&n), sizeof n);
        stream.append(text);
      }
    }
    hashes.push_back(XXH3_64bits(stream.data(), stream.size()));
  }
  hashes.push_back(inputs.size());
  return XXH3_64bits(hashes.data(), hashes.size() * sizeof(uint64_t));
}

TEST(TextInputs, DigestIsItsDefinitionsValue) {
  // Texts empty, short, and from just under to well over the sizes a
  // hash's stream is gathered in; lists from empty to a few pieces.
  const std::vector<size_t> sizes = {0, 1, 7, 12, 200, 4095, 4096, 16383, 16384, 16385, 40000, 70000};
  std::vector<std::string> texts;
  for (size_t i = 0; i < 2 * kTextInputsPiece + 37; ++i) {
    const size_t size = (i % 5 == 0) ? sizes[(i / 5) % sizes.size()] : (i * 37) % 300;
    texts.push_back(std::string(size, static_cast<char>('a' + i % 26)));
  }
  for (size_t count : {size_t{0}, size_t{1}, size_t{40}, kTextInputsPiece, kTextInputsPiece + 1, texts.size()}) {
    SCOPED_TRACE(count);
    std::vector<TextInput> inputs;
    for (size_t i = 0; i < count; ++i) {
      inputs.push_back({std::string_view(texts[i]).substr(0, 12),
                        std::string_view(texts[(i + 1) % texts.size()]).substr(0, i % 9), texts[i]});
    }
    EXPECT_EQ(text_inputs_digest(inputs), digest_by_definition(inputs));
  }
}

}  // namespace
}  // namespace vesk
