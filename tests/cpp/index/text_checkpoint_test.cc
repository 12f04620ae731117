// The text indexes' checkpoint form: an index changed in place (numbers
// retired and handed out again, pending substring changes, escaped term
// frequencies, codes kept aside) reads back to the same state, which then
// takes the same further changes the same way; damaged bytes are turned
// down, never read past.
#include "index/text_checkpoint.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/coding.h"
#include "base/xxh3.h"
#include "index/byte_mutations.h"
#include "index/checkpoint_bytes.h"
#include "index/text_checkpoint_format.h"
#include "model/unicode_case.h"
#include "storage/checkpoint_forgery.h"
#include "storage/fault_env.h"
#include "storage/test_dir.h"

namespace vesk {
namespace {

struct Text {
  std::string ns;
  std::string content;
};
using Texts = std::map<std::string, Text, std::less<>>;

std::string random_text(std::mt19937& rng) {
  static const std::vector<std::string> words = {"ferry", "dawn", "north", "pier", "island", "Kiln", "glaze",
                                                 "Straße", "école", "chart", "supplier", "bridge", "x"};
  std::string out;
  const size_t n = 1 + rng() % 12;
  for (size_t i = 0; i < n; ++i) out += (i ? " " : "") + words[rng() % words.size()];
  return out;
}

// The three indexes of a store, changed in place as a session changes them.
struct Indexes {
  explicit Indexes(uint16_t narrow = NgramIndex::kWideCode) : ngram(narrow) {
    ngram.share_ids(ids);
    terms.share_ids(ids);
    substrings.share_ids(ids);
  }
  void insert(const std::string& id, const Text& t) {
    ngram.insert(id, t.content);
    terms.insert(id, t.content, t.ns);
    substrings.insert(id, t.content);
    texts[id] = t;
  }
  void replace(const std::string& id, const std::string& content) {
    Text& t = texts.at(id);
    ngram.insert(id, content);
    terms.insert(id, content, t.ns);
    substrings.replace(id, t.content, content);
    t.content = content;
  }
  void remove(const std::string& id) {
    ngram.remove(id);
    terms.remove(id);
    substrings.remove(id, texts.at(id).content);
    texts.erase(id);
  }
  // A session: inserts, replacements, removals, inserts, removals.
  void change(std::mt19937& rng, int n, const std::string& tag) {
    // Each with a word of its own, which its replacement or removal frees.
    for (int i = 0; i < n; ++i)
      insert(tag + std::to_string(i), Text{i % 3 ? "lab" : "default", random_text(rng) + " w" + tag + std::to_string(i)});
    std::string many = std::string(4000, 'a');  // a term past a byte's count of repeats
    for (int i = 0; i < 300; ++i) many += " ferry";
    insert(tag + "-many", Text{"default", many});
    insert(tag + "-short", Text{"default", "ok"});
    for (int i = 0; i < n; i += 4) replace(tag + std::to_string(i), random_text(rng));
    for (int i = 1; i < n; i += 5) remove(tag + std::to_string(i));
    for (int i = 0; i < n / 3; ++i) insert(tag + "late" + std::to_string(i), Text{"ops", random_text(rng)});
    // Numbers left free at the end.
    for (int i = 2; i < n; i += 10) remove(tag + std::to_string(i));
  }
  // The records in a list, in id order, and each id's place by table number.
  std::vector<std::string_view> list() const {
    std::vector<std::string_view> out;
    for (const auto& [id, t] : texts) out.push_back(id);
    return out;
  }
  std::vector<uint32_t> places() const {
    std::vector<uint32_t> out(ids->limit(), DocIds::kNoPlace);
    uint32_t i = 0;
    for (const auto& [id, t] : texts) out[*ids->find(id)] = i++;
    return out;
  }

  std::shared_ptr<RecordIdTable> ids = std::make_shared<RecordIdTable>();
  NgramIndex ngram;
  Bm25Index terms;
  SubstringIndex substrings;
  Texts texts;
};

// Everything an answer of the three can follow, document numbers included.
struct Observed {
  std::vector<std::pair<std::string, CompactSignature>> signatures;  // in document order
  std::vector<std::string> pairs;
  std::vector<RankedList> hits;
  Bm25Index::Contents terms;
  std::vector<std::vector<std::pair<uint32_t, std::string>>> containing;
  size_t postings = 0;
  bool operator==(const Observed&) const = default;
};

Observed observe(const Indexes& x) {
  Observed o;
  x.ngram.visit_signatures([&](std::string_view id, const CompactSignature& s) { o.signatures.emplace_back(id, s); });
  for (const auto& p : x.ngram.similar_pairs(64)) o.pairs.push_back(p.first + "|" + p.second);
  for (const char* q : {"ferry dawn north", "kiln glaze chart", "bridge x"}) o.hits.push_back(x.ngram.query(q, 20));
  o.terms = x.terms.contents();
  auto texts_of = [&x](std::span<const uint32_t> docs, std::span<const std::string*> out) {
    for (size_t i = 0; i < docs.size(); ++i) {
      auto it = x.texts.find(x.substrings.id(docs[i]));
      out[i] = it == x.texts.end() ? nullptr : &it->second.content;
    }
  };
  for (const char* q : {"ferry", "straße", "école", "a", "ok", "ry da", "aaaa"}) {
    std::vector<std::pair<uint32_t, std::string>> found;
    for (uint32_t d : x.substrings.docs_containing(to_lower_full(q), texts_of))
      found.emplace_back(d, std::string(x.substrings.id(d)));
    o.containing.push_back(std::move(found));
  }
  o.postings = x.substrings.postings();
  return o;
}

std::array<std::string, 3> save(const Indexes& x) {
  const std::vector<uint32_t> places = x.places();
  std::array<CheckpointSink, 3> sinks;
  x.ngram.save_checkpoint(sinks[0], places);
  x.terms.save_checkpoint(sinks[1], places);
  x.substrings.save_checkpoint(sinks[2], places);
  return {std::string(sinks[0].bytes()), std::string(sinks[1].bytes()), std::string(sinks[2].bytes())};
}

// Reads the three back into `into` (empty), under the records of `from`;
// with `in_place`, the n-gram rows and the term index's lists and
// documents' terms stay in the bytes read (as in a mapped file), which the
// indexes then keep, and `term_bytes` and `row_bytes` are set to the term
// index's and the n-gram index's; with
// `held`, the ids' numbers are taken in the shared table first and held
// while the indexes load.
void load(const std::array<std::string, 3>& bytes, const Indexes& from, Indexes& into, bool in_place, bool held,
          std::shared_ptr<const std::string>* term_bytes = nullptr,
          std::shared_ptr<const std::string>* row_bytes = nullptr) {
  const std::vector<std::string_view> ids = from.list();
  std::vector<uint32_t> numbers;
  if (held) {
    numbers.resize(ids.size());
    into.ids->acquire_all(ids, numbers.data());
  }
  auto rows = std::make_shared<std::string>(bytes[0]);
  auto terms = std::make_shared<const std::string>(bytes[1]);
  CheckpointSource a(*rows), b(*terms), c(bytes[2]);
  into.ngram.load_checkpoint(a, ids, in_place ? rows : nullptr, numbers);
  into.terms.load_checkpoint(b, ids, numbers, in_place ? terms : nullptr);
  into.substrings.load_checkpoint(c, ids, numbers);
  into.ids->release_all(numbers);
  ASSERT_TRUE(a.at_end() && b.at_end() && c.at_end());
  into.texts = from.texts;
  if (term_bytes) *term_bytes = terms;
  if (row_bytes) *row_bytes = rows;
}

// The list of x's records, in id order.
std::vector<TextInput> inputs_of(const Indexes& x) {
  std::vector<TextInput> out;
  for (const auto& [id, t] : x.texts) out.push_back(TextInput{id, t.ns, t.content});
  return out;
}

// x's indexes written to the checkpoint file in `dir`, made from `inputs`
// (under `key`, when given).
std::filesystem::path write_file(const testing::TempDir& dir, const Indexes& x, const std::vector<TextInput>& inputs,
                                 const SecretKey* key = nullptr) {
  const std::filesystem::path file = dir / std::string(kTextCheckpointFileName);
  EXPECT_TRUE(write_text_checkpoint(file, key, inputs, text_inputs_digest(inputs), x.ngram, x.terms, x.substrings,
                                    *x.ids, Env::Default())
                  .ok());
  return file;
}

TEST(TextCheckpoint, ChangedIndexesReadBackToTheSameStateAndChangeAlike) {
  struct Case {
    uint16_t narrow;
    bool in_place;
    bool held;
  };
  for (const Case& k : {Case{NgramIndex::kWideCode, false, false}, Case{3, false, false},
                        Case{NgramIndex::kWideCode, true, false}, Case{NgramIndex::kWideCode, true, true},
                        Case{3, false, true}}) {
    SCOPED_TRACE(::testing::Message() << "narrow " << k.narrow << " in place " << k.in_place << " held " << k.held);
    std::mt19937 rng(7);
    Indexes x(k.narrow);
    x.change(rng, 240, "a");
    x.change(rng, 60, "b");
    ASSERT_FALSE(x.terms.contents().free_terms.empty());
    std::shared_ptr<RecordIdTable> table;
    {
      Indexes y(k.narrow);
      table = y.ids;
      const std::array<std::string, 3> saved = save(x);
      std::shared_ptr<const std::string> term_bytes, row_bytes;
      load(saved, x, y, k.in_place, k.held, &term_bytes, &row_bytes);
      EXPECT_EQ(observe(x), observe(y));
      EXPECT_EQ(table->size(), x.ids->size()) << "the ids the indexes name, each held";
      // The same changes after the load: the numbers handed out, the
      // retired documents swept, the pending changes settled alike (a
      // chunk of n-gram rows left in place copied at its first change).
      std::mt19937 rx(11), ry(11);
      // Records the load read taken out first: lists and documents' terms
      // still as read change.
      const std::vector<std::string_view> listed = x.list();
      std::vector<std::string> loaded(listed.begin(), listed.end());
      for (size_t i = 0; i < loaded.size(); i += 7) {
        x.remove(loaded[i]);
        y.remove(loaded[i]);
      }
      x.change(rx, 400, "c");
      y.change(ry, 400, "c");
      EXPECT_EQ(observe(x), observe(y));
      // Both copy what they change: the bytes they read in place are a
      // file's, never written (so its pages can be given back at any time).
      EXPECT_EQ(*term_bytes, saved[1]);
      EXPECT_TRUE(*row_bytes == saved[0]) << "an n-gram row written in the file's bytes";
    }
    EXPECT_EQ(table->size(), 0u) << "every holder let go with the indexes";
  }
}

// The three sections are made side by side and written in turn: each holds
// its own index's form, in the file's order, for indexes built afresh and
// for indexes a session changed.
TEST(TextCheckpoint, EachSectionHoldsItsOwnIndexInTheFilesOrder) {
  for (const int sessions : {1, 2}) {
    SCOPED_TRACE(sessions);
    std::mt19937 rng(5);
    Indexes x;
    for (int i = 0; i < sessions; ++i) x.change(rng, 120, "s" + std::to_string(i));
    const testing::TempDir dir;
    const std::string file = testing::slurp(write_file(dir, x, inputs_of(x)));
    const std::vector<uint32_t> places = x.places();
    std::string sections;
    const uint32_t kinds[] = {kTextCheckpointNgram, kTextCheckpointTerms, kTextCheckpointSubstrings};
    for (size_t i = 0; i < 3; ++i) {
      // A body: its kind, then the index's form, as the reader takes it.
      CheckpointSink body;
      body.put<uint32_t>(kinds[i]);
      body.put<uint32_t>(0);
      if (i == 0) x.ngram.save_checkpoint(body, places);
      if (i == 1) x.terms.save_checkpoint(body, places);
      if (i == 2) x.substrings.save_checkpoint(body, places);
      body.align(kTextCheckpointBodyAlign);
      put_le<uint64_t>(&sections, body.size());
      put_le<uint64_t>(&sections, xxh3_64(body.bytes()));
      sections += body.bytes();
    }
    ASSERT_GT(file.size(), kTextCheckpointHeaderSize);
    EXPECT_TRUE(file.substr(kTextCheckpointHeaderSize) == sections);
  }
}

// A checkpoint whose bucket lists name a document that is neither indexed
// nor retired, with its row left as it was and its codes kept aside taken
// out: the load checks the rows of indexed and retired documents only, so
// the near-text check must pass over such a document rather than look up
// codes that are not there.
TEST(TextCheckpoint, ListedDocumentNeitherIndexedNorRetiredIsPassedOver) {
  // Codes from 3 on are kept aside: past the first texts, most codes of a row.
  Indexes x(3);
  std::mt19937 rng(5);
  for (int i = 0; i < 6; ++i) x.insert("c" + std::to_string(i), Text{"default", random_text(rng)});
  const std::string gone = "the ferry leaves the north pier at dawn every day";
  x.insert("a", Text{"default", "quarterly revenue report for the board"});
  x.insert("b", Text{"default", gone});
  x.remove("b");  // retired: still in the lists, with its row and codes
  ASSERT_FALSE(x.ngram.has_match_of_at_least(gone, 64));
  CheckpointSink saved;
  x.ngram.save_checkpoint(saved, x.places());
  const std::string bytes(saved.bytes());

  // The same form with the retired document's marks and kept-aside codes
  // taken out.
  CheckpointSource in(bytes);
  CheckpointSink out;
  out.put<uint32_t>(in.get<uint32_t>());    // the row width
  out.put_array(in.get_array<uint32_t>());  // each number's place
  out.put_array(in.get_array<uint32_t>());  // free numbers
  const std::vector<uint32_t> retired = in.get_array<uint32_t>();
  ASSERT_EQ(retired.size(), 1u);
  out.put_array(std::vector<uint32_t>{});
  std::vector<uint8_t> marks = in.get_array<uint8_t>();
  std::fill(marks.begin(), marks.end(), 0);
  out.put_array(marks);
  const uint64_t chunks = in.get<uint64_t>();
  out.put<uint64_t>(chunks);
  in.align(16);
  out.align(16);
  constexpr size_t kChunkBytes = 256 * (2 * kMinHashPermutations + sizeof(uint64_t));
  const std::string_view rows = in.get_raw(chunks * kChunkBytes);
  std::memcpy(out.raw(out.reserve_raw(rows.size())), rows.data(), rows.size());
  struct Wide {
    uint32_t doc, code;
  };
  size_t dropped = 0;
  for (int p = 0; p < kMinHashPermutations; ++p) {
    std::vector<Wide> codes = in.get_array<Wide>();
    dropped += std::erase_if(codes, [&](const Wide& w) { return w.doc == retired[0]; });
    out.put_array(codes);
  }
  ASSERT_GT(dropped, 0u);
  for (int p = 0; p < kMinHashPermutations; ++p) out.put_bytes(in.get_bytes());
  ASSERT_TRUE(in.at_end());

  Indexes y(3);
  const std::vector<std::string_view> ids = x.list();
  const std::string crafted(out.bytes());
  CheckpointSource from(crafted);
  y.ngram.load_checkpoint(from, ids);
  EXPECT_FALSE(y.ngram.has_match_of_at_least(gone, 64));
  EXPECT_TRUE(y.ngram.has_match_of_at_least("quarterly revenue report for the board", 64));
}

TEST(TextCheckpoint, DamagedBytesAreTurnedDownNeverReadPast) {
  std::mt19937 rng(3);
  Indexes x(3);
  x.change(rng, 24, "a");
  const std::array<std::string, 3> bytes = save(x);
  const std::vector<std::string_view> ids = x.list();
  for (int which = 0; which < 3; ++which) {
    auto load_one = [&](std::string_view b) {
      Indexes y(3);
      CheckpointSource in(b);
      if (which == 0) y.ngram.load_checkpoint(in, ids);
      if (which == 1) y.terms.load_checkpoint(in, ids);
      if (which == 2) y.substrings.load_checkpoint(in, ids);
      if (!in.at_end()) throw CheckpointDamaged("longer");
    };
    const std::string& whole = bytes[which];
    // Cut short anywhere (a sample of the places in the n-gram index's
    // rows, which are most of its bytes): turned down.
    const size_t step = std::max<size_t>(1, whole.size() / 3000);
    for (size_t n = 0; n < whole.size(); n += (n < 4096 ? 1 : step))
      EXPECT_THROW(load_one(std::string_view(whole).substr(0, n)), CheckpointDamaged) << which << " cut at " << n;
    // A byte changed anywhere: turned down or read as some index, never a
    // read out of bounds (run under a sanitizer to see one).
    for (size_t i = 0; i < whole.size(); i += (i < 4096 ? 1 : step)) {
      std::string flipped = whole;
      flipped[i] = static_cast<char>(flipped[i] ^ 0x41);
      try {
        load_one(flipped);
      } catch (const CheckpointDamaged&) {
      }
    }
  }
}

// A term index whose bytes read as arrays of the right sizes but do not
// agree with one another (as a file whose checksum was made over them
// would): turned down, each fault with its own reason.
TEST(TextCheckpoint, TermIndexThatDoesNotAgreeWithItselfIsTurnedDown) {
  Indexes x;
  x.insert("a", Text{"default", "qqalpha qqbravo"});
  x.insert("b", Text{"default", "qqbravo qqcharlie"});
  const Bm25Index::Contents c = x.terms.contents();
  // Term numbers by first sight, each list in document order.
  using Postings = std::vector<std::pair<uint32_t, uint32_t>>;
  ASSERT_EQ(c.terms, (std::vector<std::pair<std::string, Postings>>{
                         {"qqalpha", {{0, 1}}}, {"qqbravo", {{0, 1}, {1, 1}}}, {"qqcharlie", {{1, 1}}}}));
  ASSERT_EQ(c.docs.size(), 2u);
  const std::string whole = save(x)[1];
  const std::vector<std::string_view> ids = x.list();
  // Where the arrays lie (bm25_index.cc writes them in this order): before
  // the terms' texts, three arrays of a word a term, and before those the
  // documents' namespaces and lengths; after the texts the posting count
  // and, from the next multiple of 4, each term's list: its documents, their
  // frequency bytes, zeros to a multiple of 4.
  const size_t n = 3, docs = 2;
  const size_t texts = whole.find("qqalphaqqbravoqqcharlie");
  ASSERT_NE(texts, std::string::npos);
  const size_t sizes = texts - 8 - 4 * n, escaped = sizes - 8 - 4 * n, namespaces = escaped - 8 - 4 * n - 2 * (8 + 4 * docs);
  const size_t lists = (texts + 23 + 8 + 3) / 4 * 4;
  const size_t list_at[] = {lists, lists + 8, lists + 20}, list_size[] = {1, 2, 1};
  auto doc_at = [&](size_t t, size_t i) { return list_at[t] + 4 * i; };
  auto tf_at = [&](size_t t, size_t i) { return list_at[t] + 4 * list_size[t] + i; };
  auto word = [&](size_t at) {
    uint32_t v;
    std::memcpy(&v, whole.data() + at, 4);
    return v;
  };
  ASSERT_EQ(word(namespaces - 8), docs);
  ASSERT_EQ(word(escaped - 8), n);
  ASSERT_EQ(word(sizes - 8), n);
  ASSERT_EQ(word(texts + 23), 4u);
  ASSERT_EQ(word(doc_at(0, 0)), 0u);
  ASSERT_EQ(word(doc_at(1, 0)), 0u);
  ASSERT_EQ(word(doc_at(1, 1)), 1u);
  ASSERT_EQ(word(doc_at(2, 0)), 1u);
  for (size_t t = 0; t < n; ++t) ASSERT_EQ(whole[tf_at(t, 0)], 1) << t;
  // The first document's terms (0 and 1, a bit each, every place 0): one
  // byte, the 7 of padding, and then the namespaces.
  const size_t first_terms = namespaces - 8 - 17;
  ASSERT_EQ(static_cast<uint8_t>(whole[first_terms]), 0b10);

  auto put_word = [](std::string& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); };
  struct Case {
    const char* name;
    std::function<void(std::string&)> change;
    const char* reason;  // empty: loads
  };
  const std::vector<Case> cases = {
      {"unchanged", [](std::string&) {}, ""},
      {"a posting naming another document",
       [&](std::string& b) {
         put_word(b, doc_at(1, 0), 1);  // qqbravo's list: b, a
         put_word(b, doc_at(1, 1), 0);
       },
       "a document's postings"},
      {"a place past its list's end",
       [&](std::string& b) {
         put_word(b, sizes + 4 * 1, 1);  // qqbravo holds a only, qqcharlie b twice
         put_word(b, sizes + 4 * 2, 2);
       },
       "a document's postings"},
      {"a document's terms out of order", [&](std::string& b) { b[first_terms] = 0b01; }, "a document's postings"},
      {"a document in no namespace", [&](std::string& b) { put_word(b, namespaces, 9); },
       "a document's postings"},
      {"an escaped frequency without its value", [&](std::string& b) { b[tf_at(2, 0)] = '\xff'; },
       "an escaped frequency"},
      {"an escaped count without escaped frequencies", [&](std::string& b) { put_word(b, escaped + 4 * 2, 1); },
       "a term's escaped count"},
  };
  for (const Case& k : cases) {
    std::string bytes = whole;
    k.change(bytes);
    Indexes y;
    CheckpointSource in(bytes);
    std::string reason;
    try {
      y.terms.load_checkpoint(in, ids);
      EXPECT_TRUE(in.at_end()) << k.name;
    } catch (const CheckpointDamaged& e) {
      reason = e.what();
    }
    EXPECT_EQ(reason, k.reason) << k.name;
  }
}

// A file written by a build whose indexes write another form (another
// layout) or another file version, its header checksum made to hold, is
// turned down by name, so that the open builds the indexes from the
// records: the way a store last closed by older code is read.
TEST(TextCheckpoint, AnotherLayoutOrVersionIsTurnedDown) {
  std::mt19937 rng(5);
  Indexes x;
  x.change(rng, 30, "a");
  const std::vector<TextInput> inputs = inputs_of(x);
  const uint64_t digest = text_inputs_digest(inputs);
  testing::TempDir tmp;
  const std::filesystem::path file = write_file(tmp, x, inputs);
  Env& env = Env::Default();
  const std::string written = testing::slurp(file);
  struct Case {
    const char* name;
    size_t at;  // the header byte changed (0: none)
    const char* reason;
  };
  const Case cases[] = {{"as written", 0, ""}, {"another layout", 16, "another layout"},
                        {"another version", 8, "format version 2"}};
  for (const Case& c : cases) {
    std::string bytes = written;
    if (c.at) {
      bytes[c.at] = static_cast<char>(c.at == 8 ? 2 : bytes[c.at] ^ 1);
      const uint64_t h = XXH3_64bits(bytes.data(), kTextCheckpointHeaderHashed);
      std::memcpy(bytes.data() + kTextCheckpointHeaderHashed, &h, sizeof h);  // little-endian host
    }
    testing::spit(file, bytes);
    Indexes y;
    const TextCheckpointRead read =
        read_text_checkpoint(file, nullptr, inputs, inputs.size(), [&](size_t) { return digest; }, y.ngram, y.terms,
                             y.substrings, env);
    EXPECT_EQ(read.reason, c.reason) << c.name;
    EXPECT_EQ(read.outcome == TextCheckpointRead::Outcome::kLoaded, !c.at) << c.name;
  }
}

// Under a key, a file the store's key did not make, whole or in part, is
// turned down, though every checksum holds: a header changed, the sections
// of another close (the indexes of other records) or another place, a
// section dropped, a file of another store. So is a file whose sealing
// differs from the store's.
TEST(TextCheckpoint, AKeyedFileItsKeyDidNotMakeIsTurnedDown) {
  std::mt19937 rng(9);
  Indexes x;
  const SecretKey key = SecretKey::random(), other_key = SecretKey::random();
  testing::TempDir tmp;
  x.change(rng, 60, "a");
  const std::filesystem::path file = write_file(tmp, x, inputs_of(x), &key);
  const std::string earlier = testing::slurp(file);
  x.change(rng, 20, "b");
  const std::vector<TextInput> inputs = inputs_of(x);
  write_file(tmp, x, inputs, &other_key);
  const std::string foreign = testing::slurp(file);
  write_file(tmp, x, inputs);
  const std::string plain = testing::slurp(file);
  write_file(tmp, x, inputs, &key);
  const std::string later = testing::slurp(file);
  const testing::CheckpointLayout layout{kTextCheckpointHeaderSize, kTextCheckpointTagAt,
                                         kTextCheckpointSectionHeadSize, "cut short"};
  std::vector<testing::Forgery> cases = testing::forgeries(later, earlier, foreign, layout);
  cases.push_back({"a plain store's file", plain, "not sealed under the store key"});
  cases.push_back({"as written", later, ""});
  const uint64_t digest = text_inputs_digest(inputs);
  auto read = [&](const SecretKey* with) {
    Indexes y;
    return read_text_checkpoint(file, with, inputs, inputs.size(), [&](size_t) { return digest; }, y.ngram, y.terms,
                                y.substrings, Env::Default());
  };
  for (const testing::Forgery& c : cases) {
    SCOPED_TRACE(c.name);
    testing::spit(file, c.bytes);
    const TextCheckpointRead r = read(&key);
    EXPECT_EQ(r.reason, c.reason);
    EXPECT_EQ(r.outcome == TextCheckpointRead::Outcome::kLoaded, c.reason.empty());
  }
  testing::spit(file, later);
  EXPECT_EQ(read(nullptr).reason, "sealed, and the store has no key");
}

// A file made from the first records of the list (a session added the rest
// and ended without its close) is read for those; one made from other
// records, from more of them, or from too few, is passed over.
TEST(TextCheckpoint, AFileMadeFromTheFirstRecordsIsReadForThose) {
  std::mt19937 rng(9);
  Indexes x;
  x.change(rng, 40, "a");
  const std::vector<TextInput> made = inputs_of(x);
  testing::TempDir tmp;
  const std::filesystem::path file = write_file(tmp, x, made);
  Env& env = Env::Default();
  const std::string added_ns = "lab", added_text = "a record added after the file";
  std::vector<TextInput> longer = made, other = made, shorter = made;
  longer.push_back(TextInput{"zz-added", added_ns, added_text});
  other.push_back(TextInput{"zz-added", added_ns, added_text});
  other[3].content = "a text the file never saw";
  shorter.pop_back();
  struct Case {
    const char* name;
    const std::vector<TextInput>& inputs;
    size_t fewest;
    bool loaded;
  };
  const Case cases[] = {{"the same records", made, made.size(), true},
                        {"a record added after them", longer, made.size(), true},
                        {"a record added, and fewer wanted than the file holds", longer, 1, true},
                        {"a record added, and all wanted", longer, longer.size(), false},
                        {"another record among the first", other, 1, false},
                        {"a record fewer", shorter, 1, false}};
  for (const Case& c : cases) {
    Indexes y;
    const TextCheckpointRead read = read_text_checkpoint(
        file, nullptr, c.inputs, c.fewest,
        [&](size_t n) { return text_inputs_digest(std::span<const TextInput>(c.inputs).first(n)); }, y.ngram, y.terms,
        y.substrings, env);
    EXPECT_EQ(read.outcome, c.loaded ? TextCheckpointRead::Outcome::kLoaded
                                     : TextCheckpointRead::Outcome::kMadeFromOtherRecords)
        << c.name;
    if (!c.loaded) continue;
    EXPECT_EQ(read.records, made.size()) << c.name;
    y.texts = x.texts;
    EXPECT_EQ(observe(x), observe(y)) << c.name;
  }
}


// The file a close writes by building each index in turn is, byte for byte,
// the one written from the same indexes built side by side (the n-gram rows
// go out from the index's memory, a piece at a time, in both); a write that
// fails anywhere, within the rows as well, leaves the file before it and no
// temporary.
TEST(TextCheckpoint, ABuildInTurnWritesTheFileOfItsIndexesOrNothing) {
  std::mt19937 rng(11);
  Indexes x;
  for (int i = 0; i < 600; ++i) {  // rows of three chunks
    char id[16];
    std::snprintf(id, sizeof id, "r%04d", i);
    x.texts[id] = Text{i % 2 ? "lab" : "default", random_text(rng)};
  }
  const std::vector<TextInput> inputs = inputs_of(x);
  std::vector<NgramIndex::Entry> ngram_entries;
  std::vector<Bm25Index::Entry> term_entries;
  std::vector<SubstringIndex::Entry> substring_entries;
  for (const TextInput& r : inputs) {
    ngram_entries.push_back({r.id, r.content});
    term_entries.push_back({r.id, r.content, r.ns});
    substring_entries.push_back({r.id, r.content});
  }
  x.ngram.insert_all(ngram_entries);
  x.terms.insert_all(term_entries);
  x.substrings.insert_all(substring_entries);
  const uint64_t digest = text_inputs_digest(inputs);
  const testing::TempDir from_indexes, built;
  const std::string expected = testing::slurp(write_file(from_indexes, x, inputs));
  const std::filesystem::path file = built / std::string(kTextCheckpointFileName);
  ASSERT_TRUE(build_and_write_text_checkpoint(file, nullptr, inputs, digest, Env::Default()).ok());
  EXPECT_TRUE(testing::slurp(file) == expected);
  // Torn in the header, in the n-gram section's head, within its rows, and
  // in the last section.
  for (const uint64_t at : {uint64_t{0}, uint64_t{kTextCheckpointHeaderSize + 4}, uint64_t{100'000},
                            uint64_t{expected.size() - 8}}) {
    SCOPED_TRACE(at);
    testing::FaultEnv env;
    env.tear_writes_after("/text.", at);
    EXPECT_FALSE(build_and_write_text_checkpoint(file, nullptr, inputs, digest, env).ok());
    EXPECT_TRUE(testing::slurp(file) == expected);
    size_t names = 0;
    for (const auto& entry : std::filesystem::directory_iterator(built.path())) names += entry.path() != file;
    EXPECT_EQ(names, 0u);
  }
}


// The indexes of a list built whole answer as those of its first records
// built, with the rest then inserted one by one in list order, and read
// back from the latter's file: an open after a session that only added
// records, and a close that writes such indexes as they are, rest on it.
TEST(TextCheckpoint, ABuildOfTheFirstRecordsWithTheRestAddedAnswersAsABuildOfAll) {
  std::mt19937 rng(5);
  std::vector<std::pair<std::string, Text>> list;
  for (int i = 0; i < 600; ++i) {
    const std::string id = "r" + std::to_string(1000000 + i * 7919 % 100000);  // not in id order
    list.emplace_back(id, Text{i % 3 ? "lab" : "default", random_text(rng) + " u" + std::to_string(i) +
                                                               (i % 5 ? "" : " w" + std::to_string(i % 7))});
  }
  auto build = [&list](Indexes& x, size_t n) {
    std::vector<NgramIndex::Entry> grams;
    std::vector<Bm25Index::Entry> terms;
    std::vector<SubstringIndex::Entry> substrings;
    for (size_t i = 0; i < n; ++i) {
      const auto& [id, t] = list[i];
      grams.push_back({id, t.content});
      terms.push_back({id, t.content, t.ns});
      substrings.push_back({id, t.content});
      x.texts[id] = t;
    }
    x.terms.insert_all(terms);
    x.substrings.insert_all(substrings);
    x.ngram.insert_numbered(grams, x.ngram.number_all(grams));
  };
  Indexes whole;
  build(whole, list.size());
  for (size_t first : {size_t{0}, size_t{1}, size_t{300}, size_t{599}}) {
    SCOPED_TRACE(first);
    Indexes added;
    build(added, first);
    for (size_t i = first; i < list.size(); ++i) added.insert(list[i].first, list[i].second);
    EXPECT_EQ(observe(added), observe(whole));
    Indexes read;
    load(save(added), added, read, false, false);
    EXPECT_EQ(observe(read), observe(whole));
  }
}

// The mutation test of the file's reader (byte_mutations.h): a checkpoint
// of indexes changed in place, changed at random (the values each index's
// load reads one by one among the changes: its counts, sizes and numbers)
// with every checksum made to hold again. Each case is turned down with a
// reason, passed over as made from other records, or loaded, in place as
// an open loads it; a loaded one is searched, changed as a session changes
// it, and searched again.
TEST(TextCheckpoint, MutatedFilesAreTurnedDownOrUsedWithinTheirBytes) {
  std::mt19937 rng(47);
  Indexes x(3);
  x.change(rng, 60, "a");
  const std::vector<TextInput> inputs = inputs_of(x);
  const uint64_t digest = text_inputs_digest(inputs);
  testing::TempDir tmp;
  const std::filesystem::path file = write_file(tmp, x, inputs);
  const std::string good = testing::slurp(file);
  // The header's counts, each section's length, and where each index's
  // load reads a value, found by loading the sections once.
  std::vector<testing::MutationField> fields = {{24, 8}, {40, 8}, {48, 8}};
  const std::vector<std::string_view> ids = x.list();
  size_t at = kTextCheckpointHeaderSize;
  for (int i = 0; i < 3; ++i) {
    fields.push_back({at, 8});
    const size_t size = get_le<uint64_t>(good.data() + at), body = at + kTextCheckpointSectionHeadSize;
    std::vector<std::pair<size_t, size_t>> reads;
    CheckpointSource in(std::string_view(good).substr(body, size));
    in.note_reads(&reads);
    Indexes y(3);
    (void)in.get<uint32_t>();
    (void)in.get<uint32_t>();
    if (i == 0) y.ngram.load_checkpoint(in, ids);
    if (i == 1) y.terms.load_checkpoint(in, ids);
    if (i == 2) y.substrings.load_checkpoint(in, ids);
    for (const auto& [off, width] : reads) fields.push_back({body + off, static_cast<uint8_t>(width)});
    at = body + size;
  }
  ASSERT_EQ(at, good.size());
  ASSERT_GT(fields.size(), 40u);
  // The header's checksum and each section's made to hold again (a length
  // that was changed is hashed as far as the file goes).
  auto rehash = [](std::string& b) {
    if (b.size() < kTextCheckpointHeaderSize) return;
    const uint64_t h = XXH3_64bits(b.data(), kTextCheckpointHeaderHashed);
    std::memcpy(b.data() + kTextCheckpointHeaderHashed, &h, 8);
    for (size_t a = kTextCheckpointHeaderSize; a + kTextCheckpointSectionHeadSize <= b.size();) {
      const uint64_t size = get_le<uint64_t>(b.data() + a);
      const size_t body = a + kTextCheckpointSectionHeadSize;
      const uint64_t sh = XXH3_64bits(b.data() + body, static_cast<size_t>(std::min<uint64_t>(size, b.size() - body)));
      std::memcpy(b.data() + a + 8, &sh, 8);
      if (size > b.size() - body) break;
      a = body + static_cast<size_t>(size);
    }
  };
  size_t loaded = 0;
  const size_t cases = testing::mutation_cases();
  for (size_t i = 0; i < cases; ++i) {
    const uint64_t seed = testing::mutation_seed("text.ckpt", i);
    std::string b = good;
    const std::string what = testing::mutate(b, seed, fields);
    SCOPED_TRACE(::testing::Message() << "case " << i << " seed " << seed << ":" << what);
    rehash(b);
    testing::spit(file, b);
    Indexes y(3);
    const TextCheckpointRead read = read_text_checkpoint(
        file, nullptr, inputs, inputs.size(), [&](size_t) { return digest; }, y.ngram, y.terms, y.substrings,
        Env::Default());
    if (read.outcome == TextCheckpointRead::Outcome::kRejected) {
      ASSERT_FALSE(read.reason.empty());
      continue;
    }
    if (read.outcome != TextCheckpointRead::Outcome::kLoaded) continue;
    ++loaded;
    y.texts = x.texts;
    (void)observe(y);
    std::mt19937 session(seed);
    y.change(session, 12, "m");
    (void)observe(y);
  }
  EXPECT_LT(loaded, cases / 2);
}

// A keyed store's file changed by a writer without the key, its checksums
// made to hold again: whatever changed, it is turned down; only the file as
// written is loaded.
TEST(TextCheckpoint, AKeyedFileChangedWithoutTheKeyIsTurnedDown) {
  std::mt19937 rng(53);
  Indexes x(3);
  x.change(rng, 60, "a");
  const std::vector<TextInput> inputs = inputs_of(x);
  const uint64_t digest = text_inputs_digest(inputs);
  const SecretKey key = SecretKey::random();
  testing::TempDir tmp;
  const std::filesystem::path file = write_file(tmp, x, inputs, &key);
  const std::string good = testing::slurp(file);
  // The header's counts and each section's length.
  std::vector<testing::MutationField> fields = {{24, 8}, {40, 8}, {48, 8}};
  for (size_t at = kTextCheckpointHeaderSize; at < good.size();) {
    fields.push_back({at, 8});
    at += kTextCheckpointSectionHeadSize + get_le<uint64_t>(good.data() + at);
  }
  const size_t cases = testing::mutation_cases();
  for (size_t i = 0; i < cases; ++i) {
    const uint64_t seed = testing::mutation_seed("text.ckpt without the key", i);
    std::string b = good;
    const std::string what = testing::mutate(b, seed, fields);
    SCOPED_TRACE(::testing::Message() << "case " << i << " seed " << seed << ":" << what);
    // The checksums, as the bytes now are.
    if (b.size() >= kTextCheckpointHeaderSize) {
      for (size_t a = kTextCheckpointHeaderSize; a + kTextCheckpointSectionHeadSize <= b.size();) {
        const uint64_t size = get_le<uint64_t>(b.data() + a);
        const size_t body = a + kTextCheckpointSectionHeadSize;
        if (size > b.size() - body) break;
        const uint64_t sh = XXH3_64bits(b.data() + body, static_cast<size_t>(size));
        std::memcpy(b.data() + a + 8, &sh, 8);
        a = body + static_cast<size_t>(size);
      }
      const uint64_t h = XXH3_64bits(b.data(), kTextCheckpointHeaderHashed);
      std::memcpy(b.data() + kTextCheckpointHeaderHashed, &h, 8);
    }
    testing::spit(file, b);
    Indexes y(3);
    const TextCheckpointRead read = read_text_checkpoint(
        file, &key, inputs, inputs.size(), [&](size_t) { return digest; }, y.ngram, y.terms, y.substrings,
        Env::Default());
    EXPECT_EQ(read.outcome, b == good ? TextCheckpointRead::Outcome::kLoaded : TextCheckpointRead::Outcome::kRejected);
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace vesk
