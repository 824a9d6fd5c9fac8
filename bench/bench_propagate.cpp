// Cost of one incremental change through the term graph: set a leaf, drain
// the queue.
//   Chain/d          the change travels through d unary terms (cost per term)
//   BalancedTree/n   binary difference terms over n leaves (log2 n terms per change)
// The flat case (one leaf under a collection of n leaves) is bench_sum.
// The counter allocs/change counts heap allocations inside the timed loop.
#include <benchmark/benchmark.h>

#include "bench/allocation_counter.h"

#include <vector>

#include "core/binary.h"
#include "core/env.h"
#include "core/unary.h"

namespace {

using DataStructures::Value;
using Tarvik_Impl::Binary;
using Tarvik_Impl::Env;
using Tarvik_Impl::MutableData;
using Tarvik_Impl::Term;
using Tarvik_Impl::Unary;

// Sets leaves[pick(k)] to a new value and drains, once per iteration.
template <class Pick>
void runChanges(benchmark::State& state, Env& env, const std::vector<MutableData*>& leaves, Pick pick) {
  env.prepare();
  long k = 1;
  for (int warm = 0; warm < 1000; ++warm, ++k) {  // let containers reach their working size
    leaves[pick(k)]->setValue(Value(k));
    env.propagate();
  }
  const std::int64_t before = bench_support::allocationCount;
  for (auto _ : state) {
    leaves[pick(k)]->setValue(Value(k));
    env.propagate();
    ++k;
  }
  state.counters["allocs/change"] =
      static_cast<double>(bench_support::allocationCount - before) / static_cast<double>(state.iterations());
}

std::vector<MutableData*> makeLeaves(Env& env, int n) {
  std::vector<MutableData*> leaves;
  leaves.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) leaves.push_back(new MutableData(&env, 0, Value(0L)));
  return leaves;
}

void Chain(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  Env env(nullptr, nullptr, false);
  const std::vector<MutableData*> leaves = makeLeaves(env, 1);
  Term* below = leaves[0];
  for (int i = 0; i < depth; ++i) below = new Unary(&env, Unary::Negation, below);
  runChanges(state, env, leaves, [](long) { return std::size_t{0}; });
  state.counters["per term"] =
      benchmark::Counter(static_cast<double>(depth), benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}
BENCHMARK(Chain)->RangeMultiplier(8)->Range(8, 4096);

void BalancedTree(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Env env(nullptr, nullptr, false);
  const std::vector<MutableData*> leaves = makeLeaves(env, n);
  std::vector<Term*> layer(leaves.begin(), leaves.end());
  while (layer.size() > 1) {
    std::vector<Term*> above;
    for (std::size_t i = 0; i + 1 < layer.size(); i += 2)
      above.push_back(new Binary(&env, Binary::Difference, layer[i], layer[i + 1]));
    if (layer.size() % 2 == 1) above.push_back(layer.back());
    layer.swap(above);
  }
  runChanges(state, env, leaves, [n](long k) { return static_cast<std::size_t>((k * 7919) % n); });
}
BENCHMARK(BalancedTree)->RangeMultiplier(16)->Range(1 << 8, 1 << 20);

}  // namespace
