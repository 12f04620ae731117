// Record: one memory of the store.
//
// A record is a plain value: it owns its texts, tags and maps, has no lock and
// no back reference. The store's record map owns the live records and hands
// out copies. The type fields (content, source and semantic type) take a
// handful of values over a whole store, so each is held as an interned
// number. Field order is also the key order of the record's JSON form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/interned_string.h"
#include "model/connection_map.h"
#include "model/record_links.h"
#include "model/level.h"
#include "model/metadata_map.h"
#include "base/status.h"
#include "base/string_hash.h"

namespace vesk {

class Env;

// Target record id -> connection weight in [0, 1], as a map of its own (a
// record's weights are the view `Record::connections`).
using WeightMap = ConnectionMap<float>;
// Target record id -> relation type, as a map of its own (a record's types
// are the view `Record::connection_types`). A store repeats a handful of
// relation types over every link it holds, so each is held as an interned
// number.
using ConnectionTypeMap = ConnectionMap<InternedString>;

// The record's links come first from RecordConnections: `connections`
// (target id -> weight in [0, 1]) and `connection_types` (target id ->
// relation type), two views over one set of links.
struct Record : RecordConnections {
  std::string id;
  std::string content;
  Level level = Level::Working;
  bool pinned = false;
  float strength = 1.0f;
  uint32_t activation_count = 0;
  double created_at = 0.0;
  double last_activated = 0.0;
  std::optional<double> valid_from;
  std::optional<double> valid_until;
  std::optional<double> superseded_at;
  std::vector<std::string> tags;
  InternedString content_type = "text";
  MetadataMap metadata;
  std::optional<std::string> vesk_id;
  std::optional<std::string> caused_by_id;
  std::string namespace_ = "default";  // "namespace" is a C++ keyword
  InternedString source_type = "recorded";
  InternedString semantic_type = "fact";
  float activation_velocity = 0.0f;
  float salience = 0.0f;
  float confidence = 0.9f;
  uint32_t support_mass = 0;
  uint32_t conflict_mass = 0;
  float volatility = 0.0f;

  // The relation type kept for a target, or none.
  std::optional<std::string> connection_type(std::string_view target) const;
  // Sets weight (clamped into [0, 1]; an infinity clamps like any other value)
  // and type of the link to a target, replacing both. A NaN weight is refused:
  // nothing changes and the result is false.
  bool set_connection(std::string_view target, float weight, std::string_view relation_type);

  bool operator==(const Record&) const = default;
};

// The link views as members of Record (they are declared in its base), for
// the field tables that take a member of the record itself.
inline constexpr ConnectionWeights Record::* kRecordConnections = &Record::connections;
inline constexpr ConnectionTypes Record::* kRecordConnectionTypes = &Record::connection_types;

// 12 lower-case hex characters: the first 6 bytes of a random v4 UUID drawn
// from the Env's random source.
Result<std::string> new_record_id(Env& env);
// A record with every default set, the Env's clock read once, a fresh id.
Result<Record> new_record(std::string content, Level level, Env& env);

// The key of the first float field, in field order, that holds an infinity
// or NaN ("connections" for a connection weight), or none. The JSON form
// cannot carry such a value back, so writers of stored records check this
// before writing and refuse rather than lose the frame.
std::optional<std::string_view> non_finite_field(const Record& record);

Status validate_validity_window(std::optional<double> valid_from, std::optional<double> valid_until);
Status validate_namespace(std::string_view ns);
// An id the store's files hold as it is: 1 to 32 ASCII letters, digits,
// hyphens or underscores (the record log's id field is 32 bytes; the store
// itself makes 12 hex digits).
Status validate_record_id(std::string_view id);
// What every record held must satisfy, whatever road brought it: its id and
// namespace as above. Imports and rollbacks refuse a record that fails it,
// and the open skips one, so a journal never replays a record the store
// would not take.
Status validate_held_record(const Record& record);
Status validate_source_type(std::string_view source_type);

}  // namespace vesk
