// MinHash signatures of texts over byte-trigram shingles.
//
// A text is lower-cased (full mapping), every character that is not
// alphanumeric becomes a space, and the words are joined by single spaces.
// Each 3-byte window of that UTF-8 string is a shingle: XXH3-64 (seed 0) of
// the window masked to 31 bits (a string of 1 or 2 bytes is one shingle of
// itself). The signature holds, for each of 128 hash functions
//   h_i(x) = (a_i * x + b_i) mod (2^31 - 1),
// the smallest value over the shingles. The coefficients are drawn from a
// ChaCha12 generator with a fixed seed, so every index in the process (and
// every run of the program) uses the same functions.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

namespace vesk {

constexpr int kMinHashPermutations = 128;
constexpr uint64_t kMinHashPrime = 2147483647;  // 2^31 - 1
constexpr uint64_t kShingleMask = 0x7fffffff;

// The ascending, repeat-free shingles of a text.
std::vector<uint64_t> shingle_text(std::string_view text);
// Every shingle of a text in text order, repeats included, into `out`
// (replacing its contents). Its signature is that of shingle_text's: a
// repeated shingle never lowers a minimum, so signing needs no sort.
void shingle_hashes(std::string_view text, std::vector<uint64_t>& out);

struct MinHashCoefficients {
  std::array<uint64_t, kMinHashPermutations> a;  // each in [1, 2^31 - 2]
  std::array<uint64_t, kMinHashPermutations> b;  // each in [0, 2^31 - 2]
};

// The coefficients every index uses (drawn once per process).
const MinHashCoefficients& minhash_coefficients();

// Signature values are below 2^31 - 1; a position no shingle reached (only
// for an empty shingle list) holds 2^64 - 1.
using MinHashSignature = std::array<uint64_t, kMinHashPermutations>;
MinHashSignature minhash_signature(const MinHashCoefficients& c, const std::vector<uint64_t>& shingles);

// The same signature as 32-bit values, the form the n-gram index stores (an
// unreached position holds 2^32 - 1).
using CompactSignature = std::array<uint32_t, kMinHashPermutations>;
void compact_signature(const std::vector<uint64_t>& shingles, CompactSignature& out);

// The minimums of the 128 functions over the shingles of each word of a
// text, kept lately on one thread, for signing many texts there. A text's
// shingles are cut by word: those starting in a word or at the space after
// it, whose windows the word, that space and the next word's first two
// bytes fix. A signature is the minimum over its words' entries, so a text
// of common words (the 2,048 commonest make up 87% of the words of the
// benchmark corpus) is signed from its some 35 words rather than its some
// 190 shingles, and a word met before costs neither its shingles' hashes
// nor their values. 1 MB: 2,048 slots in sets of four, each keyed by the
// word's bytes (up to 32). A slot counts its reads; a word not cached
// takes the slot of its set read least, once that count has worn down to
// zero, each word turned away wearing every count of the set by one. The
// common words then stay while the rarer ones come and go: a text missed
// 6.6 of its 35 words in the benchmark corpus this way, against 7.6 when a new
// word took the slot read longest ago. A word of more than 32 bytes, one
// turned away, or one whose set holds words of the same text in every
// slot, is signed apart.
class WordValueCache {
 public:
  WordValueCache();
  WordValueCache(const WordValueCache&) = delete;
  WordValueCache& operator=(const WordValueCache&) = delete;

 private:
  friend bool text_signature(std::string_view, CompactSignature&, WordValueCache&);
  // text_signature() by AVX2 instructions.
  __attribute__((target("avx2"))) bool sign_avx2(std::string_view text, CompactSignature& out);
  static constexpr int kSlotBits = 11;
  static constexpr int kWayBits = 2;  // slots per set: 2^kWayBits
  static constexpr size_t kKeyBytes = 32;  // a word's bytes, then zeros
  struct Deleter {
    void operator()(uint8_t* p) const;
  };
  std::unique_ptr<uint8_t[], Deleter> keys_;  // by slot: its key, all zeros when empty; 64-byte aligned
  std::unique_ptr<uint32_t[]> stamps_;  // by slot: the stamp of the last text that read it
  std::unique_ptr<uint8_t[]> uses_;  // by slot: its reads, less one for each word its set turned away
  std::unique_ptr<uint8_t[], Deleter> rows_;  // by slot: the word's minimums, 64-byte aligned
  uint32_t stamp_ = 0;  // the text being signed
  std::vector<const uint32_t*> rows_of_;  // the text's cached rows
  std::vector<uint64_t> shingles_;  // one word's shingles
  CompactSignature one_;  // one word's minimums, when it is not cached
  CompactSignature apart_;  // the minimum of such words' minimums
};

// The signature of a text (that of shingle_hashes' shingles by
// compact_signature), with the minimums of its words taken from `cache`
// and those of the others computed and kept there; false for a text
// without shingles.
bool text_signature(std::string_view text, CompactSignature& out, WordValueCache& cache);

// The same by one implementation, which compact_signature picks by what the
// processor has (tests check each against the portable one); false when the
// processor cannot run it.
enum class SignatureCode { Portable, Avx2, Avx512, Avx512Vbmi2 };
bool compact_signature_by(SignatureCode code, const std::vector<uint64_t>& shingles, CompactSignature& out);

}  // namespace vesk
