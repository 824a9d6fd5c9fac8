// An LP term of 50 columns and 30 covering rows: one changed cost or column
// bound, re-solved warm from the solver's basis, against a full rebuild of
// the same LP after the same change.
//   LPWarm/kind    kind 0 a cost, 1 a column's upper bound
//   LPRebuild/kind the same change, then a rebuild and cold solve
// A unit commitment whose LPs are infeasible more often than not:
//   LPDispatchSwitch  one unit switched in one hour, the hour's LP re-solved;
//                     allocs/change counts heap allocations per re-solve
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "bench/allocation_counter.h"

#include "core/data_terms.h"
#include "core/env.h"
#include "terms/structures/lp.h"

namespace {

using DataStructures::Value;
using Tarvik_Impl::Env;
using Tarvik_Impl::MutableData;
using Tarvik_Impl::Term;

constexpr int columns = 50;
constexpr int rows = 30;

// min c x with A x >= b and x in [0, 10]: positive costs, a matrix with
// about half its entries in (0, 1], every row coverable.
struct Model {
  Env env{nullptr, nullptr, false};
  std::vector<MutableData*> data;
  Tarvik_Impl::LP* lp;

  Model() {
    auto add = [&](double v) { data.push_back(new MutableData(&env, 0, Value(v))); };
    for (int j = 0; j < columns; ++j) add(1 + (j * 37) % 11);
    for (int j = 0; j < columns; ++j) {
      add(0);
      add(10);
    }
    for (int i = 0; i < rows; ++i) {
      add(5 + i % 7);
      add(1e20);
    }
    for (int i = 0; i < rows; ++i)
      for (int j = 0; j < columns; ++j) add((i * 31 + j * 17) % 2 == 0 ? 0.1 + ((i + j) % 10) / 10.0 : 0);
    std::vector<Term*> operands(data.begin(), data.end());
    lp = new Tarvik_Impl::LP(&env, operands, columns, rows, false, false);
    env.prepare();
  }

  // Change k of a run: a cost or an upper bound of a scattered column, moved
  // away (k even) and back (k odd).
  void change(long k, int kind) {
    const int j = static_cast<int>((k / 2 * 7) % columns);
    const bool up = k % 2 == 0;
    if (kind == 0)
      data[static_cast<std::size_t>(j)]->setValue(Value(up ? 12.0 : 1.0 + (j * 37) % 11));
    else
      data[static_cast<std::size_t>(columns + 2 * j + 1)]->setValue(Value(up ? 1.0 : 10.0));
  }
};

void LPWarm(benchmark::State& state) {
  Model model;
  long k = 0;
  for (auto _ : state) {
    model.change(k++, static_cast<int>(state.range(0)));
    model.env.propagate();
  }
  if (model.lp->solutionStatus->current.toLong() != 1) state.SkipWithError("the LP is not optimal");
}

void LPRebuild(benchmark::State& state) {
  Model model;
  long k = 0;
  for (auto _ : state) {
    model.change(k++, static_cast<int>(state.range(0)));
    model.lp->recompute();
  }
  if (model.lp->solutionStatus->current.toLong() != 1) state.SkipWithError("the LP is not optimal");
}

// Six units over 24 hours, one LP term per hour: the dispatch meets the
// hour's demand exactly, each unit between its least and most output while it
// is on and at 0 while off. A step switches one unit in one hour, as a search
// move does; too little output or too much at the least makes the hour's LP
// infeasible, and every infeasible verdict is checked by a second run.
void LPDispatchSwitch(benchmark::State& state) {
  const double least[] = {150, 150, 20, 20, 25, 20}, most[] = {455, 455, 130, 130, 162, 80},
               cost[] = {16.19, 17.26, 16.6, 16.5, 19.7, 22.26};
  constexpr int units = 6, hours = 24;
  Env env{nullptr, nullptr, false};
  std::vector<std::vector<MutableData*>> bounds(hours);
  std::vector<Tarvik_Impl::LP*> lps;
  for (int t = 0; t < hours; ++t) {
    std::vector<Term*> operands;
    auto add = [&](double v) {
      auto* d = new MutableData(&env, 0, Value(v));
      operands.push_back(d);
      return d;
    };
    for (int g = 0; g < units; ++g) add(cost[g]);
    for (int g = 0; g < units; ++g) {
      bounds[static_cast<std::size_t>(t)].push_back(add(least[g]));
      bounds[static_cast<std::size_t>(t)].push_back(add(most[g]));
    }
    const double demand = 700 + 700 * (t < 12 ? t : 23 - t) / 11.0;
    add(demand);
    add(demand);
    for (int g = 0; g < units; ++g) add(1);
    lps.push_back(new Tarvik_Impl::LP(&env, operands, units, 1, false, false));
  }
  env.prepare();
  std::vector<char> on(hours * units, 1);
  std::mt19937 random(1);
  long infeasible = 0, solves = 0;
  auto move = [&] {
    const int t = static_cast<int>(random() % hours), g = static_cast<int>(random() % units);
    char& running = on[static_cast<std::size_t>(t * units + g)];
    running = static_cast<char>(!running);
    auto& b = bounds[static_cast<std::size_t>(t)];
    b[static_cast<std::size_t>(2 * g)]->setValue(Value(running ? least[g] : 0.0));
    b[static_cast<std::size_t>(2 * g + 1)]->setValue(Value(running ? most[g] : 0.0));
    env.propagate();
    infeasible += lps[static_cast<std::size_t>(t)]->solutionStatus->current.toLong() == 0 ? 1 : 0;
    ++solves;
  };
  bench_support::timeMoves(state, move);
  state.counters["infeasible"] = static_cast<double>(infeasible) / static_cast<double>(solves);
}

BENCHMARK(LPWarm)->Arg(0)->Arg(1);
BENCHMARK(LPDispatchSwitch);
BENCHMARK(LPRebuild)->Arg(0)->Arg(1);

}  // namespace
