// BatchLookup<T>: the T of each id of a batch (null where an id has none),
// as a search that resolves hundreds of ids at once asks for them.
//
// Made from a batch function (span<const string_view> ids, span<const T*>
// out), which may look the ids up together (one lock for the batch, the
// cache misses of successive ids overlapped), or from a function of one id,
// which is then asked id by id in the batch's order.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

namespace vesk {

template <class T>
class BatchLookup {
 public:
  using Batch = std::function<void(std::span<const std::string_view> ids, std::span<const T*> out)>;

  BatchLookup() = default;
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, BatchLookup> &&
             std::is_invocable_v<F&, std::span<const std::string_view>, std::span<const T*>>)
  BatchLookup(F f) : batch_(std::move(f)) {}
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, BatchLookup> &&
             !std::is_invocable_v<F&, std::span<const std::string_view>, std::span<const T*>> &&
             std::is_invocable_r_v<const T*, F&, std::string_view>)
  BatchLookup(F f)
      : batch_([one = std::move(f)](std::span<const std::string_view> ids, std::span<const T*> out) mutable {
          for (size_t i = 0; i < ids.size(); ++i) out[i] = one(ids[i]);
        }) {}

  // out.size() == ids.size().
  void operator()(std::span<const std::string_view> ids, std::span<const T*> out) const { batch_(ids, out); }

 private:
  Batch batch_;
};

}  // namespace vesk
