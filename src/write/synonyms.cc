/*
 * Turns a TOML synonym file into two-way word links and answers lookups on them under a shared
 * lock. load() checks the bytes, has parse_synonym_groups() split them into groups, links the
 * lower-cased words in a local map, then moves or merges that map into words_. Errors and stops
 * return before the exclusive lock is taken, so they cannot leave a partial load behind.
 */
#include "write/synonyms.h"

#include <mutex>
#include <toml++/toml.h>

#include "model/unicode_case.h"
#include "base/utf8.h"

namespace vesk {

Result<std::vector<std::vector<std::string>>> parse_synonym_groups(std::string_view toml_text,
                                                                    std::string_view source_name) {
  toml::table doc;
  try {
    doc = toml::parse(toml_text, source_name);
  } catch (const toml::parse_error& e) {
    const toml::source_position& at = e.source().begin;
    return Status::OS(std::string(e.description()) + " at line " + std::to_string(at.line) + " column " +
                      std::to_string(at.column));
  }
  std::vector<std::vector<std::string>> groups;
  const toml::array* list = doc["groups"].as_array();
  if (!list) return groups;
  for (const toml::node& element : *list) {
    const toml::table* group = element.as_table();
    const toml::array* words = group ? (*group)["words"].as_array() : nullptr;
    if (!words) continue;
    std::vector<std::string>& collected = groups.emplace_back();
    for (const toml::node& word : *words) {
      if (const toml::value<std::string>* text = word.as_string()) collected.push_back(text->get());
    }
  }
  return groups;
}

Result<uint64_t> SynonymMap::load(Env& env, const fs::path& path, InterruptCheck& interrupts) {
  Result<std::string> text = env.read_file(path);
  if (!text.ok()) return text.status().as(ErrorKind::OS);
  if (!utf8_valid(*text)) return Status::OS("stream did not contain valid UTF-8");
  auto groups = parse_synonym_groups(*text, path.string());
  if (!groups.ok()) return groups.status();

  // The links are gathered aside, with no lock held, so the check can be
  // asked between two words and a stop leaves the map as it was; a group of
  // n words makes n * (n - 1) links.
  uint64_t count = 0;
  StringKeyMap<StringSet> added;
  for (const std::vector<std::string>& group : *groups) {
    // Counted before any linking: a lone word adds 1 here but forms no pair below, so the count
    // can rise while the map stays empty.
    count += group.size();
    std::vector<std::string> lower;
    lower.reserve(group.size());
    for (const std::string& word : group) lower.push_back(unicode_lower(word));
    // Every pair of positions is visited once and linked both ways: a, b, c gives the pairs ab, ac
    // and bc, hence 6 links.
    for (size_t i = 0; i < lower.size(); ++i) {
      if (interrupts.stop_requested()) return interrupted();
      for (size_t j = i + 1; j < lower.size(); ++j) {
        added[lower[i]].insert(lower[j]);
        added[lower[j]].insert(lower[i]);
      }
    }
  }

  std::unique_lock lock(mu_);
  if (words_.empty()) {
    words_ = std::move(added);
  } else {
    for (auto& [word, synonyms] : added) words_[word].merge(synonyms);
  }
  return count;
}

bool SynonymMap::empty() const {
  std::shared_lock lock(mu_);
  return words_.empty();
}

StringSet SynonymMap::synonyms_of(std::string_view word) const {
  std::shared_lock lock(mu_);
  auto it = words_.find(word);
  // The set is copied out while the lock is held, so a later load cannot change what the caller
  // holds.
  return it == words_.end() ? StringSet{} : it->second;
}

}  // namespace vesk
