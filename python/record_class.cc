/*
 * Gives Python its view of one record: attributes that read the members of a native Record, two
 * values computed from it, and a short text form. A getter takes the Record out of the Python
 * object with native_value, and to_py turns the result into a Python object inside call_frame. The
 * health formula and the text form work on a const Record&, so C++ code can call them without a
 * Python object. One class object, built on first use, ties these parts together.
 */
#include "record_class.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "binding/enums.h"
#include "enum_classes.h"

namespace vesk::py {

// Weighs support against conflict on a log scale, then scales by confidence and volatility. With
// support 3 and conflict 1, s = ln 4 = 1.386 and c = ln 2 = 0.693, so the ratio is 0.667;
// confidence 0.9 and volatility 0.2 then give 0.9 * (0.667 * 0.9) = 0.54.
float record_epistemic_health(const Record& r) {
  // Adding 1 keeps the logarithm defined for a mass of 0, which then counts as 0.
  float s = std::log(static_cast<float>(r.support_mass) + 1.0f);
  float c = std::log(static_cast<float>(r.conflict_mass) + 1.0f);
  // With no support and no conflict the division would be 0 / 0, a NaN; 0.5 stands for evidence
  // that leans neither way.
  float ratio = s + c > 0.0f ? s / (s + c) : 0.5f;
  // Volatility 1 halves the result and volatility 0 leaves it alone. Nothing is clamped, so the
  // range of the result follows from the ranges of the inputs.
  return (1.0f + r.volatility * -0.5f) * (ratio * r.confidence);
}

std::string record_repr(const Record& r) {
  std::string out = "Record(id='";
  out += r.id;
  out += "', level=";
  out += level_display_name(r.level);
  char strength[64];
  // Fixed to two decimals, so 0.456 shows as 0.46. snprintf never writes past the buffer and
  // always ends the text.
  std::snprintf(strength, sizeof strength, ", strength=%.2f", static_cast<double>(r.strength));
  out += strength;
  // The default namespace is left out to keep the common case short.
  if (r.namespace_ != "default") {
    out += ", ns='";
    out += r.namespace_;
    out += "'";
  }
  // The first 40 characters: cut before the 41st lead byte.
  size_t end = 0, chars = 0;
  while (end < r.content.size()) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so a cut never splits a
    // character. The counter moves on lead bytes only: 50 letters of two bytes each stop at end =
    // 80, while a shorter text runs to its full size.
    if ((static_cast<unsigned char>(r.content[end]) & 0xC0) != 0x80 && chars++ == 40) break;
    ++end;
  }
  out += ", content='";
  // The dots are added even when the whole content fits.
  out.append(r.content, 0, end);
  out += "...')";
  return out;
}

namespace {

float importance(const Record& r) { return record_importance(r); }
float epistemic_health(const Record& r) { return record_epistemic_health(r); }

// The link views are members of Record's base, which the field template
// cannot take as a member of Record: read through getters of their own.
PyObject* connections(PyObject* self, void*) {
  return call_frame([&] { return to_py(native_value<Record>(self).*kRecordConnections); });
}
PyObject* connection_types(PyObject* self, void*) {
  return call_frame([&] { return to_py(native_value<Record>(self).*kRecordConnectionTypes); });
}

PyObject* repr(PyObject* self) {
  return call_frame([&] { return to_py(record_repr(native_value<Record>(self))); });
}

}  // namespace

// The static is built on the first call and shared by later ones, so Python sees a single Record
// class. The two Attribute rows carry hand-written getters; the others are made from member
// pointers or from the computing functions above.
ClassObject& NativeClass<Record>::object() {
  static NativeClassObject<Record> cls{
      "vesk._core.Record",
      "A single cognitive memory record.",
      nullptr,
      {
          field<&Record::id>("id"),
          field<&Record::content>("content"),
          field<&Record::level>("level"),
          field<&Record::pinned>("pinned"),
          field<&Record::strength>("strength"),
          field<&Record::activation_count>("activation_count"),
          field<&Record::created_at>("created_at"),
          field<&Record::last_activated>("last_activated"),
          field<&Record::valid_from>("valid_from"),
          field<&Record::valid_until>("valid_until"),
          field<&Record::superseded_at>("superseded_at"),
          field<&Record::tags>("tags"),
          Attribute{"connections", &connections, nullptr, nullptr},
          Attribute{"connection_types", &connection_types, nullptr, nullptr},
          field<&Record::content_type>("content_type"),
          field<&Record::metadata>("metadata"),
          field<&Record::vesk_id>("vesk_id"),
          field<&Record::caused_by_id>("caused_by_id"),
          field<&Record::namespace_>("namespace"),
          field<&Record::source_type>("source_type"),
          field<&Record::semantic_type>("semantic_type"),
          field<&Record::activation_velocity>("activation_velocity"),
          field<&Record::confidence>("confidence"),
          field<&Record::support_mass>("support_mass"),
          field<&Record::conflict_mass>("conflict_mass"),
          field<&Record::volatility>("volatility"),
          computed<&epistemic_health>("epistemic_health"),
          computed<&importance>("importance"),
      },
      {{Py_tp_repr, reinterpret_cast<void*>(&repr)}}};
  return cls;
}

}  // namespace vesk::py
