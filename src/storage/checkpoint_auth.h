// Authentication of the checkpoint files of a store that has a key
// ("brain.ckpt", "records.ckpt", "sdr.ckpt", "text.ckpt"): proof that a file
// was written by this store, under its key, as the very bytes it holds, so
// that nobody without the password can make an open serve anything the
// store's own files do not hold. A plain store has no key to prove anything
// with; its checkpoints resist accidents (their checksums), not edits.
//
// The checkpoint key is derived from the data key: keyed BLAKE2b-256 (key:
// the data key) of the text "vesk checkpoint authentication 1". It makes
// every tag below; the data key itself seals the sections.
//
// The header. Every checkpoint header holds, just before its own XXH3
// checksum (which covers them too), two fields:
//
//   offset  size  field
//   0       16    nonce: fresh random bytes (Env::random_bytes) for every
//                 file written under a key; zero in a plain store's file
//   16      16    tag: keyed BLAKE2b-128 (the checkpoint key) of every
//                 header byte before it; zero in a plain store's file
//
// The tag covers the magic (which names the file's kind, so a header of one
// kind cannot stand for another), the version, the flags, the counts, what
// names the store's files the checkpoint stands for, and the nonce (so no
// two files written share a tag).
//
// The sections. Each is bound to its header's tag and to its place in the
// file (its index, from 0), so that it cannot be moved to another file (of
// another close, another store, another kind) or to another place of its
// own. The header's counts, covered by its tag, tell a file whose sections
// were dropped or added.
//   - A sealed section (brain.ckpt, records.ckpt, text.ckpt) is sealed with
//     section_binding() as its associated data (sealed_format.h): its
//     cipher's own tag proves it, in the pass that unseals it.
//   - A section stored plain in a keyed store (sdr.ckpt, whose index is
//     written plain and whose sections are mapped) carries a Poly1305 tag
//     of its stored bytes under a one-time key: keyed BLAKE2b-256 (the
//     checkpoint key) of "section", the header's tag and the u64 index,
//     little-endian. The header's tag differs from file to file, so no
//     one-time key serves two messages.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/env.h"
#include "base/status.h"
#include "storage/crypto.h"

namespace vesk {

inline constexpr size_t kCheckpointNonceSize = 16;
inline constexpr size_t kCheckpointTagSize = 16;
// The two fields, as a header holds them.
inline constexpr size_t kCheckpointAuthSize = kCheckpointNonceSize + kCheckpointTagSize;

using CheckpointTag = std::array<uint8_t, kCheckpointTagSize>;

// The reason a keyed store gives for a header or a section its key did not
// make.
inline constexpr std::string_view kNotAuthenticated = "not authenticated by this store's key";
inline constexpr std::string_view kSectionNotAuthenticated = "a section is not authenticated by this store's key";

// Whether two tags are equal, in constant time.
bool same_tag(const uint8_t* a, const uint8_t* b);

// A running Poly1305 tag of a section's stored bytes (for a file whose
// sections are not sealed), fed a piece at a time. Its state (which holds
// the one-time key) is overwritten with zeros when it dies.
class SectionMac {
 public:
  SectionMac(const SectionMac&) = default;
  ~SectionMac();
  void update(const void* bytes, size_t n);
  CheckpointTag digest();

 private:
  friend class CheckpointAuth;
  SectionMac() = default;
  // crypto_onetimeauth_state, kept opaque (checkpoint_auth.cc checks the room).
  alignas(16) unsigned char state_[256];
};

// The checkpoint key of a store's data key, and the tags it makes.
class CheckpointAuth {
 public:
  explicit CheckpointAuth(const SecretKey& data_key);
  // For a store with `key`; none for a plain store.
  static std::optional<CheckpointAuth> of(const SecretKey* key);

  // The tag of a header's bytes before its tag field.
  CheckpointTag header_tag(std::string_view before_tag) const;
  // Whether `tag` (kCheckpointTagSize bytes) is the tag of `before_tag`.
  bool header_holds(std::string_view before_tag, const char* tag) const;
  // The Poly1305 tag of section `index`'s bytes, in a file whose header has
  // tag `header`, started.
  SectionMac section_mac(const CheckpointTag& header, uint64_t index) const;

 private:
  SecretKey key_;
};

// Appends the nonce and tag fields to `header`, which holds the header's
// bytes before them: a fresh nonce and the tag of them all with `auth`;
// zeros without. The tag is also put in `tag` when given.
Status append_header_auth(std::string& header, const CheckpointAuth* auth, Env& env, CheckpointTag* tag = nullptr);

// The associated data that seals section `index` of a file whose header has
// tag `header`: the tag, then the index as u64, little-endian.
std::string section_binding(const CheckpointTag& header, uint64_t index);

// The tag field of a header whose fields end at `tag_at`.
CheckpointTag tag_at(const char* header, size_t tag_at);

}  // namespace vesk
