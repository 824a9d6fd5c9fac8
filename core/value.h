// The number every term carries: a Boolean, a 64-bit integer or a double,
// plus an undefined flag. Evaluated in the innermost loops, so everything
// here is inline, heap-free and dispatches on the variant index.
#pragma once

#include "core/globals.h"

#include <boost/variant.hpp>

#include <cmath>
#include <cstdint>
#include <iosfwd>
#include <limits>
#include <type_traits>
#include <typeinfo>

namespace DataStructures {

static_assert(std::is_same<std::int64_t, long>::value, "the integer alternative must be the 64-bit long");

class Value {
public:
  using Variant = boost::variant<bool, long, double>;
  enum Alternative : int { BoolAlternative = 0, LongAlternative = 1, DoubleAlternative = 2 };

  // Alternative and payload; `which()` is 0 bool, 1 long, 2 double.
  Variant data;
  // 1 means undefined; any other number counts as defined.
  int undefined = 0;

  // Construction: the integer 0 by default; otherwise the given alternative, defined.
  // Every integer type other than bool lands on the long alternative (an int
  // literal must not pick bool); pointers are refused instead of turning into bool.
  Value() noexcept : data(0L) {}
  Value(bool b) noexcept : data(b) {}
  template <typename T,
            typename std::enable_if<std::is_integral<T>::value && !std::is_same<T, bool>::value, int>::type = 0>
  Value(T n) noexcept : data(static_cast<long>(n)) {}
  Value(double d) noexcept : data(d) {}
  template <typename T>
  Value(T*) = delete;

  // ---- Reading (none of these looks at the flag) ----
  int which() const noexcept { return data.which(); }
  bool isLong() const noexcept { return which() == LongAlternative; }
  bool isDouble() const noexcept { return which() == DoubleAlternative; }
  // Boolean or integer.
  bool isIntegral() const noexcept { return which() != DoubleAlternative; }
  const std::type_info& type() const noexcept { return data.type(); }

  // References to the payload; throw boost::bad_get when another alternative is held.
  bool& getBool() { return boost::get<bool>(data); }
  long& getLong() { return boost::get<long>(data); }
  double& getDouble() { return boost::get<double>(data); }
  const bool& getBool() const { return boost::get<bool>(data); }
  const long& getLong() const { return boost::get<long>(data); }
  const double& getDouble() const { return boost::get<double>(data); }

  // Boolean 0.0/1.0, integer converted, double itself. Forced inline: boost's
  // visitation otherwise keeps this out of line and doubles the cost of arithmetic.
  __attribute__((always_inline)) double toDouble() const noexcept {
    if (const double* p = boost::strict_get<double>(&data)) return *p;
    return static_cast<double>(integral());
  }
  // Boolean 0/1 or the integer; a held double throws boost::bad_get like getLong.
  long toLong() const {
    if (which() == BoolAlternative) return *boost::strict_get<bool>(&data) ? 1L : 0L;
    return boost::get<long>(data);
  }
  // A double is true when its magnitude reaches epsilon.
  bool toBool() const noexcept {
    switch (which()) {
      case DoubleAlternative: return std::fabs(*boost::strict_get<double>(&data)) >= Tarvik_Impl::epsilon;
      case LongAlternative: return *boost::strict_get<long>(&data) != 0;
      default: return *boost::strict_get<bool>(&data);
    }
  }

  // ---- Writing (the flag is untouched unless stated) ----
  void setBool(bool b) noexcept {
    if (bool* p = boost::strict_get<bool>(&data)) *p = b;
    else data = b;
  }
  void setLong(long n) noexcept {
    if (long* p = boost::strict_get<long>(&data)) *p = n;
    else data = n;
  }
  void setDouble(double d) noexcept {
    if (double* p = boost::strict_get<double>(&data)) *p = d;
    else data = d;
  }
  // Result setters of the term evaluations: payload and flag at once.
  void setLong(long n, int undefinedFlag) noexcept {
    setLong(n);
    undefined = undefinedFlag;
  }
  void setDouble(double d, int undefinedFlag) noexcept {
    setDouble(d);
    undefined = undefinedFlag;
  }
  void setDefinedBool(bool b) noexcept {
    setBool(b);
    undefined = 0;
  }
  // Alternative and payload of `other`; the flag stays.
  void assignVariant(const Value& other) noexcept { data = other.data; }
  // New value with the alternative and payload of `other`, defined; the caller copies the flag.
  static Value copyVariant(const Value& other) noexcept {
    Value r(other);
    r.undefined = 0;
    return r;
  }
  // operator= (implicit) takes flag, alternative and payload.

  // ---- In place: an undefined operand makes *this undefined; a defined one never clears it ----
  Value& operator+=(const Value& y) noexcept {
    if (y.undefined == 1) undefined = 1;
    if (isDouble() || y.isDouble()) setDouble(toDouble() + y.toDouble());
    else assignAdd(integral(), y.integral(), *this);
    return *this;
  }
  Value& operator-=(const Value& y) noexcept {
    if (y.undefined == 1) undefined = 1;
    if (isDouble() || y.isDouble()) setDouble(toDouble() - y.toDouble());
    else assignSub(integral(), y.integral(), *this);
    return *this;
  }
  Value& operator*=(const Value& y) noexcept {
    if (y.undefined == 1) undefined = 1;
    if (isDouble() || y.isDouble()) setDouble(toDouble() * y.toDouble());
    else assignMul(integral(), y.integral(), *this);
    return *this;
  }
  // A divisor below epsilon in magnitude leaves the number and sets the flag.
  // Integral operands stay integral only when the division is exact.
  Value& operator/=(const Value& y) noexcept {
    if (y.undefined == 1) undefined = 1;
    const double d = y.toDouble();
    if (std::fabs(d) < Tarvik_Impl::epsilon) {
      undefined = 1;
      return *this;
    }
    if (isDouble() || y.isDouble()) setDouble(toDouble() / d);
    else divideIntegral(integral(), y.integral(), *this);
    return *this;
  }
  // Always real afterwards; flag untouched.
  void scale(double f) noexcept { setDouble(toDouble() * f); }
  // Keeps the kind (Boolean becomes integer, an overflowing integer real); flag untouched.
  void addInt(int n) noexcept {
    if (isDouble()) *boost::strict_get<double>(&data) += n;
    else assignAdd(integral(), n, *this);
  }

  // ---- Comparisons (numbers only; the flag is ignored) ----
  // |a - b| < epsilon; two integral values compare exactly.
  static bool equals(const Value& a, const Value& b) noexcept {
    if (a.isIntegral() && b.isIntegral()) return a.integral() == b.integral();
    const double x = a.toDouble(), y = b.toDouble();
    return x == y || std::fabs(x - y) < Tarvik_Impl::epsilon;
  }
  // With a double involved: b > a + comparisonTolerance; otherwise exact.
  static bool less(const Value& a, const Value& b) noexcept {
    if (a.isDouble() || b.isDouble()) return b.toDouble() > a.toDouble() + Tarvik_Impl::comparisonTolerance;
    return a.integral() < b.integral();
  }
  // With a double involved: a > b + comparisonTolerance; otherwise exact.
  static bool greater(const Value& a, const Value& b) noexcept {
    if (a.isDouble() || b.isDouble()) return a.toDouble() > b.toDouble() + Tarvik_Impl::comparisonTolerance;
    return a.integral() > b.integral();
  }

  // ---- New values ("copied": the operand's flag; "combined": undefined if either is) ----
  // Integer, half away from zero (0.49999999999999994 rounds to 0); flag copied.
  // Doubles beyond the 64-bit range saturate; NaN gives 0, undefined.
  static Value rounded(const Value& a) noexcept {
    if (a.isIntegral()) return make(a.integral(), a.undefined);
    const double x = *boost::strict_get<double>(&a.data);
    if (std::isnan(x)) return make(0L, 1);
    return make(truncate(x < 0 ? x - 0.49999999999999994 : x + 0.49999999999999994), a.undefined);
  }
  // Real stays real, integral becomes integer; flag copied.
  static Value abs(const Value& a) noexcept {
    if (a.isDouble()) return make(std::fabs(*boost::strict_get<double>(&a.data)), a.undefined);
    const long n = a.integral();
    Value r(n);
    if (n < 0) assignSub(0L, n, r);
    r.undefined = a.undefined;
    return r;
  }
  // a * a, same kind rule as abs; flag copied.
  static Value square(const Value& a) noexcept {
    if (a.isDouble()) {
      const double x = *boost::strict_get<double>(&a.data);
      return make(x * x, a.undefined);
    }
    return product(a, a);
  }
  // Below -comparisonTolerance: the integer 0, undefined; else sqrt(max(x, 0)), real, flag copied.
  static Value sqrt(const Value& a) noexcept {
    const double x = a.toDouble();
    if (x < -Tarvik_Impl::comparisonTolerance) return make(0L, 1);
    return make(std::sqrt(x < 0.0 ? 0.0 : x), a.undefined);
  }
  // a + b; real when either is real; flag combined.
  static Value sum(const Value& a, const Value& b) noexcept {
    if (a.isDouble() || b.isDouble()) return make(a.toDouble() + b.toDouble(), combined(a, b));
    return integralResult(assignAdd, a, b);
  }
  // a - b; real when either is real; flag combined.
  static Value difference(const Value& a, const Value& b) noexcept {
    if (a.isDouble() || b.isDouble()) return make(a.toDouble() - b.toDouble(), combined(a, b));
    return integralResult(assignSub, a, b);
  }
  // a * b; real when either is real; flag combined.
  static Value product(const Value& a, const Value& b) noexcept {
    if (a.isDouble() || b.isDouble()) return make(a.toDouble() * b.toDouble(), combined(a, b));
    return integralResult(assignMul, a, b);
  }
  // a / b. |b| below comparisonTolerance: a / epsilon, real, undefined. Otherwise
  // integral only when both are integral and the division is exact; flag combined.
  static Value quotient(const Value& a, const Value& b) noexcept {
    const double d = b.toDouble();
    if (std::fabs(d) < Tarvik_Impl::comparisonTolerance) return make(a.toDouble() / Tarvik_Impl::epsilon, 1);
    if (a.isDouble() || b.isDouble()) return make(a.toDouble() / d, combined(a, b));
    Value r;
    divideIntegral(a.integral(), b.integral(), r);
    r.undefined = combined(a, b);
    return r;
  }
  // 1 / a. |a| below comparisonTolerance: 1 / epsilon, real, undefined. Otherwise
  // flag copied; integral 1 and -1 stay integers, everything else is real.
  static Value reciprocal(const Value& a) noexcept {
    const double d = a.toDouble();
    if (std::fabs(d) < Tarvik_Impl::comparisonTolerance) return make(1.0 / Tarvik_Impl::epsilon, 1);
    if (a.isIntegral() && (d == 1.0 || d == -1.0)) return make(static_cast<long>(d), a.undefined);
    return make(1.0 / d, a.undefined);
  }

private:
  // Boolean or integer payload as a number; only called on integral values.
  __attribute__((always_inline)) long integral() const noexcept {
    if (const long* p = boost::strict_get<long>(&data)) return *p;
    return *boost::strict_get<bool>(&data) ? 1L : 0L;
  }
  template <typename T>
  static Value make(T number, int flag) noexcept {
    Value r(number);
    r.undefined = flag;
    return r;
  }
  static int combined(const Value& a, const Value& b) noexcept {
    return (a.undefined == 1 || b.undefined == 1) ? 1 : 0;
  }

  // Integer arithmetic into out: the integer result, or the real one when it
  // leaves the 64-bit range (a wrapped result would have the wrong sign).
  static void assignAdd(long a, long b, Value& out) noexcept {
    long r;
    if (__builtin_add_overflow(a, b, &r)) out.setDouble(static_cast<double>(a) + static_cast<double>(b));
    else out.setLong(r);
  }
  static void assignSub(long a, long b, Value& out) noexcept {
    long r;
    if (__builtin_sub_overflow(a, b, &r)) out.setDouble(static_cast<double>(a) - static_cast<double>(b));
    else out.setLong(r);
  }
  static void assignMul(long a, long b, Value& out) noexcept {
    long r;
    if (__builtin_mul_overflow(a, b, &r)) out.setDouble(static_cast<double>(a) * static_cast<double>(b));
    else out.setLong(r);
  }
  static Value integralResult(void (*op)(long, long, Value&) noexcept, const Value& a, const Value& b) noexcept {
    Value r;
    op(a.integral(), b.integral(), r);
    r.undefined = combined(a, b);
    return r;
  }

  // Truncation toward zero that saturates instead of overflowing (NaN excluded by the caller).
  static long truncate(double x) noexcept {
    constexpr double limit = 9223372036854775808.0;  // 2^63
    if (x >= limit) return std::numeric_limits<long>::max();
    if (x < -limit) return std::numeric_limits<long>::min();
    return static_cast<long>(x);
  }

  // m / n into out (n != 0): the integer quotient when exact, else the real one.
  // The most negative integer over -1 has no integer result and goes real.
  static void divideIntegral(long m, long n, Value& out) noexcept {
    if (n == -1) {
      if (m == std::numeric_limits<long>::min()) out.setDouble(-static_cast<double>(m));
      else out.setLong(-m);
    } else if (m % n == 0) {
      out.setLong(m / n);
    } else {
      out.setDouble(static_cast<double>(m) / static_cast<double>(n));
    }
  }
};

// "true (bool)", "false (bool)  ", digits + " (long_64)" or "%f" + " (double)",
// followed directly by "undefined" when the flag is 1. No line end.
std::ostream& operator<<(std::ostream& os, const Value& v);

}  // namespace DataStructures
