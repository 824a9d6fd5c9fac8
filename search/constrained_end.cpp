#include "search/constrained_end.h"

#include <algorithm>
#include <cmath>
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

namespace {

// What each run of the repair may take, and what the whole end may add.
constexpr double repairShare = 0.05;
constexpr double endShare = 0.2;

}  // namespace

template <class Clock>
ConstrainedEnd<Clock>::ConstrainedEnd(Tarvik_Impl::Env& env, SearchContext<Clock>& search, bool maximize,
                                      double bound, double searchStart, double searchSteps,
                                      std::int64_t callStartEvaluations)
    : env_(env),
      search_(search),
      n_(search.n),
      maximize_(maximize),
      bound_(bound),
      repairBudget_(repairShare * (stepped ? searchSteps : cpuSeconds() - searchStart)),
      allowance_(endShare * (stepped ? static_cast<double>(env.evaluationCount() - callStartEvaluations)
                                     : cpuSeconds() - searchStart)),
      endStart_(stepped ? static_cast<double>(env.evaluationCount()) : cpuSeconds()) {}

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
  if (stepped) {
    // An evaluation per variable set.
    int changed = n_;
    if (search_.heldKnown) {
      changed = 0;
      const double* held = search_.held.data();
      for (int i = nextToSet(point, held, 0, n_); i < n_; i = nextToSet(point, held, i + 1, n_)) ++changed;
    }
    installed_ += changed;
  }
  if (point != search_.best.data()) std::copy(point, point + n_, search_.best.begin());
  const double start = stepped ? 0.0 : cpuSeconds();
  const double violation = retried([&] { return search_.reinstallBest(); });
  if (!stepped) lastInstall_ = cpuSeconds() - start;
  return violation;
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
  // After a stop only a few: the caller waits.
  for (int age = 0; age < search_.keptCount(); ++age) {
    if (search_.stopRequested ? age >= keptAfterStop : !affordable()) break;
    if (keepIfPassed(installExactly(search_.keptPoint(age)))) return search_.best;
  }
  // The newest point that passed during the search is always looked at.
  const std::vector<double>& verified = search_.verifiedPoint;
  if (!verified.empty() && keepIfPassed(installExactly(verified.data()))) return search_.best;
  return {};
}

template <class Clock>
void ConstrainedEnd<Clock>::repairRun(int mode, double target) {
  // Steps or CPU seconds.
  const double budget = stepped ? repairBudget_ : std::min(repairBudget_, left());
  if (!(budget > 0.0) || !affordable()) return;
  runStoppable(search_, mode, budget, target);
}

template <class Clock>
void ConstrainedEnd<Clock>::polishCapped(std::int64_t evaluationsBefore) {
  std::int64_t cap = std::max<std::int64_t>(1000, evaluationsBefore / 20);
  if (stepped) cap = std::min(cap, static_cast<std::int64_t>(left()));
  if (cap <= 0 || search_.stopRequested) return;
  const std::int64_t before = env_.evaluationCount();
  search_.polishEvaluationCap = before + cap;
  if (!stepped) search_.polishDeadline = endStart_ + allowance_;
  // The environment holds exact values: polishing moves on from them.
  search_.polishKeepsHeld = true;
  polishStoppable(search_, repairPasses);
  search_.polishKeepsHeld = false;
  search_.polishEvaluationCap = -1;
  search_.polishDeadline = std::numeric_limits<double>::infinity();
}

template <class Clock>
void ConstrainedEnd<Clock>::backTowardsFound() {
  // What a bisection step sets: the variables along the segment.
  const std::vector<double>& feasiblePoint = search_.best;
  double stepCost = lastInstall_;
  if (stepped) {
    stepCost = 0.0;
    for (int i = nextToSet(found_.data(), feasiblePoint.data(), 0, n_); i < n_;
         i = nextToSet(found_.data(), feasiblePoint.data(), i + 1, n_))
      stepCost += 1.0;
  }
  const double stepsInReach = stepCost > 0.0 ? left() / stepCost - 1.0 : 50.0;
  const int steps = static_cast<int>(std::clamp(stepsInReach, 0.0, 50.0));
  if (steps == 0) return;
  // Bisection ends on the boundary, where a new evaluation may read the
  // other way: the feasible point stays the fallback.
  const std::vector<double> fallback = search_.best;
  double reach = stoppable(search_, [&] { return search_.backTowards(found_.data(), steps); });
  if (stepped) installed_ += steps * stepCost;
  if (search_.stopRequested) reach = 0.0;
  bool moved = reach > 0.0 && keepIfPassed(installExactly(search_.best.data()));
  // Short of the boundary, a little further each time.
  for (double shortBy = 1e-9; !moved && reach > 0.0 && shortBy < 0.1 && affordable(); shortBy *= 100) {
    search_.pointAlong(fallback.data(), found_.data(), reach * (1.0 - shortBy), search_.best.data());
    moved = keepIfPassed(installExactly(search_.best.data()));
  }
  if (!moved) installExactly(fallback.data());
}

template <class Clock>
void ConstrainedEnd<Clock>::repair(const std::vector<double>& keptPassed) {
  if (!affordable()) return;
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
  if (!feasibleHeld && affordable()) {
    installExactly(found_.data());
    repairRun(0, 0.001);
    feasibleHeld = keepIfPassed(installExactly(search_.best.data()));
  }
  env_.search.score = score;
  env_.search.feasibilityPhase = false;
  // A corner the feasibility run could not leave: from the kept point.
  if (!feasibleHeld && !keptPassed.empty() && affordable())
    feasibleHeld = installExactly(keptPassed.data()) == 0.0;
  if (feasibleHeld && affordable()) backTowardsFound();
  // Runs and polishes aimed at the feasible point's own objective, where no
  // infeasible point can win, while they gain and the allowance lasts.
  const double sign = maximize_ ? -1.0 : 1.0;
  for (int round = 0; feasibleHeld && round < aimedRounds && affordable(); ++round) {
    const double reached = env_.objectiveValue(false);
    aimAt(env_, reached);
    repairRun(1, targetScoreFor(std::max(maximize_ ? bound_ - reached : reached - bound_, 0.0)));
    feasibleHeld = keepIfPassed(installExactly(search_.best.data()));
    if (feasibleHeld && affordable()) {
      aimAt(env_, env_.objectiveValue(false));
      polishCapped(evaluationsBefore);
      feasibleHeld = keepIfPassed(installExactly(search_.best.data()));
    }
    if (feasibleHeld && !(sign * (reached - env_.objectiveValue(false)) > 1e-9 * std::max(1.0, std::fabs(reached))))
      break;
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
  // The search's values may lag (numbers not passed on, over frozen
  // variables and data too): everything is passed on, then B is installed,
  // by change from B where the environment holds it.
  retried([&] {
    env_.passOnUnannounced();
    return 0.0;
  });
  const double violation = installExactly(search_.best.data());
  if (violation == 0.0) return true;
  found_ = search_.best;
  search_.keepingBests = false;
  const std::vector<double> keptPassed = firstKeptThatPasses();
  repair(keptPassed);
  return installBestPassed();
}

template class ConstrainedEnd<CpuClock>;
template class ConstrainedEnd<StepClock>;

}  // namespace Dialectic
