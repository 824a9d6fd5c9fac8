// A search context over a small model, for tests of the search and its moves.
#pragma once

#include <memory>
#include <vector>

#include "core/env.h"
#include "core/variables.h"
#include "search/context.h"
#include "search/predictors.h"

namespace search_fixture {

// Minimising `objective`: it is also the score the search minimises.
inline void minimise(Tarvik_Impl::Env& env, Tarvik_Impl::TermWrapper* objective) {
  env.search.objective = objective;
  env.search.score = objective;
  env.search.minimize = true;
}

// Builds the predictors of an optimisation and a context over all the
// environment's decision variables, then makes the run's start-up evaluation
// (C = K = B = W = the variables' values, every score set). Set
// env.search.objective and env.search.score first; declare it after the
// environment.
template <class Context = Dialectic::StepSearch>
struct ContextOver {
  std::vector<Dialectic::Variable*> records;
  std::unique_ptr<Dialectic::Learners> learners;
  std::unique_ptr<Context> search;

  explicit ContextOver(Tarvik_Impl::Env& env, double budget = 1e9, double targetScore = -1e30) {
    env.prepare();
    learners = std::make_unique<Dialectic::Learners>(env.search.parameters);
    for (Tarvik_Impl::OrselVariable* v : env.variables) records.push_back(&v->variable);
    search = std::make_unique<Context>(static_cast<int>(records.size()), records.data(), &env,
                                       /*reportInterval*/ 1e30, /*firstCoordination*/ 0.0,
                                       /*coordinationInterval*/ 5.0, learners->data(), env.reports.reportNames, env.id,
                                       /*processID*/ -1, /*runID*/ 0, /*pruneSeeds*/ false);
    search->budget = budget;
    search->targetScore = targetScore;
    search->startupEvaluation();
  }

  Context& operator*() { return *search; }
  Context* operator->() { return search.get(); }
};

}  // namespace search_fixture
