/*
 * Keeps a record's access rule in its metadata and decides whether a request may read the record.
 * write_record_acl and parse_acl_list normalise entries alike, and the request's names are
 * lower-cased before the lookup, so matching ignores case. A record that is not public is denied
 * unless one of its lists names the subject, a role or a group.
 */
#include "model/record_access.h"

#include "model/unicode_text.h"

namespace vesk {
namespace {

// The pointer leads into the record's own map, so it must not be kept across a change of the
// metadata.
const CompactString* metadata_value(const Record& r, const std::string& key) {
  auto it = r.metadata.find(key);
  return it == r.metadata.end() ? nullptr : &it->second;
}

// Only `subject` is lower-cased here; `allowed` must already be, as parse_acl_list returns it.
bool any_listed(const std::set<std::string>& subject, const std::set<std::string>& allowed) {
  if (allowed.empty()) return false;
  for (const std::string& s : subject)
    if (allowed.count(to_lower_full(s))) return true;
  return false;
}

}  // namespace

std::set<std::string> parse_acl_list(const CompactString* value) {
  std::set<std::string> out;
  if (!value) return out;
  std::string_view rest = *value;
  for (;;) {
    size_t comma = rest.find(',');
    // Without a further comma this takes the whole rest, so the last piece is read before the loop
    // ends. "Admin, ,ops" gives "admin" and "ops".
    std::string_view piece = trim_unicode_white_space(rest.substr(0, comma));
    if (!piece.empty()) out.insert(to_lower_full(piece));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

void write_record_acl(MetadataMap& metadata, const std::string& key, const std::vector<std::string>& entries) {
  if (entries.empty()) {
    metadata.erase(key);
    return;
  }
  // The set does the sorting and drops repeats: " Ops", "admin" and "OPS" are written as
  // "admin,ops".
  std::set<std::string> normalized;
  for (const std::string& e : entries) {
    std::string_view trimmed = trim_unicode_white_space(e);
    if (!trimmed.empty()) normalized.insert(to_lower_full(trimmed));
  }
  std::string joined;
  for (const std::string& e : normalized) {
    if (!joined.empty()) joined += ',';
    joined += e;
  }
  metadata[key] = std::move(joined);
}

bool record_is_public(const Record& record) {
  auto visibility = record.metadata.find(std::string_view("acl_visibility"));
  // Compared exactly: "Public" is not public and ends as an invalid visibility in
  // record_access_allowed.
  return visibility == record.metadata.end() || visibility->second == "public";
}

AccessDecision record_access_allowed(const Record& record, const AccessRequest& request) {
  static const std::string kVisibility = "acl_visibility", kRoles = "acl_read_roles", kGroups = "acl_read_groups",
                           kPrincipals = "acl_read_principals", kPolicy = "acl_policy_version";
  AccessDecision d;
  // Taken before the first return, so denials carry the version too.
  if (const CompactString* v = metadata_value(record, kPolicy)) d.policy_version = v->str();
  if (record_is_public(record)) {
    d.allowed = true;
    d.reason = "public_or_legacy";
    return d;
  }
  // The pointer cannot be null: a record without the key counted as public above.
  if (*metadata_value(record, kVisibility) != "restricted") {
    d.reason = "invalid_visibility_deny";
    return d;
  }
  bool match = false;
  // Principals, roles and groups are tried in turn, and a list is parsed only while nothing has
  // matched. An anonymous request with no roles or groups therefore never matches.
  if (request.subject_id) match = parse_acl_list(metadata_value(record, kPrincipals)).count(to_lower_full(*request.subject_id)) > 0;
  if (!match && !request.roles.empty()) match = any_listed(request.roles, parse_acl_list(metadata_value(record, kRoles)));
  if (!match && !request.groups.empty()) match = any_listed(request.groups, parse_acl_list(metadata_value(record, kGroups)));
  d.allowed = match;
  d.reason = match ? "allow_list_match" : "restricted_no_match";
  return d;
}

Status apply_record_acl(MetadataMap& metadata, const RecordAclChange& change) {
  static const std::string kVisibility = "acl_visibility", kRoles = "acl_read_roles", kGroups = "acl_read_groups",
                           kPrincipals = "acl_read_principals", kPolicy = "acl_policy_version";
  if (change.visibility != "public" && change.visibility != "restricted") {
    return Status::Value("visibility must be 'public' or 'restricted'");
  }
  metadata[kVisibility] = change.visibility;
  // The lists are replaced even for a public record, so a caller must pass again every entry it
  // wants to keep.
  write_record_acl(metadata, kRoles, change.read_roles);
  write_record_acl(metadata, kGroups, change.read_groups);
  write_record_acl(metadata, kPrincipals, change.read_principals);
  if (change.policy_version) {
    metadata[kPolicy] = *change.policy_version;
  } else {
    // An old version must not stay behind to label the new rule.
    metadata.erase(kPolicy);
  }
  return Status::Ok();
}

JsonValue access_decision_dict(const std::optional<AccessDecision>& decision) {
  if (!decision) return JsonValue();
  JsonObject o;
  o.append("allowed", decision->allowed);
  o.append("reason", decision->reason);
  o.append("policy_version", decision->policy_version ? JsonValue(*decision->policy_version) : JsonValue());
  return o;
}

}  // namespace vesk
