// Records for the tests that write a journal: every optional field and
// every form of link a record holds (canonical, short and long targets,
// links of a weight only or a type only).
#pragma once

#include <cstdio>
#include <string>

#include "model/record.h"

namespace vesk::testing {

inline std::string hex_id(int i) {
  char buf[13];
  std::snprintf(buf, sizeof buf, "%012x", 0xb0000 + i);
  return buf;
}

inline Record varied(int i) {
  Record r;
  r.id = hex_id(i);
  r.content = "the ferry " + std::to_string(i) + " leaves at dawn";
  r.level = static_cast<Level>(1 + i % 4);
  r.pinned = i % 3 == 0;
  r.strength = 0.5f;
  r.created_at = 1700000000.0 + i;
  r.last_activated = r.created_at;
  if (i % 2) r.valid_from = 1.5;
  if (i % 3) r.valid_until = 2e10;
  if (i % 4 == 1) r.superseded_at = 1700000001.0;
  for (int t = 0; t < i % 3; ++t) r.tags.push_back("tag" + std::to_string(t));
  r.content_type = i % 2 ? "text" : "markdown";
  r.metadata.insert_or_assign("a", "1");
  r.metadata.insert_or_assign("source_" + std::to_string(i), "m");
  if (i % 2) r.vesk_id = "v-" + std::to_string(i);
  if (i % 5 == 1) r.caused_by_id = hex_id(i + 1);
  r.namespace_ = i % 3 ? "default" : "project";
  r.source_type = "recorded";
  r.semantic_type = i % 3 ? "fact" : "event";
  r.set_connection(hex_id(i + 1), 0.5f, "associative");
  r.set_connection(hex_id(i + 2), 1.0f, "supports");
  r.set_connection("short", 0.25f, "associative");
  r.set_connection("a-long-target-id-held-in-its-own-block", 0.75f, "refines");
  r.connections.insert_or_assign("weight-only", 0.125f);
  r.connection_types.insert_or_assign("type-only", "contradicts");
  return r;
}

}  // namespace vesk::testing
