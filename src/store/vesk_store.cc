// The store road: the one way a new record enters a store (Vesk::store...),
// and the plain reads of the record map (get, count).
//
// The road in order: check the arguments (store_request.h); check the causal
// parent; classify claim certainty and outcome (callbacks, no lock held);
// add guard tags; then, under the taxonomy's read lock: the actionability
// proposal, the exact-duplicate check (a twin is touched and returned), the
// record build with its confidence and provenance stamp, and last its level
// (automatic promotion, identity phrases). The n-gram novelty check that
// promotion asks is made beside all of that from the start of the road, on
// the seam's second side thread, or on the first before the record's
// general-range SDR where there is no second, or on this thread if no side
// thread has begun it where the level is settled; it reads only the content
// and the n-gram index. The SDR (made under no lock of the record map; where
// the one side thread is still on the check when the level is settled, this
// thread makes its positions there, and its packed form too while the check
// still runs, rather than wait) is joined only where
// the record log entry needs it, after this thread has taken the record
// map's lock and linked the record
// (a level in the core range has its second SDR made beside the linking the
// same way); the record is handed
// to the record-change seam (record_changes.h), which makes it durable (record log,
// journal) and findable (the map and every index), stores the embedding,
// writes the audit entry and clears both recall caches. Under the seam's
// hold of the record map the record is linked to its causal parent and to the
// records that share its tags (write/store_links.h; the latter from the seam's
// tag-link cache when it holds them, which the road's batches keep by
// changing nothing else but by replacing records, which the cache follows);
// the other halves of those links are journaled with it, so a reopened store
// holds both. Last, the structural relations of its namespace are inferred
// (vesk_relations.cc).
//
// Under the seam's hold of the record map's write lock the fresh id is
// checked once more: a collision of random ids draws a new id instead of
// replacing a record, and the journal's frame order is the map's insertion
// order, so a reopened store iterates its records as the running one did.
#include <algorithm>
#include <cmath>
#include <thread>
#include <utility>

#include "audit/audit_action.h"
#include "base/claimed_piece.h"
#include "base/heap_trim.h"
#include "base/trace.h"
#include "index/packed_text_sdr.h"
#include "model/record_json.h"
#include "store/store_span_fields.h"
#include "store/vesk.h"
#include "write/supersession_mark.h"
#include "write/claim_certainty.h"
#include "write/claim_rules.h"
#include "write/exact_duplicate.h"
#include "write/guard_patterns.h"
#include "write/ingress_stamp.h"
#include "write/security_profile.h"
#include "write/store_derivations.h"
#include "write/store_links.h"

namespace vesk {

// ---- Hooks of the derivations and links built elsewhere -----------------------

std::optional<ClaimCertainty> Vesk::classify_certainty(std::string_view text) const {
  return vesk::classify_certainty(callbacks_.claim_classifier, flags_.claim_rules.load(), text);
}

std::optional<OutcomePolarity> Vesk::classify_outcome(std::string_view text) const {
  return call_outcome_classifier(callbacks_.outcome_classifier, text);
}

std::vector<RecordPatch> Vesk::link_new_record(Record& r, RecordChanges::Batch& batch) const {
  BackLinks back(r.id);
  link_causal_parent(r, batch.map(), back);
  {
    auto tags = batch.indexes().tags.read();
    link_associative_records(r, *tags, batch.map(), back, batch.tag_links(tags));
  }
  return std::move(back).patches();
}

Result<std::string> Vesk::draw_record_id() const { return id_source_ ? id_source_() : new_record_id(env_); }

// ---- The road ------------------------------------------------------------------

Result<Record> Vesk::store_with_channel(StoreRequest request) {
  VESK_SPAN(span, "store_with_channel", "vesk::vesk", trace::Level::Info, tags_field(request.tags),
            trace::field("pin", request.pin), trace::field("content_type", request.content_type),
            trace::field("source_type", request.source_type), trace::field("deduplicate", request.deduplicate),
            trace::empty("caused_by_id"), trace::field("channel", request.channel),
            trace::field("auto_promote", request.auto_promote), trace::field("semantic_type", request.semantic_type));
  request.caused_by_id.reset();
  request.valid_from.reset();
  request.valid_until.reset();
  request.authority = WriteAuthority::External;
  return store_with_channel_and_validity(std::move(request));
}

Result<std::string> Vesk::store(StoreRequest request) {
  request.authority = WriteAuthority::External;
  // Checked on the road too; here first, so that it keeps its kind.
  VESK_RETURN_IF_ERROR(check_no_supersession_mark(request.metadata ? &*request.metadata : nullptr));
  auto stored = store_road(std::move(request), nullptr);
  if (!stored.ok()) return stored.status().as(ErrorKind::Runtime);
  return stored;
}

Result<Record> Vesk::store_with_channel_and_validity(StoreRequest request) {
  Record stored;
  auto id = store_road(std::move(request), &stored);
  if (!id.ok()) return id.status();
  return stored;
}

Result<std::string> Vesk::store_road(StoreRequest request, Record* copy) {
  // Every entry of the road runs inside this span, from before the first
  // check to the return, whatever the outcome.
  VESK_SPAN(span, "store_with_channel_and_validity", "vesk::vesk", trace::Level::Info, tags_field(request.tags),
            trace::field("pin", request.pin), trace::field("content_type", request.content_type),
            trace::field("source_type", request.source_type), trace::field("deduplicate", request.deduplicate),
            trace::field("caused_by_id", request.caused_by_id), trace::field("channel", request.channel),
            trace::field("auto_promote", request.auto_promote), trace::field("semantic_type", request.semantic_type),
            trace::field("valid_from", request.valid_from), trace::field("valid_until", request.valid_until),
            trace::field("authority", write_authority_name(request.authority)));
  // The whole road under one hold of the lifecycle gate: a close waits for
  // the record and the relations inferred after it, rather than refuse the
  // second change once the first is made.
  LifecycleGate::Hold open = lifecycle_.hold();
  if (!open) return store_closed_error();
  // The road offers the side thread several lists in turn.
  SideWorker::Expecting lists_to_come(changes_->side_worker());
  SideWorker::Expecting look_ahead_to_come(changes_->look_ahead_worker());
  SideWorker::Expecting packing_to_come(changes_->packing_worker());
  auto resolved = resolve_store_request(std::move(request));
  if (!resolved.ok()) return resolved.status();
  ResolvedStore& s = *resolved;

  // Made beside this thread while it checks and builds the record, in this
  // order where the check has a side thread of its own (else the check
  // comes first; below): the text's SDR in the general range and its packed form, as the
  // record log's scan would cache it (packed_text_sdr.h), which every new
  // record keeps whatever level it settles at, joined only where the record
  // log entry needs it (persist_new_record), so that it also overlaps the linking
  // under the record map's lock; then the text's n-gram signature (kept for
  // the n-gram insert) and, for a record to be promoted, whether an indexed
  // record is near the content, asked as "is there a neighbour that close"
  // rather than by ranking them all (nothing this thread does before the
  // verdict is read changes the n-gram index). This thread needs the second
  // where the level is settled: it makes it itself unless the side thread
  // has begun it by then, and then awaits it. Both read only the content and
  // the n-gram index. A store that touches a duplicate instead skips the
  // pieces not begun.
  static const int kPositions = promotion_match_positions();
  bool near = false;
  NgramIndex::TextSignature signature;
  ClaimedPiece novelty;
  TextFilings& filings = changes_->text_filings();
  const auto sign_and_compare = [&filings, &near, &signature, promote = s.auto_promote,
                                 content = std::string_view(s.content)] {
    NgramIndex::sign(content, signature);
    if (promote) near = filings.ngram_has_match_of_at_least(signature, kPositions);
  };
  RecordChanges::NewRecord general;
  std::atomic<bool> unwanted{false};
  // The packed form is made on a third thread where there is one, beside
  // the positions on the first: it hashes the text a second time, but the
  // two are done sooner than both from one hashing on one thread (13 and 15
  // us against 23 for a 200-character text), and that piece is what this
  // thread waits for on long texts. Whichever thread claims the packing
  // first makes it: the third, whose list is offered first, or else the
  // first side thread, which then makes both from one hashing (or, with no
  // third, this thread while it waits for the check; below).
  std::atomic<bool> packing_claimed{false};
  std::atomic<bool> sdr_claimed{false};
  SideTasks packing(changes_->packing_worker(), 1,
                    [this, &general, &unwanted, &packing_claimed, content = std::string_view(s.content)](uint32_t) {
                      if (unwanted.load(std::memory_order_relaxed)) return;
                      if (packing_claimed.exchange(true, std::memory_order_relaxed)) return;
                      general.packed = pack_text_sdr(indexes_.sdr_encoder, content, SdrRange::General);
                    });
  // The same novelty piece offered to the second side thread, which takes it
  // at once while the first encodes the SDR: whichever thread claims it
  // first makes it, and the first side thread then finds it claimed. Once
  // it is made, that thread files the texts of the stores before this one
  // in the n-gram index, which the filing thread then leaves to it: the
  // check does not wait for those filings, and they are done by the next
  // store's check. A list the second side thread did not take runs on this
  // thread at its join, when the check is long made: the filings are then
  // left to the filing thread, which this store does not hold up with them.
  SideTasks look_ahead(changes_->look_ahead_worker(), 1,
                       [&novelty, &sign_and_compare, &unwanted, &filings, caller = std::this_thread::get_id()](uint32_t) {
                         if (!unwanted.load(std::memory_order_relaxed)) novelty.run(sign_and_compare);
                         if (std::this_thread::get_id() != caller) filings.file_ngram_lane();
                       });
  // With no second side thread (fewer processors, or another store holds
  // it), the first takes the check before the SDR: this thread needs the
  // check first, where the level is settled, and the SDR only once it has
  // linked the record under the map's lock, so the first side thread makes
  // the check while this one builds the record, rather than this one making
  // it while the first encodes.
  const uint32_t novelty_piece = look_ahead.posted() ? 1 : 0;
  SideTasks early(changes_->side_worker(), 2,
                  [this, &novelty, &sign_and_compare, &general, &unwanted, &packing_claimed, &sdr_claimed,
                   novelty_piece, content = std::string_view(s.content)](uint32_t i) {
                    if (unwanted.load(std::memory_order_relaxed)) return;
                    if (i == novelty_piece) {
                      novelty.run(sign_and_compare);
                      return;
                    }
                    if (sdr_claimed.exchange(true, std::memory_order_acq_rel)) {
                      // The storing thread made the positions where the level
                      // is settled: the packed form is left.
                      if (!packing_claimed.exchange(true, std::memory_order_relaxed))
                        general.packed = pack_text_sdr(indexes_.sdr_encoder, content, SdrRange::General);
                      return;
                    }
                    if (packing_claimed.exchange(true, std::memory_order_relaxed)) {
                      general.sdr = std::make_shared<const Sdr>(
                          encode_sdr(indexes_.sdr_encoder, content, SdrRange::General, SdrCase::Fold));
                      return;
                    }
                    PackedTextSdr made = encode_and_pack_text_sdr(indexes_.sdr_encoder, content, SdrRange::General);
                    general.sdr = std::move(made.sdr);
                    general.packed = std::move(made.packed);
                  });
  std::optional<TextFilings::NgramFiledByStores> ngram_filed_here;
  if (look_ahead.posted()) ngram_filed_here.emplace(filings);

  if (s.caused_by_id) {
    auto map = records_.records.read();
    auto parent = map->find(*s.caused_by_id);
    if (parent == map->end()) return Status::Runtime("Causal parent record not found");
    if (parent->second.namespace_ != s.namespace_) {
      return Status::Runtime("Causal parent must belong to the same namespace");
    }
  }

  // The callbacks run before any store lock is taken.
  std::optional<ClaimCertainty> certainty;
  std::optional<OutcomePolarity> outcome;
  if (s.classifiable()) {
    certainty = classify_certainty(s.content);
    if (!s.metadata.contains("outcome")) outcome = classify_outcome(s.content);
  }

  GuardScan scan(s.content);
  tag_sensitive_content(scan, s.tags);

  // Under the taxonomy's read lock until the record's tags are final.
  std::optional<Record> twin;
  auto built = config_.read_taxonomy([&](const TagTaxonomy& taxonomy) -> Result<Record> {
    auto actionable = classify_actionability(scan, s.tags, s.channel, taxonomy.sensitive_tags);

    if (s.duplicate_eligible()) {
      auto touched = touch_exact_duplicate(s);
      if (!touched.ok()) return touched.status();
      if (*touched) {
        twin = std::move(**touched);
        return Record{};
      }
    }

    // Built at the requested level; the level is settled last (below).
    auto made = new_record(s.content, s.level, env_);
    if (!made.ok()) return made.status();
    Record r = std::move(made).value();
    if (id_source_) {
      auto id = draw_record_id();
      if (!id.ok()) return id.status();
      r.id = std::move(id).value();
    }
    r.pinned = s.pin;
    r.tags = std::move(s.tags);
    r.content_type = std::move(s.content_type);
    r.source_type = std::move(s.source_type);
    r.confidence = store_confidence(r.source_type, certainty);
    r.metadata = std::move(s.metadata);
    if (outcome) r.metadata.insert_or_assign("outcome", *outcome == OutcomePolarity::Positive ? "positive" : "negative");
    if (certainty) r.metadata.insert_or_assign("claim_certainty", std::string(claim_certainty_label(*certainty)));
    r.caused_by_id = std::move(s.caused_by_id);
    r.namespace_ = std::move(s.namespace_);
    r.semantic_type = std::move(s.semantic_type);
    VESK_RETURN_IF_ERROR(validate_validity_window(s.valid_from, s.valid_until));
    r.valid_from = s.valid_from;
    r.valid_until = s.valid_until;

    config_.read_trust([&](const TrustConfig& trust) {
      stamp_provenance_metadata(r.metadata, s.channel, r.tags, taxonomy, trust, env_.now());
    });
    if (s.channel) r.metadata.try_emplace("channel", *s.channel);
    for (auto& [key, value] : actionable) r.metadata.try_emplace(key, std::move(value));
    // The stamps grew the map step by step; the record keeps only its entries.
    r.metadata.shrink_to_fit();

    if (s.auto_promote && novelty_piece == 0) {
      // With the check first on the one side thread, this thread makes the
      // SDR's positions itself while the check runs there, rather than wait
      // for the check and find the SDR still to make at its join. The packed
      // form, from a hashing of its own, is left to the side thread, which
      // takes it once the check is made, while this one links the record;
      // unless the check is still running once the positions are made: this
      // thread would only wait for it, and packs meanwhile. With no side
      // thread (the list not taken), this thread does the whole list here,
      // the SDR from one hashing.
      if (!early.posted()) {
        early.join();
      } else if (!sdr_claimed.exchange(true, std::memory_order_acq_rel)) {
        general.sdr =
            std::make_shared<const Sdr>(encode_sdr(indexes_.sdr_encoder, s.content, SdrRange::General, SdrCase::Fold));
        if (!novelty.done() && !packing_claimed.exchange(true, std::memory_order_relaxed))
          general.packed = pack_text_sdr(indexes_.sdr_encoder, s.content, SdrRange::General);
      }
    }
    if (s.auto_promote) {
      novelty.await(sign_and_compare);
      auto map = records_.records.read();
      // Novel unless the best n-gram neighbour scores 0.2 or more.
      if (map->size() >= kPromotionMinRecords && !near) r.level = promoted_level(r.level, std::nullopt);
    }
    if (certainty == ClaimCertainty::Asserted && !s.level_given &&
        has_identity_phrase(normalize_claim_text(s.content))) {
      r.level = Level::Identity;
    }
    return r;
  });
  if (!built.ok() || twin) unwanted.store(true, std::memory_order_relaxed);
  if (!built.ok()) return built.status();
  if (twin) {
    std::string id = twin->id;
    if (copy) *copy = std::move(*twin);
    return id;
  }
  novelty.await(sign_and_compare);
  return persist_new_record(std::move(built).value(), copy, signature, general, [&early, &packing] {
    early.join();
    packing.join();
  });
}

// The duplicate check and touch, under the record map's write lock for the
// whole of it (the seam's batch). The candidates come from the content index;
// of the twins among them the one first in the map's iteration order is
// touched, as a scan of the map in order would find it.
Result<std::optional<Record>> Vesk::touch_exact_duplicate(const ResolvedStore& s) {
  const double now = env_.now_seconds();
  return changes_->apply([&](RecordChanges::Batch& batch) -> Result<std::optional<Record>> {
    // Nothing changed, or a twin replaced: the tag-link cache follows it.
    batch.keeps_tag_links();
    const RecordMap& map = batch.map();
    const DuplicateProbe probe{s.namespace_,  s.content,     s.source_type,   s.semantic_type,
                               s.valid_from,  s.valid_until, &s.caused_by_id, &s.metadata};
    RecordMap::const_iterator found = map.end();
    {
      auto index = records_.duplicates.write();
      for (const std::string& id : index->candidates(s.content)) {
        auto it = map.find(id);
        if (it == map.end() || !is_exact_duplicate(it->second, probe)) continue;
        if (found == map.end() || map.order(it) < map.order(found)) found = it;
      }
    }
    if (found == map.end()) return std::optional<Record>();
    Record touched = found->second;
    touch_duplicate(touched, now, s.pin, s.tags);
    VESK_RETURN_IF_ERROR(batch.replace(touched));
    return std::optional<Record>(std::move(touched));
  });
}

Result<std::string> Vesk::persist_new_record(Record r, Record* copy, const NgramIndex::TextSignature& signature,
                                             RecordChanges::NewRecord& general,
                                             const std::function<void()>& join_general) {
  // A level whose SDR lies in the core range needs that one too. It is made
  // and packed beside this thread (the seam's side thread takes it unless it
  // has not begun by the join) while this one takes the record map's lock,
  // checks the id and links the record: it takes no lock and reads only the
  // content and level, which linking leaves alone. The record log entry is
  // the first to need it. The side thread takes one list at a time, so the
  // general SDR is joined first then; else it is joined where the level's
  // would be.
  const SdrRange range = sdr_range_for_level(r.level);
  const bool one_sdr = range == SdrRange::General;
  if (!one_sdr) join_general();
  RecordChanges::NewRecord level_sdr;
  SideTasks encode(changes_->side_worker(), one_sdr ? 0 : 1,
                   [this, &level_sdr, content = std::string_view(r.content), range](uint32_t) {
                     PackedTextSdr made = encode_and_pack_text_sdr(indexes_.sdr_encoder, content, range);
                     level_sdr.sdr = std::move(made.sdr);
                     level_sdr.packed = std::move(made.packed);
                   });
  // The call of the embedding function, which the seam makes once the
  // record is stored.
  RecordChanges::NewRecord n;
  if (callbacks_.embedding_fn.get()) {
    n.embed = [this, content = r.content] { return embed_text(callbacks_.embedding_fn, content); };
  }
  // The record moves into the map; the caller gets a copy only if it asked.
  std::string namespace_ = r.namespace_;
  Result<std::string> stored = changes_->apply([&](RecordChanges::Batch& batch) -> Result<std::string> {
    // A new record only: the tag-link cache stays right past it.
    batch.keeps_tag_links();
    // A fresh id that a record already holds (48 random bits) is drawn
    // again before anything is written.
    while (batch.find(r.id)) {
      auto id = draw_record_id();
      if (!id.ok()) return id.status();
      r.id = std::move(id).value();
    }
    r.vesk_id = r.id;
    n.back_links = link_new_record(r, batch);
    encode.join();
    join_general();
    n.sdr = one_sdr ? general.sdr : std::move(level_sdr.sdr);
    n.packed = one_sdr ? general.packed : std::move(level_sdr.packed);
    n.general_sdr = std::move(general.sdr);
    n.general_packed = std::move(general.packed);
    n.signature = &signature;
    std::string id = r.id;
    AuditAction audit = AuditAction::Store{id, text_preview(r.content)};
    n.record = std::move(r);
    VESK_RETURN_IF_ERROR(batch.insert(std::move(n), std::move(audit)));
    if (copy) *copy = *batch.find(id);
    return id;
  });
  if (!stored.ok()) return stored;
  VESK_RETURN_IF_ERROR(infer_store_relations(namespace_));
  // A store frees short-lived blocks of every size (the text's encoded
  // forms, the SDR index's posting batches, the indexes' staging) among
  // those the record keeps, and the allocator's arenas keep that room
  // resident: about a tenth of the store's memory at 100,000 records,
  // where a reopened store holds none of it. It goes back to the system
  // every kStoresPerTrim new records, on the storing thread, which holds no
  // lock here.
  static constexpr uint32_t kStoresPerTrim = 16384;
  if (stored_since_trim_.fetch_add(1, std::memory_order_relaxed) + 1 >= kStoresPerTrim) {
    stored_since_trim_.store(0, std::memory_order_relaxed);
    give_freed_heap_back();
  }
  return stored;
}

// ---- Reads -----------------------------------------------------------------------

std::optional<Record> Vesk::get(std::string_view id) const {
  auto map = records_.records.read();
  auto it = map->find(id);
  if (it == map->end()) return std::nullopt;
  return it->second;
}

size_t Vesk::count(std::optional<Level> level) const {
  auto map = records_.records.read();
  if (!level) return map->size();
  size_t n = 0;
  for (const auto& entry : *map) n += entry.second.level == *level;
  return n;
}

}  // namespace vesk
