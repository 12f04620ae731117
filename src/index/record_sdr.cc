/*
 * Shares the plain SDR, or unpacks a fresh copy; null when neither is held.
 */
#include "index/record_sdr.h"

#include <memory>

namespace vesk {

SharedSdr RecordSdr::get() const {
  if (plain || !packed) return plain;
  return std::make_shared<const Sdr>(packed->get().positions());
}

}  // namespace vesk
