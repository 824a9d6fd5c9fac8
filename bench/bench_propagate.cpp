// Cost of one incremental change: set a leaf, drain the queue.
//   WideComposite/n  one leaf changes under one composite over n leaves (flat in n)
//   Chain/d          the change travels through d composites
//   BalancedTree/n   binary tree over n leaves (log2 n composites per change)
// The counter allocs/change counts heap allocations inside the timed loop.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "core/env.h"

namespace {
std::int64_t allocationCount = 0;
}

// Counting replacement of the global allocator; GCC cannot see that the
// matching delete below frees what this new took from malloc.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  ++allocationCount;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using DataStructures::Value;
using Tarvik_Impl::CompositeTerm;
using Tarvik_Impl::Env;
using Tarvik_Impl::MutableData;
using Tarvik_Impl::Term;

// Folds the changed operands into a running sum (full pass when forced or
// after re-attachment), the way the collection terms work.
class IncrementalSum : public CompositeTerm {
 public:
  IncrementalSum(Env* env, std::vector<Term*> ops) : CompositeTerm(env, std::move(ops), Value(0L)) {
    initValue(update(true));
  }
  Value update(bool force) override {
    if (force || refreshState == 1) {
      total = Value(0L);
      for (const int p : activeOperands) total += operands[p]->current;
      refreshState = 0;
    } else {
      for (const int p : changedPositions) total += Value::difference(operands[p]->current, operands[p]->previous);
    }
    changedPositions.clear();
    storeValue(total);
    if (!force) notifyChange();
    return current;
  }
  Value recompute() override {
    update(true);
    notifyChange();
    return current;
  }

 private:
  Value total;
};

// Sets leaves[pick(k)] to a new value and drains, once per iteration.
template <class Pick>
void runChanges(benchmark::State& state, Env& env, const std::vector<MutableData*>& leaves, Pick pick) {
  env.prepare();
  long k = 1;
  for (int warm = 0; warm < 1000; ++warm, ++k) {  // let containers reach their working size
    leaves[pick(k)]->setValue(Value(k));
    env.propagate();
  }
  const std::int64_t before = allocationCount;
  for (auto _ : state) {
    leaves[pick(k)]->setValue(Value(k));
    env.propagate();
    ++k;
  }
  state.counters["allocs/change"] =
      static_cast<double>(allocationCount - before) / static_cast<double>(state.iterations());
}

std::vector<MutableData*> makeLeaves(Env& env, int n) {
  std::vector<MutableData*> leaves;
  leaves.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) leaves.push_back(new MutableData(&env, 0, Value(0L)));
  return leaves;
}

void WideComposite(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Env env(nullptr, nullptr, false);
  const std::vector<MutableData*> leaves = makeLeaves(env, n);
  new IncrementalSum(&env, std::vector<Term*>(leaves.begin(), leaves.end()));
  // A large odd stride visits the leaves in scattered order.
  runChanges(state, env, leaves, [n](long k) { return static_cast<std::size_t>((k * 7919) % n); });
}
BENCHMARK(WideComposite)->RangeMultiplier(10)->Range(1000, 1000000);

// The same with the leaves visited in memory order: separates the cost of the
// algorithm from cache and TLB misses on a model larger than the caches.
void WideCompositeSequential(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Env env(nullptr, nullptr, false);
  const std::vector<MutableData*> leaves = makeLeaves(env, n);
  new IncrementalSum(&env, std::vector<Term*>(leaves.begin(), leaves.end()));
  runChanges(state, env, leaves, [n](long k) { return static_cast<std::size_t>(k % n); });
}
BENCHMARK(WideCompositeSequential)->RangeMultiplier(10)->Range(1000, 1000000);

void Chain(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  Env env(nullptr, nullptr, false);
  const std::vector<MutableData*> leaves = makeLeaves(env, 1);
  Term* below = leaves[0];
  for (int i = 0; i < depth; ++i) below = new IncrementalSum(&env, {below});
  runChanges(state, env, leaves, [](long) { return std::size_t{0}; });
  state.counters["per composite"] =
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
    for (std::size_t i = 0; i + 1 < layer.size(); i += 2) above.push_back(new IncrementalSum(&env, {layer[i], layer[i + 1]}));
    if (layer.size() % 2 == 1) above.push_back(layer.back());
    layer.swap(above);
  }
  runChanges(state, env, leaves, [n](long k) { return static_cast<std::size_t>((k * 7919) % n); });
}
BENCHMARK(BalancedTree)->RangeMultiplier(16)->Range(1 << 8, 1 << 20);

}  // namespace
