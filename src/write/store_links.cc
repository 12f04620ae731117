#include "write/store_links.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

#include "base/finite.h"
#include "index/prefetch.h"
#include "model/link_target.h"

namespace vesk {

namespace {

// Whether two ids are equal: ids of one store are mostly of one length, and
// their last eight bytes (random digits) tell nearly every pair apart
// without a call; a visit compares each candidate with every patch so far.
bool same_id(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.size() >= 8) {
    uint64_t x, y;
    std::memcpy(&x, a.data() + a.size() - 8, 8);
    std::memcpy(&y, b.data() + b.size() - 8, 8);
    if (x != y) return false;
  }
  return std::memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

void BackLinks::set(std::string_view record_id, float weight, std::string_view relation) {
  TypedConnectionPatch link{new_id_, weight, std::string(relation)};
  for (RecordPatch& p : patches_) {
    if (same_id(p.record_id, record_id)) {
      p.connections.front() = std::move(link);
      return;
    }
  }
  RecordPatch p;
  p.record_id = std::string(record_id);
  p.connections.push_back(std::move(link));
  patches_.push_back(std::move(p));
}

size_t BackLinks::connection_count(const Record& held) const {
  size_t n = held.connections.size();
  if (held.connections.contains(new_id_)) return n;
  for (const RecordPatch& p : patches_)
    if (same_id(p.record_id, held.id)) return n + 1;
  return n;
}

void link_causal_parent(Record& record, const RecordMap& map, BackLinks& back) {
  if (!record.caused_by_id) return;
  const std::string& parent = *record.caused_by_id;
  if (map.contains(parent)) back.set(parent, kCausalLinkWeight, kCausalRelation);
  record.set_connection(parent, kCausalLinkWeight, kCausalRelation);
}

namespace {

// Candidates are looked up this many at a time: the map lines, records and
// tag lists of a batch are fetched together, so their cache misses overlap
// instead of following one another.
constexpr size_t kVisitBatch = 16;

struct Candidate {
  std::string_view id;
  const Record* held = nullptr;
  uint64_t hash = 0;  // the map's hash of the id, taken once for the fetch and the lookup
};

// The first 8 bytes of an id as a big-endian number, zero-padded: for two
// ids of different heads, the heads compare as the texts do (bytes compared
// unsigned, a shorter text before its extensions).
uint64_t id_head(std::string_view id) {
  unsigned char b[8] = {};
  std::memcpy(b, id.data(), std::min<size_t>(id.size(), 8));
  uint64_t h = 0;
  for (unsigned char c : b) h = h << 8 | c;
  return h;
}

void fetch(std::span<Candidate> batch, const RecordMap& map) {
  for (Candidate& c : batch) {
    c.hash = RecordMap::key_hash(c.id);
    if (const void* p = map.probe_start_hashed(c.hash)) prefetch_line(p);
  }
  // The node each home entry names, with the record's lines the visit
  // reads, all asked for before any key is compared: the lookups below then
  // find their keys fetched instead of each waiting for its node in turn.
  // Where the home entry holds another key the lookup reads on as usual.
  for (const Candidate& c : batch) {
    const auto* node = map.home_node_hashed(c.hash);
    if (!node) continue;
    prefetch_line(&node->first);
    prefetch_line(&node->second.tags);
    prefetch_line(&node->second.connections);
    prefetch_line(&node->second.namespace_);
  }
  for (Candidate& c : batch) {
    c.held = map.find_value_hashed(c.id, c.hash);
    if (c.held && !c.held->tags.empty()) prefetch_line(c.held->tags.data());
  }
}

// The weight of an associative link to a record filed under `count` of the
// new record's tag occurrences.
float associative_weight(int count) { return std::min(0.2f + 0.15f * static_cast<float>(count), 0.8f); }

// Sets the links of the cache's entry for the record (which holds none), as
// the visit would have made them; false, with nothing set, without an
// entry.
bool link_from_cache(Record& record, TagLinkCache& cache) {
  const std::vector<std::string>& mine = record.tags;
  TagLinkCache::Entry* entry = cache.find(record.namespace_, mine.front());
  if (!entry) return false;
  // The visit passes over the record's own id; an entry holds ids of
  // records the map held, which a new record's id is not, so this only
  // guards a caller that hands in a held one.
  const LinkTarget::Probe self(record.id);
  for (const TagLinkCache::Linked& l : entry->linked)
    if (l.target.compare(self) == 0) return false;
  // The further tag occurrences that some linked record carries: the
  // entry's index of each, with how many times the record lists it. A
  // linked record is filed under the first tag and under each of these
  // it carries. The entry holds at most kMaxTags tags, so as many
  // distinct indexes.
  std::array<uint32_t, TagLinkCache::kMaxTags> times{};
  std::array<uint32_t, TagLinkCache::kMaxTags> key_buffer;
  size_t further = 0;
  for (size_t j = 1; j < mine.size(); ++j) {
    // Tags of one entry mostly differ in length or first byte: those are
    // compared before the bytes.
    const std::string_view tag = mine[j];
    const auto at = std::find_if(entry->tags.begin(), entry->tags.end(), [tag](const std::string& t) {
      return t.size() == tag.size() && (tag.empty() || (t[0] == tag[0] && std::memcmp(t.data(), tag.data(), tag.size()) == 0));
    });
    if (at == entry->tags.end()) continue;
    const auto index = static_cast<uint32_t>(at - entry->tags.begin());
    if (times[index]++ == 0) key_buffer[further++] = index;
  }
  // The weights depend on the further occurrences alone: a record of the
  // same ones as an earlier record shares that record's links. The key:
  // per tag, (its index << 16) | how many times, ascending.
  const std::span<uint32_t> key(key_buffer.data(), further);
  for (uint32_t& k : key) k = k << 16 | times[k];
  std::sort(key.begin(), key.end());
  const uint64_t key_hash = TagLinkCache::further_hash(key);
  for (const TagLinkCache::Made& m : entry->made) {
    if (m.further_hash == key_hash && std::ranges::equal(m.further, key)) {
      record.links() = m.links;
      return true;
    }
  }
  record.connections.reserve(record.connections.size() + entry->linked.size());
  const InternedString relation(kAssociativeRelation);
  const uint32_t bits = LinkEntry::kWeightBit | LinkEntry::kTypeBit | relation.number();
  for (const TagLinkCache::Linked& l : entry->linked) {
    int count = 1;
    for (const uint32_t k : key)
      if (l.tags >> (k >> 16) & 1) count += static_cast<int>(k & 0xffff);
    const auto weight = clamp_unit(associative_weight(count));
    if (!weight) continue;
    // Ascending and the links empty before: each one appended, as
    // set_connection would.
    record.links().append_ascending(LinkEntry{l.target, *weight, bits});
  }
  if (entry->made.size() < TagLinkCache::kMadeSets) {
    entry->made.push_back({std::vector<uint32_t>(key.begin(), key.end()), key_hash, record.links()});
  }
  return true;
}

}  // namespace

void link_associative_records(Record& record, const TagIndex& tags, const RecordMap& map, BackLinks& back,
                              TagLinkCache* cache) {
  if (record.tags.empty()) return;
  if (cache && record.connections.empty() && link_from_cache(record, *cache)) return;
  const std::vector<std::string>& mine = record.tags;
  // The links made are set on the record together once the visit ends: in
  // id order, into room reserved once, where setting each as it is made
  // would move the entries after it and grow both vectors step by step.
  // Each candidate is visited once, so the ids made are distinct.
  struct Made {
    LinkTarget::Probe id;  // parsed once, for the sort and the link's entry
    float weight;
    uint64_t head;  // the id's first 8 bytes, big-endian, zero-padded: orders as the id does
    const std::vector<std::string>* tags;  // the record's tags, while the visit may be kept
  };
  std::vector<Made> made;
  made.reserve(kMaxConnections);
  size_t holds = record.connections.size();
  // The links made are set after the visit, so only the links held before
  // it (the causal one at most) can already name a candidate.
  const bool held_before = holds > 0;
  // Whether the cache may keep what the visit makes: so far every link was
  // made under the first tag occurrence, to a record the map holds that
  // is full (it takes no link back).
  bool keepable = cache != nullptr && !held_before;
  // One candidate found under tag occurrence i; false once the record is full.
  auto visit = [&](size_t i, const Candidate& c) {
    // Whether the index files the candidate under a tag: asked of its own
    // tags when the map holds it (the index describes the same records),
    // else of the index.
    auto filed_under = [&](const std::string& tag) {
      return c.held ? std::find(c.held->tags.begin(), c.held->tags.end(), tag) != c.held->tags.end()
                    : tags.holds(c.id, tag);
    };
    // Once full the record takes no more links, and a candidate of another
    // namespace none; the cheap tests come first (the order changes which
    // candidates are looked at, never the links made).
    if (holds >= kMaxConnections) return false;
    if (c.held && c.held->namespace_ != record.namespace_) return true;
    // One membership test per tag occurrence: the count, and whether an
    // earlier occurrence filed it (then it was visited there). Occurrence i
    // found it, so it needs no test.
    int count = 1;
    for (size_t j = 0; j < mine.size(); ++j) {
      if (j == i || !filed_under(mine[j])) continue;
      if (j < i) return true;
      ++count;
    }
    const float weight = associative_weight(count);
    if (!held_before || !record.connections.contains(c.id)) ++holds;
    keepable = keepable && i == 0 && c.held && c.held->connections.size() >= kMaxConnections;
    made.push_back(Made{LinkTarget::Probe(c.id), weight, id_head(c.id), keepable ? &c.held->tags : nullptr});
    // Most records a popular tag names are full long before this one came.
    if (c.held && c.held->connections.size() < kMaxConnections && back.connection_count(*c.held) < kMaxConnections) {
      back.set(c.id, weight, kAssociativeRelation);
    }
    return true;
  };

  std::array<Candidate, kVisitBatch> batch;
  for (size_t i = 0; i < mine.size(); ++i) {
    size_t n = 0;
    bool full = false;
    auto run = [&] {
      fetch(std::span(batch.data(), n), map);
      for (size_t k = 0; k < n && !full; ++k) full = !visit(i, batch[k]);
      n = 0;
    };
    // The tag index passes over the records of other namespaces itself.
    tags.visit_ids_in(mine[i], record.namespace_, [&](std::string_view id) {
      if (id == record.id) return true;
      batch[n++] = Candidate{id};
      if (n == kVisitBatch) run();
      return !full;
    });
    if (n > 0 && !full) run();
    if (full) break;
  }

  if (made.empty()) return;
  // Ids of distinct heads are ordered by them without a text compare.
  std::sort(made.begin(), made.end(),
            [](const Made& a, const Made& b) { return a.head != b.head ? a.head < b.head : a.id.text < b.id.text; });
  record.connections.reserve(record.connections.size() + made.size());
  const InternedString relation(kAssociativeRelation);
  for (const Made& m : made) {
    // As Record::set_connection, in key order: each link above the last
    // is appended without a search.
    const auto weight = clamp_unit(m.weight);
    if (!weight) continue;
    record.links().set(m.id, *weight, relation);
  }
  // The visit stopped within the first tag's list: the links made there
  // are what every record of this namespace and first tag holding no link
  // makes, while the store changes by new records only.
  if (keepable && made.size() == kMaxConnections) {
    TagLinkCache::Entry entry;
    entry.namespace_ = record.namespace_;
    entry.first_tag = mine.front();
    entry.linked.reserve(made.size());
    for (const Made& m : made) {
      uint64_t carried = 0;
      for (const std::string& tag : *m.tags) {
        auto at = std::find(entry.tags.begin(), entry.tags.end(), tag);
        if (at == entry.tags.end()) {
          if (entry.tags.size() == TagLinkCache::kMaxTags) return;
          at = entry.tags.insert(entry.tags.end(), tag);
        }
        carried |= uint64_t{1} << (at - entry.tags.begin());
      }
      entry.linked.push_back(TagLinkCache::Linked{LinkTarget::of(m.id), carried});
    }
    cache->keep(std::move(entry));
  }
}

void follow_replacement(TagLinkCache& cache, const Record& before, const Record& next) {
  if (before.tags == next.tags && before.namespace_ == next.namespace_ && before.connections == next.connections) {
    return;
  }
  cache.drop_around(before.id, before.namespace_, before.tags);
}

void apply_back_links(RecordMap& map, const std::vector<RecordPatch>& patches) {
  for (const RecordPatch& p : patches) {
    Record* held = map.find_value(p.record_id);
    if (!held) continue;
    for (const TypedConnectionPatch& c : p.connections) held->set_connection(c.target_id, c.weight, c.relation);
  }
}

}  // namespace vesk
