/*
 * Turns snapshot stretches and log frames into entries of a VectorRun, and matrix rows or runs
 * back into snapshot members. Both readers note the run's size, try a strict scanner that writes
 * straight into the run, and on its refusal truncate to that size before the JSON reader takes the
 * same text. The scanners may therefore leave half an entry behind: the rollback belongs to their
 * callers. Elements always go in before close() records where the entry ends.
 */
#include "index/embedding_text.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "base/utf8.h"
#include "model/json_codec.h"
#include "model/json_number.h"
#include "model/json_scan.h"
#include "model/json_struct.h"
#include "model/json_writer.h"

namespace vesk {

namespace {

struct LogFrame {
  std::string id;
  std::vector<float> v;
};

// The map the reader fills with the members of a stretch of the snapshot:
// each member becomes the next put of the run.
struct MembersInto {
  // The run may already hold puts of earlier stretches, so clear() goes back to mark and not to
  // zero. A repeated id is added again, which keeps file order and lets the later put win.
  VectorRun* run;
  size_t mark;
  void clear() { run->truncate(mark); }
  void insert_or_assign(std::string id, std::vector<float> v) { run->add(id, v); }
};

}  // namespace

// The specialization has to stand outside the unnamed namespace, which is why that one is closed
// above and opened again below.
template <>
struct JsonCodec<LogFrame> : JsonStructCodec<LogFrame> {
  static const JsonStruct<LogFrame>& fields() {
    static const JsonStruct<LogFrame> s("struct LogFrame",
                                        {json_field<&LogFrame::id>("id"), json_field<&LogFrame::v>("v")});
    return s;
  }
};

template <>
struct JsonCodec<MembersInto> : json_detail::TextKeyMapCodec<MembersInto, std::vector<float>> {};

namespace {

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// The fast path. Each step takes only the compact form and returns false on
// anything else, leaving the text to the reader.

// A string without escapes at p (its opening quote).
bool scan_plain_string(const char*& p, const char* end, std::string_view& out) {
  // p moves only on success, and out is a view into the text, so the id must be copied (close()
  // does) before the text goes away.
  if (p == end || *p != '"') return false;
  const char* s = p + 1;
  // The scan stops at the first character that is not plain; if that is a backslash and not the
  // closing quote, the string is left to the reader.
  const char* q = s + json_scan_plain(s, 0, static_cast<size_t>(end - s));
  if (q == end || *q != '"') return false;
  out = std::string_view(s, static_cast<size_t>(q - s));
  if (!utf8_valid(out)) return false;
  p = q + 1;
  return true;
}

// A nonempty array of numbers at p, its elements pushed to the run.
bool scan_vector(const char*& p, const char* end, VectorRun& out) {
  if (p == end || *p != '[') return false;
  const char* q = out.scan_values(p + 1, end);
  if (!q) return false;
  p = q;
  return true;
}

bool scan_snapshot_members(std::string_view stretch, bool first, bool last, VectorRun& out) {
  const char* p = stretch.data();
  const char* const end = p + stretch.size();
  auto only_space_left = [&] {
    while (p != end && is_space(*p)) ++p;
    return p == end;
  };
  if (first) {
    while (p != end && is_space(*p)) ++p;
    if (p == end || *p++ != '{') return false;
    if (p != end && *p == '}') {
      ++p;
      return last && only_space_left();
    }
  }
  for (;;) {
    std::string_view id;
    if (!scan_plain_string(p, end, id) || p == end || *p++ != ':' || !scan_vector(p, end, out)) return false;
    out.close(id);
    // Text that stops right after a member is complete only for a stretch that is not the last;
    // the last one has to reach its closing brace.
    if (p == end) return !last;
    const char c = *p++;
    if (c == '}') return last && only_space_left();
    if (c != ',') return false;
  }
}

bool scan_log_frame(std::string_view text, VectorRun& out) {
  constexpr std::string_view kHead = "{\"id\":", kMiddle = ",\"v\":";
  if (text.substr(0, kHead.size()) != kHead) return false;
  const char* p = text.data() + kHead.size();
  const char* const end = text.data() + text.size();
  std::string_view id;
  if (!scan_plain_string(p, end, id)) return false;
  if (std::string_view(p, static_cast<size_t>(end - p)).substr(0, kMiddle.size()) != kMiddle) return false;
  p += kMiddle.size();
  // Exactly one byte, the closing brace, may remain. Trailing whitespace is valid too, but takes
  // the slow path.
  if (!scan_vector(p, end, out) || end - p != 1 || *p != '}') return false;
  out.close(id);
  return true;
}

}  // namespace

const char* VectorRun::scan_values(const char* p, const char* end) { return scan_json_f32_array(p, end, values_); }

// Ends are running totals: after "a" and "bc" id_ends_ holds 1 and 3, so entry 1 is bytes 1 to 3.
// Elements pushed since the previous close all fall to this entry.
void VectorRun::close(std::string_view id) {
  ids_.append(id);
  id_ends_.push_back(ids_.size());
  value_ends_.push_back(values_.size());
}

void VectorRun::add(std::string_view id, std::span<const float> v) {
  values_.insert(values_.end(), v.begin(), v.end());
  close(id);
}

// The ends are cut first because the last one left gives the length of both buffers. With value
// ends 2 and 4 and a fifth element pending, truncate(2) drops just that element, and truncate(1)
// leaves two.
void VectorRun::truncate(size_t n) {
  id_ends_.resize(std::min(n, id_ends_.size()));
  value_ends_.resize(id_ends_.size());
  ids_.resize(id_ends_.empty() ? 0 : id_ends_.back());
  values_.resize(value_ends_.empty() ? 0 : value_ends_.back());
}

bool read_snapshot_members(std::string_view stretch, bool first, bool last, VectorRun& out) {
  const size_t mark = out.size();
  if (scan_snapshot_members(stretch, first, last, out)) return true;
  out.truncate(mark);
  std::string braced;
  std::string_view doc = stretch;
  // A middle stretch "a":[1] becomes {"a":[1]}; a stretch that is the whole object is read without
  // a copy.
  if (!first || !last) {
    braced.reserve(stretch.size() + 2);
    if (!first) braced += '{';
    braced.append(stretch);
    if (!last) braced += '}';
    doc = braced;
  }
  JsonReader reader(doc);
  MembersInto members{&out, mark};
  if (JsonCodec<MembersInto>::read(reader, members) && reader.end()) return true;
  out.truncate(mark);
  return false;
}

bool read_log_frame(std::string_view text, VectorRun& out) {
  const size_t mark = out.size();
  if (scan_log_frame(text, out)) return true;
  out.truncate(mark);
  JsonReader reader(text);
  // The frame is parsed apart from the run, so a failure here needs no second truncate.
  LogFrame frame;
  if (!JsonCodec<LogFrame>::read(reader, frame) || !reader.end()) return false;
  out.add(frame.id, frame.v);
  return true;
}

namespace {

// One member "id":[numbers].
void append_snapshot_member(std::string_view id, std::span<const float> v, std::string& out) {
  JsonWriter::append_json_string(out, id);
  out += ":[";
  // The numbers are written straight into room made for the longest.
  const size_t at = out.size();
  // Each number gets one character more than its longest form: n numbers take n - 1 commas, and
  // the one left over holds the bracket.
  out.resize(at + v.size() * (kJsonF32MaxChars + 1) + kJsonF32Room);
  char* w = write_json_f32_list(out.data() + at, v.data(), v.size());
  *w++ = ']';
  out.resize(static_cast<size_t>(w - out.data()));
}

}  // namespace

void append_snapshot_members(const EmbeddingMatrix& m, size_t begin, size_t end,
                             std::optional<std::string_view> skip, std::string& out) {
  std::vector<float> row(m.dim());
  bool any = false;
  for (size_t r = begin; r < end; ++r) {
    if (skip && m.id(r) == *skip) continue;
    // The comma depends on what was written, not on r, since the skipped row may be the first. A
    // range holding only that row appends nothing.
    if (std::exchange(any, true)) out += ',';
    m.copy_row(r, row.data());
    append_snapshot_member(m.id(r), row, out);
  }
}

void append_snapshot_members(const VectorRun& run, std::string& out) {
  for (size_t i = 0; i < run.size(); ++i) {
    if (i > 0) out += ',';
    append_snapshot_member(run.id(i), run.vector(i), out);
  }
}

}  // namespace vesk
