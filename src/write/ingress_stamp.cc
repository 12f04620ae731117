/*
 * Derives from the channel a text came through how its source is classed, and writes provenance
 * entries into the record's metadata. Source, verified flag and trust score overrule what the
 * caller supplied, keeping a differing claim under another key; volatility is filled in only when
 * absent, and a timestamp is replaced only when it lies ahead of now.
 */
#include "write/ingress_stamp.h"

#include <charconv>
#include <utility>

#include "model/unicode_text.h"

namespace vesk {

std::string_view source_type_for_channel(std::string_view channel) {
  std::string_view trimmed = trim_unicode_white_space(channel);
  if (trimmed.empty()) return "retrieved";
  std::string c(trimmed);
  // Folds ASCII letters only, so " Voice " is compared as "voice".
  for (char& ch : c) ch = ascii_lower(ch);
  if (c == "user" || c == "voice" || c == "system" || c == "desktop" || c == "telegram" || c.starts_with("user-")) {
    return "recorded";
  }
  if (c == "agent" || c.starts_with("agent-")) return "inferred";
  return "retrieved";
}

std::string provenance_source(std::optional<std::string_view> channel) {
  if (!channel) return "agent";
  if (*channel == "voice" || *channel == "desktop" || *channel == "telegram") return "user-" + std::string(*channel);
  return std::string(*channel);
}

std::string format_trust_score(float trust) {
  // Room enough for any finite float: the largest has 39 digits before the point. 0.5 gives
  // "0.50", whatever the locale.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, trust, std::chars_format::fixed, 2);
  return std::string(buf, r.ptr);
}

namespace {

// Writes the stamped value; a differing earlier value moves to "claimed_" + key.
void stamp(MetadataMap& metadata, const std::string& key, std::string value) {
  auto it = metadata.find(key);
  if (it == metadata.end()) {
    metadata.emplace(key, std::move(value));
    return;
  }
  if (it->second == value) return;
  // The old value is taken out before the insertion below, which may invalidate the iterator. With
  // "source" = "x" and a stamp of "agent", the result is "source" = "agent" and "claimed_source" =
  // "x".
  std::string claimed = std::exchange(it->second, std::move(value));
  metadata.insert_or_assign("claimed_" + key, std::move(claimed));
}

bool any_in(const std::vector<std::string>& tags, const StringSet& set) {
  for (const std::string& t : tags) {
    if (set.contains(t)) return true;
  }
  return false;
}

}  // namespace

void stamp_provenance_metadata(MetadataMap& metadata, std::optional<std::string_view> channel,
                               const std::vector<std::string>& tags, const TagTaxonomy& taxonomy,
                               const TrustConfig& trust, UtcInstant now) {
  std::string source = provenance_source(channel);
  // Score and verified flag are both read from source here, before it is moved into the metadata.
  // A source without a configured trust gets 0.5.
  auto entry = trust.source_trust.find(source);
  float score = entry == trust.source_trust.end() ? 0.5f : entry->second;
  bool verified = source.starts_with("user-");

  static const std::string kSource = "source", kVerified = "verified", kTrust = "trust_score",
                           kVolatility = "volatility", kTimestamp = "timestamp";
  stamp(metadata, kSource, std::move(source));
  stamp(metadata, kVerified, verified ? "true" : "false");
  stamp(metadata, kTrust, format_trust_score(score));

  if (!metadata.contains(kVolatility)) {
    // Stable tags are tested first, so a record with both kinds is "stable".
    const char* v = any_in(tags, taxonomy.stable_tags)     ? "stable"
                    : any_in(tags, taxonomy.volatile_tags) ? "volatile"
                                                           : "moderate";
    metadata.emplace(kVolatility, v);
  }

  auto ts = metadata.find(kTimestamp);
  if (ts == metadata.end()) {
    // A given time that is not later than now stays as written, so older events keep their own
    // date.
    metadata.emplace(kTimestamp, format_rfc3339_utc(now));
  } else if (auto given = parse_rfc3339(ts->second); given && *given > now) {
    ts->second = format_rfc3339_utc(now);
  }
}

}  // namespace vesk
