#include "index/sdr_checkpoint.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <xxhash.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <future>
#include <memory>
#include <system_error>

#include "base/coding.h"
#include "base/hash_ahead.h"
#include "base/heap_ahead.h"
#include "base/in_order.h"
#include "base/utf8.h"
#include "base/xxh3.h"
#include "index/index_manifest.h"
#include "index/posting_block.h"
#include "index/sdr_checkpoint_format.h"
#include "index/sdr_index_format.h"

namespace vesk {
namespace {

// A chunk's bytes are its exact block as it is in memory: what this file
// relies on of it. A change to any of these changes what the bytes of an
// existing checkpoint mean: bump kSdrCheckpointLayout.
static_assert(PostingBlock::kMaxValues == 128 && PostingBlock::kReadPast == 16, "bump kSdrCheckpointLayout");
static_assert(sizeof(PostingList::Chunk) == 24, "a field of PostingList::Chunk changed: bump kSdrCheckpointLayout");
// A section's head: its size, its checksum and its tag.
static_assert(kSdrCheckpointSectionHeadSize == 16 + kCheckpointTagSize);

// A section's body is cut once it reaches this many bytes: the unit the
// reader checks and parses on one thread, and the size of the writer's two
// buffers (one filled while the other is written), held while the index's
// lists are all still in the heap (4 MB put 3 MB more on the close's peak at
// 100,000 records; the open took as long with either).
constexpr size_t kSectionBytes = size_t{1} << 20;
// What a section's last entry may add past kSectionBytes without the buffer
// growing: a list of a few thousand numbers per chunk takes a few
// kilobytes (a larger one grows it, as it must).
constexpr size_t kSectionRoom = size_t{64} << 10;

Status damaged(std::string what) { return Status::Runtime(std::move(what)); }

// XXH3-64 of sdr.idx's first and last window bytes (the whole file when it
// is at most twice the window).
Result<uint64_t> window_hash(File& file, uint64_t size) {
  const uint64_t head = std::min(size, kSdrCheckpointWindowBytes);
  const uint64_t tail = std::min(size - head, kSdrCheckpointWindowBytes);
  std::string bytes(static_cast<size_t>(head + tail), '\0');
  auto a = file.read_at(0, bytes.data(), head);
  if (!a.ok()) return a.status();
  auto b = file.read_at(size - tail, bytes.data() + head, tail);
  if (!b.ok()) return b.status();
  if (*a != head || *b != tail) return damaged("sdr.idx changed while it was read");
  return xxh3_64(bytes.data(), bytes.size());
}


}  // namespace

uint64_t sdr_checkpoint_layout_fingerprint() {
  // The skip entries are native u16s.
  return kSdrCheckpointLayout | (std::endian::native == std::endian::big ? uint64_t{1} << 63 : 0);
}

Result<SdrFilesIdentity> identify_sdr_index_files(const fs::path& index_dir, Env& env) {
  SdrFilesIdentity id;
  // Hashed a piece at a time to its real end: the manifest holds every id
  // (megabytes), and the close identifies the files while the store's
  // memory is at its height.
  auto manifest = env.open(index_dir / kIndexManifestFile, OpenMode::kRead);
  if (!manifest.ok()) return manifest.status();
  {
    constexpr size_t kPiece = size_t{64} << 10;
    std::unique_ptr<char[]> piece(new char[kPiece]);
    Xxh3Stream hash;
    for (;;) {
      auto got = (*manifest)->read_at(id.manifest_size, piece.get(), kPiece);
      if (!got.ok()) return got.status();
      if (*got == 0) break;
      hash.update(piece.get(), *got);
      id.manifest_size += *got;
    }
    id.manifest_hash = hash.digest();
  }
  auto sdr = env.open(index_dir / kSdrIdxFile, OpenMode::kRead);
  if (!sdr.ok()) return sdr.status();
  auto stat = (*sdr)->stat();
  if (!stat.ok()) return stat.status();
  id.sdr_size = stat->size;
  id.sdr_modified_ns = stat->modified_ns;
  auto window = window_hash(**sdr, stat->size);
  if (!window.ok()) return window.status();
  id.sdr_window_hash = *window;
  return id;
}


namespace {

// The fields a whole file's header and a part's header share, in order:
// the index files they stand for, the next document number, and the ids
// and lists their sections hold.
void put_extent(std::string& header, const SdrFilesIdentity& files, uint32_t next_doc_id, uint64_t ids,
                uint64_t lists) {
  put_le<uint64_t>(&header, files.manifest_size);
  put_le<uint64_t>(&header, files.manifest_hash);
  put_le<uint64_t>(&header, files.sdr_size);
  put_le<int64_t>(&header, files.sdr_modified_ns);
  put_le<uint64_t>(&header, files.sdr_window_hash);
  put_le<uint64_t>(&header, next_doc_id);
  put_le<uint64_t>(&header, ids);
  put_le<uint64_t>(&header, lists);
}

}  // namespace

Result<std::unique_ptr<SdrCheckpointWriter>> SdrCheckpointWriter::open(const fs::path& target, const SecretKey* key,
                                                                       const SdrFilesIdentity& files,
                                                                       uint32_t next_doc_id, uint64_t ids,
                                                                       uint64_t lists, Env& env) {
  auto staged = stage_file_atomic(target, env);
  if (!staged.ok()) return staged.status();
  std::string header;
  header.append(kSdrCheckpointMagic);
  put_le<uint32_t>(&header, kSdrCheckpointVersion);
  put_le<uint32_t>(&header, key ? kSdrCheckpointAuthenticated : 0);
  put_le<uint64_t>(&header, sdr_checkpoint_layout_fingerprint());
  put_extent(header, files, next_doc_id, ids, lists);
  std::optional<CheckpointAuth> auth = CheckpointAuth::of(key);
  CheckpointTag header_tag;
  VESK_RETURN_IF_ERROR(append_header_auth(header, auth ? &*auth : nullptr, env, &header_tag));
  put_le<uint64_t>(&header, XXH3_64bits(header.data(), header.size()));
  VESK_RETURN_IF_ERROR((*staged)->append(header));
  // A cache (its reader checks every byte against the files it stands
  // for): a close does not wait for the disk to take it.
  (*staged)->unforced();
  std::unique_ptr<SdrCheckpointWriter> w(
      new SdrCheckpointWriter(std::move(auth), header_tag, ids, lists, std::move(header), 0));
  w->file_ = std::move(staged).value();
  w->next_doc_id_ = next_doc_id;
  return w;
}

namespace {

// What a part's previous field holds of the header before it: its tag
// under a key, its checksum without.
std::string chain_of(std::string_view header, bool keyed) {
  const bool first = header.substr(0, kSdrCheckpointMagic.size()) == kSdrCheckpointMagic;
  if (keyed) {
    return std::string(header.substr(first ? kSdrCheckpointTagAt : kSdrCheckpointPartTagAt, kCheckpointTagSize));
  }
  std::string chain(header.substr(first ? kSdrCheckpointHeaderHashed : kSdrCheckpointPartHeaderHashed, 8));
  chain.append(8, '\0');
  return chain;
}

}  // namespace

struct SdrCheckpointWriter::Putting {
  std::string bytes;
  size_t index = 0;
  std::future<Put> done;
};

void SdrCheckpointWriter::FreePutting::operator()(Putting* p) const { delete p; }

Result<std::unique_ptr<SdrCheckpointWriter>> SdrCheckpointWriter::append(const fs::path& target, const SecretKey* key,
                                                                         const SdrCheckpointEnd& end,
                                                                         const SdrFilesIdentity& files,
                                                                         uint32_t next_doc_id, uint64_t ids,
                                                                         uint64_t lists, Env& env) {
  if (end.header.empty() || end.header_at + end.header.size() > end.size || next_doc_id < end.next_doc_id) {
    return damaged("no checkpoint end to append to");
  }
  auto file = env.open(target, OpenMode::kReadWrite);
  if (!file.ok()) return file.status();
  // The file is the one this process last wrote or read: its length and
  // its last header are as they were then.
  auto size = (*file)->size();
  if (!size.ok()) return size.status();
  if (*size != end.size) return damaged("not the size it was left at");
  std::string last(end.header.size(), '\0');
  VESK_RETURN_IF_ERROR((*file)->read_exact_at(end.header_at, last.data(), last.size()));
  if (last != end.header) return damaged("not the header it was left with");
  std::string header;
  header.append(kSdrCheckpointPartMagic);
  put_le<uint64_t>(&header, end.part + 1);
  put_le<uint64_t>(&header, end.size);
  put_extent(header, files, next_doc_id, ids, lists);
  header.append(chain_of(end.header, key != nullptr));
  std::optional<CheckpointAuth> auth = CheckpointAuth::of(key);
  CheckpointTag header_tag;
  VESK_RETURN_IF_ERROR(append_header_auth(header, auth ? &*auth : nullptr, env, &header_tag));
  put_le<uint64_t>(&header, XXH3_64bits(header.data(), header.size()));
  std::unique_ptr<SdrCheckpointWriter> w(
      new SdrCheckpointWriter(std::move(auth), header_tag, ids, lists, header, end.size));
  w->appended_ = std::move(file).value();
  w->next_doc_id_ = next_doc_id;
  w->end_.first = end.first;
  w->end_.part = end.part + 1;
  w->put_at_ = end.size;
  // Written with the first section (or by finish()): nothing is written
  // before the caller's first call.
  w->header_pending_ = true;
  return w;
}

SdrCheckpointWriter::~SdrCheckpointWriter() {
  // A section still being put touches the file.
  if (putting_ && putting_->done.valid()) putting_->done.wait();
  if (appended_) (void)appended_->close();
}

Status SdrCheckpointWriter::put(std::string_view bytes) {
  if (file_) return file_->append(bytes);
  if (header_pending_) {
    header_pending_ = false;
    VESK_RETURN_IF_ERROR(put(written_.header));
  }
  VESK_RETURN_IF_ERROR(appended_->write_at(put_at_, bytes));
  put_at_ += bytes.size();
  return Status::Ok();
}

Status SdrCheckpointWriter::start(uint32_t kind) {
  if (kind_ != kind) VESK_RETURN_IF_ERROR(write_section());
  if (section_.empty()) {
    // Room for a whole section and the entry that ends it, taken once: grown
    // by doubling, the buffer would pass its size by one entry and double,
    // while the index's lists are all still in the heap.
    section_.reserve(kSectionBytes + kSectionRoom);
    kind_ = kind;
    put_le<uint32_t>(&section_, kind);
    put_le<uint32_t>(&section_, 0);
  }
  return Status::Ok();
}

Status SdrCheckpointWriter::add_id(std::string_view id, uint32_t doc) {
  if (id.empty() || id.size() > UINT16_MAX) return damaged("an id of " + std::to_string(id.size()) + " bytes");
  if (lists_added_) return damaged("an id after the lists");
  VESK_RETURN_IF_ERROR(start(kSdrCheckpointIds));
  put_le<uint32_t>(&section_, doc);
  put_le<uint16_t>(&section_, static_cast<uint16_t>(id.size()));
  section_.append(id);
  ++ids_added_;
  ++in_section_;
  return section_.size() >= kSectionBytes ? write_section() : Status::Ok();
}

Status SdrCheckpointWriter::add_list(uint16_t position, std::span<const PostingList::Chunk> chunks,
                                     std::vector<uint64_t>* at, uint16_t from) {
  if (from != 0 && file_) return damaged("a list of a whole file stands for all its chunks");
  VESK_RETURN_IF_ERROR(start(kSdrCheckpointLists));
  put_le<uint16_t>(&section_, position);
  put_le<uint16_t>(&section_, from);
  put_le<uint32_t>(&section_, static_cast<uint32_t>(chunks.size()));
  for (const PostingList::Chunk& c : chunks) {
    if (c.pooled || c.tail) return damaged("a chunk not in the exact form");
    if (c.key < from) return damaged("a chunk below the list's from key");
    put_le<uint16_t>(&section_, c.key);
    put_le<uint16_t>(&section_, c.nblocks);
    put_le<uint16_t>(&section_, c.stream);
    put_le<uint16_t>(&section_, 0);
    put_le<uint32_t>(&section_, c.card);
    section_.resize((section_.size() + kSdrCheckpointAlign - 1) & ~(kSdrCheckpointAlign - 1), '\0');
    // The body starts after the section's head, at the file's end so far.
    if (at) at->push_back(written_.size + kSdrCheckpointSectionHeadSize + section_.size());
    section_.append(reinterpret_cast<const char*>(c.data), 4 * size_t{c.nblocks} + c.stream);
    section_.append(PostingBlock::kReadPast, '\0');
  }
  ++lists_added_;
  ++in_section_;
  return section_.size() >= kSectionBytes ? write_section() : Status::Ok();
}

Status SdrCheckpointWriter::write_section() {
  if (in_section_ == 0) return Status::Ok();
  std::string count;
  put_le<uint32_t>(&count, in_section_);
  std::memcpy(section_.data() + 4, count.data(), 4);
  section_.resize((section_.size() + kSdrCheckpointAlign - 1) & ~(kSdrCheckpointAlign - 1), '\0');
  // Its place is known now: the offsets add_list() hands out follow it.
  const size_t index = written_.sections.size();
  written_.sections.push_back(Section{written_.size + kSdrCheckpointSectionHeadSize, section_.size(), 0, {}});
  written_.size += kSdrCheckpointSectionHeadSize + section_.size();
  in_section_ = 0;
  // Its checksum (or tag) and its write, the copy into the file the larger
  // share of the writer's work, are done on a thread of their own while
  // this one fills the next section, one section at a time and in order.
  VESK_RETURN_IF_ERROR(wait_for_put());
  if (!putting_) putting_.reset(new Putting);
  Putting& p = *putting_;
  std::swap(p.bytes, section_);
  section_.clear();
  p.index = index;
  try {
    p.done = std::async(std::launch::async, [this, &p] { return seal_and_put(p.bytes, p.index); });
  } catch (const std::system_error&) {
    // No thread to be had: put here.
    std::promise<Put> now;
    now.set_value(seal_and_put(p.bytes, p.index));
    p.done = now.get_future();
  }
  return Status::Ok();
}

SdrCheckpointWriter::Put SdrCheckpointWriter::seal_and_put(const std::string& bytes, size_t index) {
  // Under a key, the section's tag takes the place of its checksum.
  Put done;
  if (auth_) {
    SectionMac mac = auth_->section_mac(header_tag_, index);
    mac.update(bytes.data(), bytes.size());
    done.tag = mac.digest();
  } else {
    done.hash = xxh3_64(bytes.data(), bytes.size());
  }
  std::string head;
  put_le<uint64_t>(&head, bytes.size());
  put_le<uint64_t>(&head, done.hash);
  head.append(reinterpret_cast<const char*>(done.tag.data()), done.tag.size());
  done.status = put(head);
  if (done.status.ok()) done.status = put(bytes);
  return done;
}

Status SdrCheckpointWriter::wait_for_put() {
  if (!putting_ || !putting_->done.valid()) return Status::Ok();
  Put done = putting_->done.get();
  Section& s = written_.sections[putting_->index];
  s.hash = done.hash;
  s.tag = done.tag;
  return done.status;
}

Status SdrCheckpointWriter::finish() {
  VESK_RETURN_IF_ERROR(write_section());
  VESK_RETURN_IF_ERROR(wait_for_put());
  if (ids_added_ != ids_ || lists_added_ != lists_) return damaged("the index changed while it was written");
  if (file_) {
    VESK_RETURN_IF_ERROR(file_->finish());
    VESK_RETURN_IF_ERROR(file_->publish());
    end_.first = written_.size;
  } else {
    if (header_pending_) VESK_RETURN_IF_ERROR(put({}));
    VESK_RETURN_IF_ERROR(appended_->close());
    appended_.reset();
  }
  end_.size = written_.size;
  end_.header_at = written_.header_at;
  end_.header = written_.header;
  end_.next_doc_id = next_doc_id_;
  return Status::Ok();
}

Status check_sdr_checkpoint_written(const fs::path& path, const SecretKey* key,
                                    const SdrCheckpointWriter::Written& written, const SdrFilesIdentity& files,
                                    Env& env) {
  // Read through the file, not through a mapping: a mapped page cache folio
  // can become resident whole (megabytes) at the first byte touched, on
  // every thread at once, at the close's height.
  auto file = env.open(path, OpenMode::kRead);
  if (!file.ok()) return file.status();
  auto size = (*file)->size();
  if (!size.ok()) return size.status();
  if (*size != written.size) return damaged("not the size it was written at");
  std::string header(kSdrCheckpointHeaderSize, '\0');
  VESK_RETURN_IF_ERROR((*file)->read_exact_at(0, header.data(), header.size()));
  if (header != written.header) return damaged("not the header it was written with");
  const char* h = header.data();
  const SdrFilesIdentity made_from{get_le<uint64_t>(h + 24), get_le<uint64_t>(h + 32), get_le<uint64_t>(h + 40),
                                   get_le<int64_t>(h + 48), get_le<uint64_t>(h + 56)};
  if (made_from != files) return damaged("the index files are not the ones it was made from");
  // Under a key, each section's tag is made again (the header is the one
  // written, so its tag is too).
  const std::optional<CheckpointAuth> auth = CheckpointAuth::of(key);
  const CheckpointTag header_tag = tag_at(h, kSdrCheckpointTagAt);
  // Each section, its head and body, hashed a piece at a time on the pool's
  // threads.
  const auto& sections = written.sections;
  constexpr size_t kPiece = size_t{64} << 10;
  std::atomic<bool> differs{false};
  std::vector<Status> failures(sections.size());
  File& f = **file;
  tbb::parallel_for(tbb::blocked_range<size_t>(0, sections.size(), 1), [&](const tbb::blocked_range<size_t>& r) {
    std::unique_ptr<char[]> piece(new char[kPiece]);
    for (size_t i = r.begin(); i != r.end(); ++i) {
      const SdrCheckpointWriter::Section& s = sections[i];
      if (Status st = f.read_exact_at(s.at - kSdrCheckpointSectionHeadSize, piece.get(), kSdrCheckpointSectionHeadSize);
          !st.ok()) {
        failures[i] = st;
        continue;
      }
      if (get_le<uint64_t>(piece.get()) != s.size || get_le<uint64_t>(piece.get() + 8) != s.hash ||
          std::memcmp(piece.get() + 16, s.tag.data(), s.tag.size()) != 0) {
        differs.store(true, std::memory_order_relaxed);
        continue;
      }
      Xxh3Stream stream;
      std::optional<SectionMac> mac;
      if (auth) mac = auth->section_mac(header_tag, i);
      for (uint64_t done = 0; done < s.size;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kPiece, s.size - done));
        if (Status st = f.read_exact_at(s.at + done, piece.get(), n); !st.ok()) {
          failures[i] = st;
          break;
        }
        if (mac) {
          mac->update(piece.get(), n);
        } else {
          stream.update(piece.get(), n);
        }
        done += n;
      }
      if (failures[i].ok() && (mac ? !same_tag(mac->digest().data(), s.tag.data()) : stream.digest() != s.hash)) {
        differs.store(true, std::memory_order_relaxed);
      }
    }
  });
  for (const Status& st : failures) VESK_RETURN_IF_ERROR(st);
  if (differs.load()) return damaged("section checksum does not hold");
  return Status::Ok();
}

namespace {

struct SectionRef {
  uint64_t at;  // where its body starts
  uint64_t size;
  uint64_t hash;
  CheckpointTag tag;
  size_t part;   // the part it belongs to
  size_t index;  // its index among that part's sections
};

// A part's header, read and checked.
struct PartRef {
  uint64_t at = 0;  // where its header starts
  CheckpointTag tag{};
  uint64_t next_doc_id = 0, ids = 0, lists = 0;
  SdrFilesIdentity files;
  size_t sections = 0;
};

// A section's tag, taken just ahead of its parse (a keyed store's).
using TagAhead = BasicHashAhead<SectionMac>;

// One section's entries; false when the body does not parse.
struct ParsedSection {
  uint32_t kind = 0;
  size_t entries = 0;  // ids or lists, counted before a sink takes the ids
  std::vector<std::pair<std::string, uint32_t>> ids;
  std::vector<LoadedSdrCheckpoint::List> lists;
};

// Whether the body's bytes from `p` on are the padding to its end.
bool padding_ends(std::string_view body, size_t p) {
  if (body.size() - p >= kSdrCheckpointAlign) return false;
  for (; p < body.size(); ++p)
    if (body[p] != 0) return false;
  return true;
}

// A checked section's bytes from the front up to where its parse has come
// go back as the parse passes them, a piece at a time (see read_sdr_checkpoint).
class ReleaseBehind {
 public:
  ReleaseBehind(FileView& view, uint64_t at) : view_(view), at_(at) {}
  void passed(size_t p) {
    if (p - done_ < kReleasePiece) return;
    view_.release_pages(at_ + done_, p - done_);
    done_ = p;
  }
  // Each release makes every processor running a thread of the process drop
  // the pages from its address translations (an interrupt apiece): pieces of
  // 256 KB made some thousand of them at a hundred thousand records, and
  // pieces of 1 MB a quarter of a thousand.
  static constexpr size_t kReleasePiece = size_t{8} << 20;

 private:
  FileView& view_;
  const uint64_t at_;  // the body's offset in the file
  size_t done_ = 0;
};

// Where a section's parse has come: the hash (or the tag, of a keyed
// store's file) goes some way ahead of it, and the pages behind it (hashed
// already) go back.
struct SectionReading {
  HashAhead* hash;
  TagAhead* tag;
  ReleaseBehind& behind;
  void at(size_t p) {
    if (tag) {
      tag->reach(p);
    } else {
      hash->reach(p);
    }
    behind.passed(p);
  }
};

bool parse_ids(std::string_view body, uint32_t n, uint32_t next_doc_id, ParsedSection& out, SectionReading& reading) {
  size_t p = kSdrCheckpointBodyHead;
  if (n > (body.size() - p) / (kSdrCheckpointIdFixed + 1)) return false;
  out.ids.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    reading.at(p);
    if (body.size() - p < kSdrCheckpointIdFixed) return false;
    const char* s = body.data() + p;
    const uint32_t doc = get_le<uint32_t>(s);
    const size_t k = get_le<uint16_t>(s + 4);
    if (k == 0 || doc >= next_doc_id || body.size() - p - kSdrCheckpointIdFixed < k) return false;
    // An id is a record's, which is UTF-8 (the manifest that is written
    // from the index could not hold it otherwise).
    const std::string_view id(s + kSdrCheckpointIdFixed, k);
    if (!utf8_valid(id)) return false;
    out.ids.emplace_back(std::string(id), doc);
    p += kSdrCheckpointIdFixed + k;
  }
  return padding_ends(body, p);
}

// Whether an exact chunk's memory is shaped as the writer leaves it: skip
// entries in order (block 0 at offset 0, offsets rising within the stream,
// first numbers strictly rising), each block exactly the bytes up to the
// next one as PostingBlock::well_formed() reads them, and their counts
// summing to the card. A checksum that holds tells an accident from a good
// file and no more, so the shape is checked whatever it says; the numbers
// the blocks give are not (that would decode every block at every open),
// and whatever they are, nothing that reads them leaves its bounds
// (posting_list.cc).
bool chunk_holds(const uint8_t* data, size_t nblocks, size_t stream, uint32_t card) {
  const uint8_t* const blocks = data + 4 * nblocks;
  uint16_t prev_first = 0, prev_offset = 0;
  uint64_t values = 0;
  for (size_t i = 0; i < nblocks; ++i) {
    uint16_t first, offset;
    std::memcpy(&first, data + 4 * i, 2);
    std::memcpy(&offset, data + 4 * i + 2, 2);
    if (i == 0 ? offset != 0 : (first <= prev_first || offset <= prev_offset)) return false;
    if (offset >= stream) return false;
    if (i > 0) {
      uint32_t n = 0;
      if (!PostingBlock::well_formed(blocks + prev_offset, offset - prev_offset, n)) return false;
      values += n;
    }
    prev_first = first;
    prev_offset = offset;
  }
  uint32_t n = 0;
  if (!PostingBlock::well_formed(blocks + prev_offset, stream - prev_offset, n)) return false;
  return values + n == card;
}

// The chunks point into `body`, which must start at a multiple of 16 in
// memory.
bool parse_lists(std::string_view body, uint32_t n, bool appended, ParsedSection& out, SectionReading& reading) {
  size_t p = kSdrCheckpointBodyHead;
  if (n > (body.size() - p) / kSdrCheckpointListFixed) return false;
  out.lists.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    if (body.size() - p < kSdrCheckpointListFixed) return false;
    const char* s = body.data() + p;
    LoadedSdrCheckpoint::List& list = out.lists.emplace_back();
    list.position = get_le<uint16_t>(s);
    list.from = get_le<uint16_t>(s + 2);
    const uint32_t chunks = get_le<uint32_t>(s + 4);
    p += kSdrCheckpointListFixed;
    if ((list.from != 0 && !appended) || chunks > (body.size() - p) / kSdrCheckpointChunkFixed) return false;
    // A small block for every list, on every thread at once (base/heap_ahead.h).
    grow_heap_ahead(chunks * sizeof(PostingList::Chunk));
    list.chunks.reserve(chunks);
    for (uint32_t j = 0; j < chunks; ++j) {
      reading.at(p);
      if (body.size() - p < kSdrCheckpointChunkFixed) return false;
      const char* c = body.data() + p;
      PostingList::Chunk chunk{};
      chunk.key = get_le<uint16_t>(c);
      chunk.nblocks = get_le<uint16_t>(c + 2);
      chunk.stream = get_le<uint16_t>(c + 4);
      chunk.card = get_le<uint32_t>(c + 8);
      const size_t bytes = 4 * size_t{chunk.nblocks} + chunk.stream + PostingBlock::kReadPast;
      p += kSdrCheckpointChunkFixed;
      const size_t pad = ((p + kSdrCheckpointAlign - 1) & ~(kSdrCheckpointAlign - 1)) - p;
      if (body.size() - p < pad) return false;
      p += pad;
      if (get_le<uint16_t>(c + 6) != 0 || chunk.nblocks == 0 || chunk.stream == 0 || chunk.card == 0 ||
          chunk.card > size_t{PostingList::kBlock} * chunk.nblocks || chunk.card > kSdrCheckpointKeyNumbers ||
          body.size() - p < bytes || chunk.key < list.from ||
          (!list.chunks.empty() && chunk.key <= list.chunks.back().key) ||
          !chunk_holds(reinterpret_cast<const uint8_t*>(body.data() + p), chunk.nblocks, chunk.stream, chunk.card)) {
        return false;
      }
      chunk.cap = static_cast<uint32_t>(bytes);
      chunk.data = reinterpret_cast<uint8_t*>(const_cast<char*>(body.data() + p));
      list.chunks.push_back(chunk);
      p += bytes;
    }
  }
  return padding_ends(body, p);
}

// Why a list of the section holds a number not below the next document
// number, or empty when none does. Only the last chunk's last block is
// decoded, and only once the section's checksum holds and every chunk's
// shape was checked. Done here, on the section's thread, rather than list
// by list where the index takes the lists.
std::string list_past_next(std::span<const LoadedSdrCheckpoint::List> lists, uint32_t next_doc_id) {
  for (const LoadedSdrCheckpoint::List& l : lists) {
    if (!l.chunks.empty() && PostingList::maximum_of(l.chunks.back()) >= next_doc_id) {
      return "position " + std::to_string(l.position) + " holds a document number not below the next";
    }
  }
  return {};
}

// `first_doc`: the smallest number an id of the section's part may have
// (an appended part's ids are new).
bool parse_section(std::string_view body, uint32_t first_doc, uint32_t next_doc_id, bool appended,
                   ParsedSection& out, SectionReading& reading) {
  if (body.size() < kSdrCheckpointBodyHead) return false;
  out.kind = get_le<uint32_t>(body.data());
  const uint32_t n = get_le<uint32_t>(body.data() + 4);
  if (n == 0) return false;
  if (out.kind == kSdrCheckpointIds) {
    if (!parse_ids(body, n, next_doc_id, out, reading)) return false;
    for (const auto& [id, d] : out.ids)
      if (d < first_doc) return false;
    return true;
  }
  if (out.kind == kSdrCheckpointLists) return parse_lists(body, n, appended, out, reading);
  return false;
}

// The list of `from`'s position as `earlier` holds it, from key `from` on
// put in the place of what `earlier` had there. Keys stay strictly
// ascending: those kept are below `from`, the part's are not.
void merge_part_lists(std::vector<LoadedSdrCheckpoint::List>& merged, std::vector<LoadedSdrCheckpoint::List>& part) {
  std::vector<LoadedSdrCheckpoint::List> out;
  out.reserve(merged.size() + part.size());
  size_t i = 0;
  for (LoadedSdrCheckpoint::List& l : part) {
    while (i < merged.size() && merged[i].position < l.position) out.push_back(std::move(merged[i++]));
    LoadedSdrCheckpoint::List& m = out.emplace_back();
    m.position = l.position;
    if (i < merged.size() && merged[i].position == l.position) {
      for (const PostingList::Chunk& c : merged[i].chunks)
        if (c.key < l.from) m.chunks.push_back(c);
      ++i;
    }
    m.chunks.insert(m.chunks.end(), l.chunks.begin(), l.chunks.end());
  }
  while (i < merged.size()) out.push_back(std::move(merged[i++]));
  merged = std::move(out);
}

}  // namespace

Result<LoadedSdrCheckpoint> read_sdr_checkpoint(const fs::path& path, const SecretKey* key,
                                                const SdrFilesIdentity& files, Env& env,
                                                SdrCheckpointIdSink* ids_sink) {
  auto view = env.view_file(path);
  if (!view.ok()) return view.status();
  const char* const bytes = (*view)->data();
  const uint64_t size = (*view)->size();
  if (size < kSdrCheckpointHeaderSize) return damaged("shorter than its header");
  // Bodies start at multiples of 16 in the file: so in memory too.
  if (reinterpret_cast<uintptr_t>(bytes) % kSdrCheckpointAlign != 0) return damaged("its bytes are not aligned");
  const char* const header = bytes;
  if (std::string_view(header, kSdrCheckpointMagic.size()) != kSdrCheckpointMagic) return damaged("not a checkpoint");
  // An earlier version's header is laid out otherwise, its checksum
  // elsewhere: such a file is named by its version.
  const uint32_t version = get_le<uint32_t>(header + 8);
  if (version != 0 && version < kSdrCheckpointVersion) return damaged("format version " + std::to_string(version));
  if (get_le<uint64_t>(header + kSdrCheckpointHeaderHashed) != XXH3_64bits(header, kSdrCheckpointHeaderHashed)) {
    return damaged("header checksum does not hold");
  }
  if (version != kSdrCheckpointVersion) return damaged("format version " + std::to_string(version));
  const uint32_t flags = get_le<uint32_t>(header + 12);
  if (flags & ~kSdrCheckpointAuthenticated) return damaged("unknown flags");
  if (get_le<uint64_t>(header + 16) != sdr_checkpoint_layout_fingerprint()) return damaged("another layout");
  if (((flags & kSdrCheckpointAuthenticated) != 0) != (key != nullptr)) {
    return damaged(key ? std::string(kNotAuthenticated) : "authenticated, and the store has no key");
  }
  // Under a key, nothing of a header is taken before its tag holds.
  const std::optional<CheckpointAuth> auth = CheckpointAuth::of(key);
  if (auth && !auth->header_holds(std::string_view(header, kSdrCheckpointTagAt), header + kSdrCheckpointTagAt)) {
    return damaged(std::string(kNotAuthenticated));
  }
  // The fields the first header and a part's share, at the same offsets.
  auto part_of = [](const char* h, uint64_t at, size_t tag_field) {
    PartRef part;
    part.at = at;
    part.tag = tag_at(h, tag_field);
    part.files = SdrFilesIdentity{get_le<uint64_t>(h + 24), get_le<uint64_t>(h + 32), get_le<uint64_t>(h + 40),
                                  get_le<int64_t>(h + 48), get_le<uint64_t>(h + 56)};
    part.next_doc_id = get_le<uint64_t>(h + 64);
    part.ids = get_le<uint64_t>(h + 72);
    part.lists = get_le<uint64_t>(h + 80);
    return part;
  };
  std::vector<PartRef> parts;
  parts.push_back(part_of(header, 0, kSdrCheckpointTagAt));
  auto counts_hold = [](const PartRef& p) {
    return p.next_doc_id <= UINT32_MAX && p.ids <= p.next_doc_id && p.lists <= 65536;
  };
  if (!counts_hold(parts[0])) return damaged("counts out of range");

  // The parts' headers and the sections' heads, each bounded by the file's
  // size before its bytes are read. A part's header is told from a
  // section's head by its magic (sdr_checkpoint_format.h).
  std::vector<SectionRef> sections;
  uint64_t at = kSdrCheckpointHeaderSize;
  while (at < size) {
    if (size - at >= kSdrCheckpointPartMagic.size() &&
        std::string_view(bytes + at, kSdrCheckpointPartMagic.size()) == kSdrCheckpointPartMagic) {
      if (size - at < kSdrCheckpointPartHeaderSize) return damaged("cut short");
      const char* h = bytes + at;
      const PartRef& before = parts.back();
      if (get_le<uint64_t>(h + kSdrCheckpointPartHeaderHashed) != XXH3_64bits(h, kSdrCheckpointPartHeaderHashed)) {
        return damaged("a part's header checksum does not hold");
      }
      if (auth && !auth->header_holds(std::string_view(h, kSdrCheckpointPartTagAt), h + kSdrCheckpointPartTagAt)) {
        return damaged(std::string(kNotAuthenticated));
      }
      // Bound to the file it extends: its number, its place and the header
      // before it.
      const char* before_header = bytes + before.at;
      const bool before_first = before.at == 0;
      std::string chain;
      if (auth) {
        chain.assign(reinterpret_cast<const char*>(before.tag.data()), before.tag.size());
      } else {
        chain.assign(before_header + (before_first ? kSdrCheckpointHeaderHashed : kSdrCheckpointPartHeaderHashed), 8);
        chain.append(8, '\0');
      }
      if (get_le<uint64_t>(h + 8) != parts.size() || get_le<uint64_t>(h + 16) != at ||
          std::memcmp(h + 88, chain.data(), chain.size()) != 0) {
        return damaged("a part that does not extend this file");
      }
      PartRef part = part_of(h, at, kSdrCheckpointPartTagAt);
      if (!counts_hold(part) || part.next_doc_id < before.next_doc_id) return damaged("counts out of range");
      if (before.sections > before.ids + before.lists) return damaged("more sections than entries");
      parts.push_back(part);
      at += kSdrCheckpointPartHeaderSize;
      continue;
    }
    if (size - at < kSdrCheckpointSectionHeadSize) return damaged("cut short");
    const char* head = bytes + at;
    const uint64_t body = get_le<uint64_t>(head);
    if (body == 0 || body > size - at - kSdrCheckpointSectionHeadSize) return damaged("cut short");
    if (body % kSdrCheckpointAlign != 0) return damaged("a section of " + std::to_string(body) + " bytes");
    PartRef& part = parts.back();
    sections.push_back(SectionRef{at + kSdrCheckpointSectionHeadSize, body, get_le<uint64_t>(head + 8),
                                  tag_at(head, 16), parts.size() - 1, part.sections++});
    at += kSdrCheckpointSectionHeadSize + body;
    if (part.sections > part.ids + part.lists) return damaged("more sections than entries");
  }
  const PartRef& last = parts.back();
  if (last.files != files) return damaged("the index files are not the ones it was made from");
  const uint64_t next_doc_id = last.next_doc_id;
  uint64_t ids = 0;
  for (const PartRef& p : parts) ids += p.ids;
  if (ids > next_doc_id) return damaged("counts out of range");

  std::vector<ParsedSection> parsed(sections.size());
  std::vector<std::string> failures(sections.size());
  auto read_section = [&](size_t i) {
    const SectionRef& s = sections[i];
    const PartRef& part = parts[s.part];
    const std::string_view body(bytes + s.at, static_cast<size_t>(s.size));
    // Parsed as it is hashed (the parse never reads past the body, whatever
    // its bytes); kept only when the whole body hashes as recorded. Its
    // pages go back a piece at a time behind the parse (the lists' chunks
    // point into them and read them again from the page cache when
    // touched): a whole section resident on every thread at once would be
    // tens of megabytes beside the memory it replaces, at the close's
    // height.
    //
    // Under a key, the section's tag takes the place of its checksum, and
    // is taken the same way: bound to its part's header and its index there.
    std::optional<HashAhead> hash;
    std::optional<TagAhead> tag;
    if (auth) {
      tag.emplace(body, auth->section_mac(part.tag, s.index));
    } else {
      hash.emplace(body);
    }
    ReleaseBehind behind(**view, s.at);
    SectionReading reading{hash ? &*hash : nullptr, tag ? &*tag : nullptr, behind};
    const uint32_t first_doc = s.part == 0 ? 0 : static_cast<uint32_t>(parts[s.part - 1].next_doc_id);
    const bool parses = parse_section(body, first_doc, static_cast<uint32_t>(part.next_doc_id), s.part != 0,
                                      parsed[i], reading);
    // The head's field of the other kind of file is zero.
    if (tag && (!same_tag(tag->finish().data(), s.tag.data()) || s.hash != 0)) {
      parsed[i] = ParsedSection{};
      failures[i] = kSectionNotAuthenticated;
    } else if (hash && (hash->finish() != s.hash || s.tag != CheckpointTag{})) {
      parsed[i] = ParsedSection{};
      failures[i] = "section checksum does not hold";
    } else if (!parses) {
      failures[i] = "a section does not parse";
    } else if (std::string beyond = list_past_next(parsed[i].lists, static_cast<uint32_t>(part.next_doc_id));
               !beyond.empty()) {
      parsed[i] = ParsedSection{};
      failures[i] = std::move(beyond);
    }
    parsed[i].entries = parsed[i].ids.size() + parsed[i].lists.size();
  };
  // The sections are read on the pool's threads, and passed in file order
  // to a stage that hands the ids to the sink: filing them (a hash map's
  // inserts, one at a time) overlaps the reading of the sections after
  // them, the lists' above all. Every section may be in flight at once, as
  // a parallel loop would have them: the stage is never waited for. It
  // stops at the first section that fails, and so does the reading: the
  // read fails with that section's reason whatever the later ones hold.
  const bool give_ids = ids_sink && ids <= size / (kSdrCheckpointIdFixed + 1);
  if (give_ids) ids_sink->start(static_cast<uint32_t>(next_doc_id), ids);
  // Within each part, no ids after its lists.
  size_t lists_passed_in = SIZE_MAX;
  // The rest of each section's pages go back once it is taken, a run of
  // sections at a time (the interrupts of a release are per call).
  uint64_t released_to = kSdrCheckpointHeaderSize;
  read_in_parallel_take_in_order(sections.size(), read_section, [&](size_t i) {
    const uint64_t end = sections[i].at + sections[i].size;
    if (end - released_to >= ReleaseBehind::kReleasePiece || i + 1 == sections.size()) {
      (*view)->release_pages(released_to, end - released_to);
      released_to = end;
    }
    if (!failures[i].empty()) return false;
    ParsedSection& s = parsed[i];
    if (s.kind != kSdrCheckpointIds) {
      lists_passed_in = sections[i].part;
    } else if (give_ids && lists_passed_in != sections[i].part) {
      ids_sink->take(s.ids);
      std::vector<std::pair<std::string, uint32_t>>().swap(s.ids);
    }
    return true;
  });
  for (const std::string& failure : failures) {
    if (!failure.empty()) return damaged(failure);
  }

  LoadedSdrCheckpoint out;
  out.view = std::move(view).value();
  out.next_doc_id = static_cast<uint32_t>(next_doc_id);
  std::vector<size_t> part_ids(parts.size()), part_lists(parts.size());
  for (size_t i = 0; i < sections.size(); ++i) {
    (parsed[i].kind == kSdrCheckpointIds ? part_ids : part_lists)[sections[i].part] += parsed[i].entries;
  }
  for (size_t p = 0; p < parts.size(); ++p) {
    if (part_ids[p] != parts[p].ids || part_lists[p] != parts[p].lists) {
      return damaged("holds other counts than its header says");
    }
  }
  out.end.size = size;
  out.end.first = parts.size() > 1 ? parts[1].at : size;
  out.end.header_at = last.at;
  out.end.header.assign(bytes + last.at, last.at == 0 ? kSdrCheckpointHeaderSize : kSdrCheckpointPartHeaderSize);
  out.end.part = parts.size() - 1;
  out.end.next_doc_id = static_cast<uint32_t>(next_doc_id);
  // Each section's entries leave it as they are moved out: the ids of the
  // first section whole (at 100,000 records, the only one), the others'
  // tables freed one section at a time, so that the sections and the result
  // are not both held whole. A later part's lists take the place of the
  // chunks they stand for.
  size_t lists_of_first = part_lists[0];
  out.lists.reserve(lists_of_first);
  std::vector<LoadedSdrCheckpoint::List> part_lists_now;
  size_t part_now = 0;
  auto merge_part = [&] {
    if (part_now == 0) return true;
    for (size_t k = 1; k < part_lists_now.size(); ++k) {
      if (part_lists_now[k].position <= part_lists_now[k - 1].position) return false;
    }
    merge_part_lists(out.lists, part_lists_now);
    part_lists_now.clear();
    return true;
  };
  for (size_t i = 0; i < sections.size(); ++i) {
    ParsedSection& s = parsed[i];
    if (sections[i].part != part_now) {
      if (!merge_part()) return damaged("lists out of order");
      part_now = sections[i].part;
    }
    if (s.kind == kSdrCheckpointIds) {
      if (part_now == 0 ? !out.lists.empty() : !part_lists_now.empty()) return damaged("ids after the lists");
      if (out.ids.empty()) {
        out.ids = std::move(s.ids);
      } else {
        out.ids.reserve(ids);
        std::move(s.ids.begin(), s.ids.end(), std::back_inserter(out.ids));
      }
      std::vector<std::pair<std::string, uint32_t>>().swap(s.ids);
      continue;
    }
    for (LoadedSdrCheckpoint::List& l : s.lists) {
      if (part_now == 0) {
        if (!out.lists.empty() && l.position <= out.lists.back().position) return damaged("lists out of order");
        out.lists.push_back(LoadedSdrCheckpoint::List{l.position, 0, std::move(l.chunks)});
      } else {
        part_lists_now.push_back(std::move(l));
      }
    }
    std::vector<LoadedSdrCheckpoint::List>().swap(s.lists);
  }
  if (!merge_part()) return damaged("lists out of order");
  return out;
}

}  // namespace vesk
