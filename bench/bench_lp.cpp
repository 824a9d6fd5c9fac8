// An LP term of 50 columns and 30 covering rows: one changed cost or column
// bound, re-solved warm from the solver's basis, against a full rebuild of
// the same LP after the same change.
//   LPWarm/kind    kind 0 a cost, 1 a column's upper bound
//   LPRebuild/kind the same change, then a rebuild and cold solve
#include <benchmark/benchmark.h>

#include <vector>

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

BENCHMARK(LPWarm)->Arg(0)->Arg(1);
BENCHMARK(LPRebuild)->Arg(0)->Arg(1);

}  // namespace
