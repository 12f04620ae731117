// Text and structured recall, sessions and history, the recall hit counters
// and the recall modes.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "binding/json_result.h"
#include "recall/recall_items.h"
#include "vesk_object.h"

namespace vesk::py {
namespace {

// The namespace filter is converted after every other argument; a missing
// argument is None.
bool convert_namespaces(PyObject* given, std::optional<std::vector<std::string>>& out) {
  // The filter starts with whatever names a default NamespaceFilter holds, and these pass to out
  // when the argument is missing.
  NamespaceFilter filter;
  // The null test comes first, so convert never sees a missing argument. On false, out is left
  // untouched and both callers return nullptr at once, before the store is asked anything.
  if (given && !FromPy<NamespaceFilter>::convert(given, filter)) return false;
  out = std::move(filter.names);
  return true;
}

// ---- Text recall -----------------------------------------------------------------

// The layout is checked before any work; the ranking and rendering run
// without the interpreter lock.
PyObject* recall(Vesk& self, std::string query, std::optional<uint64_t> token_budget,
                 std::optional<float> min_strength, std::optional<bool> expand_connections,
                 std::optional<std::string> session_id, PyObject* namespace_, std::optional<std::string> format) {
  // Reading the namespace argument touches a Python object, so it must happen here, while the
  // interpreter lock is still held, and not inside the lambda below.
  std::optional<std::vector<std::string>> namespaces;
  if (!convert_namespaces(namespace_, namespaces)) return nullptr;
  Result<std::string> text = without_gil([&] {
    // The lambda captures by reference, which holds because without_gil hands back its result
    // before this frame ends. The session id and the namespaces are moved, since nothing reads
    // them afterwards; the query and the format are only lent.
    return self.recall_formatted(query, token_budget, min_strength, expand_connections, std::move(session_id),
                                 std::move(namespaces), format);
  });
  // The lock is held again here, as building the Python string, or raising the error that the
  // result carries, needs it.
  return to_py(text);
}
// No Gil::Released, unlike kHistory: the body handles a raw Python object first, so it drops the
// lock itself, around the store call alone.
constexpr Method kRecall{"Vesk",
                         "recall($self, query, token_budget=None, min_strength=None, expand_connections=None, "
                         "session_id=None, namespace=None, format=None)",
                         recall};

// ---- Structured recall -------------------------------------------------------------

PyObject* recall_structured(Vesk& self, std::string query, std::optional<uint64_t> top_k,
                            std::optional<float> min_strength, std::optional<bool> expand_connections,
                            std::optional<std::string> session_id, PyObject* namespace_) {
  std::optional<std::vector<std::string>> namespaces;
  if (!convert_namespaces(namespace_, namespaces)) return nullptr;
  // An absent top_k stays an empty optional and reaches the store as such, so no default is chosen
  // here. An explicit top_k=0 is passed on as 0, which is not the same as leaving it out.
  std::optional<size_t> k;
  if (top_k) k = static_cast<size_t>(*top_k);
  // Each item carries the surfaced concepts listing its record while the
  // concept surface is on; the surface is computed once for the answer.
  JsonValue::Array items = without_gil([&] {
    // The results are kept in a local because two later steps read them: the concept lookup and
    // the building of the items. The vector must keep its order between the two, as they are
    // joined by position.
    const std::vector<ScoredRecord> results =
        self.recall_structured(query, k, min_strength, expand_connections, std::move(session_id),
                               std::move(namespaces));
    // One list of concepts per result, matched by index.
    const std::vector<std::vector<SurfacedConcept>> concepts = self.surfaced_concepts_for_results(results);
    JsonValue::Array out = structured_recall_items(results);
    // The loop runs over concepts, not over out, so an empty answer leaves the items as they were.
    // With three results and three lists, concepts[1] goes to out[1]; a list vector longer than
    // out would index past its end.
    for (size_t i = 0; i < concepts.size(); ++i) append_concept_entries(out[i].as_object(), concepts[i]);
    // The items are plain C++ JSON values, so they can be assembled without the lock. Calling
    // to_py inside the lambda would create Python objects without it.
    return out;
  });
  return to_py(items);
}
constexpr Method kRecallStructured{"Vesk",
                                   "recall_structured($self, query, top_k=None, min_strength=None, "
                                   "expand_connections=None, session_id=None, namespace=None)",
                                   recall_structured};

// ---- Sessions and history --------------------------------------------------------------

Result<StringMap> history(Vesk& self, std::string record_id) { return self.history(record_id); }
// The arguments and the result are C++ values, so the whole body can run without the lock. The
// text before the "--" line is the signature that Python shows; the docstring follows it.
constexpr Method kHistory{"Vesk",
                          "history($self, record_id)\n--\n\nReturn access/strength timeline snapshot for a single "
                          "record.",
                          history, Gil::Released};

// Ending a session links its records for the next flush to write: a closed
// store, which can write nothing, is refused (Vesk::end_session).
Result<JsonObject> end_session(Vesk& self, std::string session_id) {
  // Two layers: the Result says whether the call succeeded, the optional inside it whether there
  // are links to report.
  Result<std::optional<SessionLinks>> links = self.end_session(session_id);
  // The status has to be tested before the result is dereferenced below.
  if (!links.ok()) return links.status();
  // The optional is passed on as it is, so session_links_dict decides what a session without links
  // looks like to the caller.
  return session_links_dict(*links);
}
constexpr Method kEndSession{"Vesk", "end_session($self, session_id)", end_session, Gil::Released};

// ---- Hit counters ------------------------------------------------------------------------

JsonObject recall_hit_stats(Vesk& self) { return recall_hit_stats_dict(self.recall_hit_stats()); }
constexpr Method kRecallHitStats{"Vesk", "recall_hit_stats($self)", recall_hit_stats};

// Reading the counters and resetting them are two separate calls. Recalls run without the
// interpreter lock, so hits that another thread adds between the two are wiped without having been
// read.
void reset_recall_hit_stats(Vesk& self) { self.reset_recall_hit_stats(); }
constexpr Method kResetRecallHitStats{"Vesk", "reset_recall_hit_stats($self)", reset_recall_hit_stats};

// ---- Settings ------------------------------------------------------------------------------

void enable_full_cognitive_stack(Vesk& self) { self.set_full_cognitive_stack(true); }
// Enabling and disabling share one store call that differs only in its flag. Both return void
// where the single setters return Status, because no mode text comes in that could be refused.
constexpr Method kEnableFullCognitiveStack{
    "Vesk",
    "enable_full_cognitive_stack($self)\n--\n\n"
    "Enable all four cognitive recall reranking signals (Python binding).\n\n"
    "Equivalent to calling `set_belief_rerank_mode(\"limited\")`,\n"
    "`set_concept_surface_mode(\"limited\")`, `set_causal_rerank_mode(\"limited\")`,\n"
    "and `set_policy_rerank_mode(\"limited\")` in one call.",
    enable_full_cognitive_stack};

// This is no restore: a mode picked earlier with a single setter, such as "shadow" for beliefs, is
// not brought back.
void disable_full_cognitive_stack(Vesk& self) { self.set_full_cognitive_stack(false); }
constexpr Method kDisableFullCognitiveStack{
    "Vesk",
    "disable_full_cognitive_stack($self)\n--\n\n"
    "Disable all four cognitive recall reranking signals (Python binding).\n\n"
    "Resets every phase to Off. Counterpart to `enable_full_cognitive_stack()`.",
    disable_full_cognitive_stack};

// The mode text goes to the store unparsed, here and in the setters below, and a refusal comes
// back as the Status. The words listed in each docstring are written by hand, so a change to the
// accepted modes must be repeated there.
Status set_belief_rerank_mode(Vesk& self, std::string mode) { return self.set_belief_rerank_mode(mode); }
constexpr Method kSetBeliefRerankMode{"Vesk",
                                      "set_belief_rerank_mode($self, mode)\n--\n\n"
                                      "Set belief-aware recall reranking mode (Python binding).\n"
                                      "mode: \"off\" | \"shadow\" | \"limited\"",
                                      set_belief_rerank_mode};

// The middle mode is "inspect" here, not "shadow" as for beliefs, so the mode words can't be
// shared between setters. This setting also decides whether recall_structured adds concepts to its
// items.
Status set_concept_surface_mode(Vesk& self, std::string mode) { return self.set_concept_surface_mode(mode); }
constexpr Method kSetConceptSurfaceMode{"Vesk",
                                        "set_concept_surface_mode($self, mode)\n--\n\n"
                                        "Set concept surface mode (Python binding).\n"
                                        "mode: \"off\" | \"inspect\" | \"limited\"",
                                        set_concept_surface_mode};

Status set_causal_rerank_mode(Vesk& self, std::string mode) { return self.set_causal_rerank_mode(mode); }
// Signature only: the text on the causal rerank modes heads the docstring of
// set_causal_evidence_mode, as the method table has it.
constexpr Method kSetCausalRerankMode{"Vesk", "set_causal_rerank_mode($self, mode)", set_causal_rerank_mode};

// A setting apart from the causal rerank mode, with its own words: "limited" belongs to that one,
// "strict" to this one.
Status set_causal_evidence_mode(Vesk& self, std::string mode) { return self.set_causal_evidence_mode(mode); }
// The dash is written as an escape to keep the source ASCII; Python reads docstrings as UTF-8, so
// the literal must be compiled to that encoding.
constexpr Method kSetCausalEvidenceMode{
    "Vesk",
    "set_causal_evidence_mode($self, mode)\n--\n\n"
    "Set causal pattern recall reranking mode (Python binding).\n"
    "mode: \"off\" | \"limited\"\n"
    "Set causal evidence gating mode (Python binding).\n"
    "mode: \"strict\" | \"temporal_cluster_recovery\" | \"explicit_trusted\"\n"
    "\n"
    "\"explicit_trusted\" \u2014 recommended when causality is user-declared via\n"
    "link_records(). A single explicit link suffices for the repeated-evidence\n"
    "gate; the effect-variants gate is bypassed for consistent-polarity outcomes.",
    set_causal_evidence_mode};

Status set_policy_rerank_mode(Vesk& self, std::string mode) { return self.set_policy_rerank_mode(mode); }
constexpr Method kSetPolicyRerankMode{"Vesk",
                                      "set_policy_rerank_mode($self, mode)\n--\n\n"
                                      "Set policy hint recall reranking mode (Python binding).\n"
                                      "mode: \"off\" | \"limited\"",
                                      set_policy_rerank_mode};

// A mode text and not a bool, as there are three choices.
Status set_context_dates(Vesk& self, std::string mode) { return self.set_context_dates(mode); }
constexpr Method kSetContextDates{
    "Vesk",
    "set_context_dates($self, mode)\n--\n\n"
    "Enable or disable the built-in phrase rules for claim certainty.\n"
    "Which provenance-context entries show their event date: \"off\",\n"
    "\"first_hand\" (default) or \"all\". \"all\" raised injection success when\n"
    "outside records were dated newer than the user's statements (E23, E24).",
    set_context_dates};

void set_identity_block_enabled(Vesk& self, bool enabled) { self.set_identity_block_enabled(enabled); }
constexpr Method kSetIdentityBlockEnabled{
    "Vesk",
    "set_identity_block_enabled($self, enabled)\n--\n\n"
    "Show (default) or hide the always-on block of first-hand identity facts.",
    set_identity_block_enabled};

}  // namespace

// vesk_methods in vesk_object.cc copies these rows into the class's single method table when the
// class is first made.
MethodRows text_recall_methods() {
  // A Method defined above is callable from Python only once it has a row here. Each is constexpr
  // because bind takes it as a template argument.
  return {
      bind<kRecall>(),
      bind<kRecallStructured>(),
      bind<kHistory>(),
      bind<kEndSession>(),
      bind<kRecallHitStats>(),
      bind<kResetRecallHitStats>(),
      bind<kEnableFullCognitiveStack>(),
      bind<kDisableFullCognitiveStack>(),
      bind<kSetBeliefRerankMode>(),
      bind<kSetConceptSurfaceMode>(),
      bind<kSetCausalRerankMode>(),
      bind<kSetCausalEvidenceMode>(),
      bind<kSetPolicyRerankMode>(),
      bind<kSetContextDates>(),
      bind<kSetIdentityBlockEnabled>(),
  };
}

}  // namespace vesk::py
