// The n-gram index's share of a bulk store, replayed alone: each text of a
// corpus is signed, checked for a near neighbour among the texts before it
// (the store road's novelty check, at the store's bound of 26 positions)
// and filed, in corpus order; prints the time per text of each step (the
// best of the rounds) and how many texts had a neighbour. With an answers
// file, writes one '1' or '0' per text, so that two builds' answers can be
// compared byte for byte.
//
//   python -c 'import sys, struct; sys.path.insert(0, "bench"); import corpus
//   with open("/tmp/standard.bin", "wb") as f:
//       for r in corpus.make_corpus(100000, kind="standard"):
//           b = r.content.encode(); f.write(struct.pack("<I", len(b)) + b)'
//   build/py/ngram_replay /tmp/standard.bin [answers file] [rounds]
//
// The texts come as a 4-byte little-endian length and that many bytes each.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "index/ngram_index.h"

int main(int argc, char** argv) {
  using Clock = std::chrono::steady_clock;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s texts.bin [answers file] [rounds]\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<std::string> texts;
  uint32_t len = 0;
  while (in.read(reinterpret_cast<char*>(&len), 4)) {
    if (len > (1u << 24)) {
      std::fprintf(stderr, "a text of %u bytes: not a texts file\n", len);
      return 1;
    }
    std::string t(len, '\0');
    if (!in.read(t.data(), len)) break;
    texts.push_back(std::move(t));
  }
  if (texts.empty()) {
    std::fprintf(stderr, "no texts in %s\n", argv[1]);
    return 1;
  }
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
  std::string answers;
  double best[3] = {1e300, 1e300, 1e300};  // sign, check, file
  for (int round = 0; round < rounds; ++round) {
    vesk::NgramIndex index;
    vesk::NgramIndex::TextSignature signature;
    double spent[3] = {0, 0, 0};
    answers.clear();
    for (size_t i = 0; i < texts.size(); ++i) {
      const auto a = Clock::now();
      vesk::NgramIndex::sign(texts[i], signature);
      const auto b = Clock::now();
      const bool near = index.has_match_of_at_least(signature, 26);
      const auto c = Clock::now();
      std::string id = "r";
      id += std::to_string(i);
      index.insert(id, texts[i], signature);
      const auto d = Clock::now();
      spent[0] += std::chrono::duration<double>(b - a).count();
      spent[1] += std::chrono::duration<double>(c - b).count();
      spent[2] += std::chrono::duration<double>(d - c).count();
      answers.push_back(near ? '1' : '0');
    }
    for (int s = 0; s < 3; ++s) best[s] = std::min(best[s], spent[s]);
  }
  size_t near = 0;
  for (const char c : answers) near += c == '1';
  const double n = static_cast<double>(texts.size());
  std::printf("%zu texts, %zu with a neighbour; per text: sign %.2f us, check %.2f us, file %.2f us\n", texts.size(),
              near, best[0] * 1e6 / n, best[1] * 1e6 / n, best[2] * 1e6 / n);
  if (argc > 2) std::ofstream(argv[2], std::ios::binary) << answers;
  return 0;
}
