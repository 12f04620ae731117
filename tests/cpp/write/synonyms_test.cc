/*
 * Checks how a synonym map is filled from TOML word groups and what it answers for a word
 * afterwards. Most tests write small files to a temporary directory, load them into a map, then
 * compare the returned word count and the synonym sets with expected values. The later tests load
 * into a map that already holds a group, so a load that fails or is interrupted can be seen to
 * change nothing. The last one calls the parser directly, without a file.
 */
#include "write/synonyms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/stop_at_ask.h"
#include "storage/fault_env.h"
#include "storage/test_dir.h"

namespace vesk {
namespace {

using testing::TempDir;

// Comparing as sets makes the order in which synonyms were linked irrelevant.
StringSet set_of(std::vector<std::string> words) { return StringSet(words.begin(), words.end()); }

struct LoadCase {
  const char* name;
  std::string toml;
  // Counts the strings read, repeats included, and not distinct words or links: "x", "y", "x"
  // gives 3.
  uint64_t words_read;
  // word -> its expected synonyms; an empty list means "no entry".
  std::vector<std::pair<std::string, std::vector<std::string>>> expect;
};

class SynonymLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(SynonymLoad, CountsWordsAndLinksEachGroup) {
  const LoadCase& c = GetParam();
  TempDir dir;
  testing::spit(dir / "syn.toml", c.toml);
  SynonymMap map;
  Result<uint64_t> n = map.load(Env::Default(), dir / "syn.toml");
  ASSERT_TRUE(n.ok()) << n.status().message();
  EXPECT_EQ(*n, c.words_read);
  // Words can be read without making a link: "alone" counts as 1, yet the map must stay empty. A
  // case whose file does link words must therefore list at least one linked word in `expect`, or
  // the final check fails.
  bool any_link = false;
  for (const auto& [word, synonyms] : c.expect) {
    EXPECT_EQ(map.synonyms_of(word), set_of(synonyms)) << word;
    any_link = any_link || !synonyms.empty();
  }
  EXPECT_EQ(map.empty(), !any_link);
}

// Links join positions in a group, not distinct spellings. "Car" and "car" both fold to "car", so
// that word becomes its own synonym, and in "x", "y", "x" the two x's link to each other while "y"
// gets just "x".
INSTANTIATE_TEST_SUITE_P(
    Files, SynonymLoad,
    ::testing::Values(
        LoadCase{"TwoSectionGroups",
                 "[[groups]]\nwords = [\"car\", \"automobile\"]\n[[groups]]\nwords = [\"happy\", \"glad\", \"cheerful\"]\n",
                 5,
                 {{"car", {"automobile"}},
                  {"automobile", {"car"}},
                  {"happy", {"glad", "cheerful"}},
                  {"cheerful", {"happy", "glad"}}}},
        LoadCase{"InlineTables", "groups = [{words = [\"a\", \"b\"]}, {words = [\"c\"]}]\n", 3,
                 {{"a", {"b"}}, {"c", {}}}},
        LoadCase{"NoGroups", "title = \"x\"\n", 0, {}},
        LoadCase{"GroupsNotAnArray", "groups = 5\n", 0, {}},
        LoadCase{"NonStringWordsSkipped", "[[groups]]\nwords = [1, \"x\", \"y\"]\n", 2, {{"x", {"y"}}}},
        LoadCase{"NonTableGroupsSkipped", "groups = [\"a\", {words = \"p\"}, {words = [\"p\", \"q\"]}]\n", 2,
                 {{"p", {"q"}}}},
        LoadCase{"SingleWordAddsNothing", "[[groups]]\nwords = [\"alone\"]\n", 1, {{"alone", {}}}},
        LoadCase{"SpellingsOfOneWordListThemselves", "[[groups]]\nwords = [\"Car\", \"car\"]\n", 2,
                 {{"car", {"car"}}}},
        LoadCase{"RepeatedWordsCountEachTime", "[[groups]]\nwords = [\"x\", \"y\", \"x\"]\n", 3,
                 {{"x", {"x", "y"}}, {"y", {"x"}}}},
        // A word in two groups collects both; the groups stay apart.
        LoadCase{"GroupsAreNotChained",
                 "[[groups]]\nwords = [\"big\", \"large\"]\n[[groups]]\nwords = [\"big\", \"huge\"]\n", 4,
                 {{"big", {"large", "huge"}}, {"large", {"big"}}, {"huge", {"big"}}}},
        // Full Unicode lower-casing: İ becomes i + U+0307, final sigma, no trimming.
        LoadCase{"FullUnicodeLowerCase", "[[groups]]\nwords = [\"\xC4\xB0ST\", \"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3\", \" Pad \"]\n", 3,
                 {{"i\xCC\x87st", {"\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82", " pad "}}}}),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

// The count describes the file just read, not what was new to the map, so the second load returns
// 3 again.
TEST(SynonymMap, LoadingTwiceCountsTwiceAndAddsNothingNew) {
  TempDir dir;
  testing::spit(dir / "syn.toml", "[[groups]]\nwords = [\"car\", \"auto\", \"motor\"]\n");
  SynonymMap map;
  EXPECT_EQ(*map.load(Env::Default(), dir / "syn.toml"), 3u);
  StringSet first = map.synonyms_of("car");
  EXPECT_EQ(*map.load(Env::Default(), dir / "syn.toml"), 3u);
  EXPECT_EQ(map.synonyms_of("car"), first);
  EXPECT_EQ(first, set_of({"auto", "motor"}));
}

TEST(SynonymMap, FailuresAreOsErrorsAndLeaveTheMapAsItWas) {
  TempDir dir;
  testing::spit(dir / "good.toml", "[[groups]]\nwords = [\"a\", \"b\"]\n");
  testing::spit(dir / "bad_utf8.toml", "[[groups]]\nwords = [\"\xFF\xFE\"]\n");
  testing::spit(dir / "bad_syntax.toml", "[[groups]]\nwords = [\"a\", \"b\"\n");
  // The first group is well formed and the error comes after it, so merging group by group while
  // parsing would leave "c" and "d" behind.
  testing::spit(dir / "late_syntax.toml", "[[groups]]\nwords = [\"c\", \"d\"]\n[[groups]\n");
  std::filesystem::create_directory(dir / "a_directory");

  testing::FaultEnv env;
  env.fail_reads("unreadable");
  // The content is valid TOML, so only the injected read fault can make this load fail.
  testing::spit(dir / "unreadable.toml", "[[groups]]\nwords = [\"c\", \"d\"]\n");

  SynonymMap map;
  // Loading through the same faulty environment shows that the fault does not touch other files.
  ASSERT_TRUE(map.load(env, dir / "good.toml").ok());
  for (const char* name : {"missing.toml", "a_directory", "bad_utf8.toml", "bad_syntax.toml", "late_syntax.toml",
                           "unreadable.toml"}) {
    Result<uint64_t> r = map.load(env, dir / name);
    ASSERT_FALSE(r.ok()) << name;
    // Bad UTF-8 and bad syntax must report the same kind as a missing file.
    EXPECT_EQ(r.status().kind(), ErrorKind::OS) << name;
    EXPECT_FALSE(r.status().message().empty()) << name;
  }
  EXPECT_EQ(map.synonyms_of("a"), set_of({"b"}));
  EXPECT_TRUE(map.synonyms_of("c").empty());  // nothing of a failed file was merged
}

using testing::StopAtAsk;

TEST(SynonymMap, AnInterruptedLoadLeavesTheMapAsItWas) {
  TempDir dir;
  testing::spit(dir / "first.toml", "[[groups]]\nwords = [\"a\", \"b\"]\n");
  // Five asks: one before each word of each group.
  testing::spit(dir / "more.toml",
                "[[groups]]\nwords = [\"a\", \"c\", \"d\"]\n[[groups]]\nwords = [\"e\", \"f\"]\n");
  SynonymMap map;
  ASSERT_TRUE(map.load(Env::Default(), dir / "first.toml").ok());
  // Stops 4 and 5 fall in the second group, after "a", "c", "d" were all read, so even a completed
  // group must not reach the map early. One map serves all rounds, so a leak from any round would
  // show.
  for (int stop_at = 1; stop_at <= 5; ++stop_at) {
    StopAtAsk check(stop_at);
    Result<uint64_t> r = map.load(Env::Default(), dir / "more.toml", check);
    ASSERT_FALSE(r.ok()) << stop_at;
    EXPECT_EQ(r.status().message(), "Interrupted");
    EXPECT_EQ(map.synonyms_of("a"), set_of({"b"})) << stop_at;
    for (const char* word : {"c", "d", "e", "f"}) EXPECT_TRUE(map.synonyms_of(word).empty()) << stop_at << word;
  }
  // One past the last ask, so the load completes; `asked` being 5 confirms that the loop above
  // stopped at every ask.
  StopAtAsk never(6);
  EXPECT_EQ(*map.load(Env::Default(), dir / "more.toml", never), 5u);
  EXPECT_EQ(never.asked, 5);
  EXPECT_EQ(map.synonyms_of("a"), set_of({"b", "c", "d"}));
  // "b" is absent: it shares a group with "a" but not with "c".
  EXPECT_EQ(map.synonyms_of("c"), set_of({"a", "d"}));
  EXPECT_EQ(map.synonyms_of("f"), set_of({"e"}));
}

TEST(SynonymMap, SyntaxErrorNamesThePosition) {
  // The doubled comma sits on the second line of the text, which the message must name.
  auto r = parse_synonym_groups("[[groups]]\nwords = [\"a\",, \"b\"]\n", "syn.toml");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.status().message().find("line 2"), std::string::npos) << r.status().message();
}

}  // namespace
}  // namespace vesk
