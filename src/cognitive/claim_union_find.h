// The union-find the similarity split of a claim group runs on: the group's
// records numbered 0..n-1, each its own set at first. Finding halves the path
// (each visited entry is pointed at its grandparent); joining two different
// sets points the representative of the first at that of the second.
//
// The final claim groups depend only on which records end up in one set, not
// on the order pairs are joined in: clusters are gathered by their first
// record in group order.
#pragma once

#include <cstddef>
#include <vector>

namespace vesk {

class ClaimUnionFind {
 public:
  explicit ClaimUnionFind(size_t n) : parent_(n) {
    for (size_t i = 0; i < n; ++i) parent_[i] = i;
  }
  size_t size() const { return parent_.size(); }
  size_t find(size_t x) {
    while (parent_[x] != x) {
      parent_[x] = parent_[parent_[x]];
      x = parent_[x];
    }
    return x;
  }
  bool same(size_t a, size_t b) { return find(a) == find(b); }
  void join(size_t a, size_t b) {
    const size_t ra = find(a), rb = find(b);
    if (ra != rb) parent_[ra] = rb;
  }

 private:
  std::vector<size_t> parent_;
};

}  // namespace vesk
