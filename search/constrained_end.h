// The end of a constrained call. The search saw its best point B as feasible
// through values that may lag; the model's own test on exact values decides.
// When B fails it, the call installs the best point that passes among the
// kept best points and the points of a short repair on exact values, within
// a bounded share of what the search took.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/env.h"
#include "core/stop_query.h"
#include "search/context.h"

namespace Dialectic {

// Every change is passed on while it lives, however small: the values are
// then those of a fresh evaluation, not ones that may lag by up to 1e-8 per
// term (multiplied through the products above).
class EveryChangePassedOn {
 public:
  explicit EveryChangePassedOn(Tarvik_Impl::Env& env) : env_(env), kept_(env.forceNotify) { set(true); }
  ~EveryChangePassedOn() { set(kept_); }
  EveryChangePassedOn(const EveryChangePassedOn&) = delete;
  EveryChangePassedOn& operator=(const EveryChangePassedOn&) = delete;

 private:
  void set(bool on) {
    env_.forceNotify = on;
    if (env_.twin) env_.twin->forceNotify = on;
  }
  Tarvik_Impl::Env& env_;
  bool kept_;
};

// A run or a polish of the search. Ctrl-C that surfaced in the user's code
// during it ends the search as a stop request does; any other error ends the
// call.
template <class Context, class Step>
double stoppable(Context& search, Step step) {
  try {
    return step();
  } catch (...) {
    if (!takeInterruption()) throw;
  }
  return search.stopAtBest();
}

template <class Context>
double runStoppable(Context& search, int mode, double budget, double target) {
  return stoppable(search, [&] { return search.run(mode, budget, target); });
}

template <class Context>
void polishStoppable(Context& search, int passes) {
  stoppable(search, [&] {
    search.polish(passes);
    return 0.0;
  });
}

// The objective score measures the objective against this target.
void aimAt(Tarvik_Impl::Env& env, double objective);

// The score a feasible point gets when its objective beats the current
// target value by the whole gap, floored so one run aims at a gain of about 66.
double targetScoreFor(double gap);

// The end of a constrained call: B is checked on exact values (every term
// evaluated afresh from its operands, every variable passed on). When it
// fails, the call installs the best point that passes among the newest kept
// best points, the newest verified one, and, unless the caller asked the
// search to stop, the points of a short repair on exact values. Everything
// beyond B's check and the final installation comes out of an allowance of
// a fifth of what the search took: CPU seconds, or evaluations, where a
// point installed counts one evaluation per variable it sets.
template <class Clock>
class ConstrainedEnd {
 public:
  // searchStart: the CPU seconds when the call's search began (timed);
  // searchSteps: the steps its runs took and callStartEvaluations the
  // environment's evaluation count when the call began (stepped).
  ConstrainedEnd(Tarvik_Impl::Env& env, SearchContext<Clock>& search, bool maximize, double bound,
                 double searchStart, double searchSteps, std::int64_t callStartEvaluations);
  ConstrainedEnd(const ConstrainedEnd&) = delete;
  ConstrainedEnd& operator=(const ConstrainedEnd&) = delete;

  // True when the point left installed passes the test.
  bool run();

 private:
  static constexpr bool stepped = Clock::stepped;
  // Polishing passes at most of a repair.
  static constexpr int repairPasses = 3;
  // Interrupts in the end's evaluations that are answered by a retry.
  static constexpr int retriedInterruptions = 2;
  // Kept points checked after a stop request.
  static constexpr int keptAfterStop = 4;
  // Aimed runs and polishes at most of a repair.
  static constexpr int aimedRounds = 4;

  Tarvik_Impl::Env& env_;
  SearchContext<Clock>& search_;
  const int n_;
  const bool maximize_;
  const double bound_;
  // What each run of the repair may take: a twentieth of the search.
  const double repairBudget_;
  // The share of the search the end may add, and what it has used of it:
  // CPU seconds since endStart_ (timed); evaluations since endStart_, with a
  // point installed counting one per variable it sets (stepped). Nothing
  // more is started once it is spent.
  const double allowance_;
  const double endStart_;
  double installed_ = 0.0;
  // CPU seconds of the latest installation (timed).
  double lastInstall_ = 0.0;
  // B as the search left it.
  std::vector<double> found_;
  // (sign x objective, point) of each point that passed.
  std::vector<std::pair<double, std::vector<double>>> passed_;
  int interruptions_ = 0;

  double spent() const {
    return stepped ? static_cast<double>(env_.evaluationCount()) - endStart_ + installed_ : cpuSeconds() - endStart_;
  }
  double left() const { return allowance_ - spent(); }
  bool affordable() const { return !search_.stopRequested && left() > 0.0; }
  // An evaluation of the end; a KeyboardInterrupt out of a callback in it
  // stops the search and the evaluation is made again.
  template <class Evaluation>
  auto retried(Evaluation evaluation) -> decltype(evaluation());
  // B := point, evaluated and installed; its violation. Only the variables
  // that differ from what the environment holds are set, which keeps exact
  // values exact.
  double installExactly(const double* point);
  // Records B as a candidate when violation is 0; returns whether it is.
  bool keepIfPassed(double violation);
  // The newest kept point that passes, or the verified one; empty when none does.
  std::vector<double> firstKeptThatPasses();
  // The repair on exact values, from B = found_.
  void repair(const std::vector<double>& keptPassed);
  // A run of the search's moves within the repair's budget.
  void repairRun(int mode, double target);
  // Polishing of at most a twentieth of the search's evaluations.
  void polishCapped(std::int64_t evaluationsBefore);
  // B feasible: back towards found_ as far as feasibility allows.
  void backTowardsFound();
  // Installs the candidate with the best objective that passes again.
  bool installBestPassed();
};

}  // namespace Dialectic
