#include "model/record_json.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <optional>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "model/json_number.h"
#include "model/json_scan.h"
#include "model/record_list_split.h"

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

// The next member's key is `want`; reads the colon after it. Taken with
// the key's length known where it is called, the compact form's test is a
// few fixed-size compares, not a call.
bool next_key_written(JsonReader& r, std::string_view want) {
  bool has = false;
  std::string_view key;
  return r.next_key(has, key) && has && key == want && r.object_colon();
}
template <size_t N>
[[gnu::always_inline]] inline bool next_key_is(JsonReader& r, const char (&want)[N]) {
  const std::string_view key(want, N - 1);
  return r.take_plain_key(key) || next_key_written(r, key);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether byte c can continue a JSON number's text.
bool json_number_byte(char c) { return is_digit(c) || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'; }

// A JSON string at p that holds printable ASCII only, no escapes: its text,
// with p moved past the closing quote. False otherwise. Sixteen bytes are
// tested at a time where they are there to read: the link objects' ids and
// types, most of a frame, fit in one such test each.
bool scan_plain_string(const char*& p, const char* end, std::string_view& out) {
  if (p == end || *p != '"') return false;
  const char* const from = ++p;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), space = _mm_set1_epi8(0x20);
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Compared as signed bytes, those from 0x80 up are below 0x20 too.
    const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                      _mm_cmplt_epi8(v, space));
    if (const auto marks = static_cast<unsigned>(_mm_movemask_epi8(stop))) {
      p += std::countr_zero(marks);
      if (*p != '"') return false;
      out = std::string_view(from, static_cast<size_t>(p - from));
      ++p;
      return true;
    }
    p += 16;
  }
#endif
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

// One compact object at p, its members read by `member` (a member's key
// and value from p, p moved past them, the entry appended); p moved past
// its closing brace. False for anything else.
template <class ReadMember>
bool scan_object(const char*& p, const char* end, ReadMember member) {
  if (p == end || *p != '{') return false;
  ++p;
  if (p != end && *p == '}') {
    ++p;
    return true;
  }
  for (;;) {
    if (!member(p, end)) return false;
    if (p == end) return false;
    if (*p == '}') {
      ++p;
      return true;
    }
    if (*p++ != ',') return false;
  }
}

// One compact object of plain keys at p, each value read by `value`; p moved
// past its closing brace. False for anything else.
template <class Entry, class ReadValue>
bool scan_link_object(const char*& p, const char* end, std::vector<Entry>& out, ReadValue value) {
  out.clear();
  return scan_object(p, end, [&](const char*& q, const char* e) {
    Entry entry{};
    if (!scan_plain_string(q, e, entry.target) || q == e || *q != ':') return false;
    ++q;
    if (!value(q, e, entry)) return false;
    out.push_back(entry);
    return true;
  });
}

// The byte order of two targets, as std::string_view::compare gives its
// sign; ids of eight bytes or more nearly always differ in their first
// eight, compared as one big-endian word without a library call.
// The two sides of a record's links name the same targets, so equal ids
// are compared as often as different ones: ids of equal length up to 16
// bytes that agree in their first eight are settled by their last eight
// (the bytes the two words share are equal already).
int compare_targets(std::string_view a, std::string_view b) {
  if (a.size() >= 8 && b.size() >= 8) {
    uint64_t x, y;
    std::memcpy(&x, a.data(), 8);
    std::memcpy(&y, b.data(), 8);
    if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
    if (a.size() == b.size() && a.size() <= 16) {
      std::memcpy(&x, a.data() + a.size() - 8, 8);
      std::memcpy(&y, b.data() + b.size() - 8, 8);
      if (x == y) return 0;
      return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
    }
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
// The calling thread's lists of scanned links, looked up once per record:
// in a shared library every use of a thread-local variable can be a call.
struct ScannedLinks {
  std::vector<ScannedWeight> weights;
  std::vector<ScannedType> types;
};
[[gnu::noinline]] ScannedLinks& scanned_links() {
  static thread_local ScannedLinks links;
  return links;
}

#if defined(__SSE2__)
// ---- Links whose targets are all canonical ids ----------------------------
//
// The store's own records link only ids it made: twelve lower-case hex
// digits, each side in ascending order. Such a member's key is read as its
// number straight from sixteen bytes, the order is checked on numbers, and
// the entries are built from the numbers without the ids' texts. Anything
// else is left to the scan by texts below, which reads every form.

// The number of the canonical id in the member key at p (`"`, twelve
// lower-case hex digits, `"`, `:`), with 16 bytes at p to read; -1 for any
// other bytes.
[[gnu::always_inline]] inline int64_t canonical_key_at(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // Bytes from 0x80 up are negative as signed bytes: in neither range.
  const __m128i digit =
      _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
  const __m128i letter =
      _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('a' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('f' + 1)));
  const auto hex = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(digit, letter)));
  if ((hex & 0x1FFE) != 0x1FFE || p[0] != '"' || p[13] != '"' || p[14] != ':') return -1;
  // Each digit's value ('a'..'f' have 1..6 in their low bits), the quote
  // shifted out: byte i holds digit i.
  const __m128i nibbles = _mm_srli_si128(
      _mm_add_epi8(_mm_and_si128(v, _mm_set1_epi8(0x0F)), _mm_and_si128(letter, _mm_set1_epi8(9))), 1);
  // Pairs of digits into bytes, the first of each pair high: bytes 0..5
  // are the number's six bytes, the most significant first.
  const __m128i pairs = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(nibbles, _mm_set1_epi16(0x00FF)), 4),
                                     _mm_srli_epi16(nibbles, 8));
  const auto bytes = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_packus_epi16(pairs, pairs)));
  return static_cast<int64_t>(__builtin_bswap64(bytes) >> 16);
}

// A text of up to 16 bytes held to be compared with 16 bytes of input.
struct Memo16 {
  __m128i bytes = _mm_setzero_si128();
  unsigned mask = 0;  // a bit per byte held; 0: none held
  size_t n = 0;
  void hold(const char* p, size_t size) {
    alignas(16) char buf[16] = {};
    std::memcpy(buf, p, size);
    bytes = _mm_load_si128(reinterpret_cast<const __m128i*>(buf));
    mask = size == 16 ? 0xFFFF : (1u << size) - 1;
    n = size;
  }
  size_t size() const { return n; }
  // Whether the 16 bytes at p begin with the text held.
  bool begins(const char* p) const {
    const auto eq = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), bytes)));
    return mask && (eq & mask) == mask;
  }
};

struct CanonicalWeight {
  uint64_t number;
  float weight;
  const char* key;  // the member's key in the input
};
struct CanonicalType {
  uint64_t number;
  uint32_t type;  // interned
};

// Reads one compact object at p whose keys are canonical ids in ascending
// order, each key's number read by `key` (from p and the member's index,
// -1 for no canonical key) and each value by `value`; p moved past its
// closing brace. False for anything else, and where fewer than 16 bytes
// follow a key's start.
template <class Entry, class ReadKey, class ReadValue>
bool scan_canonical_object(const char*& p, const char* end, std::vector<Entry>& out, ReadKey key, ReadValue value) {
  out.clear();
  int64_t last = -1;
  return scan_object(p, end, [&](const char*& q, const char* e) {
    if (e - q < 16) return false;
    const int64_t number = key(q, out.size());
    if (number <= last) return false;  // not a canonical key, or out of order
    last = number;
    Entry entry;
    entry.number = static_cast<uint64_t>(number);
    if constexpr (requires { entry.key; }) entry.key = q;
    q += 15;
    if (!value(q, e, entry)) return false;
    out.push_back(entry);
    return true;
  });
}

struct CanonicalLinks {
  std::vector<CanonicalWeight> weights;
  std::vector<CanonicalType> types;
};
[[gnu::noinline]] CanonicalLinks& canonical_links() {
  static thread_local CanonicalLinks links;
  return links;
}

// Scans `{weights},"connection_types":{types}` at the reader's position
// into a record with no links, when every target is a canonical id and
// each side is in ascending order; false (the record and the reader
// untouched) otherwise.
bool read_links_canonical(JsonReader& r, Record& v) {
  CanonicalLinks& scanned = canonical_links();
  const std::string_view in = r.input();
  const char* const begin = in.data();
  const char* const end = begin + in.size();
  const char* p = begin + r.offset();
  // A record's links share a few weights and nearly always one type: the
  // texts of the last two weights read are held, with their values, and
  // the last type's; each is taken again where the same text comes next,
  // whole.
  Memo16 weight_text[2];
  float held_weight[2] = {0, 0};
  size_t older = 0;
  auto weight = [&](const char*& q, const char* e, CanonicalWeight& w) {
    if (e - q > 16) {
      for (size_t k = 0; k < 2; ++k) {
        if (weight_text[k].begins(q) && !json_number_byte(q[weight_text[k].size()])) {
          w.weight = held_weight[k];
          q += weight_text[k].size();
          return true;
        }
      }
    }
    // The scan reads a number exactly as the reader does, or declines.
    if (q == e || !(is_digit(*q) || *q == '-')) return false;
    const char* after = scan_json_f32(q, e, w.weight);
    if (!after) return false;
    if (after - q <= 15) {
      weight_text[older].hold(q, static_cast<size_t>(after - q));
      held_weight[older] = w.weight;
      older ^= 1;
    }
    q = after;
    return true;
  };
  Memo16 type_text;  // the quoted text
  uint32_t last_type = 0;
  auto type = [&](const char*& q, const char* e, CanonicalType& t) {
    if (e - q >= 16 && type_text.begins(q)) {
      t.type = last_type;
      q += type_text.size();
      return true;
    }
    const char* const from = q;
    std::string_view text;
    if (!scan_plain_string(q, e, text)) return false;
    last_type = InternedString(text).number();
    if (q - from <= 16) type_text.hold(from, static_cast<size_t>(q - from));
    t.type = last_type;
    return true;
  };
  const std::vector<CanonicalWeight>& weights = scanned.weights;
  const std::vector<CanonicalType>& types = scanned.types;
  // The types nearly always name the weights' targets in the same order:
  // a key whose bytes are those of the weight member at its index has that
  // member's number, without reading its digits again.
  size_t same_keys = 0;
  auto weight_key = [](const char* q, size_t) { return canonical_key_at(q); };
  auto type_key = [&](const char* q, size_t i) {
    if (i < weights.size()) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights[i].key));
      if ((_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)) & 0x7FFF) == 0x7FFF) {
        ++same_keys;
        return static_cast<int64_t>(weights[i].number);
      }
    }
    return canonical_key_at(q);
  };
  constexpr std::string_view kTypesKey = ",\"connection_types\":";
  if (!scan_canonical_object(p, end, scanned.weights, weight_key, weight)) return false;
  if (static_cast<size_t>(end - p) < kTypesKey.size() || std::string_view(p, kTypesKey.size()) != kTypesKey)
    return false;
  p += kTypesKey.size();
  if (!scan_canonical_object(p, end, scanned.types, type_key, type)) return false;
  r.skip_to(static_cast<size_t>(p - begin));

  RecordLinks& links = v.links();
  if (same_keys == weights.size() && same_keys == types.size()) {
    // Both sides name the same targets: one entry per pair.
    if (same_keys == 0) return true;
    links.reserve(same_keys);
    for (size_t i = 0; i < same_keys; ++i)
      links.append_ascending(LinkEntry{LinkTarget::of_canonical(weights[i].number), weights[i].weight,
                                       LinkEntry::kWeightBit | LinkEntry::kTypeBit | types[i].type});
    return true;
  }
  // Otherwise both sides merged in ascending order, into exactly the room
  // they take.
  size_t both = 0;
  for (size_t i = 0, j = 0; i < weights.size() && j < types.size();) {
    const uint64_t a = weights[i].number, b = types[j].number;
    both += a == b;
    i += a <= b;
    j += a >= b;
  }
  const size_t n = weights.size() + types.size() - both;
  if (n == 0) return true;
  links.reserve(n);
  size_t i = 0, j = 0;
  while (i < weights.size() || j < types.size()) {
    const uint64_t a = i < weights.size() ? weights[i].number : UINT64_MAX;
    const uint64_t b = j < types.size() ? types[j].number : UINT64_MAX;
    if (a == b) {
      links.append_ascending(LinkEntry{LinkTarget::of_canonical(a), weights[i].weight,
                                       LinkEntry::kWeightBit | LinkEntry::kTypeBit | types[j].type});
      ++i;
      ++j;
    } else if (a < b) {
      links.append_ascending(LinkEntry{LinkTarget::of_canonical(a), weights[i].weight, LinkEntry::kWeightBit});
      ++i;
    } else {
      links.append_ascending(LinkEntry{LinkTarget::of_canonical(b), 0.0f, LinkEntry::kTypeBit | types[j].type});
      ++j;
    }
  }
  return true;
}
#endif

bool read_links_scanned(JsonReader& r, Record& v) {
#if defined(__SSE2__)
  if (v.links().size() == 0 && read_links_canonical(r, v)) return true;
#endif
  ScannedLinks& scanned = scanned_links();
  std::vector<ScannedWeight>& weights = scanned.weights;
  std::vector<ScannedType>& types = scanned.types;
  const std::string_view in = r.input();
  const char* const begin = in.data();
  const char* const end = begin + in.size();
  const char* p = begin + r.offset();
  // A record's links share a few weights: the text of the last one read
  // and its value, taken again where the same text comes next, whole.
  std::string_view last_text;
  float last_weight = 0;
  auto weight = [&last_text, &last_weight](const char*& q, const char* e, ScannedWeight& w) {
    if (!last_text.empty() && static_cast<size_t>(e - q) > last_text.size() &&
        std::memcmp(q, last_text.data(), last_text.size()) == 0 && !json_number_byte(q[last_text.size()])) {
      w.weight = last_weight;
      q += last_text.size();
      return true;
    }
    // The scan reads a number exactly as the reader does, or declines.
    if (q == e || !(is_digit(*q) || *q == '-')) return false;
    const char* after = scan_json_f32(q, e, w.weight);
    if (!after) return false;
    last_text = std::string_view(q, static_cast<size_t>(after - q));
    last_weight = w.weight;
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

// A float member's value: in the compact form read by the scan, which
// reads a number exactly as the reader does or declines; the reader reads
// anything else.
bool read_f32_member(JsonReader& r, float& v) {
  const std::string_view in = r.input();
  const char* const p = in.data() + r.offset();
  const char* const end = in.data() + in.size();
  // Most of a record's floats are one digit, a point and one digit ("0.0",
  // "0.9", "1.0"): their values are read once, by the scan, into a table.
  static const std::array<float, 100> kTenths = [] {
    std::array<float, 100> t{};
    for (int i = 0; i < 100; ++i) {
      const char text[3] = {static_cast<char>('0' + i / 10), '.', static_cast<char>('0' + i % 10)};
      scan_json_f32(text, text + 3, t[static_cast<size_t>(i)]);
    }
    return t;
  }();
  if (r.ok() && end - p > 3 && is_digit(p[0]) && p[1] == '.' && is_digit(p[2]) && !json_number_byte(p[3])) {
    v = kTenths[static_cast<size_t>((p[0] - '0') * 10 + (p[2] - '0'))];
    r.skip_to(r.offset() + 3);
    return true;
  }
  if (r.ok() && p != end && (is_digit(*p) || *p == '-')) {
    if (const char* after = scan_json_f32(p, end, v)) {
      r.skip_to(static_cast<size_t>(after - in.data()));
      return true;
    }
  }
  return r.read_f32(v);
}

// The text of the last 64-bit float member read and its value: a record's
// last_activated is most often its created_at, the very same text, which
// is then not converted again.
struct HeldF64 {
  const char* text = nullptr;
  size_t size = 0;
  double value = 0;
};
bool read_f64_member(JsonReader& r, double& v, HeldF64& held) {
  const std::string_view in = r.input();
  const size_t from = r.offset();
  const char* const p = in.data() + from;
  if (r.ok() && held.size && in.size() - from > held.size && std::memcmp(p, held.text, held.size) == 0 &&
      !json_number_byte(p[held.size])) {
    v = held.value;
    r.skip_to(from + held.size);
    return true;
  }
  if (!r.read_f64(v)) return false;
  held = HeldF64{p, r.offset() - from, v};
  return true;
}

// The metadata object in the compact form of plain texts (printable ASCII,
// no escapes), scanned straight from the input into the map as its codec
// builds it: the entries gathered, moved into a list of exactly their
// number, sorted once. Any other form is read by the codec.
bool read_metadata_member(JsonReader& r, MetadataMap& m) {
  const std::string_view in = r.input();
  const char* const begin = in.data();
  const char* const end = begin + in.size();
  const char* p = begin + r.offset();
  std::vector<MetadataMap::value_type>& gathered = metadata_entries_scratch();
  gathered.clear();
  const bool plain = r.ok() && scan_object(p, end, [&gathered](const char*& q, const char* e) {
    std::string_view key, value;
    if (!scan_plain_string(q, e, key) || q == e || *q != ':' || !scan_plain_string(++q, e, value)) return false;
    gathered.emplace_back(CompactString(key), CompactString(value));
    return true;
  });
  if (!plain) {
    gathered.clear();
    return json_read(r, m);
  }
  r.skip_to(static_cast<size_t>(p - begin));
  m.assign_entries(std::vector<MetadataMap::value_type>(std::make_move_iterator(gathered.begin()),
                                                        std::make_move_iterator(gathered.end())));
  gathered.clear();
  m.shrink_to_fit();
  return true;
}

// Reads the record's members in the writer's form into v, which holds the
// defaults; false on anything else (v then holds part of the record, and
// the reader may hold an error: the caller rewinds both).
bool read_record_in_order(JsonReader& r, Record& v) {
  if (r.peek_char() != '{' || !r.begin_map("struct Record")) return false;
  HeldF64 held;
  const bool ok =
      next_key_is(r, "id") && json_read(r, v.id) && next_key_is(r, "content") && json_read(r, v.content) &&
      next_key_is(r, "level") && json_read(r, v.level) && next_key_is(r, "pinned") && json_read(r, v.pinned) &&
      next_key_is(r, "strength") && read_f32_member(r, v.strength) && next_key_is(r, "activation_count") &&
      json_read(r, v.activation_count) && next_key_is(r, "created_at") && read_f64_member(r, v.created_at, held) &&
      next_key_is(r, "last_activated") && read_f64_member(r, v.last_activated, held) && next_key_is(r, "valid_from") &&
      json_read(r, v.valid_from) && next_key_is(r, "valid_until") && json_read(r, v.valid_until) &&
      next_key_is(r, "superseded_at") && json_read(r, v.superseded_at) && next_key_is(r, "tags") &&
      json_read(r, v.tags) && next_key_is(r, "connections") &&
      (read_links_scanned(r, v) ||
       (json_read(r, v.connections) && next_key_is(r, "connection_types") && json_read(r, v.connection_types))) &&
      next_key_is(r, "content_type") && json_read(r, v.content_type) && next_key_is(r, "metadata") &&
      read_metadata_member(r, v.metadata) && next_key_is(r, "vesk_id") && json_read(r, v.vesk_id) &&
      next_key_is(r, "caused_by_id") && json_read(r, v.caused_by_id) && next_key_is(r, "namespace") &&
      json_read(r, v.namespace_) && next_key_is(r, "source_type") && json_read(r, v.source_type) &&
      next_key_is(r, "semantic_type") && json_read(r, v.semantic_type) && next_key_is(r, "activation_velocity") &&
      read_f32_member(r, v.activation_velocity) && next_key_is(r, "salience") && read_f32_member(r, v.salience) &&
      next_key_is(r, "confidence") && read_f32_member(r, v.confidence) && next_key_is(r, "support_mass") &&
      json_read(r, v.support_mass) && next_key_is(r, "conflict_mass") && json_read(r, v.conflict_mass) &&
      next_key_is(r, "volatility") && read_f32_member(r, v.volatility);
  if (!ok) return false;
  bool more = false;
  std::string_view key;
  if (!r.next_key(more, key) || more) return false;
  return r.end_map(true);
}

// ---- The link objects, written straight from the link entries -----------
//
// A store's records hold tens of links each, so the two link objects are
// most of a journal frame. In the compact form they are written here from
// the entries themselves: one pass per object, each member `"target":value`
// exactly as the views' codec writes it (the same escaping, the same float
// text), without a decoded entry and a writer call per member.

// Bytes of room one member takes in the stage at most, beside texts that
// are escaped or long (those are appended to the output directly).
constexpr size_t kPlainText = 64;
constexpr size_t kMemberRoom = 1 + 2 * (kPlainText + 2) + 1 + kJsonF32Room;

bool plain_short(std::string_view s) {
  return s.size() <= kPlainText && json_scan_plain(s.data(), 0, s.size()) == s.size();
}

// Stages members and appends them to `out` a stage at a time.
class MemberStage {
 public:
  explicit MemberStage(std::string& out) : out_(out) {}
  ~MemberStage() { flush(); }
  // Room for one more member.
  char* room() {
    if (static_cast<size_t>(stage_ + sizeof stage_ - p_) < kMemberRoom) flush();
    return p_;
  }
  void advance(char* to) { p_ = to; }
  void flush() {
    out_.append(stage_, static_cast<size_t>(p_ - stage_));
    p_ = stage_;
  }
  // Appends a text as a JSON string, escaped where it must be.
  char* put_string(char* p, std::string_view s) {
    if (plain_short(s)) {
      *p++ = '"';
      if (!s.empty()) std::memcpy(p, s.data(), s.size());
      p += s.size();
      *p++ = '"';
      return p;
    }
    p_ = p;
    flush();
    JsonWriter::append_json_string(out_, s);
    return p_;
  }

 private:
  std::string& out_;
  char stage_[4096];
  char* p_ = stage_;
};

// The member key of a link's target at p: `"target":`. A canonical id is
// written from its number, needing no escaping.
char* put_target_key(MemberStage& stage, char* p, const LinkTarget& target) {
  if (target.canonical()) {
    p[0] = '"';
    target.canonical_digits(p + 1);
    p[13] = '"';
    p[14] = ':';
    return p + 15;
  }
  const LinkTargetText text = target.text();
  p = stage.put_string(p, text.view());
  *p++ = ':';
  return p;
}

// Writes `{weights},"connection_types":{types}` for a writer that has just
// taken the key "connections". False, with nothing written, where the text
// would depend on the writer's style (pretty, or a weight with no JSON
// number): the views' codec writes those.
bool write_links_compact(JsonWriter& w, const RecordLinks& links) {
  if (w.pretty()) return false;
  const std::vector<LinkEntry>& entries = links.entries();
  for (const LinkEntry& e : entries)
    if ((e.bits & LinkEntry::kWeightBit) && !std::isfinite(e.weight)) return false;
  w.raw({});
  MemberStage stage(w.buffer());
  {
    char* p = stage.room();
    *p++ = '{';
    stage.advance(p);
  }
  // The text of the last weight written: a record's links repeat a few.
  uint32_t memo_bits = 0;
  char memo[kJsonF32Room] = {};
  size_t memo_size = 0;
  bool first = true;
  for (const LinkEntry& e : entries) {
    if (!(e.bits & LinkEntry::kWeightBit)) continue;
    char* p = stage.room();
    if (!first) *p++ = ',';
    first = false;
    p = put_target_key(stage, p, e.target);
    const uint32_t bits = std::bit_cast<uint32_t>(e.weight);
    if (memo_size == 0 || bits != memo_bits) {
      memo_size = static_cast<size_t>(write_json_f32(memo, e.weight) - memo);
      memo_bits = bits;
    }
    // A fixed-size copy (the stage has the room; bytes past the text are
    // overwritten by what follows).
    static_assert(kJsonF32MaxChars <= kJsonF32Room);
    std::memcpy(p, memo, kJsonF32MaxChars);
    stage.advance(p + memo_size);
  }
  constexpr std::string_view kTypesKey = "},\"connection_types\":{";
  {
    char* p = stage.room();
    std::memcpy(p, kTypesKey.data(), kTypesKey.size());
    stage.advance(p + kTypesKey.size());
  }
  first = true;
  uint32_t memo_type = LinkEntry::kNumberMask + 1;  // no type's number
  char memo_type_text[kPlainText + 2] = {};
  size_t memo_type_size = 0;  // 0: the memo's type is written through put_string
  for (const LinkEntry& e : entries) {
    if (!(e.bits & LinkEntry::kTypeBit)) continue;
    char* p = stage.room();
    if (!first) *p++ = ',';
    first = false;
    p = put_target_key(stage, p, e.target);
    // The quoted text of the last plain type written: a record's links
    // are nearly all of one or two types.
    const uint32_t type = e.bits & LinkEntry::kNumberMask;
    if (type != memo_type) {
      const std::string_view text = e.type().view();
      memo_type = type;
      memo_type_size = 0;
      if (plain_short(text)) {
        memo_type_text[0] = '"';
        if (!text.empty()) std::memcpy(memo_type_text + 1, text.data(), text.size());
        memo_type_text[text.size() + 1] = '"';
        memo_type_size = text.size() + 2;
      }
    }
    if (memo_type_size) {
      if (memo_type_size <= 16)
        std::memcpy(p, memo_type_text, 16);
      else
        std::memcpy(p, memo_type_text, memo_type_size);
      stage.advance(p + memo_type_size);
    } else {
      stage.advance(stage.put_string(p, e.type().view()));
    }
  }
  char* p = stage.room();
  *p++ = '}';
  stage.advance(p);
  return true;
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

namespace {

// The compact form of a record straight into the writer's buffer: once the
// object holds its first member, each further member is its text with a
// leading comma, exactly what the writer's own calls append. A float with
// no JSON number goes through the writer, which knows what it writes for
// one.
class CompactMembers {
 public:
  explicit CompactMembers(JsonWriter& w) : w_(w), out_(w.buffer()) {}

  void string(std::string_view k, std::string_view v) {
    head(k);
    JsonWriter::append_json_string(out_, v);
  }
  void boolean(std::string_view k, bool v) {
    head(k);
    out_.append(v ? "true" : "false");
  }
  void u64(std::string_view k, uint64_t v) {
    head(k);
    char buf[24];
    out_.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
  }
  void f32(std::string_view k, float v) {
    if (!std::isfinite(v)) {
      w_.key(k);
      w_.f32(v);
      return;
    }
    head(k);
    append_json_f32(out_, v);
  }
  void f64(std::string_view k, double v) {
    if (!std::isfinite(v)) {
      w_.key(k);
      w_.f64(v);
      return;
    }
    head(k);
    append_json_f64(out_, v);
  }
  void nullable_f64(std::string_view k, const std::optional<double>& v) {
    if (v) return f64(k, *v);
    head(k);
    out_.append("null");
  }
  void nullable_string(std::string_view k, const std::optional<std::string>& v) {
    if (v) return string(k, *v);
    head(k);
    out_.append("null");
  }
  void strings(std::string_view k, const std::vector<std::string>& v) {
    head(k);
    out_.push_back('[');
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) out_.push_back(',');
      JsonWriter::append_json_string(out_, v[i]);
    }
    out_.push_back(']');
  }

 private:
  // `,"k":` for a key that needs no escaping.
  void head(std::string_view k) {
    char buf[40];
    buf[0] = ',';
    buf[1] = '"';
    std::memcpy(buf + 2, k.data(), k.size());
    buf[k.size() + 2] = '"';
    buf[k.size() + 3] = ':';
    out_.append(buf, k.size() + 4);
  }

  JsonWriter& w_;
  std::string& out_;
};

void write_record_compact(JsonWriter& w, const Record& r) {
  w.begin_object();
  w.key("id");
  w.string(r.id);
  CompactMembers m(w);
  m.string("content", r.content);
  m.string("level", level_json_name(r.level));
  m.boolean("pinned", r.pinned);
  m.f32("strength", r.strength);
  m.u64("activation_count", r.activation_count);
  m.f64("created_at", r.created_at);
  m.f64("last_activated", r.last_activated);
  m.nullable_f64("valid_from", r.valid_from);
  m.nullable_f64("valid_until", r.valid_until);
  m.nullable_f64("superseded_at", r.superseded_at);
  m.strings("tags", r.tags);
  w.key("connections");
  if (!write_links_compact(w, r.links())) {
    json_write(w, r.connections);
    w.key("connection_types");
    json_write(w, r.connection_types);
  }
  m.string("content_type", r.content_type);
  w.key("metadata");
  json_write(w, r.metadata);
  m.nullable_string("vesk_id", r.vesk_id);
  m.nullable_string("caused_by_id", r.caused_by_id);
  m.string("namespace", r.namespace_);
  m.string("source_type", r.source_type);
  m.string("semantic_type", r.semantic_type);
  m.f32("activation_velocity", r.activation_velocity);
  m.f32("salience", r.salience);
  m.f32("confidence", r.confidence);
  m.u64("support_mass", r.support_mass);
  m.u64("conflict_mass", r.conflict_mass);
  m.f32("volatility", r.volatility);
  w.end_object();
}

}  // namespace

// Written member by member rather than through the field table: this is the
// hottest writer of the store (every journal frame). The compact form is
// written straight into the buffer.
void JsonCodec<Record>::write(JsonWriter& w, const Record& r) {
  if (!w.pretty()) return write_record_compact(w, r);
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
  if (!write_links_compact(w, r.links())) {
    json_write(w, r.connections);
    w.key("connection_types");
    json_write(w, r.connection_types);
  }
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

std::optional<Record> read_record_in_writer_form(std::string_view payload) {
  JsonReader reader(payload);
  Record r;
  if (!read_record_in_order(reader, r) || !reader.end()) return std::nullopt;
  return r;
}

std::optional<std::string_view> writer_form_record_id(std::string_view payload) {
  constexpr std::string_view kHead = R"({"id":")";
  if (!payload.starts_with(kHead)) return std::nullopt;
  const size_t end = payload.find('"', kHead.size());
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view id = payload.substr(kHead.size(), end - kHead.size());
  for (const char c : id) {
    if (c == '\\' || static_cast<unsigned char>(c) < 0x20) return std::nullopt;
  }
  // The next member follows: the id's string ended where the writer ends it.
  if (end + 1 >= payload.size() || payload[end + 1] != ',') return std::nullopt;
  return id;
}

Result<std::vector<Record>> parse_record_list_json(std::string_view text) {
  if (text.size() >= kParallelRecordListBytes) {
    // A large array is read on every core when it has the writer's form:
    // the array, with white space at most around it.
    const size_t open = text.find_first_not_of(" \t\n\r");
    const size_t last = text.find_last_not_of(" \t\n\r");
    if (open != std::string_view::npos && text[open] == '[' && text[last] == ']') {
      if (auto records = read_record_array_in_parallel(text.substr(open + 1, last - open - 1))) {
        return std::move(*records);
      }
    }
  }
  return json_parse<std::vector<Record>>(text);
}

}  // namespace vesk
