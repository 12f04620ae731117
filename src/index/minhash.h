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
#include <atomic>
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
// text, shared by the threads that sign many texts at once. A text's
// shingles are cut by word: those starting in a word or at the space after
// it, whose windows the word, that space and the next word's first two
// bytes fix. A signature is the minimum over its words' entries, so a text
// of common words is signed from its some 35 words rather than its some
// 190 shingles, and a word met before costs neither its shingles' hashes
// nor their values.
//
// 8.5 MB: 16,384 slots in sets of four, each keyed by the word's bytes (up
// to 32), each filled once: a word not cached takes a free slot of its set,
// and once its set is full it is signed apart, as is a word of more than 32
// bytes. The words a corpus uses most are met first and stay. In the
// benchmark corpus (64,000 distinct keys) 5% of the 3.5 million words were
// signed apart this way; with a 2,048-slot cache on each of eight threads,
// each thread signing the words it met, 19% were. Two threads that miss one
// word at once may both sign it and both keep it: a slot wasted, no value
// changed. A slot is read only once it is whole.
class WordValueCache {
 public:
  WordValueCache();
  WordValueCache(const WordValueCache&) = delete;
  WordValueCache& operator=(const WordValueCache&) = delete;

 private:
  friend bool text_signature(std::string_view, CompactSignature&, WordValueCache&);
  // text_signature() by AVX2 instructions.
  __attribute__((target("avx2"))) bool sign_avx2(std::string_view text, CompactSignature& out);
  static constexpr int kSlotBits = 14;
  static constexpr int kWayBits = 2;  // slots per set: 2^kWayBits
  static constexpr size_t kKeyBytes = 32;  // a word's bytes, then zeros
  // A slot's state: free, taken by a thread writing it, or whole.
  static constexpr uint8_t kFree = 0, kTaken = 1, kWhole = 2;
  struct Deleter {
    void operator()(uint8_t* p) const;
  };
  std::unique_ptr<uint8_t[], Deleter> keys_;  // by slot: its key, once whole; 64-byte aligned
  std::unique_ptr<std::atomic<uint8_t>[]> states_;  // by slot
  std::unique_ptr<uint8_t[], Deleter> rows_;  // by slot: the word's minimums, once whole; 64-byte aligned
};

// The signature of a text (that of shingle_hashes' shingles by
// compact_signature), with the minimums of its words taken from `cache`
// and those of the others computed and kept there while it has room;
// false for a text without shingles. Threads may sign texts through one
// cache at once.
bool text_signature(std::string_view text, CompactSignature& out, WordValueCache& cache);

// The same by one implementation, which compact_signature picks by what the
// processor has (tests check each against the portable one); false when the
// processor cannot run it.
enum class SignatureCode { Portable, Avx2, Avx512, Avx512Vbmi2 };
bool compact_signature_by(SignatureCode code, const std::vector<uint64_t>& shingles, CompactSignature& out);

}  // namespace vesk
