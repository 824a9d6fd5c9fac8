#include "terms/aggregates/aggregates.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/codes.h"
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
  const double m = s.toDouble() / k;
  return q.toDouble() / k - m * m;
}

}  // namespace

struct Mean {
  static constexpr int needs = 1;
  static constexpr bool squares = false;
  static Value contribution(const Value& v) { return v; }
  static Value close(const Value& s, const Value&, int k) { return Value(s.toDouble() / k); }
};

struct AveAbsValue {
  static constexpr int needs = 1;
  static constexpr bool squares = false;
  static Value contribution(const Value& v) { return Value::abs(v); }
  static Value close(const Value& s, const Value&, int k) { return Value(clamped(s) / k); }
};

struct RMSV {
  static constexpr int needs = 1;
  static constexpr bool squares = false;
  static Value contribution(const Value& v) { return Value::square(v); }
  static Value close(const Value& s, const Value&, int k) { return Value(std::sqrt(clamped(s) / k)); }
};

struct Norm1 {
  static constexpr int needs = 0;
  static constexpr bool squares = false;
  static Value contribution(const Value& v) { return Value::abs(v); }
  static Value close(const Value& s, const Value&, int) {
    if (s.toDouble() >= 0.0) return s;
    return s.isDouble() ? Value(0.0) : Value(0L);
  }
};

struct Norm2 {
  static constexpr int needs = 0;
  static constexpr bool squares = false;
  static Value contribution(const Value& v) { return Value::square(v); }
  static Value close(const Value& s, const Value&, int) { return Value(std::sqrt(clamped(s))); }
};

struct Variance {
  static constexpr int needs = 1;
  static constexpr bool squares = true;
  static Value contribution(const Value& v) { return v; }
  static Value close(const Value& s, const Value& q, int k) { return Value(populationVariance(s, q, k)); }
};

struct SampleVariance {
  static constexpr int needs = 2;
  static constexpr bool squares = true;
  static Value contribution(const Value& v) { return v; }
  static Value close(const Value& s, const Value& q, int k) {
    const double x = s.toDouble();
    return Value((q.toDouble() - x * x / k) / (k - 1));
  }
};

struct StandardDeviation {
  static constexpr int needs = 1;
  static constexpr bool squares = true;
  static Value contribution(const Value& v) { return v; }
  static Value close(const Value& s, const Value& q, int k) {
    return Value(std::sqrt(std::max(populationVariance(s, q, k), 0.0)));
  }
};

}  // namespace AggregateRules

template <class Rule>
RunningAggregate<Rule>::RunningAggregate(Env* environment, std::vector<Term*> operandList)
    : Collection(environment, std::move(operandList)),
      total(0L),
      totalSquares(0L),
      pending(0L),
      pendingSquares(0L),
      result(0L),
      included(operands.size()) {
  initValue(update(true));
}

// Adds (sign 1) or takes out (sign -1) the contribution of operand value v.
template <class Rule>
void RunningAggregate<Rule>::fold(const Value& v, int sign, Value& sum, Value& squares) {
  const Value c = Rule::contribution(v);
  if (sign > 0) sum += c;
  else sum -= c;
  traffic += std::fabs(c.toDouble());
  if (Rule::squares) {
    const Value q = Value::square(v);
    if (sign > 0) squares += q;
    else squares -= q;
    traffic += std::fabs(q.toDouble());
  }
  if (v.undefined == 1) undefinedCount += sign;
  if (v.isDouble()) realCount += sign;
}

template <class Rule>
void RunningAggregate<Rule>::fullPass(bool positionOrder) {
  total = Value(0L);
  totalSquares = Value(0L);
  undefinedCount = realCount = 0;
  auto visit = [&](int p) {
    included[p] = operands[p]->current;
    fold(included[p], 1, total, totalSquares);
  };
  forEachActive(*this, positionOrder, visit);
  traffic = 0.0;
}

// Whether the sums can still be repaired by subtraction: finite, integral
// again once the last real operand left, and with rounding error far below
// what the value could show (a huge transient value gone again, or very
// many changes, start afresh).
template <class Rule>
bool RunningAggregate<Rule>::repairable() const {
  // Without squares their sum stays the integer 0.
  const double s = total.toDouble(), q = Rule::squares ? totalSquares.toDouble() : 0.0;
  if (!std::isfinite(s) || !std::isfinite(q)) return false;
  if (realCount == 0 && (total.isDouble() || (Rule::squares && totalSquares.isDouble()))) return false;
  return traffic * 0x1p-52 <= 1e-9 * std::max(1.0, std::fabs(s) + std::fabs(q));
}

template <class Rule>
void RunningAggregate<Rule>::finish(bool notify) {
  total.undefined = totalSquares.undefined = undefinedCount > 0 ? 1 : 0;
  const int k = activeOperands.count();
  if (k < Rule::needs) {
    result = Value(0L);  // too few operands: a defined 0, not a division by zero
  } else {
    result = Rule::close(total, totalSquares, k);
    result.undefined = (undefinedCount > 0 || !std::isfinite(result.toDouble())) ? 1 : 0;
  }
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
    fullPass(false);
  } else {
    for (const int p : changedPositions) {
      // A position deactivated after its change gave back its contribution then.
      if (!activeOperands.contains(p)) continue;
      fold(included[p], -1, total, totalSquares);
      included[p] = operands[p]->current;
      fold(included[p], 1, total, totalSquares);
    }
    if (membershipChanged) {
      total += pending;
      if (Rule::squares) totalSquares += pendingSquares;
    }
    if (!repairable()) fullPass(false);
  }
  finish(!force);
  return current;
}

template <class Rule>
Value RunningAggregate<Rule>::recompute() {
  fullPass(true);
  finish(true);
  return current;
}

template <class Rule>
void RunningAggregate<Rule>::deactivate(int position) {
  if (!leaveSet(*this, position)) return;
  fold(included[position], -1, pending, pendingSquares);
  membershipChanged = true;
  queue(*this);
}

template <class Rule>
void RunningAggregate<Rule>::activate(int position) {
  if (!joinSet(*this, position)) return;
  included[position] = operands[position]->current;
  fold(included[position], 1, pending, pendingSquares);
  membershipChanged = true;
  queue(*this);
}

GeoMean::GeoMean(Env* environment, std::vector<Term*> operandList) : Prod(environment, std::move(operandList)) {
  // The product's own first evaluation could not reach closed() yet.
  initValue(update(true));
}

Value GeoMean::closed(const Value& p) const {
  const int k = activeOperands.count();
  const double x = p.toDouble();
  if (std::isnan(x)) {
    Value r(0L);
    r.undefined = 1;
    return r;
  }
  if (k == 0 || !(p.isDouble() ? x > comparisonTolerance : x > 0)) return Value(0L);
  Value r(std::exp(std::log(x) / k));
  r.undefined = p.undefined;
  return r;
}

template class RunningAggregate<AggregateRules::Mean>;
template class RunningAggregate<AggregateRules::AveAbsValue>;
template class RunningAggregate<AggregateRules::RMSV>;
template class RunningAggregate<AggregateRules::Norm1>;
template class RunningAggregate<AggregateRules::Norm2>;
template class RunningAggregate<AggregateRules::Variance>;
template class RunningAggregate<AggregateRules::SampleVariance>;
template class RunningAggregate<AggregateRules::StandardDeviation>;

Collection* makeAggregate(long code, Env* env, const std::vector<Term*>& operands) {
  switch (code) {
    case Tarvik::And: return new AndTerm(env, operands);
    case Tarvik::Max: return new MaxTerm(env, operands);
    case Tarvik::Mean: return new Mean(env, operands);
    case Tarvik::Min: return new MinTerm(env, operands);
    case Tarvik::Norm_1: return new Norm1(env, operands);
    case Tarvik::Average_Absolute_Value: return new AveAbsValue(env, operands);
    case Tarvik::Norm_2: return new Norm2(env, operands);
    case Tarvik::RMSV: return new RMSV(env, operands);
    case Tarvik::Or: return new OrTerm(env, operands);
    case Tarvik::Product: return new Prod(env, operands);
    case Tarvik::Sample_Variance: return new SampleVariance(env, operands);
    case Tarvik::Geometric_Mean: return new GeoMean(env, operands);
    case Tarvik::STDEV: return new StandardDeviation(env, operands);
    case Tarvik::Sum: return new Sum(env, operands);
    case Tarvik::Variance: return new Variance(env, operands);
    case Tarvik::ArgMax: return new ArgmaxTerm(env, operands);
    case Tarvik::ArgMin: return new ArgminTerm(env, operands);
    default: unknownAggregatorCode(code);
  }
}

TermWrapper* wrapAggregate(Env& env, long code, const std::vector<TermWrapper*>& wrappers) {
  if (code < 0 || code > static_cast<long>(Tarvik::ArgMin)) unknownAggregatorCode(code);
  auto built = buildWithTwinCopies<Collection>(
      env, wrappers, nullptr, [code](Env* e, const std::vector<Term*>& operands) {
        return makeAggregate(code, e, operands);
      });
  auto* result = new TermWrapper(&env);
  result->term = built.first;
  result->scenarioTerms.assign(built.second.begin(), built.second.end());
  if (env.twin) env.registerWrapper(result);
  return result;
}

}  // namespace Tarvik_Impl
