// Seeded random damage to a good file, for the tests that run a reader of
// stored bytes over many changed copies of it: bits flipped, runs of random
// bytes, of 0xFF and of 0x00, bytes cut out or put in, the file cut short,
// and the counts, lengths and offsets its layout names set to extremes.
//
// The checkpoint files put a header with a checksum of its own before
// sections that each carry their length and checksum (checkpoint_format.h,
// records_checkpoint_format.h). A test changes a plain image of such a file
// (sections unsealed) and reseals it: every checksum is made to hold again,
// so that what is tested is what the reader checks of the bytes themselves,
// not the checksum; a keyed file is authenticated anew, its header's tag
// made and its sections sealed bound to it (checkpoint_auth.h), as a writer
// holding the key would, so that the changed bytes reach its parser too.
//
// A keyed file changed by a writer without the key is the other case
// (rechecksum): its stored bytes changed and only its checksums made to
// hold again. Such a file must be turned down, whatever changed.
//
// The number of cases comes from VESK_MUTATION_CASES (the sanitizer run
// asks for 10,000); each case's seed follows from the test's name and the
// case number alone, so a failing case is run again by its number.
#pragma once

#include <gtest/gtest.h>
#include <xxhash.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/coding.h"
#include "storage/checkpoint_auth.h"
#include "storage/crypto.h"
#include "storage/fault_env.h"

namespace vesk::testing {

// Cases per file: VESK_MUTATION_CASES when set, else `fallback` (a few
// seconds of `make test`).
inline size_t mutation_cases(size_t fallback = 400) {
  const char* v = std::getenv("VESK_MUTATION_CASES");
  if (v == nullptr || *v == '\0') return fallback;
  return static_cast<size_t>(std::strtoull(v, nullptr, 10));
}

// The seed of case `n` of the test `name`.
inline uint64_t mutation_seed(std::string_view name, size_t n) {
  return XXH3_64bits_withSeed(name.data(), name.size(), 0x9e3779b97f4a7c15ull * (n + 1));
}

// A field of a file's layout that holds a count, a length, an offset or an
// index: where it lies and its width in bytes (1, 2, 4 or 8, little-endian).
struct MutableField {
  size_t at;
  unsigned width;
};

class Mutator {
 public:
  // `fields` lie in the image as it was; `body_from`: where most changes
  // fall from (the header before it is changed now and then).
  Mutator(uint64_t seed, std::vector<MutableField> fields, size_t body_from)
      : rng_(seed), fields_(std::move(fields)), body_from_(body_from) {}

  // One to three changes, the file cut short at most once and last;
  // returns what was done, for the failure message.
  std::string mutate(std::string& b) {
    std::string done;
    const int changes = 1 + static_cast<int>(below(3));
    for (int i = 0; i < changes && !b.empty(); ++i) {
      if (!done.empty()) done += "; ";
      done += change(b);
    }
    if (below(10) == 0 && !b.empty()) {
      const size_t keep = below(b.size());
      b.resize(keep);
      done += "; cut to " + std::to_string(keep);
    }
    return done;
  }

  std::mt19937_64& rng() { return rng_; }

 private:
  uint64_t below(uint64_t n) { return n == 0 ? 0 : rng_() % n; }
  size_t place(const std::string& b, size_t run) {
    const size_t from = below(8) == 0 || body_from_ >= b.size() ? 0 : body_from_;
    const size_t span = b.size() - from;
    return from + below(span > run ? span - run + 1 : 1);
  }
  uint64_t extreme(uint64_t was, unsigned width) {
    const uint64_t max = width == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * width)) - 1;
    switch (below(10)) {
      case 0: return 0;
      case 1: return 1;
      case 2: return max;
      case 3: return max - 1;
      case 4: return (max >> 1) + 1;
      case 5: return (was + 1) & max;
      case 6: return (was - 1) & max;
      case 7: return (was * 2) & max;
      case 8: return (was + 1 + below(64)) & max;
      default: return rng_() & max;
    }
  }

  std::string change(std::string& b) {
    const std::string at = " at ";
    switch (below(fields_.empty() ? 7 : 9)) {
      case 0: {
        const int bits = 1 + static_cast<int>(below(8));
        for (int i = 0; i < bits; ++i) b[place(b, 1)] ^= static_cast<char>(1u << below(8));
        return std::to_string(bits) + " bits flipped";
      }
      case 1:
      case 2:
      case 3: {
        const size_t run = 1 + below(48);
        const size_t p = place(b, run);
        const int kind = static_cast<int>(below(3));
        for (size_t i = p; i < std::min(b.size(), p + run); ++i) {
          b[i] = kind == 0 ? static_cast<char>(rng_()) : kind == 1 ? '\xff' : '\0';
        }
        return std::string(kind == 0 ? "random" : kind == 1 ? "0xFF" : "0x00") + " run of " + std::to_string(run) +
               at + std::to_string(p);
      }
      case 4: {
        const size_t run = 1 + below(24);
        const size_t p = place(b, run);
        b.erase(p, run);
        return std::to_string(run) + " bytes cut out" + at + std::to_string(p);
      }
      case 5: {
        const size_t run = 1 + below(24);
        const size_t p = place(b, 0);
        std::string in(run, '\0');
        for (char& c : in) c = static_cast<char>(rng_());
        b.insert(p, in);
        return std::to_string(run) + " bytes put in" + at + std::to_string(p);
      }
      case 6: {
        const size_t p = place(b, 1);
        b[p] = static_cast<char>(rng_());
        return "random byte" + at + std::to_string(p);
      }
      default: {
        const MutableField f = fields_[below(fields_.size())];
        if (f.at + f.width > b.size()) return "field past the end";
        uint64_t was = 0;
        for (unsigned i = 0; i < f.width; ++i) was |= uint64_t{static_cast<uint8_t>(b[f.at + i])} << (8 * i);
        const uint64_t now = extreme(was, f.width);
        for (unsigned i = 0; i < f.width; ++i) b[f.at + i] = static_cast<char>(now >> (8 * i));
        return "field" + at + std::to_string(f.at) + " (" + std::to_string(f.width) + " bytes) " +
               std::to_string(was) + " -> " + std::to_string(now);
      }
    }
  }

  std::mt19937_64 rng_;
  std::vector<MutableField> fields_;
  size_t body_from_;
};

// The layout the checkpoint files share: a header whose first `hashed`
// bytes have their XXH3-64 at `hashed`, the header's tag just before it,
// then sections, each its stored length (u64), the XXH3-64 of its stored
// bytes, and those bytes.
struct SectionedLayout {
  size_t header_size;
  size_t hashed;
  size_t tag_at() const { return hashed - kCheckpointTagSize; }
};
inline constexpr size_t kSectionHead = 16;

// The stored file of a plain image: under `key`, the header's tag made
// anew (a header too short for one is left as it is); each section, as far
// as its length holds, sealed under `key` (bound to the header's tag and
// its index) when there is one and its checksum recomputed; whatever
// follows a section whose length runs past the end is kept as it is; the
// header's checksum recomputed.
inline std::string reseal(const std::string& image, const SectionedLayout& layout, const SecretKey* key) {
  std::string out = image.substr(0, std::min(image.size(), layout.header_size));
  CheckpointTag tag{};
  if (key && out.size() >= layout.tag_at() + kCheckpointTagSize) {
    tag = CheckpointAuth(*key).header_tag(std::string_view(out).substr(0, layout.tag_at()));
    out.replace(layout.tag_at(), tag.size(), reinterpret_cast<const char*>(tag.data()), tag.size());
  }
  size_t at = layout.header_size;
  uint64_t index = 0;
  while (at < image.size()) {
    if (image.size() - at < kSectionHead) {
      out.append(image, at);
      break;
    }
    const uint64_t n = get_le<uint64_t>(image.data() + at);
    if (n == 0 || n > image.size() - at - kSectionHead) {
      out.append(image, at);
      break;
    }
    auto stored =
        seal_payload(key, std::string_view(image).substr(at + kSectionHead, n), section_binding(tag, index++));
    EXPECT_TRUE(stored.ok());
    put_le<uint64_t>(&out, stored->size());
    put_le<uint64_t>(&out, XXH3_64bits(stored->data(), stored->size()));
    out += *stored;
    at += kSectionHead + n;
  }
  if (out.size() >= layout.hashed + 8) {
    std::string h;
    put_le<uint64_t>(&h, XXH3_64bits(out.data(), layout.hashed));
    out.replace(layout.hashed, 8, h);
  }
  return out;
}

// The plain image of a good stored file: its sections unsealed.
inline std::string unseal_image(const std::string& stored, const SectionedLayout& layout, const SecretKey* key) {
  std::string out = stored.substr(0, layout.header_size);
  const CheckpointTag tag = tag_at(stored.data(), layout.tag_at());
  uint64_t index = 0;
  for (size_t at = layout.header_size; at < stored.size();) {
    const uint64_t n = get_le<uint64_t>(stored.data() + at);
    auto body =
        unseal_payload(key, std::string_view(stored).substr(at + kSectionHead, n), section_binding(tag, index++));
    EXPECT_TRUE(body.ok());
    put_le<uint64_t>(&out, body->size());
    put_le<uint64_t>(&out, 0);
    out += *body;
    at += kSectionHead + n;
  }
  return out;
}

// A stored file with every checksum made to hold for its bytes as they are,
// and nothing else made anew: each section's, as far as its length holds,
// then the header's.
inline std::string rechecksum(std::string b, const SectionedLayout& layout) {
  for (size_t at = layout.header_size; b.size() >= kSectionHead && at <= b.size() - kSectionHead;) {
    const uint64_t n = get_le<uint64_t>(b.data() + at);
    if (n > b.size() - at - kSectionHead) break;
    std::string h;
    put_le<uint64_t>(&h, XXH3_64bits(b.data() + at + kSectionHead, n));
    b.replace(at + 8, 8, h);
    at += kSectionHead + n;
  }
  if (b.size() >= layout.hashed + 8) {
    std::string h;
    put_le<uint64_t>(&h, XXH3_64bits(b.data(), layout.hashed));
    b.replace(layout.hashed, 8, h);
  }
  return b;
}

// An Env whose whole-file views are copies in heap blocks of exactly the
// file's size, so that a sanitizer build sees a read one byte past a view;
// with `mapped`, the views say they are mappings (readers then leave parts
// of them to be read later, as they do from a mapped file). Nothing is
// forced to the disk: thousands of opens and closes take seconds, not
// minutes.
class ExactViewEnv : public FaultEnv {
 public:
  void set_mapped(bool mapped) { mapped_ = mapped; }
  Result<std::unique_ptr<File>> open(const fs::path& path, OpenMode mode) override {
    auto f = FaultEnv::open(path, mode);
    if (!f.ok()) return f.status();
    return std::unique_ptr<File>(new Unforced(std::move(f).value()));
  }
  Status sync_dir(const fs::path&) override { return Status::Ok(); }
  Result<std::unique_ptr<FileView>> view_file(const fs::path& path) override {
    auto bytes = read_file(path);
    if (!bytes.ok()) return bytes.status();
    return std::unique_ptr<FileView>(new HeapView(*bytes, mapped_));
  }

 private:
  class Unforced final : public File {
   public:
    explicit Unforced(std::unique_ptr<File> base) : base_(std::move(base)) {}
    Result<size_t> read_at(uint64_t o, char* d, size_t n) override { return base_->read_at(o, d, n); }
    Status write_at(uint64_t o, std::string_view data) override { return base_->write_at(o, data); }
    Status write_at(uint64_t o, std::string_view a, std::string_view b) override { return base_->write_at(o, a, b); }
    Status sync() override { return Status::Ok(); }
    Status truncate(uint64_t size) override { return base_->truncate(size); }
    Status allocate(uint64_t offset, uint64_t length) override { return base_->allocate(offset, length); }
    Result<uint64_t> size() override { return base_->size(); }
    Result<FileStat> stat() override { return base_->stat(); }
    Status close() override { return base_->close(); }

   private:
    std::unique_ptr<File> base_;
  };
  class HeapView final : public FileView {
   public:
    HeapView(const std::string& bytes, bool mapped)
        : block_(std::make_unique_for_overwrite<char[]>(std::max<size_t>(bytes.size(), 1))), mapped_(mapped) {
      std::memcpy(block_.get(), bytes.data(), bytes.size());
      data_ = block_.get();
      size_ = bytes.size();
    }
    bool mapped() const override { return mapped_; }

   private:
    std::unique_ptr<char[]> block_;
    bool mapped_;
  };
  bool mapped_ = false;
};

}  // namespace vesk::testing
