#include "base/xxh3.h"

// The library's code, compiled into this file only (every function of it is
// local here under XXH_INLINE_ALL), with its AVX2 accumulation functions
// built for that instruction set whatever the file's own target.
#include <immintrin.h>
#define XXH_INLINE_ALL
#define XXH_X86DISPATCH
#define XXH_DISPATCH_AVX2 1
#define XXH_TARGET_AVX2 __attribute__((target("avx2")))
#include <xxhash.h>

namespace vesk {
namespace {

// Above this many bytes XXH3 takes its long-input path (stripes of 64 bytes
// accumulated under the default secret), the one vectorised.
constexpr size_t kLongInput = 240;

// XXH3_hashLong_64b_default's body, with the AVX2 stripe and scramble steps:
// the same arithmetic on the same lanes, so the same value.
__attribute__((target("avx2"), noinline)) uint64_t long_avx2(const void* data, size_t size) {
  return XXH3_hashLong_64b_internal(data, size, XXH3_kSecret, sizeof(XXH3_kSecret), XXH3_accumulate_512_avx2,
                                    XXH3_scrambleAcc_avx2);
}

// XXH3_64bits_update with the AVX2 steps: the same state afterwards.
__attribute__((target("avx2"), noinline)) void update_avx2(XXH3_state_t* state, const void* data, size_t size) {
  XXH3_update(state, static_cast<const xxh_u8*>(data), size, XXH3_accumulate_512_avx2, XXH3_scrambleAcc_avx2);
}

const bool kHasAvx2 = __builtin_cpu_supports("avx2");

}  // namespace

uint64_t xxh3_64(const void* data, size_t size) {
  if (size > kLongInput && kHasAvx2) return long_avx2(data, size);
  return XXH3_64bits(data, size);
}

static_assert(sizeof(XXH3_state_t) <= 640 && alignof(XXH3_state_t) <= 64, "Xxh3Stream's room");

Xxh3Stream::Xxh3Stream() { XXH3_64bits_reset(reinterpret_cast<XXH3_state_t*>(state_)); }

void Xxh3Stream::update(const void* data, size_t size) {
  auto* state = reinterpret_cast<XXH3_state_t*>(state_);
  if (kHasAvx2) {
    update_avx2(state, data, size);
  } else {
    XXH3_64bits_update(state, data, size);
  }
}

uint64_t Xxh3Stream::digest() const { return XXH3_64bits_digest(reinterpret_cast<const XXH3_state_t*>(state_)); }

}  // namespace vesk
