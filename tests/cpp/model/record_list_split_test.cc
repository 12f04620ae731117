#include "model/record_list_split.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "model/journal_patch.h"
#include "model/json_codec.h"
#include "model/record_json.h"

namespace vesk {
namespace {

Record numbered(int i) {
  Record r;
  r.id = "r" + std::to_string(100000000000 + i);
  // Texts holding what the writer puts between records, which the cut must
  // not take for a joint.
  r.content = "note " + std::to_string(i) + R"( },{"id":" and },{\"id\":\" ] })";
  r.metadata["m"] = R"(},{"id":")";
  r.tags = {"t" + std::to_string(i % 7)};
  r.metadata["k"] = std::to_string(i);
  r.set_connection("r100000000000", 0.25f, "related");
  r.created_at = 1700000000.0 + i;
  return r;
}

// Large texts (read on every core) give exactly what the one-thread reader
// gives: the records, or its error text.
TEST(RecordListSplit, LargeTextsReadAsTheOneThreadReaderReadsThem) {
  std::vector<Record> records;
  for (int i = 0; i < 6000; ++i) records.push_back(numbered(i));
  std::string list;
  serialize_record_array(records, list);
  ASSERT_GE(list.size(), kParallelRecordListBytes);
  const std::vector<std::string> deletions = {"dddddddddddd", "eeeeeeeeeeee"};
  std::string batch;
  serialize_mutation_batch(records, deletions, batch);
  std::string upserts_only;
  serialize_mutation_batch(records, {}, upserts_only);

  // (Compared with ==: a failure printing 6,000 records helps nobody.)
  EXPECT_TRUE(parse_record_list_json(list).value() == records);
  EXPECT_TRUE(parse_record_list_json("\n " + list + " \n").value() == records);
  EXPECT_TRUE(parse_mutation_batch(batch).value() == (CognitiveMutationBatch{records, deletions}));
  EXPECT_TRUE(parse_mutation_batch(upserts_only).value() == (CognitiveMutationBatch{records, {}}));

  // The writer's text is cut and read in pieces; a text of another form is
  // left to the one-thread reader.
  auto inner = [](const std::string& array) { return std::string_view(array).substr(1, array.size() - 2); };
  EXPECT_TRUE(read_record_array_in_parallel(inner(list)) == records);

  // Each text with a fault: every result is the one-thread reader's.
  std::string bad_record = list;
  bad_record.replace(bad_record.rfind("\"id\":"), 5, "\"ix\":");
  std::string bad_tail = batch;
  bad_tail.insert(bad_tail.size() - 1, ",\"u\":[]");
  std::string trailing = list + "x";
  std::string unknown_key = batch;
  unknown_key.insert(unknown_key.size() - 1, ",\"z\":1");
  // Another form of one record in the middle: an unknown member holding an
  // array of objects that start as records do, and deep nesting.
  std::string other_form = list;
  const size_t middle = other_form.find(R"(,"volatility")", other_form.size() / 2);
  other_form.insert(middle, R"(,"x":[{"a":1},{"id":"q"}],"y":)" + std::string(126, '[') + std::string(126, ']'));
  std::string spaced = list;
  for (size_t at = spaced.find(R"(},{"id":")"); at != std::string::npos; at = spaced.find(R"(},{"id":")", at + 4)) {
    spaced.insert(at + 2, " ");
  }
  for (const std::string& text : {bad_record, trailing, other_form, spaced}) {
    auto parallel = parse_record_list_json(text);
    auto serial = json_parse<std::vector<Record>>(text);
    ASSERT_EQ(parallel.ok(), serial.ok());
    if (serial.ok()) {
      EXPECT_TRUE(*parallel == *serial);
    } else {
      EXPECT_EQ(parallel.status().message(), serial.status().message());
    }
  }
  EXPECT_TRUE(parse_record_list_json(spaced).value() == records);
  for (const std::string& text : {bad_record, other_form, spaced}) EXPECT_FALSE(read_record_array_in_parallel(inner(text)));
  for (const std::string& text : {bad_tail, "{\"u\":" + bad_record + "}", unknown_key, "{\"u\":" + other_form + "}"}) {
    auto parallel = parse_mutation_batch(text);
    auto serial = json_parse<CognitiveMutationBatch>(text);
    ASSERT_EQ(parallel.ok(), serial.ok());
    if (serial.ok()) {
      EXPECT_TRUE(*parallel == *serial);
    } else {
      EXPECT_EQ(parallel.status().message(), serial.status().message());
    }
  }
}

// Records the caller names are read as their id alone, the rest of their
// text not read at all (a body that does not read is no failure then); the
// others as before, and a named id that only a whole read can find (an
// escape in it) is read whole.
TEST(RecordListSplit, NamedRecordsAreReadAsTheirIdAlone) {
  std::vector<Record> records;
  for (int i = 0; i < 300; ++i) records.push_back(numbered(i));
  records[7].id = R"(r\"7)";
  std::string list;
  serialize_record_array(records, list);
  std::string_view inner = std::string_view(list).substr(1, list.size() - 2);
  const RecordArrayParts::IdOnly named = [&](std::string_view id) {
    return id == records[7].id || id == records[40].id || id == records[299].id;
  };
  // Record 40's body broken: read as a record, it would fail the text.
  std::string broken = list;
  const size_t body = broken.find(R"("content")", broken.find(records[40].id));
  broken.replace(body, 9, R"("cont!nt")");
  const std::string_view broken_inner = std::string_view(broken).substr(1, broken.size() - 2);
  EXPECT_FALSE(RecordArrayParts::split(broken_inner).read_whole(0, records.size()));
  for (const std::string_view text : {inner, broken_inner}) {
    const RecordArrayParts parts = RecordArrayParts::split(text);
    std::optional<std::vector<Record>> whole = parts.read_whole(0, parts.size(), &named);
    ASSERT_TRUE(whole);
    for (const std::vector<Record>& read : {*whole, parts.read(0, parts.size(), &named)}) {
      ASSERT_EQ(read.size(), records.size());
      for (size_t i = 0; i < records.size(); ++i) {
        Record id_only;
        id_only.id = records[i].id;
        const bool alone = i == 40 || i == 299;
        EXPECT_TRUE(read[i] == (alone ? id_only : records[i])) << i;
      }
    }
  }
}

}  // namespace
}  // namespace vesk
