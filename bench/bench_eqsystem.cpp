// A sparse equation system of 10^4 unknowns (tridiagonal, diagonally
// dominant) with one right-hand side: a change of one right-hand-side
// component (one solve with the kept factorisation) against a change of one
// matrix entry between two non-zero values (a new numeric factorisation and
// a solve, no new sparsity analysis).
//   EQSystemRhsChange     one right-hand-side component
//   EQSystemMatrixChange  one diagonal entry
#include <benchmark/benchmark.h>

#include <vector>

#include "core/data_terms.h"
#include "core/env.h"
#include "terms/structures/eqsystem.h"

namespace {

using DataStructures::Value;
using Tarvik_Impl::Env;
using Tarvik_Impl::MutableData;
using Tarvik_Impl::Term;

constexpr int n = 10000;

struct Model {
  Env env{nullptr, nullptr, false};
  std::vector<MutableData*> data;
  std::vector<int> diagonal;  // operand position of entry (i, i)
  Tarvik_Impl::LUFact* term;

  Model() {
    std::vector<int> rows, columns;
    auto entry = [&](int r, int c, double v) {
      rows.push_back(r);
      columns.push_back(c);
      data.push_back(new MutableData(&env, 0, Value(v)));
    };
    for (int i = 0; i < n; ++i) {
      if (i > 0) entry(i, i - 1, -1);
      diagonal.push_back(static_cast<int>(data.size()));
      entry(i, i, 4);
      if (i + 1 < n) entry(i, i + 1, -1);
    }
    for (int i = 0; i < n; ++i) data.push_back(new MutableData(&env, 0, Value(1.0 + i % 5)));
    term = new Tarvik_Impl::LUFact(&env, {data.begin(), data.end()}, n, 1, false, true, rows, columns);
    env.prepare();
  }
};

void EQSystemRhsChange(benchmark::State& state) {
  Model model;
  const std::size_t rhs = model.data.size() - n;
  long k = 0;
  for (auto _ : state) {
    const std::size_t i = rhs + static_cast<std::size_t>((k * 7919) % n);
    model.data[i]->setValue(Value(k % 2 == 0 ? 2.0 : 3.0));
    model.env.propagate();
    ++k;
  }
  if (model.term->status->current.toLong() != 1 || model.term->factorisations != 1)
    state.SkipWithError("not solved with the kept factorisation");
}

void EQSystemMatrixChange(benchmark::State& state) {
  Model model;
  long k = 0;
  for (auto _ : state) {
    const int p = model.diagonal[static_cast<std::size_t>((k * 7919) % n)];
    model.data[static_cast<std::size_t>(p)]->setValue(Value(k % 2 == 0 ? 5.0 : 4.0));
    model.env.propagate();
    ++k;
  }
  if (model.term->status->current.toLong() != 1 || model.term->analyses != 1)
    state.SkipWithError("not solved, or analysed again");
}

BENCHMARK(EQSystemRhsChange)->Unit(benchmark::kMicrosecond);
BENCHMARK(EQSystemMatrixChange)->Unit(benchmark::kMicrosecond);

}  // namespace
