/*
 * Computes aggregate terms over operand lists whose members conditions can switch in and out. Each
 * rule struct supplies a per-operand contribution and a closing step, and RunningAggregate<Rule>
 * keeps running sums of those contributions: each update folds in the changed positions and the
 * pending membership changes, and falls back to a full pass when the sums can no longer be
 * repaired by subtraction. GeoMean instead closes the running product it inherits from Prod. The
 * factories check the code, lengths and cases first, then build the class with no operand active,
 * link each admitted operand and force one evaluation.
 */
#include "terms/aggregates/aggregates.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "core/codes.h"
#include "core/stop_query.h"
#include "terms/structures/conditions.h"
#include "terms/structures/partitions.h"
#include "terms/messages.h"
#include "terms/structures/twin_copies.h"

namespace Tarvik_Impl {

using DataStructures::Value;

namespace AggregateRules {

namespace {

// A sum of magnitudes or squares that rounding left slightly below zero.
double clamped(const Value& s) { return std::max(s.toDouble(), 0.0); }

// Q/k - (S/k)^2; k > 0.
double populationVariance(const Value& s, const Value& q, int k) {
  // With operands 1, 2, 3: S = 6, Q = 14, k = 3, so m = 2 and the result is 14/3 - 4 ≈ 0.667.
  // Rounding can push a true 0 slightly negative.
  const double m = s.toDouble() / k;
  return q.toDouble() / k - m * m;
}

}  // namespace

// needs = 1 keeps k above 0 in the division; close returns a double even over integer operands,
// e.g. S = 7 over k = 2 gives 3.5.
struct Mean {
  static constexpr int needs = 1;
  static constexpr bool squares = false;
  static Value contribution(const Value& v) { return v; }
  static Value close(const Value& s, const Value&, int k) { return Value(s.toDouble() / k); }
};

// Contributions are magnitudes, so clamped only removes rounding below zero; operands -3 and 1
// give 4 / 2 = 2.
struct AveAbsValue {
  static constexpr int needs = 1;
  static constexpr bool squares = false;
  static Value contribution(const Value& v) { return Value::abs(v); }
  static Value close(const Value& s, const Value&, int k) { return Value(clamped(s) / k); }
};

// Contributions are squares; operands 3 and 4 give sqrt(25 / 2) ≈ 3.54.
struct RMSV {
  static constexpr int needs = 1;
  static constexpr bool squares = false;
  static Value contribution(const Value& v) { return Value::square(v); }
  static Value close(const Value& s, const Value&, int k) { return Value(std::sqrt(clamped(s) / k)); }
};

// needs = 0: with no active operand the sum is still its integer 0 start, and close returns it.
struct Norm1 {
  static constexpr int needs = 0;
  static constexpr bool squares = false;
  static Value contribution(const Value& v) { return Value::abs(v); }
  static Value close(const Value& s, const Value&, int) {
    // A non-negative sum is returned with its own type, so integer operands give an integer norm;
    // a negative sum becomes a 0 of the sum's numeric kind.
    if (s.toDouble() >= 0.0) return s;
    return s.isDouble() ? Value(0.0) : Value(0L);
  }
};

// Operands 3 and 4 give sqrt(25) = 5, a double even for integer operands.
struct Norm2 {
  static constexpr int needs = 0;
  static constexpr bool squares = false;
  static Value contribution(const Value& v) { return Value::square(v); }
  static Value close(const Value& s, const Value&, int) { return Value(std::sqrt(clamped(s))); }
};

// squares = true keeps totalSquares as Q, while the plain value feeds S.
struct Variance {
  static constexpr int needs = 1;
  static constexpr bool squares = true;
  static Value contribution(const Value& v) { return v; }
  static Value close(const Value& s, const Value& q, int k) { return Value(populationVariance(s, q, k)); }
};

// needs = 2 because close divides by k - 1.
struct SampleVariance {
  static constexpr int needs = 2;
  static constexpr bool squares = true;
  static Value contribution(const Value& v) { return v; }
  static Value close(const Value& s, const Value& q, int k) {
    const double x = s.toDouble();
    // Operands 1, 2, 3: (14 - 36 / 3) / 2 = 1.
    return Value((q.toDouble() - x * x / k) / (k - 1));
  }
};

struct StandardDeviation {
  static constexpr int needs = 1;
  static constexpr bool squares = true;
  static Value contribution(const Value& v) { return v; }
  static Value close(const Value& s, const Value& q, int k) {
    // Clamping at 0 before the root turns a slightly negative variance into 0 rather than NaN,
    // which finish would mark undefined.
    return Value(std::sqrt(std::max(populationVariance(s, q, k), 0.0)));
  }
};

}  // namespace AggregateRules

template <class Rule>
RunningAggregate<Rule>::RunningAggregate(Env* environment, std::vector<Term*> operandList, bool attachAll)
    : Collection(environment, std::move(operandList), attachAll),
      total(0L),
      totalSquares(0L),
      pending(0L),
      pendingSquares(0L),
      result(0L),
      included(operands.size()) {
  // The constructor forces this first update, and finish(!force) stores the value without
  // notifying parents.
  initValue(update(true));
}

// Adds (sign 1) or takes out (sign -1) the contribution of operand value v.
template <class Rule>
void RunningAggregate<Rule>::fold(const Value& v, int sign, Value& sum, Value& squares) {
  // Rules applied with sign -1 undo exactly what sign 1 added, so removing an operand takes back
  // its earlier contribution to sum, magnitude and the counts.
  const Value c = Rule::contribution(v);
  if (sign > 0) sum += c;
  else sum -= c;
  magnitude += sign * std::fabs(c.toDouble());
  // Only real sums feed rounding: each step adds |addend| + |result|, e.g. adding 0.5 to a sum of
  // 2.0 adds 0.5 + 2.5 = 3.0.
  if (sum.isDouble()) rounding += std::fabs(c.toDouble()) + std::fabs(sum.toDouble());
  // Without squares the squares sum is never touched and stays the integer 0.
  if (Rule::squares) {
    const Value q = Value::square(v);
    if (sign > 0) squares += q;
    else squares -= q;
    if (squares.isDouble()) rounding += std::fabs(q.toDouble()) + std::fabs(squares.toDouble());
  }
  // Signed counts: finish reads undefinedCount for the flags, repairable reads realCount.
  if (v.undefined == 1) undefinedCount += sign;
  if (v.isDouble()) realCount += sign;
}

template <class Rule>
void RunningAggregate<Rule>::fullPass(bool positionOrder) {
  // Sums restart as integer 0 so that all-integer operands give exact integer sums.
  total = Value(0L);
  totalSquares = Value(0L);
  undefinedCount = realCount = 0;
  magnitude = 0.0;
  auto visit = [&](int p) {
    // Records the value folded in, so a later change or removal subtracts this value, not the
    // operand's newer one.
    included[p] = operands[p]->current;
    fold(included[p], 1, total, totalSquares);
  };
  forEachActive(*this, positionOrder, visit);
  // Cleared after the folds, so rounding counts only the repairs made since this pass.
  rounding = 0.0;
}

// Whether the sums can still be repaired by subtraction: finite, integral
// again once the last real operand left, and with rounding error that
// cannot show (see roundingMayShow; the sum of squares is its own
// magnitude).
template <class Rule>
bool RunningAggregate<Rule>::repairable() const {
  // Without squares their sum stays the integer 0.
  const double s = total.toDouble(), q = Rule::squares ? totalSquares.toDouble() : 0.0;
  // A non-finite sum cannot be repaired: subtracting an infinite contribution yields NaN.
  if (!std::isfinite(s) || !std::isfinite(q)) return false;
  // With no real operand the exact sum is an integer, yet a sum that went real keeps its type: 2 +
  // 0.5 - 0.5 stays the double 2.0, so a full pass restores the integer.
  if (realCount == 0 && (total.isDouble() || (Rule::squares && totalSquares.isDouble()))) return false;
  return !roundingMayShow(rounding, magnitude + std::fabs(q));
}

template <class Rule>
void RunningAggregate<Rule>::finish(bool notify) {
  // The sums carry the undefined flag while any active operand is undefined.
  total.undefined = totalSquares.undefined = undefinedCount > 0 ? 1 : 0;
  const int k = activeOperands.count();
  // SampleVariance with one active operand stops here, as k - 1 would be 0.
  if (k < Rule::needs) {
    result = Value(0L);  // too few operands: a defined 0, not a division by zero
  } else {
    result = Rule::close(total, totalSquares, k);
    // A non-finite close, e.g. from an overflowing square, is also marked undefined.
    result.undefined = (undefinedCount > 0 || !std::isfinite(result.toDouble())) ? 1 : 0;
  }
  // Pending is spent either way: the incremental pass folded it in, or a full pass read the active
  // operands directly.
  if (membershipChanged) {
    pending = Value(0L);
    pendingSquares = Value(0L);
    membershipChanged = false;
  }
  changedPositions.clear();
  storeValue(result);
  if (notify) notifyChange();
}

template <class Rule>
Value RunningAggregate<Rule>::update(bool force) {
  // The sums were left repairable by the last update; the incremental pass
  // checks them again after folding in its changes.
  if (fullPassDue(*this, force, false)) {
    // A full pass reads every active operand, so changedPositions and pending need no folding.
    fullPass(false);
  } else {
    for (const int p : changedPositions) {
      // A position deactivated after its change gave back its contribution then.
      if (!activeOperands.contains(p)) continue;
      // Swaps the old included value for the current one: an operand going from 2 to 5 adds -2,
      // then +5.
      fold(included[p], -1, total, totalSquares);
      included[p] = operands[p]->current;
      fold(included[p], 1, total, totalSquares);
    }
    if (membershipChanged) {
      // Activations and deactivations since the last update enter the sums once, as a single net
      // amount.
      total += pending;
      if (total.isDouble()) rounding += std::fabs(pending.toDouble()) + std::fabs(total.toDouble());
      if (Rule::squares) {
        totalSquares += pendingSquares;
        if (totalSquares.isDouble())
          rounding += std::fabs(pendingSquares.toDouble()) + std::fabs(totalSquares.toDouble());
      }
    }
    // The repairs just made are rechecked; sums they left unrepairable are rebuilt at once.
    if (!repairable()) fullPass(false);
  }
  // Forced updates, such as the constructor's, store the value without notifying parents.
  finish(!force);
  return current;
}

template <class Rule>
Value RunningAggregate<Rule>::recompute() {
  // Unlike a forced update, rebuilds in position order and notifies parents.
  fullPass(true);
  finish(true);
  return current;
}

template <class Rule>
void RunningAggregate<Rule>::deactivate(int position) {
  // A position already outside the set changes nothing, so duplicate calls cannot subtract twice.
  if (!leaveSet(*this, position)) return;
  // The contribution goes to pending, not total, so the next update removes it once; included
  // still holds the value originally added.
  fold(included[position], -1, pending, pendingSquares);
  membershipChanged = true;
  queue(*this);
}

template <class Rule>
void RunningAggregate<Rule>::activate(int position) {
  if (!joinSet(*this, position)) return;
  // The current value is recorded before folding, so a later deactivation removes exactly this
  // amount.
  included[position] = operands[position]->current;
  fold(included[position], 1, pending, pendingSquares);
  membershipChanged = true;
  queue(*this);
}

GeoMean::GeoMean(Env* environment, std::vector<Term*> operandList, bool attachAll)
    : Prod(environment, std::move(operandList), attachAll) {
  // The product's own first evaluation could not reach closed() yet.
  initValue(update(true));
}

Value GeoMean::closed(const Value& p) const {
  const int k = activeOperands.count();
  const double x = p.toDouble();
  // A NaN product gives an undefined integer 0.
  if (std::isnan(x)) {
    Value r(0L);
    r.undefined = 1;
    return r;
  }
  // A real product must exceed comparisonTolerance, an integer one must be above 0; otherwise the
  // result is a defined 0, also with no active operand.
  if (k == 0 || !(p.isDouble() ? x > comparisonTolerance : x > 0)) return Value(0L);
  // Operands 2 and 8, or -2 and -8: product 16, k = 2, exp(log 16 / 2) = 4.
  Value r(std::exp(std::log(x) / k));
  r.undefined = p.undefined;
  return r;
}

// The template members are defined in this file only, so each rule used by the classes is
// instantiated here.
template class RunningAggregate<AggregateRules::Mean>;
template class RunningAggregate<AggregateRules::AveAbsValue>;
template class RunningAggregate<AggregateRules::RMSV>;
template class RunningAggregate<AggregateRules::Norm1>;
template class RunningAggregate<AggregateRules::Norm2>;
template class RunningAggregate<AggregateRules::Variance>;
template class RunningAggregate<AggregateRules::SampleVariance>;
template class RunningAggregate<AggregateRules::StandardDeviation>;

namespace {

// The class of `code`; attachAll false leaves every operand inactive.
Collection* build(long code, Env* env, const std::vector<Term*>& operands, bool attachAll) {
  // attachAll is passed through: the conditional forms build with false and link operands
  // themselves.
  switch (code) {
    case Tarvik::And: return new AndTerm(env, operands, attachAll);
    case Tarvik::Max: return new MaxTerm(env, operands, attachAll);
    case Tarvik::Mean: return new Mean(env, operands, attachAll);
    case Tarvik::Min: return new MinTerm(env, operands, attachAll);
    case Tarvik::Norm_1: return new Norm1(env, operands, attachAll);
    case Tarvik::Average_Absolute_Value: return new AveAbsValue(env, operands, attachAll);
    case Tarvik::Norm_2: return new Norm2(env, operands, attachAll);
    case Tarvik::RMSV: return new RMSV(env, operands, attachAll);
    case Tarvik::Or: return new OrTerm(env, operands, attachAll);
    case Tarvik::Product: return new Prod(env, operands, attachAll);
    case Tarvik::Sample_Variance: return new SampleVariance(env, operands, attachAll);
    case Tarvik::Geometric_Mean: return new GeoMean(env, operands, attachAll);
    case Tarvik::STDEV: return new StandardDeviation(env, operands, attachAll);
    case Tarvik::Sum: return new Sum(env, operands, attachAll);
    case Tarvik::Variance: return new Variance(env, operands, attachAll);
    case Tarvik::ArgMax: return new ArgmaxTerm(env, operands, attachAll);
    case Tarvik::ArgMin: return new ArgminTerm(env, operands, attachAll);
    default: unknownAggregatorCode(code);
  }
}

void checkCode(long code) {
  // The range build accepts, checked before any construction in the conditional forms.
  if (code < 0 || code > static_cast<long>(Tarvik::ArgMin)) unknownAggregatorCode(code);
}

// Every condition present and as many as operands; caseOf(i) within the
// cases of condition i (negative ones included).
template <class CaseOf>
void checkSwitch(long code, const std::vector<Term*>& operands, const std::vector<SwitchConditional*>& conditions,
                 std::size_t cases, CaseOf caseOf) {
  checkCode(code);
  // One condition and one case per operand; a mismatch in either is the same length error.
  if (conditions.size() != operands.size() || cases != operands.size())
    throw std::runtime_error(messages::conditionalAggregateLengths);
  for (std::size_t i = 0; i < conditions.size(); ++i) {
    if (conditions[i] == nullptr) throw std::runtime_error(messages::conditionalAggregateLengths);
    const int c = caseOf(i);
    // Each case must lie in [0, caseLimit) of its own condition.
    if (c < 0 || c >= conditions[i]->caseLimit()) throw std::runtime_error(messages::caseBeyondConditionCases);
  }
}

template <class Condition>
std::vector<Function*> functions(const std::vector<Condition*>& conditions) {
  // Converts the pointer type for updateDeterministic.
  return std::vector<Function*>(conditions.begin(), conditions.end());
}

// The conditional construction shared by every class and form, after the
// checks: the class with no operand active, admits(aggregate, i) asked for
// i below `count` in ascending order and each operand admitted linked, the
// levels and the deterministic flag taken from the conditions by lift, and
// one forced evaluation over the active operands.
template <class Admit, class Lift>
Collection* conditioned(long code, Env* env, const std::vector<Term*>& operands, std::size_t count, Admit admits,
                        Lift lift) {
  Collection* c = build(code, env, operands, false);
  // A long list hears a stop request, when the builder can roll back.
  const bool polled = RollbackScope::active();
  BuildPoll poll;
  for (int i = 0; i < static_cast<int>(count); ++i) {
    if (polled) poll.tick();
    if (!admits(c, i)) continue;
    // Marked active and linked as a parent in the same step; the slot returned is kept per
    // position.
    c->activeOperands.insert(i);
    c->parentSlots[i] = Term::addParent(c->operands[i], c, i);
  }
  // Levels and the deterministic flag are set before the forced evaluation.
  lift(*c);
  c->initValue(c->update(true));
  return c;
}

template <class Condition>
auto liftAbove(const std::vector<Condition*>& conditions) {
  // The lambda captures the vector by reference, so it must run while the caller's conditions
  // live, as it does within switchAggregate and intervalAggregate.
  return [&conditions](Collection& c) {
    c.updateLevels(conditions);
    // Only a collection still marked deterministic consults the conditions.
    if (c.deterministic) c.updateDeterministic(functions(conditions));
  };
}

template <class CaseOf>
Collection* switchAggregate(long code, Env* env, const std::vector<Term*>& operands,
                            const std::vector<SwitchConditional*>& conditions, std::size_t cases, CaseOf caseOf) {
  // Every check runs before conditioned builds anything.
  checkSwitch(code, operands, conditions, cases, caseOf);
  return conditioned(
      code, env, operands, conditions.size(),
      [&](Collection* c, int i) { return conditions[i]->addConditional(c, i, caseOf(i)); }, liftAbove(conditions));
}

template <class BoundsOf>
Collection* intervalAggregate(long code, Env* env, const std::vector<Term*>& operands,
                              const std::vector<IntervalConditional*>& conditions, std::size_t bounds,
                              BoundsOf boundsOf) {
  checkCode(code);
  // Unlike switch cases, bounds are not checked per condition here.
  if (conditions.size() != operands.size() || bounds != operands.size())
    throw std::runtime_error(messages::conditionalAggregateLengths);
  for (const IntervalConditional* condition : conditions)
    if (condition == nullptr) throw std::runtime_error(messages::conditionalAggregateLengths);
  return conditioned(
      code, env, operands, conditions.size(),
      [&](Collection* c, int i) {
        const std::pair<double, double> b = boundsOf(i);
        // Each operand joins as a member of its condition with the interval [b.first, b.second].
        return conditions[i]->addMember(c, i, Value(b.first), Value(b.second));
      },
      liftAbove(conditions));
}

}  // namespace

Collection* makeAggregate(long code, Env* env, const std::vector<Term*>& operands) {
  return build(code, env, operands, true);
}

Collection* makeSwitchAggregate(long code, Env* env, const std::vector<Term*>& operands,
                                const std::vector<SwitchConditional*>& conditions, const std::vector<int>& cases) {
  return switchAggregate(code, env, operands, conditions, cases.size(), [&cases](std::size_t i) { return cases[i]; });
}

Collection* makeSwitchAggregate(long code, Env* env, const std::vector<Term*>& operands,
                                const std::vector<SwitchConditional*>& conditions, int caseIndex) {
  // One case for every operand; passing operands.size() as the count leaves only the conditions'
  // length to check.
  return switchAggregate(code, env, operands, conditions, operands.size(), [caseIndex](std::size_t) { return caseIndex; });
}

Collection* makeIntervalAggregate(long code, Env* env, const std::vector<Term*>& operands,
                                  const std::vector<IntervalConditional*>& conditions,
                                  const std::vector<double>& lower, const std::vector<double>& upper) {
  // Unequal lower and upper lengths become operands.size() + 1, which can never match, so
  // intervalAggregate throws the length error; e.g. 3 operands, 3 lowers, 2 uppers gives 4.
  const std::size_t bounds = lower.size() == upper.size() ? lower.size() : operands.size() + 1;
  return intervalAggregate(code, env, operands, conditions, bounds,
                           [&](std::size_t i) { return std::make_pair(lower[i], upper[i]); });
}

Collection* makeIntervalAggregate(long code, Env* env, const std::vector<Term*>& operands,
                                  const std::vector<IntervalConditional*>& conditions, double lower, double upper) {
  return intervalAggregate(code, env, operands, conditions, operands.size(),
                           [=](std::size_t) { return std::make_pair(lower, upper); });
}

// The partition's levels stand for its item conditions; the deterministic
// flag stays the operands' (the items are decisions, alike in every scenario).
Collection* makePartitionAggregate(long code, Env* env, const std::vector<Term*>& operands, Partition* partition,
                                   int part) {
  checkCode(code);
  // Only the first partition->items operands are visited, so extra operands stay inactive.
  if (partition == nullptr || operands.size() < static_cast<std::size_t>(partition->items))
    throw std::runtime_error(messages::partitionAggregateOperands);
  if (part < 0 || part >= partition->parts)
    throw std::runtime_error(messages::caseBeyondConditionCases);
  const std::vector<Partition*> levels{partition};
  return conditioned(
      code, env, operands, static_cast<std::size_t>(partition->items),
      [&](Collection* c, int i) { return partition->itemConditions[i]->addConditional(c, i, part); },
      [&levels](Collection& c) { c.updateLevels(levels); });
}

TermWrapper* wrapAggregate(Env& env, long code, const std::vector<TermWrapper*>& wrappers) {
  // The same range as checkCode, refused before any twin copy is built.
  if (code < 0 || code > static_cast<long>(Tarvik::ArgMin)) unknownAggregatorCode(code);
  auto built = buildWithTwinCopies<Collection>(
      env, wrappers, nullptr, [code](Env* e, const std::vector<Term*>& operands) {
        return makeAggregate(code, e, operands);
      });
  auto* result = new TermWrapper(&env);
  // built.first is the term of env; built.second holds its copies in the twin.
  result->term = built.first;
  result->scenarioTerms.assign(built.second.begin(), built.second.end());
  // Only a stochastic env, one with a twin, registers the wrapper.
  if (env.twin) env.registerWrapper(result);
  return result;
}

}  // namespace Tarvik_Impl
