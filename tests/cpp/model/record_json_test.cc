/*
 * Pins the JSON form of a record: the exact bytes written, the exact messages and columns of read
 * errors, and that reading undoes writing. Many checks are differential. The record's own reader
 * and writer are run beside the generic struct codec driven by the field table, on random records
 * and on texts edited to be slightly off the writer's form, and both must agree on the value or on
 * the error. The fixed record and its literal text are the base of the hand-written cases, and the
 * random records start from the same record.
 */
#include "model/record_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace vesk {
namespace {

// The values are picked for their written form: a control byte, a quote and a backslash that need
// escapes, a slash and a two-byte letter that do not, a repeated tag that must stay, and floats
// such as 0.9f that must come out as short decimals. Optional members left unset, such as
// valid_until, show up as null.
Record fixed_record() {
  Record r;
  r.id = "0123456789ab";
  r.content = "caf\xc3\xa9 \x01 \"q\" \\ /\n";
  r.level = Level::Decisions;
  r.pinned = true;
  r.strength = 0.9f;
  r.activation_count = 3;
  r.created_at = 1700000000.5;
  r.last_activated = 1700000001.25;
  r.valid_from = 1.0;
  r.tags = {"a", "b", "a"};
  r.set_connection("ffffffffffff", 0.5f, "related");
  r.metadata["k"] = "v";
  r.caused_by_id = "aaaaaaaaaaaa";
  r.activation_velocity = 0.1f;
  r.confidence = 0.9f;
  r.support_mass = 2;
  r.volatility = 1e-7f;
  return r;
}

constexpr const char* kFixedJson =
    R"({"id":"0123456789ab","content":"café \u0001 \"q\" \\ /\n","level":"Decisions","pinned":true,)"
    R"("strength":0.9,"activation_count":3,"created_at":1700000000.5,"last_activated":1700000001.25,)"
    R"("valid_from":1.0,"valid_until":null,"superseded_at":null,"tags":["a","b","a"],)"
    R"("connections":{"ffffffffffff":0.5},"connection_types":{"ffffffffffff":"related"},)"
    R"("content_type":"text","metadata":{"k":"v"},"vesk_id":null,"caused_by_id":"aaaaaaaaaaaa",)"
    R"("namespace":"default","source_type":"recorded","semantic_type":"fact","activation_velocity":0.1,)"
    R"("salience":0.0,"confidence":0.9,"support_mass":2,"conflict_mass":0,"volatility":1e-7})";

std::string written(const Record& r) {
  std::string s;
  serialize_record(r, s);
  return s;
}

// The written form of the fixed record without one member.
std::string without(std::string json, std::string_view key) {
  // The search for the end starts past the key, its two quotes and the colon, hence the 3. The
  // value is taken to end at the next comma followed by a quote, so this works only for a value
  // without that pair inside, such as the one-entry metadata object. For the last member the end
  // is the closing brace.
  size_t at = json.find("\"" + std::string(key) + "\":");
  size_t end = json.find(",\"", at + key.size() + 3);
  if (end == std::string::npos) end = json.size() - 1;
  json.erase(at, end - at + (json[end] == ',' ? 1 : 0));
  // Removing the last member leaves a comma before the closing brace, which would turn a
  // missing-field case into a syntax error.
  if (json[json.size() - 2] == ',') json.erase(json.size() - 2, 1);
  return json;
}

// The end of the text is checked only after a good read, so an error inside the record is the one
// reported and text left over after it counts as an error too.
std::string read_error(std::string_view text) {
  JsonReader reader(text);
  auto r = deserialize_record(reader);
  if (r.ok() && !reader.end()) return reader.status().message();
  return r.ok() ? "ok" : r.status().message();
}

TEST(RecordJson, WritesTheFixedFormByteForByte) {
  EXPECT_EQ(written(fixed_record()), kFixedJson);
  std::string list;
  serialize_record_array({}, list);
  EXPECT_EQ(list, "[]");
}

TEST(RecordJson, WriteThenReadGivesAnEqualRecord) {
  Record r = fixed_record();
  // More digits than a double holds: the literal is rounded once here, and the written text must
  // read back as that same double. The third and the largest finite float below ask the same of
  // floats.
  r.superseded_at = 1700000002.123456789;
  r.valid_until = -5.5;
  r.vesk_id = "v";
  r.metadata["\xe2\x82\xac"] = "\x7f";
  r.set_connection("bbbbbbbbbbbb", 1.0f / 3.0f, "x");
  r.salience = 3.4028235e38f;
  // The second text has whitespace on both sides, which the reader must accept before and after
  // the record.
  for (const std::string& text : {written(r), std::string(" \n") + written(r) + "\t\r\n"}) {
    auto back = deserialize_record_slice(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    ASSERT_TRUE(back.ok()) << back.status().message();
    EXPECT_EQ(*back, r);
  }
  std::vector<Record> two{r, fixed_record()};
  std::string arr;
  serialize_record_array(two, arr);
  auto list = parse_record_list_json(arr);
  ASSERT_TRUE(list.ok()) << list.status().message();
  EXPECT_EQ(*list, two);
}

TEST(RecordJson, PrettyFormReadsBackTheSame) {
  std::string pretty;
  JsonWriter w(pretty, JsonStyle::Pretty);
  json_write(w, fixed_record());
  // The cut at 45 is in bytes: 2 for the brace and newline, 24 for the id line, 14 up to the
  // opening quote of the content and 5 for the word, whose last letter takes two bytes.
  EXPECT_EQ(pretty.substr(0, 45), "{\n  \"id\": \"0123456789ab\",\n  \"content\": \"caf\xc3\xa9");
  EXPECT_NE(pretty.find("\n  \"tags\": [\n    \"a\",\n    \"b\",\n    \"a\"\n  ],\n"), std::string::npos);
  auto back = json_parse<Record>(pretty);
  ASSERT_TRUE(back.ok()) << back.status().message();
  EXPECT_EQ(*back, fixed_record());
}

TEST(RecordJson, RequiredKeysOnlyGiveTheDefaults) {
  // Keys stand in another order than the writer's, the level uses the map form with a null value,
  // whole numbers fill floating members, and the nested unknown member must be skipped whole.
  auto r = json_parse<Record>(
      R"({"metadata":{},"id":"x","content":"c","level":{"Identity":null},"strength":1,"activation_count":0,)"
      R"("created_at":5,"last_activated":6,"tags":[],"connections":{},"content_type":"text","caused_by_id":null,)"
      R"("extra":{"n":[1,{"m":[]}]}})");
  ASSERT_TRUE(r.ok()) << r.status().message();
  // Strength is not set here, so the equality below also fixes its default at 1, the value given
  // in the text.
  Record want;
  want.id = "x";
  want.content = "c";
  want.level = Level::Identity;
  want.created_at = 5;
  want.last_activated = 6;
  EXPECT_EQ(*r, want);
  EXPECT_EQ(r->confidence, 0.9f);
  EXPECT_EQ(r->namespace_, "default");
}

// Each case changes one spot of a good text, so the message and the column can be worked out from
// that edit. Columns count bytes from 1: a two-byte letter before the error moves it by two.
TEST(RecordJson, ReadErrorsAreExact) {
  const std::string full = kFixedJson;
  const std::string no_meta = without(full, "metadata");
  // With both keys gone the message must name id, the first in field order, and not metadata.
  const std::string no_id_meta = without(no_meta, "id");
  std::string dup = full;
  // Goes right after the opening brace, so it is the original strength further on that is the
  // repeated one. The column search starts at 2 to step over this inserted key.
  dup.insert(1, R"("strength":1,)");
  // Changes the first match only. The searched text must be present, since replacing at npos
  // throws.
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string s = full;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // Column just after the first `needle` found at or after `from`.
  auto after = [](const std::string& s, std::string_view needle, size_t from = 0) {
    return " at line 1 column " + std::to_string(s.find(needle, from) + needle.size());
  };
  const std::string lower = replaced(R"("Decisions")", R"("working")");
  const std::string negative = replaced(R"("activation_count":3)", R"("activation_count":-1)");
  // Null is not the same as absent: a missing namespace takes its default, but a null one is
  // refused.
  const std::string null_ns = replaced(R"("namespace":"default")", R"("namespace":null)");
  const std::string null_strength = replaced(R"("strength":0.9)", R"("strength":null)");
  const std::string int_level = replaced(R"("level":"Decisions")", R"("level":4)");
  // A record may also be given as an array in field order. This one holds 27 values and then a
  // 28th, which is reported as trailing text at its own column.
  const std::string too_long =
      "[\"x\",\"c\",\"Working\",false,1,0,1,2,null,null,null,[],{},{},\"text\",{},null,null,\"ns\",\"recorded\","
      "\"fact\",0,0,0.5,0,0,0,9]";
  // For a short array the length named is the position of the first missing element that has no
  // default. Three elements give 4, not 3, because pinned may be left out and strength may not;
  // thirteen give 14, since connection_types is passed over and content_type is not. Eighteen are
  // enough, as the rest have defaults.
  const struct {
    std::string in;
    std::string err;
  } cases[] = {
      {no_meta, "missing field `metadata` at line 1 column " + std::to_string(no_meta.size())},
      {no_id_meta, "missing field `id` at line 1 column " + std::to_string(no_id_meta.size())},
      {dup, "duplicate field `strength`" + after(dup, R"("strength")", 2)},
      {lower, "unknown variant `working`, expected one of `Working`, `Decisions`, `Domain`, `Identity`" +
                  after(lower, R"("working")")},
      {negative, "invalid value: integer `-1`, expected u32" + after(negative, "-1")},
      {null_ns, "invalid type: null, expected a string" + after(null_ns, R"("namespace":null)")},
      {null_strength, "invalid type: null, expected f32" + after(null_strength, R"("strength":null)")},
      {int_level, "expected value" + after(int_level, R"("level":4)")},
      {R"(["x","c","Working"])", "invalid length 4, expected struct Record with 27 elements at line 1 column 19"},
      {"[]", "invalid length 0, expected struct Record with 27 elements at line 1 column 2"},
      {too_long, "trailing characters" + after(too_long, ",9")},
      {"[\"x\",\"c\",\"Working\",false,1,0,1,2,null,null,null,[],{},{},\"text\",{},null,null]", "ok"},
      {"[\"x\",\"c\",\"Working\",false,1,0,1,2,null,null,null,[],{}]",
       "invalid length 14, expected struct Record with 27 elements at line 1 column 54"},
      {"true", "invalid type: boolean `true`, expected struct Record at line 1 column 4"},
      {full + "x", "trailing characters at line 1 column " + std::to_string(full.size() + 1)},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.in), c.err) << c.in;
}

// What the field table alone makes of a text: the record written back (or
// the error), its links compared apart, as a list element too.
struct ReadOutcome {
  std::string text;  // the record written back, or the error
  Record record;
  bool operator==(const ReadOutcome& o) const { return text == o.text && record == o.record; }
};

// The reference side: it goes straight to the generic struct reader, so the result does not depend
// on the record's own reading code.
ReadOutcome by_field_table(std::string_view json) {
  JsonReader reader(json);
  ReadOutcome o;
  if (json_read_struct(reader, o.record, JsonCodec<Record>::fields()) && reader.end()) {
    o.text = written(o.record);
  } else {
    // A failed read may have filled some members already. Resetting the record lets two failures
    // compare by their message alone.
    o = {reader.status().message(), Record()};
  }
  return o;
}

// The side under test, giving the same shape of outcome: a default record beside the message when
// the read fails.
ReadOutcome by_reader(std::string_view json) {
  ReadOutcome o;
  auto r = deserialize_record_slice(std::span(reinterpret_cast<const uint8_t*>(json.data()), json.size()));
  if (r.ok()) {
    o.record = std::move(r).value();
    o.text = written(o.record);
  } else {
    o.text = r.status().message();
  }
  return o;
}

struct ListOutcome {
  std::vector<Record> records;  // none on an error
  std::string error;
};

// The reference for lists. The loop ends either with no element left or with a failed read, and
// end_seq is told which through ok. Records read before an error are dropped, so a failed list
// compares as empty.
ListOutcome list_by_field_table(std::string_view json) {
  JsonReader r(json);
  std::vector<Record> records;
  bool ok = r.begin_seq(), has = false;
  if (ok) {
    while ((ok = r.next_element(has)) && has) {
      if (!(ok = json_read_struct(r, records.emplace_back(), JsonCodec<Record>::fields()))) break;
    }
    ok = r.end_seq(ok);
  }
  if (ok && r.end()) return {std::move(records), ""};
  return {{}, r.status().message()};
}

Record random_record(std::mt19937& rng) {
  // Gives 0 to n - 1; n must be positive, as it is the divisor.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::vector<std::string> ids = {"000000000001", "00000000000a", "0000000000a0", "7f3c9e01b2d4",
                                        "ffffffffffff", "",             "a\"b",          "caf\xc3\xa9",
                                        "\x01z",        "long-target-id-over-fifteen",
                                        // Equal in their first eight bytes; 16 and 17 bytes long; a
                                        // byte the scan stops at past its first sixteen.
                                        "0123456789abcdef", "0123456789abcdeF", "0123456789abcdef0",
                                        "0123456789abcdeg0", "abcdefghijklmnopq\"", "abcdefghijklmnop\xc3\xa9"};
  const std::vector<std::string> types = {"associative", "related", "", "caus\xc3\xa9", "q\"t"};
  const std::vector<float> weights = {0.5f,   1.0f / 3.0f, 0.0f,   -0.0f, 1.0f,  1e-45f, 3.4028235e38f,
                                      0.73f, 1e-7f,       123.0f, -2.5f, 0.1f,  1e20f,
                                      0.55f, 0.555f};  // texts that begin with another's
  // Starting from the fixed record keeps the other members filled, so the links are followed by
  // real values that a misjudged end of an object would disturb.
  Record r = fixed_record();
  r.connections.clear();
  r.connection_types.clear();
  // Half the records link only canonical ids, as the store's own do (tens
  // of links of one weight and type, a few of them one-sided).
  const bool canonical = pick(2) == 0;
  // A third of the records have no links, which covers the empty objects. The others draw up to 59
  // canonical links or up to 11 from the odd ids.
  const int links = pick(3) == 0 ? 0 : canonical ? pick(60) : pick(12);
  for (int i = 0; i < links; ++i) {
    std::string random_id(12, '0');
    for (char& c : random_id) c = "0123456789abcdef"[pick(16)];
    const std::string& id = canonical ? random_id : ids[static_cast<size_t>(pick(static_cast<int>(ids.size())))];
    // One link in four gets only a weight and one in four only a type, so the two objects often
    // hold different keys. A repeated id overwrites the earlier entry.
    switch (pick(4)) {
      case 0: r.connections.insert_or_assign(id, weights[static_cast<size_t>(pick(static_cast<int>(weights.size())))]); break;
      case 1: r.connection_types.insert_or_assign(id, InternedString(types[static_cast<size_t>(pick(5))])); break;
      default:
        r.set_connection(id, weights[static_cast<size_t>(pick(static_cast<int>(weights.size())))],
                         types[static_cast<size_t>(pick(5))]);
    }
  }
  r.strength = weights[static_cast<size_t>(pick(static_cast<int>(weights.size())))];
  // Makes both times 1700000000.5 in about half of the records. The last_activated edits below
  // search for that very text, so they apply only to these.
  if (pick(2)) r.last_activated = r.created_at;
  if (pick(2)) r.valid_until = -5.5;
  if (pick(2)) r.vesk_id = "v";
  if (pick(2)) r.tags.clear();
  if (pick(2)) r.metadata["z\"k"] = "\xe2\x82\xac";
  return r;
}

// Texts of the writer's form and near it: the record road of its own must
// give exactly what the field table gives, value or error.
TEST(RecordJson, TheWritersFormReadsAsTheFieldTableReadsIt) {
  std::mt19937 rng(7);
  // Pairs of a text to find and what replaces its first match. Most insert a member at the start
  // of an object and end in a comma; when the object was empty, this leaves a trailing comma, one
  // more malformed text on which both readers must agree. Replacing the first closing brace by
  // nothing removes the one that ends the connections.
  const std::vector<std::pair<std::string, std::string>> edits = {
      {"\"connections\":{", "\"connections\": {"},
      {"\"connections\":{", "\"connections\":{\"dup\":1,\"dup\":2,"},
      {"\"connections\":{", "\"connections\":{\"zzzz\":0.5,\"aaaa\":0.25,"},
      {"\"connections\":{", "\"connections\":{\"\\u0061b\":0.5,"},
      {"\"connections\":{", "\"connections\":{\"b\":1e40,"},
      {"\"connections\":{", "\"connections\":{\"b\":1.5e-50,"},
      {"\"connections\":{", "\"connections\":{\"b\":12345678901234567890123,"},
      {"\"connections\":{", "\"connections\":{\"b\":-0,"},
      {"\"connections\":{", "\"connections\":{\"b\":null,"},
      {"\"connections\":{", "\"connections\":{\"b\":01,"},
      {"\"connections\":{", "\"connections\":{\"b\":\"1\","},
      {"\"connections\":{", "\"connections\":{\"b\":.5,"},
      {"\"connections\":{", "\"connections\":{\"b\":1 ,"},
      {"\"connections\":{", "\"connections\":{\"b\":1,}, \"x\":{"},
      {"\"connections\":{", "\"connections\":{\"\xff\":1,"},
      {"\"connections\":{", "\"connections\":{\"7F3C9E01B2D4\":0.5,"},
      {"\"connections\":{", "\"connections\":{\"7f3c9e01b2d4\":0.5,\"7f3c9e01b2d4\":0.25,"},
      {"\"connections\":{", "\"connections\":{\"7f3c9e01b2d4\" :0.5,"},
      {"\"connections\":{", "\"connections\":{\"7f3c9e01b2d\":0.5,"},
      {"\"connections\":{", "\"connections\":{\"7f3c9e01b2d4\":0.5,\"7f3c9e01b2d4e\":0.5,"},
      {"\"connections\":{", "\"connections\":{\"00000000000g\":0.5,"},
      {"\"connections\":{", "\"connections\":{\"000000000000\":0.35000002,\"000000000001\":0.350000021,"},
      {"\"connection_types\":{", "\"connection_types\":{\"fffffffffffe\":\"a\",\"000000000000\":\"b\","},
      {"\"connection_types\":{", "\"connection_types\":{\"000000000000\":\"associative\",\"000000000001\":\"associativ\","},
      {"\"connection_types\":{", "\"connection_types\":{\"000000000000\":\"associative\",\"000000000001\":\"associative\\n\","},
      {"\"connection_types\":{", "\"connection_types\":{\"zz\":\"a\",\"aa\":\"b\",\"aa\":\"c\","},
      {"\"connection_types\":{", "\"connection_types\":{\"b\":\"\\n\","},
      {"\"connection_types\":{", "\"connection_types\":{\"b\":1,"},
      {"\"connection_types\":{", "\"connection_types\" :{"},
      {"\"connection_types\":{", "\"connection_typez\":{"},
      {",\"connection_types\":{", ",\"extra\":[],\"connection_types\":{"},
      {",\"last_activated\":1700000000.5,", ",\"last_activated\":1700000000.55,"},
      {",\"last_activated\":1700000000.5,", ",\"last_activated\":1700000000.5e1,"},
      {",\"last_activated\":1700000000.5,", ",\"last_activated\": 1700000000.5,"},
      {",\"last_activated\":1700000000.5,", ",\"last_activated\":1700000000.5 ,"},
      {"\"salience\":0.0", "\"salience\":1e39"},
      {"\"salience\":0.0", "\"salience\":00"},
      {"\"salience\":0.0", "\"salience\":9.9"},
      {"\"salience\":0.0", "\"salience\":1.05"},
      {"\"salience\":0.0", "\"salience\":1.0e2"},
      {"\"salience\":0.0", "\"salience\":1.0.5"},
      {"\"salience\":0.0", "\"salience\":-"},
      {"\"salience\":0.0", "\"salience\":12345678901234567890123"},
      {"\"volatility\":", "\"volatility\": "},
      {"\"metadata\":{", "\"metadata\":{\"zz\":\"1\",\"a\":\"a value of over fifteen bytes\","},
      {"\"metadata\":{", "\"metadata\":{\"k\":\"first of two\","},
      {"\"metadata\":{", "\"metadata\":{\"n\":null,"},
      {"\"metadata\":{", "\"metadata\":{\"n\":\"a\" ,"},
      {"\"metadata\":{", "\"metadata\":{\"n\":\"\\u0041\","},
      {"\"metadata\":{", "\"metadata\":{\"\",\"\":\"\","},
      {"\"metadata\":{", "\"metadata\":{\"\":\"\","},
      {"\"metadata\":{", "\"metadata\":{},\"x\":{"},
      {"\"level\":", "\"level\":{\"Identity\":null},\"x\":"},
      {"\"id\":", "\"id\":\"dup\",\"id\":"},
      {"\"strength\":", "\"strength\":1,\"strength\":"},
      {"{\"id\"", "[\"id\""},
      {"}", ""},
      {"\"volatility\":", "\"volatility\":0,\"more\":1,\"volatility\":"},
      {"{\"id\"", "{ \"id\""},
      {",\"content\":", ", \"content\":"},
      {",\"content\":", ",\"content\" :"},
      {",\"content\":", ",\"conten\\u0074\":"},
      {",\"tags\":", ",\"tagz\":"},
  };
  for (int round = 0; round < 300; ++round) {
    const std::string json = written(random_record(rng));
    std::vector<std::string> texts = {json, " " + json + "\n"};
    // The same record with its link objects swapped, and without the types.
    const size_t c = json.find("\"connections\":"), t = json.find(",\"connection_types\":"),
                 ct = json.find(",\"content_type\":");
    // The position t is at the comma before the types and ct at the comma after them. Taking the
    // types from t + 1 leaves their comma out, so one is put back between the swapped members.
    texts.push_back(json.substr(0, c) + json.substr(t + 1, ct - t - 1) + "," + json.substr(c, t - c) +
                    json.substr(ct));
    texts.push_back(json.substr(0, t) + json.substr(ct));
    for (const auto& [from, to] : edits) {
      std::string edited = json;
      const size_t at = edited.find(from);
      // Some edits have nothing to match, such as a last_activated that was not made equal to
      // created_at. Skipping them also keeps npos out of replace.
      if (at == std::string::npos) continue;
      edited.replace(at, from.size(), to);
      texts.push_back(edited);
    }
    for (const std::string& text : texts) {
      const ReadOutcome want = by_field_table(text);
      EXPECT_EQ(by_reader(text), want) << text;
      // As an element of a list, read through the record's codec.
      const std::string list = "[" + text + "," + json + "]";
      // The untouched record that follows shows whether the reader stopped at the right byte: a
      // wrong stop would spoil the second element even if the first looked right.
      auto got = parse_record_list_json(list);
      EXPECT_EQ(got.ok() ? std::vector<Record>(*got) : std::vector<Record>{}, list_by_field_table(list).records)
          << text;
      // Compared on success too, where both messages must be empty.
      EXPECT_EQ(got.status().message(), list_by_field_table(list).error) << text;
    }
    // Writing back what was read must give the same bytes, so number texts and key order are
    // stable over a round trip.
    EXPECT_EQ(by_field_table(json).text, json);
  }
}

// The record's writer takes a road of its own for the compact form: its text
// must be the field table's (each member's own codec), member for member,
// for any links (many or none, escaped or long texts, non-finite weights)
// and any other members.
TEST(RecordJson, TheWriterGivesTheFieldTablesText) {
  std::mt19937 rng(11);
  const std::string long_text(70, 'x');
  const std::vector<std::string> extra_ids = {long_text, "q\\", "tab\there", "0123456789ab", "7f3c9e01b2d5"};
  const std::vector<float> odd_weights = {std::numeric_limits<float>::quiet_NaN(),
                                          std::numeric_limits<float>::infinity(), 0.35f, 0.8f};
  for (int round = 0; round < 400; ++round) {
    Record r = random_record(rng);
    if (round % 2) {
      // Many canonical links, as the store makes them.
      for (int i = 0; i < 60; ++i) {
        // Twelve hex digits and the closing NUL. Numbers below 5000 give ids that share a long run
        // of zeros, for example 4999 becomes 000000001387.
        char id[13];
        std::snprintf(id, sizeof id, "%012llx", static_cast<unsigned long long>(rng() % 5000));
        // Only four weights can come up, about 0.35, 0.5, 0.65 and 0.8, all with one type, so
        // equal values repeat from link to link.
        r.set_connection(id, 0.2f + 0.15f * static_cast<float>(1 + rng() % 4), "associative");
      }
    }
    // Adds a link to one of the two objects only, with an id or a type that may need escapes or be
    // 70 bytes long.
    if (round % 3 == 0) {
      const std::string& id = extra_ids[rng() % extra_ids.size()];
      if (rng() % 2)
        r.connections.insert_or_assign(id, odd_weights[rng() % odd_weights.size()]);
      else
        r.connection_types.insert_or_assign(id, InternedString(rng() % 2 ? long_text : "a\"b"));
    }
    if (round % 5 == 0) {
      // Floats with no JSON number and texts that need escaping, member by member.
      r.salience = std::numeric_limits<float>::quiet_NaN();
      r.created_at = std::numeric_limits<double>::infinity();
      r.valid_until = -std::numeric_limits<double>::infinity();
      r.tags.push_back("t\"ag\n");
      r.caused_by_id = "\x01";
    }
    // Texts are compared here and not records read back: non-finite numbers have no JSON form to
    // read, and a NaN would not even equal itself.
    std::string want;
    JsonWriter w(want);
    json_write_struct(w, r, JsonCodec<Record>::fields());
    EXPECT_EQ(written(r), want);
    // The same record twice shows that the list is the plain record texts joined by a bare comma,
    // with nothing carried over from the first to the second.
    std::vector<Record> two{r, r};
    std::string list;
    serialize_record_array(two, list);
    EXPECT_EQ(list, "[" + want + "," + want + "]");
  }
}

TEST(RecordJson, ANonFiniteFloatIsWrittenAsNullAndRefusedOnRead) {
  Record r = fixed_record();
  r.strength = std::numeric_limits<float>::quiet_NaN();
  std::string s = written(r);
  EXPECT_NE(s.find(R"("strength":null)"), std::string::npos);
  // The 15 is the length of the key, the colon and null, so the column is that of the last byte of
  // null. A record with such a float can be written but not read back.
  EXPECT_EQ(read_error(s), "invalid type: null, expected f32 at line 1 column " +
                               std::to_string(s.find(R"("strength":null)") + 15));
}

// The id a text in the writer's form begins with, found without reading the
// rest; none where only a whole read can tell the id.
TEST(RecordJson, WriterFormIdIsTheLeadingIdOnly) {
  Record r;
  r.id = "abc123";
  r.content = "text";
  // This local name hides the helper function written, so the record is serialized directly.
  std::string written;
  serialize_record(r, written);
  EXPECT_EQ(writer_form_record_id(written), "abc123");
  // An id is given only when the text starts exactly as the writer's does and the closing quote is
  // followed by the content key. An escape or a raw newline in the id, a space after the brace,
  // another first key or a text cut short gives nullopt, while an empty id is a valid answer and
  // differs from none.
  const struct {
    std::string text;
    std::optional<std::string_view> id;
  } cases[] = {
      {R"({"id":"x","content":!!)", "x"},  // the rest is not read
      {R"({"id":"","content":"")", ""},
      {R"({"id":"a\"b","content":"")", std::nullopt},
      {std::string(R"({"id":"a)") + '\n' + R"(b","content":"")", std::nullopt},
      {R"({"id":"abc")", std::nullopt},
      {R"({"id":"abc"})", std::nullopt},
      {R"({"id":"abc)", std::nullopt},
      {R"({ "id":"abc","content":"")", std::nullopt},
      {R"({"content":"","id":"abc")", std::nullopt},
      {R"({"id":1,"content":"")", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(writer_form_record_id(c.text), c.id) << c.text;
}

TEST(RecordJson, RecordListReader) {
  EXPECT_TRUE(parse_record_list_json(" \n[ ]\t").value().empty());
  // The wrong outer type is reported at column 0, before any byte is consumed, unlike the boolean
  // given for a record above, whose column is at its end.
  EXPECT_EQ(parse_record_list_json(kFixedJson).status().message(),
            "invalid type: map, expected a sequence at line 1 column 0");
  EXPECT_EQ(parse_record_list_json("[]]").status().message(), "trailing characters at line 1 column 3");
  // The missing id is reported at the closing brace of the empty object. Counting the opening
  // bracket, the record, the comma and the two braces gives the record's size plus 4.
  EXPECT_EQ(parse_record_list_json("[" + std::string(kFixedJson) + ",{}]").status().message(),
            "missing field `id` at line 1 column " + std::to_string(std::string(kFixedJson).size() + 4));
}

}  // namespace
}  // namespace vesk
