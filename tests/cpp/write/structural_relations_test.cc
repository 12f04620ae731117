#include "write/structural_relations.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

#include "model/word_normalization.h"

namespace vesk {
namespace {

Record record(std::string content, StringMap metadata = {}, std::vector<std::string> tags = {}) {
  Record r;
  r.id = "aaaaaaaaaaaa";
  r.content = std::move(content);
  r.metadata = std::move(metadata);
  r.tags = std::move(tags);
  return r;
}

TEST(StructuralRelations, FamilyRelationOfARecord) {
  const struct {
    const char* content;
    const char* family_relation;  // metadata value, or null
    std::optional<std::string> expected;
  } cases[] = {
      {"my sister Ann likes green tea", nullptr, "family.sister"},
      {"My Mom called", nullptr, "family.mother"},          // case folded
      {"my mommy called", nullptr, "family.mother"},        // a plain substring
      {"I hum my song", nullptr, "family.son"},             // inside a longer word
      {"army son", nullptr, "family.son"},                  // across words
      {"my sister and my brother", nullptr, "family.brother"},  // table order, not text order
      {"my-dad's car", nullptr, "family.father"},           // punctuation is a space
      {"mysister", nullptr, std::nullopt},
      {"my sister", "family.cousin", "family.cousin"},      // the metadata wins
      {"my sister", "cousin", "family.sister"},             // without the prefix it is ignored
      {"no relative here", "family.", "family."},
      {"no relative here", nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    StringMap metadata;
    if (c.family_relation) metadata["family_relation"] = c.family_relation;
    EXPECT_EQ(family_relation_of(record(c.content, metadata)), c.expected) << c.content;
  }
}

// The texts are scanned several bytes at a time: the phrase is found at
// every offset, its "m" and "y" on either side of a step, in either case.
// A tail of eight bytes or more takes a step of eight after a step of
// sixteen.
TEST(StructuralRelations, FamilyPhraseAtEveryOffset) {
  for (size_t pad = 0; pad < 40; ++pad) {
    for (size_t tail : {pad % 3, 8 + pad % 3}) {
      for (const char* phrase : {"my son", "MY son", "mY son", "My son"}) {
        const std::string text = std::string(pad, '.') + phrase + std::string(tail, ' ');
        EXPECT_EQ(family_relation_of(record(text)), "family.son") << text;
      }
      EXPECT_EQ(family_relation_of(record(std::string(pad, '.') + "m son y" + std::string(tail, ' '))),
                std::nullopt)
          << pad;
    }
  }
}

// Random texts of the phrases' words and near misses: the relation found is
// the first phrase of the table that the normalized text contains.
TEST(StructuralRelations, FamilyRelationIsTheFirstPhraseOfTheTableFound) {
  const char* words[] = {"my", "My", "army", "son", "sonnet", "sister", "mom", "dad", "-", "a", "my-", "grand",
                         "mother", "wife", "daughter", "brother's", "father", "husband", "grandfather",
                         "MY", "mY", "m", "y", "Y", "Stra\xc3\x9fe", "\xc4\xb0"};
  std::mt19937 rng(11);
  for (int n = 0; n < 3000; ++n) {
    std::string text;
    for (int k = 0, len = static_cast<int>(rng() % 12); k < len; ++k) {
      text += words[rng() % std::size(words)];
      text += rng() % 4 ? " " : "";
    }
    std::optional<std::string> plain;
    const std::string normalized = normalize_padded_words(text);
    for (const FamilyPhrase& p : kFamilyPhrases) {
      if (normalized.find(p.phrase) != std::string::npos) {
        plain = std::string(p.relation_type);
        break;
      }
    }
    EXPECT_EQ(family_relation_of(record(text)), plain) << text;
  }
}

TEST(StructuralRelations, RolesOfARecord) {
  const StructuralRoles anchor = structural_roles(record("a plan", {{"project_id", "p1"}}, {"research-project"}));
  EXPECT_EQ(anchor.anchor_project, "p1");
  EXPECT_FALSE(anchor.member_project);

  const StructuralRoles member = structural_roles(record("a note", {{"project_id", "p1"}}, {"Research-Project"}));
  EXPECT_EQ(member.member_project, "p1");
  EXPECT_FALSE(member.anchor_project);

  const StructuralRoles profile = structural_roles(record("me, my brother's keeper", {}, {"user-profile"}));
  EXPECT_TRUE(profile.profile);
  EXPECT_EQ(profile.family_relation, "family.brother");

  EXPECT_FALSE(structural_roles(record("a research-project note", {}, {"research-project"})).any());
}

}  // namespace
}  // namespace vesk
