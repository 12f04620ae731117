// Activation count: how often a record was recalled, touched again by an
// exact duplicate, or merged with one that was.
#pragma once

#include <cstdint>
#include <limits>

namespace vesk {

// `count` plus `more` activations, held at the largest 32-bit value rather
// than wrapping to 0: the most activated record stays the most activated.
inline uint32_t saturating_activations(uint32_t count, uint64_t more) {
  constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
  const uint64_t sum = uint64_t{count} + more;
  return static_cast<uint32_t>(sum > kMax ? kMax : sum);
}

}  // namespace vesk
