// The 0/1 knapsack of bench_knapsack written in Python with env.sum and
// solved by maximize_det, side by side with the hand-written single-flip
// search over the same instance, which makes as many moves as the engine
// made evaluations. The program embeds the interpreter and imports the
// module from the build; model building is outside the timed part, the
// Python call of maximize_det inside it.
//
// Counters as in bench_knapsack: engine_evals_per_s, hand_moves_per_s and
// their ratio, plus the nanoseconds per evaluation or move behind them.
// SetAgainstGet times x.set_value (which evaluates the model) against
// x.get_value on one item of the same model, in interleaved chunks of which
// each side keeps its fastest: set_ns, get_ns and their ratio.
#include <pybind11/stl.h>

#include <cstdint>

#include <benchmark/benchmark.h>

#include "bench/embedded_python.h"
#include "bench/knapsack_model.h"

namespace py = pybind11;

namespace {

// The model as a modeller writes it; the report interval keeps the progress
// lines out of the timed part.
const char* const kModel = R"(
import time
import uptarvik

def knapsack(weights, values, capacity):
    env = uptarvik.Env()
    x = [env.ordinal(0, 1, 0) for _ in weights]
    env.enforce_leq(env.sum([w * xi for w, xi in zip(weights, x)]), capacity, "capacity")
    env.set_report(1e12)
    return env, env.sum([v * xi for v, xi in zip(values, x)]), x

def set_against_get(weights, values, capacity, chunks, steps):
    env, objective, x = knapsack(weights, values, capacity)
    item = x[len(x) // 2]
    best_set = best_get = float("inf")
    for _ in range(chunks):
        t0 = time.thread_time_ns()
        for i in range(steps):
            item.set_value(i & 1)
        best_set = min(best_set, time.thread_time_ns() - t0)
        t0 = time.thread_time_ns()
        for i in range(steps):
            item.get_value()
        best_get = min(best_get, time.thread_time_ns() - t0)
    env.end()
    return best_set / steps, best_get / steps
)";

py::dict& modelScope() { return embeddedScope(kModel); }

py::object modelBuilder() { return modelScope()["knapsack"]; }

void FromPython(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const long steps = state.range(1);
  const knapsack_bench::Instance k = knapsack_bench::instance(n);
  py::object knapsack = modelBuilder();
  knapsack_bench::sideBySide(state, k, [&] {
    py::tuple model = knapsack(k.weight, k.value, k.capacity);
    py::object env = model[0];
    const auto before = env.attr("get_number_evaluations")().cast<std::int64_t>();
    const double t0 = knapsack_bench::threadSeconds();
    benchmark::DoNotOptimize(env.attr("maximize_det")(model[1], steps).cast<double>());
    const double t1 = knapsack_bench::threadSeconds();
    const auto made = env.attr("get_number_evaluations")().cast<std::int64_t>() - before;
    env.attr("end")();
    return knapsack_bench::EngineRun{t1 - t0, made};
  });
}

void SetAgainstGet(benchmark::State& state) {
  const knapsack_bench::Instance k = knapsack_bench::instance(static_cast<int>(state.range(0)));
  py::object measure = modelScope()["set_against_get"];
  double setNs = 0.0, getNs = 0.0;
  for (auto _ : state) {
    const py::tuple t = measure(k.weight, k.value, k.capacity, 20, 2000);
    setNs = t[0].cast<double>();
    getNs = t[1].cast<double>();
  }
  state.counters["set_ns"] = setNs;
  state.counters["get_ns"] = getNs;
  state.counters["ratio"] = setNs / getNs;
}

BENCHMARK(FromPython)
    ->ArgNames({"n", "steps"})
    ->Args({100, 20000})
    ->Args({1000, 20000})
    ->Args({10000, 20000})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

BENCHMARK(SetAgainstGet)->ArgName("n")->Arg(10000)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
