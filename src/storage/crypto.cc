/*
 * Wraps libsodium for keys, random bytes, payload encryption and password-based key derivation.
 * Sealing puts the magic in front of what append_encrypted_payload writes; unsealing checks the
 * magic against the presence of a key, then passes the rest to decrypt_payload. An encrypted
 * payload is laid out as nonce, ciphertext, tag, and both directions rely on that order. The
 * functions share no state beyond the library's one-time initialisation, which those that need it
 * trigger themselves, so callers need no setup call.
 */
#include "storage/crypto.h"

#include <sodium.h>

#include <cstdlib>
#include <cstring>
#include <utility>

namespace vesk {
namespace {

// libsodium must be initialised once before use; it picks its fastest code
// paths and opens the random source. A failure leaves no safe way on.
void ensure_sodium() {
  // A function-local static: the first caller runs the lambda, concurrent callers wait for it, and
  // later calls only pass the check.
  static const bool ready = [] {
    if (sodium_init() < 0) std::abort();
    return true;
  }();
  (void)ready;
}

const unsigned char* u8(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

SecretKey::SecretKey() { bytes_.fill(0); }
SecretKey::SecretKey(const SecretKey& other) : bytes_(other.bytes_) {}
SecretKey& SecretKey::operator=(const SecretKey& other) {
  bytes_ = other.bytes_;
  return *this;
}
SecretKey::~SecretKey() { sodium_memzero(bytes_.data(), bytes_.size()); }

SecretKey SecretKey::random() {
  SecretKey k;
  random_bytes(k.data(), k.size());
  return k;
}

bool SecretKey::operator==(const SecretKey& other) const {
  ensure_sodium();
  return sodium_memcmp(bytes_.data(), other.bytes_.data(), bytes_.size()) == 0;
}

void wipe(std::string& bytes) { wipe(bytes.data(), bytes.size()); }

void wipe(char* bytes, size_t n) {
  // The length check lets an empty buffer come with a null pointer.
  if (n != 0) sodium_memzero(bytes, n);
}

void random_bytes(void* dst, size_t n) {
  ensure_sodium();
  randombytes_buf(dst, n);
}

// `plaintext` must not view into `*out`, since the resize may move that buffer. Bytes already in
// `out` stay in front, and a failure leaves its length as it was.
Status append_encrypted_payload(std::string_view plaintext, const SecretKey& key, std::string* out,
                                std::string_view bound) {
  ensure_sodium();
  if (plaintext.size() > crypto_aead_chacha20poly1305_ietf_MESSAGEBYTES_MAX) {
    return Status::Runtime("Encryption failed: message too long");
  }
  size_t start = out->size();
  // Room for everything at once: a 5-byte plaintext adds 33 bytes, the 28 of overhead being nonce
  // and tag.
  out->resize(start + plaintext.size() + kEncryptionOverhead);
  auto* nonce = reinterpret_cast<unsigned char*>(out->data() + start);
  // Each call draws a fresh nonce, because repeating one under the same key would break the
  // cipher's secrecy and its tag.
  randombytes_buf(nonce, kNonceSize);
  unsigned long long written = 0;
  if (crypto_aead_chacha20poly1305_ietf_encrypt(nonce + kNonceSize, &written, u8(plaintext), plaintext.size(),
                                                u8(bound), bound.size(), nullptr, nonce, key.data()) != 0) {
    out->resize(start);
    return Status::Runtime("Encryption failed: cipher error");
  }
  return Status::Ok();
}

Result<std::string> encrypt_payload(std::string_view plaintext, const SecretKey& key) {
  std::string out;
  VESK_RETURN_IF_ERROR(append_encrypted_payload(plaintext, key, &out));
  return out;
}

Result<std::string> decrypt_payload(std::string_view payload, const SecretKey& key, std::string_view bound) {
  ensure_sodium();
  // Also keeps the subtraction below from wrapping. Exactly 28 bytes passes and, if the tag
  // verifies, gives an empty string.
  if (payload.size() < kEncryptionOverhead) return Status::Runtime("Encrypted data too short");
  std::string plain(payload.size() - kEncryptionOverhead, '\0');
  unsigned long long written = 0;
  // The tag is checked in constant time before any plaintext is released.
  if (crypto_aead_chacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(plain.data()), &written, nullptr,
                                                u8(payload) + kNonceSize, payload.size() - kNonceSize, u8(bound),
                                                bound.size(), u8(payload), key.data()) != 0) {
    return Status::Runtime("Decryption failed - invalid key or corrupted data");
  }
  return plain;
}

Result<std::string> seal_payload(const SecretKey* key, std::string_view bytes, std::string_view bound) {
  if (!key) return std::string(bytes);
  std::string out;
  out.reserve(kSealMagic.size() + bytes.size() + kEncryptionOverhead);
  out.append(kSealMagic);
  VESK_RETURN_IF_ERROR(append_encrypted_payload(bytes, *key, &out, bound));
  return out;
}

Result<std::string> unseal_payload(const SecretKey* key, std::string_view stored, std::string_view bound) {
  // substr stops at the end of the input, so a payload shorter than the magic compares unequal and
  // counts as plain.
  bool sealed = stored.substr(0, kSealMagic.size()) == kSealMagic;
  if (key) {
    if (!sealed) return Status::Runtime("Plaintext payload in encrypted memory; explicit migration required");
    return decrypt_payload(stored.substr(kSealMagic.size()), *key, bound);
  }
  if (sealed) return Status::Runtime("Password required for encrypted memory");
  return std::string(stored);
}

Result<std::string_view> unseal_payload_view(const SecretKey* key, std::string_view stored, std::string& plaintext,
                                             std::string_view bound) {
  // Only the plain case skips the copy; the two mismatches of key and magic get their errors from
  // unseal_payload. The view returned lasts no longer than `stored` or `plaintext`, whichever it
  // points into.
  if (!key && stored.substr(0, kSealMagic.size()) != kSealMagic) return stored;
  auto text = unseal_payload(key, stored, bound);
  if (!text.ok()) return text.status();
  plaintext = std::move(*text);
  return std::string_view(plaintext);
}

Result<SecretKey> derive_key_encryption_key(std::string_view password, std::string_view salt) {
  ensure_sodium();
  if (salt.size() != crypto_pwhash_SALTBYTES) return Status::Runtime("Key derivation failed: salt must be 16 bytes");
  SecretKey kek;
  // libsodium takes the memory limit in bytes: 19456 KiB * 1024 = 19922944.
  if (crypto_pwhash(kek.data(), kek.size(), password.data(), password.size(), u8(salt), kArgon2Passes,
                    kArgon2MemoryKiB * 1024, crypto_pwhash_ALG_ARGON2ID13) != 0) {
    return Status::Runtime("Key derivation failed: out of memory");
  }
  return kek;
}

}  // namespace vesk
