// Cost of one move under an if-then-else term: set a leaf, drain the queue.
//   Flip         the condition flips each move (the branch link moves)
//   Selected     the selected branch changes
//   Unselected   the other branch changes (nothing to re-evaluate)
// The counter allocs/change counts heap allocations inside the timed loop.
#include <benchmark/benchmark.h>

#include "bench/allocation_counter.h"

#include "core/data_terms.h"
#include "core/env.h"
#include "core/unary.h"
#include "terms/indexing/if_term.h"

namespace {

using DataStructures::Value;
using Tarvik_Impl::Env;
using Tarvik_Impl::IfTerm;
using Tarvik_Impl::MutableData;
using Tarvik_Impl::Unary;

enum Moved { Condition, SelectedBranch, UnselectedBranch };

void run(benchmark::State& state, Moved moved) {
  Env env(nullptr, nullptr, false);
  auto* condition = new MutableData(&env, 0, Value(true));
  auto* then = new MutableData(&env, 0, Value(1.0));
  auto* otherwise = new MutableData(&env, 0, Value(2.0));
  auto* term = new IfTerm(&env, condition, then, otherwise);
  new Unary(&env, Unary::Negation, term);  // a parent to notify
  MutableData* leaf = moved == Condition ? condition : moved == SelectedBranch ? then : otherwise;
  env.prepare();
  long k = 1;
  auto move = [&] {
    leaf->setValue(moved == Condition ? Value((k & 1) == 0) : Value(static_cast<double>(k)));
    env.propagate();
    ++k;
  };
  bench_support::timeMoves(state, move);
}

void Flip(benchmark::State& state) { run(state, Condition); }
void Selected(benchmark::State& state) { run(state, SelectedBranch); }
void Unselected(benchmark::State& state) { run(state, UnselectedBranch); }

}  // namespace

BENCHMARK(Flip);
BENCHMARK(Selected);
BENCHMARK(Unselected);
