// Costs of the containers and draws on the evaluation and search hot paths.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "core/containers.h"
#include "core/random.h"

namespace {

using DataStructures::IndexedHeap;
using DataStructures::IndexSet;

// Priorities shaped like evaluation levels: few distinct values, many ties.
std::vector<int> levels(std::int64_t n, int distinct) {
  std::mt19937 rng(1);
  std::vector<int> p(static_cast<std::size_t>(n));
  for (int& v : p) v = static_cast<int>(rng() % static_cast<unsigned>(distinct));
  return p;
}

// Push n then pop n; reported per operation (2n per iteration).
void BM_IntHeapPushNPopN(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  const std::vector<int> prio = levels(n, static_cast<int>(state.range(1)));
  IndexedHeap<int> h;
  for (auto _ : state) {
    for (std::int64_t i = 0; i < n; ++i) h.push(static_cast<int>(i), prio[static_cast<std::size_t>(i)]);
    while (h.size() > 0) {
      benchmark::DoNotOptimize(h.top().key);
      h.pop();
    }
  }
  state.SetItemsProcessed(state.iterations() * 2 * n);
}
BENCHMARK(BM_IntHeapPushNPopN)->ArgsProduct({{1000, 10000, 100000}, {30, 1 << 30}});

// Steady state: a heap of n nodes, one push and one pop per iteration.
void BM_IntHeapSteadyPushPop(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  const std::vector<int> prio = levels(n + 4096, 1 << 30);
  IndexedHeap<int> h;
  for (std::int64_t i = 0; i < n; ++i) h.push(static_cast<int>(i), prio[static_cast<std::size_t>(i)]);
  std::size_t next = 0;
  for (auto _ : state) {
    h.push(0, h.top().priority + prio[next] % 1000);
    h.pop();
    next = (next + 1) & 4095;
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_IntHeapSteadyPushPop)->Arg(1000)->Arg(100000);

// Insert k keys spread over a large set, then clear: cost follows k, not capacity.
void BM_IndexSetInsertClear(benchmark::State& state) {
  const int capacity = static_cast<int>(state.range(0));
  const int k = static_cast<int>(state.range(1));
  std::mt19937 rng(2);
  std::vector<int> keys(static_cast<std::size_t>(k));
  for (int& v : keys) v = static_cast<int>(rng() % static_cast<unsigned>(capacity));
  IndexSet s(capacity);
  for (auto _ : state) {
    for (int key : keys) s.insert(key);
    benchmark::DoNotOptimize(s.count());
    s.clear();
  }
  state.SetItemsProcessed(state.iterations() * k);
}
BENCHMARK(BM_IndexSetInsertClear)->ArgsProduct({{1000, 1000000}, {16, 1000}});

void BM_IndexSetInsertRemove(benchmark::State& state) {
  IndexSet s(1024);
  for (int i = 0; i < 512; ++i) s.insert(i * 2);
  unsigned key = 1;
  for (auto _ : state) {
    s.insert(static_cast<int>(key));
    s.remove(static_cast<int>((key * 7) & 1023));
    key = (key + 2) & 1023;
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_IndexSetInsertRemove);

void BM_UniformIntGate(benchmark::State& state) {
  Tarvik_Impl::seedGenerator(1);
  for (auto _ : state) benchmark::DoNotOptimize(Tarvik_Impl::uniformInt(10000));
}
BENCHMARK(BM_UniformIntGate);

void BM_UniformIntRange(benchmark::State& state) {
  Tarvik_Impl::seedGenerator(1);
  int hi = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Tarvik_Impl::uniformInt(3, hi));
    hi = (hi + 1) & 0xFFFF;
  }
}
BENCHMARK(BM_UniformIntRange);

void BM_UniformReal(benchmark::State& state) {
  Tarvik_Impl::seedGenerator(1);
  for (auto _ : state) benchmark::DoNotOptimize(Tarvik_Impl::uniformReal());
}
BENCHMARK(BM_UniformReal);

// Sorting and selecting scenario values: distinct values against two values
// and one value only (runs of equal keys, as 0/1 scenario outcomes give).
// Times run(values, ids) over fresh copies of n keys of `distinct` values.
template <class Run>
void overFreshKeys(benchmark::State& state, Run run) {
  const int n = static_cast<int>(state.range(0));
  const unsigned distinct = static_cast<unsigned>(state.range(1));
  std::mt19937 rng(3);
  std::vector<double> source(static_cast<std::size_t>(n));
  for (double& v : source) v = static_cast<double>(rng() % distinct);
  std::vector<double> values(source.size());
  std::vector<int> ids(source.size());
  for (auto _ : state) {
    state.PauseTiming();
    values = source;
    for (int i = 0; i < n; ++i) ids[static_cast<std::size_t>(i)] = i;
    state.ResumeTiming();
    run(values.data(), ids.data(), n);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_QuickSortByValue(benchmark::State& state) {
  overFreshKeys(state, [](double* values, int* ids, int n) { Tarvik_Impl::quickSortByValue(values, 0, n - 1, ids); });
}
BENCHMARK(BM_QuickSortByValue)->ArgsProduct({{1000, 10000, 100000}, {1u << 30, 2, 1}});

// The median, as a quantile over the scenario values takes it.
void BM_SelectKthByValue(benchmark::State& state) {
  overFreshKeys(state, [](double* values, int* ids, int n) {
    int id = -1;
    benchmark::DoNotOptimize(Tarvik_Impl::selectKth(values, n - 1, n / 2, ids, id));
  });
}
BENCHMARK(BM_SelectKthByValue)->ArgsProduct({{100000}, {1u << 30, 2, 1}});

}  // namespace
