#include "index/doc_term_places.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace vesk {
namespace {

using TermAt = DocTermPlaces::TermAt;

// The packed pairs against a plain array: every term and place read back,
// every term found, places moved down one by one, over field widths from
// none (all zero) to 32 bits and counts that end mid-byte.
TEST(DocTermPlaces, MatchesAPlainArray) {
  std::mt19937 rng(5);
  for (uint32_t term_limit : {1u, 2u, 300u, 1u << 20, 0xffffffffu}) {
    for (uint32_t at_limit : {1u, 7u, 100000u, 0xffffffffu}) {
      for (uint32_t n : {1u, 2u, 3u, 17u, 200u}) {
        std::vector<TermAt> plain;
        for (uint32_t i = 0; plain.size() < std::min(n, term_limit); ++i) {
          const uint32_t t = term_limit == 0xffffffffu ? rng() : static_cast<uint32_t>(rng() % term_limit);
          if (std::none_of(plain.begin(), plain.end(), [t](const TermAt& e) { return e.term == t; }))
            plain.push_back(TermAt{t, at_limit == 0xffffffffu ? static_cast<uint32_t>(rng()) : static_cast<uint32_t>(rng() % at_limit)});
        }
        std::sort(plain.begin(), plain.end(), [](const TermAt& a, const TermAt& b) { return a.term < b.term; });
        DocTermPlaces packed;
        packed.assign(plain);
        auto same = [&] {
          ASSERT_EQ(packed.size(), plain.size());
          for (uint32_t i = 0; i < plain.size(); ++i) {
            ASSERT_EQ(packed.term(i), plain[i].term);
            ASSERT_EQ(packed.place(i), plain[i].at);
            ASSERT_EQ(packed.index_of(plain[i].term), i);
          }
        };
        same();
        for (int step = 0; step < 50; ++step) {
          const uint32_t i = static_cast<uint32_t>(rng() % plain.size());
          plain[i].at = plain[i].at == 0 ? 0 : static_cast<uint32_t>(rng() % plain[i].at);
          packed.set_place(i, plain[i].at);
          same();
        }
      }
    }
  }
}

}  // namespace
}  // namespace vesk
