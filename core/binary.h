// Two-operand terms (arithmetic, comparisons and the constraint and objective
// scores) and the Boolean indicator terms fed by switch and interval
// conditions.
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>
#include <type_traits>
#include <utility>

#include "core/term.h"

namespace Tarvik_Impl {

// base^n by repeated squaring (n >= 0); the double form goes from the most
// significant bit down. The integer form answers false when base^n does not
// fit in 64 bits.
bool ipow(long base, unsigned long n, long& out) noexcept;
double ipow(double base, unsigned long n) noexcept;

// Score curves of a violation or objective gap x. The penalty curve is capped
// at 1800; the violation curve is the penalty curve plus 1 without the cap.
double violationCurve(double x) noexcept;
double penaltyCurve(double x) noexcept;

// Real to 64-bit integer, toward zero. NaN gives 0 and values beyond the
// 64-bit range saturate; both set flag to 1 (undefined).
inline long truncateChecked(double x, int& flag) noexcept {
  constexpr double limit = 9223372036854775808.0;  // 2^63
  if (std::isnan(x)) {
    flag = 1;
    return 0L;
  }
  if (x >= limit) {
    flag = 1;
    return std::numeric_limits<long>::max();
  }
  if (x < -limit) {
    flag = 1;
    return std::numeric_limits<long>::min();
  }
  return static_cast<long>(x);
}

// Half away from zero (0.49999999999999994 rounds to 0), checked as above.
inline long roundChecked(double x, int& flag) noexcept {
  return truncateChecked(x < 0.0 ? x - 0.49999999999999994 : x + 0.49999999999999994, flag);
}

// The integer nearest to a (integral values unchanged); the flag is copied
// and set when a real cannot be represented.
inline DataStructures::Value roundedChecked(const DataStructures::Value& a) noexcept {
  int flag = a.undefined == 1 ? 1 : 0;
  long n;
  if (const double* d = boost::strict_get<double>(&a.data))
    n = roundChecked(*d, flag);
  else if (const long* l = boost::strict_get<long>(&a.data))
    n = *l;
  else
    n = *boost::strict_get<bool>(&a.data) ? 1L : 0L;
  DataStructures::Value r(n);
  r.undefined = flag;
  return r;
}

// Infinite and NaN reals are overflow or domain errors: undefined.
inline void flagNonFinite(DataStructures::Value& r) noexcept {
  if (r.isDouble() && !std::isfinite(r.toDouble())) r.undefined = 1;
}

class Binary : public CompositeTerm {
 public:
  // Operation codes.
  enum Code : int {
    Difference = 0,
    Quotient = 1,
    IntegerQuotient = 2,
    RoundedIntegerQuotient = 3,
    Remainder = 4,
    RoundedRemainder = 5,
    Power = 6,
    RoundedPower = 7,
    AbsoluteDifference = 8,
    SquaredDifference = 9,
    Less = 10,
    LessEqual = 11,
    Greater = 12,
    GreaterEqual = 13,
    Equal = 14,
    NotEqual = 15,
    ViolationLeq = 16,
    ViolationNeq = 17,
    ViolationEq = 18,
    ObjectiveScore = 19,
  };

  int op;
  // The value of the last evaluation.
  DataStructures::Value result;

  // Evaluates once; the first value is not a change and nobody is notified.
  Binary(Env* environment, int code, Term* left, Term* right);

  // Evaluates when an operand changed, when forced, or once after the term
  // was re-attached (unfreezing), so that changes missed while detached count.
  DataStructures::Value update(bool force) override;
  DataStructures::Value recompute() override;

  // result := code applied to (a, b); an unknown code leaves result alone.
  // Non-finite real results are flagged undefined.
  static void compute(int code, const DataStructures::Value& a, const DataStructures::Value& b,
                      DataStructures::Value& result) noexcept;
};

// True while one case of a condition holds. The condition pushes its answer
// through activate/deactivate; the term publishes it at its next evaluation.
//
// The conditions live with the structured variables; the constructors are
// templates so that they bind to them where both are known. They need:
//   switch condition:   addConditional(DynamicCompositeTerm*, int position, int case) -> bool,
//                       deterministic, level, aggregationLevel;
//   interval condition: addMember(DynamicCompositeTerm*, int position, Value lower, Value upper)
//                       -> bool, deterministic, level, aggregationLevel;
//   partition:          itemConditions (a vector) -> per item, its switch condition.
class Boolean : public DynamicCompositeTerm {
 public:
  // Last state pushed by the condition; always defined.
  DataStructures::Value state;

  // Item `item` of the partition lies in part `part`. An item outside the
  // partition throws std::out_of_range before anything is built.
  template <class PartitionT, class = decltype(std::declval<PartitionT&>().itemConditions)>
  Boolean(Env* environment, PartitionT* partition, int item, int part)
      : Boolean(environment, *partition->itemConditions.at(static_cast<std::size_t>(item)), true) {
    auto* condition = partition->itemConditions[static_cast<std::size_t>(item)];
    registerWith([&] { return condition->addConditional(this, -1, part); });
  }

  // The switch condition takes case `caseIndex`.
  template <class SwitchT>
  Boolean(Env* environment, SwitchT* condition, int caseIndex)
      : Boolean(environment, *condition, condition->deterministic) {
    registerWith([&] { return condition->addConditional(this, -1, caseIndex); });
  }

  // The interval condition's term lies in [lower, upper]. An empty interval is
  // not registered by the condition and stays false.
  template <class IntervalT>
  Boolean(Env* environment, IntervalT* condition, const DataStructures::Value& lower,
          const DataStructures::Value& upper)
      : Boolean(environment, *condition, condition->deterministic) {
    registerWith([&] { return condition->addMember(this, -1, lower, upper); });
  }

  DataStructures::Value update(bool force) override;
  DataStructures::Value recompute() override;
  // The position (always -1) is ignored.
  void activate(int position) override;
  void deactivate(int position) override;

 private:
  // The operand-free composite one level above the condition.
  Boolean(Env* environment, const EnvObject& condition, bool conditionDeterministic);

  // Takes the condition's answer as the start value. A registration that
  // throws (a case beyond the condition's cases) takes the half-built term
  // out of the environment again before the error travels on.
  template <class Registration>
  void registerWith(Registration&& registration) {
    bool holds = false;
    try {
      holds = registration();
    } catch (...) {
      withdrawFromEnv();
      throw;
    }
    state = DataStructures::Value(holds);
    initValue(state);
  }
  void withdrawFromEnv() noexcept;
  void push(bool holds);
};

}  // namespace Tarvik_Impl
