#include "store/record_changes.h"

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "base/background_release.h"
#include "index/bm25_term_sort.h"
#include "index/prefetch.h"
#include "maintenance/record_change_detection.h"
#include "model/level.h"
#include "model/record_json.h"
#include "model/record_map_copy.h"
#include "model/record_patch_of.h"
#include "storage/cognitive_journal_format.h"
#include "store/text_index_build.h"
#include "write/store_links.h"
#include "write/structural_relation_index.h"
#include "write/structural_relations.h"

namespace vesk {

// ---- Insert ------------------------------------------------------------------

namespace {

// Fills `out` with what `write` appends, made first in a buffer of this
// thread's own. The insert's frames are written on the side thread and then
// read by the storing thread (checksummed and copied to the journal), so
// the lines of a buffer both touch sit in the storing thread's cache: the
// writer's small appends then wait on the other core for every line, and
// took twice the time of the same appends in a buffer the other thread
// never reads (about 3 us more for a record of fifty links, depending on
// where the two threads run). The copy into `out` is one wide pass. The
// buffer keeps its room for the next record unless a large one grew it.
template <class Write>
void written_on_own_buffer(std::string& out, const Write& write) {
  static constexpr size_t kRoomKept = size_t{1} << 20;
  thread_local std::string own;
  own.clear();
  write(own);
  out.assign(own);
  if (own.capacity() > kRoomKept) std::string().swap(own);
}

}  // namespace

Status RecordChanges::Batch::insert(NewRecord n, std::optional<AuditAction> audit) {
  const Parts& p = owner_.parts_;
  RecordMap& map = **map_;
  Record& r = n.record;
  if (map.contains(r.id)) return Status::Runtime("Record id already in use: " + r.id);
  // While this thread appends the log entry, the side thread writes the
  // journal frames, lists the trigrams and terms the indexes will take and
  // makes the audit line: all four read only the record (and its back
  // links) and the audit action, which nothing changes until they are
  // joined, and write only the scratch. Nothing is filed anywhere before
  // the frames are written, and the audit line is written where the batch
  // writes its other entries, once the change is done. Where the text
  // filing thread files the text indexes, it lists the trigrams and terms
  // itself: the pieces are then the frames and the audit line.
  InsertScratch& x = owner_.insert_scratch_;
  const bool filed_aside = owner_.text_filings_.started();
  AuditJournal* const journal = audit && p.audit && p.audit->enabled() ? p.audit : nullptr;
  std::optional<Result<AuditJournal::Line>> line;
  const uint32_t pieces = (filed_aside ? 1 : 3) + (journal ? 1 : 0);
  SideTasks prepare(owner_.side_, pieces, [&x, &r, &n, journal, &audit, &line, filed_aside](uint32_t i) {
    switch (filed_aside && i > 0 ? 3 : i) {
      case 0:
        written_on_own_buffer(x.frame, [&r](std::string& out) { serialize_record(r, out); });
        x.links.clear();
        if (!n.back_links.empty()) {
          written_on_own_buffer(x.links, [&n](std::string& out) { serialize_record_patches(n.back_links, out); });
        }
        break;
      case 1: x.trigrams.fill(r.content); break;
      case 2:
        tokenize_term_views(r.content, x.terms);
        sort_terms(x.terms.terms);
        break;
      default: line.emplace(journal->make_line(std::move(*audit))); break;
    }
  });

  LogEntry entry;
  entry.id = r.id;
  entry.tier = std::string(level_dna(r.level));
  entry.sdr = n.sdr;
  entry.packed = n.packed;
  entry.content = r.content;
  entry.created_at = r.created_at;
  entry.strength = r.strength;
  entry.pin_factor = r.pinned ? 100.0f : 1.0f;
  if (auto appended = p.storage.append(entry); !appended.ok()) return appended.status();

  for (const RecordPatch& link : n.back_links) {
    if (!map.contains(link.record_id)) return Status::Runtime("Record not found: " + link.record_id);
  }
  prepare.join();
  const CognitiveStore::Frame frames[] = {{FrameKind::kRecordInsert, x.frame},
                                          {FrameKind::kRecordPatches, x.links}};
  const size_t frame_count = n.back_links.empty() ? 1 : 2;
  if (Status journaled = p.journal.append_cognitive_frames(std::span(frames, frame_count), false); !journaled.ok()) {
    // The entry's bytes stay in the log file, where the next open passes over
    // an entry that no journal frame names; the running store forgets it.
    p.storage.remove_entry(r.id);
    return journaled;
  }

  index_inserted(n, filed_aside ? nullptr : &x, filed_aside);
  if (line) {
    // A line that could not be sealed is not written, as an append of the
    // action would not write it.
    if (line->ok()) audits_.emplace_back(std::move(*line).value());
  } else if (audit) {
    audits_.emplace_back(std::move(*audit));
  }
  changed_.note_followed();
  return Status::Ok();
}

namespace {

// What the record SDRs table keeps of a new record: its general-range SDR,
// packed when the writer packed it. Empty when it has none.
RecordSdr record_sdr_of(RecordChanges::NewRecord& n) {
  if (n.general_packed) return RecordSdr{nullptr, std::move(n.general_packed)};
  return RecordSdr{std::move(n.general_sdr), nullptr};
}

}  // namespace

void RecordChanges::NewRecord::pack_sdrs() {
  if (sdr) packed = std::make_shared<const PackedSdrBuffer>(*sdr);
  if (general_sdr) {
    general_packed = general_sdr == sdr ? packed : std::make_shared<const PackedSdrBuffer>(*general_sdr);
  }
}

void RecordChanges::Batch::index_inserted(NewRecord& n, const InsertScratch* prepared, bool filed_aside) {
  const Parts& p = owner_.parts_;
  Record& r = n.record;
  if (filed_aside) {
    // The text indexes take the record on the filing thread, or from
    // whoever reads or changes one of them first: each in the order the
    // records were handed over, as below.
    owner_.text_filings_.add(r.id, r.content, r.namespace_, n.signature);
    index_inserted_elsewhere(n);
    finish_index_inserted(n);
    return;
  }
  // The n-gram, substring and term indexes take the record beside this
  // thread (the seam's side thread takes what it can of the three) while
  // this one fills the other tables, then joins in. Each index still
  // receives the same inserts in the same order as from one thread: the
  // record map's write lock, which every writer holds, is held until all
  // three are done. A piece takes its index's lock alone; this thread holds
  // no index lock when it joins.
  // The longest piece comes first and the shortest last, so that the two
  // threads tend to finish together: with its text listed beforehand, the
  // n-gram insert (128 bucket lists) is the longest, and it is shared: the
  // thread that takes piece 1 (piece 0 is then running on the other, or
  // done) files blocks of its lists beside the owner of piece 0, which
  // holds the index's lock for both (NgramIndex::SharedInsert).
  NgramIndex::SharedInsert ngram_share;
  SideTasks side(owner_.side_, 4, [&p, &r, &n, prepared, &ngram_share](uint32_t i) {
    switch (i) {
      case 0:
        try {
          auto ngram = p.indexes.ngram.write();
          if (n.signature) {
            ngram_share.begin(*ngram, r.id, r.content, *n.signature);
            ngram_share.finish();
          } else {
            ngram_share.skip();
            ngram->insert(r.id, r.content);
          }
        } catch (...) {
          // The lock was taken or begin() threw before any position was
          // open: the helper, which may be waiting, is told there is
          // nothing to file. (Once they are open, finish() returns or
          // throws only with every block done, and skip() does nothing.)
          ngram_share.skip();
          throw;
        }
        break;
      case 1: ngram_share.help(); break;
      case 2:
        if (prepared) {
          p.indexes.substrings.write()->insert(r.id, prepared->trigrams);
        } else {
          p.indexes.substrings.write()->insert(r.id, r.content);
        }
        break;
      default:
        if (prepared) {
          p.indexes.terms.write()->insert_sorted(r.id, r.content, prepared->terms, r.namespace_);
        } else {
          p.indexes.terms.write()->insert(r.id, r.content, r.namespace_);
        }
        break;
    }
  });
  index_inserted_elsewhere(n);
  side.join();
  finish_index_inserted(n);
}

void RecordChanges::Batch::index_inserted_elsewhere(NewRecord& n) {
  const Parts& p = owner_.parts_;
  Record& r = n.record;
  note_insert_in_record_tables(r);
  p.indexes.sdr_index->insert(r.id, n.sdr);
  if (!r.tags.empty()) {
    // An id the index files already (one a pass removed from the map,
    // before the index caught up) changes its place in the lists: not an
    // insert the tag-link cache outlasts.
    if (!p.indexes.tags.write()->add(r.id, r.tags, r.namespace_)) changed_.note();
    ++tag_writes_;
  }
  p.records.id_map.write()->insert_or_assign(r.vesk_id.value_or(r.id), r.id);
  if (RecordSdr sdr = record_sdr_of(n)) p.indexes.record_sdrs.write()->insert_or_assign(r.id, std::move(sdr));
}

void RecordChanges::Batch::finish_index_inserted(NewRecord& n) {
  const Parts& p = owner_.parts_;
  RecordMap& map = **map_;
  Record& r = n.record;
  if (n.embed) embeddings_put_.emplace_back(r.id, std::move(n.embed));
  p.records.changes_since_copy.note_added(r.id);
  std::string id = r.id;
  map.insert_or_assign(std::move(id), std::move(r));
  for (const RecordPatch& link : n.back_links) {
    if (const Record* linked = map.find_value(link.record_id)) p.records.changes_since_copy.note(*linked);
  }
  apply_back_links(map, n.back_links);
  ReverseLinkIndex& reverse = p.records.reverse_links(*map_);
  for (const RecordPatch& link : n.back_links) {
    for (const TypedConnectionPatch& c : link.connections) reverse.note_link_added(link.record_id, c.target_id);
  }
}

// ---- Insert together -------------------------------------------------------------

Status RecordChanges::Batch::insert_together(NewRecord n, std::vector<Record> changed,
                                             std::string_view journal_failure, std::optional<AuditAction> audit) {
  const Parts& p = owner_.parts_;
  RecordMap& map = **map_;
  Record& r = n.record;
  if (map.contains(r.id)) return Status::Runtime("Record id already in use: " + r.id);
  if (!n.back_links.empty()) return Status::Runtime("insert_together takes the linked records whole");
  Result<std::vector<Record*>> held = find_held(changed);
  if (!held.ok()) return held.status();

  LogEntry entry;
  entry.id = r.id;
  entry.tier = std::string(level_dna(r.level));
  entry.sdr = n.sdr;
  entry.packed = n.packed;
  entry.content = r.content;
  entry.created_at = r.created_at;
  entry.strength = r.strength;
  entry.pin_factor = r.pinned ? 100.0f : 1.0f;
  if (auto appended = p.storage.append(entry); !appended.ok()) return appended.status();

  // The batch is written from the records in hand, the new one last, so a
  // replay meets the changed records before the record that links to them.
  changed.push_back(std::move(r));
  if (Status journaled = p.journal.log_record_batch(changed); !journaled.ok()) {
    p.storage.remove_entry(changed.back().id);
    return Status::Wrap(ErrorKind::Runtime, std::string(journal_failure), std::move(journaled));
  }
  n.record = std::move(changed.back());
  changed.pop_back();

  for (size_t i = 0; i < changed.size(); ++i) reindex_and_replace(*(*held)[i], std::move(changed[i]));
  index_inserted(n);
  if (audit) audits_.push_back(std::move(*audit));
  changed_.note();
  return Status::Ok();
}

// ---- Replace -------------------------------------------------------------------

Status RecordChanges::Batch::replace(Record next, std::optional<AuditAction> audit) {
  const Parts& p = owner_.parts_;
  RecordMap& map = **map_;
  Record* held = map.find_value(next.id);
  if (!held) return Status::Runtime("Record not found: " + next.id);

  std::string frame;
  serialize_record(next, frame);
  VESK_RETURN_IF_ERROR(p.journal.append_cognitive_frame(FrameKind::kRecordWrite, frame, false));

  follow_replacement(owner_.tag_links_, *held, next);
  reindex_and_replace(*held, std::move(next));
  if (audit) audits_.push_back(std::move(*audit));
  changed_.note_followed();
  return Status::Ok();
}

Status RecordChanges::Batch::replace(Record next, ContentRefresh refresh) {
  const Parts& p = owner_.parts_;
  const Record* held = (*map_)->find_value(next.id);
  if (!held) return Status::Runtime("Record not found: " + next.id);
  // The positions the held content was posted under when it was stored or
  // last updated (an open that backfills a record posts its record log SDR,
  // the same for a record never updated).
  const Sdr posted = encode_sdr(p.indexes.sdr_encoder, held->content, sdr_range_for_level(held->level), SdrCase::Fold);
  const std::string id = next.id;
  VESK_RETURN_IF_ERROR(replace(std::move(next)));
  // The record is posted afresh under a new document number; the old one,
  // whatever positions it was posted under, is void from now on.
  p.indexes.sdr_index->repost(id, refresh.sdr, posted);
  {
    auto sdrs = p.indexes.record_sdrs.write();
    if (refresh.general_sdr) {
      sdrs->insert_or_assign(id, RecordSdr{std::move(refresh.general_sdr), nullptr});
    } else {
      sdrs->erase(id);
    }
  }
  if (refresh.embed) {
    embeddings_put_.emplace_back(id, std::move(refresh.embed));
  } else {
    embeddings_removed_.push_back(id);
  }
  return Status::Ok();
}

// ---- Replace together -----------------------------------------------------------

Status RecordChanges::Batch::replace_together(std::vector<Record> next) {
  const Parts& p = owner_.parts_;
  return replace_held(std::move(next), [&](const std::vector<Record>& r) { return p.journal.log_record_batch(r); });
}

// ---- Patch ---------------------------------------------------------------------

Status RecordChanges::Batch::patch(std::vector<Record> next, std::span<const RecordPatch> patches) {
  const Parts& p = owner_.parts_;
  return replace_held(std::move(next), [&](const std::vector<Record>&) { return p.journal.log_record_patches(patches); });
}

Result<std::vector<Record*>> RecordChanges::Batch::find_held(const std::vector<Record>& next) {
  RecordMap& map = **map_;
  std::vector<Record*> held;
  held.reserve(next.size());
  for (const Record& r : next) {
    Record* h = map.find_value(r.id);
    if (!h) return Status::Runtime("Record not found: " + r.id);
    held.push_back(h);
  }
  return held;
}

Status RecordChanges::Batch::replace_held(std::vector<Record> next,
                                          const std::function<Status(const std::vector<Record>&)>& write_frame) {
  Result<std::vector<Record*>> held = find_held(next);
  if (!held.ok()) return held.status();

  VESK_RETURN_IF_ERROR(write_frame(next));

  for (size_t i = 0; i < next.size(); ++i) reindex_and_replace(*(*held)[i], std::move(next[i]));
  changed_.note();
  return Status::Ok();
}

void RecordChanges::Batch::reindex_and_replace(Record& held, Record next) {
  reindex(held, next);
  held = std::move(next);
}

void RecordChanges::Batch::reindex(const Record& before, const Record& next) {
  const Parts& p = owner_.parts_;
  p.records.changes_since_copy.note(before);
  const bool content = before.content != next.content;
  if (content || before.content_type != next.content_type) p.records.duplicates.write()->note_replace(before, next);
  p.records.recall_index.write()->note_replace(before, next);
  const bool text = content || before.namespace_ != next.namespace_;
  if (text) text_rewritten_ = true;
  if (content) p.indexes.ngram.write()->insert(next.id, next.content);
  if (text) p.indexes.terms.write()->insert(next.id, next.content, next.namespace_);
  if (before.tags != next.tags || before.namespace_ != next.namespace_) {
    auto tags = p.indexes.tags.write();
    ++tag_writes_;
    tags->remove(next.id);
    if (!next.tags.empty()) tags->add(next.id, next.tags, next.namespace_);
  }
  if (before.vesk_id != next.vesk_id) {
    auto ids = p.records.id_map.write();
    if (before.vesk_id) {
      const std::string* held_id = ids->find(*before.vesk_id);
      if (held_id && *held_id == next.id) ids->erase(*before.vesk_id);
    }
    if (next.vesk_id) ids->insert_or_assign(*next.vesk_id, next.id);
  }
  if (content) p.indexes.substrings.write()->replace(next.id, before.content, next.content);
  p.records.by_metadata(*map_).note_replace(before, next);
  p.records.structural(*map_).note_replace(before, next);
  p.records.reverse_links(*map_).note_replace(before, next);
}

// ---- A maintenance pass --------------------------------------------------------

using PassChange = RecordChanges::Batch::PassChange;

uint8_t RecordChanges::Batch::same_fields(const Record& before, const Record& next) {
  uint8_t same = 0;
  if (before.content == next.content && before.content_type == next.content_type &&
      before.namespace_ == next.namespace_)
    same |= kSameText;
  if (before.tags == next.tags && before.namespace_ == next.namespace_) same |= kSameTags;
  if (before.vesk_id == next.vesk_id) same |= kSameVeskId;
  if (RecallRecordIndex::same_marks(before, next)) same |= kSameRecallMarks;
  return same;
}

void RecordChanges::Batch::reindex_side_by_side(std::span<const PassChange> changes, std::span<const uint8_t> known) {
  const Parts& p = owner_.parts_;
  for (const PassChange& c : changes) p.records.changes_since_copy.note(*c.before);
  // Whether a bit found before the lock answers for change k, so that
  // neither record is read here (a pass changes tens of thousands, most of
  // them in fields no table keeps).
  const auto known_same = [&known](size_t k, uint8_t bit) { return k < known.size() && (known[k] & bit); };
  for (size_t k = 0; k < changes.size() && !text_rewritten_; ++k) {
    if (known_same(k, kSameText)) continue;
    const PassChange& c = changes[k];
    if (c.before->content != c.next->content || c.before->namespace_ != c.next->namespace_) text_rewritten_ = true;
  }
  MetadataValueIndex& by_metadata = p.records.by_metadata(*map_);
  StructuralRelationIndex& structural = p.records.structural(*map_);
  ReverseLinkIndex& reverse_links = p.records.reverse_links(*map_);
  // Each table takes every change in order, as from reindex(), on a thread
  // of its own: no two tables share anything, so each ends as it would
  // record by record. Isolated: this thread holds the record map, and must
  // not take up, while it waits, outside work that could want it.
  const auto each = [&changes, &known_same](uint8_t skip, auto&& f) {
    for (size_t k = 0; k < changes.size(); ++k)
      if (!known_same(k, skip)) f(*changes[k].before, *changes[k].next);
  };
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_invoke(
        [&] {
          auto duplicates = p.records.duplicates.write();
          each(kSameText, [&](const Record& before, const Record& next) {
            if (before.content != next.content || before.content_type != next.content_type)
              duplicates->note_replace(before, next);
          });
        },
        [&] {
          auto recall = p.records.recall_index.write();
          each(kSameRecallMarks, [&](const Record& before, const Record& next) { recall->note_replace(before, next); });
        },
        [&] {
          each(kSameText, [&](const Record& before, const Record& next) {
            if (before.content != next.content) p.indexes.ngram.write()->insert(next.id, next.content);
          });
        },
        [&] {
          each(kSameText, [&](const Record& before, const Record& next) {
            if (before.content != next.content || before.namespace_ != next.namespace_)
              p.indexes.terms.write()->insert(next.id, next.content, next.namespace_);
          });
        },
        [&] {
          each(kSameTags, [&](const Record& before, const Record& next) {
            if (before.tags != next.tags || before.namespace_ != next.namespace_) {
              auto tags = p.indexes.tags.write();
              tags->remove(next.id);
              if (!next.tags.empty()) tags->add(next.id, next.tags, next.namespace_);
            }
          });
        },
        [&] {
          each(kSameVeskId, [&](const Record& before, const Record& next) {
            if (before.vesk_id == next.vesk_id) return;
            auto ids = p.records.id_map.write();
            if (before.vesk_id) {
              const std::string* held_id = ids->find(*before.vesk_id);
              if (held_id && *held_id == next.id) ids->erase(*before.vesk_id);
            }
            if (next.vesk_id) ids->insert_or_assign(*next.vesk_id, next.id);
          });
        },
        [&] {
          each(kSameText, [&](const Record& before, const Record& next) {
            if (before.content != next.content)
              p.indexes.substrings.write()->replace(next.id, before.content, next.content);
          });
        },
        [&] {
          for (size_t k = 0; k < changes.size(); ++k) {
            if (known_same(k, kSameMetadataValues)) continue;
            by_metadata.note_replace(*changes[k].before, *changes[k].next);
          }
        },
        [&] {
          for (size_t k = 0; k < changes.size(); ++k) {
            // note_replace of a record whose structural inputs stay.
            if (known_same(k, kSameStructuralInputs)) {
              structural.note_links_changed(*changes[k].next);
            } else {
              structural.note_replace(*changes[k].before, *changes[k].next);
            }
          }
        },
        [&] {
          for (size_t k = 0; k < changes.size(); ++k) {
            // note_replace of the same targets reads both records' links
            // only to find so; a record changed in place is still folded in.
            if (known_same(k, kSameLinkTargets) &&
                !reverse_links.changed_in_place(changes[k].next->id)) {
              continue;
            }
            reverse_links.note_replace(*changes[k].before, *changes[k].next);
          }
        });
  });
}

namespace {

// How the records a pass changed go to the journal: each one whose change a
// patch carries (record_patch_of: metadata entries or typed links set,
// nothing else) as that patch, the others whole, in the order given.
//
// A patch lands at replay on the record the journal holds, so it is used
// only where that is the record as it was before the pass: not after a
// rollback (the records in memory are a snapshot's), and not for a record
// whose recall bookkeeping waits for the next flush (recall_state.h).
struct PassFrames {
  std::vector<const Record*> whole;
  std::vector<RecordPatch> patches;
};

PassFrames pass_frames(std::span<const PassChange> changes, RecallState& recall) {
  PassFrames out;
  out.whole.reserve(changes.size());
  const bool patches = !recall.rolled_back.load();
  for (const PassChange& c : changes) {
    if (patches && c.before != c.next) {
      std::optional<RecordPatch> patch = record_patch_of(*c.before, *c.next);
      if (patch && !recall.pending_activations.contains(c.next->id)) {
        out.patches.push_back(std::move(*patch));
        continue;
      }
    }
    out.whole.push_back(c.next);
  }
  return out;
}

// The records of `next` a writer hands in place of held ones (`held`, in the
// same order), without those it leaves as they are: nothing of theirs needs
// writing.
std::vector<PassChange> changes_of(const std::vector<Record*>& held, const std::vector<Record>& next) {
  std::vector<PassChange> out;
  out.reserve(next.size());
  for (size_t i = 0; i < next.size(); ++i)
    if (!record_equals(*held[i], next[i])) out.push_back({held[i], &next[i]});
  return out;
}

}  // namespace

Status RecordChanges::Batch::rewrite_all(const std::function<std::vector<std::string>(RecordMap&)>& pass,
                                         bool journal_removals,
                                         const std::function<void(const RecordMap&)>& while_writing) {
  const Parts& p = owner_.parts_;
  RecordMap& map = **map_;
  RecordMap before = copy_record_map(map);
  const std::vector<std::string> removed = pass(map);
  const std::vector<const Record*> changed = changed_records(map, before);
  const std::span<const std::string> deletions =
      journal_removals ? std::span<const std::string>(removed) : std::span<const std::string>();
  std::vector<PassChange> changes;
  changes.reserve(changed.size());
  for (const Record* next : changed) {
    const Record* was = before.find_value(next->id);
    changes.push_back({was ? was : next, next});
  }
  const PassFrames frames = pass_frames(changes, p.recall);
  std::exception_ptr reader_failure;
  auto read = [&] {
    try {
      while_writing(std::as_const(map));
    } catch (...) {
      reader_failure = std::current_exception();
    }
  };
  std::thread reader;
  if (while_writing) {
    try {
      reader = std::thread(read);
    } catch (const std::system_error&) {
      // No thread to be had: the reader runs after the write.
    }
  }
  Status written = Status::Ok();
  try {
    written = p.journal.log_record_mutations_of(frames.whole, deletions, frames.patches);
  } catch (...) {
    if (reader.joinable()) reader.join();
    map = std::move(before);
    throw;
  }
  if (reader.joinable()) {
    reader.join();
  } else if (while_writing) {
    read();
  }
  if (!written.ok()) {
    map = std::move(before);
    if (reader_failure) std::rethrow_exception(reader_failure);
    return written;
  }
  for (const Record* next : changed)
    if (const Record* was = before.find_value(next->id)) reindex(*was, *next);
  for (const std::string& id : removed) {
    const Record* was = before.find_value(id);
    if (!was) continue;
    p.records.changes_since_copy.note(*was);
    p.records.duplicates.write()->note_remove(was->id, was->content);
    p.records.recall_index.write()->note_remove(*was);
    p.records.by_metadata(*map_).note_remove(*was);
    p.records.structural(*map_).note_remove(*was);
    p.records.reverse_links(*map_).note_remove(*was);
    p.indexes.substrings.write()->remove(was->id, was->content);
    text_rewritten_ = true;
  }
  changed_.note(!changed.empty() || !removed.empty());
  discarded_.push_back(std::move(before));
  // The batch is written and the map follows it; only then does a failure
  // of the reader reach the caller.
  if (reader_failure) std::rethrow_exception(reader_failure);
  return Status::Ok();
}

RecordMap RecordChanges::copy_in_parts(std::shared_ptr<RecordChangeWatch::Watch>& watch, bool& build_links) {
  RecordChangeWatch& watches = parts_.records.changes_since_copy;
  const size_t per_hold = std::max<size_t>(1, copy_parts_.records_per_hold);
  std::vector<std::string> ids;
  {
    const auto map = parts_.records.records.read();
    build_links = !parts_.records.reverse_links_built(map);
    watch = watches.start();
    if (map->size() <= per_hold) return copy_record_map(*map);
    ids.reserve(map->size());
    for (const auto& [id, r] : *map) ids.push_back(id);
  }
  std::vector<std::unique_ptr<RecordMap::value_type>> copies(ids.size());
  for (size_t from = 0; from < ids.size(); from += per_hold) {
    const size_t to = std::min(ids.size(), from + per_hold);
    if (from > 0 && copy_parts_.between_holds) copy_parts_.between_holds();
    const auto map = parts_.records.records.read();
    if (watch->all()) {
      // A rollback replaced every record since the watch began: the forms
      // of that moment are gone, so the copy is made again at once.
      watches.stop(watch);
      build_links = !parts_.records.reverse_links_built(map);
      watch = watches.start();
      return copy_record_map(*map);
    }
    // No writer notes while this thread holds the read lock, so the watch
    // is read side by side. A record it names is copied as it was when the
    // watch began, which is the form it keeps; any other is the map's.
    tbb::this_task_arena::isolate([&] {
      tbb::parallel_for(from, to, size_t{256}, [&](size_t first) {
        for (size_t i = first; i < std::min(to, first + 256); ++i) {
          const Record* r = watch->touched(ids[i]) ? watch->before(ids[i]) : map->find_value(ids[i]);
          if (r) copies[i] = std::make_unique<RecordMap::value_type>(ids[i], *r);
        }
      });
    });
  }
  std::vector<std::string>().swap(ids);
  return record_map_of_nodes(copies);
}

Status RecordChanges::rewrite_from_copy(const std::function<std::vector<std::string>(RecordMap&)>& pass,
                                        bool journal_removals, const std::function<void(const RecordMap&)>& after_pass,
                                        std::vector<std::string>& removed, bool compacts_after) {
  removed.clear();
  // A pass right after another: the other's copy may still be being freed.
  wait_until_copies_freed();
  bool build_links = false;
  std::optional<ReverseLinkIndex> links;
  std::shared_ptr<RecordChangeWatch::Watch> watch;
  RecordMap work = copy_in_parts(watch, build_links);
  struct StopWatch {
    RecordChangeWatch& watches;
    const std::shared_ptr<RecordChangeWatch::Watch>& watch;
    ~StopWatch() { watches.stop(watch); }
  } stop_watch{parts_.records.changes_since_copy, watch};
  // From the copy as the map was, before the pass changes it, with no lock
  // held.
  if (build_links) links.emplace().rebuild(work);
  std::vector<std::string> taken_out = pass(work);
  if (after_pass) after_pass(std::as_const(work));
  // The records the pass changed: those of the copy that differ from the
  // map's, with the patch that carries each change when one does. A record
  // the map changed since the copy may differ for that reason alone; the
  // watch names it, and the apply leaves it out or works its patch out
  // again.
  std::vector<const Record*> in_order;
  in_order.reserve(work.size());
  for (const auto& [id, record] : work) in_order.push_back(&record);
  std::vector<uint8_t> differs(in_order.size(), 0);
  std::vector<std::optional<RecordPatch>> patch_of(in_order.size());
  // Which tables the change leaves as they are, found here rather than
  // under the write lock: true of the apply for every record the watch
  // does not name, which is the record compared now.
  std::vector<uint8_t> same(in_order.size(), 0);
  std::vector<const Record*> held_at(in_order.size(), nullptr);
  // In parts, each under a read lock of its own, so that a writer waits
  // for one part at most: a record a writer changes between two parts is
  // named by the watch, and the apply looks at it again whichever way it
  // was compared.
  const size_t compared_per_hold = std::max<size_t>(1, copy_parts_.records_per_hold) * kComparedPerCopied;
  for (size_t from = 0; from < in_order.size(); from += compared_per_hold) {
    const size_t to = std::min(in_order.size(), from + compared_per_hold);
    if (from > 0 && copy_parts_.between_holds) copy_parts_.between_holds();
    const auto map = parts_.records.records.read();
    const MetadataValueIndex& by_metadata = parts_.records.by_metadata(map);
    // Isolated: this thread holds the map's lock, and a waiting thread takes
    // on no outside task that might want it for writing.
    tbb::this_task_arena::isolate([&] {
      tbb::parallel_for(tbb::blocked_range<size_t>(from, to, 1024), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t i = r.begin(); i < r.end(); ++i) {
          const Record* held = map->find_value(in_order[i]->id);
          differs[i] = held && !record_equals(*held, *in_order[i]);
          if (!differs[i]) continue;
          held_at[i] = held;
          patch_of[i] = record_patch_of(*held, *in_order[i]);
          if (by_metadata.same_values(*held, *in_order[i])) same[i] |= Batch::kSameMetadataValues;
          if (!structural_inputs_differ(*held, *in_order[i])) same[i] |= Batch::kSameStructuralInputs;
          if (ReverseLinkIndex::same_targets(*held, *in_order[i])) same[i] |= Batch::kSameLinkTargets;
          same[i] |= Batch::same_fields(*held, *in_order[i]);
        }
      });
    });
  }
  std::vector<Batch::CopiedChange> changed;
  for (size_t i = 0; i < in_order.size(); ++i)
    if (differs[i]) changed.push_back({held_at[i], in_order[i], std::move(patch_of[i]), same[i]});
  std::vector<const Record*>().swap(held_at);
  std::vector<uint8_t>().swap(same);
  std::vector<uint8_t>().swap(differs);
  std::vector<const Record*>().swap(in_order);
  std::vector<std::optional<RecordPatch>>().swap(patch_of);
  // The length of the text of the records the batch is to carry whole
  // (those no patch carries), counted now on the worker threads with no
  // lock held, in blocks of the changes in order, each block's text made in
  // a room of the thread's own and let go: the apply counts again only the
  // blocks whose records it journals otherwise (a writer came in between).
  Batch::AheadText ahead;
  ahead.whole.resize(changed.size());
  const bool patches = !parts_.recall.rolled_back.load();
  ahead.patches = patches;
  for (size_t i = 0; i < changed.size(); ++i) {
    ahead.whole[i] = !patches || !changed[i].patch || parts_.recall.pending_activations.contains(changed[i].next->id);
  }
  ahead.sizes.resize((changed.size() + Batch::AheadText::kBlock - 1) / Batch::AheadText::kBlock);
  {
    tbb::enumerable_thread_specific<std::string> rooms;
    tbb::parallel_for(size_t{0}, ahead.sizes.size(), [&](size_t b) {
      std::vector<const Record*> records;
      for (size_t i = b * Batch::AheadText::kBlock; i < std::min(changed.size(), (b + 1) * Batch::AheadText::kBlock);
           ++i)
        if (ahead.whole[i]) records.push_back(changed[i].next);
      std::string& room = rooms.local();
      room.clear();
      append_record_texts(records, room);
      ahead.sizes[b] = room.size();
    });
  }
  {
    // The first pass after an open that took the records checkpoint has
    // the journal bear its records out with a replay: made here, not under
    // the lock.
    std::vector<const Record*> whole;
    for (size_t i = 0; i < changed.size(); ++i)
      if (ahead.whole[i]) whole.push_back(changed[i].next);
    parts_.journal.vouch_ahead(whole);
  }
  // The apply's lists as they are when no writer changes a changed record
  // before it (the apply makes them again otherwise).
  ahead.changes.reserve(changed.size());
  ahead.known.reserve(changed.size());
  ahead.sorted_next.reserve(changed.size());
  for (size_t i = 0; i < changed.size(); ++i) {
    const Batch::CopiedChange& c = changed[i];
    ahead.changes.push_back({c.held, c.next});
    ahead.known.push_back(c.same);
    ahead.sorted_next.emplace_back(c.next, static_cast<uint32_t>(i));
  }
  std::sort(ahead.sorted_next.begin(), ahead.sorted_next.end());
  // From the apply to the batch's completion, or its undo, under one hold
  // of the lifecycle gate: a close waits for the whole write (the undo
  // included) rather than meet a room not yet filled, and once it has begun
  // the pass changes nothing.
  LifecycleGate::Hold hold;
  if (parts_.lifecycle && !(hold = parts_.lifecycle->hold())) return store_closed_error();
  Batch::PendingPass pending;
  struct StopPending {
    RecordChangeWatch& watches;
    Batch::PendingPass& pending;
    ~StopPending() {
      if (pending.watch) watches.stop(pending.watch);
    }
  } stop_pending{parts_.records.changes_since_copy, pending};
  if (copy_parts_.between_holds) copy_parts_.between_holds();
  Status applied = apply([&](Batch& batch) {
    removed = std::move(taken_out);
    return batch.apply_copied_pass(work, changed, ahead, removed, journal_removals, watch, links ? &*links : nullptr,
                                   pending, compacts_after);
  });
  if (!applied.ok() || !pending.batch) return applied;
  // The batch's payload, written into its room with no lock held: writers
  // go on meanwhile, their frames landing behind it.
  Status written = pending.batch->complete();
  if (!written.ok()) {
    written = apply([&](Batch& batch) { return batch.undo_copied_pass(pending, written); });
    removed.clear();
  }
  parts_.records.changes_since_copy.stop(pending.watch);
  pending.watch.reset();
  std::vector<RecordMap> copies;
  copies.push_back(std::move(work));
  free_copies_aside(std::move(copies));
  return written;
}

void RecordChanges::Batch::note_insert_in_record_tables(const Record& r) {
  const Parts& p = owner_.parts_;
  p.records.duplicates.write()->note_insert(r);
  p.records.recall_index.write()->note_insert(r);
  p.records.by_metadata(*map_).note_insert(r);
  p.records.structural(*map_).note_insert(r);
  p.records.reverse_links(*map_).note_insert(r);
}

void RecordChanges::Batch::erase_and_unindex(std::span<const std::string> removed,
                                             std::vector<RecordMap::Taken>* kept) {
  const Parts& p = owner_.parts_;
  RecordMap& map = **map_;
  // Taking a record out of the reverse links costs the length of each list
  // it stands in: a pass that archives much of the store (a decay) would pay
  // the square of a common target's linkers. The index is built again from
  // the map at its next answer instead.
  if (removed.size() >= 1024 && removed.size() * 8 >= map.size()) p.records.reverse_links(*map_).invalidate();
  for (const std::string& id : removed) {
    const Record* was = map.find_value(id);
    p.records.changes_since_copy.note(*was);
    p.records.duplicates.write()->note_remove(was->id, was->content);
    p.records.recall_index.write()->note_remove(*was);
    p.records.by_metadata(*map_).note_remove(*was);
    p.records.structural(*map_).note_remove(*was);
    p.records.reverse_links(*map_).note_remove(*was);
    p.indexes.substrings.write()->remove(was->id, was->content);
    text_rewritten_ = true;
    if (kept) {
      kept->push_back(map.take_out(id));
    } else {
      map.erase(id);
    }
  }
}

Status RecordChanges::Batch::apply_copied_pass(RecordMap& work, std::span<CopiedChange> changed, AheadText& ahead,
                                               std::vector<std::string>& removed, bool journal_removals,
                                               const std::shared_ptr<RecordChangeWatch::Watch>& watching,
                                               ReverseLinkIndex* links, PendingPass& pending, bool compacts_after) {
  const Parts& p = owner_.parts_;
  RecordMap& map = **map_;
  const RecordChangeWatch::Watch& watch = *watching;
  // Before any change is reported to it below.
  if (links) {
    ReverseLinkIndex& held = p.records.reverse_links(*map_);
    if (!held.built()) {
      if (watch.all()) {
        links->rebuild(map);
      } else {
        watch.follow(*links, map);
      }
      held = std::move(*links);
    }
  }
  // A record the watch names is the copy's only when a writer put it back
  // as it was (a record holding a NaN never is).
  const auto held_as_copied = [&](std::string_view id) -> Record* {
    Record* held = map.find_value(id);
    if (!held || !watch.touched(id)) return held;
    const Record* was = watch.before(id);
    return was && record_equals(*held, *was) ? held : nullptr;
  };
  const bool patches = !p.recall.rolled_back.load();
  std::vector<PassChange> changes;
  std::vector<uint8_t> known;
  PassFrames frames;
  // Which changes go whole (the others as patches).
  std::vector<uint8_t> whole(changed.size(), 0);
  // The lists made before the lock serve unless a rollback came in between
  // (the watch then names every record): the changes the watch names, which
  // writers touched since the comparison, are worked out again as below,
  // and a change that was to go as a patch goes whole if its record's
  // recall bookkeeping now waits for the next flush.
  const bool as_made = !watch.all() && patches == ahead.patches;
  std::vector<uint32_t> again;
  if (as_made) {
    watch.each_touched([&](std::string_view id) {
      const Record* in_copy = work.find_value(id);
      if (!in_copy) return;
      auto it = std::lower_bound(ahead.sorted_next.begin(), ahead.sorted_next.end(),
                                 std::make_pair(in_copy, uint32_t{0}));
      if (it != ahead.sorted_next.end() && it->first == in_copy) again.push_back(it->second);
    });
    std::sort(again.begin(), again.end());
  }
  if (as_made) {
    changes.reserve(changed.size());
    known.reserve(changed.size());
    frames.whole.reserve(changed.size());
    auto next_again = again.begin();
    for (size_t i = 0; i < changed.size(); ++i) {
      CopiedChange& c = changed[i];
      if (next_again != again.end() && *next_again == i) {
        ++next_again;
        const Record* held = held_as_copied(c.next->id);
        if (!held) continue;
        changes.push_back({held, c.next});
        known.push_back(0);
        std::optional<RecordPatch> patch;
        if (patches) patch = record_patch_of(*held, *c.next);
        if (patch && !p.recall.pending_activations.contains(c.next->id)) {
          frames.patches.push_back(std::move(*patch));
        } else {
          frames.whole.push_back(c.next);
          whole[i] = 1;
        }
        continue;
      }
      changes.push_back(ahead.changes[i]);
      known.push_back(ahead.known[i]);
      if (!ahead.whole[i] && !p.recall.pending_activations.contains(c.next->id)) {
        frames.patches.push_back(std::move(*c.patch));
      } else {
        frames.whole.push_back(c.next);
        whole[i] = 1;
      }
    }
  } else {
    // The held records are looked up on the worker threads (a cache miss or
    // two each, tens of thousands of them), nothing changing the map
    // meanwhile: this thread holds it for writing, and no writer notes.
    std::vector<Record*> held_of(changed.size(), nullptr);
    tbb::this_task_arena::isolate([&] {
      tbb::parallel_for(tbb::blocked_range<size_t>(0, changed.size(), 1024),
                        [&](const tbb::blocked_range<size_t>& r) {
                          for (size_t i = r.begin(); i < r.end(); ++i) held_of[i] = held_as_copied(changed[i].next->id);
                        });
    });
    // The frames as pass_frames makes them, with the patches worked out
    // before the lock: a record the watch names is compared again.
    changes.reserve(changed.size());
    frames.whole.reserve(changed.size());
    known.reserve(changed.size());
    for (size_t i = 0; i < changed.size(); ++i) {
      CopiedChange& c = changed[i];
      const Record* held = held_of[i];
      if (!held) continue;
      changes.push_back({held, c.next});
      known.push_back(watch.touched(c.next->id) ? 0 : c.same);
      if (patches) {
        std::optional<RecordPatch> patch =
            watch.touched(c.next->id) ? record_patch_of(*held, *c.next) : std::move(c.patch);
        if (patch && !p.recall.pending_activations.contains(c.next->id)) {
          frames.patches.push_back(std::move(*patch));
          continue;
        }
      }
      frames.whole.push_back(c.next);
      whole[i] = 1;
    }
  }
  // The lengths counted ahead, each block whose records are not the ones now
  // journaled whole counted again; where each block's records end among
  // those journaled whole.
  std::vector<size_t> block_end(ahead.sizes.size());
  {
    std::string room;
    size_t whole_so_far = 0;
    for (size_t b = 0; b < ahead.sizes.size(); ++b) {
      const size_t first = b * AheadText::kBlock, last = std::min(changed.size(), first + AheadText::kBlock);
      whole_so_far += static_cast<size_t>(std::count(whole.begin() + first, whole.begin() + last, uint8_t{1}));
      block_end[b] = whole_so_far;
      if (std::equal(whole.begin() + first, whole.begin() + last, ahead.whole.begin() + first)) continue;
      std::vector<const Record*> records;
      for (size_t i = first; i < last; ++i)
        if (whole[i]) records.push_back(changed[i].next);
      room.clear();
      append_record_texts(records, room);
      ahead.sizes[b] = room.size();
    }
  }
  // The blocks' text, made as the batch is written with the map's lock let
  // go: the pass's form of each record, which the map holds under the read
  // lock, or the watch for a record a writer changed since the apply (a
  // change to every record at once leaves no such form: the write fails,
  // and the pass is undone).
  RecordTextBlocks text;
  text.sizes = std::move(ahead.sizes);
  text.make = [&records = p.records.records, &pending](size_t first, size_t last, std::span<std::string> out) {
    const auto map = records.read();
    const RecordChangeWatch::Watch& watch = *pending.watch;
    if (watch.all()) return false;
    std::atomic<bool> made{true};
    tbb::parallel_for(first, last, [&](size_t b) {
      const size_t from = b == 0 ? 0 : pending.block_end[b - 1];
      std::string& text = out[b - first];
      for (size_t k = from; k < pending.block_end[b]; ++k) {
        const std::string_view id = pending.whole[k]->id;
        const Record* r = watch.touched(id) ? watch.before(id) : map->find_value(id);
        if (!r) {
          made = false;
          return;
        }
        append_record_texts(std::span(&r, 1), text);
        if (k + 1 < pending.block_end[b]) text.push_back(',');
      }
    });
    return made.load();
  };
  std::erase_if(removed, [&](const std::string& id) { return held_as_copied(id) == nullptr; });
  // Everything the watch answers is known: the changes this pass makes
  // below are no writer's, and are not kept.
  p.records.changes_since_copy.stop(watching);
  const std::span<const std::string> deletions =
      journal_removals ? std::span<const std::string>(removed) : std::span<const std::string>();
  // The batch's records lent to a compaction that writes them in its place:
  // as the blocks' text is made from them.
  std::optional<CognitiveStore::CompactInstead> instead;
  if (compacts_after) {
    instead.emplace();
    instead->live_records = map.size() - removed.size();
    instead->lend = [&records = p.records.records, &pending](
                        std::span<const size_t> at, const std::function<void(std::span<const Record* const>)>& use) {
      const auto map = records.read();
      const RecordChangeWatch::Watch& watch = *pending.watch;
      if (watch.all()) return false;
      std::vector<const Record*> lent(at.size());
      for (size_t j = 0; j < at.size(); ++j) {
        const std::string_view id = pending.whole[at[j]]->id;
        lent[j] = watch.touched(id) ? watch.before(id) : map->find_value(id);
        if (!lent[j]) return false;
      }
      use(lent);
      return true;
    };
  }
  // The batch's room only, when the journal can reserve it: its payload is
  // written once the lock is let go (RecordChanges::rewrite_from_copy).
  if (Status written = p.journal.reserve_record_mutations_of(frames.whole, std::move(text), deletions,
                                                             frames.patches, pending.batch, std::move(instead));
      !written.ok()) {
    removed.clear();
    discarded_.push_back(std::move(work));
    return written;
  }
  reindex_side_by_side(changes, known);
  // The copy is this pass's own: its records take the place of the held
  // ones, which go to the copy and are freed with it after the lock. The
  // two maps trade the elements, not their values: no record is moved. From
  // here on `c.before` is in the copy, in its form from before the pass,
  // and `c.next` in the map.
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, changes.size(), 1024), [&](const tbb::blocked_range<size_t>& r) {
      for (size_t i = r.begin(); i < r.end(); ++i) map.exchange(work, changes[i].next->id);
    });
  });
  if (!pending.batch) {
    erase_and_unindex(removed);
    changed_.note(!changes.empty() || !removed.empty());
    discarded_.push_back(std::move(work));
    return Status::Ok();
  }
  // Kept for an undo until the batch is written: the records as they were
  // (in the copy, swapped above) and the removed ones; and from now on what
  // writers change.
  erase_and_unindex(removed, &pending.removed);
  changed_.note(!changes.empty() || !removed.empty());
  pending.before.reserve(changes.size());
  for (const PassChange& c : changes) pending.before.push_back(c.before);
  // The records journaled whole, named by the copy's records under their
  // ids, which no writer touches: those of the changes in the same order.
  pending.whole.reserve(frames.whole.size());
  for (size_t i = 0, w = 0; i < changes.size() && w < frames.whole.size(); ++i) {
    if (changes[i].next != frames.whole[w]) continue;
    pending.whole.push_back(changes[i].before);
    ++w;
  }
  pending.block_end = std::move(block_end);
  pending.watch = p.records.changes_since_copy.start();
  return Status::Ok();
}

Status RecordChanges::Batch::undo_copied_pass(PendingPass& pending, Status failed) {
  const Parts& p = owner_.parts_;
  RecordMap& map = **map_;
  // Read with no writer noting: this thread holds the map for writing.
  p.records.changes_since_copy.stop(pending.watch);
  const RecordChangeWatch::Watch& watch = *pending.watch;
  std::vector<PassChange> back;
  std::vector<const Record*> again;
  for (const Record* was : pending.before) {
    Record* held = map.find_value(was->id);
    if (!held) continue;  // a writer removed it: its removal is journaled
    if (watch.touched(was->id)) {
      again.push_back(held);
      continue;
    }
    // Other passes watching hear of it as of any change.
    p.records.changes_since_copy.note(*held);
    back.push_back({held, was});
  }
  reindex_side_by_side(back);
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, back.size(), 1024), [&](const tbb::blocked_range<size_t>& r) {
      for (size_t i = r.begin(); i < r.end(); ++i)
        std::swap(*const_cast<Record*>(back[i].before), *const_cast<Record*>(back[i].next));
    });
  });
  for (RecordMap::Taken& taken : pending.removed) {
    const Record& r = taken.node->second;
    if (watch.touched(r.id) || map.find_value(r.id)) continue;
    p.records.changes_since_copy.note_added(r.id);
    note_insert_in_record_tables(r);
    p.indexes.substrings.write()->insert(r.id, r.content);
    // In its place: a replay, which passes over the batch, keeps it there.
    map.put_back(std::move(taken));
  }
  text_rewritten_ = true;
  changed_.note();
  if (!again.empty()) {
    if (Status written = p.journal.log_record_mutations_of(again, {}, {}); !written.ok()) return written;
  }
  return failed;
}

Status RecordChanges::Batch::rewrite_in_place(
    const std::function<std::vector<std::string>(RecordMap&, RecordUndo&)>& pass, bool journal_removals) {
  const Parts& p = owner_.parts_;
  RecordMap& map = **map_;
  RecordUndo undo(map);
  std::vector<std::string> removed;
  std::vector<RecordUndo::Change> changes;
  Status written = Status::Ok();
  try {
    removed = pass(map, undo);
    changes = undo.changed(StringSet(removed.begin(), removed.end()));
    std::vector<PassChange> changed;
    changed.reserve(changes.size());
    for (const RecordUndo::Change& c : changes) changed.push_back({c.before, c.next});
    const PassFrames frames = pass_frames(changed, p.recall);
    const std::span<const std::string> deletions =
        journal_removals ? std::span<const std::string>(removed) : std::span<const std::string>();
    written = p.journal.log_record_mutations_of(frames.whole, deletions, frames.patches);
  } catch (...) {
    undo.roll_back();
    throw;
  }
  if (!written.ok()) {
    undo.roll_back();
    return written;
  }
  for (const RecordUndo::Change& c : changes) reindex(*c.before, *c.next);
  for (const std::string& id : removed) {
    const Record* held = map.find_value(id);
    if (!held) continue;
    const Record& was = undo.before(*held);
    p.records.changes_since_copy.note(was);
    p.records.duplicates.write()->note_remove(was.id, was.content);
    p.records.recall_index.write()->note_remove(was);
    p.records.by_metadata(*map_).note_remove(was);
    p.records.structural(*map_).note_remove(was);
    p.records.reverse_links(*map_).note_remove(was);
    p.indexes.substrings.write()->remove(was.id, was.content);
    text_rewritten_ = true;
  }
  for (const std::string& id : removed) map.erase(id);
  changed_.note(!changes.empty() || !removed.empty());
  return Status::Ok();
}

Status RecordChanges::Batch::change_and_remove(std::vector<Record> next, std::span<const std::string> removed) {
  const Parts& p = owner_.parts_;
  RecordMap& map = **map_;
  Result<std::vector<Record*>> held = find_held(next);
  if (!held.ok()) return held.status();
  for (const std::string& id : removed)
    if (!map.contains(id)) return Status::Runtime("Record not found: " + id);

  const PassFrames frames = pass_frames(changes_of(*held, next), p.recall);
  VESK_RETURN_IF_ERROR(p.journal.log_record_mutations_of(frames.whole, removed, frames.patches));

  for (size_t i = 0; i < next.size(); ++i) reindex_and_replace(*(*held)[i], std::move(next[i]));
  erase_and_unindex(removed);
  changed_.note(!next.empty() || !removed.empty());
  return Status::Ok();
}

// ---- Erase ---------------------------------------------------------------------

Status RecordChanges::Batch::erase(std::string_view id, std::optional<AuditAction> audit) {
  const Parts& p = owner_.parts_;
  RecordMap& map = **map_;
  const Record* held = map.find_value(id);
  if (!held) return Status::Runtime("Record not found: " + std::string(id));

  VESK_RETURN_IF_ERROR(p.journal.append_cognitive_frame(FrameKind::kRecordRemove, id, false));

  unindex_record(id);
  if (audit) audits_.push_back(std::move(*audit));
  changed_.note();
  return Status::Ok();
}

void RecordChanges::Batch::unindex_record(std::string_view id) {
  RecordMap& map = **map_;
  const Record* held = map.find_value(id);
  if (!held) return;
  unindex(*held);
  embeddings_removed_.push_back(held->id);
  map.erase(std::string(id));
}

// ---- Remove (a delete) -----------------------------------------------------------

std::vector<uint16_t> RecordChanges::Batch::posted_sdr_positions(const Record& held) const {
  const Parts& p = owner_.parts_;
  // Its SDR in either range (the range followed the level it had when
  // posted), and the SDR its record log entry keeps, which an open posts
  // for a record the saved index lacks.
  std::vector<uint16_t> posted = encode_sdr(p.indexes.sdr_encoder, held.content, SdrRange::Core, SdrCase::Fold);
  const Sdr general = encode_sdr(p.indexes.sdr_encoder, held.content, SdrRange::General, SdrCase::Fold);
  posted.insert(posted.end(), general.begin(), general.end());
  if (CachedEntryPtr entry = p.storage.cached_entry(held.id)) {
    const std::vector<uint16_t> logged = entry->sdr().positions();
    posted.insert(posted.end(), logged.begin(), logged.end());
  }
  return posted;
}

Status RecordChanges::Batch::write_and_drop(std::vector<Record> next, std::string_view gone) {
  const Parts& p = owner_.parts_;
  const std::string removed[] = {std::string(gone)};
  Result<std::vector<Record*>> relinked = find_held(next);
  if (!relinked.ok()) return relinked.status();
  const PassFrames frames = pass_frames(changes_of(*relinked, next), p.recall);
  VESK_RETURN_IF_ERROR(p.journal.log_record_mutations_of(frames.whole, removed, frames.patches));
  drop_and_replace(std::move(next), gone, /*sdr_later=*/false);
  return Status::Ok();
}

void RecordChanges::Batch::drop_and_replace(std::vector<Record> next, std::string_view gone, bool sdr_later) {
  const Parts& p = owner_.parts_;
  RecordMap& map = **map_;
  // The SDR index is asked only for the positions the record can be posted
  // under (as an update clears them), not every list: unindex_record then
  // finds the id gone there. A purge sweeps the number from every list.
  const std::vector<uint16_t> posted = posted_sdr_positions(*map.find_value(gone));
  if (sdr_later) {
    p.indexes.sdr_index->remove_later(gone, posted);
  } else {
    p.indexes.sdr_index->remove(gone, posted);
  }
  unindex_record(gone);
  for (Record& r : next) {
    if (Record* held = map.find_value(r.id)) reindex_and_replace(*held, std::move(r));
  }
}

Status RecordChanges::Batch::remove(std::string_view id, std::optional<AuditAction> audit) {
  const Parts& p = owner_.parts_;
  RecordMap& map = **map_;
  if (!map.find_value(id)) return Status::Runtime("Record not found: " + std::string(id));

  // The records that link to it, as they will be, in map order: the reverse
  // link index names them, so the map is not walked.
  const std::string key(id);
  std::vector<Record> relinked;
  for (const Record* other : p.records.reverse_links(*map_).linkers(map, id)) {
    Record next = *other;
    next.connections.erase(key);
    next.connection_types.erase(key);
    if (next.caused_by_id && *next.caused_by_id == id) next.caused_by_id.reset();
    relinked.push_back(std::move(next));
  }
  VESK_RETURN_IF_ERROR(write_and_drop(std::move(relinked), id));
  p.storage.remove_entry(id);
  if (audit) audits_.push_back(std::move(*audit));
  changed_.note();
  return Status::Ok();
}

// ---- A merge ---------------------------------------------------------------------

Status RecordChanges::Batch::replace_and_erase(std::vector<Record> next, std::string_view merged_away) {
  RecordMap& map = **map_;
  if (!map.find_value(merged_away)) return Status::Runtime("Record not found: " + std::string(merged_away));
  for (const Record& r : next)
    if (!map.find_value(r.id)) return Status::Runtime("Record not found: " + r.id);
  VESK_RETURN_IF_ERROR(write_and_drop(std::move(next), merged_away));
  changed_.note();
  return Status::Ok();
}

Status RecordChanges::Batch::replace_and_erase_each(std::vector<std::vector<Record>> next,
                                                   std::span<const std::string> merged_away) {
  const Parts& p = owner_.parts_;
  const RecordMap& map = **map_;
  if (next.size() != merged_away.size()) return Status::Runtime("A merge without its merged-away id");
  // Each merge's frames as replace_and_erase would make them at its turn:
  // against the records as the merges before it leave them (`now`), which
  // the map holds only once they are applied below.
  StringKeyMap<const Record*> now;
  StringSet gone;
  const auto held_now = [&](std::string_view id) -> const Record* {
    if (gone.contains(id)) return nullptr;
    if (auto at = now.find(id); at != now.end()) return at->second;
    return map.find_value(id);
  };
  std::vector<PassFrames> frames;
  frames.reserve(next.size());
  for (size_t m = 0; m < next.size(); ++m) {
    if (!held_now(merged_away[m])) return Status::Runtime("Record not found: " + merged_away[m]);
    std::vector<PassChange> changes;
    for (const Record& r : next[m]) {
      const Record* held = held_now(r.id);
      if (!held) return Status::Runtime("Record not found: " + r.id);
      if (!record_equals(*held, r)) changes.push_back({held, &r});
    }
    frames.push_back(pass_frames(changes, p.recall));
    gone.insert(merged_away[m]);
    now.erase(merged_away[m]);
    for (const Record& r : next[m]) now.insert_or_assign(r.id, &r);
  }
  std::vector<CognitiveStore::MutationBatchOf> batches;
  batches.reserve(next.size());
  for (size_t m = 0; m < next.size(); ++m)
    batches.push_back({frames[m].whole, std::span(&merged_away[m], 1), frames[m].patches});
  VESK_RETURN_IF_ERROR(p.journal.log_record_mutation_batches(batches));
  // The merged-away numbers leave the SDR lists later, together.
  for (size_t m = 0; m < next.size(); ++m) drop_and_replace(std::move(next[m]), merged_away[m], /*sdr_later=*/true);
  changed_.note(!next.empty());
  return Status::Ok();
}

// ---- Restore -------------------------------------------------------------------

Status RecordChanges::Batch::restore(NewRecord n) {
  const Parts& p = owner_.parts_;
  RecordMap& map = **map_;
  Record& r = n.record;
  std::string frame;
  serialize_record(r, frame);
  VESK_RETURN_IF_ERROR(p.journal.append_cognitive_frame(FrameKind::kRecordInsert, frame, false));

  // Rare (an undone removal): the text checkpoint goes whatever the record.
  text_rewritten_ = true;
  if (const Record* held = map.find_value(r.id)) {
    unindex(*held);
  } else {
    p.records.changes_since_copy.note_added(r.id);
  }
  note_insert_in_record_tables(r);
  p.indexes.ngram.write()->insert(r.id, r.content);
  p.indexes.sdr_index->insert(r.id, n.sdr);
  p.indexes.terms.write()->insert(r.id, r.content, r.namespace_);
  if (!r.tags.empty()) p.indexes.tags.write()->add(r.id, r.tags, r.namespace_);
  p.records.id_map.write()->insert_or_assign(r.vesk_id.value_or(r.id), r.id);
  if (RecordSdr sdr = record_sdr_of(n)) p.indexes.record_sdrs.write()->insert_or_assign(r.id, std::move(sdr));
  p.indexes.substrings.write()->insert(r.id, r.content);
  std::string id = r.id;
  map.insert_or_assign(std::move(id), std::move(r));
  changed_.note();
  return Status::Ok();
}

void RecordChanges::Batch::unindex(const Record& r) {
  const Parts& p = owner_.parts_;
  p.records.changes_since_copy.note(r);
  text_rewritten_ = true;
  p.records.duplicates.write()->note_remove(r.id, r.content);
  p.records.recall_index.write()->note_remove(r);
  p.records.by_metadata(*map_).note_remove(r);
  p.records.structural(*map_).note_remove(r);
  p.records.reverse_links(*map_).note_remove(r);
  p.indexes.ngram.write()->remove(r.id);
  p.indexes.sdr_index->remove(r.id);
  p.indexes.terms.write()->remove(r.id);
  p.indexes.tags.write()->remove(r.id);
  {
    auto ids = p.records.id_map.write();
    const std::string& key = r.vesk_id ? *r.vesk_id : r.id;
    const std::string* held_id = ids->find(key);
    if (held_id && *held_id == r.id) ids->erase(key);
  }
  p.indexes.record_sdrs.write()->erase(r.id);
  p.indexes.substrings.write()->remove(r.id, r.content);
}

// ---- After the lock ------------------------------------------------------------

void RecordChanges::wait_until_copies_freed() const {
  CopiesBeingFreed& being_freed = *copies_being_freed_;
  std::unique_lock<std::mutex> g(being_freed.mu);
  being_freed.freed.wait(g, [&] { return being_freed.count == 0; });
}

void RecordChanges::free_copies_aside(std::vector<RecordMap> copies) {
  std::shared_ptr<CopiesBeingFreed> being_freed = copies_being_freed_;
  {
    std::lock_guard<std::mutex> g(being_freed->mu);
    ++being_freed->count;
  }
  release_and_trim_in_background(std::move(copies), [being_freed] {
    {
      std::lock_guard<std::mutex> g(being_freed->mu);
      --being_freed->count;
    }
    being_freed->freed.notify_all();
  });
}

TagLinkCache* RecordChanges::Batch::tag_links(const Guarded<TagIndex>::ReadHandle&) {
  if (changed_.any()) return nullptr;
  // The handles given out before this batch's own.
  const TagLinkStamp now{owner_.parts_.records.records.write_count() - 1, owner_.parts_.indexes.tags.write_count()};
  if (owner_.tag_links_stamp_ != now) {
    owner_.tag_links_.clear();
    owner_.tag_links_stamp_ = now;
  }
  return &owner_.tag_links_;
}

void RecordChanges::Batch::carry_tag_links() {
  std::optional<TagLinkStamp>& stamp = owner_.tag_links_stamp_;
  if (!stamp) return;
  if (!keeps_tag_links_ || changed_.unfollowed()) {
    stamp.reset();
    return;
  }
  const Guarded<TagIndex>& tags = owner_.parts_.indexes.tags;
  auto held = tags.read();
  const TagLinkStamp after{owner_.parts_.records.records.write_count(), tags.write_count()};
  // Right before this batch, and the tag index written since only by it.
  if (*stamp == TagLinkStamp{after.map_writes - 1, after.tag_writes - tag_writes_}) {
    *stamp = after;
  } else {
    stamp.reset();
  }
}

void RecordChanges::Batch::finish() {
  if (!map_) return;
  reload_from_journal();
  carry_tag_links();
  map_.reset();
  if (!discarded_.empty()) owner_.free_copies_aside(std::exchange(discarded_, {}));
  const Parts& p = owner_.parts_;
  // Before the change is acknowledged: the text checkpoint holds the text a
  // delete or a purge took away. New records only added leave it as it is:
  // it holds the records it held, and an open indexes those after them.
  if (std::exchange(text_rewritten_, false)) p.indexes.note_text_change();
  if (!changed_.any()) return;
  if (EmbeddingStore* store = p.indexes.embeddings.get()) {
    // Failures leave a vector behind, or a record without one: the next open
    // drops vectors of unknown records, and a vector can be stored again.
    for (auto& [id, embed] : embeddings_put_) {
      if (std::optional<std::vector<float>> vector = embed()) (void)embedding_store_put(*store, id, *vector);
    }
    for (const std::string& id : embeddings_removed_) (void)embedding_store_remove(*store, id);
  }
  if (p.audit) {
    for (auto& pending : audits_) {
      if (auto* line = std::get_if<AuditJournal::Line>(&pending)) {
        (void)p.audit->append_line(*line);
      } else {
        (void)p.audit->append_audit_entry(std::move(std::get<AuditAction>(pending)));
      }
    }
  }
  p.recall.clear_caches();
  changed_.clear();
}

void RecordChanges::Batch::reload_from_journal() {
  CognitiveStore& journal = owner_.parts_.journal;
  if (!journal.reload_pending()) return;
  std::optional<CognitiveStore::Reload> reload = journal.take_reload();
  if (!reload) return;
  // Memory only: the journal holds these copies already.
  RecordMap& map = **map_;
  for (Record& r : reload->records) {
    if (Record* held = map.find_value(r.id)) reindex_and_replace(*held, std::move(r));
  }
  for (const std::string& id : reload->gone) unindex_record(id);
  journal.reloaded_from_journal();
  changed_.note();
}

void RecordChanges::reload_from_journal() {
  if (!parts_.journal.reload_pending()) return;
  apply([](Batch&) {});
}

// ---- The open -------------------------------------------------------------------

void rebuild_roles_and_metadata(const RecordMap& records, StructuralRelationIndex& structural,
                                MetadataValueIndex& by_metadata) {
  // Below this each index reads the records as quickly on its own.
  constexpr size_t kMinSideBySide = 8192;
  if (records.size() < kMinSideBySide) {
    structural.rebuild(records);
    by_metadata.rebuild(records);
    return;
  }
  std::vector<std::pair<const std::string*, const Record*>> in_order;
  in_order.reserve(records.size());
  for (const auto& [id, record] : records) in_order.emplace_back(&id, &record);
  const MetadataValueIndex::Reader reader(by_metadata);
  std::vector<std::vector<MetadataValueIndex::Found>> values(
      (in_order.size() + StructuralRelationIndex::kReadBlock - 1) / StructuralRelationIndex::kReadBlock);
  std::vector<StructuralRelationIndex::FoundRoles> roles = StructuralRelationIndex::read_roles(
      in_order, [&](size_t block, const Record& r) { reader.read(r, values[block]); });
  tbb::parallel_invoke([&] { structural.rebuild_from(in_order, roles); },
                       [&] { by_metadata.rebuild_from(values); });
}

void RecordChanges::load_all(const std::function<bool()>& sdr_index_ready, TextIndexBuild* text_indexes,
                             const std::function<void()>& tables_built) {
  const RecordMap& records = parts_.records.records.unguarded();
  // The text indexes come from the open's early build, or are built here
  // the same way, beside the other tables.
  std::optional<TextIndexBuild> built_here;
  if (!text_indexes) text_indexes = &built_here.emplace(records, parts_.indexes.record_ids);
  parts_.indexes.share_record_ids(text_indexes->record_ids());
  tbb::parallel_invoke(
      [&] { parts_.records.recall_index.unguarded() = recall_record_index_from(records); },
      [&] { rebuild_roles_and_metadata(records, parts_.records.structural_unguarded(),
                                       parts_.records.by_metadata_unguarded()); },
      [&] { parts_.records.reverse_links_unguarded().invalidate(); },
      [&] {
        std::vector<TagIndex::Entry> entries;
        entries.reserve(records.size());
        for (const auto& [id, record] : records) entries.push_back({id, &record.tags, record.namespace_});
        parts_.indexes.tags.unguarded().add_all(entries);
      },
      [&] {
        parts_.records.duplicates.unguarded().rebuild(records);
      },
      [&] {
        // The searches' scratch, ready for the first recall (a few holes
        // in the numbering are allowed for; a search of a store numbered
        // further grows its own).
        const size_t documents = records.size() + records.size() / 64;
        Bm25Index::stock_search_scratch(documents);
        NgramIndex::stock_query_scratch(documents);
        SdrIndex::stock_search_scratch(documents);
        stock_sdr_encode_scratch(1);
      },
      [&] {
        IdMap& id_map = parts_.records.id_map.unguarded();
        id_map.reserve(records.size());
        // Each record's vesk id is a cache miss away (in its node), and so
        // is the index line it goes to: the nodes some way ahead are fetched
        // first, then (once those are in) the index lines of their ids.
        constexpr int kAhead = 8;
        auto fetch = [&id_map](const RecordMap::value_type& entry) {
          if (entry.second.vesk_id) id_map.prefetch(*entry.second.vesk_id);
        };
        auto ahead = records.begin();
        for (int k = 0; k < kAhead && ahead != records.end(); ++k, ++ahead) prefetch_line(&ahead->second.vesk_id);
        auto later = records.begin();
        for (int k = 0; k < kAhead / 2 && later != records.end(); ++k, ++later) fetch(*later);
        for (const auto& [id, record] : records) {
          if (ahead != records.end()) prefetch_line(&(ahead++)->second.vesk_id);
          if (later != records.end()) fetch(*later++);
          if (record.vesk_id) id_map[*record.vesk_id] = id;
        }
      });
  if (tables_built) tables_built();
  // Waited for out here, not as one of the tasks above: a pool thread
  // waiting for the build would be a thread fewer to build with.
  text_indexes->take(parts_.indexes);
  const bool holds_just = sdr_index_ready && sdr_index_ready();
  // Records stored after the SDR index was last saved (a crash, a failed
  // save) would otherwise stay invisible to the SDR search for good: their
  // SDRs are still in the record log.
  if (!holds_just) backfill_sdr_index(*parts_.indexes.sdr_index, records, parts_.storage);
}

namespace {

// Whether every id is a record's. In slices, each in stages: the ids of the
// slice are fetched, then their probe starts, then the ids are looked up.
bool all_records(const RecordMap& records, std::span<const std::string* const> ids) {
  constexpr size_t kSlice = 64;
  uint64_t hashes[kSlice];
  for (size_t at = 0; at < ids.size(); at += kSlice) {
    const size_t n = std::min(kSlice, ids.size() - at);
    for (size_t i = 0; i < n; ++i) prefetch_line(ids[at + i]);
    for (size_t i = 0; i < n; ++i) {
      hashes[i] = RecordMap::key_hash(*ids[at + i]);
      if (const void* p = records.probe_start_hashed(hashes[i])) prefetch_line(p);
    }
    for (size_t i = 0; i < n; ++i)
      if (!records.find_value_hashed(*ids[at + i], hashes[i])) return false;
  }
  return true;
}

}  // namespace

bool sdr_index_holds_just(const SdrIndex& index, const RecordMap& records) {
  // Each id is looked up in the records map, a slice's probes fetched
  // ahead, where asking the id map for each record takes a few dependent
  // cache misses each.
  return index.holds_just(records.size(), [&records](std::span<const std::string* const> ids) {
    return all_records(records, ids);
  });
}

size_t backfill_sdr_index(SdrIndex& index, const RecordMap& records, const VeskStorage& storage) {
  // The index nearly always holds just the records, which proves that none
  // is missing.
  if (sdr_index_holds_just(index, records)) return 0;
  // Otherwise the records are looked up on the worker threads, and the
  // missing ones are inserted in map order.
  std::vector<const std::string*> ids;
  ids.reserve(records.size());
  for (const auto& [id, record] : records) ids.push_back(&id);
  std::vector<uint8_t> missing(ids.size(), 0);
  tbb::parallel_for(tbb::blocked_range<size_t>(0, ids.size(), 1024), [&](const tbb::blocked_range<size_t>& r) {
    index.find_missing(std::span(ids).subspan(r.begin(), r.size()), missing.data() + r.begin());
  });
  size_t added = 0;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (!missing[i]) continue;
    const std::string& id = *ids[i];
    CachedEntryPtr entry = storage.cached_entry(id);
    if (!entry) continue;
    // The log keeps its SDRs packed; the index takes them as lists.
    index.insert(id, make_sdr_positions(entry->sdr().positions()));
    ++added;
  }
  return added;
}

}  // namespace vesk
