/*
 * Binds the indexes and the candidate lookup into four closures of one shape, so that the pipeline
 * can run each search from a query, namespaces and a count.
 */
#include "store/lexical_collectors.h"

namespace vesk {

LexicalCollectors lexical_collectors(const LexicalSources& sources, const RecordLookup& candidates,
                                     const RecordBatchLookup* batch_candidates) {
  // Copies the references, not the indexes, so the closures do not depend on the caller's struct
  // itself.
  const LexicalSources s = sources;
  const RecordLookup* c = &candidates;
  // Without a batch form, ids are resolved one by one through c, which points at the caller's
  // lookup and must stay valid.
  const RecordBatchLookup batch = batch_candidates
                                      ? *batch_candidates
                                      : RecordBatchLookup([c](std::string_view id) { return (*c)(id); });
  return LexicalCollectors{
      .sdr =
          [s, batch](std::string_view q, std::span<const std::string> ns, size_t count) {
            return collect_sdr(s.indexes.sdr_encoder, *s.indexes.sdr_index, s.log_sdrs, s.id_map, batch, q, count, ns);
          },
      .bm25 = [s, c](std::string_view q, std::span<const std::string> ns,
                     size_t count) { return collect_bm25(s.terms, *c, q, count, ns); },
      .ngram = [s, c](std::string_view q, std::span<const std::string> ns,
                      size_t count) { return collect_ngram(s.ngram, *c, q, count, ns); },
      .tags = [s, c](std::string_view q, std::span<const std::string> ns,
                     size_t count) { return collect_tags(s.tags, *c, q, count, ns); },
  };
}

}  // namespace vesk
