#include "index/sdr_encoder.h"

// The n-grams are 2 to 16 bytes: the inline form of XXH3 (the same
// function) avoids a library call per n-gram.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "base/scratch_shelf.h"
#include "index/sdr_kernels.h"
#include "model/unicode_text.h"

namespace vesk {
namespace {

// Positions are deduplicated in a 65,536-bit set: setting a bit per emitted
// position and reading the set back in order (sdr_kernels.h) is far cheaper
// than sorting the ~20 positions per character a text emits.
struct PositionSet {
  uint64_t words[kBitSetWords] = {};
  std::vector<uint16_t> read;  // read-out buffer, kept between texts
  void add(uint16_t p) { words[p >> 6] |= uint64_t{1} << (p & 63); }
  void make_room() {
    if (read.empty()) read.resize(64 * kBitSetWords + kBitPositionsSlack);
  }
  // Moves the positions out in ascending order and leaves the set empty.
  // `emitted`, about how many positions were set (repeats and all), picks
  // the read-out that suits the set's density (emitted_positions()).
  Sdr take(size_t emitted) {
    make_room();
    const size_t n = read_bit_positions(words, read.data(), emitted);
    std::memset(words, 0, sizeof words);
    return Sdr(read.begin(), read.begin() + static_cast<ptrdiff_t>(n));
  }
};

struct CoreRange {
  static constexpr uint64_t kStart = SdrEncoder::kCoreStart, kWidth = SdrEncoder::kCoreEnd - SdrEncoder::kCoreStart;
  static uint16_t at(uint64_t v) { return static_cast<uint16_t>(kStart + v % kWidth); }
};
struct GeneralRange {
  static constexpr uint64_t kStart = SdrEncoder::kGeneralStart,
                            kWidth = SdrEncoder::kGeneralEnd - SdrEncoder::kGeneralStart;
  static uint16_t at(uint64_t v) { return static_cast<uint16_t>(kStart + v % kWidth); }
};

// The range as the 4-gram expansion takes it: the offsets k * 9999 mod W of
// the 20 positions of a 4-gram, k = 0..19.
template <class R>
constexpr FourGramRange four_gram_range() {
  FourGramRange r{static_cast<uint32_t>(R::kStart), static_cast<uint32_t>(R::kWidth), {}};
  for (size_t k = 0; k < kFourGramPositions; ++k) r.offsets[k] = static_cast<uint32_t>(k * kFourGramStep % R::kWidth);
  return r;
}

// The 20 positions of a 4-gram hash h are those of h + k * 9999. Unless the
// additions wrap past 2^64, (h + k * 9999) mod W is (h mod W) plus the k-th
// offset, less W when that passes W: one division per 4-gram, and the 20
// positions are independent of each other (no chain of additions). Returns
// false, having set the positions one by one, for an h whose additions wrap.
template <class R>
bool four_gram_residue(uint64_t h, PositionSet& set, uint32_t& residue) {
  constexpr uint64_t kLastOffset = static_cast<uint64_t>(kFourGramPositions - 1) * kFourGramStep;
  if (h > UINT64_MAX - kLastOffset) [[unlikely]] {
    for (size_t k = 0; k < kFourGramPositions; ++k) set.add(R::at(h + static_cast<uint64_t>(k) * kFourGramStep));
    return false;
  }
  residue = static_cast<uint32_t>(h % R::kWidth);
  return true;
}

bool has_ascii_digit(const char* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (is_ascii_digit(static_cast<unsigned char>(p[i]))) return true;
  return false;
}

uint64_t hash_bytes(const char* p, size_t n) { return XXH3_64bits(p, n); }

// The 4-gram residues of a text and their expansion, kept between texts.
struct FourGramScratch {
  std::vector<uint32_t> residues;
  std::vector<uint16_t> positions;
};

// Where emit() sends a text's n-grams: into the position set, the 4-grams'
// 20 positions each expanded all together from their residues.
template <class R>
struct ToPositions {
  PositionSet& set;
  FourGramScratch& grams;
  std::vector<uint32_t>& residues() { return grams.residues; }
  bool four(uint64_t h, uint32_t& residue) { return four_gram_residue<R>(h, set, residue); }
  void fours_done(size_t m) {
    static constexpr FourGramRange kRange = four_gram_range<R>();
    grams.positions.resize(kFourGramPositions * m);
    expand_four_grams(kRange, grams.residues.data(), m, grams.positions.data());
    set_bit_positions(set.words, grams.positions.data(), grams.positions.size());
  }
  // The second position from the first's residue, one division for both,
  // unless h + 1337 wraps past 2^64.
  void pair(uint64_t h) {
    if (h > UINT64_MAX - kSecondOffset) [[unlikely]] {
      set.add(R::at(h));
      set.add(R::at(h + kSecondOffset));
      return;
    }
    constexpr uint64_t kSecond = kSecondOffset % R::kWidth;
    const uint64_t r = h % R::kWidth;
    const uint64_t r2 = r + kSecond;
    set.add(static_cast<uint16_t>(R::kStart + r));
    set.add(static_cast<uint16_t>(R::kStart + (r2 >= R::kWidth ? r2 - R::kWidth : r2)));
  }
  void one(uint64_t h) { set.add(R::at(h)); }
};

// Into the n-gram lists of an SdrGrams (storage/sdr_grams.h), which holds
// no hash whose additions wrap past 2^64.
template <class R>
struct ToGrams {
  SdrGrams& out;
  std::vector<uint32_t>& residues() { return out.four; }
  bool four(uint64_t h, uint32_t& residue) {
    constexpr uint64_t kLastOffset = static_cast<uint64_t>(kFourGramPositions - 1) * kFourGramStep;
    if (h > UINT64_MAX - kLastOffset) [[unlikely]] {
      out.representable = false;
      return false;
    }
    residue = static_cast<uint32_t>(h % R::kWidth);
    return true;
  }
  void fours_done(size_t m) { out.four.resize(m); }
  void pair(uint64_t h) {
    if (h > UINT64_MAX - kSecondOffset) [[unlikely]] out.representable = false;
    out.three.push_back(static_cast<uint32_t>(h % R::kWidth));
  }
  void one(uint64_t h) { out.two.push_back(R::at(h)); }
};

// Emits the n-grams of a text whose characters start at the byte offsets
// off[0..n) (off[n] = end). For an ASCII text off[i] == i.
template <class R, class Offsets, class Out>
void emit(const char* s, size_t n, const Offsets& off, Out& out) {
  auto span = [&](size_t i, size_t k) { return std::pair<const char*, size_t>(s + off(i), off(i + k) - off(i)); };
  if (n >= 4) {
    std::vector<uint32_t>& residues = out.residues();
    residues.resize(n - 3);
    size_t m = 0;
    for (size_t i = 0; i + 4 <= n; ++i) {
      auto [p, len] = span(i, 4);
      uint64_t h = hash_bytes(p, len);
      // Digit bytes never occur inside a multi-byte sequence, so a byte scan
      // finds exactly the windows holding an ASCII digit character.
      if (has_ascii_digit(p, len)) h = std::rotl(h ^ kFourGramDigitMix, kFourGramDigitRotate);
      m += out.four(h, residues[m]);
    }
    out.fours_done(m);
  }
  if (n >= 3) {
    for (size_t i = 0; i + 3 <= n; ++i) {
      auto [p, len] = span(i, 3);
      uint64_t h = hash_bytes(p, len);
      if (has_ascii_digit(p, len)) h = std::rotl(h ^ kThreeGramDigitMix, kThreeGramDigitRotate);
      out.pair(h);
    }
  } else {
    auto [p, len] = span(0, n);
    out.pair(hash_bytes(p, len));
  }
  if (n >= 2) {
    for (size_t i = 0; i + 2 <= n; ++i) {
      auto [p, len] = span(i, 2);
      out.one(hash_bytes(p, len));
    }
  }
}

// The same for an ASCII text (one byte a character), in one pass: each byte
// ends a 2-, a 3- and a 4-gram, and a rolling mask of the last four bytes'
// digits tells which of them hold a digit. The hashes take their lengths as
// constants. Each kind's n-grams reach `out` in text order, as emit() gives
// them.
template <class R, class Out>
void emit_ascii(const char* s, size_t n, Out& out) {
  if (n < 3) {
    out.pair(hash_bytes(s, n));
    if (n == 2) out.one(XXH3_64bits(s, 2));
    return;
  }
  std::vector<uint32_t>& residues = out.residues();
  if (n >= 4) residues.resize(n - 3);
  size_t m = 0;
  // Bit j: byte i - j is a digit.
  uint32_t digits = (is_ascii_digit(static_cast<unsigned char>(s[0])) ? 2u : 0u) |
           (is_ascii_digit(static_cast<unsigned char>(s[1])) ? 1u : 0u);
  out.one(XXH3_64bits(s, 2));
  for (size_t i = 2; i < n; ++i) {
    digits = (digits << 1 | (is_ascii_digit(static_cast<unsigned char>(s[i])) ? 1u : 0u)) & 0xfu;
    const char* end = s + i + 1;
    uint64_t h3 = XXH3_64bits(end - 3, 3);
    if (digits & 7u) h3 = std::rotl(h3 ^ kThreeGramDigitMix, kThreeGramDigitRotate);
    out.pair(h3);
    out.one(XXH3_64bits(end - 2, 2));
    if (i >= 3) {
      uint64_t h4 = XXH3_64bits(end - 4, 4);
      if (digits) h4 = std::rotl(h4 ^ kFourGramDigitMix, kFourGramDigitRotate);
      m += out.four(h4, residues[m]);
    }
  }
  if (n >= 4) out.fours_done(m);
}

// Widths the ASCII hashing kernel reduces by (sdr_kernels.h).
static_assert(CoreRange::kWidth % 4096 == 0 && GeneralRange::kWidth % 4096 == 0 && GeneralRange::kWidth < (1u << 23));

// The calling thread's scratch space. Out of line, so that the thread-local
// address is looked up once per text (in a shared library each lookup is a
// call) and the position set reaches the emitting loops as a plain
// reference.
struct EncodeScratch {
  PositionSet set;
  FourGramScratch grams;
  std::string folded;
  std::vector<uint32_t> offsets;
  std::vector<uint16_t> short_positions;  // the 3- and 2-grams' of an ASCII text
};
[[gnu::noinline]] EncodeScratch& encode_scratch() {
  static thread_local const std::unique_ptr<EncodeScratch> scratch = ScratchShelf<EncodeScratch>::take();
  return *scratch;
}

// Emits the n-grams of the trimmed text, case-folded or not, to
// make_out()'s sink.
template <class R, class MakeOut>
void emit_text(std::string_view trimmed, SdrCase mode, EncodeScratch& scratch, MakeOut&& make_out) {
  std::string& folded = scratch.folded;
  std::vector<uint32_t>& offsets = scratch.offsets;
  if (is_all_ascii(trimmed)) {
    const char* s = trimmed.data();
    if (mode == SdrCase::Fold) {
      folded.resize(trimmed.size());
      for (size_t i = 0; i < trimmed.size(); ++i) folded[i] = ascii_lower(trimmed[i]);
      s = folded.data();
    }
    auto out = make_out();
    emit_ascii<R>(s, trimmed.size(), out);
    return;
  }
  std::string lowered;
  std::string_view text = trimmed;
  if (mode == SdrCase::Fold) {
    lowered = to_lower_full(trimmed);
    text = lowered;
  }
  offsets.clear();
  for (size_t i = 0; i < text.size();) {
    offsets.push_back(static_cast<uint32_t>(i));
    next_code_point(text, i);
  }
  size_t n = offsets.size();
  offsets.push_back(static_cast<uint32_t>(text.size()));
  const uint32_t* off = offsets.data();
  auto out = make_out();
  emit<R>(text.data(), n, [off](size_t i) { return off[i]; }, out);
}

// An ASCII text as the hashing kernel reads it: case-folded or not, in the
// thread's scratch, with the zero bytes the kernel may read past its end.
const std::string& padded_ascii_text(std::string_view trimmed, SdrCase mode, EncodeScratch& scratch) {
  std::string& text = scratch.folded;
  text.assign(trimmed.size() + kAsciiGramPadding, '\0');
  if (mode == SdrCase::Fold) {
    for (size_t i = 0; i < trimmed.size(); ++i) text[i] = ascii_lower(trimmed[i]);
  } else {
    trimmed.copy(text.data(), trimmed.size());
  }
  return text;
}

// An ASCII text of 4 bytes or more, all its n-grams hashed by the kernel
// (sdr_kernels.h) into the position set. False, the set untouched, when a
// hash's additions wrap: the caller then emits the n-grams one by one.
template <class R>
bool encode_ascii_hashed(std::string_view trimmed, SdrCase mode, EncodeScratch& scratch) {
  static constexpr FourGramRange kRange = four_gram_range<R>();
  const size_t n = trimmed.size();
  const std::string& text = padded_ascii_text(trimmed, mode, scratch);
  const size_t stride = ascii_gram_stride(n);
  std::vector<uint32_t>& residues = scratch.grams.residues;
  std::vector<uint16_t>& shorts = scratch.short_positions;
  residues.resize(stride);
  shorts.resize(3 * stride);
  if (!hash_ascii_grams(kRange, text.data(), n, residues.data(), shorts.data())) return false;
  std::vector<uint16_t>& fours = scratch.grams.positions;
  fours.resize(kFourGramPositions * (n - 3));
  expand_four_grams(kRange, residues.data(), n - 3, fours.data());
  uint64_t* words = scratch.set.words;
  set_bit_positions(words, fours.data(), fours.size());
  set_bit_positions(words, shorts.data(), n - 2);
  set_bit_positions(words, shorts.data() + stride, n - 2);
  set_bit_positions(words, shorts.data() + 2 * stride, n - 1);
  return true;
}

// The positions so many 4-, 3- and 2-grams emit: 20 a 4-gram, 2 a 3-gram,
// 1 a 2-gram.
constexpr size_t emitted_positions(size_t fours, size_t threes, size_t twos) {
  return kFourGramPositions * fours + 2 * threes + twos;
}
// Those of a text of n characters. (Given its bytes, an estimate above the
// count for a text that is not ASCII.)
constexpr size_t emitted_positions(size_t n) { return n < 3 ? 3 : emitted_positions(n - 3, n - 2, n - 1); }

template <class R>
Sdr encode_in(std::string_view trimmed, SdrCase mode) {
  EncodeScratch& scratch = encode_scratch();
  const size_t emitted = emitted_positions(trimmed.size());
  if (trimmed.size() >= 4 && is_all_ascii(trimmed) && encode_ascii_hashed<R>(trimmed, mode, scratch)) {
    return scratch.set.take(emitted);
  }
  emit_text<R>(trimmed, mode, scratch, [&scratch] { return ToPositions<R>{scratch.set, scratch.grams}; });
  return scratch.set.take(emitted);
}

// The grams of an ASCII text of 4 bytes or more, hashed by the kernel
// (sdr_kernels.h). False, `out` untouched, when a hash's additions wrap: the
// caller then emits the n-grams one by one, which marks the form as not
// representable.
template <class R>
bool grams_ascii_hashed(std::string_view trimmed, SdrCase mode, EncodeScratch& scratch, SdrGrams& out) {
  static constexpr FourGramRange kRange = four_gram_range<R>();
  const size_t n = trimmed.size();
  const std::string& text = padded_ascii_text(trimmed, mode, scratch);
  const size_t stride = ascii_gram_stride(n);
  out.four.resize(stride);
  out.three.resize(stride);
  out.two.resize(stride);
  if (!hash_ascii_gram_residues(kRange, text.data(), n, out.four.data(), out.three.data(), out.two.data())) {
    out.four.clear(), out.three.clear(), out.two.clear();
    return false;
  }
  out.four.resize(n - 3);
  out.three.resize(n - 2);
  out.two.resize(n - 1);
  return true;
}

// The grams form holds the encoder's ranges.
static_assert(kSdrGramGeneral.start == GeneralRange::kStart && kSdrGramGeneral.width == GeneralRange::kWidth);
static_assert(kSdrGramCore.start == CoreRange::kStart && kSdrGramCore.width == CoreRange::kWidth);
static_assert(kSdrGramGeneral.second == kSecondOffset % GeneralRange::kWidth &&
              kSdrGramCore.second == kSecondOffset % CoreRange::kWidth);
static_assert([] {
  for (size_t k = 0; k < kFourGramPositions; ++k) {
    if (kSdrGramGeneral.offsets[k] != four_gram_range<GeneralRange>().offsets[k]) return false;
    if (kSdrGramCore.offsets[k] != four_gram_range<CoreRange>().offsets[k]) return false;
  }
  return true;
}());

}  // namespace

void stock_sdr_encode_scratch(size_t threads) {
  // The position set is written by its construction; its read-out buffer
  // is made here.
  ScratchShelf<EncodeScratch>::stock(threads, [](EncodeScratch& s) { s.set.make_room(); });
}

Sdr encode_sdr(const SdrEncoder&, std::string_view text, SdrRange range, SdrCase mode) {
  std::string_view trimmed = trim_unicode_white_space(text);
  if (trimmed.empty()) return {};
  return range == SdrRange::Core ? encode_in<CoreRange>(trimmed, mode) : encode_in<GeneralRange>(trimmed, mode);
}

void encode_sdr_grams(const SdrEncoder&, std::string_view text, SdrRange range, SdrCase mode, SdrGrams& out) {
  out.clear();
  out.core = range == SdrRange::Core;
  std::string_view trimmed = trim_unicode_white_space(text);
  if (trimmed.empty()) return;
  EncodeScratch& scratch = encode_scratch();
  if (trimmed.size() >= 4 && is_all_ascii(trimmed)) {
    if (out.core ? grams_ascii_hashed<CoreRange>(trimmed, mode, scratch, out)
                 : grams_ascii_hashed<GeneralRange>(trimmed, mode, scratch, out))
      return;
  }
  if (out.core) {
    emit_text<CoreRange>(trimmed, mode, scratch, [&out] { return ToGrams<CoreRange>{out}; });
  } else {
    emit_text<GeneralRange>(trimmed, mode, scratch, [&out] { return ToGrams<GeneralRange>{out}; });
  }
}

bool encode_sdr_and_grams(const SdrEncoder& encoder, std::string_view text, SdrRange range, SdrGrams& grams,
                          Sdr& out) {
  encode_sdr_grams(encoder, text, range, SdrCase::Fold, grams);
  // Settling puts every position the lists give into the position set (empty
  // between texts), which is read out as encode_sdr() reads its own.
  PositionSet& set = encode_scratch().set;
  if (!settle_sdr_grams_giving(grams, set.words)) return false;
  out = set.take(emitted_positions(grams.four.size(), grams.three.size(), grams.two.size()));
  return true;
}

SettledTextSdr::~SettledTextSdr() {
  if (words_) std::memset(words_, 0, sizeof(PositionSet::words));
}

bool SettledTextSdr::settle(const SdrEncoder& encoder, std::string_view text, SdrRange range, SdrGrams& grams) {
  encode_sdr_grams(encoder, text, range, SdrCase::Fold, grams);
  PositionSet& set = encode_scratch().set;
  if (!settle_sdr_grams_giving(grams, set.words)) return false;
  words_ = set.words;
  emitted_ = emitted_positions(grams.four.size(), grams.three.size(), grams.two.size());
  // Every position the lists give went into the set, and each one given
  // again is listed once among the repeats for each time.
  distinct_ = emitted_ - grams.repeats.size();
  return true;
}

uint16_t SettledTextSdr::last() const {
  size_t i = kBitSetWords;
  while (i > 0 && words_[i - 1] == 0) --i;
  return i == 0 ? 0 : static_cast<uint16_t>(64 * (i - 1) + 63 - static_cast<size_t>(std::countl_zero(words_[i - 1])));
}

Sdr SettledTextSdr::take() {
  PositionSet& set = encode_scratch().set;
  words_ = nullptr;
  return set.take(emitted_);
}

void log_sdr_grams(std::string_view text, bool core, SdrGrams& out) {
  encode_sdr_grams(SdrEncoder{}, text, core ? SdrRange::Core : SdrRange::General, SdrCase::Fold, out);
}

size_t sdr_overlap(const Sdr& a, const Sdr& b) {
  size_t i = 0, j = 0, c = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i] < b[j]) {
      ++i;
    } else if (b[j] < a[i]) {
      ++j;
    } else {
      ++c, ++i, ++j;
    }
  }
  return c;
}

}  // namespace vesk
