// Cost of one changed leaf under one collection of n leaves: set the leaf,
// drain the queue. The work is flat in n; with leaves visited in scattered
// order the time still grows with n through cache misses, which the
// sequential variant leaves out.
//   SumChange/n   integer leaves, new integer values
//   SumChangeSequential/n  the same, leaves visited in order
//   ProdChange/n  real leaves near 1
//   MinChange/n   the changed leaf never becomes or stops being the minimum
//   MeanChange/n, VarianceChange/n  real leaves
//   MaxChange/n   the changed leaf never becomes or stops being the maximum
//   LargeSum/n/c, LargeMean/n/c, LargeIntegerSum/n/c, LargeIntegerMean/n/c
//     leaves around 1e6; c = 1: half of them negative, so the total stays near 0
//     while the magnitudes summed are large; c = 0: all positive. The time
//     per change should not depend on c.
//   ScalarProductChange/n  n real leaves, the first half times the second
//   LargeScalarProduct/n/c  the leaves of LargeSum as factors
// The counter allocs/change counts heap allocations inside the timed loop.
#include <benchmark/benchmark.h>

#include "bench/allocation_counter.h"

#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "core/collections.h"
#include "core/env.h"
#include "terms/aggregates/aggregates.h"
#include "terms/indexing/scalar_product.h"

namespace {

using DataStructures::Value;
using Tarvik_Impl::Env;
using Tarvik_Impl::MutableData;
using Tarvik_Impl::Term;

// Leaf k of a run, never leaf 0; a large odd stride visits the leaves in
// scattered order.
std::size_t scattered(long k, int n) { return static_cast<std::size_t>(1 + (k * 7919) % (n - 1)); }
std::size_t sequential(long k, int n) { return static_cast<std::size_t>(1 + k % (n - 1)); }

template <class C, class Start, class Next>
void runChanges(benchmark::State& state, Start start, Next next, std::size_t (*pick)(long, int) = scattered) {
  const int n = static_cast<int>(state.range(0));
  Env env(nullptr, nullptr, false);
  std::vector<MutableData*> leaves;
  leaves.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) leaves.push_back(new MutableData(&env, 0, start(i)));
  auto* term = new C(&env, std::vector<Term*>(leaves.begin(), leaves.end()));
  env.prepare();
  long k = 1;
  for (int warm = 0; warm < 1000; ++warm, ++k) {  // let containers reach their working size
    leaves[pick(k, n)]->setValue(next(k));
    env.propagate();
  }
  const std::int64_t before = bench_support::allocationCount;
  for (auto _ : state) {
    leaves[pick(k, n)]->setValue(next(k));
    env.propagate();
    ++k;
  }
  benchmark::DoNotOptimize(term->current);
  state.counters["allocs/change"] =
      static_cast<double>(bench_support::allocationCount - before) / static_cast<double>(state.iterations());
}

void SumChange(benchmark::State& state) {
  runChanges<Tarvik_Impl::Sum>(
      state, [](int i) { return Value(static_cast<long>(i)); }, [](long k) { return Value(k); });
}
BENCHMARK(SumChange)->RangeMultiplier(10)->Range(1000, 1000000);

void SumChangeSequential(benchmark::State& state) {
  runChanges<Tarvik_Impl::Sum>(
      state, [](int i) { return Value(static_cast<long>(i)); }, [](long k) { return Value(k); }, sequential);
}
BENCHMARK(SumChangeSequential)->RangeMultiplier(10)->Range(1000, 1000000);

void ProdChange(benchmark::State& state) {
  runChanges<Tarvik_Impl::Prod>(
      state, [](int) { return Value(1.0); }, [](long k) { return Value((k & 1) ? 1.000001 : 0.999999); });
}
BENCHMARK(ProdChange)->RangeMultiplier(10)->Range(1000, 1000000);

// Leaf 0 holds the extreme; the changing leaves stay in [1, 2).
template <class C>
void extremeChanges(benchmark::State& state, double extreme) {
  runChanges<C>(
      state, [extreme](int i) { return Value(i == 0 ? extreme : 1.5); },
      [](long k) { return Value(1.0 + static_cast<double>(k % 1000) / 1000.0); });
}

void MinChange(benchmark::State& state) { extremeChanges<Tarvik_Impl::MinTerm>(state, 0.0); }
BENCHMARK(MinChange)->RangeMultiplier(10)->Range(1000, 1000000);

Value realStart(int i) { return Value(0.25 * (i % 7)); }
Value realNext(long k) { return Value(0.5 * static_cast<double>(k % 13)); }

void MeanChange(benchmark::State& state) { runChanges<Tarvik_Impl::Mean>(state, realStart, realNext); }
BENCHMARK(MeanChange)->RangeMultiplier(100)->Range(100, 1000000);

void VarianceChange(benchmark::State& state) { runChanges<Tarvik_Impl::Variance>(state, realStart, realNext); }
BENCHMARK(VarianceChange)->RangeMultiplier(100)->Range(100, 1000000);

void MaxChange(benchmark::State& state) { extremeChanges<Tarvik_Impl::MaxTerm>(state, 3.0); }
BENCHMARK(MaxChange)->RangeMultiplier(100)->Range(100, 1000000);

// Leaf p holds sign(p) * (1e6 + a small offset); every change keeps its sign.
template <class C, bool integral>
void largeChanges(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const bool cancelling = state.range(1) == 1;
  auto sign = [cancelling](std::size_t p) { return cancelling && p % 2 == 1 ? -1 : 1; };
  auto value = [&](std::size_t p, long offset) {
    if (integral) return Value(sign(p) * (1000000L + offset));
    return Value(sign(p) * (1e6 + 1e-3 * static_cast<double>(offset)));
  };
  runChanges<C>(
      state, [&](int i) { return value(static_cast<std::size_t>(i), i % 7); },
      [&](long k) { return value(scattered(k, n), k % 13); });
}

void LargeSum(benchmark::State& state) { largeChanges<Tarvik_Impl::Sum, false>(state); }
void LargeMean(benchmark::State& state) { largeChanges<Tarvik_Impl::Mean, false>(state); }
void LargeIntegerSum(benchmark::State& state) { largeChanges<Tarvik_Impl::Sum, true>(state); }
void LargeIntegerMean(benchmark::State& state) { largeChanges<Tarvik_Impl::Mean, true>(state); }
BENCHMARK(LargeSum)->ArgsProduct({{1000, 100000, 1000000}, {0, 1}});
BENCHMARK(LargeMean)->ArgsProduct({{1000, 100000, 1000000}, {0, 1}});
BENCHMARK(LargeIntegerSum)->ArgsProduct({{1000, 100000, 1000000}, {0, 1}});
BENCHMARK(LargeIntegerMean)->ArgsProduct({{1000, 100000, 1000000}, {0, 1}});

void ScalarProductChange(benchmark::State& state) {
  runChanges<Tarvik_Impl::ScalarProduct>(state, realStart, realNext);
}
BENCHMARK(ScalarProductChange)->Arg(1000)->Arg(100000)->Arg(1000000);

void LargeScalarProduct(benchmark::State& state) { largeChanges<Tarvik_Impl::ScalarProduct, false>(state); }
BENCHMARK(LargeScalarProduct)->ArgsProduct({{1000, 100000, 1000000}, {0, 1}});

}  // namespace
