// The engine's step-limited search against a hand-written local search on
// the same 0/1 knapsack: n items, one capacity constraint, maximise value.
// The hand-written search flips one item per move and scores it in O(1) from
// the running weight and value; it makes as many moves as the engine made
// evaluations. Model building is outside the timed part.
//
// Counters: engine_evals_per_s, hand_moves_per_s and their ratio, plus the
// nanoseconds per evaluation or move behind them.
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/collection_builders.h"
#include "core/env.h"
#include "core/operators.h"
#include "core/variables.h"
#include "search/optimize.h"

namespace {

using DataStructures::Value;
using Tarvik_Impl::Env;
using Tarvik_Impl::TermWrapper;

struct Instance {
  std::vector<long> weight;
  std::vector<long> value;
  long capacity = 0;
};

Instance instance(int n) {
  std::mt19937 rng(static_cast<unsigned>(n));
  std::uniform_int_distribution<long> w(1, 100), v(1, 100);
  Instance k;
  long total = 0;
  for (int i = 0; i < n; ++i) {
    k.weight.push_back(w(rng));
    k.value.push_back(v(rng));
    total += k.weight.back();
  }
  k.capacity = total / 3;
  return k;
}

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

// Single-flip local search with a linear overload penalty, accepting moves
// that do not worsen the score; returns the best feasible value so the work
// cannot be optimised away. It draws its items from a 32-bit Mersenne
// Twister like the engine, so the ratio is overhead beyond the draws.
long handSearch(const Instance& k, std::int64_t moves, std::uint32_t seed) {
  const int n = static_cast<int>(k.weight.size());
  std::vector<unsigned char> x(static_cast<std::size_t>(n), 0);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> item(0, n - 1);
  long weight = 0, value = 0, best = 0;
  const long penalty = 101;
  auto score = [&](long w, long v) { return v - penalty * std::max(0L, w - k.capacity); };
  long current = score(weight, value);
  for (std::int64_t m = 0; m < moves; ++m) {
    const int i = item(rng);
    const long sign = x[i] ? -1 : 1;
    const long w = weight + sign * k.weight[i];
    const long v = value + sign * k.value[i];
    const long candidate = score(w, v);
    if (candidate >= current) {
      x[i] ^= 1;
      weight = w;
      value = v;
      current = candidate;
      if (weight <= k.capacity && value > best) best = value;
    }
  }
  return best;
}

void SideBySide(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const double steps = static_cast<double>(state.range(1));
  const Instance k = instance(n);
  double engineSeconds = 0.0, handSeconds = 0.0;
  std::int64_t evaluations = 0;
  for (auto _ : state) {
    std::unique_ptr<Env> env = engineModel(k);
    const std::int64_t before = env->evaluationCount();
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(Dialectic::optimizeDet(*env, Value(1e20), true, steps));
    const auto t1 = std::chrono::steady_clock::now();
    const std::int64_t made = env->evaluationCount() - before;
    env.reset();

    const auto t2 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(handSearch(k, made, 12177u));
    const auto t3 = std::chrono::steady_clock::now();

    const double e = std::chrono::duration<double>(t1 - t0).count();
    engineSeconds += e;
    handSeconds += std::chrono::duration<double>(t3 - t2).count();
    evaluations += made;
    state.SetIterationTime(e);
  }
  const double evals = static_cast<double>(evaluations);
  state.counters["evaluations"] = benchmark::Counter(evals, benchmark::Counter::kAvgIterations);
  state.counters["engine_ns_per_eval"] = 1e9 * engineSeconds / evals;
  state.counters["hand_ns_per_move"] = 1e9 * handSeconds / evals;
  state.counters["engine_evals_per_s"] = evals / engineSeconds;
  state.counters["hand_moves_per_s"] = evals / handSeconds;
  state.counters["ratio"] = engineSeconds / handSeconds;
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
