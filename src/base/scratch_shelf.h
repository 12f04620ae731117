// ScratchShelf<T>: a few scratch objects of one kind, made ready ahead, that
// threads take as their own the first time they need one.
//
// The searches keep their scratch per thread (count arrays as long as the
// index has documents, tables of a few hundred kilobytes) and used to make
// it on a thread's first search: its memory was then new to the process,
// and the first search after an open spent a good part of its time
// faulting it in. An open stocks the shelf with objects already sized for
// its store and written to (so resident), on whatever thread it runs; a
// thread's first search takes one of them instead of making its own, and
// keeps it as before.
//
// A shelf keeps at most as many objects as its last stock() asked for; the
// objects are a cache, so clear_scratch_shelves() (a close) may drop them
// at any time. The shelves live until the process ends: a thread may take
// from one while the static objects are destroyed.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace vesk {

namespace scratch_shelf_detail {
// Adds a shelf's clear function to those clear_scratch_shelves() calls.
void enlist(void (*clear)());
}  // namespace scratch_shelf_detail

// Empties every shelf.
void clear_scratch_shelves();

template <class T>
class ScratchShelf {
 public:
  // An object for the calling thread: a stocked one, else a new one.
  static std::unique_ptr<T> take() {
    Shelf& s = shelf();
    {
      std::lock_guard<std::mutex> lock(s.mu);
      if (!s.ready.empty()) {
        std::unique_ptr<T> p = std::move(s.ready.back());
        s.ready.pop_back();
        return p;
      }
    }
    return std::make_unique<T>();
  }

  // Tops the shelf up to `count` objects and passes each of them, the ones
  // it held too, to `prepare` (outside the shelf's lock), which sizes and
  // writes its buffers.
  template <class Prepare>
  static void stock(size_t count, Prepare&& prepare) {
    Shelf& s = shelf();
    std::vector<std::unique_ptr<T>> held;
    {
      std::lock_guard<std::mutex> lock(s.mu);
      held.swap(s.ready);
    }
    if (held.size() > count) held.resize(count);
    while (held.size() < count) held.push_back(std::make_unique<T>());
    for (std::unique_ptr<T>& p : held) prepare(*p);
    std::lock_guard<std::mutex> lock(s.mu);
    for (std::unique_ptr<T>& p : held)
      if (s.ready.size() < count) s.ready.push_back(std::move(p));
  }

  // How many objects the shelf holds.
  static size_t size() {
    Shelf& s = shelf();
    std::lock_guard<std::mutex> lock(s.mu);
    return s.ready.size();
  }

  static void clear() {
    Shelf& s = shelf();
    std::vector<std::unique_ptr<T>> gone;
    std::lock_guard<std::mutex> lock(s.mu);
    gone.swap(s.ready);
  }

 private:
  struct Shelf {
    std::mutex mu;
    std::vector<std::unique_ptr<T>> ready;
  };
  static Shelf& shelf() {
    static Shelf* const s = [] {
      scratch_shelf_detail::enlist(&ScratchShelf::clear);
      return new Shelf;
    }();
    return *s;
  }
};

}  // namespace vesk
