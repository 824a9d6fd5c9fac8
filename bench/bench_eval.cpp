// The search's evaluation interface on a model of 10^4 variables and 10^3
// constraints (each constraint: a sum of 10 random variables at most a
// bound; objective: the sum of all variables; score: violations + objective;
// one permutation of 100 positions whose items weight ten of the sums).
//   EvaluateChange           one continuous variable moves (incremental)
//   EvaluateChangePair       two variables move in one call
//   EvaluateChangeExchange   two positions of the permutation exchange items
//   Evaluate                 a whole new point (every variable changes)
//   SelectVariables/n        choice of 10 variables out of n, at random,
//                            and by priority (Priorities/n)
// allocs/op counts heap allocations inside the timed loop.
#include <benchmark/benchmark.h>

#include "bench/allocation_counter.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>
#include <vector>

#include "core/binary.h"
#include "core/collection_builders.h"
#include "core/env.h"
#include "core/operators.h"
#include "core/permutation_core.h"
#include "core/random.h"
#include "core/variables.h"

namespace {

using DataStructures::Value;
using Tarvik_Impl::Env;
using Tarvik_Impl::TermWrapper;

constexpr int kVariables = 10000;
constexpr int kConstraints = 1000;
constexpr int kPositions = 100;

struct Model {
  Env env{nullptr, nullptr, false};
  int firstPosition = 0;

  Model() {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> start(0.0, 1.0);
    std::vector<TermWrapper*> vars;
    for (int k = 0; k < kVariables; ++k) vars.push_back(env.addVariable(0, true, 0.0, 1.0, start(rng)));
    firstPosition = static_cast<int>(env.variables.size());
    const auto perm = Tarvik_Impl::buildPermutationGroup(env, kPositions, {}, 0.7);
    std::uniform_int_distribution<int> anyVar(0, kVariables - 1);
    std::vector<TermWrapper*> violations;
    for (int c = 0; c < kConstraints; ++c) {
      std::vector<TermWrapper*> ops;
      for (int k = 0; k < 10; ++k) ops.push_back(vars[anyVar(rng)]);
      if (c < 10) ops.push_back(perm.positions[c]);
      TermWrapper* lhs = Tarvik_Impl::makeSum(&env, ops);
      violations.push_back(Tarvik_Impl::binaryOpConstRight(Tarvik_Impl::Binary::ViolationLeq, lhs, Value(5.0)));
    }
    TermWrapper* objective = Tarvik_Impl::makeSum(&env, vars);
    violations.push_back(objective);
    env.search.score = Tarvik_Impl::makeSum(&env, violations);
    env.search.objective = objective;
    env.prepare();
  }
};

Model& model() {
  static Model m;
  return m;
}

void EvaluateChange(benchmark::State& state) {
  Env& env = model().env;
  std::mt19937 rng(1);
  std::uniform_int_distribution<int> anyVar(0, kVariables - 1);
  std::uniform_real_distribution<double> value(0.0, 1.0);
  const std::int64_t before = bench_support::allocationCount;
  for (auto _ : state) benchmark::DoNotOptimize(env.evaluateChange(anyVar(rng), -1, true, false, false, value(rng), 0.0));
  state.counters["allocs/op"] =
      benchmark::Counter(static_cast<double>(bench_support::allocationCount - before), benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed(state.iterations());
}

void EvaluateChangePair(benchmark::State& state) {
  Env& env = model().env;
  std::mt19937 rng(2);
  std::uniform_int_distribution<int> anyVar(0, kVariables - 1);
  std::uniform_real_distribution<double> value(0.0, 1.0);
  for (auto _ : state)
    benchmark::DoNotOptimize(
        env.evaluateChange(anyVar(rng), anyVar(rng), true, false, false, value(rng), value(rng)));
  state.SetItemsProcessed(state.iterations());
}

void EvaluateChangeExchange(benchmark::State& state) {
  Env& env = model().env;
  const int first = model().firstPosition;
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> anyPosition(0, kPositions - 1);
  const std::int64_t before = bench_support::allocationCount;
  for (auto _ : state)
    benchmark::DoNotOptimize(env.evaluateChange(first + anyPosition(rng), first + anyPosition(rng), true, false,
                                                false, anyPosition(rng), anyPosition(rng)));
  state.counters["allocs/op"] =
      benchmark::Counter(static_cast<double>(bench_support::allocationCount - before), benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed(state.iterations());
}

void Evaluate(benchmark::State& state) {
  Env& env = model().env;
  const int n = static_cast<int>(env.variables.size());
  std::mt19937 rng(4);
  std::uniform_real_distribution<double> value(0.0, 1.0);
  std::vector<std::vector<double>> points(2, std::vector<double>(static_cast<std::size_t>(n)));
  for (auto& p : points) {
    for (int k = 0; k < n; ++k) p[k] = value(rng);
    for (int k = 0; k < kPositions; ++k) p[model().firstPosition + k] = kPositions - 1 - k;
  }
  for (int k = 0; k < kPositions; ++k) points[1][model().firstPosition + k] = k;
  std::size_t which = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(env.evaluate(points[which].data(), true, false, false));
    which ^= 1;
  }
  state.SetItemsProcessed(state.iterations());
}

void perVariable(benchmark::State& state, int n) {
  state.counters["ns_per_variable"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// n variables without priorities (random choice) or each with its own
// priority term (priority choice).
void selectFrom(benchmark::State& state, bool priorities) {
  const int n = static_cast<int>(state.range(0));
  Env env(nullptr, nullptr, false);
  for (int k = 0; k < n; ++k) {
    TermWrapper* v = env.addVariable(0, true, 0.0, 1.0, 0.5);
    if (priorities)
      env.choice.priorityLists[static_cast<Tarvik_Impl::VariableTerm*>(v->term)].push_back(
          Tarvik_Impl::makeConstant(&env, Value(static_cast<double>(k % 17))));
  }
  env.prepare();
  // The priority terms are built and the buffers grown once, outside the timing.
  for (int k = 0; k < 20; ++k) env.selectVariables(priorities ? 10 : 0, priorities ? 0 : 10, false);
  const std::int64_t before = bench_support::allocationCount;
  for (auto _ : state) benchmark::DoNotOptimize(env.selectVariables(priorities ? 10 : 0, priorities ? 0 : 10, false));
  state.counters["allocs/op"] =
      benchmark::Counter(static_cast<double>(bench_support::allocationCount - before), benchmark::Counter::kAvgIterations);
  perVariable(state, n);
  state.SetComplexityN(n);
}

void SelectVariables(benchmark::State& state) { selectFrom(state, false); }
void SelectVariablesPriorities(benchmark::State& state) { selectFrom(state, true); }

// What a selection over n variables must draw: the n - 1 uniform integers of
// a shuffle, made one by one as the generator's uniformInt makes them.
void ShuffleDraws(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state)
    for (int i = 0; i + 1 < n; ++i) benchmark::DoNotOptimize(Tarvik_Impl::uniformInt(i, n - 1));
  perVariable(state, n);
}

// The generator's raw outputs alone, n of them.
void GeneratorOutputs(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state)
    for (int i = 0; i < n; ++i) benchmark::DoNotOptimize(Tarvik_Impl::globalGenerator());
  perVariable(state, n);
}

BENCHMARK(EvaluateChange);
BENCHMARK(EvaluateChangePair);
BENCHMARK(EvaluateChangeExchange);
BENCHMARK(Evaluate)->Unit(benchmark::kMicrosecond);
BENCHMARK(SelectVariables)->RangeMultiplier(10)->Range(100, 100000)->Complexity(benchmark::oN);
BENCHMARK(SelectVariablesPriorities)->RangeMultiplier(10)->Range(100, 100000)->Complexity(benchmark::oN);
BENCHMARK(ShuffleDraws)->RangeMultiplier(10)->Range(100, 100000);
BENCHMARK(GeneratorOutputs)->RangeMultiplier(10)->Range(100, 100000);

}  // namespace
