#include "index/index_manifest.h"

#include <unordered_map>

#include "model/json_codec.h"
#include "model/json_struct.h"

namespace vesk {
namespace {

using IdMap = std::vector<std::pair<std::string, uint32_t>>;

// The id map is an object kept in file order; a repeated id keeps its first
// place and its last number, as an object read into a map would.
bool read_id_map(JsonReader& r, IndexManifest& m) {
  if (!r.begin_map()) return false;
  IdMap& out = m.id_map;
  out.clear();
  std::unordered_map<std::string, size_t> seen;
  bool ok = true, has = false;
  std::string_view key;
  while ((ok = r.next_key(has, key)) && has) {
    std::string id(key);  // the key view does not survive reading the value
    uint32_t doc = 0;
    if (!(ok = r.object_colon() && r.read_u32(doc))) break;
    auto [it, fresh] = seen.try_emplace(id, out.size());
    if (fresh)
      out.emplace_back(std::move(id), doc);
    else
      out[it->second].second = doc;
  }
  return r.end_map(ok);
}

// For reading only: the text is written by IndexManifestEncoder.
const JsonStruct<IndexManifest>& manifest_fields() {
  static const JsonStruct<IndexManifest> s("struct IndexManifest",
                                           {json_field<&IndexManifest::next_doc_id>("next_doc_id"),
                                            json_field_fn<IndexManifest>("id_map", read_id_map, nullptr)});
  return s;
}

}  // namespace

std::string encode_index_manifest(const IndexManifest& m) {
  IndexManifestEncoder e(m.next_doc_id);
  for (const auto& [id, doc] : m.id_map) e.add(id, doc);
  e.finish();
  return std::string(e.text());
}

// The members in the order manifest_fields() names them.
IndexManifestEncoder::IndexManifestEncoder(uint32_t next_doc_id) {
  w_.begin_object();
  w_.key("next_doc_id");
  w_.u64(next_doc_id);
  w_.key("id_map");
  w_.begin_object();
}

void IndexManifestEncoder::add(std::string_view id, uint32_t doc) {
  w_.key(id);
  w_.u64(doc);
}

void IndexManifestEncoder::finish() {
  w_.end_object();
  w_.end_object();
}

Result<IndexManifest> parse_index_manifest(std::string_view json) {
  JsonReader r(json);
  IndexManifest m;
  if (!json_read_struct_object(r, m, manifest_fields()) || !r.end())
    return Status::Runtime("index manifest: " + r.status().message());
  return m;
}

}  // namespace vesk
