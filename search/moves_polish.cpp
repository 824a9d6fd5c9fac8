// Polishing: after the search, passes over every variable of the best point
// in shuffled order (those that did not move last pass first), each tried by
// a short line search or by every other allowed value.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "core/globals.h"
#include "search/move_support.h"
#include "search/moves.h"

namespace Dialectic {

template <class Clock>
void SearchContext<Clock>::polish(int passes) {
  if (!polishKeepsHeld) heldKnown = false;
  bestCompleteScore = evaluatePoint(best.data(), false);
  bestCompleteObjective = env->objectiveValue(false);
  bestCompleteViolation = env->constraintViolation(false);
  std::copy(best.begin(), best.end(), current.begin());
  std::copy(best.begin(), best.end(), work.begin());
  bestScore = currentScore = lastScore = evaluatePointAgain(best.data(), true);
  bestObjective = currentObjective = env->objectiveValue(true);
  reportValues = env->reportValues();

  // [0], [1]: the unimproved and improved sets of this pass; [2], [3]: the next pass's.
  DataStructures::IndexSet* sets[4] = {&polishSets[0], &polishSets[1], &polishSets[2], &polishSets[3]};
  for (DataStructures::IndexSet* set : sets) set->clear();
  for (int i = 0; i < n; ++i) sets[0]->insert(i);
  env->getPermutations(groupPositions, groupInverse);

  double* w = work.data();
  double* c = current.data();
  Trial trial;
  const auto gains = [&](double f, double required) { return currentScore - f > required; };
  // v took x in W and C; the environment holds the trial of v.
  const auto accept = [&](int v, double x) {
    currentScore = evaluateMove(v, v, x, trial.undo);
    lastScore = currentScore;
    currentObjective = env->objectiveValue(true);
    trial.pending = -2;
  };

  // True when a move of v was accepted.
  const auto tryVariable = [&](int v) {
    const Variable& r = *variables[v];
    switch (r.kind) {
      case Variable::Continuous:
      case Variable::Ordinal:
      case Variable::ConvexWeight: {
        double f;
        BestProbe probe;
        double x;
        try {
          x = goldenSection(*this, v, 2.0, r.kind == Variable::Ordinal ? 0.95 : 0.0001, trial, f, probe);
        } catch (...) {
          // The best probe goes to C, for the stop that may follow.
          if (gains(probe.score, Tarvik_Impl::epsilon)) c[v] = probe.value;
          throw;
        }
        lastScore = f;
        if (!gains(f, Tarvik_Impl::epsilon)) return false;
        c[v] = w[v] = x;
        accept(v, x);
        return true;
      }
      case Variable::Categorical:
      case Variable::PermutationPosition: {
        // The best gain so far; ties keep the earlier value.
        double bestGain = Tarvik_Impl::epsilon;
        bool chosen = false;
        double choice = 0.0;
        // A permutation position may hold thousands of items: a stop request
        // ends the scan, not only the pass.
        try {
          for (const std::int64_t value : r.values) {
            if (stopRequested) break;
            const double x = static_cast<double>(value);
            if (std::fabs(x - w[v]) < 1e-8) continue;
            const double f = tryValue(v, x, trial);
            lastScore = f;
            if (gains(f, bestGain)) {
              bestGain = currentScore - f;
              choice = x;
              chosen = true;
            }
          }
        } catch (...) {
          // The best value tried goes to C, for the stop that may follow.
          if (chosen) {
            if (r.kind == Variable::PermutationPosition)
              exchangeItem(v, static_cast<int>(std::lround(choice)), w, c);
            else
              c[v] = choice;
          }
          throw;
        }
        if (!chosen) return false;
        if (r.kind == Variable::PermutationPosition)
          exchangeItem(v, static_cast<int>(std::lround(choice)), w, c);
        else
          c[v] = w[v] = choice;
        accept(v, choice);
        return true;
      }
      default:
        return false;
    }
  };

  int* order = stepVariables[0].data();
  // A stop request ends the polishing at the next variable.
  for (int pass = 1; pass <= passes && !polishCut(); ++pass) {
    sets[2]->clear();
    sets[3]->clear();
    trial.pending = -1;
    trial.undo = 0.0;
    const int unimproved = sets[0]->count();
    shuffledMembers(sets[0]->members(), unimproved, order);
    shuffledMembers(sets[1]->members(), sets[1]->count(), order + unimproved);
    for (int t = 0; t < n && !polishCut(); ++t) {
      const int v = order[t];
      sets[tryVariable(v) ? 3 : 2]->insert(v);
    }
    std::swap(sets[0], sets[2]);
    std::swap(sets[1], sets[3]);
    if (sets[1]->count() == 0) break;
  }

  if (bestScore > currentScore) {
    recordBest();
    noteNewBest();
  }
  for (DataStructures::IndexSet* set : sets) set->clear();
}

}  // namespace Dialectic

DIALECTIC_SEARCH_MEMBER(void, polish, (int))
