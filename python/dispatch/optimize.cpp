/*
 * Runs the single- and multi-objective searches bound for Python. Every public call hands its
 * direction, its kind of limit and a call name to optimise or multiObjectiveCall. Both send
 * std::cout to sys.stdout and run the search under a signal watch, so Ctrl-C ends it as a spent
 * budget does and is raised afterwards. optimise first checks the environment, the target and
 * idleness. It then installs a wrapper for this call that shares the target's term and scenario
 * copies as the objective. A step limit arrives as a long and travels as the double limit.
 */
#include "api/messages.h"
#include "api/multi_objective.h"
#include "core/env.h"
#include "core/term_wrapper.h"
#include "core/value.h"
#include "python/dispatch/dispatch.h"
#include "python/dispatch/redirect.h"
#include "python/dispatch/signals.h"
#include "search/optimize.h"
#include "python/messages.h"

namespace Tarvik::dispatch {

namespace {

// One body for the four calls: they differ in the direction, the kind of
// limit and the search entry.
double optimise(Env& env, const Term& target, double limit, double bound, bool maximise, bool stepLimited,
                const char* where) {
  // Refuse an ended environment or an empty or foreign target before
  // anything is changed.
  Tarvik_Impl::Env& e = env.impl(where);
  // `where` names the public call, so a refusal here reports "Env::minimize" and the like rather
  // than this shared helper.
  Tarvik_Impl::TermWrapper* targetWrapper = env.own(target, where);
  // Checked before the redirection is installed and before any wrapper is created.
  Dialectic::requireIdle(e);

  CoutToPython redirect;

  // Raised after the redirection starts but before the objective wrapper exists, so a refused
  // target leaves the search's objective as it was.
  if (!targetWrapper->term->deterministic) Tarvik::messages::fail(python::messages::fluctuatingTarget);

  // The target becomes the objective through a wrapper of its own that
  // shares the term and its scenario copies; the call discards it.
  auto* objective = new Tarvik_Impl::TermWrapper(&e);
  e.addCallWrapper(objective);
  e.search.objective = objective;
  // Pointers are copied, not terms: the objective reads the same term and scenario copies as the
  // target, so the value the search reaches is the target's value.
  objective->term = targetWrapper->term;
  objective->scenarioTerms = targetWrapper->scenarioTerms;
  e.registerWrapper(objective);

  // Built once and captured by reference, so the search entry sees it for as long as the lambda
  // runs.
  const DataStructures::Value boundValue(bound);
  // With stepLimited false, limit is the time limit; with it true, it is the step count cast from
  // long by the Det callers.
  return watchingSignals([&] {
    return stepLimited ? Dialectic::optimizeDet(e, boundValue, maximise, limit)
                       : Dialectic::optimize(e, boundValue, maximise, limit);
  });
}

double multiObjectiveCall(Env& env, MultiObjectiveRequest request, double limit, bool stepLimited,
                          const char* where) {
  // Declared before the watch, so the redirection outlives it and text printed while the interrupt
  // is raised again still reaches sys.stdout.
  CoutToPython redirect;
  return watchingSignals([&] { return Tarvik::multiObjective(env, request, limit, stepLimited, where); });
}

}  // namespace

double minimize(Env& env, const Term& target, double timeLimit, double lowerBound) {
  return optimise(env, target, timeLimit, lowerBound, false, false, "Env::minimize");
}

// A step limit of e.g. 5000 becomes 5000.0; every long up to 2^53 converts exactly.
double minimizeDet(Env& env, const Term& target, long stepLimit, double lowerBound) {
  return optimise(env, target, static_cast<double>(stepLimit), lowerBound, false, true, "Env::minimize_det");
}

double maximize(Env& env, const Term& target, double timeLimit, double upperBound) {
  return optimise(env, target, timeLimit, upperBound, true, false, "Env::maximize");
}

double maximizeDet(Env& env, const Term& target, long stepLimit, double upperBound) {
  return optimise(env, target, static_cast<double>(stepLimit), upperBound, true, true, "Env::maximize_det");
}

double multiObjective(Env& env, std::vector<Term> objectives, std::vector<double> fair, std::vector<double> excellent,
                      std::vector<bool> directionMax, double timeLimit) {
  // The braces fill the request in member order: objectives, fair, excellent, directionMax; these
  // overloads leave the factors member out.
  return multiObjectiveCall(
      env, {std::move(objectives), std::move(fair), std::move(excellent), std::move(directionMax)}, timeLimit, false,
      "Env::multi_objective");
}

double multiObjectiveDet(Env& env, std::vector<Term> objectives, std::vector<double> fair,
                         std::vector<double> excellent, std::vector<bool> directionMax, long stepLimit) {
  return multiObjectiveCall(
      env, {std::move(objectives), std::move(fair), std::move(excellent), std::move(directionMax)},
      static_cast<double>(stepLimit), true, "Env::multi_objective_det");
}

double multiObjective(Env& env, std::vector<Term> objectives, std::vector<double> fair, std::vector<double> excellent,
                      std::vector<bool> directionMax, std::vector<double> factors, double timeLimit) {
  // The request holds the address of this function's own factors vector, which stays alive because
  // multiObjectiveCall returns before factors is destroyed.
  return multiObjectiveCall(
      env, {std::move(objectives), std::move(fair), std::move(excellent), std::move(directionMax), &factors},
      timeLimit, false, "Env::multi_objective");
}

double multiObjectiveDet(Env& env, std::vector<Term> objectives, std::vector<double> fair,
                         std::vector<double> excellent, std::vector<bool> directionMax, std::vector<double> factors,
                         long stepLimit) {
  return multiObjectiveCall(
      env, {std::move(objectives), std::move(fair), std::move(excellent), std::move(directionMax), &factors},
      static_cast<double>(stepLimit), true, "Env::multi_objective_det");
}

}  // namespace Tarvik::dispatch
