// The sweep: walks the current point towards the candidate one variable at a
// time, taking the best of a random sample of the remaining steps in each
// stage, and keeps the longest prefix of the walk that is no worse than the
// best score it reached.
#include <algorithm>
#include <cmath>

#include "core/globals.h"
#include "core/random.h"
#include "search/move_support.h"
#include "search/moves.h"

namespace Dialectic {

template <class Clock>
int SearchContext<Clock>::sweep() {
  const double startScore = evaluatePoint(current.data(), true);
  currentScore = startScore;
  currentObjective = env->objectiveValue(true);
  std::copy(current.begin(), current.end(), work.begin());
  lastScore = startScore;

  DataStructures::IndexSet& remaining = walkSet;
  remaining.clear();
  for (int i = 0; i < n; ++i)
    if (std::fabs(current[i] - candidate[i]) > Tarvik_Impl::epsilon) remaining.insert(i);

  env->getPermutations(groupPositions, groupInverse);
  const int sampleWidth =
      std::max(2, static_cast<int>(std::lround(std::min(n, 100) * 0.01 * percentage(Block::sweepSize))));
  double e = elapsed();
  double walkBest = startScore;
  // The walk: steps [0, accepted) form the accepted prefix, the rest are
  // pending. A step's double is the exchange partner of a permutation
  // position, otherwise the new value.
  int* stepVariable = stepVariables[0].data();
  double* stepValue = stepValues[0].data();
  int steps = 0;
  int accepted = 0;
  // The stage's shuffled sample.
  int* order = stepVariables[1].data();
  Trial trial;
  // The accepted prefix of the walk, applied to C.
  const auto takeAccepted = [&] {
    for (int s = 0; s < accepted; ++s) {
      const int v = stepVariable[s];
      if (variables[v]->kind == Variable::PermutationPosition)
        swapDoubles(current.data(), v, static_cast<int>(stepValue[s]));
      else
        current[v] = stepValue[s];
    }
  };

  // The stage's best trial so far and its score; -1 before the stage's first.
  int chosen = -1;
  double chosenScore = 0.0;
  try {
    while (remaining.count() > 0) {
      if (e >= budget) break;
      const int count = remaining.count();
      shuffledMembers(remaining.members(), count, order);
      const int sample = std::min(count, sampleWidth);

      chosen = -1;
      double chosenGain = 0.0;
      for (int s = 0; s < sample; ++s) {
        const int v = order[s];
        const double f = tryValue(v, candidate[v], trial);
        const double gain = lastScore - f;
        if (chosen < 0 || gain > chosenGain) {
          chosen = v;
          chosenScore = f;
          if (gain > 0.0 && Tarvik_Impl::uniformInt(1, 5) == 1) break;
          chosenGain = gain;
        }
        // A progress line of the sweep records no new best.
        if (periodicCheck(walkBest, [] {})) break;
      }

      // The stage's best step is taken whatever its gain.
      const int v = chosen;
      const double x = candidate[v];
      countMove();
      remaining.remove(v);
      const Variable& r = *variables[v];
      stepVariable[steps] = v;
      if (r.kind == Variable::PermutationPosition) {
        stepValue[steps] = exchangeItem(v, static_cast<int>(std::lround(x)), work.data());
      } else {
        work[v] = x;
        stepValue[steps] = x;
      }
      ++steps;
      lastScore = evaluateMove(v, trial.pending, x, trial.undo);
      if (lastScore <= walkBest) {
        accepted = steps;
        walkBest = lastScore;
      }
      trial.pending = -2;
      e = elapsed();
    }
  } catch (...) {
    // For the stop that may follow. The stage's best trial would be taken,
    // and accepted with the whole walk when no worse than the walk's best.
    if (chosen >= 0 && chosenScore <= walkBest) {
      // Not yet a step unless its own evaluation threw.
      if (steps == 0 || stepVariable[steps - 1] != chosen) {
        stepVariable[steps] = chosen;
        const double x = candidate[chosen];
        stepValue[steps] = variables[chosen]->kind == Variable::PermutationPosition
                               ? exchangeItem(chosen, static_cast<int>(std::lround(x)), work.data())
                               : x;
        ++steps;
      }
      accepted = steps;
    }
    takeAccepted();
    throw;
  }

  countSweepUnit();
  if (accepted == 0) return 0;
  takeAccepted();
  const double moved = std::fabs(startScore - walkBest);
  currentScore = evaluatePoint(current.data(), true);
  currentObjective = env->objectiveValue(true);
  return moved < Tarvik_Impl::epsilon ? -1 : 1;
}

}  // namespace Dialectic

DIALECTIC_SEARCH_MEMBER(int, sweep, ())
