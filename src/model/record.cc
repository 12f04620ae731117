/*
 * Builds new records and checks values before the store takes them. new_record gets its id from
 * new_record_id and passes on a failure of the random source instead of returning a record without
 * an id. The validate functions report the first broken rule as a Status and change nothing, and
 * non_finite_field likewise only reports. Of the functions here, set_connection alone alters a
 * record it is given.
 */
#include "model/record.h"

#include <cmath>

#include "base/env.h"
#include "base/finite.h"

namespace vesk {

// The type's text is copied out, so the result stays valid after the links change.
std::optional<std::string> Record::connection_type(std::string_view target) const {
  auto it = connection_types.find(target);
  if (it == connection_types.end()) return std::nullopt;
  return it->second.str();
}

bool Record::set_connection(std::string_view target, float weight, std::string_view relation_type) {
  // A NaN weight has no JSON form: storing it would make the record unreadable.
  auto w = clamp_unit(weight);
  if (!w) return false;
  links().set(target, *w, InternedString(relation_type));
  return true;
}

Result<std::string> new_record_id(Env& env) {
  unsigned char b[16];
  if (Status s = env.random_bytes(b, sizeof b); !s.ok()) {
    return Status::Runtime("could not retrieve random bytes for uuid: " + s.message());
  }
  // Marks the version and variant of a v4 UUID: 0xab becomes 0x4b here, and 0xff in byte 8 becomes
  // 0xbf. Both bytes lie past the six spelled out below, so all 48 bits of the id stay random.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  static const char* hex = "0123456789abcdef";
  std::string id(12, '0');
  // High half first: a byte 0x3f gives the digits "3f".
  for (int i = 0; i < 6; ++i) {
    id[2 * i] = hex[b[i] >> 4];
    id[2 * i + 1] = hex[b[i] & 15];
  }
  return id;
}

Result<Record> new_record(std::string content, Level level, Env& env) {
  // One reading serves both timestamps, so they start out exactly equal.
  const double now = env.now_seconds();
  auto id = new_record_id(env);
  if (!id.ok()) return id.status();
  Record r;
  r.id = std::move(id).value();
  r.content = std::move(content);
  r.level = level;
  r.created_at = now;
  r.last_activated = now;
  return r;
}

std::optional<std::string_view> non_finite_field(const Record& r) {
  auto bad = [](auto x) { return !std::isfinite(x); };
  // An absent time passes; only a value that is held can be bad.
  auto bad_opt = [](const std::optional<double>& x) { return x && !std::isfinite(*x); };
  if (bad(r.strength)) return "strength";
  if (bad(r.created_at)) return "created_at";
  if (bad(r.last_activated)) return "last_activated";
  if (bad_opt(r.valid_from)) return "valid_from";
  if (bad_opt(r.valid_until)) return "valid_until";
  if (bad_opt(r.superseded_at)) return "superseded_at";
  // Checked between the times and the velocity to keep the promised field order.
  for (const auto& [target, w] : r.connections)
    if (bad(w)) return "connections";
  if (bad(r.activation_velocity)) return "activation_velocity";
  if (bad(r.salience)) return "salience";
  if (bad(r.confidence)) return "confidence";
  if (bad(r.volatility)) return "volatility";
  return std::nullopt;
}

Status validate_validity_window(std::optional<double> valid_from, std::optional<double> valid_until) {
  // Finiteness comes first because a comparison with NaN is false, so the order test below would
  // let one through.
  if (valid_from && !std::isfinite(*valid_from)) return Status::Runtime("valid_from must be a finite Unix timestamp");
  if (valid_until && !std::isfinite(*valid_until)) return Status::Runtime("valid_until must be a finite Unix timestamp");
  // Equal bounds are refused too: 100 to 100 fails, 100 to 101 passes. A missing bound leaves that
  // side open.
  if (valid_from && valid_until && *valid_from >= *valid_until)
    return Status::Runtime("valid_from must be earlier than valid_until");
  return Status::Ok();
}

Status validate_namespace(std::string_view ns) {
  if (ns.empty()) return Status::Runtime("Namespace cannot be empty");
  // Counts bytes, which equal characters in any name that also passes the ASCII test below.
  if (ns.size() > 64) return Status::Runtime("Namespace cannot exceed 64 characters");
  for (unsigned char c : ns) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return Status::Runtime("Namespace must contain only ASCII alphanumeric, hyphens, or underscores");
  }
  return Status::Ok();
}

Status validate_record_id(std::string_view id) {
  // An empty id must fail here, since the loop then has nothing to reject.
  bool ok = !id.empty() && id.size() <= 32;
  for (unsigned char c : id) {
    ok = ok && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_');
  }
  if (!ok) return Status::Runtime("Record id must be 1 to 32 ASCII alphanumeric characters, hyphens, or underscores");
  return Status::Ok();
}

Status validate_held_record(const Record& record) {
  VESK_RETURN_IF_ERROR(validate_record_id(record.id));
  return validate_namespace(record.namespace_);
}

Status validate_source_type(std::string_view st) {
  // The match is exact, so "Recorded" is refused.
  if (st == "recorded" || st == "retrieved" || st == "inferred" || st == "generated") return Status::Ok();
  return Status::Runtime("Invalid source_type '" + std::string(st) +
                         "'. Must be one of: recorded, retrieved, inferred, generated");
}

}  // namespace vesk
