// The container's readers over damaged copies of a good container (two
// generations, compressed and raw segments, signed), with each generation's
// table-of-contents digest made to hold again: the read stops at the first
// generation that does not commit, or fails with an error, and every segment
// of every generation it gives is read, decoded, checked and imported
// without a read outside its bytes.
#include <gtest/gtest.h>

#include "base/sha256.h"
#include "exchange/capsule/container_format.h"
#include "exchange/capsule/container_header.h"
#include "exchange/capsule/container_import.h"
#include "exchange/capsule/container_reader.h"
#include "exchange/capsule/container_verify.h"
#include "exchange/capsule/container_writer.h"
#include "exchange/capsule/segment_reader.h"
#include "exchange/capsule/signing_key.h"
#include "storage/mutation.h"
#include "storage/test_dir.h"

namespace vesk {
namespace {

using testing::MutableField;
using testing::slurp;
using testing::spit;
using testing::TempDir;

// Each generation, as far as the frames lead: its TOC's digest made again
// where the frame's bounds lie in the file.
void rehash_tocs(std::string& b) {
  for (uint64_t at = kContainerHeaderSize; at <= b.size() && b.size() - at >= kGenerationFrameSize;) {
    ContainerGenerationFrame f = decode_generation_frame(std::string_view(b).substr(at, kGenerationFrameSize));
    if (f.toc_offset > b.size() - at || f.toc_length > b.size() - at - f.toc_offset) return;
    f.toc_sha256 = sha256(std::string_view(b).substr(at + f.toc_offset, f.toc_length));
    b.replace(at, kGenerationFrameSize, encode_generation_frame(f));
    if (f.generation_length < kGenerationFrameSize || f.generation_length > b.size() - at) return;
    at += f.generation_length;
  }
}

std::vector<MutableField> fields_of(const std::string& b) {
  std::vector<MutableField> out = {{4, 2}, {6, 2}};
  for (uint64_t at = kContainerHeaderSize; b.size() - at >= kGenerationFrameSize;) {
    const ContainerGenerationFrame f = decode_generation_frame(std::string_view(b).substr(at, kGenerationFrameSize));
    out.insert(out.end(), {{at + 4, 2}, {at + 8, 8}, {at + 24, 8}, {at + 32, 8}, {at + 40, 8}});
    if (f.generation_length < kGenerationFrameSize || f.generation_length > b.size() - at) break;
    at += f.generation_length;
  }
  return out;
}

TEST(ContainerMutation, EveryChangedContainerStopsFailsOrReadsSafely) {
  TempDir dir;
  const fs::path src = dir / "store", good = dir / "good.vesk", path = dir / "c.vesk";
  fs::create_directories(src / "index");
  std::string log;
  for (int i = 0; i < 200; ++i) log += "entry " + std::to_string(i) + " of the ferry log; ";
  spit(src / "brain.vesk", log);
  spit(src / "index" / "sdr.idx", std::string(4096, '\0'));
  spit(src / "brain.cog", "COG1\x02");
  auto key = parse_signing_key_hex(std::string(64, '7'));
  ASSERT_TRUE(key.ok());
  ASSERT_TRUE(export_container_file(src, good, key->get(), Env::Default()).ok());
  spit(src / "brain.vesk", log + "one more entry");
  spit(src / "notes.json", "{\"a\": 1}");
  ASSERT_TRUE(append_container_generation(src, good, key->get(), Env::Default()).ok());
  const std::string base = slurp(good);
  const std::vector<MutableField> fields = fields_of(base);
  ASSERT_GE(fields.size(), 12u) << "two generations";

  testing::ExactViewEnv env;
  const size_t cases = testing::mutation_cases() / 2;
  size_t read = 0;
  for (size_t n = 0; n < cases; ++n) {
    const uint64_t seed = testing::mutation_seed("container", n);
    testing::Mutator mutator(seed, fields, kContainerHeaderSize);
    std::string bytes = base;
    const std::string what = mutator.mutate(bytes);
    rehash_tocs(bytes);
    SCOPED_TRACE("case " + std::to_string(n) + ", seed " + std::to_string(seed) + ": " + what);
    spit(path, bytes);
    auto opened = open_container(path, env);
    if (!opened.ok()) {
      EXPECT_FALSE(opened.status().message().empty());
      continue;
    }
    ++read;
    ASSERT_FALSE(opened->state.generations.empty());
    for (const CapsuleToc& toc : opened->state.generations) {
      for (const CapsuleSegment& s : toc.segments) {
        auto decoded = read_segment_bytes(opened->file, s);
        if (decoded.ok()) EXPECT_EQ(decoded->size(), s.original_size);
        (void)verify_segment(opened->file, s);
      }
    }
    const fs::path target = dir / ("import" + std::to_string(n));
    auto imported = import_container_segments(opened->file, target, opened->state.latest.segments, env);
    if (imported.ok()) fs::remove_all(target);
    if (::testing::Test::HasFailure()) return;
  }
  if (cases >= 100) EXPECT_GT(read, 0u);
}

}  // namespace
}  // namespace vesk
