// CheckpointSink and CheckpointSource: the byte form in which the text
// indexes write their state to the text index checkpoint and read it back
// (text_checkpoint_format.h).
//
// Values are written in the host's own layout (the checkpoint's layout
// fingerprint names the byte order and the sizes of the structures written
// whole), arrays as a u64 count and then their elements' bytes. A source
// never reads past its bytes: a count or a value that does not fit throws
// CheckpointDamaged, which the loader of the checkpoint turns into a
// rejection of the whole file.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace vesk {

class CheckpointDamaged : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The bytes grow through realloc: past the C library's mapping threshold a
// larger block is the same pages remapped, so a body of a hundred megabytes
// never lives twice over while it grows (a std::string copies itself into
// a block twice the size, and both are resident until the copy ends).
//
// A sink made to take loans holds large runs of bytes that live elsewhere
// (an index's rows) by reference instead of copying them: its bytes are
// then the pieces each_piece() gives, in order, and bytes() is not to be
// called. The lender's memory must stay as it is until the sink is cleared
// or dropped; keep() hands it an owner to hold until then.
class CheckpointSink {
 public:
  CheckpointSink() = default;
  explicit CheckpointSink(bool takes_loans) : takes_loans_(takes_loans) {}
  ~CheckpointSink() { std::free(data_); }
  CheckpointSink(const CheckpointSink&) = delete;
  CheckpointSink& operator=(const CheckpointSink&) = delete;

  template <class T>
  void put(T v) {
    static_assert(std::is_trivially_copyable_v<T>);
    append(&v, sizeof v);
  }
  template <class T>
  void put_array(std::span<const T> values) {
    static_assert(std::is_trivially_copyable_v<T>);
    put<uint64_t>(values.size());
    append(values.data(), values.size_bytes());
  }
  template <class T>
  void put_array(const std::vector<T>& values) {
    put_array(std::span<const T>(values));
  }
  void put_bytes(std::string_view bytes) { put_array(std::span<const char>(bytes.data(), bytes.size())); }
  // Zero bytes up to a multiple of `a` from the start.
  void align(size_t a) {
    const size_t total = size();
    zeros((total + a - 1) / a * a - total);
  }
  // Room for `n` bytes written later in place (raw()), zero until then.
  size_t reserve_raw(size_t n) {
    const size_t at = size_;
    zeros(n);
    return at;
  }
  // The room reserve_raw() returned `at` for.
  char* raw(size_t at) { return data_ + at; }
  size_t size() const { return size_ + lent_; }
  // The bytes, in a sink that holds no loans.
  std::string_view bytes() const {
    if (!loans_.empty()) throw std::logic_error("CheckpointSink::bytes: the sink holds loans");
    return std::string_view(data_ ? data_ : "", size_);
  }
  // Whether lend() takes bytes by reference (otherwise it copies them).
  bool takes_loans() const { return takes_loans_; }
  // `n` bytes at `p`, held by reference when the sink takes loans.
  void lend(const void* p, size_t n) {
    if (!takes_loans_) return append(p, n);
    if (n == 0) return;
    loans_.push_back(Loan{size_, static_cast<const char*>(p), n});
    lent_ += n;
  }
  // Holds `owner` (of lent bytes) until the sink is cleared or dropped.
  void keep(std::shared_ptr<const void> owner) { owners_.push_back(std::move(owner)); }
  // Calls f(std::string_view) with the bytes in order, a piece at a time.
  template <class F>
  void each_piece(F&& f) const {
    size_t at = 0;
    for (const Loan& l : loans_) {
      if (l.at > at) f(std::string_view(data_ + at, l.at - at));
      f(std::string_view(l.bytes, l.size));
      at = l.at;
    }
    if (size_ > at) f(std::string_view(data_ + at, size_ - at));
  }
  // Frees the bytes and lets go of the loans; the sink is empty again.
  void clear() {
    std::free(data_);
    data_ = nullptr;
    size_ = cap_ = lent_ = 0;
    loans_.clear();
    loans_.shrink_to_fit();
    owners_.clear();
  }

 private:
  void make_room(size_t n) {
    if (cap_ - size_ >= n) return;
    const size_t cap = std::max({size_ + n, cap_ * 2, size_t{4096}});
    void* grown = std::realloc(data_, cap);
    if (!grown) throw std::bad_alloc();
    data_ = static_cast<char*>(grown);
    cap_ = cap;
  }
  void append(const void* p, size_t n) {
    if (n == 0) return;
    make_room(n);
    std::memcpy(data_ + size_, p, n);
    size_ += n;
  }
  void zeros(size_t n) {
    if (n == 0) return;
    make_room(n);
    std::memset(data_ + size_, 0, n);
    size_ += n;
  }

  // Lent bytes come before the owned byte at `at`.
  struct Loan {
    size_t at;
    const char* bytes;
    size_t size;
  };

  char* data_ = nullptr;
  size_t size_ = 0;  // owned bytes
  size_t cap_ = 0;
  bool takes_loans_ = false;
  size_t lent_ = 0;
  std::vector<Loan> loans_;
  std::vector<std::shared_ptr<const void>> owners_;
};

class CheckpointSource {
 public:
  explicit CheckpointSource(std::string_view bytes) : bytes_(bytes) {}

  template <class T>
  T get() {
    static_assert(std::is_trivially_copyable_v<T>);
    if (reads_) reads_->emplace_back(at_, sizeof(T));
    T v;
    std::memcpy(&v, take(sizeof v), sizeof v);
    return v;
  }
  // Notes where each value get() reads lies (its offset and size), for a
  // test that changes exactly the values a reader must bound.
  void note_reads(std::vector<std::pair<size_t, size_t>>* reads) { reads_ = reads; }
  // An array's count, bounded by the bytes left.
  template <class T>
  size_t get_count() {
    const uint64_t n = get<uint64_t>();
    if (n > (bytes_.size() - at_) / sizeof(T)) throw CheckpointDamaged("an array runs past its section");
    return static_cast<size_t>(n);
  }
  template <class T>
  std::vector<T> get_array() {
    const size_t n = get_count<T>();
    std::vector<T> out(n);
    if (n) std::memcpy(out.data(), take(n * sizeof(T)), n * sizeof(T));
    return out;
  }
  // An array's bytes, in place.
  template <class T>
  std::string_view get_array_bytes() {
    const size_t n = get_count<T>();
    return std::string_view(take(n * sizeof(T)), n * sizeof(T));
  }
  std::string_view get_bytes() { return get_array_bytes<char>(); }
  std::string_view get_raw(size_t n) { return std::string_view(take(n), n); }
  // Passes the zero bytes CheckpointSink::align wrote.
  void align(size_t a) {
    const size_t to = (at_ + a - 1) / a * a;
    for (const char c : get_raw(to - at_))
      if (c != 0) throw CheckpointDamaged("padding that is not zero");
  }
  bool at_end() const { return at_ == bytes_.size(); }

 private:
  const char* take(size_t n) {
    if (n > bytes_.size() - at_) throw CheckpointDamaged("a section ends early");
    const char* p = bytes_.data() + at_;
    at_ += n;
    return p;
  }
  std::string_view bytes_;
  size_t at_ = 0;
  std::vector<std::pair<size_t, size_t>>* reads_ = nullptr;
};

// Throws CheckpointDamaged with `what` unless `holds`.
inline void checkpoint_expect(bool holds, const char* what) {
  if (!holds) throw CheckpointDamaged(what);
}

}  // namespace vesk
