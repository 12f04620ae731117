/*
 * Checks that a change between two states of a record either becomes a patch that reproduces it in
 * full, or yields no patch at all. One test runs a table of edits against a fixture record, the
 * other fades many link weights over repeated steps. Both send each patch through the same path:
 * record_patch_of, serialize_record_patches, parse_record_patches, then apply_record_patches on a
 * map holding the earlier state, whose result must equal the later one.
 */
#include "model/record_patch_of.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace vesk {
namespace {

// The cases below name these keys and ids directly, so changing a link here changes which rule a
// case exercises.
Record base() {
  Record r;
  r.id = "aaaaaaaaaaaa";
  r.content = "fire the kiln";
  r.metadata = {{"a", "1"}, {"b", "2"}};
  r.set_connection("bbbbbbbbbbbb", 0.5f, "associative");
  r.set_connection("cccccccccccc", 0.25f, "supports");
  r.connections.insert_or_assign("dddddddddddd", 0.3f);  // a weight without a type
  r.connection_types.insert_or_assign("eeeeeeeeeeee", "follows");  // a type without a weight
  return r;
}

struct Case {
  const char* name;
  std::function<void(Record&)> change;
  bool patched;  // whether a patch carries the change
  // Expected entry counts inside the patch. They are compared only when patched is true, so
  // refused cases leave them at zero.
  size_t metadata = 0;
  size_t connections = 0;
};

TEST(RecordPatchOf, APatchCarriesExactlyTheChangesInItsReach) {
  const std::vector<Case> cases = {
      {"metadata value", [](Record& r) { r.metadata.insert_or_assign("b", "3"); }, true, 1, 0},
      {"metadata key added", [](Record& r) { r.metadata.insert_or_assign("c", "x\"y\n"); }, true, 1, 0},
      {"typed links faded",
       [](Record& r) {
         for (auto&& [target, weight] : r.connections) weight *= 0.99f;
       },
       false},  // the weight-only link faded too
      {"typed links faded, the weight-only one kept",
       [](Record& r) {
         // With the weight-only link left alone the same fade can be patched: the two typed links
         // give two entries, and the type-only link has no weight to visit.
         for (auto&& [target, weight] : r.connections)
           if (target != "dddddddddddd") weight *= 0.99f;
       },
       true, 0, 2},
      {"new typed link and a relation type changed",
       [](Record& r) {
         // One link is new and the other keeps its weight of 0.5 while its type changes, which
         // makes two entries.
         r.set_connection("ffffffffffff", 1.0f, "");
         r.connection_types.insert_or_assign("bbbbbbbbbbbb", "contradicts");
       },
       true, 0, 2},
      {"a type given to a weight-only link",
       [](Record& r) { r.connection_types.insert_or_assign("dddddddddddd", "x"); }, true, 0, 1},
      {"a weight given to a type-only link",
       [](Record& r) { r.connections.insert_or_assign("eeeeeeeeeeee", 0.5f); }, true, 0, 1},
      {"metadata and links together",
       [](Record& r) {
         r.metadata.insert_or_assign("a", "");
         // Only the weight moves here, from 0.5 to 0.0; zero is a weight like any other and does
         // not drop the link.
         r.set_connection("bbbbbbbbbbbb", 0.0f, "associative");
       },
       true, 1, 1},
      {"metadata key removed", [](Record& r) { r.metadata.erase("a"); }, false},
      {"link dropped",
       [](Record& r) {
         // Both halves go, so the link vanishes entirely. As with the erased metadata key, a
         // removal gets no patch.
         r.connections.erase("bbbbbbbbbbbb");
         r.connection_types.erase("bbbbbbbbbbbb");
       },
       false},
      {"type dropped from a typed link", [](Record& r) { r.connection_types.erase("cccccccccccc"); }, false},
      {"weight-only link changed", [](Record& r) { r.connections.insert_or_assign("dddddddddddd", 0.1f); }, false},
      {"new weight-only link", [](Record& r) { r.connections.insert_or_assign("ffffffffffff", 0.1f); }, false},
      {"weight out of range",
       [](Record& r) { r.connections.insert_or_assign("bbbbbbbbbbbb", 1.5f); }, false},
      {"weight not a number",
       [](Record& r) { r.connections.insert_or_assign("bbbbbbbbbbbb", std::numeric_limits<float>::quiet_NaN()); },
       false},
      {"strength and a link",
       [](Record& r) {
         // The link change alone could be patched, but one change out of reach refuses the whole
         // patch instead of yielding a partial one.
         r.strength = 0.5f;
         r.set_connection("bbbbbbbbbbbb", 0.4f, "associative");
       },
       false},
      {"volatility", [](Record& r) { r.volatility = 0.1f; }, false},
      {"tags and metadata",
       [](Record& r) {
         r.tags.push_back("t");
         r.metadata.insert_or_assign("b", "3");
       },
       false},
      {"content and metadata",
       [](Record& r) {
         r.content = "glaze";
         r.metadata.insert_or_assign("b", "3");
       },
       false},
      {"nothing", [](Record&) {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Record before = base();
    Record after = before;
    c.change(after);
    const std::optional<RecordPatch> patch = record_patch_of(before, after);
    ASSERT_EQ(patch.has_value(), c.patched);
    if (!patch) continue;
    EXPECT_EQ(patch->record_id, before.id);
    EXPECT_EQ(patch->metadata.size(), c.metadata);
    EXPECT_EQ(patch->connections.size(), c.connections);
    // Replayed from its written form, the patch gives the record whole.
    std::string text;
    // The span views the optional's own value as an array of one, so the patch must outlive it.
    serialize_record_patches(std::span(&*patch, 1), text);
    Result<std::vector<RecordPatch>> read = parse_record_patches(text);
    ASSERT_TRUE(read.ok()) << text;
    RecordMap map;
    map.insert_or_assign(before.id, before);
    ASSERT_TRUE(apply_record_patches(map, *read));
    // Comparing whole records also catches a change that the patch left out without refusing.
    EXPECT_TRUE(map.at(before.id) == after) << text;
  }
}

TEST(RecordPatchOf, FadedWeightsSurviveTheirWrittenForm) {
  // Many weights faded step by step, as link fading leaves them: the
  // written weight reads back as the same float.
  const Record before = [] {
    Record r = base();
    // A faded weight-only link would refuse every patch below, as the table above shows.
    r.connections.erase("dddddddddddd");
    r.connection_types.erase("eeeeeeeeeeee");
    // Weights run from 1/3 down to 1/202, mostly values with no short decimal form.
    for (int i = 0; i < 200; ++i) r.set_connection("t" + std::to_string(i), 1.0f / float(i + 3), "associative");
    return r;
  }();
  Record after = before;
  for (int step = 0; step < 30; ++step) {
    // Each patch covers a single factor of 0.99 and is replayed on the state just before it, so a
    // mismatch belongs to the step named in the message.
    Record prev = after;
    for (auto&& [target, weight] : after.connections) weight *= 0.99f;
    const std::optional<RecordPatch> patch = record_patch_of(prev, after);
    ASSERT_TRUE(patch.has_value());
    std::string text;
    serialize_record_patches(std::span(&*patch, 1), text);
    Result<std::vector<RecordPatch>> read = parse_record_patches(text);
    ASSERT_TRUE(read.ok());
    RecordMap map;
    map.insert_or_assign(prev.id, prev);
    ASSERT_TRUE(apply_record_patches(map, *read));
    ASSERT_TRUE(map.at(prev.id) == after) << "step " << step;
  }
}

}  // namespace
}  // namespace vesk
