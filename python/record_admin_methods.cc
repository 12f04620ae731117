// Administrative record operations: namespace move, JSON import, media
// records and plain-text intake, promotion and salience.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "binding/signal_check.h"
#include "enum_classes.h"
#include "record_class.h"
#include "vesk_object.h"
#include "write/media_request.h"

namespace vesk::py {
namespace {

// Holds the interpreter lock; every failure is an OSError.
Result<std::optional<Record>> move_record(Vesk& self, std::string record_id, std::string new_namespace) {
  return self.move_record(record_id, new_namespace);
}
constexpr Method kMoveRecord{"Vesk", "move_record($self, record_id, new_namespace)", move_record};

// Ctrl-C stops the import between two of its batches (binding/signal_check.h).
Result<uint64_t> import_json(Vesk& self, std::string json_str) {
  // One checker serves both calls. The import is an argument of unless_interrupted, so it has
  // finished or stopped before that function's body looks at the checker and settles which result
  // to give.
  SignalInterruptCheck interrupts;
  return unless_interrupted(interrupts, self.import_json(json_str, interrupts));
}
constexpr Method kImportJson{"Vesk", "import_json($self, json_str)", import_json};

// The three writers keep the interpreter lock for the whole store road; the
// classifier callbacks, which take it for their call, run in this thread.
Result<std::string> store_media(Vesk& self, StoreRequest request) {
  // Shared end of store_image and store_audio_transcript. The request is moved into the store, and
  // of the stored result only the id is handed back.
  auto stored = self.store_with_channel(std::move(request));
  // A store failure is given the Runtime kind here, whatever kind it had. move_record and
  // promote_record pass their status on unchanged instead, so callers meet a different error from
  // these writers.
  if (!stored.ok()) return stored.status().as(ErrorKind::Runtime);
  // The id can be moved out because the stored result is a local that ends with this function.
  return std::move(stored->id);
}

// Python passes path first and description second, but media_store_request takes the text before
// the path. Both are strings, so the compiler would accept them in the wrong order.
Result<std::string> store_image(Vesk& self, std::string path, std::string description, std::optional<Level> level,
                                std::optional<std::vector<std::string>> tags, std::optional<std::string> namespace_) {
  return store_media(self, media_store_request(MediaKind::Image, std::move(description), std::move(path), level,
                                               std::move(tags), std::move(namespace_)));
}
constexpr Method kStoreImage{"Vesk", "store_image($self, path, description, level=None, tags=None, namespace=None)",
                             store_image};

// Here the Python order, transcript and then source_path, already matches that of
// media_store_request, unlike in store_image. Level, tags and namespace go on as optionals, with
// no default filled in at this point.
Result<std::string> store_audio_transcript(Vesk& self, std::string transcript, std::string source_path,
                                           std::optional<Level> level, std::optional<std::vector<std::string>> tags,
                                           std::optional<std::string> namespace_) {
  return store_media(self, media_store_request(MediaKind::AudioTranscript, std::move(transcript),
                                               std::move(source_path), level, std::move(tags), std::move(namespace_)));
}
constexpr Method kStoreAudioTranscript{
    "Vesk", "store_audio_transcript($self, transcript, source_path, level=None, tags=None, namespace=None)",
    store_audio_transcript};

// Uses the same store call as the media writers but not store_media: the answer is made by
// plain_text_answer from the whole stored result, where store_media would keep just the id. An
// omitted pin reaches plain_text_request as an empty optional, distinct from False.
Result<std::string> process(Vesk& self, std::string text, std::optional<bool> pin) {
  auto stored = self.store_with_channel(plain_text_request(std::move(text), pin));
  if (!stored.ok()) return stored.status().as(ErrorKind::Runtime);
  return plain_text_answer(*stored);
}
constexpr Method kProcess{"Vesk", "process($self, text, pin=None)", process};

// Both limits go on as optionals, so None means that no limit was given, which is not the same as
// a limit of 0. The records come back by value, as a list of copies.
std::vector<Record> promotion_candidates(Vesk& self, std::optional<uint64_t> min_activations,
                                         std::optional<float> min_strength) {
  return self.promotion_candidates(min_activations, min_strength);
}
constexpr Method kPromotionCandidates{"Vesk", "promotion_candidates($self, min_activations=None, min_strength=None)",
                                      promotion_candidates};

// The return type is a plain optional and not a Result, so this body has no error status to
// report; an empty value becomes None in Python.
std::optional<std::string> promotion_block_reason(Vesk& self, std::string record_id) {
  return self.promotion_block_reason(record_id);
}
constexpr Method kPromotionBlockReason{"Vesk", "promotion_block_reason($self, record_id)", promotion_block_reason};

// Every failure is an OSError.
Result<std::optional<Level>> promote_record(Vesk& self, std::string record_id) {
  return self.promote_record(record_id);
}
constexpr Method kPromoteRecord{"Vesk", "promote_record($self, record_id)", promote_record};

// The salience is passed on exactly as Python gave it, without rounding or clamping in this layer.
Result<std::optional<Record>> mark_record_salience(Vesk& self, std::string record_id, double salience,
                                                   std::optional<std::string> reason) {
  // The view borrows the characters of reason, a by-value parameter that lives until this function
  // returns, so it is valid for the whole call. The test avoids reading an empty optional. An
  // empty string still gives a view that is present, so reason="" and reason=None stay distinct.
  std::optional<std::string_view> r;
  if (reason) r = *reason;
  return self.mark_record_salience(record_id, salience, r);
}
constexpr Method kMarkRecordSalience{"Vesk", "mark_record_salience($self, record_id, salience, reason=None)",
                                     mark_record_salience};

}  // namespace

// Nine rows, one for each Method constant above. A constant left out here would still compile, but
// its method would not be among the rows returned.
MethodRows record_admin_methods() {
  return {bind<kMoveRecord>(),         bind<kImportJson>(),           bind<kStoreImage>(),
          bind<kStoreAudioTranscript>(), bind<kProcess>(),            bind<kPromotionCandidates>(),
          bind<kPromotionBlockReason>(), bind<kPromoteRecord>(),      bind<kMarkRecordSalience>()};
}

}  // namespace vesk::py
