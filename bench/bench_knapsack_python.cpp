// The 0/1 knapsack of bench_knapsack written in Python with env.sum and
// solved by maximize_det, side by side with the hand-written single-flip
// search over the same instance, which makes as many moves as the engine
// made evaluations. The program embeds the interpreter and imports the
// module from the build; model building is outside the timed part, the
// Python call of maximize_det inside it.
//
// Counters as in bench_knapsack: engine_evals_per_s, hand_moves_per_s and
// their ratio, plus the nanoseconds per evaluation or move behind them.
#include <pybind11/embed.h>
#include <pybind11/stl.h>

#include <chrono>
#include <cstdint>

#include <benchmark/benchmark.h>

#include "bench/knapsack_model.h"

namespace py = pybind11;

namespace {

// The model as a modeller writes it; the report interval keeps the progress
// lines out of the timed part.
const char* const kModel = R"(
import uptarvik

def knapsack(weights, values, capacity):
    env = uptarvik.Env()
    x = [env.ordinal(0, 1, 0) for _ in weights]
    env.enforce_leq(env.sum([w * xi for w, xi in zip(weights, x)]), capacity, "capacity")
    env.set_report(1e12)
    return env, env.sum([v * xi for v, xi in zip(values, x)])
)";

// The interpreter lives until the process ends, with the module imported.
py::object modelBuilder() {
  static py::scoped_interpreter* interpreter = new py::scoped_interpreter();
  static py::object builder = [] {
    py::module_::import("sys").attr("path").attr("insert")(0, UPTARVIK_MODULE_DIR);
    py::dict scope;
    py::exec(kModel, scope);
    return py::object(scope["knapsack"]);
  }();
  (void)interpreter;
  return builder;
}

void FromPython(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const long steps = state.range(1);
  const knapsack_bench::Instance k = knapsack_bench::instance(n);
  py::object knapsack = modelBuilder();
  knapsack_bench::sideBySide(state, k, [&] {
    py::tuple model = knapsack(k.weight, k.value, k.capacity);
    py::object env = model[0];
    const auto before = env.attr("get_number_evaluations")().cast<std::int64_t>();
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(env.attr("maximize_det")(model[1], steps).cast<double>());
    const auto t1 = std::chrono::steady_clock::now();
    const auto made = env.attr("get_number_evaluations")().cast<std::int64_t>() - before;
    env.attr("end")();
    return knapsack_bench::EngineRun{std::chrono::duration<double>(t1 - t0).count(), made};
  });
}

BENCHMARK(FromPython)
    ->ArgNames({"n", "steps"})
    ->Args({10000, 20000})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace
