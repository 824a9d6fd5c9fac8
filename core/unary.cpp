/*
 * Evaluates one-operand terms. The static compute method dispatches on the function code and
 * writes both the payload and the undefined flag into an output Value. It then hands the result to
 * flagNonFinite. A Unary term runs its operand's current value through compute into result and
 * stores it. Parents are notified only when the update is not forced.
 */
#include "core/unary.h"

#include <cmath>
#include <limits>

#include <boost/math/policies/policy.hpp>
#include <boost/math/special_functions/erf.hpp>

#include "core/binary.h"

namespace Tarvik_Impl {

using DataStructures::Value;

namespace {

namespace bmp = boost::math::policies;

// Numeric errors must never throw out of an evaluation: they come back as
// NaN or infinity, which the caller flags undefined.
using QuietPolicy = bmp::policy<bmp::domain_error<bmp::ignore_error>, bmp::pole_error<bmp::ignore_error>,
                                bmp::overflow_error<bmp::ignore_error>, bmp::underflow_error<bmp::ignore_error>,
                                bmp::evaluation_error<bmp::ignore_error>, bmp::rounding_error<bmp::ignore_error>,
                                bmp::indeterminate_result_error<bmp::ignore_error>>;

// Only exactly 1 counts as undefined, so any other flag value is normalized to 0.
inline int flagOf(const Value& v) { return v.undefined == 1 ? 1 : 0; }

// Integer payloads are returned as they are and Booleans become 1 or 0. The callers here only pass
// non-double values.
inline long integral(const Value& x) { return x.isLong() ? *boost::strict_get<long>(&x.data) : (x.toBool() ? 1L : 0L); }

// Codes 6, 7 and 9: t = x truncated toward zero, then one step up or down.
void roundToward(int code, const Value& x, Value& r) {
  if (!x.isDouble()) {
    r.setLong(integral(x), flagOf(x));
    return;
  }
  const double d = x.toDouble();
  int saturated = 0;
  long t = truncateChecked(d, saturated);
  if (saturated == 0) {
    // Example: d = -2.5 truncates to -2. Floor then steps down to -3, while Ceiling keeps -2.
    // Truncate takes neither branch, and a saturated t is never stepped.
    if (code == Unary::Ceiling && d > static_cast<double>(t)) ++t;
    if (code == Unary::Floor && d < static_cast<double>(t)) --t;
  }
  // The result is undefined if truncation saturated or the operand was already undefined.
  const int flag = saturated | flagOf(x);
  r.setLong(t, flag);
}

// The negation of the least integer does not fit: it becomes a double.
void negateIntegral(long n, int flag, Value& r) noexcept {
  // Negating -2^63 gives 2^63, which exceeds the long maximum. So the result is stored as a double
  // instead of wrapping.
  if (n == std::numeric_limits<long>::min())
    r.setDouble(-static_cast<double>(n), flag);
  else
    r.setLong(-n, flag);
}

}  // namespace

void Unary::compute(int code, const Value& x, Value& r) noexcept {
  const int flag = flagOf(x);
  switch (code) {
    case Negation:
      if (x.isDouble())
        r.setDouble(-x.toDouble(), flag);
      else
        negateIntegral(integral(x), flag, r);
      break;
    case Absolute:
      r = Value::abs(x);
      r.undefined = flag;
      break;
    case Log: {
      const double d = x.toDouble();
      // Arguments below comparisonTolerance, including zero and negatives, yield the finite value
      // -1/epsilon, always flagged undefined, instead of -inf or NaN.
      if (d < comparisonTolerance)
        r.setDouble(-1.0 / epsilon, 1);
      else
        r.setDouble(std::log(d), flag);
      break;
    }
    case Exp:
      r.setDouble(std::exp(x.toDouble()), flag);
      break;
    case NegativePart:
      if (x.isDouble()) {
        const double d = x.toDouble();
        r.setDouble(d < 0.0 ? d : 0.0, flag);
      } else {
        const long n = integral(x);
        r.setLong(n < 0 ? n : 0L, flag);
      }
      break;
    case PositivePart:
      if (x.isDouble()) {
        const double d = x.toDouble();
        r.setDouble(d > 0.0 ? d : 0.0, flag);
      } else {
        const long n = integral(x);
        r.setLong(n > 0 ? n : 0L, flag);
      }
      break;
    case Ceiling:
    case Floor:
    case Truncate:
      roundToward(code, x, r);
      break;
    case Round:
      r = roundedChecked(x);
      break;
    case Sine:
      r.setDouble(std::sin(x.toDouble()), flag);
      break;
    case Cosine:
      r.setDouble(std::cos(x.toDouble()), flag);
      break;
    case Square:
      r = Value::square(x);
      r.undefined = flag;
      break;
    case SquareRoot:
      r = Value::sqrt(x);
      // Value::sqrt returns undefined 1 for clearly negative input, and that flag is kept.
      // Otherwise the operand's flag is copied.
      if (r.undefined != 1) r.undefined = flag;
      break;
    case Not:
      // The result is true when |x| is below epsilon. It is always defined, even when the operand
      // is undefined.
      r.setDefinedBool(std::fabs(x.toDouble()) < epsilon);
      break;
    case ToBool:
      r.setDefinedBool(x.toBool());
      break;
    case NormalCdf:
      // The constant is 1/sqrt(2), since the normal CDF is erfc(-x/sqrt(2))/2. For example, x = 0
      // gives 0.5.
      r.setDouble(0.5 * boost::math::erfc(-x.toDouble() * 0.7071067811865475, QuietPolicy()), flag);
      break;
    case NormalQuantile: {
      double p = x.toDouble();
      int f = flag;
      // Probabilities are clamped into [1e-6, 0.999999] and flagged undefined, so erfc_inv never
      // receives 0 or 2.
      if (p <= 1e-6) {
        p = 1e-6;
        f = 1;
      } else if (p >= 0.999999) {
        p = 0.999999;
        f = 1;
      }
      // The quantile is -sqrt(2) * erfc_inv(2p). For example, p = 0.5 gives 0.
      r.setDouble(-1.4142135623730951 * boost::math::erfc_inv(2.0 * p, QuietPolicy()), f);
      break;
    }
    default:
      // An unknown code returns before flagNonFinite, leaving r exactly as it was.
      return;
  }
  flagNonFinite(r);
}

Unary::Unary(Env* environment, int code, Term* operand)
    : CompositeTerm(environment, {operand}, Value(0L)), function(code), result(0L) {
  initValue(update(true));
}

Value Unary::update(bool force) {
  // Every update is a full pass anyway.
  if (refreshState == RefreshState::reattached) refreshState = RefreshState::normal;
  compute(function, operands[0]->current, result);
  changedPositions.clear();
  storeValue(result);
  // A forced pass only stores the value. recompute forces the pass and then notifies once itself.
  if (!force) notifyChange();
  return current;
}

Value Unary::recompute() {
  const Value v = update(true);
  notifyChange();
  return v;
}

}  // namespace Tarvik_Impl
