// release_in_background: destroys a value on a thread of its own.
//
// A maintenance pass keeps a copy of the whole record map as its undo; at
// 100k records freeing it takes longer than a tenth of a second, which the
// caller would otherwise wait for after its work is done. The value must own
// everything it frees and share nothing another thread may touch (a copied
// record map does: its texts and links are its own, and interned texts are
// never freed). With no thread to be had the value is destroyed here.
#pragma once

#include <system_error>
#include <thread>
#include <utility>

namespace vesk {

template <class T>
void release_in_background(T value) {
  try {
    std::thread([gone = std::move(value)]() mutable { T freed = std::move(gone); }).detach();
  } catch (const std::system_error&) {
    // The lambda, and the value with it, is destroyed on this thread.
  }
}

}  // namespace vesk
