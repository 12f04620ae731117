/*
 * Checks password key derivation and the sealing of stored payloads at two levels. seal_payload
 * and unseal_payload work on the stored form, which opens with the marker AEF1 and may be bound to
 * extra bytes; encrypt_payload and decrypt_payload work on the form without the marker. Each test
 * makes its own random key, so the tests share no state and can run in any order.
 */
#include "storage/crypto.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vesk {
namespace {

// Writes two lowercase digits per byte, high half first, so byte 0x2b gives "2b". The loop
// variable is unsigned because a negative char would shift to a negative index into the digit
// table.
std::string hex(std::string_view bytes) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

TEST(Crypto, Argon2idMatchesTheReferenceVector) {
  auto kek = derive_key_encryption_key("password", "somesaltsomesalt");
  ASSERT_TRUE(kek.ok()) << kek.status().message();
  EXPECT_EQ(hex({reinterpret_cast<const char*>(kek->data()), kek->size()}),
            "2b5dc4054886ec957ef59c73b661c54dd6fb274590b278f657c6d96aac8fa6d1");
}

TEST(Crypto, SealRoundTripsWithFreshNonces) {
  SecretKey key = SecretKey::random();
  for (std::string plain : {std::string(), std::string("hello"), std::string(5000, 'x')}) {
    auto a = seal_payload(&key, plain);
    auto b = seal_payload(&key, plain);
    ASSERT_TRUE(a.ok() && b.ok());
    // The 32 extra bytes are the 4 of the marker and the 28 that encrypt_payload adds, so "hello"
    // seals to 37 bytes and an empty text to 32.
    EXPECT_EQ(a->size(), plain.size() + 32);
    EXPECT_EQ(a->substr(0, 4), "AEF1");
    EXPECT_NE(*a, *b) << "every seal draws a new nonce";
    EXPECT_EQ(*unseal_payload(&key, *a), plain);
    EXPECT_EQ(*unseal_payload(&key, *b), plain);
  }
  // Without a key, sealing is the identity.
  EXPECT_EQ(*seal_payload(nullptr, "plain"), "plain");
}

// Bytes bound to a seal (its associated data) must be given again, exactly,
// to unseal it; a seal bound to none unseals with none.
TEST(Crypto, BoundBytesMustBeGivenAgain) {
  SecretKey key = SecretKey::random();
  const std::string bound_ab = *seal_payload(&key, "secret", "ab");
  const std::string bound_none = *seal_payload(&key, "secret");
  struct Case {
    const std::string* sealed;
    std::string bound;
    bool opens;
  };
  // The wrong bytes cover none at all, a same-length change and a longer string that starts with
  // the right ones. The last row covers bytes offered to a seal that was bound to none.
  for (const Case& c : {Case{&bound_ab, "ab", true}, Case{&bound_ab, "", false}, Case{&bound_ab, "ac", false},
                        Case{&bound_ab, "abc", false}, Case{&bound_none, "", true}, Case{&bound_none, "ab", false}}) {
    auto plain = unseal_payload(&key, *c.sealed, c.bound);
    EXPECT_EQ(plain.ok(), c.opens) << c.bound;
    if (plain.ok()) EXPECT_EQ(*plain, "secret");
    if (!plain.ok()) EXPECT_EQ(plain.status().message(), "Decryption failed - invalid key or corrupted data");
  }
}

TEST(Crypto, UnsealDecisionTable) {
  SecretKey key = SecretKey::random();
  std::string sealed = *seal_payload(&key, "secret");
  struct Case {
    bool keyed;
    std::string stored;
    // Being optional keeps an expected empty text, as in the keyless row with nothing stored,
    // apart from an expected error.
    std::optional<std::string> result;  // none: expect `error`
    std::string error;
  };
  // The marker decides first: "AEF" is one byte short of it and so counts as plaintext, refused
  // with a key and returned as it is without one. With the marker and a key, length comes next: 4
  // + 27 = 31 bytes, one less than the shortest seal.
  const Case cases[] = {
      {true, sealed, "secret", ""},
      {true, "AEF1" + std::string(27, 'z'), std::nullopt, "Encrypted data too short"},
      {true, "abc", std::nullopt, "Plaintext payload in encrypted memory; explicit migration required"},
      {true, "", std::nullopt, "Plaintext payload in encrypted memory; explicit migration required"},
      {true, "AEF", std::nullopt, "Plaintext payload in encrypted memory; explicit migration required"},
      {false, sealed, std::nullopt, "Password required for encrypted memory"},
      {false, "AEF1", std::nullopt, "Password required for encrypted memory"},
      {false, "", std::string(), ""},
      {false, "AEF", std::string("AEF"), ""},
      {false, "plain text", std::string("plain text"), ""},
  };
  for (const Case& c : cases) {
    auto r = unseal_payload(c.keyed ? &key : nullptr, c.stored);
    if (c.result) {
      ASSERT_TRUE(r.ok()) << c.stored << ": " << r.status().message();
      EXPECT_EQ(*r, *c.result);
    } else {
      ASSERT_FALSE(r.ok()) << c.stored;
      EXPECT_EQ(r.status().message(), c.error);
    }
  }
}

TEST(Crypto, AnyFlippedBitOrWrongKeyFailsDecryption) {
  SecretKey key = SecretKey::random();
  std::string payload = *encrypt_payload("attack at dawn", key);
  ASSERT_EQ(payload.size(), 14u + 28u);
  for (size_t i = 0; i < payload.size(); ++i) {
    std::string bad = payload;
    // XOR with 1 is sure to change the byte, so each of the 42 positions is tried with exactly one
    // bit wrong.
    bad[i] ^= 0x01;
    auto r = decrypt_payload(bad, key);
    ASSERT_FALSE(r.ok()) << "byte " << i;
    EXPECT_EQ(r.status().message(), "Decryption failed - invalid key or corrupted data");
  }
  // The payload is undamaged here, so only the other key can make this fail.
  EXPECT_FALSE(decrypt_payload(payload, SecretKey::random()).ok());
}

}  // namespace
}  // namespace vesk
