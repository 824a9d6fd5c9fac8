// Cost of one operand change under one aggregate of n decision variables,
// built with the Env methods and changed the way the search changes it: one
// variable set and the model evaluated incrementally through the evaluation
// interface (the aggregate is the score).
//   Sum/n/o, Mean/n/o, Variance/n/o  a variable gets a new value
//   Max/n/o  variable 0 holds the maximum; the changed one stays below it
// o = 0: the variables change in scattered order, so from 10^4 operands on
// the time also carries cache misses; o = 1: in creation order, which
// leaves them out and shows the work itself, flat in n.
// The counter allocs/change counts heap allocations inside the timed loop.
//
// ConditionalMean/n, ConditionalVariance/n, ConditionalMax/n: one aggregate
// per part of a 40-part partition of n items, each over the items' values
// and counting those in its part; one random item moves to a random part
// and the model propagates. The cost per move should not depend on n. The
// second argument, when not 0, confines the moves to that many first items,
// which keeps the touched memory in cache whatever n is.
#include <benchmark/benchmark.h>

#include "bench/allocation_counter.h"

#include <cstdint>
#include <random>
#include <vector>

#include "api/conditions.h"
#include "api/handles.h"
#include "core/env.h"
#include "core/operators.h"
#include "core/variables.h"
#include "terms/structures/partitions.h"

namespace {

using Tarvik::Term;
using Aggregate = Term (Tarvik::Env::*)(const std::vector<Term>&);

// Variable k of a run, never variable 0: scattered by a large odd stride,
// or in order.
int pick(long k, int n, bool inOrder) { return static_cast<int>(1 + (inOrder ? k : k * 7919) % (n - 1)); }

void changes(benchmark::State& state, Aggregate aggregate, double first) {
  const int n = static_cast<int>(state.range(0));
  const bool inOrder = state.range(1) == 1;
  Tarvik::Env env;
  std::vector<Term> x;
  x.reserve(static_cast<std::size_t>(n));
  std::vector<double> point;
  for (int i = 0; i < n; ++i) {
    point.push_back(i == 0 ? first : 0.25 * (i % 7));
    x.push_back(env.continuous(-10, 10, point.back()));
  }
  Term score = (env.*aggregate)(x);
  Tarvik_Impl::Env& e = env.impl();
  e.search.score = e.search.objective = score.wrapper();
  e.prepare();
  e.evaluate(point.data(), true, false, false);
  auto next = [](long k) { return 0.5 * static_cast<double>(k % 13) - 3.0; };
  long k = 1;
  for (int warm = 0; warm < 1000; ++warm, ++k)  // let containers reach their working size
    e.evaluateChange(pick(k, n, inOrder), -1, true, false, false, next(k), 0.0);
  const std::int64_t before = bench_support::allocationCount;
  for (auto _ : state) {
    benchmark::DoNotOptimize(e.evaluateChange(pick(k, n, inOrder), -1, true, false, false, next(k), 0.0));
    ++k;
  }
  state.counters["allocs/change"] =
      static_cast<double>(bench_support::allocationCount - before) / static_cast<double>(state.iterations());
  env.end();
}

void Sum(benchmark::State& state) { changes(state, &Tarvik::Env::sum, 0.0); }
void Mean(benchmark::State& state) { changes(state, &Tarvik::Env::mean, 0.0); }
void Variance(benchmark::State& state) { changes(state, &Tarvik::Env::variance, 0.0); }
void Max(benchmark::State& state) { changes(state, &Tarvik::Env::max, 9.0); }

BENCHMARK(Sum)->ArgsProduct({{100, 10000, 1000000}, {0, 1}});
BENCHMARK(Mean)->ArgsProduct({{100, 10000, 1000000}, {0, 1}});
BENCHMARK(Variance)->ArgsProduct({{100, 10000, 1000000}, {0, 1}});
BENCHMARK(Max)->ArgsProduct({{100, 10000, 1000000}, {0, 1}});

using Conditional = Term (Tarvik::Env::*)(const std::vector<Term>&, const Tarvik::Partition&, int);

constexpr int parts = 40;

void moves(benchmark::State& state, Conditional aggregate) {
  const int n = static_cast<int>(state.range(0));
  const int moved = state.range(1) > 0 ? static_cast<int>(state.range(1)) : n;
  Tarvik::Env env;
  Tarvik_Impl::Env& e = env.impl();
  Tarvik::Partition p = env.partition(parts, n);
  std::vector<Term> values;
  values.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
    values.emplace_back(Tarvik_Impl::makeConstant(&e, DataStructures::Value(0.25 * ((i * 7919L) % 1000))));
  std::vector<Term> perPart;
  for (int k = 0; k < parts; ++k) perPart.push_back((env.*aggregate)(values, p, k));
  const std::vector<Tarvik_Impl::VariableTerm*>& items = p.wrapper()->partition->itemVariables;
  e.prepare();
  e.propagate();
  std::mt19937 random(7);
  auto move = [&] {
    items[random() % static_cast<unsigned>(moved)]->setValue(static_cast<double>(random() % parts));
    e.propagate();
  };
  for (int warm = 0; warm < 10000; ++warm) move();
  const std::int64_t before = bench_support::allocationCount;
  for (auto _ : state) move();
  state.counters["allocs/move"] =
      static_cast<double>(bench_support::allocationCount - before) / static_cast<double>(state.iterations());
  benchmark::DoNotOptimize(perPart[0].wrapper()->term->current);
  env.end();
}

void ConditionalMean(benchmark::State& state) { moves(state, &Tarvik::Env::mean_if); }
void ConditionalVariance(benchmark::State& state) { moves(state, &Tarvik::Env::variance_if); }
void ConditionalMax(benchmark::State& state) { moves(state, &Tarvik::Env::max_if); }

BENCHMARK(ConditionalMean)->ArgsProduct({{1000, 10000, 100000}, {0, 1000}});
BENCHMARK(ConditionalVariance)->ArgsProduct({{1000, 10000, 100000}, {0, 1000}});
BENCHMARK(ConditionalMax)->ArgsProduct({{1000, 10000, 100000}, {0, 1000}});

}  // namespace
