// Two steps of the driver: a golden-section line search on the segment from
// the current point to the candidate, and the return to the best point with
// its optional perturbation.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/globals.h"
#include "core/random.h"
#include "search/move_support.h"
#include "search/moves.h"

namespace Dialectic {

namespace {

// The point at lambda on the segment from `origin` (C at the start) to K,
// written into W over the members of D. Permutation positions jump by
// exchanges in W and the group arrays; W is not reset between calls, so
// earlier exchanges stay.
template <class Context>
void buildLinePoint(Context& s, const DataStructures::IndexSet& members, const double* origin, double lambda) {
  for (const int i : members) {
    const Variable& r = *s.variables[i];
    const double step = lambda * s.direction[i];
    switch (r.kind) {
      case Variable::Continuous:
      case Variable::ConvexWeight:
      case Variable::Ordinal:
        // The walk may end a little past lambda 1, and origin + (K - origin)
        // need not give K back exactly: the point stays within the bounds.
        s.work[i] = valueAlong(r, origin[i], s.candidate[i], lambda);
        break;
      case Variable::Categorical:
        s.work[i] = step >= 0.5 ? s.candidate[i] : origin[i];
        break;
      case Variable::PermutationPosition: {
        const int item = static_cast<int>(std::lround(step >= 0.5 ? s.candidate[i] : origin[i]));
        const int j = s.exchangeItem(i, item, s.work.data());
        // A holder inside D is copied with D already.
        if (!members.contains(j)) s.partners.push_back(j);
        break;
      }
      default:
        break;
    }
  }
  s.roundToDomain(members, s.work.data());
}

// to[i] := from[i] over the members of D and the partner list.
template <class Context>
void copyOverLine(const Context& s, const DataStructures::IndexSet& members, const double* from, double* to) {
  for (const int i : members) to[i] = from[i];
  for (const int j : s.partners) to[j] = from[j];
}

}  // namespace

template <class Clock>
int SearchContext<Clock>::lineSearch() {
  constexpr double eps = Tarvik_Impl::epsilon;
  currentScore = evaluatePoint(current.data(), true);
  currentObjective = env->objectiveValue(true);
  std::copy(current.begin(), current.end(), work.begin());
  lastScore = currentScore;
  env->getPermutations(groupPositions, groupInverse);

  DataStructures::IndexSet& members = walkSet;
  members.clear();
  // The segment keeps its start: a best point recorded midway moves C, and
  // building from the moved C would leave the segment (and the bounds of
  // continuous variables).
  double* origin = stepValues[1].data();
  for (int i = 0; i < n; ++i)
    if (std::fabs(current[i] - candidate[i]) > eps) {
      members.insert(i);
      origin[i] = current[i];
      direction[i] = variables[i]->kind == Variable::Categorical ? 1.0 : candidate[i] - current[i];
    }
  partners.clear();
  double* line = lineBest.data();

  // The line's best so far; the first probe's once it is evaluated.
  double fBest = std::numeric_limits<double>::infinity(), oBest = 0.0;
  double a = 0.0, width = 1.0;
  double lc = goldenLeft, fc = 0.0, ld = goldenRight, fd = 0.0;
  const double tolerance = std::max(eps, 1e-6);
  const auto offerLineBest = [&] {
    if (!(fBest < bestScore)) return;
    // Make the line's best current so that it can be recorded.
    copyOverLine(*this, members, line, current.data());
    currentScore = fBest;
    currentObjective = oBest;
    recordBest();
    noteNewBest();
    fBest = currentScore;
    oBest = currentObjective;
  };
  try {
    buildLinePoint(*this, members, origin, goldenLeft);
    copyOverLine(*this, members, work.data(), line);
    fc = fBest = evaluatePoint(work.data(), true);
    oBest = env->objectiveValue(true);
    buildLinePoint(*this, members, origin, goldenRight);
    fd = evaluatePoint(work.data(), true);
    if (fc > fd) {
      copyOverLine(*this, members, work.data(), line);
      fBest = fd;
      oBest = env->objectiveValue(true);
    }
    do {
      width *= goldenRight;
      const bool left = fd > fc;
      const double lambda = left ? a + goldenLeft * width : lc + goldenRight * width;
      buildLinePoint(*this, members, origin, lambda);
      const double f = evaluatePoint(work.data(), true);
      if (fBest > f) {
        copyOverLine(*this, members, work.data(), line);
        oBest = env->objectiveValue(true);
        fBest = f;
      }
      if (periodicCheck(fBest, offerLineBest)) break;
      countMove();
      if (left) {
        ld = lc;
        fd = fc;
        lc = lambda;
        fc = f;
      } else {
        a = lc;
        lc = ld;
        fc = fd;
        ld = lambda;
        fd = f;
      }
    } while (width >= tolerance);
  } catch (...) {
    // The line's best so far goes to C, for the stop that may follow.
    if (fBest < currentScore) copyOverLine(*this, members, line, current.data());
    throw;
  }

  countSweepUnit();
  if (fBest >= currentScore + eps) return 0;
  copyOverLine(*this, members, line, current.data());
  if (fBest >= currentScore - eps) {
    currentScore = evaluatePoint(current.data(), true);
    currentObjective = env->objectiveValue(true);
    return -1;
  }
  currentScore = fBest;
  currentObjective = oBest;
  return 1;
}

template <class Clock>
bool SearchContext<Clock>::returnToBest(double& nextExchangeTime) {
  updateFeatures();
  const double e = elapsed();
  if (reportDue(e)) {
    reportProgress(e);
    lastReportTime = e;
  }
  if (env->isStochastic()) {
    env->resampleScenarios();
    bestScore = evaluatePoint(best.data(), true);
    bestObjective = env->objectiveValue(true);
  }
  std::copy(best.begin(), best.end(), current.begin());

  if (Tarvik_Impl::uniformInt(0, 1) == 0) {
    currentScore = bestScore;
    currentObjective = bestObjective;
  } else {
    const double low = percentage(Block::returnPerturbationLow);
    const double high = std::max(low, percentage(Block::returnPerturbationHigh));
    const int m = std::min(n, 1000);
    const int lo = std::max(1, static_cast<int>(std::lround(0.01 * low * m)));
    const int hi = std::min(m, static_cast<int>(std::lround(0.01 * high * m)));
    const int k = hi > lo ? Tarvik_Impl::uniformInt(lo, hi) : lo;
    const std::vector<int>& selection = drawSelection(*env, k, rarePriorityThreshold);
    evaluatePoint(current.data(), true);
    env->getPermutations(groupPositions, groupInverse);

    for (const int i : selection) {
      const Variable& r = *variables[i];
      const int c = static_cast<int>(r.values.size());
      switch (r.kind) {
        case Variable::Continuous:
        case Variable::ConvexWeight:
          current[i] = std::clamp(r.fromLower(Tarvik_Impl::uniformInt(0, 10000), 0.0001), r.lower, r.upper);
          break;
        case Variable::Ordinal: {
          const int lo1 = drawBound(std::ceil(r.lower));
          const int hi1 = drawBound(std::floor(r.upper));
          current[i] = hi1 > lo1 ? Tarvik_Impl::uniformInt(lo1, hi1) : lo1;
          break;
        }
        case Variable::Categorical:
          // An emptied list leaves the value alone.
          if (c > 0) current[i] = static_cast<double>(r.values[c > 1 ? Tarvik_Impl::uniformInt(0, c - 1) : 0]);
          break;
        case Variable::PermutationPosition: {
          if (c == 0) break;
          const int x = static_cast<int>(r.values[c > 1 ? Tarvik_Impl::uniformInt(0, c - 1) : 0]);
          exchangeItem(i, x, current.data());
          break;
        }
        default:
          break;
      }
    }
    currentScore = evaluatePoint(current.data(), true);
    currentObjective = env->objectiveValue(true);
    if (exchanged) {
      const double u = Tarvik_Impl::uniformReal();
      exchanged = false;
      restartImportTime = elapsed() + firstCoordination;
      nextExchangeTime = restartImportTime + (0.5 + u) * exchangeSpacing();
    }
  }

  if (targetReached()) return true;
  evaluatePoint(current.data(), true);
  noteReturnToBest();
  improvedSinceSweep = false;
  updateFeatures();

  if (gate(Block::improvementAfterReturn, 0)) {
    improve(1000000, false, percentage(Block::improvementSize));
    improvedSinceSweep = true;
    return recordIfBetter();
  }
  return false;
}

}  // namespace Dialectic

DIALECTIC_SEARCH_MEMBER(int, lineSearch, ())
DIALECTIC_SEARCH_MEMBER(bool, returnToBest, (double&))
