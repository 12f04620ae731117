#include "index/term_table.h"

// The hash is taken of every term of every text filed; inlined, a term of a
// few bytes takes the short-input path with no call into the library.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <bit>

#include "model/backward_shift.h"

namespace vesk {

uint32_t TermTable::hash_of(std::string_view term) {
  return static_cast<uint32_t>(XXH3_64bits(term.data(), term.size()));
}

void TermTable::grow() {
  std::vector<Slot> old = std::move(slots_);
  const size_t cap = old.empty() ? 64 : old.size() * 2;
  slots_.assign(cap, Slot{0, kNone});
  mask_ = cap - 1;
  shift_ = 32 - std::countr_zero(cap);
  for (const Slot& s : old) {
    if (s.term == kNone) continue;
    size_t i = home(s.hash);
    while (slots_[i].term != kNone) i = (i + 1) & mask_;
    slots_[i] = s;
  }
}

void TermTable::insert(uint32_t hash, uint32_t term) {
  if ((used_ + 1) * 4 > slots_.size() * 3) grow();  // load factor at most 3/4
  size_t i = home(hash);
  while (slots_[i].term != kNone) i = (i + 1) & mask_;
  slots_[i] = Slot{hash, term};
  ++used_;
}

void TermTable::erase(uint32_t hash, uint32_t term) {
  if (slots_.empty()) return;
  size_t i = home(hash);
  for (;; i = (i + 1) & mask_) {
    if (slots_[i].term == kNone) return;
    if (slots_[i].term == term) break;
  }
  erase_by_backward_shift(
      slots_.data(), mask_, i, [](const Slot& s) { return s.term == kNone; },
      [this](const Slot& s) { return home(s.hash); }, [](Slot& s) { s = Slot{0, kNone}; });
  --used_;
}

}  // namespace vesk

namespace vesk {

void TermTable::save(CheckpointSink& out) const {
  static_assert(sizeof(Slot) == 8);
  out.put_array(slots_);
  out.put<uint64_t>(used_);
}

void TermTable::load(CheckpointSource& in, uint32_t limit) {
  slots_ = in.get_array<Slot>();
  const size_t size = slots_.size();
  // A hash is placed by its top bits, shifted by 32 less the table's bits:
  // a table of one slot (or of 2^32) is none the writer makes, and would
  // shift by 32.
  checkpoint_expect(size == 0 || (std::has_single_bit(size) && size >= 2 && size <= (size_t{1} << 31)),
                    "a term table of another size");
  mask_ = size ? size - 1 : 0;
  shift_ = size ? 32 - std::countr_zero(size) : 32;
  used_ = static_cast<size_t>(in.get<uint64_t>());
  size_t used = 0;
  for (const Slot& s : slots_) {
    if (s.term == kNone) continue;
    checkpoint_expect(s.term < limit, "a term table's number");
    ++used;
  }
  checkpoint_expect(used == used_ && used_ * 4 <= size * 3, "a term table's count");
}

}  // namespace vesk
