/*
 * Fixes the JSON text and the effect of two journal forms: patch lists, which edit metadata and
 * connections of records already held, and mutation batches, which carry whole records under "u"
 * and ids to delete under "d". The writing tests hold the block-wise and streamed output to the
 * text of a single JsonWriter, byte for byte. The reading tests cover object and positional forms
 * and the error messages, and the last two tests apply patches and batches to a RecordMap.
 */
#include "model/journal_patch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "base/crc32.h"
#include "model/json_writer.h"
#include "model/record_json.h"

namespace vesk {
namespace {

using ::testing::StartsWith;

// The two times are constants rather than clock readings, so a record's text and equality do not
// depend on when the test runs.
Record make(std::string id, std::string content) {
  Record r;
  r.id = std::move(id);
  r.content = std::move(content);
  r.created_at = 5.0;
  r.last_activated = 6.0;
  return r;
}

// Empty "m" and "c" are left out of a patch instead of being written as {} or []. A NaN weight has
// no JSON number and is written as null, which parse_record_patches refuses, so such a patch does
// not read back.
TEST(JournalPatch, WrittenForms) {
  RecordPatch bare{"aaaaaaaaaaaa", {}, {}};
  RecordPatch full{"aaaaaaaaaaaa", {{"k", "v"}}, {{"bbbbbbbbbbbb", 0.5f, "supports"}}};
  RecordPatch nan{"aaaaaaaaaaaa", {}, {{"b", std::numeric_limits<float>::quiet_NaN(), "r"}}};
  std::string out;
  serialize_record_patches(std::vector<RecordPatch>{bare, full, nan}, out);
  EXPECT_EQ(out,
            R"([{"i":"aaaaaaaaaaaa"},)"
            R"({"i":"aaaaaaaaaaaa","m":{"k":"v"},"c":[{"i":"bbbbbbbbbbbb","w":0.5,"r":"supports"}]},)"
            R"({"i":"aaaaaaaaaaaa","c":[{"i":"b","w":null,"r":"r"}]}])");

  // A long list is written in blocks side by side: the text one writer
  // makes, whatever its length around the block size, after what `out`
  // held.
  for (const size_t n : {1023u, 1024u, 1025u, 3000u}) {
    // Cycling through three patches of different text length keeps a block's byte length from
    // being a simple multiple of its patch count.
    std::vector<RecordPatch> many;
    for (size_t i = 0; i < n; ++i) many.push_back(i % 3 == 0 ? bare : i % 3 == 1 ? full : nan);
    // Both strings start with the same text, so a serializer that cleared its output instead of
    // appending would fail the comparison.
    std::string one = "held", blocks = "held";
    JsonWriter w(one);
    w.begin_array();
    for (const RecordPatch& p : many) json_write(w, p);
    w.end_array();
    serialize_record_patches(many, blocks);
    EXPECT_TRUE(one == blocks) << n;
  }

  Record r = make("cccccccccccc", "x");
  std::string rec;
  serialize_record(r, rec);
  const std::vector<std::string> dels = {"dddddddddddd"};
  // An empty list drops its key altogether, and "u" comes before "d" when both are present. The
  // expected text embeds what serialize_record gave, so these rows check the batch framing and not
  // the record's fields.
  const struct {
    std::vector<Record> u;
    std::vector<std::string> d;
    std::string json;
  } batches[] = {
      {{}, {}, "{}"},
      {{r}, {}, R"({"u":[)" + rec + "]}"},
      {{}, dels, R"({"d":["dddddddddddd"]})"},
      {{r}, dels, R"({"u":[)" + rec + R"(],"d":["dddddddddddd"]})"},
  };
  // Each row goes through the direct writer, the generic json_to_string and the streaming writer,
  // which must agree on the text, and is then parsed back to an equal batch.
  for (const auto& c : batches) {
    std::string direct;
    serialize_mutation_batch(c.u, c.d, direct);
    EXPECT_EQ(direct, c.json);
    EXPECT_EQ(json_to_string(CognitiveMutationBatch{c.u, c.d}), c.json);
    std::vector<const Record*> pointers;
    for (const Record& x : c.u) pointers.push_back(&x);
    std::string streamed;
    EXPECT_TRUE(stream_mutation_batch(pointers, c.d, [&](std::string_view piece, uint32_t) {
      streamed.append(piece);
      return true;
    }));
    EXPECT_EQ(streamed, c.json);
    auto back = parse_mutation_batch(c.json);
    ASSERT_TRUE(back.ok()) << back.status().message();
    EXPECT_EQ(*back, (CognitiveMutationBatch{c.u, c.d}));
  }
}

// A batch of many records is written in blocks side by side: its text is
// the one a single writer makes, whatever the number of records around the
// block size, and it reads back as the records, in order.
TEST(JournalPatch, LargeBatchIsTheTextOfOneWriter) {
  for (const size_t n : {1u, 127u, 128u, 129u, 256u, 1000u}) {
    std::vector<Record> records;
    for (size_t i = 0; i < n; ++i) {
      // Record texts are made uneven on purpose: every seventh content needs escapes, a record has
      // 0 to 8 connections, and every eleventh has a tiny strength. Blocks with equal record
      // counts therefore differ in byte length.
      Record r = make("r" + std::to_string(i), i % 7 == 0 ? "quote \" and \\ and \u00e9" : "text " + std::to_string(i));
      r.tags = {"t" + std::to_string(i % 5)};
      for (size_t k = 0; k < i % 9; ++k) r.connections["r" + std::to_string(k)] = 0.25f * static_cast<float>(k);
      if (i % 11 == 0) r.strength = 1e-30f;
      records.push_back(std::move(r));
    }
    std::string plain;
    {
      JsonWriter w(plain);
      w.begin_object();
      w.key("u");
      w.begin_array();
      for (const Record& r : records) json_write(w, r);
      w.end_array();
      w.key("d");
      w.begin_array();
      w.string("gone");
      w.end_array();
      w.end_object();
    }
    const std::vector<std::string> dels = {"gone"};
    std::string by_value, by_pointer;
    serialize_mutation_batch(records, dels, by_value);
    // These point into `records`, which must not grow or be reordered while they are in use.
    std::vector<const Record*> pointers;
    for (const Record& r : records) pointers.push_back(&r);
    serialize_mutation_batch(pointers, dels, by_pointer);
    EXPECT_EQ(by_value, plain) << n;
    EXPECT_EQ(by_pointer, plain) << n;
    // Handed over piece by piece: the same text, each piece with its checksum.
    std::string streamed;
    const bool whole = stream_mutation_batch(pointers, dels, [&](std::string_view piece, uint32_t crc) {
      EXPECT_EQ(crc, crc32_ieee(piece)) << n;
      streamed.append(piece);
      return true;
    });
    EXPECT_TRUE(whole);
    EXPECT_EQ(streamed, plain) << n;
    // Made a few blocks at a time from blocks of any size, empty ones among
    // them, counted beforehand: the same text, each piece with its
    // checksum; a block not made, or made of another length, stops it.
    struct Made {
      std::string text;
      bool whole = false, made = false;
    };
    // Streams the batch from caller-made blocks and returns the text with both success flags. The
    // SIZE_MAX defaults match no block index, so without them nothing is made to fail.
    auto text_of_blocks = [&](const std::vector<std::vector<const Record*>>& parts, size_t fail_at = SIZE_MAX,
                              size_t longer_at = SIZE_MAX) {
      RecordTextBlocks blocks;
      for (const auto& part : parts) {
        std::string t;
        append_record_texts(part, t);
        // Sizes are needed before any block is made, one per block, with 0 for an empty one. Each
        // block is therefore serialized once here to be counted and again in make.
        blocks.sizes.push_back(t.size());
      }
      // make fills out[0] with block `first`, out[1] with the next, and so on up to but excluding
      // `last`; returning false reports that a block could not be made.
      blocks.make = [&](size_t first, size_t last, std::span<std::string> out) {
        EXPECT_EQ(out.size(), last - first);
        for (size_t b = first; b < last; ++b) {
          if (b == fail_at) return false;
          append_record_texts(parts[b], out[b - first]);
          // A trailing space leaves the JSON valid, so only the comparison with the counted size
          // can reveal this block.
          if (b == longer_at) out[b - first].push_back(' ');
        }
        return true;
      };
      Made m;
      m.whole = stream_mutation_batch_of(
          blocks, dels,
          [&](std::string_view piece, uint32_t crc) {
            EXPECT_EQ(crc, crc32_ieee(piece)) << n;
            EXPECT_FALSE(piece.empty()) << n;  // a writer holds back a piece's last byte
            m.text.append(piece);
            return true;
          },
          &m.made);
      // The size computed beforehand equals the streamed length exactly when the stream finished;
      // a stopped stream must have come out at another length.
      EXPECT_EQ(m.text.size() == mutation_batch_size(blocks, dels), m.whole) << n;
      return m;
    };
    for (const size_t per : {1u, 100u, 256u}) {
      // Starts with an empty block and adds one after each filled block. For n = 256 and per = 100
      // the blocks hold 0, 100, 0, 100, 0, 56 and 0 records.
      std::vector<std::vector<const Record*>> parts{{}};
      for (size_t at = 0; at < n; at += per) {
        const auto part = std::span(pointers).subspan(at, std::min(per, n - at));
        parts.emplace_back(part.begin(), part.end());
        parts.emplace_back();
      }
      const Made m = text_of_blocks(parts);
      EXPECT_TRUE(m.whole && m.made) << n << " " << per;
      EXPECT_EQ(m.text, plain) << n << " " << per;
      if (n == 0) continue;
      for (const bool longer : {false, true}) {
        // Index 1 is the first filled block and parts.size() - 2 the last one, since empty blocks
        // stand at both ends. In the seven-block example the faults fall on blocks 1 and 5.
        const Made stopped = longer ? text_of_blocks(parts, SIZE_MAX, parts.size() - 2) : text_of_blocks(parts, 1);
        EXPECT_FALSE(stopped.whole || stopped.made) << n << " " << per << " " << longer;
        EXPECT_LT(stopped.text.size(), plain.size()) << n << " " << per << " " << longer;
      }
    }
    // Only empty blocks: the batch of no records.
    std::string none;
    (void)stream_mutation_batch({}, dels, [&](std::string_view piece, uint32_t) {
      none.append(piece);
      return true;
    });
    EXPECT_EQ(text_of_blocks({{}, {}}).text, none) << n;
    // A sink that stops gets nothing more, and the stream says so.
    size_t pieces = 0;
    // The sink accepts the first piece and refuses the second, so the count stays at 2 only if it
    // is not called again. Even the batch of one record must arrive in at least two pieces.
    EXPECT_FALSE(stream_mutation_batch(pointers, dels, [&](std::string_view, uint32_t) { return ++pieces < 2; }));
    EXPECT_EQ(pieces, 2u) << n;
    auto back = parse_mutation_batch(by_value);
    ASSERT_TRUE(back.ok()) << back.status().message();
    ASSERT_EQ(back->upserts.size(), n);
    EXPECT_EQ(back->upserts.back().id, records.back().id);
  }
}

TEST(JournalPatch, ReadsPatchListsOrNamesTheFault) {
  const RecordPatch only_a{"a", {}, {}};
  // A patch is an object or an array in the order i, m, c. Trailing parts may be missing, so ["a"]
  // equals {"i":"a"}, but the id may not, and a connection needs all three of its parts. Unknown
  // keys are skipped and case counts: "I" is ignored beside "i", and alone it leaves `i` missing.
  const struct {
    const char* json;
    std::vector<RecordPatch> want;  // when error is empty
    const char* error;
  } cases[] = {
      {R"([{"i":"a"}])", {only_a}, ""},
      {R"([{"i":"a","m":{},"c":[]}])", {only_a}, ""},
      {R"([["a"]])", {only_a}, ""},
      {R"([{"i":"a","id":"x","I":"y"}])", {only_a}, ""},
      {R"([["a",{"k":"v"},[["b",1.5,"r"]]]])", {{"a", {{"k", "v"}}, {{"b", 1.5f, "r"}}}}, ""},
      {R"([{"c":[{"r":"x","w":-2,"i":"b"}],"i":"a"}])", {{"a", {}, {{"b", -2.0f, "x"}}}}, ""},
      {R"([[]])", {}, "invalid length 0, expected struct RecordPatch with 3 elements"},
      {R"([{"I":"a"}])", {}, "missing field `i`"},
      {R"([{"i":"a","i":"b"}])", {}, "duplicate field `i`"},
      {R"([{"i":"a","c":[{"i":"b","r":"x"}]}])", {}, "missing field `w`"},
      {R"([{"i":"a","c":[{"i":"b","w":null,"r":"x"}]}])", {}, "invalid type: null, expected f32"},
      {R"([{"i":"a","c":[{"i":"b","w":"1","r":"x"}]}])", {}, "invalid type: string \"1\", expected f32"},
      {R"([{"i":"a","c":[["b",0.5]]}])", {}, "invalid length 2, expected struct TypedConnectionPatch with 3 elements"},
      {R"([["a",{},[],1]])", {}, "trailing characters"},
      {R"([["a",{},[],]])", {}, "trailing comma"},
      {R"([{"i":"a"}] x)", {}, "trailing characters"},
      {R"({"i":"a"})", {}, "invalid type: map, expected a sequence"},
      {R"(["a"])", {}, "invalid type: string \"a\", expected struct RecordPatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto got = parse_record_patches(c.json);
    if (*c.error == '\0') {
      ASSERT_TRUE(got.ok()) << got.status().message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_THAT(got.status().message(), StartsWith(std::string(c.error) + " at line 1 column "));
    }
  }
}

TEST(JournalPatch, ReadsBatchesInBothForms) {
  Record r = make("cccccccccccc", "from u");
  std::string rec;
  serialize_record(r, rec);
  // An absent list reads as an empty one and an unknown key is skipped, so all three texts give
  // the empty batch.
  for (std::string json : {std::string("{}"), std::string("[]"), std::string(R"({"x":1})")}) {
    auto b = parse_mutation_batch(json);
    ASSERT_TRUE(b.ok()) << json << ": " << b.status().message();
    EXPECT_EQ(*b, CognitiveMutationBatch{});
  }
  // In the positional form the first element is the upserts and the second the deletes.
  auto positional = parse_mutation_batch("[[" + rec + R"(],["x"]])");
  ASSERT_TRUE(positional.ok()) << positional.status().message();
  EXPECT_EQ(*positional, (CognitiveMutationBatch{{r}, {"x"}}));
  auto dup = parse_mutation_batch(R"({"d":[],"d":[]})");
  ASSERT_FALSE(dup.ok());
  EXPECT_THAT(dup.status().message(), StartsWith("duplicate field `d`"));
}

TEST(JournalPatch, PatchListAppliesWholeOrNotAtAll) {
  RecordMap base;
  for (const char* id : {"a", "b", "c"}) base[id] = make(id, std::string("content ") + id);
  base["a"].metadata = {{"keep", "1"}, {"over", "old"}};

  // One unknown id among three patches: none of the three changes.
  RecordMap map = base;
  // The unknown id stands between two known ones, so a loop that applied patches as it went would
  // already have changed "a" before reaching "zzz".
  const std::vector<RecordPatch> with_unknown = {
      {"a", {{"over", "new"}}, {}}, {"zzz", {{"k", "v"}}, {}}, {"b", {{"k", "v"}}, {}}};
  EXPECT_FALSE(apply_record_patches(map, with_unknown));
  EXPECT_EQ(map, base);
  RecordMap empty;
  // A patch that changes nothing still needs its id to be in the map.
  EXPECT_FALSE(apply_record_patches(empty, std::vector<RecordPatch>{{"a", {}, {}}}));

  // Patches to one id apply in list order. For "a", the weight to "b" is first 1.7 and then
  // replaced by 0.25 with type "caused"; the weight to "c" is raised from -0.2 to 0. Metadata is
  // merged: "over" is replaced, "add" is added and "keep" stays.
  const std::vector<RecordPatch> good = {
      {"a", {{"over", "new"}, {"add", "x"}}, {{"b", 1.7f, "supports"}, {"c", -0.2f, "refutes"}}},
      {"a", {}, {{"b", 0.25f, "caused"}}},
      {"b", {}, {}}};
  ASSERT_TRUE(apply_record_patches(map, good));
  Record want = base["a"];
  want.metadata = {{"keep", "1"}, {"over", "new"}, {"add", "x"}};
  want.connections = {{"b", 0.25f}, {"c", 0.0f}};
  want.connection_types = {{"b", "caused"}, {"c", "refutes"}};
  EXPECT_EQ(map["a"], want) << "only metadata and connections change";
  EXPECT_EQ(map["b"], base["b"]);

  // The upper clamp needs a map of its own, because above the second patch overwrites the 1.7
  // before it can be seen.
  RecordMap clamped = base;
  ASSERT_TRUE(apply_record_patches(clamped, std::vector<RecordPatch>{{"a", {}, {{"b", 1.7f, "r"}}}}));
  EXPECT_EQ(clamped["a"].connections.at("b"), 1.0f);
}

TEST(JournalPatch, BatchDeletesThenUpserts) {
  RecordMap map;
  map["a"] = make("a", "old a");
  map["b"] = make("b", "old b");
  // "a" is both deleted and upserted. Were the upserts applied first, the delete would remove the
  // new "a" and leave only "n". "gone" is not in the map, and deleting it has no effect.
  apply_mutation_batch(map, CognitiveMutationBatch{{make("a", "new a"), make("n", "new n")}, {"a", "b", "gone"}});
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at("a").content, "new a") << "an id in both lists ends up present, from \"u\"";
  EXPECT_EQ(map.at("n").content, "new n");
  EXPECT_FALSE(map.contains("b"));
}

}  // namespace
}  // namespace vesk
