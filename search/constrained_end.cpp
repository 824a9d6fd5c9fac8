#include "search/constrained_end.h"

#include <algorithm>
#include <limits>

#include "core/binary.h"
#include "core/globals.h"

namespace Dialectic {

using DataStructures::Value;

void aimAt(Tarvik_Impl::Env& env, double objective) {
  Tarvik_Impl::TermWrapper* targetTerm = env.search.boundTerms.front();
  targetTerm->term->setValue(Value(objective));
  if (env.twin) targetTerm->firstScenarioTerm()->setValue(Value(objective));
}

double targetScoreFor(double gap) {
  if (gap < Tarvik_Impl::epsilon) return 0.0;
  return std::max(-0.001 * Tarvik_Impl::penaltyCurve(gap), -0.5858);
}

template <class Clock>
ConstrainedEnd<Clock>::ConstrainedEnd(Tarvik_Impl::Env& env, SearchContext<Clock>& search, bool maximize,
                                      double bound, double searchStart, double searchSteps)
    : env_(env),
      search_(search),
      n_(search.n),
      maximize_(maximize),
      bound_(bound),
      searchStart_(searchStart),
      searchSteps_(searchSteps) {}

template <class Clock>
template <class Evaluation>
auto ConstrainedEnd<Clock>::retried(Evaluation evaluation) -> decltype(evaluation()) {
  for (;;) {
    try {
      return evaluation();
    } catch (...) {
      if (interruptions_ >= retriedInterruptions || !takeInterruption()) throw;
      ++interruptions_;
      search_.requestStop();
    }
  }
}

template <class Clock>
double ConstrainedEnd<Clock>::installExactly(const double* point) {
  if (point != search_.best.data()) std::copy(point, point + n_, search_.best.begin());
  return retried([&] { return search_.reinstallBest(); });
}

template <class Clock>
bool ConstrainedEnd<Clock>::keepIfPassed(double violation) {
  if (violation != 0.0) return false;
  const double sign = maximize_ ? -1.0 : 1.0;
  passed_.emplace_back(sign * env_.objectiveValue(false), search_.best);
  return true;
}

template <class Clock>
std::vector<double> ConstrainedEnd<Clock>::firstKeptThatPasses() {
  // An interrupt leaves time for a few evaluations only.
  for (int age = 0; age < search_.keptCount(); ++age) {
    if (search_.stopRequested && age >= 4) break;
    if (keepIfPassed(installExactly(search_.keptPoint(age)))) return search_.best;
  }
  return {};
}

template <class Clock>
void ConstrainedEnd<Clock>::polishCapped(std::int64_t evaluationsBefore) {
  search_.polishEvaluationCap = env_.evaluationCount() + std::max<std::int64_t>(1000, evaluationsBefore / 20);
  polishStoppable(search_, repairPasses);
  search_.polishEvaluationCap = -1;
}

template <class Clock>
void ConstrainedEnd<Clock>::backTowardsFound() {
  // Bisection ends on the boundary, where a new evaluation may read the
  // other way: the feasible point stays the fallback.
  const std::vector<double> feasiblePoint = search_.best;
  double reach = stoppable(search_, [&] { return search_.backTowards(found_.data()); });
  if (search_.stopRequested) reach = 0.0;
  bool moved = reach > 0.0 && keepIfPassed(installExactly(search_.best.data()));
  // Short of the boundary, a little further each time.
  for (double shortBy = 1e-9; !moved && reach > 0.0 && shortBy < 0.1 && !search_.stopRequested; shortBy *= 100) {
    search_.pointAlong(feasiblePoint.data(), found_.data(), reach * (1.0 - shortBy), search_.best.data());
    moved = keepIfPassed(installExactly(search_.best.data()));
  }
  if (!moved) installExactly(feasiblePoint.data());
}

template <class Clock>
void ConstrainedEnd<Clock>::repair(const std::vector<double>& keptPassed) {
  // Each run of the repair may take a twentieth of what the search took.
  const double repairBudget = 0.05 * (stepped ? searchSteps_ : cpuSeconds() - searchStart_);
  const double reportInterval = search_.reportInterval;
  search_.reportInterval = std::numeric_limits<double>::infinity();
  const std::int64_t evaluationsBefore = env_.evaluationCount();
  installExactly(found_.data());
  Tarvik_Impl::TermWrapper* const score = env_.search.score;
  env_.search.score = env_.search.violationSum;
  env_.search.feasibilityPhase = true;
  // Near B first, coordinate by coordinate; a corner takes the search's moves.
  polishCapped(evaluationsBefore);
  bool feasibleHeld = keepIfPassed(installExactly(search_.best.data()));
  if (!feasibleHeld && !search_.stopRequested) {
    installExactly(found_.data());
    runStoppable(search_, 0, repairBudget, 0.001);
    feasibleHeld = keepIfPassed(installExactly(search_.best.data()));
  }
  env_.search.score = score;
  env_.search.feasibilityPhase = false;
  // A corner the feasibility run could not leave: from the kept point.
  if (!feasibleHeld && !keptPassed.empty() && !search_.stopRequested)
    feasibleHeld = installExactly(keptPassed.data()) == 0.0;
  if (feasibleHeld && !search_.stopRequested) backTowardsFound();
  if (feasibleHeld && !search_.stopRequested) {
    // A run and a polish aimed at the feasible point's own objective, where
    // no infeasible point can win.
    const double reached = env_.objectiveValue(false);
    aimAt(env_, reached);
    runStoppable(search_, 1, repairBudget,
                 targetScoreFor(std::max(maximize_ ? bound_ - reached : reached - bound_, 0.0)));
    if (keepIfPassed(installExactly(search_.best.data())) && !search_.stopRequested) {
      aimAt(env_, env_.objectiveValue(false));
      polishCapped(evaluationsBefore);
      keepIfPassed(installExactly(search_.best.data()));
    }
  }
  search_.reportInterval = reportInterval;
}

template <class Clock>
bool ConstrainedEnd<Clock>::installBestPassed() {
  // A point that passed may read the other way when evaluated from
  // elsewhere (rounding in long sums): the next best is then taken.
  std::stable_sort(passed_.begin(), passed_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& candidate : passed_)
    if (installExactly(candidate.second.data()) == 0.0) return true;
  return false;
}

template <class Clock>
bool ConstrainedEnd<Clock>::run() {
  const EveryChangePassedOn exact(env_);
  if (installExactly(search_.best.data()) == 0.0) return true;
  found_ = search_.best;
  // From here on nothing lags, whatever fed it.
  retried([&] {
    env_.recomputeEverything();
    return 0.0;
  });
  search_.keepingBests = false;
  const std::vector<double> keptPassed = firstKeptThatPasses();
  // After a stop request, no repair.
  if (!search_.stopRequested) repair(keptPassed);
  return installBestPassed();
}

template class ConstrainedEnd<CpuClock>;
template class ConstrainedEnd<StepClock>;

}  // namespace Dialectic
