// PersistenceTarget: where a layer file lives and how it is sealed.
//
// The open builds one per layer file, and the savers of the layers receive the
// same: a copy of the store directory and the store key (null for a plain
// store), so a loader or saver never reaches into the main object. Copies
// share one order of the layer files' saves (layer_save_order.h).
#pragma once

#include <memory>

#include "base/env.h"
#include "cognitive/layer_save_order.h"
#include "storage/crypto.h"

namespace vesk {

struct PersistenceTarget {
  fs::path dir;
  StoreKey key;
  std::shared_ptr<LayerSaveOrder> saves = std::make_shared<LayerSaveOrder>();

  const SecretKey* key_ptr() const { return key.get(); }
};

}  // namespace vesk
