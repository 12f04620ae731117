// Vesk::open: builds the store object from its directory.
//
// The steps run in a fixed order, each on what the previous ones built:
//   1 directory          2 key file           3 record log (directory lock)
//   4 SDR index files    5 journal header     6 journal replay
//   7 load-time repairs  8 weak records out   9 in-memory indexes
//  10 audit journal     11 layer and side files, each with a startup event
//  12 startup report    13 embeddings        14 defaults
// Step 6 ends with the record log completed where it lost entries
// (store/record_log_completion.h).
// A failing step ends the open; whatever was built is released on the way out,
// and releasing the record log releases the directory lock.
#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/info.h>
#include <tbb/parallel_reduce.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cognitive/policy_record_index.h"
#include "cognitive/surface_loaders.h"
#include "model/config_taxonomy.h"
#include "index/embedding_format.h"
#include "index/sdr_checkpoint_format.h"
#include "index/text_checkpoint_format.h"
#include "storage/audit_journal_format.h"
#include "storage/key_file.h"
#include "storage/outcome_receipt_index.h"
#include "storage/records_checkpoint_format.h"
#include "storage/record_log_format.h"
#include "storage/stale_temporaries.h"
#include "store/cold_records.h"
#include "store/load_repairs.h"
#include "store/record_log_completion.h"
#include "store/text_index_build.h"
#include "base/gated_env.h"
#include "base/heap_trim.h"
#include "store/vesk.h"

namespace vesk {
namespace {

std::string count_text(std::string_view before, size_t n, std::string_view after) {
  std::string s(before);
  s += std::to_string(n);
  s += after;
  return s;
}

// "a-b, c-d" for byte ranges [a, b).
std::string ranges_text(const std::vector<std::pair<uint64_t, uint64_t>>& ranges) {
  std::string out;
  for (const auto& [from, to] : ranges) {
    if (!out.empty()) out += ", ";
    out += std::to_string(from) + "-" + std::to_string(to);
  }
  return out;
}

// What the journal lost at this open, for its startup event; none when the
// journal was whole.
std::optional<std::string> journal_damage(const CognitiveStore& journal, const CognitiveStore::LoadedState& loaded) {
  const CognitiveStore::Repair& repair = journal.repair();
  const std::string name = journal.journal_path().filename().string();
  std::string detail;
  if (!repair.damaged_copy.empty()) {
    detail = name + ": removed damaged bytes " + ranges_text(repair.removed) + " of " +
             std::to_string(repair.old_size) + "; the whole journal as it was is kept in " +
             repair.damaged_copy.filename().string();
  }
  if (!loaded.skipped_ranges.empty()) {
    if (!detail.empty()) detail += "; ";
    detail += name + ": passed over damaged bytes " + ranges_text(loaded.skipped_ranges);
  }
  if (!loaded.unreadable_frames.empty()) {
    if (!detail.empty()) detail += "; ";
    detail += name + ": skipped " + std::to_string(loaded.unreadable_frames.size()) +
              " frames that could not be read, at offsets";
    for (size_t i = 0; i < loaded.unreadable_frames.size() && i < 10; ++i) {
      detail += (i ? ", " : " ") + std::to_string(loaded.unreadable_frames[i]);
    }
    if (loaded.unreadable_frames.size() > 10) detail += ", ...";
  }
  // Records left out as no road of the store would take them (written by
  // hand, or by an import of older code); the first one's reason.
  auto invalid = [&](const std::string& file, uint64_t n) {
    if (n == 0) return;
    if (!detail.empty()) detail += "; ";
    detail += file + ": skipped " + std::to_string(n) + (n == 1 ? " record" : " records") +
              " that the store does not take (" + loaded.first_invalid.message() + ")";
  };
  invalid(journal.snapshot_path().filename().string(), loaded.invalid_snapshot_records);
  invalid(name, loaded.invalid_journal_records);
  if (detail.empty()) return std::nullopt;
  return detail;
}

// The event of a file shorter than its header, whose header the open wrote
// anew: a crash cut its creation short, before anything was in it.
StartupValidationEvent header_rewritten_event(std::string surface, const fs::path& file, uint64_t had) {
  return StartupValidationEvent{
      std::move(surface), file.string(), std::string(kLoadErrorFallbackStatus),
      file.filename().string() + ": held " + std::to_string(had) +
          " bytes, shorter than its header, as a crash while creating it leaves it; its header was written anew",
      true};
}

// The four engines' layer files and the topology, each loaded with its
// index; the events the loads made, in their order.
struct LoadedLayerFiles {
  BeliefEngine beliefs;
  ConceptEngine concepts;
  CausalEngine causal;
  Topology topology;
  PolicyEngine policies;
  std::vector<StartupValidationEvent> events;
};

LoadedLayerFiles load_layer_files(const fs::path& path, const StoreKey& key, Env& env) {
  const PersistenceTarget target{path, key};
  LoadedLayerFiles out;
  out.beliefs = load_belief_store(target, path / kBeliefStoreFile, out.events, env);
  out.concepts = load_concept_store(target, path / kConceptStoreFile, out.events, env);
  index_concept_records(out.concepts);
  out.causal = load_causal_store(target, path / kCausalStoreFile, out.events, env);
  out.topology = topology_or_default(load_topology(target, env));
  out.policies = load_policy_store(target, path / kPolicyStoreFile, out.events, env);
  index_policy_records(out.policies);
  return out;
}

// Whether a record of the map has a cold strength. Looked at on the worker
// threads a block of ranks at a time (each record a cache miss away): at a
// million records, on this thread alone, it held back the start of the text
// index builds.
bool any_cold_record(const RecordMap& records) {
  constexpr size_t kBlock = 8192;
  const size_t end = records.rank_end();
  bool any = false;
  tbb::this_task_arena::isolate([&] {
    any = tbb::parallel_reduce(
        tbb::blocked_range<size_t>(0, (end + kBlock - 1) / kBlock, 1), false,
        [&](const tbb::blocked_range<size_t>& blocks, bool found) {
          for (size_t b = blocks.begin(); b != blocks.end() && !found; ++b) {
            const auto last = records.from_rank(std::min(end, (b + 1) * kBlock));
            found = std::any_of(records.from_rank(b * kBlock), last,
                                [](const auto& entry) { return is_cold_strength(entry.second.strength); });
          }
          return found;
        },
        std::logical_or<>());
  });
  return any;
}

// The records map, handed from the open to the thread that loads the
// embeddings once nothing changes it any more; null when the open ends
// before that. Only the first give() counts.
class RecordsHandOff {
 public:
  void give(const RecordMap* records) {
    std::lock_guard lock(mu_);
    if (given_) return;
    records_ = records;
    given_ = true;
    cv_.notify_all();
  }
  const RecordMap* wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return given_; });
    return records_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  const RecordMap* records_ = nullptr;
  bool given_ = false;
};

}  // namespace

Result<std::unique_ptr<Vesk>> Vesk::open(const fs::path& path, std::optional<std::string_view> password,
                                         Env& base_env) {
  const std::string display = path.string();
  // Every file of the store is reached through the gate the store object
  // shuts when it closes (base/gated_env.h); the object owns it from step 9.
  auto gate = std::make_unique<GatedEnv>(base_env);
  Env& env = *gate;
  // The operating system would read such a path only up to the null byte,
  // and open (or create) another directory than the one asked for.
  if (display.find('\0') != std::string::npos) return Status::OS("store path contains a null byte");

  // The open's own threads (the record log's scan, the SDR index load, the
  // text index builds, the embedding files) each work on the pool's tasks
  // as hard as a pool thread does, so with the pool at its default size (a
  // thread for every core but one) the machine runs more threads than it
  // has cores. Until this thread is done with its own share (step 9), the
  // pool (the process's) has one thread fewer: on 8 cores the open measured
  // 2-3% faster, with 1-2% less processor time; with two fewer, slower
  // again. The text index builds, which end the open, get the whole pool.
  // On two cores the pool keeps both: with one, every parallel loop of the
  // open's threads ran on the thread that started it (about 11% slower).
  const int cores = tbb::info::default_concurrency();
  std::optional<tbb::global_control> open_pool(std::in_place, tbb::global_control::max_allowed_parallelism,
                                               static_cast<size_t>(cores <= 2 ? cores : cores - 1));

  // 1. The directory, with every missing parent.
  VESK_RETURN_IF_ERROR(env.create_dirs(path).as(ErrorKind::OS));

  // 2. The data key, when the store has (or is to get) one.
  Result<StoreKey> key = open_store_key(path, password, env);
  if (!key.ok()) return key.status();

  // 4. The SDR index files (or their checkpoint, sdr.ckpt, when it was made
  //    from them), read while the record log is scanned: reading them takes
  //    no lock (every save replaces them by rename) and their result is
  //    used only once the record log is open. A load error does
  //    not fail the open: the index is rebuilt from the record log below
  //    and the startup report says so. The future waits for the load on
  //    every way out of this function.
  //    Once loaded, and once step 8 has settled the records, the same
  //    thread checks whether the index holds just those records, beside
  //    the index builds of step 9, which then need not check it after
  //    them (the records map is handed over as to the embedding load
  //    below).
  auto sdr_index = std::make_shared<SdrIndex>((path / "index").string(), env);
  sdr_index->set_checkpoint_file((path / kSdrCheckpointFileName).string(), *key);
  RecordsHandOff live_records;
  struct SdrLoad {
    Status status;
    bool holds_just = false;  // of the records handed over
  };
  std::future<SdrLoad> sdr_loaded = std::async(std::launch::async, [&sdr_index, &live_records] {
    SdrLoad load{sdr_index->load()};
    if (!load.status.ok()) return load;
    if (const RecordMap* live = live_records.wait()) load.holds_just = sdr_index_holds_just(*sdr_index, *live);
    return load;
  });
  // Every way out of the open ends the hand-off before the future waits.
  struct EndHandOff {
    RecordsHandOff& handoff;
    ~EndHandOff() { handoff.give(nullptr); }
  } end_sdr_handoff{live_records};

  // 3. The record log; from here the directory is locked. The log is
  //    scanned while the journal is opened and read (steps 5 and 6 do not
  //    need it); a failed scan is reported before anything they found.
  Result<std::shared_ptr<VeskStorage>> storage = VeskStorage::open_locked(path, *key, env);
  if (!storage.ok()) return storage.status();
  // Under the lock, before any writer of this open starts: the temporary
  // files of writers that died (one directory listing, two with "index").
  remove_stale_store_temporaries(path, env);
  std::future<Status> scanned =
      std::async(std::launch::async, [log = *storage] { return log->finish_open(log_sdr_grams); });
  // The layer files of step 11, read and parsed meanwhile: they depend on
  // nothing the steps before it build, and nothing writes them before the
  // open ends. Their events wait here and join the others in step 11's
  // place, so the report's order is the steps' order.
  std::future<LoadedLayerFiles> layer_files =
      std::async(std::launch::async, [&path, &env, k = *key] { return load_layer_files(path, k, env); });
  // The lines of the current audit file that its readers would skip, counted
  // meanwhile for the startup report (the rotated files are not read at an
  // open). Nothing writes the file before step 10, which waits for this.
  std::future<Result<uint64_t>> audit_unreadable =
      std::async(std::launch::async, [&path, &env, k = *key]() -> Result<uint64_t> {
        const fs::path file = path / kAuditFileName;
        if (!env.exists(file)) return uint64_t{0};
        Result<std::unique_ptr<File>> opened = env.open(file, OpenMode::kRead);
        if (!opened.ok()) return opened.status();
        Result<uint64_t> size = (*opened)->size();
        if (!size.ok()) return size.status();
        return count_unreadable_audit_lines(**opened, *size, k.get());
      });
  // The embedding files are read, parsed and laid out in the store's
  // vectors meanwhile too. When step 13 is to compact them, the snapshot is
  // also written and forced here under its temporary name; step 13 puts it
  // in place, so no file of the store changes before that step. Once step 8
  // has settled the records, the vectors of records the open left out are
  // dropped here too, beside the index builds of step 9.
  std::future<Result<EmbeddingFilesRead>> embeddings_read =
      std::async(std::launch::async, [&path, &env, &live_records, k = *key] {
        Result<EmbeddingFilesRead> read = read_embedding_files(path, k, env);
        const RecordMap* live = live_records.wait();
        if (read.ok() && live) {
          filter_embedding_read(*read, [live](std::string_view id) { return live->find(id) != live->end(); });
        }
        return read;
      });
  EndHandOff end_embeddings_handoff{live_records};

  // 5. The journal header, created or checked. Its frame heads are followed
  //    to its end (a torn tail or damage is mended before anything is
  //    appended): step 6 reads the whole journal anyway, and when its walk
  //    of the heads reached the end of the file, that is where they lead.
  Status journal_status = env.exists(path) ? Status::Ok() : env.create_dirs(path).as(ErrorKind::OS);
  Result<std::unique_ptr<CognitiveStore>> journal =
      journal_status.ok() ? CognitiveStore::open_for_replay(path, *key, env)
                          : Result<std::unique_ptr<CognitiveStore>>(journal_status);

  // 6. The records: the snapshot and the journal behind it, or the records
  //    checkpoint and the frames behind it; loaded again whole when step 5
  //    changed the journal (the load then read it as it was).
  Result<CognitiveStore::LoadedState> loaded = journal.ok() ? (*journal)->load_cognitive_state_checkpointed()
                                                            : Result<CognitiveStore::LoadedState>(journal.status());
  if (journal.ok()) {
    Result<uint64_t> end = loaded.ok() ? (*journal)->whole_frames_end(*loaded) : (*journal)->whole_frames_end();
    Result<bool> changed = end.ok() ? (*journal)->finish_open(*end) : Result<bool>(end.status());
    if (!changed.ok()) {
      loaded = changed.status();
      journal = changed.status();
    } else if (*changed) {
      loaded = (*journal)->load_cognitive_state();
    }
  }
  // The text indexes are built from here, beside the rest of the record
  // log's scan, when the records are final already: the steps below change
  // none of their ids, contents or namespaces, and remove only weak records
  // (step 8). A store holding weak records builds them in step 9.
  std::optional<TextIndexBuild> text_indexes;
  // Read instead of the build when it was made from these records.
  const TextCheckpointPlace text_checkpoint{path / kTextCheckpointFileName, *key, &env};
  // The build reads the records, so it ends before the object holding them
  // goes on any way out: one of these follows each such object.
  struct EndTextIndexBuild {
    std::optional<TextIndexBuild>& build;
    ~EndTextIndexBuild() { build.reset(); }
  };
  // Whether step 8 has weak records to look for: the steps before it
  // change no record's strength.
  bool cold_records = true;
  if (loaded.ok()) {
    cold_records = any_cold_record(loaded->records);
    if (!cold_records) text_indexes.emplace(loaded->records, std::make_shared<RecordIdTable>(), text_checkpoint);
  }
  if (Status s = scanned.get(); !s.ok()) return s;
  if (!journal.ok()) return journal.status().as(ErrorKind::OS);
  if (!loaded.ok()) {
    return Status::OS("failed to load persisted records from " + display + ": " + loaded.status().message());
  }
  RecordMap records = std::move(loaded->records);
  (*journal)->note_compacted_length(loaded->offset);
  EndTextIndexBuild end_build_before_records{text_indexes};
  std::vector<StartupValidationEvent> events;
  events.push_back(StartupValidationEvent{"records", display, "loaded",
                                          count_text("loaded ", records.size(), " records"), false});
  if (const auto& had = (*journal)->header_rewritten()) {
    events.push_back(header_rewritten_event("records", (*journal)->journal_path(), *had));
  }
  if (const auto& had = (*storage)->header_rewritten()) {
    events.push_back(header_rewritten_event("record_log", (*storage)->log_path(), *had));
  }
  // Damage the journal held: every loss is reported, never passed over
  // silently.
  if (std::optional<std::string> lost = journal_damage(**journal, *loaded)) {
    events.push_back(StartupValidationEvent{"records", (*journal)->journal_path().string(),
                                            std::string(kLoadErrorFallbackStatus), std::move(*lost), true});
  }

  // Damage the record log held, cut away after a copy was kept.
  if (const VeskStorage::Repair& cut = (*storage)->repair(); !cut.damaged_copy.empty()) {
    const std::string name = (*storage)->log_path().filename().string();
    events.push_back(StartupValidationEvent{
        "record_log", (*storage)->log_path().string(), std::string(kLoadErrorFallbackStatus),
        name + ": cut at byte " + std::to_string(cut.cut_at) + " of " + std::to_string(cut.old_size) +
            ", where a damaged entry starts; the whole log as it was is kept in " +
            cut.damaged_copy.filename().string(),
        true});
  }
  // A checkpoint of the record log that was turned down: the log was
  // scanned whole instead, so nothing is lost, but it is reported.
  if (const auto& rejected = (*storage)->checkpoint_use().rejected) {
    const fs::path& file = (*storage)->checkpoint_path();
    events.push_back(StartupValidationEvent{"checkpoint", file.string(), std::string(kLoadErrorFallbackStatus),
                                            file.filename().string() + ": " + *rejected +
                                                "; the record log was scanned whole",
                                            true});
  }
  // The same for the records checkpoint: the journal was replayed whole.
  if (const auto& rejected = (*journal)->records_checkpoint_rejected()) {
    const fs::path& file = (*journal)->records_checkpoint_path();
    events.push_back(StartupValidationEvent{"checkpoint", file.string(), std::string(kLoadErrorFallbackStatus),
                                            file.filename().string() + ": " + *rejected +
                                                "; the journal was replayed whole",
                                            true});
  }
  // The record log against the journal's records, both ways
  // (store/record_log_completion.h). Records the log holds that the journal
  // lost (a damaged or missing journal): the log keeps no record whole, so
  // they cannot come back, but the loss is reported; a records checkpoint
  // the open did not take may hold them: it is then kept aside, never thrown
  // away, and the event names it (below). Removals the journal replayed are
  // no loss. Records of the journal whose entries a damaged log lost get
  // them back, before the load-time repairs read the log: the SDR search
  // reads a record's SDR from its entry, and the SDR index is filled from
  // the entries in step 9.
  const LogCoverage coverage = compare_log_with_records(**storage, records, loaded->removed_ids);
  const size_t lost = coverage.lost;
  std::optional<size_t> lost_event;
  if (lost > 0) {
    lost_event = events.size();
    events.push_back(StartupValidationEvent{
        "records", (*journal)->journal_path().string(), std::string(kLoadErrorFallbackStatus),
        count_text("the journal lacks ", lost, " records that the record log holds entries for"), true});
  }
  if (coverage.lacking > 0) {
    Result<size_t> appended = complete_record_log(records, coverage.lacking, **storage);
    if (!appended.ok()) return appended.status().as(ErrorKind::OS);
    const std::string name = (*storage)->log_path().filename().string();
    events.push_back(StartupValidationEvent{
        "record_log", (*storage)->log_path().string(), std::string(kLoadErrorFallbackStatus),
        count_text(name + ": lacked entries for ", *appended,
                   " records that the journal holds; an entry for each was appended, made from the journal's record"),
        true});
  }
  {
    const VeskStorage& log = **storage;
    std::function<bool(std::string_view)> is_lost;
    if (lost > 0) {
      is_lost = [&](std::string_view id) {
        return !records.contains(id) && !loaded->removed_ids.contains(id) && static_cast<bool>(log.cached_entry(id));
      };
    }
    auto settled = (*journal)->settle_unused_records_checkpoint(is_lost);
    if (!settled.ok()) return settled.status().as(ErrorKind::OS);
    if (*settled && lost_event) {
      *events[*lost_event].detail += count_text("; " + std::string(kRecordsCheckpointFileName) + " holds ",
                                                (*settled)->lost_records, " of them and is kept as ") +
                                     (*settled)->path.filename().string();
    }
  }

  // 7. Load-time repairs, persisted together as one forced batch.
  std::vector<std::string> repaired = apply_load_time_repairs(records, **storage);
  if (!repaired.empty()) {
    auto write = [&] {
      std::vector<Record> batch;
      batch.reserve(repaired.size());
      for (const std::string& id : repaired) {
        if (const Record* r = records.find_value(id)) batch.push_back(*r);
      }
      return (*journal)->log_record_batch(batch);
    };
    Status written = write();
    if (!written.ok() && (*journal)->reload_pending()) {
      // A record the records checkpoint gave that the journal does not bear
      // out: the journal's copy, repaired, in its place.
      if (std::optional<CognitiveStore::Reload> reload = (*journal)->take_reload()) {
        for (Record& r : reload->records) {
          if (Record* held = records.find_value(r.id)) *held = std::move(r);
        }
        for (const std::string& id : reload->gone) records.erase(id);
        (*journal)->reloaded_from_journal();
        for (std::string& id : apply_load_time_repairs(records, **storage)) {
          if (std::find(repaired.begin(), repaired.end(), id) == repaired.end()) repaired.push_back(std::move(id));
        }
        // The text indexes built from the records as they were are built
        // again in step 9.
        text_indexes.reset();
        written = write();
      }
    }
    if (!written.ok()) return Status::OS("failed to persist recovered legacy record state");
  }

  // 8. Weak records that nothing protects stay in the journal and the record
  //    log but out of memory and the indexes.
  const TagTaxonomy taxonomy = tag_taxonomy_default();
  size_t pruned = cold_records ? prune_weak_records_on_load(records, taxonomy.archive_protected_tags) : 0;
  if (pruned > 0) {
    events.push_back(cold_records_event((path / "brain.cog").string(),
                                        count_text("kept ", pruned, " demoted records in the durable journal")));
  }

  std::unique_ptr<Vesk> v(new Vesk(path, *key, std::move(gate)));
  EndTextIndexBuild end_build_before_store{text_indexes};
  v->storage_ = std::move(*storage);
  v->journal_ = std::move(*journal);
  v->records_.records.unguarded() = std::move(records);
  v->indexes_.sdr_index = sdr_index;
  // Nothing changes the records from here until the open returns: the
  // embedding load reads them beside the steps below, and every way out
  // waits for it before the store object (and the records) go.
  live_records.give(&v->records_.records.unguarded());
  struct WaitForEmbeddings {
    std::future<Result<EmbeddingFilesRead>>& read;
    ~WaitForEmbeddings() {
      if (read.valid()) read.wait();
    }
  } wait_for_embeddings{embeddings_read};
  RecordChanges::Parts parts{v->records_, v->indexes_, v->recall_, *v->journal_, *v->storage_, nullptr};
  // A compaction that meets damage in the journal writes the records this
  // session serves from memory: every one, or after a rollback (memory then
  // holds a snapshot's records, which only a reopen undoes) those the
  // journal's replay lacks.
  v->journal_->set_held_records([store = v.get()](const RecordMap& replayed) {
    const bool rolled_back = store->recall_.rolled_back.load();
    auto held = store->records_.records.read();
    std::vector<Record> out;
    out.reserve(held->size());
    for (const auto& [id, r] : *held) {
      if (!rolled_back || !replayed.contains(id)) out.push_back(r);
    }
    return out;
  });

  // 9. The in-memory indexes, rebuilt from the records; the SDR index waits
  //    for its files.
  auto wait_for_sdr_files = [&] {
  // A load that failed part way may hold some records with only part of
  // their postings; the index is emptied and built again from the SDRs the
  // record log keeps, so no record stays half-findable.
    const SdrLoad load = sdr_loaded.get();
    const Status& loaded_sdr = load.status;
    // A checkpoint of the SDR index that was turned down: the index files
    // were loaded instead, so nothing is lost, but it is reported.
    if (const auto& rejected = sdr_index->checkpoint_rejected()) {
      const fs::path file = path / kSdrCheckpointFileName;
      events.push_back(StartupValidationEvent{"checkpoint", file.string(), std::string(kLoadErrorFallbackStatus),
                                              file.filename().string() + ": " + *rejected +
                                                  "; the SDR index was loaded from its files",
                                              true});
    }
    if (!loaded_sdr.ok()) {
      sdr_index->clear();
      events.push_back(StartupValidationEvent{"sdr_index", (path / "index").string(),
                                              std::string(kLoadErrorFallbackStatus),
                                              "rebuilt from the record log: " + message_with_errno(loaded_sdr), true});
    }
    return load.holds_just;
  };
  if (!text_indexes) text_indexes.emplace(v->records_.records.unguarded(), v->indexes_.record_ids, text_checkpoint);
  RecordChanges(parts).load_all(wait_for_sdr_files, &*text_indexes, [&open_pool] { open_pool.reset(); });
  // A checkpoint of the text indexes that was turned down: they were built
  // from the records instead, so nothing is lost, but it is reported.
  if (const auto& rejected = text_indexes->rejected()) {
    events.push_back(StartupValidationEvent{"checkpoint", text_checkpoint.file.string(),
                                            std::string(kLoadErrorFallbackStatus),
                                            std::string(kTextCheckpointFileName) + ": " + *rejected +
                                                "; the text indexes were built from the records",
                                            true});
  }
  // Loaded, the file holds the indexes as they stood before the records
  // added after its own were indexed.
  v->indexes_.text_checkpoint.opened(
      text_checkpoint.file, env, *key, text_indexes->loaded_digest(), text_indexes->loaded_records(),
      text_indexes->loaded() ? text_indexes->loaded_stamps() : v->indexes_.text_stamps());
  // Its lists of texts (and the empty indexes it took the place of) go now,
  // before the allocator's free memory is handed back.
  text_indexes.reset();
  // The open's temporaries (the replayed journal, the parsed records'
  // buffers, the index builders' scratch and the lists' spare capacity
  // given back) were freed into the allocator's arenas, where they stay
  // resident; they are handed back to the system once, on a thread of its
  // own beside steps 10 to 14, which free little. Every way out of the open
  // waits for it (the future's destructor).
  std::future<void> heap_given_back = std::async(std::launch::async, give_freed_heap_back);

  // 10. The audit journal of this session.
  const std::string audit_shown = (path / kAuditFileName).string();
  if (Result<uint64_t> unreadable = audit_unreadable.get(); !unreadable.ok()) {
    events.push_back(StartupValidationEvent{
        "audit", audit_shown, std::string(kReadErrorFallbackStatus),
        std::string(kAuditFileName) + ": " + message_with_errno(unreadable.status()), true});
  } else if (*unreadable > 0) {
    events.push_back(StartupValidationEvent{
        "audit", audit_shown, std::string(kLoadErrorFallbackStatus),
        count_text(std::string(kAuditFileName) + ": skipped ", *unreadable, " lines that could not be read"), true});
  }
  Result<std::unique_ptr<AuditJournal>> audit = open_audit_session(path, *key, env);
  if (!audit.ok()) return audit.status().as(ErrorKind::OS);
  v->audit_ = std::move(*audit);
  parts.audit = v->audit_.get();
  parts.lifecycle = &v->lifecycle_;
  v->changes_.emplace(parts);

  // 11. The cognitive layers (read since step 3) and the side files; none of
  //     them can fail the open, each falls back to an empty state and
  //     records its event.
  const SecretKey* raw_key = key->get();
  CognitiveLayers& layers = v->layers_;
  MaintenanceState& side = v->maintenance_;
  LoadedLayerFiles loaded_layers = layer_files.get();
  layers.beliefs.unguarded() = std::move(loaded_layers.beliefs);
  layers.concepts.unguarded() = std::move(loaded_layers.concepts);
  layers.causal.unguarded() = std::move(loaded_layers.causal);
  layers.plasticity.topology = std::move(loaded_layers.topology);
  layers.policies.unguarded() = std::move(loaded_layers.policies);
  for (StartupValidationEvent& e : loaded_layers.events) events.push_back(std::move(e));
  side.persistence_manifest.unguarded() = load_persistence_manifest(path, events, env);
  side.trends.unguarded() = load_maintenance_trends(path, raw_key, events, env);
  side.reflection_summaries.unguarded() = load_reflection_summaries(path, raw_key, events, env);
  v->recall_.recall_replay.unguarded() = load_recall_replay(path, raw_key, events, env);

  // 12. The report of this open.
  side.startup_report.unguarded() = StartupValidationReport::from_events(events);

  // 13. The embeddings, keeping only vectors of records in memory. Damaged
  //     vectors can be computed again: the store opens without them and the
  //     report says so.
  const RecordMap& live = v->records_.records.unguarded();
  Result<EmbeddingFilesRead> read = embeddings_read.get();
  if (!read.ok()) return read.status().as(ErrorKind::OS);
  Result<EmbeddingStoreLoad> embeddings = finish_embedding_load(
      std::move(read).value(), [&live](std::string_view id) { return live.find(id) != live.end(); }, env);
  if (!embeddings.ok()) return embeddings.status().as(ErrorKind::OS);
  v->indexes_.embeddings = std::move(embeddings->store);
  if (embeddings->recovered_error) {
    events.push_back(StartupValidationEvent{"embeddings", v->indexes_.embeddings->path().string(),
                                            std::string(kLoadErrorFallbackStatus), *embeddings->recovered_error,
                                            true});
  }
  if (const DamagedFrames& damaged = embeddings->damaged_frames; !damaged.empty()) {
    std::string detail = count_text(std::string(kEmbeddingLogFileName) + ": skipped ",
                                    static_cast<size_t>(damaged.count), " damaged frames, at offsets");
    for (size_t i = 0; i < damaged.first.size(); ++i) detail += (i ? ", " : " ") + std::to_string(damaged.first[i]);
    if (damaged.count > damaged.first.size()) detail += ", ...";
    events.push_back(StartupValidationEvent{"embeddings", (path / kEmbeddingLogFileName).string(),
                                            std::string(kLoadErrorFallbackStatus), std::move(detail), true});
  }
  if (embeddings->recovered_error || !embeddings->damaged_frames.empty()) {
    side.startup_report.unguarded() = StartupValidationReport::from_events(std::move(events));
  }

  // 14. Research and credibility; the configuration block, the caches, the
  //     counters and the flags start at their defaults with the object.
  v->credibility_.unguarded() = default_domain_credibility();

  heap_given_back.wait();
  return v;
}

}  // namespace vesk
