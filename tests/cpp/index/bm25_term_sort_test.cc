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

}  // namespace
}  // namespace vesk
