// Cost of one move under a sorting of n operands: set one leaf, drain the
// queue. Against it the full pass (recompute) that a sort from scratch costs.
//   FloatSortingMove/n/jump   real keys; the leaf takes a fresh random value
//                             (1) or moves by a small step (0)
//   IntSortingMove/n/jump     the same with integer keys
//   FloatSortingFull/n        every operand read and sorted again
//   PartialSortingMove/n/k    the k largest; the leaf takes a fresh value
//   PartialSortingFull/n/k    the selection from scratch
// The counter allocs/move counts heap allocations inside the timed loop,
// selections/move the share of moves that drew pivots (a sort or selection
// from scratch).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "bench/allocation_counter.h"

#include "core/data_terms.h"
#include "core/env.h"
#include "core/random.h"
#include "terms/structures/sortings.h"

namespace {

using DataStructures::Value;
using Tarvik_Impl::DoubleSorting;
using Tarvik_Impl::Env;
using Tarvik_Impl::ExtremeSorting;
using Tarvik_Impl::LongSorting;
using Tarvik_Impl::MutableData;
using Tarvik_Impl::SortingFunction;
using Tarvik_Impl::Term;

enum class Kind { real, integer, partial };

struct Model {
  Env env{nullptr, nullptr, false};
  std::vector<MutableData*> leaves;
  SortingFunction* sorting = nullptr;

  Model(Kind kind, int n, int k) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> value(0.0, 1e6);
    std::vector<Term*> operands;
    for (int i = 0; i < n; ++i) {
      leaves.push_back(new MutableData(&env, 0, Value(value(rng))));
      operands.push_back(leaves.back());
    }
    if (kind == Kind::real) sorting = new DoubleSorting(&env, operands);
    if (kind == Kind::integer) sorting = new LongSorting(&env, operands);
    if (kind == Kind::partial) sorting = new ExtremeSorting(&env, operands, k, true);
    env.prepare();
  }
};

void moves(benchmark::State& state, Kind kind, bool jump, int k) {
  const int n = static_cast<int>(state.range(0));
  Model model(kind, n, k);
  std::mt19937 rng(9);
  std::uniform_int_distribution<int> pick(0, n - 1);
  std::uniform_real_distribution<double> fresh(0.0, 1e6), step(-50.0, 50.0);
  auto move = [&] {
    MutableData* leaf = model.leaves[static_cast<std::size_t>(pick(rng))];
    leaf->setValue(Value(jump ? fresh(rng) : leaf->current.toDouble() + step(rng)));
    model.env.propagate();
  };
  for (int warm = 0; warm < 1000; ++warm) move();
  const std::int64_t before = bench_support::allocationCount;
  for (auto _ : state) move();
  state.counters["allocs/move"] =
      static_cast<double>(bench_support::allocationCount - before) / static_cast<double>(state.iterations());
  // Moves that sorted or selected from scratch (they draw pivots), counted
  // over a run of their own.
  int selections = 0;
  for (int i = 0; i < 2000; ++i) {
    const Tarvik_Impl::RandomEngine generator = Tarvik_Impl::globalGenerator;
    move();
    selections += generator != Tarvik_Impl::globalGenerator ? 1 : 0;
  }
  state.counters["selections/move"] = selections / 2000.0;
}

void full(benchmark::State& state, Kind kind, int k) {
  Model model(kind, static_cast<int>(state.range(0)), k);
  for (auto _ : state) model.sorting->recompute();
}

void FloatSortingMove(benchmark::State& state) { moves(state, Kind::real, state.range(1) != 0, 0); }
void IntSortingMove(benchmark::State& state) { moves(state, Kind::integer, state.range(1) != 0, 0); }
void FloatSortingFull(benchmark::State& state) { full(state, Kind::real, 0); }
void IntSortingFull(benchmark::State& state) { full(state, Kind::integer, 0); }
void PartialSortingMove(benchmark::State& state) {
  moves(state, Kind::partial, true, static_cast<int>(state.range(1)));
}
void PartialSortingFull(benchmark::State& state) { full(state, Kind::partial, static_cast<int>(state.range(1))); }

}  // namespace

BENCHMARK(FloatSortingMove)->ArgsProduct({{1000, 10000, 100000}, {0, 1}});
BENCHMARK(IntSortingMove)->ArgsProduct({{10000}, {0, 1}});
BENCHMARK(FloatSortingFull)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(IntSortingFull)->Arg(10000);
BENCHMARK(PartialSortingMove)->ArgsProduct({{1000, 10000, 100000}, {10, 100}});
BENCHMARK(PartialSortingFull)->ArgsProduct({{10000}, {10, 100}});
