// The key objects of fixed-shape dict results: one interned str per key
// text, looked up by the text itself (callers may pass texts that do not
// outlive the call), made on first use and never released.
#include <string>

#include "base/string_hash.h"
#include "binding/dict_builder.h"

namespace vesk::py {

PyObject* dict_key(std::string_view key) {
  // Guarded by the interpreter lock, which every caller holds.
  static auto* keys = new StringKeyMap<PyObject*>();
  if (auto it = keys->find(key); it != keys->end()) return it->second;
  PyObject* k = PyUnicode_FromStringAndSize(key.data(), static_cast<Py_ssize_t>(key.size()));
  if (!k) return nullptr;
  PyUnicode_InternInPlace(&k);
  keys->emplace(std::string(key), k);
  return k;
}

}  // namespace vesk::py
