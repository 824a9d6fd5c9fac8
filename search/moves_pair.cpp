// The pair descent: single variables of the current point move to the
// values of a guide point (or back to where they started), the first move of
// a pass that lowers the score committed.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "search/move_support.h"
#include "search/moves.h"

namespace Dialectic {

template <class Clock>
void SearchContext<Clock>::pairDescent(const double* guide, double percentage) {
  // C keeps the starting values until the end; W carries the moves.
  double* start = current.data();
  double* w = work.data();
  currentScore = evaluatePoint(start, true);
  lastScore = currentScore;
  currentObjective = env->objectiveValue(true);
  std::copy(start, start + n, w);
  env->getPermutations(groupPositions, groupInverse);
  Trial trial;
  trial.pending = -1;
  int lastMoved = -1;

  const auto offerMoved = [&] {
    if (!(bestScore > currentScore)) return;
    offerBest(w, currentScore, currentObjective, true);
    noteNewBest();
  };

  const int m = std::min(n, 100);
  const int size = std::min(std::max(static_cast<int>(std::round(m * percentage * 0.01)), 1), m);
  try {
    for (bool moved = true; moved;) {
      moved = false;
      const std::vector<int>& selection = drawSelection(*env, size);
      for (const int v : selection) {
        if (periodicCheck(lastScore, offerMoved)) {
          std::copy(w, w + n, start);
          return;
        }
        if (v == lastMoved) continue;
        const double x = std::fabs(guide[v] - w[v]) < 1e-8 ? start[v] : guide[v];
        const double f = tryValue(v, x, trial);
        lastScore = f;
        // Only a gain above 0 counts: ties are never taken.
        if (!(currentScore - f > 0.0)) continue;

        if (variables[v]->kind == Variable::PermutationPosition)
          exchangeItem(v, static_cast<int>(std::lround(x)), w);
        else
          w[v] = x;
        currentScore = evaluateMove(v, v, x, trial.undo);
        lastScore = currentScore;
        currentObjective = env->objectiveValue(true);
        countMove();
        trial.pending = -2;
        lastMoved = v;
        moved = true;
        break;
      }
    }
  } catch (...) {
    // The moves made so far go to C, for the stop that may follow.
    std::copy(w, w + n, start);
    throw;
  }
  std::copy(w, w + n, start);
}

}  // namespace Dialectic

DIALECTIC_SEARCH_MEMBER(void, pairDescent, (const double*, double))
