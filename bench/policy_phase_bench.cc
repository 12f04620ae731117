// The policy phase of a maintenance cycle on one core, at 10k and 100k
// records. The causal layer is filled directly: one Stable pattern per three
// records (a cause and two effects carrying consequence tags), every pattern
// a seed (explicit-trusted mode, two explicit supports), so the phase builds
// one hint per pattern. Each cause record serves two patterns, one with good
// and one with bad outcomes, so every cause gives a conflicting pair.
//
//   spread      4 namespaces and 20 tags: hints fall into 80 groups of one
//               namespace and domain
//   one domain  every record in "default" with the one tag "deploy": a
//               single group, the case the plain all-pairs comparison
//               handles worst (n (n - 1) / 2 pairs)
//
// Each iteration starts from an empty policy engine (the previous layer is
// freed outside the timed part). Counters: hints, suppressed.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "maintenance/layer_phases.h"

namespace {

using namespace vesk;

struct Layers {
  CycleSnapshot records;
  BeliefEngine beliefs;
  StringKeyMap<ConceptCandidate> concepts;
  CausalEngine causal;
};

Layers make_layers(size_t n, bool one_domain) {
  const char* namespaces[] = {"default", "work", "personal", "research"};
  std::mt19937_64 g(7);
  Layers l;
  l.causal.evidence_mode = CausalEvidenceMode::ExplicitTrusted;
  const size_t causes = n / 3, pattern_count = 2 * causes;
  std::vector<std::string> ids;
  for (size_t i = 0; i < n; ++i) {
    Record r;
    r.id = "m" + std::to_string(i);
    r.namespace_ = one_domain ? "default" : namespaces[(i % causes) % 4];
    r.content = "memory " + std::to_string(i) + " about topic " + std::to_string(g() % 50);
    r.tags = {one_domain ? std::string("deploy") : "topic" + std::to_string((i % causes) % 20)};
    if (i >= causes) r.tags.push_back((i - causes) % 2 == 0 ? "consequence-support" : "consequence-refute");
    ids.push_back(r.id);
    l.records[r.id] = std::move(r);
  }
  // Pattern p: cause p / 2; effects two records of one polarity (even ids
  // support, odd ids refute), good for even p and bad for odd p.
  const size_t effects = n - causes;
  for (size_t p = 0; p < pattern_count; ++p) {
    CausalPattern c;
    c.id = "ca-" + std::to_string(p);
    const size_t cause = p / 2;
    c.namespace_ = l.records.at(ids[cause]).namespace_;
    c.key = c.namespace_ + ":k" + std::to_string(p);
    c.cause_record_ids = {ids[cause]};
    const size_t first = causes + (2 * (p % (effects / 2)) + p % 2) % effects;
    c.effect_record_ids = {ids[first], ids[causes + (first - causes + 2) % effects]};
    c.support_count = 2;
    c.explicit_support_count = 2;
    c.effect_record_signature_variants = 1;
    c.causal_strength = 0.6f + 0.3f * static_cast<float>(g() % 100) / 100.0f;
    c.temporal_consistency = 0.9f;
    c.outcome_stability = 0.5f;
    c.state = CausalState::Stable;
    l.causal.key_index[c.key] = c.id;
    l.causal.patterns.emplace(c.id, std::move(c));
  }
  return l;
}

void run(benchmark::State& state, bool one_domain) {
  const Layers layers = make_layers(static_cast<size_t>(state.range(0)), one_domain);
  PolicyEngine engine;
  PolicyPhaseReport r;
  for (auto _ : state) {
    state.PauseTiming();
    engine = PolicyEngine();
    state.ResumeTiming();
    r = derive_policy_hints(engine, layers.causal, layers.concepts, layers.beliefs, layers.records, 1.8e9);
    benchmark::DoNotOptimize(r);
  }
  state.counters["hints"] = static_cast<double>(r.hints_found);
  state.counters["suppressed"] = static_cast<double>(r.suppressed_hints);
}

void BM_PolicyPhaseSpread(benchmark::State& state) { run(state, false); }
void BM_PolicyPhaseOneDomain(benchmark::State& state) { run(state, true); }
BENCHMARK(BM_PolicyPhaseSpread)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PolicyPhaseOneDomain)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
