// The moves of the search. They are members of SearchContext (declared in
// search/context.h), defined in search/moves_*.cpp, and each file ends with
// DIALECTIC_SEARCH_MEMBER(...) for its members. What the driver relies on:
//
//   void restart(bool importFromPeers, double lowPercentage, double highPercentage);
//     Builds a new candidate K from C (perturbing up to 100 variables) or
//     adopts a peer's point; leaves candidateScore/candidateObjective for K.
//     Never writes C or W.
//   int sweep();
//     Walks C towards K; 1: C improved by >= 1e-8, -1: C moved, score
//     unchanged within 1e-8, 0: C unchanged. Counts one sweep unit.
//   void improve(int resolution, bool fromRestart, double percentage);
//     Local search on C (on K when fromRestart), keeping its score and
//     objective current.
//   void pairDescent(const double* guide, double percentage);
//     Moves single variables of C to the guide's values; C := W at the end.
//   void polish(int passes);
//     Polishes B after the search; may replace the best point.
//   int lineSearch();
//     Golden-section search on the segment C -> K; result as sweep's.
//   bool returnToBest(double& nextExchangeTime);
//     C := B, perturbed with probability 1/2, then a gated improvement loop;
//     true when the driver's target exit is due. May set nextExchangeTime.
//
// Every move evaluates with full = true, check = false, includeMain = false
// (evaluatePoint / evaluateMove / tryValue of the context), checks the clock
// only at every 100th evaluation (countEvaluation), and lets errors of the
// environment pass through.
#pragma once

#include <cmath>
#include <cstring>
#include <utility>

#include "search/context.h"

namespace Dialectic {

// Array operations the moves share: in place, no allocation.

inline void swapDoubles(double* a, int i, int j) { std::swap(a[i], a[j]); }

// Takes a[from] out, shifts the entries between one place towards `from`,
// puts the value at `to`.
inline void moveValue(double* a, int from, int to) {
  if (from == to) return;
  const double x = a[from];
  if (from < to)
    std::memmove(a + from, a + from + 1, sizeof(double) * static_cast<std::size_t>(to - from));
  else
    std::memmove(a + to + 1, a + to, sizeof(double) * static_cast<std::size_t>(from - to));
  a[to] = x;
}

// moveValue on values and the parallel ids, keeping inv (id -> position)
// right for every shifted entry; the moved entry is written back as its
// value rounded half away from zero, into values and ids.
inline void moveWithInverse(double* values, int* ids, int* inv, int from, int to) {
  const int id = static_cast<int>(std::lround(values[from]));
  if (from < to) {
    for (int k = from; k < to; ++k) {
      values[k] = values[k + 1];
      ids[k] = ids[k + 1];
      inv[ids[k]] = k;
    }
  } else {
    for (int k = from; k > to; --k) {
      values[k] = values[k - 1];
      ids[k] = ids[k - 1];
      inv[ids[k]] = k;
    }
  }
  values[to] = static_cast<double>(id);
  ids[to] = id;
  inv[id] = to;
}

}  // namespace Dialectic
