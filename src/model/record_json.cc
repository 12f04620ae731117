#include "model/record_json.h"

#include <cstring>
#include <vector>

#include "model/json_number.h"

namespace vesk {

namespace {

constexpr std::string_view kLevelNames[] = {"Working", "Decisions", "Domain", "Identity"};

// ---- The writer's own form, read without the field table -------------------
//
// Nearly every record read is one the writer wrote: the 27 keys in field
// order, compact, the link objects holding tens of plain ids each. That form
// is read key after key with the members' own codecs, and the two link
// objects are scanned straight from the input. Anything else (another key
// order, a missing or unknown key, white space or escapes inside the link
// objects, a number the scan leaves to the reader) sends the record back to
// the field table, which reads it from its start: the values and the errors
// are always those of the general road.

// The next member's key is `want`; reads the colon after it.
bool next_key_is(JsonReader& r, std::string_view want) {
  bool has = false;
  std::string_view key;
  return r.next_key(has, key) && has && key == want && r.object_colon();
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A JSON string at p that holds printable ASCII only, no escapes: its text,
// with p moved past the closing quote. False otherwise.
bool scan_plain_string(const char*& p, const char* end, std::string_view& out) {
  if (p == end || *p != '"') return false;
  const char* const from = ++p;
  for (; p != end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"') {
      out = std::string_view(from, static_cast<size_t>(p - from));
      ++p;
      return true;
    }
    if (c < 0x20 || c >= 0x80 || c == '\\') return false;
  }
  return false;
}

struct ScannedWeight {
  std::string_view target;
  float weight;
};
struct ScannedType {
  std::string_view target;
  std::string_view type;
};

// One compact object of plain keys at p, each value read by `value`; p moved
// past its closing brace. False for anything else.
template <class Entry, class ReadValue>
bool scan_link_object(const char*& p, const char* end, std::vector<Entry>& out, ReadValue value) {
  out.clear();
  if (p == end || *p != '{') return false;
  ++p;
  if (p != end && *p == '}') {
    ++p;
    return true;
  }
  for (;;) {
    Entry e{};
    if (!scan_plain_string(p, end, e.target) || p == end || *p != ':') return false;
    ++p;
    if (!value(p, end, e)) return false;
    out.push_back(e);
    if (p == end) return false;
    if (*p == '}') {
      ++p;
      return true;
    }
    if (*p++ != ',') return false;
  }
}

// The byte order of two targets, as std::string_view::compare gives its
// sign; ids of eight bytes or more nearly always differ in their first
// eight, compared as one big-endian word without a library call.
int compare_targets(std::string_view a, std::string_view b) {
  if (a.size() >= 8 && b.size() >= 8) {
    uint64_t x, y;
    std::memcpy(&x, a.data(), 8);
    std::memcpy(&y, b.data(), 8);
    if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
  }
  return a.compare(b);
}

bool ascending(const auto& entries) {
  for (size_t i = 1; i < entries.size(); ++i)
    if (compare_targets(entries[i - 1].target, entries[i].target) >= 0) return false;
  return true;
}

// Scans `{weights},"connection_types":{types}` at the reader's position
// into the record's links; false (the record and the reader untouched) when
// the text is not of that form.
bool read_links_scanned(JsonReader& r, Record& v) {
  thread_local std::vector<ScannedWeight> weights;
  thread_local std::vector<ScannedType> types;
  const std::string_view in = r.input();
  const char* const begin = in.data();
  const char* const end = begin + in.size();
  const char* p = begin + r.offset();
  auto weight = [](const char*& q, const char* e, ScannedWeight& w) {
    // The scan reads a number exactly as the reader does, or declines.
    if (q == e || !(is_digit(*q) || *q == '-')) return false;
    const char* after = scan_json_f32(q, e, w.weight);
    if (!after) return false;
    q = after;
    return true;
  };
  auto type = [](const char*& q, const char* e, ScannedType& t) { return scan_plain_string(q, e, t.type); };
  constexpr std::string_view kTypesKey = ",\"connection_types\":";
  if (!scan_link_object(p, end, weights, weight)) return false;
  if (static_cast<size_t>(end - p) < kTypesKey.size() || std::string_view(p, kTypesKey.size()) != kTypesKey)
    return false;
  p += kTypesKey.size();
  if (!scan_link_object(p, end, types, type)) return false;
  r.skip_to(static_cast<size_t>(p - begin));

  // Nearly every link has the type of the one before it (most often
  // "associative"): a run of one type is interned once, not once per link.
  std::string_view last_type;
  InternedString last_interned;
  auto interned = [&](std::string_view type) {
    if (type != last_type) {
      last_type = type;
      last_interned = InternedString(type);
    }
    return last_interned;
  };
  ConnectionWeights& cw = v.connections;
  ConnectionTypes& ct = v.connection_types;
  if (cw.empty() && ct.empty() && ascending(weights) && ascending(types)) {
    // Both sides in ascending order into empty links: the entries are
    // appended in order, holding both sides where both objects name a
    // target, into exactly the room they take.
    size_t both = 0;
    for (size_t i = 0, j = 0; i < weights.size() && j < types.size();) {
      const int c = compare_targets(weights[i].target, types[j].target);
      both += c == 0;
      i += c <= 0;
      j += c >= 0;
    }
    cw.reserve(weights.size() + types.size() - both);
    RecordLinks& links = v.links();
    size_t i = 0, j = 0;
    while (i < weights.size() || j < types.size()) {
      const int c =
          i == weights.size() ? 1 : j == types.size() ? -1 : compare_targets(weights[i].target, types[j].target);
      if (c == 0) {
        links.set(weights[i].target, weights[i].weight, interned(types[j].type));
        ++i;
        ++j;
      } else if (c < 0) {
        cw.append_or_assign(weights[i].target, weights[i].weight);
        ++i;
      } else {
        ct.append_or_assign(types[j].target, interned(types[j].type));
        ++j;
      }
    }
    return true;
  }
  // Otherwise the very steps of the maps' codecs: each side replaced, a
  // repeated target keeping its last value.
  cw.clear();
  for (const ScannedWeight& w : weights) cw.insert_or_assign(w.target, w.weight);
  cw.shrink_to_fit();
  ct.clear();
  for (const ScannedType& t : types) ct.insert_or_assign(t.target, interned(t.type));
  ct.shrink_to_fit();
  return true;
}

// Reads the record's members in the writer's form into v, which holds the
// defaults; false on anything else (v then holds part of the record, and
// the reader may hold an error: the caller rewinds both).
bool read_record_in_order(JsonReader& r, Record& v) {
  if (r.peek_char() != '{' || !r.begin_map("struct Record")) return false;
  const bool ok =
      next_key_is(r, "id") && json_read(r, v.id) && next_key_is(r, "content") && json_read(r, v.content) &&
      next_key_is(r, "level") && json_read(r, v.level) && next_key_is(r, "pinned") && json_read(r, v.pinned) &&
      next_key_is(r, "strength") && json_read(r, v.strength) && next_key_is(r, "activation_count") &&
      json_read(r, v.activation_count) && next_key_is(r, "created_at") && json_read(r, v.created_at) &&
      next_key_is(r, "last_activated") && json_read(r, v.last_activated) && next_key_is(r, "valid_from") &&
      json_read(r, v.valid_from) && next_key_is(r, "valid_until") && json_read(r, v.valid_until) &&
      next_key_is(r, "superseded_at") && json_read(r, v.superseded_at) && next_key_is(r, "tags") &&
      json_read(r, v.tags) && next_key_is(r, "connections") &&
      (read_links_scanned(r, v) ||
       (json_read(r, v.connections) && next_key_is(r, "connection_types") && json_read(r, v.connection_types))) &&
      next_key_is(r, "content_type") && json_read(r, v.content_type) && next_key_is(r, "metadata") &&
      json_read(r, v.metadata) && next_key_is(r, "vesk_id") && json_read(r, v.vesk_id) &&
      next_key_is(r, "caused_by_id") && json_read(r, v.caused_by_id) && next_key_is(r, "namespace") &&
      json_read(r, v.namespace_) && next_key_is(r, "source_type") && json_read(r, v.source_type) &&
      next_key_is(r, "semantic_type") && json_read(r, v.semantic_type) && next_key_is(r, "activation_velocity") &&
      json_read(r, v.activation_velocity) && next_key_is(r, "salience") && json_read(r, v.salience) &&
      next_key_is(r, "confidence") && json_read(r, v.confidence) && next_key_is(r, "support_mass") &&
      json_read(r, v.support_mass) && next_key_is(r, "conflict_mass") && json_read(r, v.conflict_mass) &&
      next_key_is(r, "volatility") && json_read(r, v.volatility);
  if (!ok) return false;
  bool more = false;
  std::string_view key;
  if (!r.next_key(more, key) || more) return false;
  return r.end_map(true);
}

}  // namespace

bool JsonCodec<Level>::read(JsonReader& r, Level& v) {
  size_t i = 0;
  if (!r.read_unit_variant(kLevelNames, i)) return false;
  v = static_cast<Level>(i + 1);
  return true;
}

const JsonStruct<Record>& JsonCodec<Record>::fields() {
  static const JsonStruct<Record> s(
      "struct Record",
      {
          json_field<&Record::id>("id"),
          json_field<&Record::content>("content"),
          json_field<&Record::level>("level"),
          json_field<&Record::pinned>("pinned", kJsonDefault),
          json_field<&Record::strength>("strength"),
          json_field<&Record::activation_count>("activation_count"),
          json_field<&Record::created_at>("created_at"),
          json_field<&Record::last_activated>("last_activated"),
          json_field<&Record::valid_from>("valid_from", kJsonDefault),
          json_field<&Record::valid_until>("valid_until", kJsonDefault),
          json_field<&Record::superseded_at>("superseded_at", kJsonDefault),
          json_field<&Record::tags>("tags"),
          // The link views are members of Record's base, which a field
          // template cannot take as a member of Record: read and written
          // through functions instead.
          json_field_fn<Record>(
              "connections",
              [](JsonReader& r, Record& o) { return JsonCodec<ConnectionWeights>::read(r, o.*kRecordConnections); },
              [](JsonWriter& w, const Record& o) { JsonCodec<ConnectionWeights>::write(w, o.*kRecordConnections); }),
          json_field_fn<Record>(
              "connection_types",
              [](JsonReader& r, Record& o) { return JsonCodec<ConnectionTypes>::read(r, o.*kRecordConnectionTypes); },
              [](JsonWriter& w, const Record& o) { JsonCodec<ConnectionTypes>::write(w, o.*kRecordConnectionTypes); },
              kJsonDefault),
          json_field<&Record::content_type>("content_type"),
          json_field<&Record::metadata>("metadata"),
          json_field<&Record::vesk_id>("vesk_id"),
          json_field<&Record::caused_by_id>("caused_by_id"),
          json_field<&Record::namespace_>("namespace", kJsonDefault),
          json_field<&Record::source_type>("source_type", kJsonDefault),
          json_field<&Record::semantic_type>("semantic_type", kJsonDefault),
          json_field<&Record::activation_velocity>("activation_velocity", kJsonDefault),
          json_field<&Record::salience>("salience", kJsonDefault),
          json_field<&Record::confidence>("confidence", kJsonDefault),
          json_field<&Record::support_mass>("support_mass", kJsonDefault),
          json_field<&Record::conflict_mass>("conflict_mass", kJsonDefault),
          json_field<&Record::volatility>("volatility", kJsonDefault),
      });
  return s;
}

// Written member by member rather than through the field table: this is the
// hottest writer of the store (every journal frame).
void JsonCodec<Record>::write(JsonWriter& w, const Record& r) {
  w.begin_object();
  w.key("id");
  w.string(r.id);
  w.key("content");
  w.string(r.content);
  w.key("level");
  w.string(level_json_name(r.level));
  w.key("pinned");
  w.boolean(r.pinned);
  w.key("strength");
  w.f32(r.strength);
  w.key("activation_count");
  w.u64(r.activation_count);
  w.key("created_at");
  w.f64(r.created_at);
  w.key("last_activated");
  w.f64(r.last_activated);
  w.key("valid_from");
  json_write(w, r.valid_from);
  w.key("valid_until");
  json_write(w, r.valid_until);
  w.key("superseded_at");
  json_write(w, r.superseded_at);
  w.key("tags");
  json_write(w, r.tags);
  w.key("connections");
  json_write(w, r.connections);
  w.key("connection_types");
  json_write(w, r.connection_types);
  w.key("content_type");
  w.string(r.content_type);
  w.key("metadata");
  json_write(w, r.metadata);
  w.key("vesk_id");
  json_write(w, r.vesk_id);
  w.key("caused_by_id");
  json_write(w, r.caused_by_id);
  w.key("namespace");
  w.string(r.namespace_);
  w.key("source_type");
  w.string(r.source_type);
  w.key("semantic_type");
  w.string(r.semantic_type);
  w.key("activation_velocity");
  w.f32(r.activation_velocity);
  w.key("salience");
  w.f32(r.salience);
  w.key("confidence");
  w.f32(r.confidence);
  w.key("support_mass");
  w.u64(r.support_mass);
  w.key("conflict_mass");
  w.u64(r.conflict_mass);
  w.key("volatility");
  w.f32(r.volatility);
  w.end_object();
}

void serialize_record(const Record& record, std::string& out) {
  out.reserve(out.size() + record.content.size() + 600);
  JsonWriter w(out);
  JsonCodec<Record>::write(w, record);
}

void serialize_record_array(std::span<const Record> records, std::string& out) {
  JsonWriter w(out);
  w.begin_array();
  for (const Record& r : records) JsonCodec<Record>::write(w, r);
  w.end_array();
}

bool JsonCodec<Record>::read(JsonReader& r, Record& v) {
  if (!r.ok()) return false;
  const JsonReader::Mark start = r.mark();
  {
    Record read;
    if (read_record_in_order(r, read)) {
      v = std::move(read);
      return true;
    }
  }
  r.rewind(start);
  return json_read_struct(r, v, fields());
}

Result<Record> deserialize_record(JsonReader& reader) {
  Record r;
  if (!JsonCodec<Record>::read(reader, r)) return reader.status();
  return r;
}

Result<Record> deserialize_record_slice(std::span<const uint8_t> payload) {
  JsonReader reader(payload);
  const JsonReader::Mark start = reader.mark();
  Record r;
  // A fresh record holds the defaults the field table wants, so the
  // writer's form is read into it in place.
  if (!read_record_in_order(reader, r)) {
    r = Record();
    reader.rewind(start);
    if (!json_read_struct(reader, r, JsonCodec<Record>::fields())) return reader.status();
  }
  if (!reader.end()) return reader.status();
  return r;
}

Result<std::vector<Record>> parse_record_list_json(std::string_view text) {
  return json_parse<std::vector<Record>>(text);
}

}  // namespace vesk
