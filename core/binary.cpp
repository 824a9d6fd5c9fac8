/*
 * Evaluates two-operand operations chosen by a numeric code and keeps terms built on them in step
 * with their inputs. Binary::compute dispatches the code to Value arithmetic or to local helpers
 * for truncated quotients, remainders, powers and piecewise violation scores, then passes every
 * result of a known code through flagNonFinite. A Binary term recomputes only when forced, when
 * reattached, or when an operand position changed, and it notifies dependents only on the unforced
 * path. A Boolean term has no operands: a condition calls activate or deactivate, which stores the
 * state and marks the term dirty, and the next update publishes it.
 */
#include "core/binary.h"

#include <cmath>
#include <limits>

#include "core/env.h"

namespace Tarvik_Impl {

using DataStructures::Value;

// ---- Shared numeric helpers ----

bool ipow(long base, unsigned long n, long& out) noexcept {
  // Square-and-multiply from the low bit. Any overflow in the accumulator or in squaring returns
  // false and leaves out unchanged. The break skips the final square, which is never used. For
  // base 3 and n = 5 (101b): r = 3, b = 9, b = 81, then r = 243.
  long r = 1;
  long b = base;
  for (;;) {
    if ((n & 1UL) != 0 && __builtin_mul_overflow(r, b, &r)) return false;
    n >>= 1;
    if (n == 0) break;
    if (__builtin_mul_overflow(b, b, &b)) return false;
  }
  out = r;
  return true;
}

// Works from the highest set bit down. For n = 5 (101b), r becomes base, then base squared, then
// base to the fourth times base. For n = 0 no bit is set, so the result is 1.0.
double ipow(double base, unsigned long n) noexcept {
  double r = 1.0;
  bool started = false;  // leading zero bits would only square 1.0
  for (int bit = 63; bit >= 0; --bit) {
    const bool set = ((n >> bit) & 1UL) != 0;
    if (!started && !set) continue;
    started = true;
    r *= r;
    if (set) r *= base;
  }
  return r;
}

// The pieces meet: at 2.25 both give 151, at 9.25 both give 158, and at 109.25 both give 1158, so
// the curve is continuous and rising from 1 at x = 0.
double violationCurve(double x) noexcept {
  if (x < 2.25) return 100.0 * std::sqrt(x) + 1.0;
  if (x < 9.25) return x + 148.75;
  if (x < 109.25) return (x - 9.25) * std::sqrt(x - 9.25) + 158.0;
  return std::log(x - 108.25) + 1158.0;
}

// One less than violationCurve on the first three pieces, so it starts at 0 for x = 0. The
// logarithmic piece is capped at 1800.
double penaltyCurve(double x) noexcept {
  if (x < 2.25) return 100.0 * std::sqrt(x);
  if (x < 9.25) return x + 147.75;
  if (x < 109.25) return (x - 9.25) * std::sqrt(x - 9.25) + 157.0;
  const double y = std::log(x - 108.25) + 1157.0;
  return y > 1800.0 ? 1800.0 : y;  // NaN stays NaN
}

namespace {

// Only undefined == 1 counts as undefined here.
inline int flagOf(const Value& v) { return v.undefined == 1 ? 1 : 0; }
inline int either(const Value& a, const Value& b) { return (a.undefined == 1 || b.undefined == 1) ? 1 : 0; }

// Codes 2 and 3: the quotient truncated toward zero.
void integerQuotient(const Value& a, const Value& b, Value& r) {
  // An integral quotient is kept as it is. Otherwise the real quotient is truncated, so 7 / 2 =
  // 3.5 gives 3 and -7 / 2 gives -3.
  const Value q = Value::quotient(a, b);
  if (q.isIntegral()) {
    r.setLong(q.toLong(), flagOf(q));
    return;
  }
  int flag = flagOf(q);
  const long n = truncateChecked(q.getDouble(), flag);
  r.setLong(n, flag);
}

// Codes 4 and 5.
void remainder(const Value& a, const Value& b, Value& r) {
  // A zero divisor, including -0.0, gives 0 marked undefined, whatever the operands' own flags.
  const double divisor = b.toDouble();
  if (std::fabs(divisor) == 0.0) {
    r.setLong(0L, 1);
    return;
  }
  const int flag = either(a, b);
  // With any real operand the remainder comes from fmod and takes the dividend's sign: fmod(-7.5,
  // 2) is -1.5.
  if (a.isDouble() || b.isDouble()) {
    r.setDouble(std::fmod(a.toDouble(), divisor), flag);
    return;
  }
  const long m = a.toLong(), n = b.toLong();
  // The most negative integer by -1 would trap; its remainder is 0.
  r.setLong(n == -1 ? 0L : m % n, flag);
}

// Integer exponent e over the base a (codes 6 and 7).
void powerIntegerExponent(const Value& a, long e, int flag, Value& r) {
  // |e| without overflow for the most negative exponent.
  const unsigned long magnitude = e < 0 ? 0UL - static_cast<unsigned long>(e) : static_cast<unsigned long>(e);
  // A real base within comparisonTolerance of zero is treated as exactly zero. Zero to a negative
  // power gives 0 marked undefined.
  if (a.isDouble()) {
    const double x = a.getDouble();
    if (std::fabs(x) < comparisonTolerance) {
      if (e == 0)
        r.setLong(1L, flag);
      else if (e < 0)
        r.setLong(0L, 1);
      else
        r.setDouble(0.0, flag);
      return;
    }
    // A negative exponent becomes a power of the reciprocal: x = 2, e = -3 gives 0.5 cubed, 0.125.
    r.setDouble(e >= 0 ? ipow(x, magnitude) : ipow(1.0 / x, magnitude), flag);
    return;
  }
  const long l = a.toLong();
  // Bases 1, -1 and 0 skip the loop, so huge exponents cost nothing. The parity test on e's low
  // bit also holds for negative e.
  if (l == 1) {
    r.setLong(1L, flag);
  } else if (l == -1) {
    r.setLong((e & 1L) != 0 ? -1L : 1L, flag);
  } else if (l == 0) {
    if (e == 0)
      r.setLong(1L, flag);
    else if (e < 0)
      r.setLong(0L, 1);
    else
      r.setLong(0L, flag);
  } else if (e >= 0) {
    // A power beyond 64 bits is a double, as an overflowing product is.
    long p = 0;
    // On overflow the power falls back to double: 10 to the 19th exceeds the largest long, so it
    // comes out as the double 1e19.
    if (ipow(l, magnitude, p))
      r.setLong(p, flag);
    else
      r.setDouble(ipow(static_cast<double>(l), magnitude), flag);
  } else {
    // An integer base with a negative exponent is always real: 2 to the -2 gives 0.25.
    r.setDouble(ipow(1.0 / static_cast<double>(l), magnitude), flag);
  }
}

// Code 6 (code 7 passes a rounded exponent).
void power(const Value& a, const Value& b, Value& r) {
  // A non-real exponent takes the integer path directly. A real exponent on a negative base is
  // allowed only within epsilon of an integer, so (-2)^3.0 gives -8, while (-2)^0.5 gives 0 marked
  // undefined.
  const int flag = either(a, b);
  if (!b.isDouble()) {
    powerIntegerExponent(a, b.toLong(), flag, r);
    return;
  }
  const double y = b.getDouble();
  const double x = a.toDouble();
  if (x < 0.0) {
    if (std::isnan(y) || std::fabs(y - std::round(y)) >= epsilon) {
      r.setLong(0L, 1);
      return;
    }
    int eflag = flag;
    const long e = roundChecked(y, eflag);
    powerIntegerExponent(a, e, eflag, r);
    return;
  }
  // Bases below epsilon count as zero: an exponent near 0 gives 1.0, and any other exponent,
  // negative ones included, gives 0.0.
  if (x < epsilon) {
    r.setDouble(std::fabs(y) < epsilon ? 1.0 : 0.0, flag);
    return;
  }
  r.setDouble(std::exp(y * std::log(x)), flag);
}

// Codes 16 and 18: a violated relation scores above 3.
inline void violationScore(double d, double threshold, Value& r) {
  // A violated relation scores 0.001 * violationCurve(d) + 3: for d = 1 that is 0.001 * 101 + 3 =
  // 3.101.
  if (d < threshold)
    r.setLong(0L, 0);
  else
    r.setDouble(0.001 * violationCurve(d) + 3.0, 0);
}

}  // namespace

// ---- Binary ----

void Binary::compute(int code, const Value& a, const Value& b, Value& r) noexcept {
  // An unknown code returns at once, leaving r unchanged and skipping flagNonFinite.
  switch (code) {
    case Difference:
      r = Value::difference(a, b);
      break;
    case Quotient:
      r = Value::quotient(a, b);
      break;
    case IntegerQuotient:
      integerQuotient(a, b, r);
      break;
    case RoundedIntegerQuotient:
      // The rounded variants round both operands before the same helper; RoundedPower rounds only
      // the exponent.
      integerQuotient(roundedChecked(a), roundedChecked(b), r);
      break;
    case Remainder:
      remainder(a, b, r);
      break;
    case RoundedRemainder:
      remainder(roundedChecked(a), roundedChecked(b), r);
      break;
    case Power:
      power(a, b, r);
      break;
    case RoundedPower:
      power(a, roundedChecked(b), r);
      break;
    case AbsoluteDifference:
      r = Value::abs(Value::difference(a, b));
      break;
    case SquaredDifference:
      r = Value::square(Value::difference(a, b));
      break;
    case Less:
      r.setDefinedBool(Value::less(a, b));
      break;
    case LessEqual:
      // The non-strict tests are negations of the strict ones, so they treat as equal whatever
      // Value::less and Value::greater do.
      r.setDefinedBool(!Value::greater(a, b));
      break;
    case Greater:
      r.setDefinedBool(Value::greater(a, b));
      break;
    case GreaterEqual:
      r.setDefinedBool(!Value::less(a, b));
      break;
    case Equal:
      r.setDefinedBool(Value::equals(a, b));
      break;
    case NotEqual:
      r.setDefinedBool(!Value::equals(a, b));
      break;
    case ViolationLeq:
      violationScore(a.toDouble() - b.toDouble(), epsilon, r);
      break;
    case ViolationNeq:
      r.setLong(Value::equals(a, b) ? 3L : 0L, 0);
      break;
    case ViolationEq:
      // The double just below 1e-5.
      violationScore(std::fabs(a.toDouble() - b.toDouble()), 9.999999999999999e-06, r);
      break;
    // At or above the target the score is at least 1.001: x = 10 and target 9 give 0.001 * 101 + 1
    // = 1.101. Below the target it is negative: x = 8 and target 9 give a gap of 1,
    // penaltyCurve(1) = 100, so -0.1.
    case ObjectiveScore: {
      const double x = a.toDouble(), target = b.toDouble();
      const double d = x - target;
      if (d >= 0.0) {
        r.setDouble(0.001 * violationCurve(d) + 1.0, 0);
      } else {
        const double gap = target - x;
        r.setDouble(-0.001 * penaltyCurve(gap < 0.0 ? 0.0 : gap), 0);  // NaN stays NaN
      }
      break;
    }
    default:
      return;
  }
  flagNonFinite(r);
}

Binary::Binary(Env* environment, int code, Term* left, Term* right)
    : CompositeTerm(environment, {left, right}, Value(0L)), op(code), result(0L) {
  // Forced, so the initial value is stored without notifying anyone.
  initValue(update(true));
}

// A forced call stores the result without notifying; only the unforced path notifies, which is why
// recompute notifies itself.
Value Binary::update(bool force) {
  if (refreshState == RefreshState::reattached)
    refreshState = RefreshState::normal;  // re-attached after freezing: the operands may have moved unheard
  else if (!force && changedPositions.empty())
    return current;
  compute(op, operands[0]->current, operands[1]->current, result);
  changedPositions.clear();
  storeValue(result);
  if (!force) notifyChange();
  return current;
}

Value Binary::recompute() {
  const Value v = update(true);
  notifyChange();
  return v;
}

// ---- Boolean ----

Boolean::Boolean(Env* environment, const EnvObject& condition, bool conditionDeterministic)
    : DynamicCompositeTerm(environment, {}, Value(false)), state(false) {
  // The term sits at least one level above its condition and at least at the condition's
  // aggregation level.
  raiseLevel(condition.level + 1);
  raiseAggregationLevel(condition.aggregationLevel);
  deterministic = conditionDeterministic;
}

void Boolean::withdrawFromEnv() noexcept {
  // Nothing else is registered between the base constructor and the
  // registration with the condition, so the term is the newest composite.
  if (env == nullptr || index < 0) return;
  // The registration is undone only while this term is still the last composite; otherwise nothing
  // is removed.
  const std::size_t last = env->composites.size() - 1;
  if (static_cast<std::size_t>(index) != last || env->composites[last] != this) return;
  env->composites.pop_back();
  env->levels.pop_back();
  env->aggregationLevels.pop_back();
  index = -1;
}

// The new state becomes current only at the next update; push only records it and queues the term.
void Boolean::push(bool holds) {
  state.setBool(holds);
  state.undefined = 0;
  // Reattached: already queued by attachOperands.
  if (refreshState != RefreshState::normal || env == nullptr) return;
  env->markDirty(index);
}

void Boolean::activate(int /*position*/) { push(true); }

void Boolean::deactivate(int /*position*/) { push(false); }

// Ignores force and always notifies, even when the state is unchanged.
Value Boolean::update(bool /*force*/) {
  if (refreshState == RefreshState::reattached) refreshState = RefreshState::normal;
  changedPositions.clear();
  storeValue(state);
  notifyChange();
  return current;
}

Value Boolean::recompute() { return update(true); }

}  // namespace Tarvik_Impl
