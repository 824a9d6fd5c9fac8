// Cost of moving one item to another part of a 40-part partition, with
// Boolean terms on the item conditions (in part 0, in part 1) and a sum
// counting the items in part 0 behind them. The cost per move should not
// depend on the number of items: compare 1,000 / 10,000 / 100,000 items,
// moved at random among all items or among the first 1,000.
// The counter allocs/move counts heap allocations inside the timed loop;
// bytes/item is the heap the partition takes per item (its variables and
// item conditions), bytes/member the heap per Boolean term on them, and
// model bytes/item all of it once the model is evaluated.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <random>
#include <vector>

#include "bench/allocation_counter.h"

#include "core/binary.h"
#include "core/collections.h"
#include "core/env.h"
#include "core/variables.h"
#include "terms/structures/conditions.h"
#include "terms/structures/partitions.h"

namespace {

using Tarvik_Impl::Boolean;
using Tarvik_Impl::Env;
using Tarvik_Impl::Term;

constexpr int parts = 40;

// Heap bytes in use, small blocks and mapped ones alike.
double heapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd);
}

// range(1): the moves pick among the first that many items only, which
// keeps the touched memory in cache whatever the partition's size.
void MoveItem(benchmark::State& state) {
  const int items = static_cast<int>(state.range(0));
  const int moved = state.range(1) > 0 ? static_cast<int>(state.range(1)) : items;
  Env env(nullptr, nullptr, false);
  std::vector<Term*> inPartZero;
  inPartZero.reserve(static_cast<std::size_t>(items));
  const double empty = heapInUse();
  Tarvik_Impl::Partition* p = Tarvik_Impl::partition(env, parts, items, nullptr)->partition;
  const double built = heapInUse();
  for (int i = 0; i < items; ++i) {
    inPartZero.push_back(new Boolean(&env, p, i, 0));
    new Boolean(&env, p, i, 1);
  }
  state.counters["bytes/item"] = (built - empty) / items;
  state.counters["bytes/member"] = (heapInUse() - built) / (2.0 * items);
  auto* count = new Tarvik_Impl::Sum(&env, inPartZero);
  env.prepare();
  env.propagate();
  state.counters["model bytes/item"] = (heapInUse() - empty) / items;
  std::mt19937 random(7);
  auto move = [&] {
    const std::size_t i = random() % static_cast<unsigned>(moved);
    p->itemVariables[i]->setValue(static_cast<double>(random() % parts));
    env.propagate();
  };
  for (int warm = 0; warm < 10000; ++warm) move();
  const std::int64_t before = bench_support::allocationCount;
  for (auto _ : state) move();
  state.counters["allocs/move"] =
      static_cast<double>(bench_support::allocationCount - before) / static_cast<double>(state.iterations());
  benchmark::DoNotOptimize(count->current);
}

}  // namespace

BENCHMARK(MoveItem)->Args({1000, 0})->Args({10000, 0})->Args({100000, 0})->Args({10000, 1000})->Args({100000, 1000});
