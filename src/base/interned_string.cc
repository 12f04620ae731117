#include "base/interned_string.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "base/string_hash.h"

namespace vesk {

namespace {

// Texts by number, in chunks that never move once written: a reader goes
// from a number to its chunk and entry without a lock while a writer adds
// further chunks. Number 0 is the empty text.
constexpr uint32_t kChunkBits = 12;
constexpr uint32_t kChunkSize = 1u << kChunkBits;
constexpr uint32_t kMaxChunks = 1u << 16;

struct Table {
  std::atomic<std::string_view*> chunks[kMaxChunks] = {};
  std::mutex mu;  // guards `numbers` and `next`, and every write of a chunk
  std::unordered_map<std::string_view, uint32_t, StringHash, StringEq> numbers;
  uint32_t next = 1;
};

Table& table() {
  static Table* t = new Table();  // lives to the end of the process; never destroyed
  return *t;
}

// The texts this thread interned last and their numbers, replaced in turn:
// the store road sets the same relation type on every link it makes, and
// every record read or made interns its few type texts ("text", "recorded",
// "fact"), so nearly every call is answered here without the lock.
struct LastInterned {
  std::string_view text;
  uint32_t id = 0;
};
constexpr size_t kLastInterned = 8;
thread_local LastInterned last_interned[kLastInterned];
thread_local size_t last_interned_next = 0;

void remember(std::string_view text, uint32_t id) {
  last_interned[last_interned_next] = {text, id};
  last_interned_next = (last_interned_next + 1) % kLastInterned;
}

}  // namespace

uint32_t InternedString::intern(std::string_view text) {
  if (text.empty()) return 0;
  for (const LastInterned& last : last_interned)
    if (last.id != 0 && last.text == text) return last.id;
  Table& t = table();
  std::lock_guard lock(t.mu);
  if (auto it = t.numbers.find(text); it != t.numbers.end()) {
    remember(it->first, it->second);
    return it->second;
  }
  const uint32_t id = t.next;
  const uint32_t c = id >> kChunkBits;
  if (c >= kMaxChunks) throw std::length_error("InternedString: too many distinct texts");
  std::string_view* chunk = t.chunks[c].load(std::memory_order_relaxed);
  if (!chunk) {
    chunk = new std::string_view[kChunkSize];
    t.chunks[c].store(chunk, std::memory_order_release);
  }
  char* copy = new char[text.size()];
  std::memcpy(copy, text.data(), text.size());
  const std::string_view stored(copy, text.size());
  chunk[id & (kChunkSize - 1)] = stored;
  t.numbers.emplace(stored, id);
  ++t.next;
  remember(stored, id);
  return id;
}

std::string_view InternedString::text_of(uint32_t id) noexcept {
  if (id == 0) return {};
  return table().chunks[id >> kChunkBits].load(std::memory_order_acquire)[id & (kChunkSize - 1)];
}

}  // namespace vesk
