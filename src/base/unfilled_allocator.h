// UnfilledAllocator: a vector allocator whose resize(n) leaves the new
// elements unwritten (resize(n, value) and push_back still write them).
//
// A list that worker threads fill side by side is first grown to its size;
// with the standard allocator that zeroes every element on the one thread
// that grows it, each new page a fault, before the workers start. Here the
// growth only allocates, and each element is first written (and its page
// first touched) by the worker that fills it. The element type must be
// trivially copyable and destructible: its objects come to be where its
// bytes are written, and every element must be written before it is read.
#pragma once

#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace vesk {

template <class T>
struct UnfilledAllocator : std::allocator<T> {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
  template <class U>
  struct rebind {
    using other = UnfilledAllocator<U>;
  };
  UnfilledAllocator() = default;
  template <class U>
  UnfilledAllocator(const UnfilledAllocator<U>&) noexcept {}  // NOLINT: as std::allocator converts
  template <class U>
  void construct(U*) noexcept {}
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

}  // namespace vesk
