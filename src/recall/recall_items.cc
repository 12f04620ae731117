/*
 * Turns scored records into ordered JSON objects for readers outside C++. The three item shapes
 * share the opening keys written by item_head() and then append their own, so the order of the
 * append calls is the key order a reader sees. Surfaced concepts are added afterwards to an item
 * already built.
 */
#include "recall/recall_items.h"

#include <optional>
#include <string>

#include "model/level.h"

namespace vesk {
namespace {

// An unset time still yields a value, null, so its key is present in each item that lists it;
// "trust" and "source" are instead left out when missing.
JsonValue optional_time(const std::optional<double>& t) { return t ? JsonValue(*t) : JsonValue(); }

// The keys every recall item opens with, in their order; `keys`: how many
// the finished item holds.
JsonObject item_head(const ScoredRecord& result, size_t keys) {
  // The count passed in only sizes the reservation, so a caller that gains a key should raise its
  // number too.
  const Record& r = result.record;
  JsonObject o;
  o.reserve(keys);
  o.append("id", r.id);
  o.append("content", r.content);
  // Widening keeps the float's exact value, so a score of 0.1f shows as about 0.100000001490116
  // rather than 0.1.
  o.append("score", static_cast<double>(result.score));
  o.append("level", level_display_name(r.level));
  o.append("strength", static_cast<double>(r.strength));
  return o;
}

// "trust": the record's "trust_score" metadata, when it has one.
void append_trust(JsonObject& o, const Record& r) {
  if (r.metadata.empty()) return;
  if (auto it = r.metadata.find("trust_score"); it != r.metadata.end()) o.append("trust", it->second.str());
}

}  // namespace

JsonValue::Array text_list(const std::vector<std::string>& texts) {
  JsonValue::Array out;
  out.reserve(texts.size());
  for (const std::string& t : texts) out.emplace_back(t);
  return out;
}

JsonObject structured_recall_item(const ScoredRecord& result) {
  const Record& r = result.record;
  // Five opening keys, seven below, and up to two from the metadata make 14.
  JsonObject o = item_head(result, 14);
  o.append("salience", static_cast<double>(r.salience));
  o.append("tags", text_list(r.tags));
  o.append("source_type", r.source_type.str());
  o.append("created_at", r.created_at);
  o.append("valid_from", optional_time(r.valid_from));
  o.append("valid_until", optional_time(r.valid_until));
  o.append("superseded_at", optional_time(r.superseded_at));
  // The two lookups are independent: a record may show "source" without "trust". Both values go
  // out as text, even when they look like numbers.
  if (!r.metadata.empty()) {
    if (auto it = r.metadata.find("trust_score"); it != r.metadata.end()) o.append("trust", it->second.str());
    if (auto it = r.metadata.find("source"); it != r.metadata.end()) o.append("source", it->second.str());
  }
  return o;
}

JsonObject point_in_time_recall_item(const ScoredRecord& result, bool with_trust) {
  const Record& r = result.record;
  // Five opening keys, six below and the optional "trust" make 12. Here "source_type" follows the
  // times, unlike in the structured item, where it precedes them.
  JsonObject o = item_head(result, 12);
  o.append("tags", text_list(r.tags));
  o.append("created_at", r.created_at);
  o.append("valid_from", optional_time(r.valid_from));
  o.append("valid_until", optional_time(r.valid_until));
  o.append("superseded_at", optional_time(r.superseded_at));
  o.append("source_type", r.source_type.str());
  if (with_trust) append_trust(o, r);
  return o;
}

JsonObject scoped_context_item(const ScoredRecord& result) {
  const Record& r = result.record;
  JsonObject o = item_head(result, 8);
  o.append("tags", text_list(r.tags));
  o.append("source_type", r.source_type.str());
  // Built even when the record has no metadata, so "metadata" is then an empty object rather than
  // a missing key.
  JsonObject metadata;
  metadata.reserve(r.metadata.size());
  for (const auto& [key, value] : r.metadata) metadata.append(key, value.str());
  o.append("metadata", std::move(metadata));
  return o;
}

JsonValue::Array structured_recall_items(std::span<const ScoredRecord> results) {
  JsonValue::Array items;
  items.reserve(results.size());
  for (const ScoredRecord& r : results) items.emplace_back(structured_recall_item(r));
  return items;
}

void append_concept_entries(JsonObject& item, std::span<const SurfacedConcept> concepts) {
  // Returning here leaves the key out altogether, so a reader never meets an empty "concepts"
  // array.
  if (concepts.empty()) return;
  JsonValue::Array entries;
  entries.reserve(concepts.size());
  for (const SurfacedConcept& c : concepts) {
    JsonObject e;
    e.reserve(10);
    e.append("id", c.id);
    e.append("key", c.key);
    e.append("state", c.state);
    e.append("namespace", c.namespace_);
    e.append("semantic_type", c.semantic_type);
    e.append("core_terms", text_list(c.core_terms));
    e.append("tags", text_list(c.tags));
    e.append("abstraction_score", c.abstraction_score);
    e.append("confidence", c.confidence);
    e.append("cluster_size", c.cluster_size);
    // The finished entry is moved into the array, and e starts afresh for the next concept.
    entries.emplace_back(std::move(e));
  }
  item.append("concepts", std::move(entries));
}

}  // namespace vesk
