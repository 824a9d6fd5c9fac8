// Cost of one move under a multi-objective target over n objectives, each a
// decision variable: set one variable, drain the queue. The target's sum and
// minimum over the n scores see one changed operand per move, so the time
// should grow far slower than n. The counter allocs/change counts heap
// allocations inside the timed loop.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/allocation_counter.h"

#include "api/handles.h"
#include "api/multi_objective.h"
#include "core/env.h"
#include "core/variables.h"

namespace {

void Move(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Tarvik::Env env;
  Tarvik::MultiObjectiveRequest request;
  std::vector<Tarvik_Impl::VariableTerm*> variables;
  for (int i = 0; i < n; ++i) {
    request.objectives.push_back(env.continuous(-10, 20, 5.0));
    variables.push_back(static_cast<Tarvik_Impl::VariableTerm*>(request.objectives.back().wrapper()->term));
    const bool maximised = i % 2 == 0;
    request.fair.push_back(maximised ? 0 : 10);
    request.excellent.push_back(maximised ? 10 : 0);
    request.directionMax.push_back(maximised);
  }
  Tarvik::buildMultiObjectiveTarget(env, request, "bench");
  Tarvik_Impl::Env& e = env.impl();
  e.prepare();
  e.propagateScenarios(false);
  long k = 0;
  // Values cycle through every piece of the score: below fair, between, beyond.
  const double values[] = {-5.0, 2.5, 7.5, 15.0, 0.5};
  auto move = [&] {
    variables[static_cast<std::size_t>(k % n)]->setValue(values[k % 5]);
    e.propagate();
    ++k;
  };
  bench_support::timeMoves(state, move);
  env.end();
}

}  // namespace

BENCHMARK(Move)->Arg(8)->Arg(64)->Arg(512)->Arg(4096);
