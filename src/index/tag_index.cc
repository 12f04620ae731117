#include "index/tag_index.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include <tbb/parallel_for.h>

#include "base/heap_ahead.h"
#include "base/trace.h"
#include "index/prefetch.h"
#include "model/unicode_text.h"

namespace vesk {

bool TagIndex::add(std::string_view id, const std::vector<std::string>& tags, std::string_view namespace_) {
  if (tags.empty()) return !ids_.find(id);
  const size_t before = ids_.size();
  add_numbered(ids_.intern(id), tags, namespace_);
  return ids_.size() > before;
}

void TagIndex::add_all(std::span<const Entry> entries) {
  std::vector<std::string_view> ids;
  ids.reserve(entries.size());
  for (const Entry& e : entries)
    if (!e.tags->empty()) ids.push_back(e.id);
  std::vector<uint32_t> docs(ids.size());
  ids_.intern_all(ids, docs.data());
  // The per-document lists sized once, not grown a document at a time.
  if (!docs.empty()) {
    const size_t need = size_t{*std::max_element(docs.begin(), docs.end())} + 1;
    if (doc_tags_.size() < need) {
      doc_tags_.resize(need);
      doc_namespace_.resize(need);
    }
  }
  if (fill_side_by_side(entries, docs)) return;
  size_t k = 0;
  RecentLookups recent;
  for (const Entry& e : entries)
    if (!e.tags->empty()) add_numbered(docs[k++], *e.tags, e.namespace_, &recent);
}

bool TagIndex::fill_side_by_side(std::span<const Entry> entries, std::span<const uint32_t> docs) {
  // Below this the one-by-one fill is as quick as starting the threads.
  constexpr size_t kMinDocs = 8192;
  constexpr size_t kChunk = 2048;
  if (docs.size() < kMinDocs) return false;
  // Each document is filled by one thread only: the documents must be
  // distinct and hold no tags yet (a fresh index, as at an open).
  {
    std::vector<uint8_t> seen(doc_tags_.size(), 0);
    for (uint32_t d : docs)
      if (std::exchange(seen[d], 1) != 0 || !doc_tags_[d].empty()) return false;
  }
  std::vector<const Entry*> tagged;
  tagged.reserve(docs.size());
  for (const Entry& e : entries)
    if (!e.tags->empty()) tagged.push_back(&e);

  // What a chunk of documents found on its own: its distinct tags and
  // namespaces in the order first met, and each document's distinct tags
  // as numbers into the chunk's list.
  struct Chunk {
    std::vector<std::string_view> tags;
    std::vector<uint32_t> count;  // by tag of the chunk: its documents
    std::vector<std::string_view> namespaces;
    std::vector<uint32_t> doc_start;  // by document of the chunk, and one past
    std::vector<uint32_t> doc_tags;
    std::vector<uint32_t> doc_namespace;
    // Set by the merge: the index's entry and first place of each tag, and
    // each namespace's number.
    std::vector<std::pair<const std::string, TagDocs>*> entry;
    std::vector<uint32_t> first_at;
    std::vector<uint32_t> namespace_number;
  };
  const size_t chunks = (tagged.size() + kChunk - 1) / kChunk;
  std::vector<Chunk> found(chunks);
  tbb::parallel_for(size_t{0}, chunks, [&](size_t c) {
    Chunk& ch = found[c];
    const size_t begin = c * kChunk, end = std::min(tagged.size(), begin + kChunk);
    std::unordered_map<std::string_view, uint32_t> tag_number, namespace_number;
    ch.doc_start.reserve(end - begin + 1);
    ch.doc_namespace.reserve(end - begin);
    // Each document's tags (and its namespace's text) lie in its record, a
    // cache miss or two away: the lists some way ahead are fetched first,
    // then their texts, so that the misses of several documents overlap.
    constexpr size_t kAhead = 8;
    auto fetch_list = [&](size_t i) {
      prefetch_line(tagged[i]->tags);
      prefetch_line(tagged[i]->namespace_.data());
    };
    auto fetch_tags = [&](size_t i) { prefetch_line(tagged[i]->tags->data()); };
    for (size_t i = begin; i < std::min(end, begin + 2 * kAhead); ++i) fetch_list(i);
    for (size_t i = begin; i < std::min(end, begin + kAhead); ++i) fetch_tags(i);
    for (size_t i = begin; i < end; ++i) {
      if (i + 2 * kAhead < end) fetch_list(i + 2 * kAhead);
      if (i + kAhead < end) fetch_tags(i + kAhead);
      const Entry& e = *tagged[i];
      auto [ns, new_ns] = namespace_number.try_emplace(e.namespace_, static_cast<uint32_t>(ch.namespaces.size()));
      if (new_ns) ch.namespaces.push_back(e.namespace_);
      ch.doc_namespace.push_back(ns->second);
      const size_t start = ch.doc_tags.size();
      ch.doc_start.push_back(static_cast<uint32_t>(start));
      for (const std::string& tag : *e.tags) {
        auto [t, new_tag] = tag_number.try_emplace(tag, static_cast<uint32_t>(ch.tags.size()));
        if (new_tag) {
          ch.tags.push_back(tag);
          ch.count.push_back(0);
        }
        // A tag given twice to a document is filed once.
        if (std::find(ch.doc_tags.begin() + start, ch.doc_tags.end(), t->second) != ch.doc_tags.end()) continue;
        ch.doc_tags.push_back(t->second);
        ++ch.count[t->second];
      }
    }
    ch.doc_start.push_back(static_cast<uint32_t>(ch.doc_tags.size()));
  });

  // The chunks in document order: tags and namespaces enter the maps in the
  // order the one-by-one fill meets them, and each chunk's documents take
  // the places after those of the chunks before it.
  std::unordered_map<TagDocs*, size_t> filled;
  for (Chunk& ch : found) {
    ch.entry.resize(ch.tags.size());
    ch.first_at.resize(ch.tags.size());
    for (size_t t = 0; t < ch.tags.size(); ++t) {
      auto it = tags_.find(ch.tags[t]);
      if (it == tags_.end()) it = tags_.emplace(std::string(ch.tags[t]), TagDocs{}).first;
      ch.entry[t] = &*it;
      auto total = filled.try_emplace(&it->second, it->second.docs.size()).first;
      ch.first_at[t] = static_cast<uint32_t>(total->second);
      total->second += ch.count[t];
    }
    ch.namespace_number.resize(ch.namespaces.size());
    for (size_t n = 0; n < ch.namespaces.size(); ++n) {
      auto known = namespace_numbers_.find(ch.namespaces[n]);
      if (known == namespace_numbers_.end()) {
        known = namespace_numbers_
                    .emplace(std::string(ch.namespaces[n]), static_cast<uint32_t>(namespace_numbers_.size()))
                    .first;
      }
      ch.namespace_number[n] = known->second;
    }
  }
  for (auto& [under, total] : filled) {
    under->docs.resize(total);
    under->slots.resize(total);
  }
  tbb::parallel_for(size_t{0}, chunks, [&](size_t c) {
    Chunk& ch = found[c];
    std::vector<uint32_t>& next_at = ch.first_at;
    const size_t begin = c * kChunk;
    for (size_t i = 0; i + 1 < ch.doc_start.size(); ++i) {
      const uint32_t d = docs[begin + i];
      doc_namespace_[d] = ch.namespace_number[ch.doc_namespace[i]];
      DocTags& mine = doc_tags_[d];
      // A small block for every document on every thread (base/heap_ahead.h).
      grow_heap_ahead((ch.doc_start[i + 1] - ch.doc_start[i]) * sizeof(TagPlace) + 16);
      mine.reserve(ch.doc_start[i + 1] - ch.doc_start[i]);
      for (uint32_t k = ch.doc_start[i]; k < ch.doc_start[i + 1]; ++k) {
        const uint32_t t = ch.doc_tags[k];
        const uint32_t at = next_at[t]++;
        TagDocs& under = ch.entry[t]->second;
        under.docs[at] = d;
        under.slots[at] = static_cast<uint32_t>(mine.size());
        mine.push_back(TagPlace{&ch.entry[t]->first, at});
      }
    }
  });
  return true;
}

void TagIndex::add_numbered(uint32_t d, const std::vector<std::string>& tags, std::string_view namespace_,
                            RecentLookups* recent) {
  if (doc_tags_.size() <= d) {
    doc_tags_.resize(d + 1);
    doc_namespace_.resize(d + 1);
  }
  if (recent && recent->namespace_number && recent->namespace_ == namespace_) {
    doc_namespace_[d] = *recent->namespace_number;
  } else {
    auto known = namespace_numbers_.find(namespace_);
    if (known == namespace_numbers_.end()) {
      known =
          namespace_numbers_.emplace(std::string(namespace_), static_cast<uint32_t>(namespace_numbers_.size())).first;
    }
    doc_namespace_[d] = known->second;
    if (recent) {
      recent->namespace_ = known->first;
      recent->namespace_number = &known->second;
    }
  }
  DocTags& mine = doc_tags_[d];
  mine.reserve(mine.size() + tags.size());
  for (const std::string& tag : tags) {
    std::pair<const std::string, TagDocs>* entry = nullptr;
    std::pair<const std::string, TagDocs>** slot = nullptr;
    if (recent) {
      const size_t n = tag.size();
      const size_t h = n == 0 ? 0
                              : (n * 31 + static_cast<unsigned char>(tag[0]) * 7 +
                                 static_cast<unsigned char>(tag[n / 2]) * 3 + static_cast<unsigned char>(tag[n - 1]));
      slot = &recent->tags[h % std::size(recent->tags)];
      if (*slot && (*slot)->first == tag) entry = *slot;
    }
    if (!entry) {
      auto it = tags_.find(tag);
      if (it == tags_.end()) it = tags_.emplace(tag, TagDocs{}).first;
      entry = &*it;
      if (slot) *slot = entry;
    }
    const std::string* key = &entry->first;
    if (std::any_of(mine.begin(), mine.end(), [key](const TagPlace& p) { return p.key == key; })) continue;
    TagDocs& under = entry->second;
    under.slots.push_back(static_cast<uint32_t>(mine.size()));
    mine.push_back(TagPlace{key, static_cast<uint32_t>(under.docs.size())});
    under.docs.push_back(d);
  }
}

void TagIndex::remove(std::string_view id) {
  const auto d = ids_.find(id);
  if (!d) return;
  const DocTags& mine = doc_tags_[*d];
  for (const TagPlace& place : mine) {
    auto it = tags_.find(*place.key);
    TagDocs& under = it->second;
    const uint32_t at = place.at;
    if (at + 1 < under.docs.size()) {
      under.docs[at] = under.docs.back();
      under.slots[at] = under.slots.back();
      doc_tags_[under.docs[at]][under.slots[at]].at = at;
    }
    under.docs.pop_back();
    under.slots.pop_back();
    if (under.docs.empty()) tags_.erase(it);
  }
  doc_tags_[*d] = DocTags{};
  ids_.release(*d);
}

std::vector<std::string> TagIndex::ids_with(std::string_view tag) const {
  std::vector<std::string> out;
  auto it = tags_.find(tag);
  if (it != tags_.end())
    for (uint32_t d : it->second.docs) out.emplace_back(ids_.id(d));
  return out;
}

bool TagIndex::holds(std::string_view id, std::string_view tag) const {
  const auto d = ids_.find(id);
  if (!d) return false;
  for (const TagPlace& place : doc_tags_[*d])
    if (*place.key == tag) return true;
  return false;
}

std::vector<std::string> tag_query_tokens(std::string_view query) {
  std::vector<std::string> out;
  size_t start = std::string_view::npos;
  for (size_t i = 0; i < query.size();) {
    const size_t at = i;
    const bool space = is_unicode_white_space(next_code_point(query, i));
    if (!space && start == std::string_view::npos) start = at;
    if (space && start != std::string_view::npos) {
      out.push_back(to_lower_full(query.substr(start, at - start)));
      start = std::string_view::npos;
    }
  }
  if (start != std::string_view::npos) out.push_back(to_lower_full(query.substr(start)));
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

RankedList collect_tags(const TagIndex& index, const RecordLookup& records, std::string_view query, size_t top_k,
                        std::span<const std::string> namespaces) {
  VESK_SPAN(span, "collect_tags", "vesk::recall", trace::Level::Info, trace::field("top_k", top_k));
  RankedList out;
  if (top_k == 0) return out;
  const std::vector<std::string> q = tag_query_tokens(query);
  if (q.empty()) return out;
  // Matched query tokens per document (each token counts once: q is a set).
  std::vector<std::pair<uint32_t, uint32_t>> matched;  // (document, |M|)
  {
    std::vector<uint32_t> docs;
    for (const std::string& token : q) {
      auto it = index.tags_.find(token);
      if (it != index.tags_.end()) docs.insert(docs.end(), it->second.docs.begin(), it->second.docs.end());
    }
    std::sort(docs.begin(), docs.end());
    for (size_t i = 0; i < docs.size();) {
      size_t j = i;
      while (j < docs.size() && docs[j] == docs[i]) ++j;
      matched.emplace_back(docs[i], static_cast<uint32_t>(j - i));
      i = j;
    }
  }
  std::vector<RecallHit> hits;
  std::vector<std::string> extra;  // the record's lower-cased tags that are not query tokens
  for (const auto& [d, m] : matched) {
    const Record* r = records(index.ids_.id(d));
    if (!r || !record_visible(*r, namespaces)) continue;
    extra.clear();
    for (const std::string& tag : r->tags) {
      std::string lowered = to_lower_full(tag);
      if (std::binary_search(q.begin(), q.end(), lowered)) continue;
      if (std::find(extra.begin(), extra.end(), lowered) == extra.end()) extra.push_back(std::move(lowered));
    }
    const size_t distinct = q.size() + extra.size();  // |L u Q|, never 0
    hits.push_back(RecallHit{static_cast<float>(m) / static_cast<float>(distinct), content_hash(r->content), &r->id});
  }
  return top_hits_in_recall_order(hits, top_k);
}

}  // namespace vesk
