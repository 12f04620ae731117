// Large JSON arrays of records, read on every core.
//
// A journal batch frame, a labelled snapshot or an import can hold a whole
// store's records as one JSON array; read on one thread, 100,000 records
// take about 0.3 s. The writer puts records back to back as `},{"id":"`,
// bytes that cannot stand inside a JSON string (its quote would end the
// string), so the array is cut there, in parallel pieces of the text, and
// each piece is read on its own.
//
// A piece is taken only when it reads whole as one record in the writer's
// own form. Such pieces are complete JSON values, so a one-thread reader of
// the whole text would find the same elements at the same places; a record
// in that form nests only a few levels, so the depth limit the whole text
// is read under cannot tell them apart either. Any cut that lands inside a
// record (a member of another form holding those bytes) leaves a piece
// that does not read, and then the caller's one-thread reader reads the
// text, its result and error texts being the reference.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "model/record.h"

namespace vesk {

// Texts shorter than this are read on one thread: cutting them gains less
// than handing the pieces out costs.
inline constexpr size_t kParallelRecordListBytes = size_t{1} << 20;

// The records of `inner`, the text between an array's brackets, in order;
// none when it is not records in the writer's form back to back.
std::optional<std::vector<Record>> read_record_array_in_parallel(std::string_view inner);

// Where each record of `text` ends and the next begins in the writer's form:
// the offsets of every `},{"id":"` in it, in order, found on every core.
std::vector<size_t> record_joints(std::string_view text);

// The same text read a part at a time, for a caller that applies the records
// of a large array as they come and lets each part go before the next is
// read, yet takes the text whole or not at all: check() reads every record
// once (on every core, each let go at once) to know that the whole text is
// records in the writer's form, and read() then gives any range of them.
// The text must outlive the object and stay where it is.
class RecordArrayParts {
 public:
  // None when `inner` is not records in the writer's form back to back.
  static std::optional<RecordArrayParts> check(std::string_view inner);
  // The same cut without reading the records, for bytes known to be those
  // a check() passed (their checksum matched): a record that does not read
  // after all is read as an empty one.
  static RecordArrayParts split(std::string_view inner);
  // The same two, given the joints a search of these very bytes found
  // before (record_joints() over a larger text, moved to the start of
  // `inner`), so that the text is not searched again. Joints that do not
  // fit the text (out of order, or running past it) are not taken: the text
  // is searched as above.
  static std::optional<RecordArrayParts> check(std::string_view inner, std::vector<size_t> joints);
  static RecordArrayParts split(std::string_view inner, std::vector<size_t> joints);
  size_t size() const { return joints_.size() + 1; }
  // Records [from, to) in order, read on every core. Each read when
  // check() passed, and the same bytes read the same. A record whose text
  // begins with an id `id_only` names (writer_form_record_id) is read as
  // that id alone, the rest of its text left unread: for a caller that
  // keeps only the place of such records.
  using IdOnly = std::function<bool(std::string_view id)>;
  std::vector<Record> read(size_t from, size_t to, const IdOnly* id_only = nullptr) const;
  // The same records, or none when one of them does not read as a record
  // in the writer's form (for bytes no check() passed).
  std::optional<std::vector<Record>> read_whole(size_t from, size_t to, const IdOnly* id_only = nullptr) const;

 private:
  RecordArrayParts(std::string_view inner, std::vector<size_t> joints)
      : inner_(inner), joints_(std::move(joints)) {}
  std::string_view piece(size_t i) const;
  // Every piece read once on every core, each record let go: whether all
  // read as records in the writer's form.
  bool every_piece_reads() const;

  std::string_view inner_;
  std::vector<size_t> joints_;
};

}  // namespace vesk
