#include "index/bm25_term_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {
namespace {

// The sort leaves the views (and strings) in the order std::sort leaves them, for lists
// built to meet every case of the comparison: terms equal in their first
// eight bytes and differing later or only in length, terms one of which
// begins the other, zero bytes (which the padding of short terms also
// gives), bytes above 0x7f, empty terms, repeats.
TEST(Bm25TermSort, OrdersAsSortingTheViews) {
  std::mt19937 rng(20);
  const std::string alphabet = std::string("ab\0\x7f\x80\xff", 6);
  std::vector<std::string> pool = {"", "a", "ab", std::string("ab\0", 3), std::string("ab\0\0\0\0\0\0", 8),
                                   std::string("ab\0\0\0\0\0\0\0", 9), "abcdefgh", "abcdefgh\x01", "abcdefghi",
                                   "abcdefghij", "abcdefgha", "\xff\xff\xff\xff\xff\xff\xff\xff\xff"};
  for (int i = 0; i < 400; ++i) {
    std::string t(rng() % 14, '\0');
    for (char& c : t) c = alphabet[rng() % alphabet.size()];
    pool.push_back(t);
  }
  for (int list = 0; list < 300; ++list) {
    const size_t n = list < 20 ? static_cast<size_t>(list) : 1 + rng() % 80;
    std::vector<std::string_view> terms;
    for (size_t i = 0; i < n; ++i) terms.push_back(pool[rng() % pool.size()]);
    std::vector<std::string_view> expected = terms;
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> strings(terms.begin(), terms.end());
    sort_terms(terms);
    ASSERT_EQ(terms, expected) << "list " << list;
    sort_terms(strings);
    ASSERT_EQ(strings, std::vector<std::string>(expected.begin(), expected.end())) << "list " << list;
  }
}

// A document's pairs come out in ascending term number, each with its own
// place, as std::sort by number leaves them: lists of every length around
// the counted sort's limit, numbers small and near 2^32.
TEST(Bm25TermSort, OrdersPlacesByTermNumber) {
  std::mt19937 rng(21);
  for (int list = 0; list < 400; ++list) {
    const size_t n = list < 100 ? static_cast<size_t>(list) : rng() % 200;
    const uint32_t span = list % 3 == 0 ? 4 * static_cast<uint32_t>(n) + 1 : 0xffffffffu;
    std::vector<DocTermPlaces::TermAt> places;
    while (places.size() < n) {
      const uint32_t term = list % 2 ? 0xffffffffu - rng() % span : rng() % span;
      if (std::none_of(places.begin(), places.end(), [&](const auto& p) { return p.term == term; }))
        places.push_back({term, static_cast<uint32_t>(rng())});
    }
    std::vector<DocTermPlaces::TermAt> expected = places;
    std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.term < b.term; });
    sort_by_term(places);
    for (size_t i = 0; i < n; ++i) {
      ASSERT_EQ(places[i].term, expected[i].term) << "list " << list;
      ASSERT_EQ(places[i].at, expected[i].at) << "list " << list;
    }
  }
}

}  // namespace
}  // namespace vesk
