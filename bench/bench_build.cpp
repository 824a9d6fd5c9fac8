// Building a model: decision variables created through the public API (the
// path a Python call takes below its argument conversion), and the sum and
// capacity constraint over them. Time per variable should not grow with the
// model.
#include <vector>

#include <benchmark/benchmark.h>

#include "api/handles.h"

namespace {

void perVariable(benchmark::State& state) {
  state.counters["ns_per_variable"] = benchmark::Counter(
      static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// n variables of one kind in a fresh environment.
template <int Kind>
void CreateVariables(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    Tarvik::Env env;
    std::vector<Tarvik::Term> vars;
    vars.reserve(static_cast<std::size_t>(n));
    state.ResumeTiming();
    for (int i = 0; i < n; ++i) {
      if (Kind == 0) vars.push_back(env.continuous(0.0, 1.0));
      if (Kind == 1) vars.push_back(env.ordinal(0, 10));
      if (Kind == 2) vars.push_back(env.categorical(0, 1));  // a 0/1 decision
    }
    state.PauseTiming();
    env.end();
    state.ResumeTiming();
  }
  perVariable(state);
}

// The knapsack's model around n 0/1 variables, as Python's sum builds it:
// value and weight sums added term by term, and a capacity constraint.
void BuildKnapsack(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    Tarvik::Env env;
    state.ResumeTiming();
    Tarvik::Term value = env.categorical(0, 1) * 0.0;
    Tarvik::Term weight = value;
    for (int i = 0; i < n; ++i) {
      const Tarvik::Term x = env.categorical(0, 1);
      value = value + x * static_cast<double>(1 + i % 97);
      weight = weight + x * static_cast<double>(1 + i % 89);
    }
    env.enforce_leq(weight, static_cast<double>(n) * 15.0);
    benchmark::DoNotOptimize(value);
    state.PauseTiming();
    env.end();
    state.ResumeTiming();
  }
  perVariable(state);
}

// The term builders that make terms in a loop, over n items each: a list
// converted to constants, a canvas of terms, a sum and a sorting of n terms,
// and the product of two square matrices of n items (sqrt(n) products of
// sqrt(n) pairs per row).
template <int Builder>
void BuildTerms(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    Tarvik::Env env;
    std::vector<Tarvik::Term> terms;
    for (int i = 0; i < n; ++i) terms.push_back(env.ordinal(0, 10));
    int side = 1;
    while ((side + 1) * (side + 1) <= n) ++side;
    std::vector<std::vector<Tarvik::Term>> square(static_cast<std::size_t>(side));
    for (int i = 0; i < side * side; ++i) square[static_cast<std::size_t>(i / side)].push_back(terms[i]);
    const std::vector<double> data(static_cast<std::size_t>(n), 1.5);
    state.ResumeTiming();
    if (Builder == 0) benchmark::DoNotOptimize(env.convert(data));
    if (Builder == 1) benchmark::DoNotOptimize(env.canvas(terms));
    if (Builder == 2) benchmark::DoNotOptimize(env.sum(terms));
    if (Builder == 3) benchmark::DoNotOptimize(env.float_sorting(terms).get());
    if (Builder == 4) benchmark::DoNotOptimize(env.matrix_multiplication(square, square));
    state.PauseTiming();
    env.end();
    state.ResumeTiming();
  }
  perVariable(state);
}

BENCHMARK_TEMPLATE(CreateVariables, 0)->RangeMultiplier(10)->Range(10000, 1000000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(CreateVariables, 1)->RangeMultiplier(10)->Range(10000, 1000000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(CreateVariables, 2)->RangeMultiplier(10)->Range(10000, 1000000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BuildKnapsack)->RangeMultiplier(10)->Range(10000, 1000000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BuildTerms, 0)->Arg(1000000)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BuildTerms, 1)->Arg(1000000)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BuildTerms, 2)->Arg(1000000)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BuildTerms, 3)->Arg(1000000)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BuildTerms, 4)->Arg(10000)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
