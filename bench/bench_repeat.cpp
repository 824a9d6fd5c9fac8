// Repeated optimisation of one model: the cost of a call after 0, 1000 and
// 5000 earlier calls (it must not grow). And the cost of asking the caller
// whether to stop (Ctrl-C) between evaluations.
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/binary.h"
#include "core/collection_builders.h"
#include "core/env.h"
#include "core/operators.h"
#include "core/variables.h"
#include "search/optimize.h"
#include "search/stop_request.h"

namespace {

using DataStructures::Value;
using Tarvik_Impl::Env;
using Tarvik_Impl::TermWrapper;

// 20 continuous variables, sum of (x_i - c_i)^2, and sum x_i <= 5.
std::unique_ptr<Env> constrainedQuadratic(TermWrapper*& objective) {
  auto env = std::make_unique<Env>(nullptr, nullptr, false);
  std::vector<TermWrapper*> xs, parts;
  for (int i = 0; i < 20; ++i) {
    xs.push_back(env->addVariable(0, true, -10.0, 10.0, 1.0));
    parts.push_back(Tarvik_Impl::binaryOpConstRight(Tarvik_Impl::Binary::SquaredDifference, xs.back(), Value(0.5)));
  }
  objective = Tarvik_Impl::makeSum(env.get(), parts);
  env->enforceLeq(Tarvik_Impl::makeSum(env.get(), xs), Tarvik_Impl::makeConstant(env.get(), Value(5.0)), "total");
  env->reports.reportInterval = 1e12;
  return env;
}

void BM_OptimizeDetAfterEarlierCalls(benchmark::State& state) {
  TermWrapper* objective = nullptr;
  std::unique_ptr<Env> env = constrainedQuadratic(objective);
  for (std::int64_t k = 0; k < state.range(0); ++k) {
    env->search.objective = objective;
    Dialectic::optimizeDet(*env, Value(-1e20), false, 2.0);
  }
  for (auto _ : state) {
    env->search.objective = objective;
    benchmark::DoNotOptimize(Dialectic::optimizeDet(*env, Value(-1e20), false, 2.0));
  }
}

bool neverStop() { return false; }

// Arg 1: a stop query is installed, as during every call from Python.
void BM_OptimizeDetWithStopQuery(benchmark::State& state) {
  std::unique_ptr<Dialectic::StopQueryScope> scope;
  if (state.range(0) != 0) scope = std::make_unique<Dialectic::StopQueryScope>(&neverStop);
  for (auto _ : state) {
    state.PauseTiming();
    TermWrapper* objective = nullptr;
    std::unique_ptr<Env> env = constrainedQuadratic(objective);
    env->search.objective = objective;
    state.ResumeTiming();
    benchmark::DoNotOptimize(Dialectic::optimizeDet(*env, Value(-1e20), false, 20000.0));
    state.PauseTiming();
    env.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 20000));
}

BENCHMARK(BM_OptimizeDetAfterEarlierCalls)->Arg(0)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OptimizeDetWithStopQuery)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
