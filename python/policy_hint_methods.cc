// The policy layer's review lists (rejected and suppressed hints, as hint
// dicts) and its surface (SurfacedPolicyHint values). All keep the
// interpreter lock: each is a short read of the policy layer, and the
// Python objects are built after the store's locks are released.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "layer_dicts.h"
#include "value_classes.h"
#include "vesk_object.h"

namespace vesk::py {

// Selected hints, handed to Python as a list of hint dicts.
struct PolicyHintDicts {
  // The wrapper gives this vector a type of its own, and that type selects the dict conversion
  // below.
  std::vector<PolicyHint> hints;
};
// The specialization stands outside the unnamed namespace because it must be declared in a
// namespace that encloses the ToPy template. It also has to come before the bind calls that rely
// on it.
template <>
struct ToPy<PolicyHintDicts> {
  static PyObject* convert(const PolicyHintDicts& d) {
    // The new list has its full length but empty slots. PyRef owns it until release, so an early
    // return frees the list together with the items already placed.
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(d.hints.size())));
    if (!list) return nullptr;
    for (size_t i = 0; i < d.hints.size(); ++i) {
      PyObject* item = policy_hint_dict(d.hints[i]);
      if (!item) return nullptr;
      // PyList_SET_ITEM takes over the reference to `item`, so it must not be released here as
      // well.
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release();
  }
};

namespace {

// Absent and zero stay distinct: None becomes nullopt, while 0 becomes a limit of 0.
std::optional<size_t> size_limit(std::optional<uint64_t> limit) {
  if (!limit) return std::nullopt;
  return static_cast<size_t>(*limit);
}

// The result points into the caller's string and must not outlive it. The callers here pass their
// own by-value parameter, which lives until the store call has returned; a view of a temporary
// kept past its expression would dangle.
std::optional<std::string_view> namespace_view(const std::optional<std::string>& namespace_) {
  if (!namespace_) return std::nullopt;
  return std::string_view(*namespace_);
}

// The braces wrap the store's vector in PolicyHintDicts, so the hints reach Python as dicts.
PolicyHintDicts get_rejected_policy_hints(Vesk& self, std::optional<std::string> namespace_,
                                          std::optional<uint64_t> limit) {
  return {self.get_rejected_policy_hints(namespace_view(namespace_), size_limit(limit))};
}
constexpr Method kGetRejectedPolicyHints{"Vesk", "get_rejected_policy_hints($self, namespace=None, limit=None)",
                                         get_rejected_policy_hints};

PolicyHintDicts get_suppressed_policy_hints(Vesk& self, std::optional<std::string> namespace_,
                                            std::optional<uint64_t> limit) {
  return {self.get_suppressed_policy_hints(namespace_view(namespace_), size_limit(limit))};
}
constexpr Method kGetSuppressedPolicyHints{"Vesk", "get_suppressed_policy_hints($self, namespace=None, limit=None)",
                                           get_suppressed_policy_hints};

// No wrapper is used here: the plain vector carries SurfacedPolicyHint values, which are handed
// over as such and not as hint dicts.
std::vector<SurfacedPolicyHint> get_surfaced_policy_hints(Vesk& self, std::optional<uint64_t> limit) {
  return self.get_surfaced_policy_hints(size_limit(limit));
}
constexpr Method kGetSurfacedPolicyHints{"Vesk", "get_surfaced_policy_hints($self, limit=None)",
                                         get_surfaced_policy_hints};

// The namespace is required here, so it is a plain string and needs no namespace_view step.
std::vector<SurfacedPolicyHint> get_surfaced_policy_hints_for_namespace(Vesk& self, std::string namespace_,
                                                                        std::optional<uint64_t> limit) {
  return self.get_surfaced_policy_hints_for_namespace(namespace_, size_limit(limit));
}
constexpr Method kGetSurfacedPolicyHintsForNamespace{
    "Vesk", "get_surfaced_policy_hints_for_namespace($self, namespace, limit=None)",
    get_surfaced_policy_hints_for_namespace};

}  // namespace

MethodRows policy_hint_methods() {
  return {bind<kGetRejectedPolicyHints>(), bind<kGetSuppressedPolicyHints>(), bind<kGetSurfacedPolicyHints>(),
          bind<kGetSurfacedPolicyHintsForNamespace>()};
}

}  // namespace vesk::py
