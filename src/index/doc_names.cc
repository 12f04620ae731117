#include "index/doc_names.h"

#include <algorithm>

namespace vesk {

void DocNames::set(uint32_t d, const std::string* id, size_t ids_held) {
  if (d < dense_.size()) {
    dense_[d] = id;
    return;
  }
  if (d >= dense_limit(ids_held)) {
    sparse_[d] = id;
    return;
  }
  // Grown geometrically: new numbers arrive one at a time at the end.
  if (dense_.capacity() <= d)
    dense_.reserve(std::min(std::max(size_t{d} + 1, 2 * dense_.capacity()), dense_limit(ids_held)));
  dense_.resize(size_t{d} + 1, nullptr);
  // Numbers the vector now covers leave the ordered map (find reads only
  // the vector below its size).
  auto it = sparse_.begin();
  for (; it != sparse_.end() && it->first < dense_.size(); ++it) dense_[it->first] = it->second;
  sparse_.erase(sparse_.begin(), it);
  dense_[d] = id;
}

void DocNames::erase(uint32_t d) {
  if (d < dense_.size()) {
    dense_[d] = nullptr;
  } else {
    sparse_.erase(d);
  }
}

void DocNames::clear() {
  std::vector<const std::string*>().swap(dense_);
  sparse_.clear();
}

void DocNames::reserve(uint32_t n, size_t ids_held) {
  dense_.reserve(std::min<size_t>(n, dense_limit(ids_held)));
}

}  // namespace vesk
