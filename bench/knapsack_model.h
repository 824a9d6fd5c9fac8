// The 0/1 knapsack of the side-by-side benchmarks: the instance, a
// hand-written single-flip local search over it, and the loop that sets an
// engine's evaluations beside the hand-written search's moves.
#pragma once

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

namespace knapsack_bench {

struct Instance {
  std::vector<long> weight;
  std::vector<long> value;
  long capacity = 0;
};

inline Instance instance(int n) {
  std::mt19937 rng(static_cast<unsigned>(n));
  std::uniform_int_distribution<long> w(1, 100), v(1, 100);
  Instance k;
  long total = 0;
  for (int i = 0; i < n; ++i) {
    k.weight.push_back(w(rng));
    k.value.push_back(v(rng));
    total += k.weight.back();
  }
  k.capacity = total / 3;
  return k;
}

// Single-flip local search with a linear overload penalty, accepting moves
// that do not worsen the score; returns the best feasible value so the work
// cannot be optimised away. It draws its items from a 32-bit Mersenne
// Twister like the engine, so the ratio is overhead beyond the draws.
inline long handSearch(const Instance& k, std::int64_t moves, std::uint32_t seed) {
  const int n = static_cast<int>(k.weight.size());
  std::vector<unsigned char> x(static_cast<std::size_t>(n), 0);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> item(0, n - 1);
  long weight = 0, value = 0, best = 0;
  const long penalty = 101;
  auto score = [&](long w, long v) { return v - penalty * std::max(0L, w - k.capacity); };
  long current = score(weight, value);
  for (std::int64_t m = 0; m < moves; ++m) {
    const int i = item(rng);
    const long sign = x[i] ? -1 : 1;
    const long w = weight + sign * k.weight[i];
    const long v = value + sign * k.value[i];
    const long candidate = score(w, v);
    if (candidate >= current) {
      x[i] ^= 1;
      weight = w;
      value = v;
      current = candidate;
      if (weight <= k.capacity && value > best) best = value;
    }
  }
  return best;
}

// CPU seconds of the calling thread: other work on a busy machine does not
// count on either side.
inline double threadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// One engine run: the thread's CPU seconds of its timed part and the evaluations it made.
struct EngineRun {
  double seconds = 0.0;
  std::int64_t evaluations = 0;
};

// The loop of a side-by-side benchmark: each iteration makes one engine run
// (`run()`, which times only its search) and then the hand-written search
// with as many moves, timed here. Counters: evaluations per run, nanoseconds
// per evaluation or move, evaluations and moves per second, and the ratio of
// the two times.
template <class Run>
void sideBySide(benchmark::State& state, const Instance& k, Run run) {
  double engineSeconds = 0.0, handSeconds = 0.0;
  std::int64_t evaluations = 0;
  for (auto _ : state) {
    const EngineRun e = run();
    const double t0 = threadSeconds();
    benchmark::DoNotOptimize(handSearch(k, e.evaluations, 12177u));
    const double t1 = threadSeconds();
    engineSeconds += e.seconds;
    handSeconds += t1 - t0;
    evaluations += e.evaluations;
    state.SetIterationTime(e.seconds);
  }
  const double evals = static_cast<double>(evaluations);
  state.counters["evaluations"] = benchmark::Counter(evals, benchmark::Counter::kAvgIterations);
  state.counters["engine_ns_per_eval"] = 1e9 * engineSeconds / evals;
  state.counters["hand_ns_per_move"] = 1e9 * handSeconds / evals;
  state.counters["engine_evals_per_s"] = evals / engineSeconds;
  state.counters["hand_moves_per_s"] = evals / handSeconds;
  state.counters["ratio"] = engineSeconds / handSeconds;
}

}  // namespace knapsack_bench
