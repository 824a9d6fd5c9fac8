// The check of a point on exact values, which the search makes of a kept
// point now and then, on a model of 10 variables (one constraint over their
// sum, a quadratic objective) beside `unmoved` terms over a frozen variable
// that no move reaches. Neither figure should grow with `unmoved`:
//   ExactCheck/unmoved            one check at a new point
//   Evaluate/unmoved              one evaluation at a new point (reference)
//   ConstrainedSearch/unmoved/steps   a stepped constrained search
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/binary.h"
#include "core/collection_builders.h"
#include "core/env.h"
#include "core/operators.h"
#include "core/variables.h"
#include "search/optimize.h"

namespace {

using DataStructures::Value;
using Tarvik_Impl::Env;
using Tarvik_Impl::TermWrapper;

std::unique_ptr<Env> model(int unmoved, bool forSearch) {
  auto env = std::make_unique<Env>(nullptr, nullptr, false);
  std::vector<TermWrapper*> xs, squares;
  for (int i = 0; i < 10; ++i) {
    xs.push_back(env->addVariable(0, true, 0.0, 1.0, 0.9));
    squares.push_back(Tarvik_Impl::binaryOpConstRight(Tarvik_Impl::Binary::SquaredDifference, xs.back(),
                                                       Value(0.1 * i)));
  }
  TermWrapper* frozen = env->addVariable(0, true, 0.0, 1.0, 0.5);
  for (int k = 0; k < unmoved; ++k)
    Tarvik_Impl::binaryOpConstRight(Tarvik_Impl::Binary::Difference, frozen, Value(static_cast<double>(k)));
  env->freezeTerm(frozen);
  env->enforceLeq(Tarvik_Impl::makeSum(env.get(), xs), Tarvik_Impl::makeConstant(env.get(), Value(3.0)), "sum");
  env->search.objective = Tarvik_Impl::makeSum(env.get(), squares);
  env->reports.reportInterval = 1e12;
  if (!forSearch) {
    env->search.violationSum = env->makeViolationSum();
    env->search.score = env->search.objective;
    env->prepare();
  }
  return env;
}

template <bool Check>
void BM_AtNewPoints(benchmark::State& state) {
  std::unique_ptr<Env> env = model(static_cast<int>(state.range(0)), false);
  std::vector<double> a(10, 0.2), b(10, 0.3);
  bool odd = false;
  for (auto _ : state) {
    const double* p = odd ? b.data() : a.data();
    odd = !odd;
    if (Check)
      benchmark::DoNotOptimize(env->exactViolation(p));
    else
      benchmark::DoNotOptimize(env->evaluate(p, false, false, true));
  }
}

void BM_ConstrainedSearch(benchmark::State& state) {
  const double steps = static_cast<double>(state.range(1));
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<Env> env = model(static_cast<int>(state.range(0)), true);
    state.ResumeTiming();
    benchmark::DoNotOptimize(Dialectic::optimizeDet(*env, Value(-1.0), false, steps));
    state.PauseTiming();
    env.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * steps));
}

}  // namespace

BENCHMARK_TEMPLATE(BM_AtNewPoints, true)->Name("ExactCheck")->Arg(0)->Arg(20000)->Arg(200000);
BENCHMARK_TEMPLATE(BM_AtNewPoints, false)->Name("Evaluate")->Arg(0)->Arg(200000);
BENCHMARK(BM_ConstrainedSearch)->Name("ConstrainedSearch")->Args({0, 20000})->Args({200000, 20000})->Args({0, 200000})->Args({200000, 200000})->Unit(benchmark::kMillisecond);
