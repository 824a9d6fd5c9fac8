// The run loop of one search: restart, then the gated sweep, line search and
// return to the best point, until the budget is spent or the target reached.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/random.h"
#include "search/context.h"
#include "search/move_support.h"

namespace Dialectic {

template <class Clock>
bool SearchContext<Clock>::holdEnvironmentPoint() {
  bool sinceLast = false;
  const double* v = env->variableValues(sinceLast);
  for (std::vector<double>* point : {&current, &candidate, &best, &work}) std::copy(v, v + n, point->begin());
  pointsHeld = true;
  return sinceLast;
}

template <class Clock>
void SearchContext<Clock>::startupEvaluation() {
  // Read since the last start-up, the environment still holds what this
  // search gave it: `held` stays known and the point is evaluated by change.
  // Otherwise something else may have set the variables, and the first whole
  // point overwrites them.
  if (!holdEnvironmentPoint()) heldKnown = false;
  bestCompleteScore = evaluatePoint(current.data(), false);
  bestCompleteViolation = env->constraintViolation(false);
  bestCompleteObjective = env->objectiveValue(false);
  reportValues = env->reportValues();

  const double s = evaluatePointAgain(current.data(), true);
  currentScore = candidateScore = bestScore = lastScore = s;
  const double o = env->objectiveValue(true);
  currentObjective = candidateObjective = bestObjective = o;
  bestViolation = env->constraintViolation(true);
  keepBest(best.data(), bestCompleteViolation);
}

template <class Clock>
double SearchContext<Clock>::finalEvaluation(bool full) {
  bestCompleteScore = evaluatePoint(best.data(), false);
  bestCompleteViolation = env->constraintViolation(false);
  bestCompleteObjective = env->objectiveValue(false);
  reportValues = env->reportValues();
  bestScore = evaluatePointAgain(best.data(), full);
  bestObjective = env->objectiveValue(false);
  bestViolation = env->constraintViolation(true);
  return bestCompleteScore;
}

template <class Clock>
double SearchContext<Clock>::stopAtBest() {
  requestStop();
  // The environment may hold part of the failed trial.
  heldKnown = false;
  lastWholePoint = nullptr;
  // A move records its point at its periodic checks only: what it reached
  // since then lies in C or K (a move that fails mid-way puts it there).
  if (pointsHeld) {
    recordBest();
    recordBestCandidate();
  }
  return finalEvaluation(false);
}

template <class Clock>
double SearchContext<Clock>::reinstallBest() {
  // No run was made: the installed point is the start point.
  if (!pointsHeld && !holdEnvironmentPoint()) heldKnown = false;
  lastWholePoint = nullptr;
  finalEvaluation(false);
  return bestCompleteViolation;
}

template <class Clock>
void SearchContext<Clock>::pointAlong(const double* origin, const double* to, double t, double* out) const {
  for (int i = 0; i < n; ++i) {
    const Variable& r = *variables[i];
    const bool alongTheSegment =
        r.kind == Variable::Continuous || r.kind == Variable::ConvexWeight || r.kind == Variable::Ordinal;
    out[i] = alongTheSegment ? valueAlong(r, origin[i], to[i], t) : origin[i];
  }
}

template <class Clock>
double SearchContext<Clock>::backTowards(const double* from, int steps) {
  // t = 0 is B, t = 1 is `from`.
  double feasible = 0.0, infeasible = 1.0;
  for (int step = 0; step < steps && !stopRequested; ++step) {
    const double t = 0.5 * (feasible + infeasible);
    pointAlong(best.data(), from, t, work.data());
    evaluatePoint(work.data(), false);
    (env->constraintViolation(false) == 0.0 ? feasible : infeasible) = t;
  }
  if (feasible > 0.0) {
    pointAlong(best.data(), from, feasible, work.data());
    std::copy(work.begin(), work.end(), best.begin());
  }
  return feasible;
}

template <class Clock>
double SearchContext<Clock>::budgetExit() {
  // Without coordination this only draws and reschedules, as every process does.
  exchangeSolutions(current.data(), &currentScore, true, false);
  if (processID == 1) siblingTools.stop();
  return finalEvaluation(false);
}

template <class Clock>
double SearchContext<Clock>::targetExit() {
  if (processID >= 0) exchangeSolutions(current.data(), &currentScore, true, false);
  if (processID == 1) siblingTools.stop();
  return finalEvaluation(true);
}

template <class Clock>
bool SearchContext<Clock>::followUp(bool improved) {
  improvedSinceSweep = false;
  if (improved) noteImprovingWalk();
  updateFeatures();
  if (gate(Block::improvement, 0)) {
    improve(1000000, false, percentage(Block::improvementSize));
    improvedSinceSweep = true;
  }
  if (recordIfBetter()) return true;
  updateFeatures();
  if (gate(Block::pairDescent, 0)) {
    pairDescent(candidate.data(), percentage(Block::pairDescentSize));
    improvedSinceSweep = true;
  }
  return recordIfBetter();
}

template <class Clock>
double SearchContext<Clock>::run(int mode, double runBudget, double runTarget) {
  bestPublished = false;
  budget = stopRequested ? -std::numeric_limits<double>::infinity() : runBudget;
  targetScore = runTarget;
  // Still measured from the previous run's start.
  const double e0 = elapsed();
  lastReportTime = 0.0;
  // The aggregator goes with the call, however the call ends.
  SiblingTools::Guard aggregatorGuard(siblingTools);
  if (processID == 1)
    siblingTools.start(baseDirectory, runDirectory, inPath, n, siblingBudget(budget, stepped), pruneSeeds);
  startTime = stepped ? 0.0 : cpuSeconds();
  if (mode == 0) {
    evaluationCounter = 0;
    lastReportTime = 0.0;
    restartImportTime = elapsed() + firstCoordination;
  }
  clearLearning();
  startupEvaluation();

  if (mode != 0) {
    startTime = stepped ? 0.0 : cpuSeconds();
    clearLearning();
    startupEvaluation();
    improvedSinceSweep = false;
  } else if (!improvedSinceSweep && gate(Block::improvement, 0)) {
    if (targetReached()) return targetExit();
    updateFeatures();
    improve(1000000, false, percentage(Block::improvementSize));
    recordBest();
    improvedSinceSweep = true;
  }
  if (targetReached()) return targetExit();

  const bool stochastic = env->isStochastic();
  bool skipResample = false;
  double nextExchange = e0 + firstCoordination;
  std::int64_t iteration = 0;
  // Parameters that shut every counted move off would leave the stepped
  // clock standing for ever; a long run of idle iterations ends the run as a
  // spent budget does. Ordinary parameters never come near the limit.
  constexpr int idleLimit = 100000;
  int idleIterations = 0;
  double lastSteps = -1.0;

  for (;;) {
    if (stochastic) {
      if (iteration % 100 == 0) {
        if (skipResample) {
          skipResample = false;
        } else {
          env->resampleScenarios();
          bestScore = evaluatePoint(best.data(), true);
          bestObjective = env->objectiveValue(true);
          currentScore = evaluatePoint(current.data(), true);
          currentObjective = env->objectiveValue(true);
        }
      }
      ++iteration;
    }

    // The stepped clock moves only inside moves: one reading serves the
    // tests up to the restart. The CPU clock is read at every test.
    double e = elapsed();
    if (e > budget) return budgetExit();
    if (stepped) {
      if (e != lastSteps) {
        lastSteps = e;
        idleIterations = 0;
      } else if (++idleIterations >= idleLimit) {
        stalled = true;
        return budgetExit();
      }
    }
    if (targetReached()) return targetExit();
    updateFeatures();

    bool adopted = false;
    if (processID >= 0) {
      if (!stepped) e = elapsed();
      if (e > nextExchange) {
        const double u = Tarvik_Impl::uniformReal();
        adopted = exchangeSolutions(current.data(), &currentScore, true, false);
        nextExchange = e + (0.5 + u) * exchangeSpacing();
        if (adopted) {
          const double s = evaluatePoint(current.data(), true);
          for (Variable* v : variables)
            if (v->kind == Variable::Categorical) v->initialValues = v->values;
          env->applyCategoricalRemovals();
          if (targetReached()) return targetExit();
          currentScore = s;
          currentObjective = env->objectiveValue(true);
          updateFeatures();
          e = elapsed();
        }
      }
    }
    if (adopted) {
      restart(false, percentage(Block::restartPerturbationLow), percentage(Block::restartPerturbationHigh));
    } else {
      if (!stepped) e = elapsed();
      restart(processID >= 0 && e >= restartImportTime, percentage(Block::restartPerturbationLow),
              percentage(Block::restartPerturbationHigh));
    }

    if (targetReached()) return targetExit();
    if (bestScore > candidateScore) {
      recordBestCandidate();
      if (targetReached()) return targetExit();
    }
    if (reportDue(e)) {
      reportProgress(e);
      lastReportTime = e;
    }

    if (gate(Block::sweep, 0)) {
      const int r = sweep();
      if (r != 0 && followUp(r == 1)) return targetExit();
    }
    if (gate(Block::lineSearch, 0)) {
      const int r = lineSearch();
      if (r != 0 && followUp(r == 1)) return targetExit();
    }
    updateFeatures();
    if (gate(Block::returnToBest, 1)) {
      if (returnToBest(nextExchange)) return targetExit();
      skipResample = true;
      iteration = 0;
    }
  }
}

}  // namespace Dialectic

DIALECTIC_SEARCH_MEMBER(double, run, (int, double, double))
DIALECTIC_SEARCH_MEMBER(void, startupEvaluation, ())
DIALECTIC_SEARCH_MEMBER(double, stopAtBest, ())
DIALECTIC_SEARCH_MEMBER(double, reinstallBest, ())
DIALECTIC_SEARCH_MEMBER(double, backTowards, (const double*, int))
DIALECTIC_SEARCH_MEMBER(void, pointAlong, (const double*, const double*, double, double*) const)
