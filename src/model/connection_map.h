// ConnectionMap: a record's connections, target record id -> value (the
// weight, or the relation type): a sorted text map (see sorted_text_map.h).
// A store holds tens of connections per record (the associative links of
// the store road alone reach 50); iteration is in ascending byte order of
// the target ids.
#pragma once

#include "model/sorted_text_map.h"

namespace vesk {

template <class V>
using ConnectionMap = SortedTextMap<V>;

}  // namespace vesk
