#include "api/messages.h"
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
  Tarvik_Impl::TermWrapper* targetWrapper = env.own(target, where);

  CoutToPython redirect;

  if (!targetWrapper->term->deterministic) Tarvik::messages::fail(python::messages::fluctuatingTarget);

  // The target becomes the objective through a wrapper of its own that
  // shares the term and its scenario copies; the call discards it.
  auto* objective = new Tarvik_Impl::TermWrapper(&e);
  e.addCallWrapper(objective);
  e.search.objective = objective;
  objective->term = targetWrapper->term;
  objective->scenarioTerms = targetWrapper->scenarioTerms;
  e.registerWrapper(objective);

  const DataStructures::Value boundValue(bound);
  SignalWatch signals;
  double result;
  try {
    result = stepLimited ? Dialectic::optimizeDet(e, boundValue, maximise, limit)
                         : Dialectic::optimize(e, boundValue, maximise, limit);
  } catch (...) {
    // The interrupt outranks whatever error the interrupted call ended in.
    signals.raiseCaught();
    throw;
  }
  signals.raiseCaught();
  return result;
}

}  // namespace

double minimize(Env& env, const Term& target, double timeLimit, double lowerBound) {
  return optimise(env, target, timeLimit, lowerBound, false, false, "Env::minimize");
}

double minimizeDet(Env& env, const Term& target, long stepLimit, double lowerBound) {
  return optimise(env, target, static_cast<double>(stepLimit), lowerBound, false, true, "Env::minimize_det");
}

double maximize(Env& env, const Term& target, double timeLimit, double upperBound) {
  return optimise(env, target, timeLimit, upperBound, true, false, "Env::maximize");
}

double maximizeDet(Env& env, const Term& target, long stepLimit, double upperBound) {
  return optimise(env, target, static_cast<double>(stepLimit), upperBound, true, true, "Env::maximize_det");
}

}  // namespace Tarvik::dispatch
