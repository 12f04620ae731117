#include "index/text_checkpoint.h"

#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>
#include <xxhash.h>

#include <algorithm>
#include <array>
#include <bit>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/coding.h"
#include "base/heap_trim.h"
#include "base/xxh3.h"
#include "index/checkpoint_bytes.h"
#include "index/text_checkpoint_format.h"
#include "storage/atomic_file.h"
#include "storage/checkpoint_auth.h"

namespace vesk {
namespace {

Status damaged(std::string what) { return Status::Runtime(std::move(what)); }

// The n-gram section comes first, its body at a multiple of 16 in the file.
static_assert((kTextCheckpointHeaderSize + kTextCheckpointSectionHeadSize) % 16 == 0);

}  // namespace

uint64_t text_checkpoint_layout_fingerprint() {
  const uint64_t parts[] = {kTextCheckpointLayout, std::endian::native == std::endian::big ? 1u : 0u,
                            sizeof(size_t), NgramIndex::checkpoint_layout()};
  return XXH3_64bits(parts, sizeof parts);
}

namespace {

// Each id's place in the list, by its number in the shared table.
std::vector<uint32_t> places_of(std::span<const TextInput> inputs, const RecordIdTable& ids) {
  std::vector<uint32_t> place_of(ids.limit(), DocIds::kNoPlace);
  for (size_t i = 0; i < inputs.size(); ++i) {
    const std::optional<uint32_t> t = ids.find(inputs[i].id);
    if (t && *t < place_of.size()) place_of[*t] = static_cast<uint32_t>(i);
  }
  return place_of;
}

constexpr uint32_t kSectionKinds[] = {kTextCheckpointNgram, kTextCheckpointTerms, kTextCheckpointSubstrings};

// Writes the file in kSectionKinds' order: `save(i, sink)` gives section
// i's index form, and its body is sealed, hashed, written and freed before
// the next one is written. A plain body's sink takes loans (the n-gram
// rows, lent from the index rather than copied), hashed and written a
// piece at a time. A body is made only once the one before it is freed.
Status write_sections(const fs::path& target, const SecretKey* key, size_t records, uint64_t digest,
                      const std::function<void(size_t, CheckpointSink&)>& save, Env& env) {
  auto staged = stage_file_atomic(target, env);
  if (!staged.ok()) return staged.status();
  // A cache, checked whole by its reader: a close does not wait for the
  // disk to take it.
  (*staged)->unforced();
  std::string header;
  header.append(kTextCheckpointMagic);
  put_le<uint32_t>(&header, kTextCheckpointVersion);
  put_le<uint32_t>(&header, key ? kTextCheckpointSealed : 0);
  put_le<uint64_t>(&header, text_checkpoint_layout_fingerprint());
  put_le<uint64_t>(&header, records);
  put_le<uint64_t>(&header, digest);
  put_le<uint64_t>(&header, std::size(kSectionKinds));
  put_le<uint64_t>(&header, 0);
  const std::optional<CheckpointAuth> auth = CheckpointAuth::of(key);
  CheckpointTag header_tag;
  VESK_RETURN_IF_ERROR(append_header_auth(header, auth ? &*auth : nullptr, env, &header_tag));
  put_le<uint64_t>(&header, XXH3_64bits(header.data(), header.size()));
  VESK_RETURN_IF_ERROR((*staged)->append(header));
  // A body: its kind, then the index's own form.
  constexpr size_t kSections = std::size(kSectionKinds);
  std::array<std::optional<CheckpointSink>, kSections> sinks;
  std::array<std::string, kSections> faults;
  auto make_body = [&](size_t i) {
    try {
      // A plain body is written a piece at a time, so it may hold an
      // index's bytes by reference; a sealed one is sealed whole.
      CheckpointSink& sink = sinks[i].emplace(key == nullptr);
      sink.put<uint32_t>(kSectionKinds[i]);
      sink.put<uint32_t>(0);
      save(i, sink);
      sink.align(kTextCheckpointBodyAlign);
    } catch (const std::exception& e) {
      sinks[i].reset();
      faults[i] = e.what();
    }
  };
  for (size_t i = 0; i < kSections; ++i) {
    make_body(i);
    if (!sinks[i]) return damaged(faults[i]);
    CheckpointSink& sink = *sinks[i];
    std::string head;
    if (key) {
      Result<std::string> stored = seal_payload(key, sink.bytes(), section_binding(header_tag, i));
      wipe(sink.raw(0), sink.size());
      if (!stored.ok()) return stored.status();
      const std::string sealed = std::move(stored).value();
      sinks[i].reset();
      put_le<uint64_t>(&head, sealed.size());
      put_le<uint64_t>(&head, xxh3_64(sealed.data(), sealed.size()));
      VESK_RETURN_IF_ERROR((*staged)->append(head));
      VESK_RETURN_IF_ERROR((*staged)->append(sealed));
    } else {
      // The head's checksum comes before the body: one pass hashes the
      // pieces, a second appends them.
      Xxh3Stream hash;
      sink.each_piece([&](std::string_view piece) { hash.update(piece.data(), piece.size()); });
      put_le<uint64_t>(&head, sink.size());
      put_le<uint64_t>(&head, hash.digest());
      VESK_RETURN_IF_ERROR((*staged)->append(head));
      Status appended;
      sink.each_piece([&](std::string_view piece) {
        if (appended.ok()) appended = (*staged)->append(piece);
      });
      VESK_RETURN_IF_ERROR(appended);
      sinks[i].reset();
    }
    // The next body's build then starts from the room this one left, not
    // beside it.
    give_freed_heap_back();
  }
  VESK_RETURN_IF_ERROR((*staged)->finish());
  return (*staged)->publish();
}

}  // namespace

Status write_text_checkpoint(const fs::path& target, const SecretKey* key, std::span<const TextInput> inputs,
                             uint64_t digest, const NgramIndex& ngram, const Bm25Index& terms,
                             const SubstringIndex& substrings, const RecordIdTable& ids, Env& env) {
  const std::vector<uint32_t> place_of = places_of(inputs, ids);
  // The indexes are only read. Their forms are made one at a time: the
  // close writes this file beside the SDR index's save, whose peak all
  // three side by side (together about as large as the file) would add to.
  return write_sections(
      target, key, inputs.size(), digest,
      [&](size_t i, CheckpointSink& sink) {
        if (i == 0) ngram.save_checkpoint(sink, place_of);
        if (i == 1) terms.save_checkpoint(sink, place_of);
        if (i == 2) substrings.save_checkpoint(sink, place_of);
      },
      env);
}

Status build_and_write_text_checkpoint(const fs::path& target, const SecretKey* key,
                                       std::span<const TextInput> inputs, uint64_t digest, Env& env) {
  // Each index is built as the open's build makes it (text_index_build.h):
  // the same inserts of the same entries in the same order. The id table's
  // numbers differ from one built beside the others, and nothing in the
  // file depends on them (it names places in the list).
  return write_sections(
      target, key, inputs.size(), digest,
      [&](size_t i, CheckpointSink& sink) {
        auto ids = std::make_shared<RecordIdTable>();
        if (i == 0) {
          std::vector<NgramIndex::Entry> entries;
          entries.reserve(inputs.size());
          for (const TextInput& r : inputs) entries.push_back({r.id, r.content});
          // Held by the sink until its body is written: the rows are
          // written from where the build put them.
          auto ngram = std::make_shared<NgramIndex>();
          ngram->share_ids(ids);
          std::vector<uint32_t> docs = ngram->number_all(entries);
          ngram->insert_numbered(entries, std::move(docs));
          std::move(*ngram).save_checkpoint_and_spend(sink, places_of(inputs, *ids));
          sink.keep(std::move(ngram));
        } else if (i == 1) {
          std::vector<Bm25Index::Entry> entries;
          entries.reserve(inputs.size());
          for (const TextInput& r : inputs) entries.push_back({r.id, r.content, r.ns});
          Bm25Index terms;
          terms.share_ids(ids);
          terms.insert_all(entries);
          terms.save_checkpoint(sink, places_of(inputs, *ids));
        } else {
          std::vector<SubstringIndex::Entry> entries;
          entries.reserve(inputs.size());
          for (const TextInput& r : inputs) entries.push_back({r.id, r.content});
          SubstringIndex substrings;
          substrings.share_ids(ids);
          substrings.insert_all(entries);
          substrings.save_checkpoint(sink, places_of(inputs, *ids));
        }
      },
      env);
}

TextCheckpointRead read_text_checkpoint(const fs::path& path, const SecretKey* key, std::span<const TextInput> inputs,
                                        size_t fewest, const std::function<uint64_t(size_t)>& digest_of_inputs,
                                        NgramIndex& ngram, Bm25Index& terms, SubstringIndex& substrings, Env& env) {
  using Outcome = TextCheckpointRead::Outcome;
  auto rejected = [](std::string why) { return TextCheckpointRead{Outcome::kRejected, std::move(why)}; };
  auto viewed = env.view_file(path);
  if (!viewed.ok()) return rejected(viewed.status().message());
  const std::shared_ptr<FileView> view = std::move(viewed).value();
  const char* const bytes = view->data();
  const uint64_t size = view->size();
  if (size < kTextCheckpointHeaderSize) return rejected("shorter than its header");
  if (std::string_view(bytes, kTextCheckpointMagic.size()) != kTextCheckpointMagic) return rejected("not a checkpoint");
  // An earlier version's header is laid out otherwise, its checksum
  // elsewhere: such a file is named by its version.
  const uint32_t version = get_le<uint32_t>(bytes + 8);
  if (version != 0 && version < kTextCheckpointVersion) return rejected("format version " + std::to_string(version));
  if (get_le<uint64_t>(bytes + kTextCheckpointHeaderHashed) != XXH3_64bits(bytes, kTextCheckpointHeaderHashed)) {
    return rejected("header checksum does not hold");
  }
  if (version != kTextCheckpointVersion) return rejected("format version " + std::to_string(version));
  const uint32_t flags = get_le<uint32_t>(bytes + 12);
  if (get_le<uint64_t>(bytes + 16) != text_checkpoint_layout_fingerprint()) return rejected("another layout");
  if (((flags & kTextCheckpointSealed) != 0) != (key != nullptr) || (flags & ~kTextCheckpointSealed)) {
    return rejected(key ? "not sealed under the store key" : "sealed, and the store has no key");
  }
  // Under a key, nothing of the header is taken before its tag holds.
  const std::optional<CheckpointAuth> auth = CheckpointAuth::of(key);
  if (auth && !auth->header_holds(std::string_view(bytes, kTextCheckpointTagAt), bytes + kTextCheckpointTagAt)) {
    return rejected(std::string(kNotAuthenticated));
  }
  const CheckpointTag header_tag = tag_at(bytes, kTextCheckpointTagAt);
  if (get_le<uint64_t>(bytes + 40) != 3 || get_le<uint64_t>(bytes + 48) != 0) return rejected("unknown sections");
  // Made from more records than there are, it cannot be these; made from
  // fewer, it may be their first ones (the digest says).
  const uint64_t records = get_le<uint64_t>(bytes + 24);
  if (records > inputs.size() || records < std::min(fewest, inputs.size())) {
    return TextCheckpointRead{Outcome::kMadeFromOtherRecords, {}};
  }
  inputs = inputs.first(static_cast<size_t>(records));
  const uint64_t stored_digest = get_le<uint64_t>(bytes + 32);

  struct Section {
    std::string_view stored;
    uint64_t hash;
    bool holds = false;  // its checksum, once checked
  };
  std::array<Section, 3> sections;
  const char* layout_fault = nullptr;
  uint64_t at = kTextCheckpointHeaderSize;
  for (Section& s : sections) {
    if (size - at < kTextCheckpointSectionHeadSize) {
      layout_fault = "cut short";
      break;
    }
    const uint64_t n = get_le<uint64_t>(bytes + at);
    if (n > size - at - kTextCheckpointSectionHeadSize) {
      layout_fault = "cut short";
      break;
    }
    s = Section{std::string_view(bytes + at + kTextCheckpointSectionHeadSize, static_cast<size_t>(n)),
                get_le<uint64_t>(bytes + at + 8)};
    at += kTextCheckpointSectionHeadSize + n;
  }
  if (!layout_fault && at != size) layout_fault = "longer than its sections";
  // A file made from other records says so whatever else is wrong with it.
  if (layout_fault) {
    if (digest_of_inputs(inputs.size()) != stored_digest) return TextCheckpointRead{Outcome::kMadeFromOtherRecords, {}};
    return rejected(layout_fault);
  }

  std::vector<std::string_view> ids(inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) ids[i] = inputs[i].id;
  // The three indexes name the same records. In the table they share, each
  // id is looked up once, here, and its number held until the loads end;
  // each load then counts its own holders of those numbers instead of
  // hashing and finding every id again.
  const std::shared_ptr<RecordIdTable> table = ngram.shared_ids();
  std::vector<uint32_t> held;
  const bool hold = table && !ids.empty() && terms.shared_ids() == table && substrings.shared_ids() == table;
  if (hold) held.resize(ids.size());
  // The reader's holds go however the read ends (an allocation that fails
  // outside a load's own handling included).
  struct LetGo {
    RecordIdTable* table;
    const std::vector<uint32_t>& held;
    bool taken = false;
    ~LetGo() {
      if (taken) table->release_all(held);
    }
  } let_go{table.get(), held};
  // The list's digest, the ids' numbers and the sections' checksums, side
  // by side: none of them needs another, and each is one long pass (the
  // digest over every record's texts, the ids into a table of megabytes,
  // a checksum over tens of megabytes) that the loads wait for.
  uint64_t digest = 0;
  std::string ids_fault;
  auto check = [](Section& s) { s.holds = xxh3_64(s.stored.data(), s.stored.size()) == s.hash; };
  tbb::parallel_invoke(
      [&] { digest = digest_of_inputs(inputs.size()); },
      [&] {
        if (!hold) return;
        try {
          table->acquire_all(ids, held.data());
          let_go.taken = true;
        } catch (const std::exception& e) {
          ids_fault = e.what();
        }
      },
      [&] { check(sections[0]); }, [&] { check(sections[1]); }, [&] { check(sections[2]); });
  if (digest != stored_digest) return TextCheckpointRead{Outcome::kMadeFromOtherRecords, {}};
  if (!ids_fault.empty()) return rejected("the records' ids (" + ids_fault + ")");
  // Each section unsealed and loaded on its own task.
  std::array<std::string, 3> failures;
  auto load = [&](size_t i, uint32_t kind, const std::function<void(CheckpointSource&)>& fill) {
    const Section& s = sections[i];
    if (!s.holds) {
      failures[i] = "section checksum does not hold";
      return;
    }
    std::string plain;
    Result<std::string_view> body =
        unseal_payload_view(key, s.stored, plain, key ? section_binding(header_tag, i) : std::string());
    if (!body.ok()) {
      failures[i] = key ? std::string(kSectionNotAuthenticated) : body.status().message();
      return;
    }
    try {
      CheckpointSource in(*body);
      checkpoint_expect(in.get<uint32_t>() == kind && in.get<uint32_t>() == 0, "a section of another kind");
      fill(in);
      in.align(kTextCheckpointBodyAlign);
      checkpoint_expect(in.at_end(), "a section longer than its index");
    } catch (const CheckpointDamaged& e) {
      failures[i] = std::string("a section does not parse (") + e.what() + ")";
    } catch (const std::exception& e) {
      failures[i] = std::string("a section does not load (") + e.what() + ")";
    }
    if (key) wipe(plain);
  };
  tbb::parallel_invoke(
      [&] {
        // A plain body is the file's own bytes: the n-gram rows stay there.
        load(0, kTextCheckpointNgram,
             [&](CheckpointSource& in) {
               ngram.load_checkpoint(in, ids, key ? nullptr : view, held, key ? nullptr : view);
             });
      },
      [&] {
        // So do the term index's lists and documents' terms.
        load(1, kTextCheckpointTerms,
             [&](CheckpointSource& in) { terms.load_checkpoint(in, ids, held, key ? nullptr : view); });
      },
      [&] {
        load(2, kTextCheckpointSubstrings, [&](CheckpointSource& in) { substrings.load_checkpoint(in, ids, held); });
      });
  for (const std::string& f : failures)
    if (!f.empty()) return rejected(f);
  // The pages the load read go back (nothing wrote to them); the rows left
  // in the file are read again from it when next touched.
  view->release_pages();
  return TextCheckpointRead{Outcome::kLoaded, {}, inputs.size()};
}

}  // namespace vesk
