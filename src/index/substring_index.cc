#include "index/substring_index.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <iterator>
#include <unordered_map>
#include <utility>

#include "index/prefetch.h"
#include "model/unicode_case.h"

namespace vesk {
namespace {

// Intersecting more sets than this rarely removes a candidate that the
// substring test would not: the rarest few sets decide.
constexpr size_t kMaxIntersected = 6;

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

const Roaring* SubstringIndex::set_of(uint32_t gram) const {
  const uint32_t t = set_numbers_.find(gram, {}, [](uint32_t) { return std::string_view{}; });
  return t == TermTable::kNone ? nullptr : &sets_[t];
}

uint32_t SubstringIndex::set_for(uint32_t gram) {
  uint32_t t = set_numbers_.find(gram, {}, [](uint32_t) { return std::string_view{}; });
  if (t != TermTable::kNone) return t;
  if (!free_sets_.empty()) {
    t = free_sets_.back();
    free_sets_.pop_back();
  } else {
    t = static_cast<uint32_t>(sets_.size());
    sets_.emplace_back();
    set_gram_.push_back(0);
  }
  set_gram_[t] = gram;
  set_numbers_.insert(gram, t);
  return t;
}

void SubstringIndex::change(uint32_t doc, std::span<const uint32_t> removed, std::span<const uint32_t> added) {
  thread_local std::vector<uint32_t> grams, numbers;
  grams.assign(removed.begin(), removed.end());
  grams.insert(grams.end(), added.begin(), added.end());
  for (uint32_t g : grams) set_numbers_.prefetch(g);
  numbers.resize(grams.size());
  for (size_t i = 0; i < grams.size(); ++i) {
    numbers[i] = set_numbers_.find(grams[i], {}, [](uint32_t) { return std::string_view{}; });
    if (numbers[i] != TermTable::kNone) prefetch_line(&sets_[numbers[i]]);
  }
  for (uint32_t t : numbers) {
    if (t == TermTable::kNone) continue;
    const roaring_array_t& ra = sets_[t].roaring.high_low_container;
    if (ra.size == 0) continue;
    prefetch_line(ra.keys);
    prefetch_line(ra.containers);
  }
  for (size_t i = 0; i < removed.size(); ++i) {
    const uint32_t t = numbers[i];
    if (t == TermTable::kNone) continue;
    Roaring& set = sets_[t];
    set.remove(doc);
    if (!set.isEmpty()) continue;
    set_numbers_.erase(set_gram_[t], t);
    set = Roaring();
    free_sets_.push_back(t);
  }
  for (size_t i = removed.size(); i < grams.size(); ++i) {
    const uint32_t t = numbers[i] != TermTable::kNone ? numbers[i] : set_for(grams[i]);
    sets_[t].add(doc);
  }
}

void SubstringIndex::insert(std::string_view id, std::string_view content) {
  if (const std::optional<uint32_t> held = ids_.find(id)) {
    // A new text for an indexed id keeps its number (a removal then an
    // insert would hand the same number back) and changes only the trigrams
    // the two texts do not share: the sets of the others hold the number
    // already, and the rarer sets are sorted arrays that a removal and an
    // insert would each shift.
    std::string lowered = to_lower_full(content);
    const std::vector<uint32_t> before = text_trigrams(lowered_[*held]), after = text_trigrams(lowered);
    std::vector<uint32_t> gone, come;
    std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(gone));
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(come));
    change(*held, gone, come);
    lowered_[*held] = std::move(lowered);
    return;
  }
  const uint32_t doc = ids_.intern(id);
  if (lowered_.size() <= doc) lowered_.resize(doc + 1);
  lowered_[doc] = to_lower_full(content);
  change(doc, {}, text_trigrams(lowered_[doc]));
}

void SubstringIndex::remove(std::string_view id) {
  const std::optional<uint32_t> doc = ids_.find(id);
  if (!doc) return;
  change(*doc, text_trigrams(lowered_[*doc]), {});
  std::string().swap(lowered_[*doc]);
  ids_.release(*doc);
}

void SubstringIndex::insert_all(std::span<const Entry> entries) {
  std::vector<std::string> texts(entries.size());
  tbb::parallel_for(size_t{0}, entries.size(), [&](size_t i) { texts[i] = to_lower_full(entries[i].text); });
  for (size_t i = 0; i < entries.size(); ++i) {
    const uint32_t doc = ids_.intern(entries[i].id);
    if (lowered_.size() <= doc) lowered_.resize(doc + 1);
    lowered_[doc] = std::move(texts[i]);
  }
  // Each share files its trigrams in ascending document number, so every add
  // goes to the end of a bitmap; adding a document twice changes nothing.
  constexpr uint32_t kShareBits = 4;
  std::vector<std::unordered_map<uint32_t, Roaring>> shares(size_t{1} << kShareBits);
  tbb::parallel_for(size_t{0}, shares.size(), [&](size_t share) {
    std::unordered_map<uint32_t, Roaring>& mine = shares[share];
    for (uint32_t doc = 0; doc < ids_.limit(); ++doc) {
      if (!ids_.in_use(doc)) continue;
      const std::string& t = lowered_[doc];
      for (size_t i = 0; i + 2 < t.size(); ++i) {
        const uint32_t g = uint32_t{static_cast<uint8_t>(t[i])} << 16 | uint32_t{static_cast<uint8_t>(t[i + 1])} << 8 |
                           uint32_t{static_cast<uint8_t>(t[i + 2])};
        if (((g * 0x9e3779b1u) >> (32 - kShareBits)) == share) mine[g].add(doc);
      }
    }
  });
  for (auto& share : shares) {
    for (auto& [g, set] : share) {
      const uint32_t t = set_for(g);
      if (sets_[t].isEmpty()) {
        sets_[t] = std::move(set);
      } else {
        sets_[t] |= set;
      }
    }
  }
}

std::vector<uint32_t> SubstringIndex::docs_containing(std::string_view lowered_query) const {
  std::vector<uint32_t> docs;
  visit_containing(lowered_query, [&](uint32_t doc) {
    docs.push_back(doc);
    return true;
  });
  return docs;
}

void SubstringIndex::visit_containing(std::string_view lowered_query,
                                      const std::function<bool(uint32_t doc)>& visit) const {
  // False once the visitor has had enough.
  auto verified = [&](uint32_t doc) {
    return lowered_[doc].find(lowered_query) == std::string::npos || visit(doc);
  };
  if (lowered_query.size() < kGram) {
    for (uint32_t doc = 0; doc < ids_.limit(); ++doc)
      if (ids_.in_use(doc) && !verified(doc)) return;
    return;
  }
  std::vector<const Roaring*> sets;
  for (uint32_t g : text_trigrams(lowered_query)) {
    const Roaring* set = set_of(g);
    if (!set) return;  // a trigram no record holds
    sets.push_back(set);
  }
  std::sort(sets.begin(), sets.end(),
            [](const Roaring* a, const Roaring* b) { return a->cardinality() < b->cardinality(); });
  if (sets.size() > kMaxIntersected) sets.resize(kMaxIntersected);
  Roaring candidates = *sets.front();
  for (size_t i = 1; i < sets.size() && !candidates.isEmpty(); ++i) candidates &= *sets[i];
  for (uint32_t doc : candidates)
    if (!verified(doc)) return;
}

size_t SubstringIndex::memory_bytes() const {
  size_t bytes = lowered_.capacity() * sizeof(std::string);
  for (const std::string& s : lowered_)
    if (s.capacity() > 15) bytes += s.capacity() + 1;  // beyond the small-string buffer
  // A map node: the key, the bitmap's header, the links and the bucket.
  // The sets, their trigrams and the table's slots (at most twice its size).
  bytes += sets_.capacity() * (sizeof(Roaring) + 2 * sizeof(uint32_t)) + 2 * set_numbers_.size() * 8;
  for (const Roaring& set : sets_) bytes += set.getSizeInBytes(false);
  bytes += ids_.limit() * (sizeof(std::string) + 8);  // the id table
  return bytes;
}

}  // namespace vesk
