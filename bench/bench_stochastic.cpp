// Stochastic data and models over it, at the default scale of 100000
// scenarios with a window of 300.
//   DrawSamples                   the stratified layout of 100000 samples
//                                 (sort included)
//   StochasticSumMove/score       one variable of a sum of 100 stochastic
//                                 terms (data - variable) moves, through the
//                                 search's evaluation interface: the window's
//                                 300 copies are re-evaluated in the twin.
//                                 score 0: the least scenario value of the
//                                 sum; 1: its relative frequency at or above
//                                 a threshold; 2: its quantile at 5 percent;
//                                 3: its CVaR at 5 percent from the top
//   StochasticSumComplete/score   the complete evaluation of every scenario
//                                 (ns_per_scenario)
//   ScenarioStatisticsPass        20 statistics over one store of 100000
//                                 real values, as one recomputation of a
//                                 level runs them: the ten statistics by
//                                 code, quantiles and CVaRs at 5, 50 and 95
//                                 percent, a quantile from the top, and the
//                                 three relative frequencies
//   RankedStatistic/kind/n        one quantile (kind 0: 0/1 values, 1:
//                                 reals) or CVaR (kind 2: 0/1 values) at
//                                 the middle rank of n values
// allocs/op counts heap allocations inside the timed loop.
#include <benchmark/benchmark.h>

#include "bench/allocation_counter.h"

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "core/binary.h"
#include "core/codes.h"
#include "core/collection_builders.h"
#include "core/env.h"
#include "core/operators.h"
#include "core/random.h"
#include "terms/aggregates/distributions.h"
#include "terms/aggregates/scenario_statistic.h"
#include "terms/aggregates/threshold_index.h"

namespace {

using DataStructures::Value;
using Tarvik_Impl::Env;
using Tarvik_Impl::TermWrapper;

constexpr int kScenarios = 100000;
constexpr int kWindow = 300;
constexpr int kTerms = 100;

void stochasticScale(Env& env) {
  env.scenarios.scenarioCount = kScenarios;
  env.scenarios.windowSize = kWindow;
  env.scenarios.windowIds.resize(kWindow);
  for (int k = 0; k < kWindow; ++k) env.scenarios.windowIds[static_cast<std::size_t>(k)] = k;
  env.scenarios.activeScenarios = std::make_unique<DataStructures::IndexSet>(kScenarios);
}

void DrawSamples(benchmark::State& state) {
  Env env(nullptr, nullptr, true);
  stochasticScale(env);
  std::mt19937 rng(1);
  std::normal_distribution<double> z;
  std::vector<double> samples(kScenarios);
  for (double& s : samples) s = z(rng);
  for (auto _ : state) benchmark::DoNotOptimize(Tarvik_Impl::drawSamples(env, samples, kScenarios));
  state.SetItemsProcessed(state.iterations() * kScenarios);
}

// sum over i of (d_i - x_i), d_i normal data, x_i continuous variables.
struct Model {
  Env env{nullptr, nullptr, true};

  explicit Model(int score) {
    stochasticScale(env);
    std::vector<TermWrapper*> terms;
    for (int i = 0; i < kTerms; ++i) {
      TermWrapper* x = env.addVariable(0, true, 0.0, 1.0, 0.5);
      TermWrapper* d = Tarvik_Impl::normal(env, 10.0, 2.0);
      terms.push_back(Tarvik_Impl::binaryOp(Tarvik_Impl::Binary::Difference, d, x));
    }
    TermWrapper* sum = Tarvik_Impl::makeSum(&env, terms);
    switch (score) {
      case 0: env.search.score = Tarvik_Impl::aggregateScenarios(env, sum, Tarvik::Min); break;
      case 1:
        env.search.score =
            Tarvik_Impl::relativeFrequency(env, Tarvik_Impl::makeConstant(&env, Value(950.0)), sum, 1);
        break;
      case 2: env.search.score = Tarvik_Impl::aggregateQuantile(env, sum, 0.05, false); break;
      default: env.search.score = Tarvik_Impl::aggregateCVaR(env, sum, 0.05, true); break;
    }
    env.prepare();
    env.evaluateScore(false, false, false);
  }
};

// Built on first use: each holds 100 stores of 100000 values.
Model& model(int score) {
  static std::unique_ptr<Model> models[4];
  std::unique_ptr<Model>& m = models[score];
  if (!m) m = std::make_unique<Model>(score);
  return *m;
}

void StochasticSumMove(benchmark::State& state) {
  Env& env = model(static_cast<int>(state.range(0))).env;
  std::mt19937 rng(2);
  std::uniform_int_distribution<int> anyVar(0, kTerms - 1);
  std::uniform_real_distribution<double> value(0.0, 1.0);
  const std::int64_t before = bench_support::allocationCount;
  for (auto _ : state)
    benchmark::DoNotOptimize(env.evaluateChange(anyVar(rng), -1, true, false, false, value(rng), 0.0));
  state.counters["allocs/op"] =
      benchmark::Counter(static_cast<double>(bench_support::allocationCount - before), benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed(state.iterations());
}

void StochasticSumComplete(benchmark::State& state) {
  Env& env = model(static_cast<int>(state.range(0))).env;
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> anyVar(0, kTerms - 1);
  std::uniform_real_distribution<double> value(0.0, 1.0);
  for (auto _ : state) {
    env.setVariable(anyVar(rng), value(rng));
    benchmark::DoNotOptimize(env.evaluateScore(false, false, false));
  }
  state.counters["ns_per_scenario"] = benchmark::Counter(
      static_cast<double>(kScenarios), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// A store of n values: 0/1 values with probability 0.3 of a 1, or reals.
Tarvik_Impl::StochasticStore storeOf(int n, bool zeroOne) {
  Tarvik_Impl::StochasticStore store(1, true);
  std::mt19937 rng(4);
  std::bernoulli_distribution coin(0.3);
  std::normal_distribution<double> z;
  store.values.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) store.values.push_back(zeroOne ? Value(static_cast<long>(coin(rng))) : Value(z(rng)));
  return store;
}

void ScenarioStatisticsPass(benchmark::State& state) {
  using Store = Tarvik_Impl::StochasticStore;
  const Store store = storeOf(kScenarios, false);
  const Value threshold(0.5);
  const int k5 = kScenarios / 20, k50 = kScenarios / 2, k95 = kScenarios - kScenarios / 20;
  using Statistic = Value (*)(const Store&);
  const Statistic byCode[] = {
      Tarvik_Impl::scenarioMax,          Tarvik_Impl::scenarioMean,           Tarvik_Impl::scenarioMin,
      Tarvik_Impl::scenarioAveAbsValue,  Tarvik_Impl::scenarioRMSV,           Tarvik_Impl::scenarioOr,
      Tarvik_Impl::scenarioSampleVariance, Tarvik_Impl::scenarioGeoMean,      Tarvik_Impl::scenarioStdev,
      Tarvik_Impl::scenarioVariance};
  for (auto _ : state) {
    for (const Statistic f : byCode) benchmark::DoNotOptimize(f(store));
    for (const int k : {k5, k50, k95}) {
      benchmark::DoNotOptimize(Tarvik_Impl::scenarioQuantile(k, store, false));
      benchmark::DoNotOptimize(Tarvik_Impl::scenarioCVaR(k, store, false));
    }
    benchmark::DoNotOptimize(Tarvik_Impl::scenarioQuantile(k5, store, true));
    for (const int direction : {1, -1, 0})
      benchmark::DoNotOptimize(Tarvik_Impl::scenarioFrequency(threshold, store, direction));
  }
  state.SetItemsProcessed(state.iterations() * 20);
}

void RankedStatistic(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const int n = static_cast<int>(state.range(1));
  const Tarvik_Impl::StochasticStore store = storeOf(n, kind != 1);
  const auto statistic = kind == 2 ? Tarvik_Impl::scenarioCVaR : Tarvik_Impl::scenarioQuantile;
  for (auto _ : state) benchmark::DoNotOptimize(statistic(n / 2, store, false));
  state.SetComplexityN(n);
  state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(DrawSamples)->Unit(benchmark::kMillisecond);
BENCHMARK(ScenarioStatisticsPass)->Unit(benchmark::kMillisecond);
BENCHMARK(RankedStatistic)
    ->ArgsProduct({{0, 1, 2}, {10000, 100000, 1000000}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(StochasticSumMove)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(StochasticSumComplete)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace
