/*
 * Derives a checkpoint key from the data key and uses it to tag headers and sections. A header is
 * tagged first, because its tag then goes into the one-time key or the associated data of every
 * section. Writer and reader must therefore feed in the same header tag and section index to get
 * matching results.
 */
#include "storage/checkpoint_auth.h"

#include <sodium.h>

#include <cstring>

#include "base/coding.h"

namespace vesk {
namespace {

static_assert(sizeof(crypto_onetimeauth_state) <= 256 && alignof(crypto_onetimeauth_state) <= 16,
              "SectionMac's room holds libsodium's state");
static_assert(crypto_onetimeauth_BYTES == kCheckpointTagSize && crypto_onetimeauth_KEYBYTES == kDataKeySize);

constexpr std::string_view kKeyContext = "vesk checkpoint authentication 1";
constexpr std::string_view kSectionContext = "section";

const unsigned char* u8(const void* p) { return static_cast<const unsigned char*>(p); }

crypto_onetimeauth_state* state_of(unsigned char* room) { return reinterpret_cast<crypto_onetimeauth_state*>(room); }

}  // namespace

bool same_tag(const uint8_t* a, const uint8_t* b) { return sodium_memcmp(a, b, kCheckpointTagSize) == 0; }

void SectionMac::update(const void* bytes, size_t n) {
  // Empty pieces are skipped, so a null pointer with length 0 is fine.
  if (n != 0) crypto_onetimeauth_update(state_of(state_), u8(bytes), n);
}

CheckpointTag SectionMac::digest() {
  CheckpointTag tag;
  // Finalizing ends the computation: call digest() once, with no update() after it.
  crypto_onetimeauth_final(state_of(state_), tag.data());
  return tag;
}

SectionMac::~SectionMac() { sodium_memzero(state_, sizeof state_); }

CheckpointAuth::CheckpointAuth(const SecretKey& data_key) {
  // libsodium picks its code paths once, before any use.
  static const bool ready = sodium_init() >= 0;
  (void)ready;
  // The data key is the hash key and the fixed text the message, so changing the text changes
  // every tag and existing keyed checkpoints stop verifying.
  crypto_generichash(key_.data(), key_.size(), u8(kKeyContext.data()), kKeyContext.size(), data_key.data(),
                     data_key.size());
}

std::optional<CheckpointAuth> CheckpointAuth::of(const SecretKey* key) {
  if (!key) return std::nullopt;
  return CheckpointAuth(*key);
}

CheckpointTag CheckpointAuth::header_tag(std::string_view before_tag) const {
  CheckpointTag tag;
  crypto_generichash(tag.data(), tag.size(), u8(before_tag.data()), before_tag.size(), key_.data(), key_.size());
  return tag;
}

// The caller must make sure that kCheckpointTagSize bytes are readable at `tag`.
bool CheckpointAuth::header_holds(std::string_view before_tag, const char* tag) const {
  const CheckpointTag made = header_tag(before_tag);
  return same_tag(made.data(), u8(tag));
}

SectionMac CheckpointAuth::section_mac(const CheckpointTag& header, uint64_t index) const {
  std::string message(kSectionContext);
  message.append(reinterpret_cast<const char*>(header.data()), header.size());
  // The index has a fixed width, so the message is always 7 + 16 + 8 = 31 bytes and its parts
  // cannot run into each other.
  put_le<uint64_t>(&message, index);
  SecretKey one_time;
  crypto_generichash(one_time.data(), one_time.size(), u8(message.data()), message.size(), key_.data(), key_.size());
  SectionMac mac;
  crypto_onetimeauth_init(state_of(mac.state_), one_time.data());
  return mac;
}

Status append_header_auth(std::string& header, const CheckpointAuth* auth, Env& env, CheckpointTag* tag) {
  if (!auth) {
    // The plain form takes the same 32 bytes, so later header fields keep their offsets with or
    // without a key.
    header.append(kCheckpointAuthSize, '\0');
    if (tag) tag->fill(0);
    return Status::Ok();
  }
  char nonce[kCheckpointNonceSize];
  VESK_RETURN_IF_ERROR(env.random_bytes(nonce, sizeof nonce));
  header.append(nonce, sizeof nonce);
  // The nonce must already be appended here, as the tag covers it. In a header with 72 bytes
  // before the nonce, the tag covers bytes 0..88 and lands at 88..104.
  const CheckpointTag made = auth->header_tag(header);
  header.append(reinterpret_cast<const char*>(made.data()), made.size());
  if (tag) *tag = made;
  return Status::Ok();
}

std::string section_binding(const CheckpointTag& header, uint64_t index) {
  // The result is 24 bytes; sealing and unsealing must build it identically, or the unseal fails.
  std::string bound(reinterpret_cast<const char*>(header.data()), header.size());
  put_le<uint64_t>(&bound, index);
  return bound;
}

CheckpointTag tag_at(const char* header, size_t at) {
  CheckpointTag tag;
  // Nothing is bounds-checked: the header must hold at least `at` + 16 bytes.
  std::memcpy(tag.data(), header + at, tag.size());
  return tag;
}

}  // namespace vesk
