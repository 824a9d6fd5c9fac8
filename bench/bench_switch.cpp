// Cost of one move under a switch condition whose cases are variables: n
// cases spread over n / 4 values (groups of about four), a Boolean on every
// case and a sum of them. Each step moves the condition or one case to a
// random value and propagates. The work per step (a group's cases, a few
// Booleans, one sum) does not depend on n; what grows with n is the memory
// the random steps touch. Compare 1,000 / 10,000 / 100,000 cases, with
// integer values (groups in an ordered map) and with reals (the tolerant kind).
// allocs/change counts heap allocations inside the timed loop.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "bench/allocation_counter.h"

#include "core/binary.h"
#include "core/collections.h"
#include "core/env.h"
#include "core/variables.h"
#include "terms/structures/conditions.h"

namespace {

using Tarvik_Impl::Env;
using Tarvik_Impl::Term;
using Tarvik_Impl::TermWrapper;
using Tarvik_Impl::VariableTerm;

// range(0): cases; range(1): 0 integer values, 1 reals.
void MoveConditionOrCase(benchmark::State& state) {
  const int cases = static_cast<int>(state.range(0));
  const bool reals = state.range(1) != 0;
  const int values = cases / 4;
  Env env(nullptr, nullptr, false);
  // A negative lower bound keeps the integer kind off the value table.
  const auto kind = reals ? Dialectic::Variable::Continuous : Dialectic::Variable::Ordinal;
  std::vector<TermWrapper*> terms;
  std::vector<VariableTerm*> variables;
  std::mt19937 random(3);
  for (int t = 0; t <= cases; ++t) {
    terms.push_back(env.addVariable(kind, false, -1, values, static_cast<double>(random() % values)));
    variables.push_back(static_cast<VariableTerm*>(terms.back()->term));
  }
  Tarvik_Impl::SwitchConditional* s = Tarvik_Impl::switchCondition(env, terms)->term;
  std::vector<Term*> booleans;
  booleans.reserve(static_cast<std::size_t>(cases));
  for (int c = 0; c < cases; ++c) booleans.push_back(new Tarvik_Impl::Boolean(&env, s, c));
  auto* count = new Tarvik_Impl::Sum(&env, booleans);
  env.prepare();
  env.propagateFull();
  auto move = [&] {
    // Half the steps move the condition, half one case.
    const std::size_t v = random() % 2 == 0 ? 0 : 1 + random() % static_cast<unsigned>(cases);
    variables[v]->setValue(static_cast<double>(random() % values));
    env.propagate();
  };
  bench_support::timeMoves(state, move);
  benchmark::DoNotOptimize(count->current);
}

}  // namespace

BENCHMARK(MoveConditionOrCase)
    ->ArgsProduct({{1000, 10000, 100000}, {0, 1}})
    ->ArgNames({"cases", "reals"});
