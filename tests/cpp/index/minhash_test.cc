#include "index/minhash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

namespace vesk {
namespace {

TEST(Shingles, WorkedValuesAndNormalisation) {
  EXPECT_EQ(shingle_text("ab"), (std::vector<uint64_t>{617968476}));
  EXPECT_EQ(shingle_text("abc"), (std::vector<uint64_t>{154089808}));
  EXPECT_EQ(shingle_text("abcd").size(), 2u);
  EXPECT_TRUE(shingle_text(" ,.;!? ").empty());
  EXPECT_TRUE(shingle_text("").empty());
  const auto hw = shingle_text("hello world");
  for (std::string_view t : {"Hello, World!", "  HELLO   world ", "hello\u3000world"}) EXPECT_EQ(shingle_text(t), hw) << t;
  EXPECT_EQ(shingle_text("rock-n-roll"), shingle_text("rock n roll"));
  EXPECT_EQ(shingle_text("CAFÉ"), shingle_text("café"));
  EXPECT_EQ(shingle_text("café").size(), 3u);  // 5 bytes; windows cut through 'é'
  EXPECT_EQ(shingle_text("foo_bar"), shingle_text("foo bar"));
}

// An ASCII text takes the byte path; with a trailing no-break space (not
// alphanumeric) the same text takes the Unicode path: both must normalise it
// alike, for every ASCII byte.
TEST(Shingles, AsciiPathAgreesWithUnicodePath) {
  std::mt19937_64 rng(3);
  std::vector<uint64_t> ascii, unicode;
  for (int round = 0; round < 2000; ++round) {
    std::string t(rng() % 40, ' ');
    for (char& c : t) c = static_cast<char>(rng() % 4 == 0 ? "aZ09 _-."[rng() % 8] : rng() % 128);
    shingle_hashes(t, ascii);
    shingle_hashes(t + "\u00a0", unicode);
    ASSERT_EQ(ascii, unicode) << t;
  }
}

// The store signs the shingles in text order, repeats included: the same
// shingles as the set, and the same signature.
TEST(MinHash, TextOrderShinglesSignLikeTheSet) {
  std::vector<uint64_t> all;
  for (std::string_view t : {"", "ab", "banana bandana banana", "Ünïcödé ünïcödé words, 12 12 12", "aaaaaaaa"}) {
    shingle_hashes(t, all);
    const std::vector<uint64_t> set = shingle_text(t);
    std::vector<uint64_t> sorted = all;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    EXPECT_EQ(sorted, set) << t;
    if (set.empty()) continue;
    CompactSignature from_all, from_set;
    compact_signature(all, from_all);
    compact_signature(set, from_set);
    EXPECT_EQ(from_all, from_set) << t;
  }
}

TEST(MinHash, CoefficientsInRange) {
  const MinHashCoefficients& c = minhash_coefficients();
  for (int i = 0; i < kMinHashPermutations; ++i) {
    EXPECT_GE(c.a[i], 1u);
    EXPECT_LE(c.a[i], kMinHashPrime - 1);
    EXPECT_LE(c.b[i], kMinHashPrime - 1);
  }
  EXPECT_NE(c.a[0], c.a[1]);
}

// The index's reduction by shifts must equal plain modular arithmetic.
TEST(MinHash, FastSignatureEqualsReference) {
  const MinHashCoefficients copy = minhash_coefficients();  // another address: the reference path
  for (std::string_view t : {"a", "hello world", "The quick brown fox jumps over the lazy dog, 1234567890 times!"}) {
    auto sh = shingle_text(t);
    EXPECT_EQ(minhash_signature(minhash_coefficients(), sh), minhash_signature(copy, sh)) << t;
    CompactSignature fast, portable, vector;
    compact_signature(sh, fast);
    ASSERT_TRUE(compact_signature_by(SignatureCode::Portable, sh, portable));
    EXPECT_EQ(fast, portable) << t;
    for (SignatureCode code : {SignatureCode::Avx2, SignatureCode::Avx512, SignatureCode::Avx512Vbmi2})
      if (compact_signature_by(code, sh, vector)) {
        EXPECT_EQ(vector, portable) << t << static_cast<int>(code);
      }
  }
  std::vector<uint64_t> extremes = {0, 1, kShingleMask - 1, kShingleMask};
  EXPECT_EQ(minhash_signature(minhash_coefficients(), extremes), minhash_signature(copy, extremes));
  MinHashSignature empty = minhash_signature(minhash_coefficients(), {});
  EXPECT_EQ(empty[0], ~uint64_t{0});
}

// Every kernel the processor runs against plain modular arithmetic, on
// random shingle lists (with the extreme shingles and lengths that are not a
// multiple of any vector width) and on texts of every script the store
// meets.
TEST(MinHash, KernelsEqualPlainArithmetic) {
  const MinHashCoefficients plain = minhash_coefficients();  // another address: the % path
  auto reference = [&plain](const std::vector<uint64_t>& sh) {
    const MinHashSignature wide = minhash_signature(plain, sh);
    CompactSignature s;
    for (int i = 0; i < kMinHashPermutations; ++i) s[i] = wide[i] == ~uint64_t{0} ? 0xffffffffu : static_cast<uint32_t>(wide[i]);
    return s;
  };
  std::vector<std::vector<uint64_t>> lists = {{}, {0}, {kShingleMask}, {0, 1, kShingleMask - 1, kShingleMask}};
  std::mt19937_64 rng(20);
  for (size_t n : {1u, 2u, 3u, 7u, 31u, 200u, 1001u}) {
    std::vector<uint64_t> sh(n);
    for (auto& x : sh) x = rng() & kShingleMask;
    lists.push_back(sh);
  }
  std::vector<uint64_t> sh;
  for (std::string_view t : {"a", "ab", "Ok.", "Meeting with Bruno moved to Tuesday at 15:00 in room 2.08.",
                             "Crème brûlée à la française, déjà vu, Ærøskøbing, ÇAĞRI İSTANBUL",
                             "東京の会議は火曜日に移動しました。北京、서울 회의실 2호", "deploy 🚀🚀 done ✅ 👩‍💻 café ☕",
                             "Ünïcödé ünïcödé words, 12 12 12"}) {
    shingle_hashes(t, sh);
    lists.push_back(sh);
  }
  for (const auto& list : lists) {
    const CompactSignature want = reference(list);
    CompactSignature got;
    compact_signature(list, got);
    EXPECT_EQ(got, want) << list.size();
    for (SignatureCode code : {SignatureCode::Portable, SignatureCode::Avx2, SignatureCode::Avx512, SignatureCode::Avx512Vbmi2})
      if (compact_signature_by(code, list, got)) {
        EXPECT_EQ(got, want) << list.size() << " by " << static_cast<int>(code);
      }
  }
}

// One word cache signing text after text gives each the signature of its
// shingles: texts of words met before and new ones, repeats, words of 1 to
// 40 bytes (past the longest key), Unicode and punctuation, texts of fewer
// than three bytes, and texts of more distinct words than the cache has
// slots, so that words of one text share a set.
TEST(MinHash, WordCacheSignsLikeShingles) {
  std::mt19937_64 rng(57);
  auto random_word = [&rng](size_t len) {
    std::string w(len, 'a');
    for (char& ch : w) ch = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"[rng() % 62];
    return w;
  };
  std::vector<std::string> vocabulary;
  for (int i = 0; i < 3000; ++i) vocabulary.push_back(random_word(1 + rng() % (i % 10 == 0 ? 40 : 9)));
  for (const char* w : {"Crème", "brûlée", "東京の会議", "서울", "🚀🚀", "café", "ÇAĞRI", "İSTANBUL", "é"})
    vocabulary.emplace_back(w);
  const char* const gaps[] = {" ", "  ", ", ", ".", "-", "\n", " \u3000 ", "!? "};
  WordValueCache cache;
  std::vector<uint64_t> shingles;
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const size_t words = round % 500 == 0 ? 12000 : round % 7 == 0 ? rng() % 3 : 1 + rng() % 60;
    for (size_t k = 0; k < words; ++k) {
      if (k || rng() % 4 == 0) text += gaps[rng() % std::size(gaps)];
      text += rng() % 5 ? vocabulary[rng() % (round % 3 ? 300 : vocabulary.size())] : random_word(1 + rng() % 12);
    }
    if (round % 11 == 0) text = text.substr(0, rng() % 4);
    shingle_hashes(text, shingles);
    CompactSignature want{}, got{};
    if (!shingles.empty()) compact_signature(shingles, want);
    ASSERT_EQ(text_signature(text, got, cache), !shingles.empty()) << "round " << round << ": " << text;
    if (!shingles.empty()) ASSERT_EQ(got, want) << "round " << round << ": " << text;
  }
}

// Eight threads sign through one cache at once, each its own texts over one
// vocabulary of more words than the cache holds, so that words are taken,
// found whole and turned away on every thread while the others write: every
// signature is its shingles'.
TEST(MinHash, SharedWordCacheSignsLikeShinglesAcrossThreads) {
  std::vector<std::string> vocabulary;
  std::mt19937_64 seed_rng(91);
  for (int i = 0; i < 40000; ++i) {
    std::string w(1 + seed_rng() % 10, 'a');
    for (char& ch : w) ch = "abcdefghijklmnopqrstuvwxyz0123456789"[seed_rng() % 36];
    vocabulary.push_back(std::move(w));
  }
  WordValueCache cache;
  std::vector<std::string> failures(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937_64 rng(1000 + t);
      std::vector<uint64_t> shingles;
      for (int round = 0; round < 1500 && failures[t].empty(); ++round) {
        std::string text;
        for (size_t k = 1 + rng() % 50; k > 0; --k) {
          // Most words from a common few hundred, the rest from all.
          text += vocabulary[rng() % (rng() % 4 ? 300 : vocabulary.size())];
          text += ' ';
        }
        shingle_hashes(text, shingles);
        CompactSignature want{}, got{};
        compact_signature(shingles, want);
        if (!text_signature(text, got, cache) || got != want) failures[t] = text;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (const std::string& f : failures) EXPECT_TRUE(f.empty()) << f;
}

}  // namespace
}  // namespace vesk
