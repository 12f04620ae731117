#include "index/substring_index.h"

#include <roaring/containers/containers.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <bit>
#include <memory>
#include <new>
#include <utility>

#include "base/heap_ahead.h"
#include "base/mapped_allocator.h"
#include "index/prefetch.h"
#include "index/roaring_portable.h"
#include "index/substring_trigrams.h"
#include "model/unicode_case.h"
#include "model/unicode_text.h"

namespace vesk {
namespace {

// Intersecting more sets than this rarely removes a candidate that the
// substring test would not: the rarest few sets decide.
constexpr size_t kMaxIntersected = 6;

// The pending changes are applied once there are this many, about two
// hundred records' worth: few enough that a search walks its sets' pending
// changes in a cache-resident list, many enough that a common trigram's set
// takes dozens of numbers at once.
constexpr size_t kSettleAt = size_t{1} << 15;

// Adds ascending numbers that are all above the set's largest. A run of
// them that falls in the set's last container, an array with room or a
// bitmap, is written into it directly: the library's add finds the
// container and dispatches on its kind again for every number.
void append_ascending(Roaring& set, std::span<const uint32_t> docs) {
  roaring_array_t& ra = set.roaring.high_low_container;
  size_t i = 0;
  while (i < docs.size()) {
    const uint32_t high = docs[i] >> 16;
    size_t stop = i + 1;
    while (stop < docs.size() && docs[stop] >> 16 == high) ++stop;
    const int32_t n = static_cast<int32_t>(stop - i);
    const int32_t last = ra.size - 1;
    bool written = false;
    if (last >= 0 && ra.keys[last] == high) {
      if (ra.typecodes[last] == BITSET_CONTAINER_TYPE_CODE) {
        auto* bits = static_cast<bitset_container_t*>(ra.containers[last]);
        for (size_t k = i; k < stop; ++k) bits->array[(docs[k] & 0xffff) >> 6] |= uint64_t{1} << (docs[k] & 63);
        bits->cardinality += n;
        written = true;
      } else if (ra.typecodes[last] == ARRAY_CONTAINER_TYPE_CODE) {
        auto* array = static_cast<array_container_t*>(ra.containers[last]);
        if (array->cardinality + n <= DEFAULT_MAX_SIZE) {
          // Grown step by step as the library's add grows a full array
          // (to its next size each time), so the array ends with the
          // capacity an add of each number would have left.
          while (array->cardinality + n > array->capacity) array_container_grow(array, array->capacity + 1, true);
          for (size_t k = i; k < stop; ++k) array->array[array->cardinality++] = static_cast<uint16_t>(docs[k]);
          written = true;
        }
      }
    }
    if (!written) set.addMany(stop - i, docs.data() + i);
    i = stop;
  }
}

// The calling thread's lists for settle(). Out of line, so that the caller
// looks the thread-local address up once: a thread_local of a shared
// library is reached through a call, which inlined code made again for
// every set.
struct SettleScratch {
  std::vector<uint32_t> gathered;
  std::vector<uint64_t> order;
  std::vector<uint32_t> adds, takes;
};
[[gnu::noinline]] SettleScratch& settle_scratch() {
  static thread_local SettleScratch scratch;
  return scratch;
}

}  // namespace

std::vector<uint32_t> text_trigrams(std::string_view text) {
  std::vector<uint32_t> grams;
  if (text.size() < SubstringIndex::kGram) return grams;
  grams.reserve(text.size() - 2);
  for (size_t i = 0; i + 2 < text.size(); ++i) {
    grams.push_back(uint32_t{static_cast<uint8_t>(text[i])} << 16 | uint32_t{static_cast<uint8_t>(text[i + 1])} << 8 |
                    uint32_t{static_cast<uint8_t>(text[i + 2])});
  }
  std::sort(grams.begin(), grams.end());
  grams.erase(std::unique(grams.begin(), grams.end()), grams.end());
  return grams;
}

uint32_t SubstringIndex::set_number(uint32_t gram) const {
  return set_numbers_.find(gram, {}, [](uint32_t) { return std::string_view{}; });
}

uint32_t SubstringIndex::set_for(uint32_t gram) {
  uint32_t t = set_number(gram);
  if (t != TermTable::kNone) return t;
  if (!free_sets_.empty()) {
    t = free_sets_.back();
    free_sets_.pop_back();
  } else {
    t = static_cast<uint32_t>(sets_.size());
    sets_.emplace_back();
    few_.emplace_back();
    pending_.emplace_back();
    set_gram_.push_back(0);
  }
  set_gram_[t] = gram;
  set_numbers_.insert(gram, t);
  return t;
}

void SubstringIndex::change(uint32_t doc, std::span<const uint32_t> removed, std::span<const uint32_t> added) {
  generation_ = next_index_generation();
  const size_t n = removed.size() + added.size();
  auto gram = [&](size_t i) { return i < removed.size() ? removed[i] : added[i - removed.size()]; };
  for (size_t i = 0; i < n; ++i) set_numbers_.prefetch(gram(i));
  // The index's own scratch rather than the thread's: a thread_local of a
  // shared library is reached through a call, which was made again for
  // every trigram.
  numbers_.resize(n);
  uint32_t* const numbers = numbers_.data();
  for (size_t i = 0; i < n; ++i) {
    numbers[i] = set_number(gram(i));
    if (numbers[i] != TermTable::kNone) prefetch_line(&pending_[numbers[i]]);
  }
  for (size_t i = 0; i < removed.size(); ++i)
    if (numbers[i] != TermTable::kNone) file(numbers[i], doc | kTakeOut);
  for (size_t i = removed.size(); i < n; ++i) file(numbers[i] != TermTable::kNone ? numbers[i] : set_for(gram(i)), doc);
  if (changes_.size() >= kSettleAt) settle();
}

void SubstringIndex::settle() {
  // The changes are gathered set by set, each set's in arrival order (a
  // counting sort: one pass over the changes, no chain to follow).
  SettleScratch& scratch = settle_scratch();
  std::vector<uint32_t>& gathered = scratch.gathered;
  std::vector<uint64_t>& order = scratch.order;
  std::vector<uint32_t>& adds = scratch.adds;
  std::vector<uint32_t>& takes = scratch.takes;
  gathered.resize(changes_.size());
  uint32_t at = 0;
  for (uint32_t t : changed_sets_) {
    Pending& p = pending_[t];
    p.last = at;  // from here on, where the set's next change goes
    at += p.count;
  }
  for (const Change& c : changes_) gathered[pending_[c.set].last++] = c.change;
  at = 0;
  // A set's edit reaches its data through dependent loads (the set, its
  // key and container arrays, its last container, that container's tail),
  // each a likely cache miss in a large store. They are fetched in stages,
  // each stage a few sets ahead of the one it serves and reading only what
  // the stage before fetched, so that the misses of several sets overlap
  // instead of following each other.
  const size_t sets = changed_sets_.size();
  auto last_container = [this](uint32_t t) -> const roaring_array_t* {
    const roaring_array_t& ra = sets_[t].roaring.high_low_container;
    return ra.size > 0 ? &ra : nullptr;
  };
  auto fetch = [&](size_t k) {
    if (k + 12 < sets) {
      const uint32_t t = changed_sets_[k + 12];
      prefetch_line(&sets_[t]);
      prefetch_line(&few_[t]);
    }
    if (k + 8 < sets) {
      if (const roaring_array_t* ra = last_container(changed_sets_[k + 8])) {
        prefetch_line(ra->keys + ra->size - 1);
        prefetch_line(ra->typecodes + ra->size - 1);
        prefetch_line(ra->containers + ra->size - 1);
      }
    }
    if (k + 4 < sets) {
      if (const roaring_array_t* ra = last_container(changed_sets_[k + 4])) prefetch_line(ra->containers[ra->size - 1]);
    }
    if (k + 2 < sets) {
      const roaring_array_t* ra = last_container(changed_sets_[k + 2]);
      if (ra && ra->typecodes[ra->size - 1] == ARRAY_CONTAINER_TYPE_CODE) {
        const auto* array = static_cast<const array_container_t*>(ra->containers[ra->size - 1]);
        prefetch_line(array->array + array->cardinality);
      }
    }
  };
  for (size_t k = 0; k < sets; ++k) {
    fetch(k);
    const uint32_t t = changed_sets_[k];
    Pending& p = pending_[t];
    const std::span<const uint32_t> arrived(gathered.data() + at, p.count);
    at += p.count;
    if (append_to_few(t, arrived)) continue;
    unfold(t);
    Roaring& set = sets_[t];
    if (p.ceiling == 0 && !set.isEmpty()) p.ceiling = set.maximum() + 1;
    const uint32_t ceiling = p.ceiling;
    p.last = kNoChange;
    p.count = 0;
    // The common case: numbers at or past the set's ceiling (fresh
    // documents), in ascending order, appended in place.
    bool appends = !(arrived.front() & kTakeOut) && arrived.front() >= ceiling;
    for (size_t i = 1; appends && i < arrived.size(); ++i)
      appends = !(arrived[i] & kTakeOut) && arrived[i] > arrived[i - 1];
    if (appends) {
      append_ascending(set, arrived);
      p.ceiling = arrived.back() + 1;
      fold(t);
      continue;
    }
    // The last change of each number wins: order the changes by number,
    // then by arrival (a plain sort of both in one key: no buffer to
    // allocate, as a stable sort would).
    order.clear();
    adds.clear();
    takes.clear();
    for (size_t i = 0; i < arrived.size(); ++i) order.push_back(uint64_t{arrived[i] & ~kTakeOut} << 32 | i);
    std::sort(order.begin(), order.end());
    for (size_t i = 0; i < order.size(); ++i) {
      const uint32_t doc = static_cast<uint32_t>(order[i] >> 32);
      if (i + 1 < order.size() && static_cast<uint32_t>(order[i + 1] >> 32) == doc) continue;
      (arrived[static_cast<uint32_t>(order[i])] & kTakeOut ? takes : adds).push_back(doc);
    }
    if (!adds.empty() && adds.front() >= ceiling) {
      append_ascending(set, adds);
    } else if (!adds.empty()) {
      set |= Roaring(adds.size(), adds.data());
    }
    if (!adds.empty()) p.ceiling = std::max(ceiling, adds.back() + 1);
    if (!takes.empty()) set -= Roaring(takes.size(), takes.data());
    if (!set.isEmpty()) {
      fold(t);
      continue;
    }
    set_numbers_.erase(set_gram_[t], t);
    set = Roaring();
    few_[t] = Few();
    p = Pending();
    free_sets_.push_back(t);
  }
  changes_.clear();
  changed_sets_.clear();
}

bool SubstringIndex::append_to_few(uint32_t t, std::span<const uint32_t> arrived) {
  Few& few = few_[t];
  if (sets_[t].roaring.high_low_container.size != 0 || few.count + arrived.size() > kFew) return false;
  // What unfold() then the appends below would find: the ceiling is known,
  // or taken above the few numbers (held ascending and distinct, as fold()
  // writes them; any other list takes the general path, which sorts it).
  uint32_t ceiling = pending_[t].ceiling;
  for (uint32_t i = 1; i < few.count; ++i)
    if (few.docs[i] <= few.docs[i - 1]) return false;
  if (ceiling == 0 && few.count != 0) ceiling = few.docs[few.count - 1] + 1;
  if ((arrived.front() & kTakeOut) || arrived.front() < ceiling) return false;
  for (size_t i = 1; i < arrived.size(); ++i)
    if ((arrived[i] & kTakeOut) || arrived[i] <= arrived[i - 1]) return false;
  for (const uint32_t doc : arrived) few.docs[few.count++] = doc;
  Pending& p = pending_[t];
  p.ceiling = arrived.back() + 1;
  p.last = kNoChange;
  p.count = 0;
  return true;
}

void SubstringIndex::unfold(uint32_t t) {
  Few& few = few_[t];
  if (few.count == 0) return;
  sets_[t].addMany(few.count, few.docs);
  few.count = 0;
}

void SubstringIndex::fold(uint32_t t) {
  Roaring& set = sets_[t];
  // Every container holds a number: a set of more containers than kFew is
  // too large to fold, known without summing their counts (a walk over
  // every container of a large set).
  if (set.roaring.high_low_container.size > static_cast<int32_t>(kFew)) return;
  const uint64_t n = set.cardinality();
  if (n == 0 || n > kFew) return;
  set.toUint32Array(few_[t].docs);
  few_[t].count = static_cast<uint32_t>(n);
  set = Roaring();
}

Roaring SubstringIndex::bitmap(uint32_t t) const {
  const Few& few = few_[t];
  return few.count ? Roaring(few.count, few.docs) : sets_[t];
}

Roaring SubstringIndex::settled_copy(uint32_t t) const {
  Roaring set = bitmap(t);
  std::vector<uint32_t> arrived;
  for_each_pending(t, [&](uint32_t change) { arrived.push_back(change); });
  for (auto c = arrived.rbegin(); c != arrived.rend(); ++c) {
    if (*c & kTakeOut) {
      set.remove(*c & ~kTakeOut);
    } else {
      set.add(*c);
    }
  }
  return set;
}

void SubstringIndex::insert(std::string_view id, std::string_view content) {
  thread_local FoldedTrigrams grams;
  grams.fill(content);
  insert(id, grams);
}

void SubstringIndex::insert(std::string_view id, const FoldedTrigrams& trigrams) {
  change(ids_.intern(id), {}, trigrams.grams());
}

void SubstringIndex::replace(std::string_view id, std::string_view before, std::string_view after) {
  const std::optional<uint32_t> held = ids_.find(id);
  if (!held) return insert(id, after);
  // The id keeps its number (a removal then an insert would hand the same
  // number back) and changes only the trigrams the two texts do not share:
  // the sets of the others hold the number already, and the rarer sets are
  // sorted arrays that a removal and an insert would each shift.
  thread_local FoldedTrigrams was, now;
  thread_local std::vector<uint32_t> gone, come;
  was.fill(before);
  now.fill(after);
  gone.clear();
  come.clear();
  for (uint32_t g : was.grams())
    if (!now.contains(g)) gone.push_back(g);
  for (uint32_t g : now.grams())
    if (!was.contains(g)) come.push_back(g);
  change(*held, gone, come);
}

void SubstringIndex::remove(std::string_view id, std::string_view content) {
  const std::optional<uint32_t> doc = ids_.find(id);
  if (!doc) return;
  thread_local FoldedTrigrams grams;
  grams.fill(content);
  change(*doc, grams.grams(), {});
  ids_.release(*doc);
}

namespace {

// The trigram sets of one share of the trigram space while an index is
// built in bulk. A share holds a few thousand trigrams: its table (trigram
// and place side by side) and a cursor per set stay in the cache of the
// core filing it. A cursor holds all that adding a number to the set's last
// container needs, so that a number is written with no walk through the
// bitmap (the bitmap, its key and container arrays, the container), and
// with no branch on the container's kind: a number is both stored at
// `out` and set in `bits`, one of which is scratch (an array's cursor steps
// `out` and sets bits in a scratch bitset; a bitset's writes `out` to a
// scratch slot and does not step it). The containers grow and turn into
// bitsets exactly as the library's adds make them.
class ShareSets {
 public:
  ShareSets() : scratch_bits_(std::make_unique<uint64_t[]>(1024)) {}
  // The place of the trigram's set, made empty when new.
  uint32_t place_of(uint32_t gram) {
    if (2 * (grams.size() + 1) > slots_.size()) grow();
    for (size_t i = home(gram);; i = (i + 1) & mask_) {
      const Slot s = slots_[i];
      if (s.gram == gram) return s.place;
      if (s.gram == kEmpty) {
        const auto place = static_cast<uint32_t>(grams.size());
        slots_[i] = Slot{gram, place};
        grams.push_back(gram);
        sets.emplace_back();
        cursors_.push_back(Cursor{&scratch_slot_, scratch_bits_.get(), nullptr, 0, 0, kNoKey, 0});
        return place;
      }
    }
  }
  // add() of each pair (trigram << 32 | number), in order. The table's
  // slots and the cursors are fetched ahead: the share's table and cursors
  // outgrow the first-level cache, and each number's lookups would wait on
  // both in turn.
  void add_all(std::span<const uint64_t> pairs) {
    constexpr size_t kAhead = 8;
    const size_t n = pairs.size();
    auto gram = [&](size_t i) { return static_cast<uint32_t>(pairs[i] >> 32); };
    uint32_t places[kAhead];
    auto look_up = [&](size_t i) {
      const uint32_t place = place_of(gram(i));
      prefetch_line(&cursors_[place]);
      places[i % kAhead] = place;
    };
    for (size_t i = 0; i < std::min(n, kAhead); ++i) look_up(i);
    for (size_t i = 0; i < n; ++i) {
      if (i + 2 * kAhead < n && !slots_.empty()) prefetch_line(&slots_[home(gram(i + 2 * kAhead))]);
      const uint32_t place = places[i % kAhead];
      if (i + kAhead < n) look_up(i + kAhead);
      add(place, static_cast<uint32_t>(pairs[i]));
    }
  }
  // Adds a number above every number of the set.
  void add(uint32_t place, uint32_t doc) {
    Cursor& c = cursors_[place];
    if ((doc >> 16) != c.key || c.card == c.limit) [[unlikely]] make_room(place, doc >> 16);
    const uint32_t low = doc & 0xffff;
    *c.out = static_cast<uint16_t>(low);
    c.out += c.step;
    c.bits[low >> 6] |= uint64_t{1} << (low & 63);
    ++c.card;
  }
  // Writes the cursors' counts into their containers: the sets are whole.
  void finish() {
    for (const Cursor& c : cursors_) close(c);
    cursors_ = {};
  }
  std::vector<uint32_t> grams;  // by place
  std::vector<Roaring> sets;    // by place

 private:
  static constexpr uint32_t kEmpty = 0xffffffffu;
  static constexpr uint32_t kNoKey = 0xffffffffu;
  struct Slot {
    uint32_t gram;  // kEmpty: a free slot
    uint32_t place;
  };
  struct Cursor {
    uint16_t* out;     // an array's next slot, or scratch
    uint64_t* bits;    // a bitset's words, or scratch
    void* container;   // the set's last container, null before the first
    uint32_t card;     // the last container's count
    uint32_t limit;    // the count at which an array is full
    uint32_t key;      // the last container's key, or kNoKey
    uint32_t step;     // 1 for an array, 0 for a bitset
  };
  // The last container's count, held by the cursor meanwhile.
  static void close(const Cursor& c) {
    if (!c.container) return;
    const auto card = static_cast<int32_t>(c.card);
    if (c.step) {
      static_cast<array_container_t*>(c.container)->cardinality = card;
    } else {
      static_cast<bitset_container_t*>(c.container)->cardinality = card;
    }
  }
  // Starts a container for a new key, or grows a full array (into a bitset
  // past DEFAULT_MAX_SIZE numbers) before a number is added.
  void make_room(uint32_t place, uint32_t key) {
    Cursor& c = cursors_[place];
    roaring_array_t& ra = sets[place].roaring.high_low_container;
    if (key != c.key) {
      close(c);
      array_container_t* array = array_container_create();
      ra_append(&ra, static_cast<uint16_t>(key), array, ARRAY_CONTAINER_TYPE_CODE);
      c = Cursor{array->array, scratch_bits_.get(), array, 0, static_cast<uint32_t>(array->capacity), key, 1};
      if (c.card != c.limit) return;
    }
    auto* array = static_cast<array_container_t*>(c.container);
    array->cardinality = static_cast<int32_t>(c.card);
    if (c.card < DEFAULT_MAX_SIZE) {
      array_container_grow(array, array->capacity + 1, true);
      c.out = array->array + c.card;
      c.limit = static_cast<uint32_t>(array->capacity);
      return;
    }
    bitset_container_t* bitset = bitset_container_from_array(array);
    array_container_free(array);
    ra.containers[ra.size - 1] = bitset;
    ra.typecodes[ra.size - 1] = BITSET_CONTAINER_TYPE_CODE;
    c = Cursor{&scratch_slot_, bitset->array, bitset, c.card, kNoKey, key, 0};
  }
  size_t home(uint32_t gram) const { return (gram * 0x9e3779b1u) >> shift_; }
  void grow() {
    const uint32_t bits = slots_.empty() ? 10 : static_cast<uint32_t>(std::countr_zero(slots_.size())) + 1;
    slots_.assign(size_t{1} << bits, Slot{kEmpty, 0});
    mask_ = slots_.size() - 1;
    shift_ = 32 - static_cast<int>(bits);
    for (uint32_t place = 0; place < grams.size(); ++place) {
      size_t i = home(grams[place]);
      while (slots_[i].gram != kEmpty) i = (i + 1) & mask_;
      slots_[i] = Slot{grams[place], place};
    }
  }
  // The table and cursors grow while the sets' containers are allocated:
  // taken from the system, they leave no holes among the containers when
  // freed.
  MappedVector<Slot> slots_;
  size_t mask_ = 0;
  int shift_ = 32;
  MappedVector<Cursor> cursors_;  // by place
  std::unique_ptr<uint64_t[]> scratch_bits_;  // 65536 bits an array's cursor sets
  uint16_t scratch_slot_ = 0;                 // where a bitset's cursor stores
};

}  // namespace

void SubstringIndex::insert_all(std::span<const Entry> entries) {
  generation_ = next_index_generation();
  std::vector<uint32_t> docs(entries.size());
  {
    std::vector<std::string_view> ids(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) ids[i] = entries[i].id;
    ids_.intern_all(ids, docs.data());
  }
  // The entries go in blocks, each in two parallel steps: the texts' distinct
  // trigrams are listed (a few hundred texts a task, each text read once),
  // each paired with its document and sorted into the share of the trigram
  // space it belongs to; then each share files its pairs, the tasks' lists
  // in document order. An empty index numbers the entries in order, so every
  // number goes to the end of a bitmap. A block bounds the pairs held at
  // once to a few megabytes whatever the size of the store.
  constexpr uint32_t kShareBits = 4;
  constexpr size_t kShares = size_t{1} << kShareBits;
  constexpr size_t kTaskTexts = 256;
  constexpr size_t kBlockTasks = 32;
  // The shares hash trigrams apart from the set-number table (and from
  // their own tables): a share filed whole into the table would otherwise
  // fill one run of its slots.
  std::vector<ShareSets> shares(kShares);
  // A thread's trigram marks, kept for the build only.
  tbb::enumerable_thread_specific<TrigramMarks> marks;
  // pairs[task][share]: trigram << 32 | document.
  std::vector<std::vector<std::vector<uint64_t>>> pairs(kBlockTasks, std::vector<std::vector<uint64_t>>(kShares));
  // A share's sets grow, shrink and go on the thread that grew them the
  // block before, where the pool allows: an array grown or freed on another
  // thread than the one that allocated it takes that thread's heap lock,
  // and the threads waited on each other.
  tbb::affinity_partitioner by_share;
  for (size_t block = 0; block < entries.size(); block += kTaskTexts * kBlockTasks) {
    const size_t tasks = std::min(kBlockTasks, (entries.size() - block + kTaskTexts - 1) / kTaskTexts);
    tbb::parallel_for(size_t{0}, tasks, [&](size_t task) {
      TrigramMarks& grams = marks.local();
      std::vector<std::vector<uint64_t>>& mine = pairs[task];
      for (std::vector<uint64_t>& share : mine) share.clear();
      const size_t first = block + task * kTaskTexts, stop = std::min(entries.size(), first + kTaskTexts);
      for (size_t e = first; e < stop; ++e) {
        if (e + 1 < stop) prefetch_text(entries[e + 1].text.data(), entries[e + 1].text.size());
        grams.fill(entries[e].text);
        for (uint32_t g : grams.grams()) mine[(g * 0x85ebca6bu) >> (32 - kShareBits)].push_back(uint64_t{g} << 32 | docs[e]);
      }
    });
    tbb::parallel_for(
        size_t{0}, kShares,
        [&](size_t share) {
          ShareSets& sets = shares[share];
          for (size_t task = 0; task < tasks; ++task) {
            // Two bytes a pair in the sets' arrays.
            grow_heap_ahead(2 * pairs[task][share].size());
            sets.add_all(pairs[task][share]);
          }
        },
        by_share);
  }
  pairs.clear();
  // The bitmaps' arrays grew by doubling as they were filled: they are
  // held to their size for as long as the store stays open.
  tbb::parallel_for(
      size_t{0}, kShares,
      [&](size_t share) {
        shares[share].finish();
        for (Roaring& set : shares[share].sets) set.shrinkToFit();
      },
      by_share);
  // The trigrams' set numbers are taken in turn (one table holds them all);
  // a share's trigrams are its own, so the sets are then merged in and
  // folded, and the shares freed, a share to a task.
  std::vector<std::vector<uint32_t>> numbers(kShares);
  for (size_t share = 0; share < kShares; ++share) {
    const std::vector<uint32_t>& grams = shares[share].grams;
    numbers[share].resize(grams.size());
    for (size_t place = 0; place < grams.size(); ++place) numbers[share][place] = set_for(grams[place]);
  }
  tbb::parallel_for(
      size_t{0}, kShares,
      [&](size_t share) {
        std::vector<Roaring>& sets = shares[share].sets;
        for (size_t place = 0; place < sets.size(); ++place) {
          const uint32_t t = numbers[share][place];
          unfold(t);
          if (sets_[t].isEmpty()) {
            sets_[t] = std::move(sets[place]);
          } else {
            sets_[t] |= sets[place];
          }
          fold(t);
        }
        shares[share] = ShareSets();
      },
      by_share);
}

bool folded_text_contains(std::string_view text, std::string_view lowered_query) {
  if (lowered_query.empty()) return true;
  if (!is_all_ascii(text)) return to_lower_full(text).find(lowered_query) != std::string::npos;
  // An ASCII text lower-cases to ASCII bytes only, of the same length.
  const size_t n = text.size(), m = lowered_query.size();
  if (m > n || !is_all_ascii(lowered_query)) return false;
  const char* t = text.data();
  auto matches_at = [&](size_t i) {
    for (size_t j = 0; j < m; ++j)
      if (ascii_lower(t[i + j]) != lowered_query[j]) return false;
    return true;
  };
  const size_t last = n - m;
  size_t i = 0;
#ifdef __SSE2__
  // Sixteen places at a time, kept where the text's first two bytes there
  // fold to the query's: a lower-cased letter q matches the bytes b with
  // (b | 0x20) == q, its two cases; any other byte only itself.
  auto fold = [](char q) { return _mm_set1_epi8(q >= 'a' && q <= 'z' ? 0x20 : 0); };
  const __m128i fold0 = fold(lowered_query[0]), want0 = _mm_set1_epi8(lowered_query[0]);
  // A one-byte query compares its byte twice.
  const char second = m > 1 ? lowered_query[1] : lowered_query[0];
  const size_t shift = m > 1 ? 1 : 0;
  const __m128i fold1 = fold(second), want1 = _mm_set1_epi8(second);
  for (; i + 17 <= n && i <= last; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i + shift));
    const __m128i hit = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, fold0), want0),
                                      _mm_cmpeq_epi8(_mm_or_si128(b, fold1), want1));
    uint32_t places = static_cast<uint32_t>(_mm_movemask_epi8(hit));
    if (last - i < 15) places &= (1u << (last - i + 1)) - 1;
    for (; places != 0; places &= places - 1)
      if (matches_at(i + static_cast<size_t>(__builtin_ctz(places)))) return true;
  }
#endif
  for (; i <= last; ++i)
    if (matches_at(i)) return true;
  return false;
}

std::vector<uint32_t> SubstringIndex::docs_containing(std::string_view lowered_query,
                                                     const TextsOf& texts_of) const {
  std::vector<uint32_t> docs;
  visit_containing(lowered_query, texts_of, [&](uint32_t doc) {
    docs.push_back(doc);
    return true;
  });
  return docs;
}

void SubstringIndex::visit_containing(std::string_view lowered_query, const TextsOf& texts_of,
                                      const std::function<bool(uint32_t doc)>& visit) const {
  // Candidates are tested a batch at a time, their texts asked for together.
  uint32_t batch[kTextBatch];
  const std::string* texts[kTextBatch];
  size_t held = 0;
  // False once the visitor has had enough.
  auto test_batch = [&] {
    if (held == 0) return true;
    texts_of(std::span<const uint32_t>(batch, held), std::span<const std::string*>(texts, held));
    const size_t n = std::exchange(held, 0);
    for (size_t i = 0; i < n; ++i)
      if (texts[i] && folded_text_contains(*texts[i], lowered_query) && !visit(batch[i])) return false;
    return true;
  };
  auto verified = [&](uint32_t doc) {
    batch[held++] = doc;
    return held < kTextBatch || test_batch();
  };
  if (lowered_query.size() < kGram) {
    for (uint32_t doc = 0; doc < ids_.limit(); ++doc)
      if (ids_.in_use(doc) && !verified(doc)) return;
    test_batch();
    return;
  }
  // A set's pending additions count with it; its pending removals are left
  // to the substring test (see the header).
  struct Held {
    uint32_t t;
    uint64_t size;
  };
  std::vector<Held> sets;
  for (uint32_t g : text_trigrams(lowered_query)) {
    const uint32_t t = set_number(g);
    if (t == TermTable::kNone) return;  // a trigram no record holds
    sets.push_back({t, sets_[t].cardinality() + few_[t].count + pending_[t].count});
  }
  std::sort(sets.begin(), sets.end(), [](const Held& a, const Held& b) { return a.size < b.size; });
  if (sets.size() > kMaxIntersected) sets.resize(kMaxIntersected);
  Roaring candidates = bitmap(sets.front().t);
  for_each_pending(sets.front().t, [&](uint32_t change) {
    if (!(change & kTakeOut)) candidates.add(change);
  });
  for (size_t i = 1; i < sets.size() && !candidates.isEmpty(); ++i) {
    const Few& few = few_[sets[i].t];
    Roaring kept;
    if (few.count == 0) {
      kept = candidates & sets_[sets[i].t];
    } else {
      for (uint32_t k = 0; k < few.count; ++k)
        if (candidates.contains(few.docs[k])) kept.add(few.docs[k]);
    }
    for_each_pending(sets[i].t, [&](uint32_t change) {
      if (!(change & kTakeOut) && candidates.contains(change)) kept.add(change);
    });
    candidates = std::move(kept);
  }
  for (uint32_t doc : candidates)
    if (!verified(doc)) return;
  test_batch();
}

size_t SubstringIndex::postings() const {
  size_t n = 0;
  for (uint32_t t = 0; t < sets_.size(); ++t) n += settled_copy(t).cardinality();
  return n;
}

size_t SubstringIndex::memory_bytes() const {
  // The sets, their trigrams and the table's slots (at most twice its size).
  size_t bytes = sets_.capacity() * (sizeof(Roaring) + 2 * sizeof(uint32_t)) + 2 * set_numbers_.size() * 8;
  for (const Roaring& set : sets_) bytes += set.getSizeInBytes(false);
  bytes += few_.capacity() * sizeof(Few) + pending_.capacity() * sizeof(Pending) + changes_.capacity() * sizeof(Change) +
           changed_sets_.capacity() * sizeof(uint32_t);
  bytes += ids_.heap_bytes();  // the id maps (the ids are in the shared table)
  return bytes;
}

}  // namespace vesk

namespace vesk {

void SubstringIndex::save_checkpoint(CheckpointSink& out, std::span<const uint32_t> place_of) const {
  static_assert(sizeof(Few) == 16 && sizeof(Pending) == 12 && sizeof(Change) == 12);
  ids_.save(out, place_of);
  out.put<uint64_t>(sets_.size());
  out.put_array(few_);
  out.put_array(pending_);
  out.put_array(set_gram_);
  out.put_array(free_sets_);
  std::vector<uint64_t> sizes(sets_.size());
  tbb::parallel_for(size_t{0}, sets_.size(), [&](size_t t) {
    sizes[t] = sets_[t].isEmpty() ? 0 : sets_[t].getSizeInBytes(true);
  });
  out.put_array(sizes);
  std::vector<size_t> at(sets_.size() + 1, 0);
  for (size_t t = 0; t < sets_.size(); ++t) at[t + 1] = at[t] + sizes[t];
  out.put<uint64_t>(at.back());
  const size_t base = out.reserve_raw(at.back());
  tbb::parallel_for(size_t{0}, sets_.size(), [&](size_t t) {
    if (sizes[t]) sets_[t].write(out.raw(base + at[t]), true);
  });
  out.put_array(changes_);
  out.put_array(changed_sets_);
  set_numbers_.save(out);
}

void SubstringIndex::load_checkpoint(CheckpointSource& in, std::span<const std::string_view> ids,
                                     std::span<const uint32_t> held) {
  if (ids_.size() != 0 || !sets_.empty()) throw std::logic_error("SubstringIndex::load_checkpoint: the index holds documents");
  generation_ = next_index_generation();
  ids_.load(in, ids, held);
  const uint32_t limit = ids_.limit();
  const size_t n = static_cast<size_t>(in.get<uint64_t>());
  few_ = in.get_array<Few>();
  pending_ = in.get_array<Pending>();
  set_gram_ = in.get_array<uint32_t>();
  free_sets_ = in.get_array<uint32_t>();
  const std::vector<uint64_t> sizes = in.get_array<uint64_t>();
  checkpoint_expect(n < TermTable::kNone && few_.size() == n && pending_.size() == n && set_gram_.size() == n &&
                        sizes.size() == n,
                    "the substring index's sets");
  const size_t total = static_cast<size_t>(in.get<uint64_t>());
  const std::string_view bytes = in.get_raw(total);
  std::vector<size_t> at(n + 1, 0);
  for (size_t t = 0; t < n; ++t) {
    checkpoint_expect(sizes[t] <= total, "a trigram set's bytes");
    at[t + 1] = at[t] + sizes[t];
  }
  checkpoint_expect(at[n] == total, "the trigram sets' bytes");
  sets_.resize(n);
  std::atomic<bool> bad{false};
  tbb::parallel_for(size_t{0}, n, [&](size_t t) {
    const Few& few = few_[t];
    bool ok = few.count <= kFew && set_gram_[t] < (1u << 24);
    for (uint32_t i = 0; ok && i < few.count; ++i) ok = few.docs[i] < limit;
    if (ok && sizes[t]) {
      const std::string_view set = bytes.substr(at[t], sizes[t]);
      ok = validate_roaring_portable(set).ok();
      if (ok) {
        // Its containers are small blocks, taken on every thread at once.
        grow_heap_ahead(2 * set.size());
        // Given its size as well: CRoaring reads no further than that,
        // whatever the check above missed.
        sets_[t] = Roaring::readSafe(set.data(), set.size());
        ok = !sets_[t].isEmpty() && sets_[t].maximum() < limit && few.count == 0;
      }
    }
    if (!ok) bad = true;
  });
  checkpoint_expect(!bad, "a trigram set");
  for (const uint32_t t : free_sets_) checkpoint_expect(t < n, "a free trigram set");
  changes_ = in.get_array<Change>();
  changed_sets_ = in.get_array<uint32_t>();
  for (const Change& c : changes_) {
    checkpoint_expect((c.change & ~kTakeOut) < limit && c.set < n &&
                          (c.before == kNoChange || c.before < changes_.size()),
                      "a pending change");
  }
  // What settle() relies on: each set with pending changes listed once,
  // its count that of its changes, its chain leading back through exactly
  // those (each change to an earlier one); no other set with any; and a
  // known ceiling above every number of the set.
  std::vector<uint32_t> arrived(n, 0);
  for (const Change& c : changes_) ++arrived[c.set];
  std::vector<uint8_t> listed(n, 0);
  for (const uint32_t t : changed_sets_) {
    checkpoint_expect(t < n && !listed[t] && pending_[t].count == arrived[t] && arrived[t] > 0, "a changed trigram set");
    listed[t] = 1;
    uint32_t chain = 0;
    for (uint32_t c = pending_[t].last; c != kNoChange; c = changes_[c].before) {
      checkpoint_expect(c < changes_.size() && changes_[c].set == t &&
                            (changes_[c].before == kNoChange || changes_[c].before < c) && ++chain <= arrived[t],
                        "a chain of changes");
    }
    checkpoint_expect(chain == arrived[t], "a chain of changes");
  }
  for (size_t t = 0; t < n; ++t) {
    const Pending& p = pending_[t];
    checkpoint_expect(listed[t] || (p.count == 0 && p.last == kNoChange && arrived[t] == 0), "a set's changes");
    uint32_t top = 0;
    for (uint32_t i = 0; i < few_[t].count; ++i) top = std::max(top, few_[t].docs[i] + 1);
    if (!sets_[t].isEmpty()) top = sets_[t].maximum() + 1;
    checkpoint_expect(p.ceiling == 0 || p.ceiling >= top, "a set's ceiling");
  }
  set_numbers_.load(in, static_cast<uint32_t>(n));
}

}  // namespace vesk
