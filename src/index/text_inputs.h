// TextInputs: what the n-gram, term and substring indexes are built from,
// one entry a record in the record map's order (id, namespace, content),
// and the digest that names that list.
//
// The digest is XXH3-64 over the pieces' own XXH3-64s and the count, each
// piece the fixed run of kTextInputsPiece entries hashed as (id, namespace,
// content), each text preceded by its length: fixed pieces so that the
// digest does not depend on the threads that compute it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace vesk {

struct TextInput {
  std::string_view id;
  std::string_view ns;
  std::string_view content;
};

inline constexpr size_t kTextInputsPiece = 2048;

// The digest of the list, its pieces hashed in parallel.
uint64_t text_inputs_digest(std::span<const TextInput> inputs);

// The entries of a map of records (id -> record with namespace_ and
// content), in its order, for which keep(record) holds.
template <class Map, class Keep>
std::vector<TextInput> text_inputs_of(const Map& records, Keep&& keep) {
  std::vector<TextInput> out;
  out.reserve(records.size());
  for (const auto& [id, r] : records)
    if (keep(r)) out.push_back({r.id, r.namespace_, r.content});
  return out;
}

}  // namespace vesk
