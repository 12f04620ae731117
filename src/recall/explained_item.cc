/*
 * Builds the explanation of a recalled record from the cognitive layers, the correction log and
 * the reflections, all of which are only read. The record's belief is looked up first, because its
 * id also links concepts, causal patterns and policy hints to the record, and its evidence flags
 * choose the caution texts and the framing. Policy hints can be computed for many subjects in one
 * walk and passed in, and the corrections of causal patterns can be filled in after the items are
 * built.
 */
#include "recall/explained_item.h"

#include <algorithm>
#include <array>

#include "cognitive/belief_store_format.h"
#include "cognitive/causal_store_format.h"
#include "cognitive/concept_store_format.h"
#include "cognitive/policy_store_format.h"
#include "model/unicode_text.h"

namespace vesk {
namespace {

// Shared by the per-item answer support and answer_caution_note, so both use the same wording.
constexpr std::string_view kContradictionPhrase = "This answer should acknowledge conflicting or unresolved evidence.";

// A layer's variant name in lower case ("VerifyFirst" -> "verifyfirst").
template <class E, size_t N>
std::string variant_name(const std::array<std::string_view, N>& names, E value) {
  // The enum value is the index into the table, so names must stand in the order of the
  // enumerators. A value past the end gives an empty string instead of a read outside the array.
  const auto i = static_cast<size_t>(value);
  std::string out(i < N ? names[i] : std::string_view());
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool holds(const std::vector<std::string>& ids, std::string_view id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Whether a list holds the belief id; false without a belief.
bool holds_belief(const std::vector<std::string>& ids, const std::optional<std::string_view>& id) {
  return id && holds(ids, *id);
}

// The stored reason is used only from kHighSalience on; a lower positive salience gets the general
// sentence even when the metadata holds a reason. A NaN fails both comparisons and gets no text.
std::optional<std::string> salience_explanation(const Record& record) {
  const float s = record.salience;
  if (s >= kHighSalience) {
    auto reason = record.metadata.find("salience_reason");
    if (reason == record.metadata.end()) return "High-significance memory due to elevated salience.";
    return "High-significance memory due to " + reason->second + ".";
  }
  if (s > 0.0f) return "This memory carries non-zero significance weighting.";
  return std::nullopt;
}

// A finding counts when it shares the record's namespace or lists the record's id, so one from
// another namespace can still appear.
std::vector<std::string> reflection_titles(const Record& record, const std::vector<ReflectionSummary>& reflections) {
  std::vector<std::string> titles;
  for (const ReflectionSummary& summary : reflections) {
    for (const ReflectionFinding& f : summary.findings) {
      if (f.namespace_ == record.namespace_ || holds(f.related_ids, record.id)) titles.push_back(f.title);
    }
  }
  // std::unique drops only adjacent duplicates, hence the sort first: "b", "a", "b" becomes "a",
  // "b". The cut after it therefore keeps the alphabetically first titles, whatever order the
  // summaries came in.
  std::sort(titles.begin(), titles.end());
  titles.erase(std::unique(titles.begin(), titles.end()), titles.end());
  if (titles.size() > kExplainReflectionTitles) titles.resize(kExplainReflectionTitles);
  return titles;
}

}  // namespace

// Gives nothing unless both the belief and the record's own hypothesis are found, so a returned
// summary always describes a complete pair.
std::optional<BeliefSummary> explain_belief_summary(const BeliefEngine& beliefs, std::string_view record_id) {
  std::optional<BeliefStateOfRecord> found = belief_state_for_record(beliefs, record_id);
  if (!found || !found->belief || !found->hypothesis) return std::nullopt;
  const Belief& b = *found->belief;
  const Hypothesis& h = *found->hypothesis;
  BeliefSummary s;
  s.id = b.id;
  s.state = variant_name(kBeliefStateNames, b.state);
  s.hypothesis_id = h.id;
  s.winner_hypothesis_id = b.winner_id;
  s.hypothesis_score = h.score;
  // The winner's id may name a hypothesis that the layer does not hold; winner_score is then left
  // as it was initialised, while winner_hypothesis_id still carries the id.
  if (b.winner_id) {
    auto it = beliefs.hypotheses.find(*b.winner_id);
    if (it != beliefs.hypotheses.end()) s.winner_score = it->second.score;
  }
  s.is_winning_hypothesis = b.winner_id && *b.winner_id == h.id;
  s.confidence = b.confidence;
  s.support_mass = b.support_mass;
  s.conflict_mass = b.conflict_mass;
  s.stability = b.stability;
  s.volatility = b.volatility;
  // The state decides first, then volatility, then the balance of the masses. Equal masses do not
  // count as unresolved: a resolved belief of low volatility with support 2 and conflict 2 gives
  // false, with conflict 3 true.
  if (b.state == BeliefState::Unresolved || b.state == BeliefState::Empty) {
    s.has_unresolved_evidence = true;
  } else if (b.volatility >= kUnresolvedVolatility) {
    s.has_unresolved_evidence = true;
  } else {
    s.has_unresolved_evidence = b.support_mass < b.conflict_mass;
  }
  return s;
}

// Fills the item in dependency order: the belief before the layers that match on its id, the hints
// before the caution note that depends on them, and salience and reflections before the answer
// support that quotes them. A null policy_hints means the hints are computed here; otherwise the
// list passed in must belong to this record and its belief, since it is copied unchecked.
ExplainedRecallItem build_explained_item(uint64_t rank, const Record& record, const RecordLookup& records,
                                         const ExplainLayers& layers, float score,
                                         const std::vector<CorrectionLogEntry>& corrections,
                                         const std::vector<ReflectionSummary>& reflections,
                                         const CandidateTrace* trace,
                                         const std::vector<PolicyReference>* policy_hints) {
  ExplainedRecallItem item;
  item.rank = rank;
  item.record_id = record.id;
  item.score = score;
  item.namespace_ = record.namespace_;
  item.salience = record.salience;

  // 1. The belief.
  item.belief = explain_belief_summary(layers.beliefs, record.id);
  // Views the id held in item.belief, so item.belief must not be reassigned or reset while this is
  // in use. It stays empty for a record without a belief, and the layers then match by record id
  // alone.
  std::optional<std::string_view> belief_id;
  if (item.belief) {
    belief_id = item.belief->id;
    item.has_unresolved_evidence = item.belief->has_unresolved_evidence;
    // Wider than the evidence flag: any conflict mass is enough. A resolved belief of low
    // volatility with support 5 and conflict 1 gets the contradiction phrase but no caution note.
    item.contradiction_dependency = item.has_unresolved_evidence || item.belief->conflict_mass > 0.0f;
  }

  // 2-4. What the layers say about the record or its belief.
  for (const auto& [id, c] : layers.concepts.concepts) {
    if (!holds(c.record_ids, record.id) && !holds_belief(c.belief_ids, belief_id)) continue;
    item.concepts.push_back({c.id, c.key, variant_name(kConceptStateNames, c.state), c.confidence});
  }
  for (const auto& [id, p] : layers.causal.patterns) {
    // One match in any of the four lists is enough, and a pattern matching in several is still
    // listed once. The state is not tested, so invalidated patterns appear too, with their reason
    // and time.
    if (!holds(p.cause_record_ids, record.id) && !holds(p.effect_record_ids, record.id) &&
        !holds_belief(p.cause_belief_ids, belief_id) && !holds_belief(p.effect_belief_ids, belief_id)) {
      continue;
    }
    CausalReference ref{p.id, p.key, variant_name(kCausalStateNames, p.state), p.causal_strength,
                        p.invalidation_reason, p.invalidated_at, {}};
    // An empty log leaves this list empty; attach_pattern_corrections can fill it later.
    ref.corrections = pattern_corrections(corrections, p.id);
    item.causal_patterns.push_back(std::move(ref));
  }
  if (policy_hints) {
    item.policy_hints = *policy_hints;
  } else {
    // One subject goes in and one list per subject comes out, so front() exists even when no hint
    // matches.
    item.policy_hints = std::move(policy_references(layers.policies, {{record.id, belief_id}}).front());
  }

  // 5. The caution note.
  std::optional<std::string> caution = caution_note(!item.policy_hints.empty(), item.has_unresolved_evidence);
  // Copied here because the same text is moved into the answer support further down.
  item.honesty_note = caution;

  // 6. The cause.
  item.because_record_id = record.caused_by_id;
  // The id is reported even when the lookup finds no such record; only the preview is then
  // missing.
  if (record.caused_by_id) {
    if (const Record* cause = records(*record.caused_by_id)) {
      item.because_preview = std::string(first_chars(cause->content, kExplainCausePreviewChars));
    }
  }

  // 7-8. Salience and reflections.
  item.salience_explanation = salience_explanation(record);
  item.reflection_references = reflection_titles(record, reflections);

  // 9. Answer support.
  AnswerSupport& a = item.answer_support;
  a.significance_phrase = item.salience_explanation;
  a.uncertainty_phrase = std::move(caution);
  if (item.contradiction_dependency) a.contradiction_phrase = std::string(kContradictionPhrase);
  if (!item.reflection_references.empty()) {
    std::string phrase = "Recent reflection findings touching this area: ";
    for (size_t i = 0; i < item.reflection_references.size(); ++i) {
      if (i) phrase += ", ";
      phrase += item.reflection_references[i];
    }
    a.reflection_phrase = phrase + ".";
  }
  // Unresolved evidence takes precedence over salience, so a highly salient record with
  // conflicting evidence is still framed with caution.
  if (item.has_unresolved_evidence) {
    a.recommended_framing = "State the useful evidence, then explicitly note uncertainty or conflict.";
  } else if (record.salience >= kHighSalience) {
    a.recommended_framing = "State the answer confidently and note that this memory is high-significance.";
  } else {
    a.recommended_framing = "State the answer directly without anthropomorphic language.";
  }

  // 10. The rest.
  if (auto reason = record.metadata.find("salience_reason"); reason != record.metadata.end()) {
    item.salience_reason = reason->second;
  }
  item.content_preview = std::string(first_chars(record.content, kExplainPreviewChars));
  item.trace = make_score_trace(trace, score);
  return item;
}

// Walks the hints once for all subjects; out[i] belongs to subjects[i] and is empty when no hint
// names it. Each list follows the order in which the hints are visited. Two subjects with the same
// record or belief id each get their own entries.
std::vector<std::vector<PolicyReference>> policy_references(const PolicyEngine& policies,
                                                            const std::vector<ExplainSubject>& subjects) {
  // The subjects by record id and by belief id, so that each id a hint
  // lists is one lookup instead of a comparison with every subject.
  StringKeyMap<std::vector<size_t>> by_record;
  StringKeyMap<std::vector<size_t>> by_belief;
  for (size_t i = 0; i < subjects.size(); ++i) {
    by_record[std::string(subjects[i].record_id)].push_back(i);
    if (subjects[i].belief_id) by_belief[std::string(*subjects[i].belief_id)].push_back(i);
  }
  std::vector<std::vector<PolicyReference>> out(subjects.size());
  // The number of the hint a subject last took, so that a hint naming a
  // subject several ways is listed once.
  constexpr size_t kNone = static_cast<size_t>(-1);
  // Starts at kNone because 0 is already the number of the first hint.
  std::vector<size_t> last_hint(subjects.size(), kNone);
  size_t hint_number = 0;
  for (const auto& [id, h] : policies.hints) {
    auto take = [&](const StringKeyMap<std::vector<size_t>>& index, const std::vector<std::string>& ids) {
      for (const std::string& listed : ids) {
        auto it = index.find(listed);
        if (it == index.end()) continue;
        for (size_t i : it->second) {
          // When hint 0 lists both the record and the belief of subject 0, the first take sets
          // last_hint[0] to 0 and the second finds it there and skips.
          if (last_hint[i] == hint_number) continue;
          last_hint[i] = hint_number;
          out[i].push_back({h.id, h.key, variant_name(kPolicyStateNames, h.state),
                            variant_name(kPolicyActionKindNames, h.action_kind), h.policy_strength});
        }
      }
    };
    take(by_record, h.supporting_record_ids);
    if (!by_belief.empty()) take(by_belief, h.trigger_belief_ids);
    // Advances for unmatched hints too, so that no two hints share a number.
    ++hint_number;
  }
  return out;
}

// Both kind and id must match, so an entry about another kind of target with an equal id is left
// out. The log's order is kept.
std::vector<CorrectionLogEntry> pattern_corrections(const std::vector<CorrectionLogEntry>& corrections,
                                                    std::string_view pattern_id) {
  std::vector<CorrectionLogEntry> out;
  for (const CorrectionLogEntry& e : corrections) {
    if (e.target_kind == "causal_pattern" && e.target_id == pattern_id) out.push_back(e);
  }
  return out;
}

// Tells whether attach_pattern_corrections would have anything to fill.
bool links_causal_patterns(const std::vector<ExplainedRecallItem>& items) {
  return std::any_of(items.begin(), items.end(),
                     [](const ExplainedRecallItem& i) { return !i.causal_patterns.empty(); });
}

// Replaces each list instead of appending, so a second run with the same log changes nothing and
// an empty log clears the corrections.
void attach_pattern_corrections(std::vector<ExplainedRecallItem>& items,
                                const std::vector<CorrectionLogEntry>& corrections) {
  for (ExplainedRecallItem& item : items) {
    for (CausalReference& ref : item.causal_patterns) ref.corrections = pattern_corrections(corrections, ref.id);
  }
}

// Hints alone give no note; they only change the wording once the evidence is unresolved.
std::optional<std::string> caution_note(bool has_policy_hints, bool has_unresolved_evidence) {
  if (!has_unresolved_evidence) return std::nullopt;
  if (has_policy_hints) return "This recommendation depends on unresolved evidence.";
  return "This memory is linked to unstable or conflicting evidence.";
}

// Here conflict mass alone is enough, unlike in caution_note: 0.1 with the flag false still gives
// the phrase.
std::optional<std::string> answer_caution_note(bool has_unresolved_evidence, float conflict_mass) {
  if (conflict_mass > 0.0f || has_unresolved_evidence) return std::string(kContradictionPhrase);
  return std::nullopt;
}

std::string_view surface_mode_name(bool limited) { return limited ? "Limited" : "Off"; }

}  // namespace vesk
