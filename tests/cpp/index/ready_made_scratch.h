// The check that a search taking ready-made scratch finds what a search
// making its own finds (base/scratch_shelf.h).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/scratch_shelf.h"
#include "model/scored_record.h"

namespace vesk {

// `count` texts of `per_text` words each, drawn from `words`.
inline std::vector<std::string> texts_of_words(size_t count, std::span<const char* const> words, int per_text,
                                               uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> texts(count);
  for (std::string& t : texts)
    for (int w = 0; w < per_text; ++w) t += std::string(words[rng() % words.size()]) + " ";
  return texts;
}

// What `search` gives for each query, run on a thread of its own: the
// thread's first search takes whatever scratch the shelves hold.
template <class Search>
std::vector<RankedList> search_on_a_new_thread(std::span<const char* const> queries, Search&& search) {
  std::vector<RankedList> out;
  std::thread([&] {
    for (const char* q : queries) out.push_back(search(q));
  }).join();
  return out;
}

// A thread's first search takes the scratch an open made ready, whatever
// number of documents it was made for (each of `sizes`, made ready by
// `stock`), and finds what a search making its own finds: on that first
// search and on the next ones, which reuse it.
template <class Stock, class Search>
void expect_ready_made_scratch_finds_the_same(std::span<const char* const> queries, std::initializer_list<size_t> sizes,
                                              Stock&& stock, Search&& search) {
  clear_scratch_shelves();
  const std::vector<RankedList> want = search_on_a_new_thread(queries, search);
  ASSERT_FALSE(want.front().empty());
  for (size_t documents : sizes) {
    stock(documents);
    EXPECT_EQ(search_on_a_new_thread(queries, search), want) << documents;
  }
  clear_scratch_shelves();
}

}  // namespace vesk
