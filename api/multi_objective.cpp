/*
 * Turns several objectives, each with a fair and an excellent level, into one term to maximise,
 * and runs the search on it. checked refuses a bad request before any term is built.
 * buildMultiObjectiveTarget then maps each objective to a score s that is 0 at fair and 1 at
 * excellent, builds a piecewise score and a measure from s, and sets target = 500 × (sum of scores
 * + smallest measure). multiObjective installs that target as the search objective, optimises it,
 * and then freezes the score sum, the smallest measure and every per-objective entry.
 */
#include "api/multi_objective.h"

#include <cmath>
#include <cstddef>

#include "api/messages.h"
#include "core/binary.h"
#include "core/collection_builders.h"
#include "core/env.h"
#include "core/globals.h"
#include "core/messages.h"
#include "core/operators.h"
#include "core/term_wrapper.h"
#include "core/unary.h"
#include "search/messages.h"
#include "search/optimize.h"
#include "terms/indexing/if_term.h"

namespace Tarvik {

using DataStructures::Value;
using Tarvik_Impl::Binary;
using Tarvik_Impl::TermWrapper;

namespace {

// Holds the owned objective wrappers in request order, and the sum of the factors, which stays 0
// when no factors are given.
struct CheckedRequest {
  std::vector<TermWrapper*> objectives;
  double factorSum = 0.0;
};

// Every refusal comes before the first term is built.
CheckedRequest checked(const Env& env, const MultiObjectiveRequest& r, const char* where) {
  const std::size_t n = r.objectives.size();
  if (r.fair.size() != n || r.excellent.size() != n || r.directionMax.size() != n ||
      (r.factors != nullptr && r.factors->size() != n))
    messages::fail(messages::multiObjectiveSizes);
  // An empty target would be a sum and a minimum over nothing.
  if (n == 0) messages::fail(messages::multiObjectiveEmpty);
  // An objective of another environment meets the builders' own refusal.
  CheckedRequest result{env.own(r.objectives, where, Tarvik_Impl::messages::differentEnvironments)};
  if (r.factors != nullptr)
    for (double factor : *r.factors) {
      // A NaN factor passes this test because the comparison is false. It turns the sum into NaN,
      // which the isfinite check below then refuses.
      if (factor <= 0.0) messages::fail(messages::multiObjectiveFactors);
      result.factorSum += factor;
    }
  // Huge factors whose sum overflows would make every weight 0.
  if (!std::isfinite(result.factorSum)) messages::fail(messages::multiObjectiveNotFinite);
  for (std::size_t i = 0; i < n; ++i)
    if (!std::isfinite(r.fair[i]) || !std::isfinite(r.excellent[i])) messages::fail(messages::multiObjectiveNotFinite);
  for (std::size_t i = 0; i < n; ++i) {
    // A target that changes with each setting of stochastic data is refused here.
    if (!result.objectives[i]->term->deterministic) messages::fail(messages::multiObjectiveFluctuates);
    const double sign = r.directionMax[i] ? 1.0 : -1.0;
    // For example, maximising with fair 10 and excellent 20 passes, since 20 > 10 + epsilon.
    // Minimising with the same levels is refused, since -20 <= -10 + epsilon; a minimised
    // objective needs its excellent level below its fair level.
    if (sign * r.excellent[i] <= sign * r.fair[i] + Tarvik_Impl::epsilon)
      messages::fail(messages::multiObjectiveRange);
  }
  return result;
}

}  // namespace

MultiObjectiveTarget buildMultiObjectiveTarget(Env& env, const MultiObjectiveRequest& r, const char* where) {
  Tarvik_Impl::Env& e = env.impl(where);
  const CheckedRequest request = checked(env, r, where);
  const std::vector<TermWrapper*>& objectives = request.objectives;
  const std::size_t n = objectives.size();
  const bool weighted = r.factors != nullptr;

  // Only the weighted form prepares the environment and propagates scenarios before building. In
  // the twin, an active-scenario set that is empty is resampled first.
  if (weighted) {
    e.prepare();
    if (e.twin && e.scenarios.activeScenarios != nullptr && e.scenarios.activeScenarios->count() == 0)
      e.resampleScenarios();
    e.propagateScenarios(false);
  }

  const auto constant = [&](const Value& v) { return Tarvik_Impl::makeConstant(&e, v); };
  TermWrapper* ten = constant(Value(10L));
  TermWrapper* five = constant(Value(5L));
  TermWrapper* one = constant(Value(1L));
  TermWrapper* zero = constant(Value(0L));
  TermWrapper* cap = constant(Value(2.5));
  // Without factors every objective weighs 1/n; for example, n = 4 gives 0.25.
  TermWrapper* equalWeight = weighted ? nullptr : constant(Value(1.0 / static_cast<double>(n)));
  MultiObjectiveTarget result;
  std::vector<TermWrapper*> scores, measures;
  scores.reserve(n);
  measures.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // A minimised objective is maximised as its negation.
    TermWrapper* o = objectives[i];
    double f = r.fair[i], x = r.excellent[i];
    // The levels are negated along with the objective, so x - f stays positive. For example,
    // minimising with fair 10 and excellent 4 gives f = -10, x = -4 and a range of 6.
    if (!r.directionMax[i]) {
      o = Tarvik_Impl::unaryOp(Tarvik_Impl::Unary::Negation, o);
      result.entries.push_back(o);
      f = -f;
      x = -x;
    }
    // The weight is factor_i divided by the factor sum; for example, factors 1 and 3 give weights
    // 0.25 and 0.75.
    TermWrapper* w = weighted ? constant(Value(1.0 / request.factorSum * (*r.factors)[i])) : equalWeight;
    TermWrapper* range = constant(Value(x - f));
    TermWrapper* fair = constant(Value(f));

    // s: 0 at the fair level, 1 at the excellent one.
    TermWrapper* distance = Tarvik_Impl::binaryOp(Binary::Difference, o, fair);
    if (r.directionMax[i]) result.entries.push_back(distance);
    // For example, maximising with fair 10, excellent 20 and o = 15 gives a distance of 5, a range
    // of 10 and s = 0.5.
    TermWrapper* s = Tarvik_Impl::binaryOp(Binary::Quotient, distance, range);
    TermWrapper* belowFair = Tarvik_Impl::binaryOp(Binary::Less, s, zero);
    TermWrapper* u = Tarvik_Impl::binaryOp(Binary::Difference, one, s);
    TermWrapper* p = Tarvik_Impl::wrapperTimes(ten, s);
    // Below fair the score is 10s·sqrt(1 - s) - 5, which is not weighted. At s = 0 it gives -5,
    // and at s = -1 it gives about -19.14.
    TermWrapper* low = Tarvik_Impl::binaryOp(Binary::Difference,
                                             Tarvik_Impl::wrapperTimes(p, Tarvik_Impl::wrapperSqrt(u)), five);
    TermWrapper* withinExcellent = Tarvik_Impl::binaryOp(Binary::LessEqual, s, one);
    // Between fair and excellent the score is sqrt(s)·w. The positive part keeps the square root
    // defined in every branch. At s = 1 this gives exactly w.
    TermWrapper* mid =
        Tarvik_Impl::wrapperTimes(Tarvik_Impl::wrapperSqrt(Tarvik_Impl::wrapperPositivePart(s)), w);
    // Past excellent the score is min(2.5, 1 + log(s)/10)·w. At s = 1 the growth is 1, which
    // matches the middle branch there, and the cap limits how much an objective can gain beyond
    // excellent.
    TermWrapper* growth = Tarvik_Impl::wrapperPlus(
        one, Tarvik_Impl::binaryOp(Binary::Quotient, Tarvik_Impl::wrapperLog(s), ten));
    TermWrapper* high = Tarvik_Impl::wrapperTimes(Tarvik_Impl::makeMin(&e, {cap, growth}), w);

    scores.push_back(
        Tarvik_Impl::makeIf(&e, belowFair, low, Tarvik_Impl::makeIf(&e, withinExcellent, mid, high)));
    // When weighted, the measure is s below fair and s·w at or above it; when not weighted, it is
    // plain s.
    measures.push_back(weighted ? Tarvik_Impl::makeIf(&e, belowFair, s, Tarvik_Impl::wrapperTimes(s, w)) : s);
  }

  result.scores = Tarvik_Impl::makeSum(&e, scores);
  result.weakest = Tarvik_Impl::makeMin(&e, measures);
  // For example, take two unweighted objectives (w = 0.5) with s = 1 and s = 0.25. The scores are
  // 0.5 and 0.25, which sum to 0.75; the weakest measure is 0.25; so the target is 500 × 1.0 =
  // 500.
  result.target =
      Tarvik_Impl::wrapperTimes(constant(Value(500L)), Tarvik_Impl::wrapperPlus(result.scores, result.weakest));
  return result;
}

double multiObjective(Env& env, const MultiObjectiveRequest& request, double limit, bool stepLimited,
                      const char* where) {
  // The search would refuse a limit that is not a number only after the target is built.
  if (std::isnan(limit)) messages::fail(Dialectic::messages::limitNotANumber);
  Dialectic::requireIdle(env.impl(where));
  const MultiObjectiveTarget built = buildMultiObjectiveTarget(env, request, where);
  Tarvik_Impl::Env& e = env.impl(where);
  e.search.objective = built.target;
  const Value bound(1000L);
  // stepLimited selects optimizeDet instead of optimize. Both receive the same bound and limit,
  // and their result is returned unchanged.
  const double result =
      stepLimited ? Dialectic::optimizeDet(e, bound, true, limit) : Dialectic::optimize(e, bound, true, limit);
  // The parts keep the values of the point found.
  e.freezeTerm(built.scores);
  e.freezeTerm(built.weakest);
  // The entries hold the negation for each minimised objective and the distance from fair for each
  // maximised one.
  for (TermWrapper* entry : built.entries) e.freezeTerm(entry);
  return result;
}

}  // namespace Tarvik
