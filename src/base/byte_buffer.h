// ByteBuffer: a growable run of bytes that a reader fills in place.
//
// Making room writes nothing (std::string's resize fills it with zeros
// first), so a buffer read into touches each byte once; every byte below
// size() is read from a file or copied in before anything reads it. The
// room is kept from one fill to the next.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

namespace vesk {

class ByteBuffer {
 public:
  ByteBuffer() = default;
  // A buffer moved from is empty, with no room.
  ByteBuffer(ByteBuffer&& other) noexcept { swap(other); }
  ByteBuffer& operator=(ByteBuffer&& other) noexcept {
    ByteBuffer(std::move(other)).swap(*this);
    return *this;
  }

  std::string_view view() const { return {data_.get(), size_}; }
  size_t size() const { return size_; }
  void clear() { size_ = 0; }
  // Keeps the first n bytes (n <= size()).
  void truncate(size_t n) { size_ = std::min(size_, n); }
  // Room for n more bytes behind size(), where they are to be written.
  char* room(size_t n) {
    if (n > capacity_ - size_) {
      // A quarter more than asked, so that bytes carried over from one fill
      // to the next rarely make it grow again.
      const size_t capacity = std::max(size_ + n + n / 4, 2 * capacity_);
      std::unique_ptr<char[]> grown(new char[capacity]);
      if (size_) std::memcpy(grown.get(), data_.get(), size_);
      data_ = std::move(grown);
      capacity_ = capacity;
    }
    return data_.get() + size_;
  }
  // Counts n bytes written into the room as part of the buffer.
  void commit(size_t n) { size_ += n; }
  void assign(std::string_view bytes) {
    clear();
    if (!bytes.empty()) std::memcpy(room(bytes.size()), bytes.data(), bytes.size());
    commit(bytes.size());
  }
  void swap(ByteBuffer& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }

 private:
  std::unique_ptr<char[]> data_;
  size_t size_ = 0, capacity_ = 0;
};

}  // namespace vesk
