// Steps per second of the step-limited search on two model shapes. Each
// iteration builds a fresh model (untimed) and runs one optimizeDet.
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/binary.h"
#include "core/collection_builders.h"
#include "core/env.h"
#include "core/operators.h"
#include "core/random.h"
#include "core/variables.h"
#include "search/optimize.h"

namespace {

using DataStructures::Value;
using Tarvik_Impl::Env;
using Tarvik_Impl::TermWrapper;

// 100 continuous variables, sum of (x_i - c_i)^2.
std::unique_ptr<Env> separableQuadratic() {
  auto env = std::make_unique<Env>(nullptr, nullptr, false);
  std::vector<TermWrapper*> parts;
  for (int i = 0; i < 100; ++i) {
    auto* x = env->addVariable(0, true, -10.0, 10.0, 9.0);
    parts.push_back(Tarvik_Impl::binaryOpConstRight(Tarvik_Impl::Binary::SquaredDifference, x, Value(0.01 * i)));
  }
  env->search.objective = Tarvik_Impl::makeSum(env.get(), parts);
  env->reports.reportInterval = 1e12;
  return env;
}

// 1000 integer variables in 0..10, maximise sum w_i x_i under 100 linear
// capacity constraints over 50 variables each.
std::unique_ptr<Env> constrainedIntegerSum() {
  auto env = std::make_unique<Env>(nullptr, nullptr, false);
  std::vector<TermWrapper*> x, parts;
  for (int i = 0; i < 1000; ++i) {
    x.push_back(env->addVariable(1, true, 0.0, 10.0, 0.0));
    parts.push_back(Tarvik_Impl::sumProdConstLeft(1, Value(static_cast<long>(1 + i % 7)), x.back()));
  }
  env->search.objective = Tarvik_Impl::makeSum(env.get(), parts);
  for (int c = 0; c < 100; ++c) {
    std::vector<TermWrapper*> row;
    for (int k = 0; k < 50; ++k)
      row.push_back(Tarvik_Impl::sumProdConstLeft(1, Value(static_cast<long>(1 + (c + k) % 5)), x[(37 * c + 13 * k) % 1000]));
    env->enforceLeq(Tarvik_Impl::makeSum(env.get(), row), Tarvik_Impl::makeConstant(env.get(), Value(200L)), "");
  }
  env->reports.reportInterval = 1e12;
  return env;
}

template <std::unique_ptr<Env> (*Build)(), bool Maximize>
void BM_OptimizeDetSteps(benchmark::State& state) {
  const double steps = static_cast<double>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<Env> env = Build();
    state.ResumeTiming();
    benchmark::DoNotOptimize(Dialectic::optimizeDet(*env, Value(Maximize ? 1e12 : -1.0), Maximize, steps));
    state.PauseTiming();
    env.reset();
    state.ResumeTiming();
  }
  // The run stops right after its step count passes the limit.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * steps));
}

BENCHMARK_TEMPLATE(BM_OptimizeDetSteps, separableQuadratic, false)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_OptimizeDetSteps, constrainedIntegerSum, true)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace
