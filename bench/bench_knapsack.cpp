// The engine's step-limited search against a hand-written local search on
// the same 0/1 knapsack: n items, one capacity constraint, maximise value.
// The hand-written search flips one item per move and scores it in O(1) from
// the running weight and value; it makes as many moves as the engine made
// evaluations. Model building is outside the timed part.
//
// Counters: engine_evals_per_s, hand_moves_per_s and their ratio, plus the
// nanoseconds per evaluation or move behind them.
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/knapsack_model.h"
#include "core/collection_builders.h"
#include "core/env.h"
#include "core/operators.h"
#include "core/variables.h"
#include "search/optimize.h"

namespace {

using DataStructures::Value;
using Tarvik_Impl::Env;
using Tarvik_Impl::TermWrapper;
using knapsack_bench::Instance;
using knapsack_bench::instance;

// Objective and constraint are one Sum each over value_i x_i and weight_i x_i.
std::unique_ptr<Env> engineModel(const Instance& k) {
  auto env = std::make_unique<Env>(nullptr, nullptr, false);
  const int n = static_cast<int>(k.weight.size());
  std::vector<TermWrapper*> values, weights;
  values.reserve(n);
  weights.reserve(n);
  for (int i = 0; i < n; ++i) {
    TermWrapper* x = env->addVariable(1, true, 0.0, 1.0, 0.0);
    values.push_back(Tarvik_Impl::sumProdConstLeft(1, Value(k.value[i]), x));
    weights.push_back(Tarvik_Impl::sumProdConstLeft(1, Value(k.weight[i]), x));
  }
  env->search.objective = Tarvik_Impl::makeSum(env.get(), values);
  env->enforceLeq(Tarvik_Impl::makeSum(env.get(), weights), Tarvik_Impl::makeConstant(env.get(), Value(k.capacity)),
                  "capacity");
  env->reports.reportInterval = 1e12;
  return env;
}

void SideBySide(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const double steps = static_cast<double>(state.range(1));
  const Instance k = instance(n);
  knapsack_bench::sideBySide(state, k, [&] {
    std::unique_ptr<Env> env = engineModel(k);
    const std::int64_t before = env->evaluationCount();
    const double t0 = knapsack_bench::threadSeconds();
    benchmark::DoNotOptimize(Dialectic::optimizeDet(*env, Value(1e20), true, steps));
    const double t1 = knapsack_bench::threadSeconds();
    return knapsack_bench::EngineRun{t1 - t0,
                                     env->evaluationCount() - before};
  });
}

// A whole point that equals the environment's, evaluated in full (the step a
// search without the change path makes at every whole point): one comparison
// per variable, whose memory traffic grows with the model.
void WholePointInFull(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::unique_ptr<Env> env = engineModel(instance(n));
  env->search.score = env->search.objective;
  env->prepare();
  std::vector<double> point(static_cast<std::size_t>(n), 0.0);
  env->evaluate(point.data(), true, false, false);
  for (auto _ : state) benchmark::DoNotOptimize(env->evaluate(point.data(), true, false, false));
  state.counters["ns_per_variable"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(SideBySide)
    ->ArgNames({"n", "steps"})
    ->Args({100, 20000})
    ->Args({1000, 20000})
    ->Args({10000, 20000})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK(WholePointInFull)->Arg(100)->Arg(10000)->Arg(1000000);

}  // namespace
