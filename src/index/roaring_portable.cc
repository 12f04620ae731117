/*
 * Checks, decodes, lists and writes portable roaring bitmaps. Validation walks the bytes once with
 * a bounds-checked Cursor: cookie, container count or run flags, key and cardinality header,
 * offsets, then each container body in header order. Decoding hands the bytes to CRoaring only
 * after that walk succeeds. Listing validates first too, then walks the same layout a second time
 * without looking at the results of its reads, so the two walks must step over the same bytes in
 * the same order.
 */
#include "index/roaring_portable.h"

#include <bit>
#include <cstring>
#include <vector>

namespace vesk {
namespace {

// Keys are 16 bits wide and strictly ascending, so no more containers than this can exist.
constexpr uint32_t kMaxContainers = 65536;
constexpr uint32_t kArrayMax = 4096;
constexpr size_t kBitsetBytes = 8192;
constexpr uint32_t kOffsetThreshold = 4;

class Cursor {
 public:
  explicit Cursor(std::string_view b) : b_(b) {}
  bool take(size_t n, const char** p) {
    // Compares with what is left rather than adding n to pos_, which could wrap; pos_ never passes
    // the size, so the subtraction cannot.
    if (b_.size() - pos_ < n) return false;
    *p = b_.data() + pos_;
    pos_ += n;
    return true;
  }
  bool u16(uint16_t* v) {
    const char* p;
    if (!take(2, &p)) return false;
    *v = static_cast<uint16_t>(static_cast<uint8_t>(p[0]) | static_cast<uint8_t>(p[1]) << 8);
    return true;
  }
  bool u32(uint32_t* v) {
    const char* p;
    if (!take(4, &p)) return false;
    std::memcpy(v, p, 4);  // little-endian host
    return true;
  }
  size_t pos() const { return pos_; }
  size_t left() const { return b_.size() - pos_; }

 private:
  std::string_view b_;
  size_t pos_ = 0;
};

Status bad(const std::string& what) { return Status::Runtime("invalid roaring bitmap: " + what); }

// The one bits of a bitset container; the popcnt instruction where the
// processor has it (a library call per word otherwise).
__attribute__((target_clones("popcnt", "default"))) uint32_t bitset_count(const char* p) {
  uint32_t count = 0;
  for (size_t k = 0; k < kBitsetBytes / 8; ++k) {
    uint64_t w;
    std::memcpy(&w, p + 8 * k, 8);
    count += static_cast<uint32_t>(std::popcount(w));
  }
  return count;
}

// Whether the card u16 values at p are strictly ascending: every pair is
// looked at (no early exit), so the loop runs on vector registers.
bool strictly_ascending(const char* p, uint32_t card) {
  uint32_t out_of_order = 0;
  for (uint32_t k = 1; k < card; ++k) {
    uint16_t a, b;
    std::memcpy(&a, p + 2 * (k - 1), 2);  // little-endian host
    std::memcpy(&b, p + 2 * k, 2);
    // Equal neighbours count as out of order too, so duplicates are refused.
    out_of_order |= b <= a;
  }
  return out_of_order == 0;
}

uint16_t u16_at(const char* p, size_t i) {
  return static_cast<uint16_t>(static_cast<uint8_t>(p[2 * i]) | static_cast<uint8_t>(p[2 * i + 1]) << 8);
}

}  // namespace

Status validate_roaring_portable(std::string_view bytes) {
  static_assert(std::endian::native == std::endian::little);
  Cursor c(bytes);
  uint32_t cookie;
  if (!c.u32(&cookie)) return bad("too short for its cookie");
  uint32_t n;
  bool runs;
  if (cookie == kRoaringCookieNoRuns) {
    runs = false;
    if (!c.u32(&n)) return bad("too short for its container count");
    // Bounds n before it sizes the header; zero passes and means an empty bitmap.
    if (n > kMaxContainers) return bad("more than 65536 containers");
  } else if ((cookie & 0xffff) == kRoaringCookieRuns) {
    runs = true;
    // The high half holds the count minus one: 12347 | 2 << 16 gives n = 3, and this form always
    // has at least one container.
    n = (cookie >> 16) + 1;
  } else {
    return bad("unknown cookie");
  }
  const char* run_flags = nullptr;
  if (runs && !c.take((n + 7) / 8, &run_flags)) return bad("truncated run flags");
  const char* header;
  if (!c.take(size_t{4} * n, &header)) return bad("truncated container header");
  const bool has_offsets = !runs || n >= kOffsetThreshold;
  const char* offsets = nullptr;
  if (has_offsets && !c.take(size_t{4} * n, &offsets)) return bad("truncated offsets");
  // Signed and below every key, so a first key of 0 is accepted.
  int32_t prev_key = -1;
  for (uint32_t i = 0; i < n; ++i) {
    const uint16_t key = u16_at(header, 2 * i);
    // Widened before the addition: a stored 65535 means 65536 values, which 16 bits could not
    // hold.
    const uint32_t card = uint32_t{u16_at(header, 2 * i + 1)} + 1;
    if (static_cast<int32_t>(key) <= prev_key) return bad("container keys not ascending");
    prev_key = key;
    if (has_offsets) {
      uint32_t off;
      std::memcpy(&off, offsets + 4 * i, 4);
      // Each offset must equal the cursor's position, so containers lie back to back and a reader
      // may ignore the offsets.
      if (off != c.pos()) return bad("container offset does not match its position");
    }
    const bool is_run = runs && (static_cast<uint8_t>(run_flags[i / 8]) >> (i % 8) & 1);
    const char* p;
    if (is_run) {
      uint16_t r;
      if (!c.u16(&r)) return bad("truncated run container");
      if (!c.take(size_t{4} * r, &p)) return bad("truncated run container");
      uint32_t total = 0;
      // Kept in 32 bits because a run ending at 65535 makes it 65536, which no later start can
      // reach. A run with start 10 and stored length 4 covers 10 to 14 and sets it to 15, so a run
      // starting at 15 is still accepted.
      int32_t next_free = 0;  // smallest value a run may start at
      for (uint32_t k = 0; k < r; ++k) {
        const uint32_t start = u16_at(p, 2 * k), len = u16_at(p, 2 * k + 1);
        if (static_cast<int32_t>(start) < next_free) return bad("run container runs overlap or are unsorted");
        if (start + len > 0xffff) return bad("run container run past the container end");
        total += len + 1;
        next_free = static_cast<int32_t>(start + len + 1);
      }
      // A run container without runs fails here, since its total is 0 and card is at least 1.
      if (total != card) return bad("run container cardinality mismatch");
    } else if (card <= kArrayMax) {
      if (!c.take(size_t{2} * card, &p)) return bad("truncated array container");
      if (!strictly_ascending(p, card)) return bad("array container values not ascending");
    } else {
      if (!c.take(kBitsetBytes, &p)) return bad("truncated bitset container");
      if (bitset_count(p) != card) return bad("bitset container cardinality mismatch");
    }
  }
  if (c.left() != 0) return bad("trailing bytes");
  return Status::Ok();
}

Result<roaring_bitmap_t*> decode_roaring_portable(std::string_view bytes) {
  VESK_RETURN_IF_ERROR(validate_roaring_portable(bytes));
  roaring_bitmap_t* bm = roaring_bitmap_portable_deserialize_safe(bytes.data(), bytes.size());
  if (!bm) return bad("could not be decoded");
  // The caller owns bm from here on.
  roaring_bitmap_remove_run_compression(bm);
  return bm;
}

Status read_roaring_containers(std::string_view bytes, std::vector<RoaringContainerView>& out) {
  // Cleared before the check, so a failure leaves the list empty rather than stale.
  out.clear();
  VESK_RETURN_IF_ERROR(validate_roaring_portable(bytes));
  // The layout is known good from here on.
  Cursor c(bytes);
  uint32_t cookie = 0, n = 0;
  (void)c.u32(&cookie);
  const bool runs = cookie != kRoaringCookieNoRuns;
  const char* run_flags = nullptr;
  if (runs) {
    n = (cookie >> 16) + 1;
    (void)c.take((n + 7) / 8, &run_flags);
  } else {
    (void)c.u32(&n);
  }
  const char* header = nullptr;
  (void)c.take(size_t{4} * n, &header);
  const char* skipped;
  // Stepped over unread: validation has matched each offset to the position the walk reaches
  // anyway.
  if (!runs || n >= kOffsetThreshold) (void)c.take(size_t{4} * n, &skipped);
  out.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    RoaringContainerView v;
    v.key = u16_at(header, 2 * i);
    v.card = uint32_t{u16_at(header, 2 * i + 1)} + 1;
    const bool is_run = runs && (static_cast<uint8_t>(run_flags[i / 8]) >> (i % 8) & 1);
    if (is_run) {
      // The view's data starts at the run count, not the first run; the second take only moves the
      // cursor past the pairs.
      v.kind = RoaringContainerView::Kind::Run;
      (void)c.take(2, &v.data);
      (void)c.take(size_t{4} * u16_at(v.data, 0), &skipped);
    } else if (v.card <= kArrayMax) {
      v.kind = RoaringContainerView::Kind::Array;
      (void)c.take(size_t{2} * v.card, &v.data);
    } else {
      v.kind = RoaringContainerView::Kind::Bitset;
      (void)c.take(kBitsetBytes, &v.data);
    }
    // The view borrows from bytes, which must outlive it.
    out.push_back(v);
  }
  return Status::Ok();
}

void encode_roaring_portable(const roaring_bitmap_t* bitmap, std::string& out) {
  const size_t at = out.size();
  // Sized up front because CRoaring writes straight into the buffer; what out already held stays
  // in front.
  out.resize(at + roaring_bitmap_portable_size_in_bytes(bitmap));
  roaring_bitmap_portable_serialize(bitmap, out.data() + at);
}

}  // namespace vesk
