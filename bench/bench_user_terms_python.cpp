// One evaluation of a user-defined term through the engine against a direct
// Python call of the same evaluator. The program embeds the interpreter and
// imports the module from the build; every timed loop runs in Python, so
// the three sides pay the same interpreter loop:
//   Direct        ev.evaluate(values) with a list of n floats
//   ThroughEngine x.set_value(v): one full evaluation of the user term over
//                 n inputs (the evaluator says it is not incremental)
//   PlainSum      x.set_value(v) with a sum over the same inputs in place of
//                 the user term: the cost of the assignment and propagation
// ns_per_call is the time of one loop step, on the CPU clock of the thread
// so that other work on the machine does not count. The overhead of the
// trampoline is ThroughEngine - PlainSum - Direct.
#include <pybind11/stl.h>

#include <utility>

#include <benchmark/benchmark.h>

#include "bench/embedded_python.h"

namespace py = pybind11;

namespace {

const char* const kSetup = R"(
import time
import uptarvik

class Sum(uptarvik.UserEvalTerm):
    def evaluate(self, values):
        return sum(values)

    def incremental(self):
        return False

def model(n, user_term):
    env = uptarvik.Env()
    xs = [env.continuous(-1e9, 1e9, 1.0) for _ in range(n)]
    term = env.user_defined_term(xs, Sum()) if user_term else env.sum(xs)
    return env, xs[0], term

def direct(n, repeats):
    ev, values = Sum(), [1.0] * n
    t0 = time.thread_time()
    for _ in range(repeats):
        ev.evaluate(values)
    return time.thread_time() - t0

def assignments(n, repeats, user_term):
    env, x, term = model(n, user_term)
    t0 = time.thread_time()
    for i in range(repeats):
        x.set_value(float(i & 1))
    elapsed = time.thread_time() - t0
    assert term.get_value() == n - 1 + float((repeats - 1) & 1)
    env.end()
    return elapsed

def paired(n, chunks, steps):
    # The three loops take turns in short chunks and each keeps its fastest
    # chunk, so a busy machine weighs on all of them alike.
    user, plain = model(n, True), model(n, False)
    ev, values = Sum(), [1.0] * n
    best = [float("inf")] * 3
    for _ in range(chunks):
        for side, (env, x, term) in enumerate((user, plain)):
            t0 = time.thread_time_ns()
            for i in range(steps):
                x.set_value(float(i & 1))
            best[side] = min(best[side], time.thread_time_ns() - t0)
        t0 = time.thread_time_ns()
        for _ in range(steps):
            ev.evaluate(values)
        best[2] = min(best[2], time.thread_time_ns() - t0)
    user[0].end()
    plain[0].end()
    return (best[0] - best[1]) / steps, best[2] / steps
)";

py::dict& scope() { return embeddedScope(kSetup); }

constexpr int kRepeats = 2000;

template <class Run>
void timed(benchmark::State& state, Run run) {
  double total = 0.0;
  for (auto _ : state) {
    const double seconds = run(static_cast<int>(state.range(0)));
    total += seconds;
    state.SetIterationTime(seconds);
  }
  state.counters["ns_per_call"] = total * 1e9 / (static_cast<double>(state.iterations()) * kRepeats);
}

void Direct(benchmark::State& state) {
  py::object f = scope()["direct"];
  timed(state, [&](int n) { return f(n, kRepeats).cast<double>(); });
}

void ThroughEngine(benchmark::State& state) {
  py::object f = scope()["assignments"];
  timed(state, [&](int n) { return f(n, kRepeats, true).cast<double>(); });
}

void PlainSum(benchmark::State& state) {
  py::object f = scope()["assignments"];
  timed(state, [&](int n) { return f(n, kRepeats, false).cast<double>(); });
}

// One evaluation through the engine (ThroughEngine - PlainSum) against the
// direct call, from interleaved chunks: engine_ns, direct_ns and their ratio.
void Paired(benchmark::State& state) {
  py::object f = scope()["paired"];
  double engine = 0.0, direct = 0.0;
  for (auto _ : state) {
    const auto times = f(static_cast<int>(state.range(0)), 300, 100).cast<std::pair<double, double>>();
    engine = times.first;
    direct = times.second;
  }
  state.counters["engine_ns"] = engine;
  state.counters["direct_ns"] = direct;
  state.counters["ratio"] = engine / direct;
}

BENCHMARK(Paired)->ArgName("n")->Arg(1)->Arg(10)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Direct)->ArgName("n")->Arg(1)->Arg(10)->Arg(100)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(ThroughEngine)->ArgName("n")->Arg(1)->Arg(10)->Arg(100)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(PlainSum)->ArgName("n")->Arg(1)->Arg(10)->Arg(100)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
