/*
 * Loads the manifest of surface versions, raises or lowers it to the versions this code knows, and
 * writes it back. A stored file that can't be used is replaced by the current manifest, so the
 * caller gets a usable result in every case and learns of trouble only through the appended
 * events. Each load reads first, then normalizes, then reports, then rewrites.
 */
#include "cognitive/persistence_manifest.h"

#include <optional>
#include <utility>

#include "cognitive/surface_load_support.h"
#include "base/utf8.h"

namespace vesk {

const JsonStruct<PersistenceManifest>& JsonCodec<PersistenceManifest>::fields() {
  static const JsonStruct<PersistenceManifest> s("struct PersistenceManifest",
                                                 {json_field<&PersistenceManifest::schema_version>("schema_version"),
                                                  json_field<&PersistenceManifest::surfaces>("surfaces")});
  return s;
}

PersistenceManifest current_persistence_manifest() {
  PersistenceManifest m;
  m.schema_version = 1;
  // Every surface starts at version 1. A name added here shows up as "name 0 -> 1" when a manifest
  // written before it is loaded.
  for (const char* surface : {"belief", "causal", "concept", "maintenance_trends", "policy", "recall_replay",
                              "reflection_summaries"})
    m.surfaces.emplace(surface, 1u);
  return m;
}

std::string persistence_manifest_json(const PersistenceManifest& manifest) {
  return json_to_string(manifest, JsonStyle::Pretty);
}

namespace {

constexpr std::string_view kSurface = kPersistenceManifestSurface;

// The stored manifest, or none after appending the fallback event.
std::optional<PersistenceManifest> read_stored_manifest(const fs::path& path,
                                                        std::vector<StartupValidationEvent>& events, Env& env) {
  // Asked before reading, so that an absent file is reported as missing and not as a load error.
  if (!env.exists(path)) {
    append_surface_event(events, kSurface, path, kMissingFallbackStatus,
                         "persistence manifest missing; created current manifest");
    return std::nullopt;
  }
  auto text = env.read_file(path);
  // Bad UTF-8 is turned into a failed read, which lets both cases share the branch below.
  if (text.ok() && !is_valid_utf8(*text)) text = Status::OS("stream did not contain valid UTF-8");
  if (!text.ok()) {
    append_surface_event(events, kSurface, path, kLoadErrorFallbackStatus, message_with_errno(text.status()));
    return std::nullopt;
  }
  // Tested ahead of the parser, which would otherwise report a blank file as a JSON error and not
  // as empty.
  if (is_blank_text(*text)) {
    append_surface_event(events, kSurface, path, kEmptyFallbackStatus,
                         "persistence manifest was empty; created current manifest");
    return std::nullopt;
  }
  auto parsed = json_parse<PersistenceManifest>(*text);
  if (!parsed.ok()) {
    append_surface_event(events, kSurface, path, kLoadErrorFallbackStatus, parsed.status().message());
    return std::nullopt;
  }
  return std::move(parsed).value();
}

// Plain in-place rewrite; see the header for why failures are dropped.
void rewrite_manifest(const fs::path& path, const PersistenceManifest& manifest, Env& env) {
  // Truncating matters because the text is written from offset 0: a shorter manifest would
  // otherwise keep the tail of a longer one.
  auto file = env.open(path, OpenMode::kWriteTruncate);
  if (!file.ok()) return;
  (void)(*file)->write_at(0, persistence_manifest_json(manifest));
  (void)(*file)->close();
}

}  // namespace

PersistenceManifest load_persistence_manifest(const fs::path& dir, std::vector<StartupValidationEvent>& events,
                                              Env& env) {
  const fs::path path = dir / kPersistenceManifestFile;
  const PersistenceManifest current = current_persistence_manifest();
  // After a fallback the value equals the current manifest, so no change is noted below and a
  // second event, the "loaded" one, follows the fallback event.
  PersistenceManifest normalized = read_stored_manifest(path, events, env).value_or(current);

  std::string changes;
  // Joins the changes into one line, such as "schema_version 2 -> 1, belief 0 -> 1".
  auto note = [&changes](std::string change) {
    if (!changes.empty()) changes += ", ";
    changes += change;
  };
  // Any difference counts, so a version from a newer program is lowered just as an older one is
  // raised.
  if (normalized.schema_version != current.schema_version) {
    note("schema_version " + std::to_string(normalized.schema_version) + " -> " +
         std::to_string(current.schema_version));
    normalized.schema_version = current.schema_version;
  }
  // Only the surfaces known here are visited; other names found in the file stay in the manifest
  // with their versions and are written back.
  for (const auto& [surface, version] : current.surfaces) {
    // try_emplace leaves a version that is present alone and inserts 0 for an absent one. The
    // reference then lets the assignment below update the entry in place, after the old number has
    // gone into the note.
    uint32_t& stored = normalized.surfaces.try_emplace(surface, 0u).first->second;  // absent reads as 0
    if (stored != version) note(surface + " " + std::to_string(stored) + " -> " + std::to_string(version));
    stored = version;
  }
  if (changes.empty())
    append_surface_event(events, kSurface, path, kLoadedStatus, "loaded current persistence manifest");
  else
    append_surface_event(events, kSurface, path, kVersionMismatchStatus,
                         "normalized manifest to current versions: " + changes);

  // Done even when nothing changed, which also creates the file after a fallback. The return value
  // does not depend on whether the write succeeded.
  rewrite_manifest(path, normalized, env);
  return normalized;
}

}  // namespace vesk
