/*
 * Tests DataStructures::Value, a value that holds a bool, a long or a double plus an undefined
 * flag, read through which(), type() and typed getters. The helpers at the top build flagged
 * copies, compare two values by alternative, payload and flag, and render a value through
 * operator<<. Most tests walk a table of cases under SCOPED_TRACE, so a failure names the case
 * that broke. The tables cover construction, conversion and truth, tolerant comparison, operations
 * that build a new value, in-place operators, which writers keep the flag, and printing.
 */
#include "core/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iomanip>
#include <limits>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

using DataStructures::Value;

namespace {

// Limits used to force overflow in integer arithmetic.
constexpr long kMax = std::numeric_limits<long>::max();
constexpr long kMin = std::numeric_limits<long>::min();

// Sets only the flag; the alternative and the payload stay.
Value undef(Value v) {
  v.undefined = 1;
  return v;
}

// Same alternative, same payload (doubles within a few ulps), same flag.
void expectSame(const Value& got, const Value& want) {
  // Only the value 1 counts as set. The printing test shows that a flag of 2 prints nothing.
  EXPECT_EQ(got.undefined == 1, want.undefined == 1) << "undefined flag";
  // ASSERT stops the check early, because reading the wrong alternative would throw bad_get.
  ASSERT_EQ(got.which(), want.which()) << "alternative (0 bool, 1 long, 2 double)";
  switch (want.which()) {
    case Value::BoolAlternative: EXPECT_EQ(got.getBool(), want.getBool()); break;
    case Value::LongAlternative: EXPECT_EQ(got.getLong(), want.getLong()); break;
    default:
      // NaN never compares equal to itself, so NaN is matched by kind.
      if (std::isnan(want.getDouble())) EXPECT_TRUE(std::isnan(got.getDouble()));
      else EXPECT_DOUBLE_EQ(got.getDouble(), want.getDouble());
  }
}

std::string printed(const Value& v) {
  std::ostringstream os;
  os << v;
  return os.str();
}

}  // namespace

// An int literal and every other integer type must land on the integer
// alternative, never on bool; a pointer must not silently become a bool.
TEST(Value, ConstructionPicksTheAlternative) {
  // A pointer would otherwise pick the bool constructor through the standard pointer-to-bool
  // conversion.
  static_assert(!std::is_constructible<Value, const char*>::value, "pointer must not convert to bool");
  expectSame(Value(3), Value(3L));
  expectSame(Value(3LL), Value(3L));
  expectSame(Value(3u), Value(3L));
  expectSame(Value(std::int64_t{-4}), Value(-4L));
  expectSame(Value(short{2}), Value(2L));
  EXPECT_EQ(Value(true).type(), typeid(bool));
  EXPECT_EQ(Value(3).type(), typeid(long));
  EXPECT_EQ(Value(1.5f).type(), typeid(double));
  EXPECT_TRUE(Value(3).isLong());
  EXPECT_TRUE(Value(0.0).isDouble());
  EXPECT_FALSE(Value(false).isLong() || Value(false).isDouble());
  EXPECT_EQ(Value(2.0).undefined, 0);
}

// A double is true only from magnitude 1e-8 up: 5e-9 is false. The flag does not change the truth
// of 0.0.
TEST(Value, ConversionsAndTruth) {
  struct Case { Value v; double asDouble; bool asBool; };
  const std::vector<Case> cases = {
      {Value(true), 1.0, true},   {Value(false), 0.0, false}, {Value(-4), -4.0, true},
      {Value(3), 3.0, true},      {Value(0), 0.0, false},     {Value(5e-9), 5e-9, false},
      {Value(1e-8), 1e-8, true},  {Value(-1e-8), -1e-8, true}, {undef(Value(0.0)), 0.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(printed(c.v));
    EXPECT_EQ(c.v.toDouble(), c.asDouble);
    EXPECT_EQ(c.v.toBool(), c.asBool);
  }
  EXPECT_EQ(Value(true).toLong(), 1);
  EXPECT_EQ(Value(-7).toLong(), -7);
}

// The getters and toLong do not convert: each throws boost::bad_get on another alternative.
TEST(Value, ReadingAnotherAlternativeThrowsBadGet) {
  Value d(2.5), n(4), b(true);
  EXPECT_THROW(d.getLong(), boost::bad_get);
  EXPECT_THROW(d.toLong(), boost::bad_get);
  EXPECT_THROW(n.getDouble(), boost::bad_get);
  EXPECT_THROW(n.getBool(), boost::bad_get);
  EXPECT_THROW(b.getLong(), boost::bad_get);
  try {
    d.toLong();
    FAIL() << "no exception";
  } catch (const boost::bad_get& e) {
    EXPECT_STREQ(e.what(), "boost::bad_get: failed value get using boost::get");
  }
  // The getters hand out the payload itself.
  n.getLong() = 9;
  d.getDouble() *= 2;
  expectSame(n, Value(9));
  expectSame(d, Value(5.0));
}

// equals: within 1e-8; less/greater: 1e-7 slack once a double is involved,
// exact for two integral values; the flag never matters.
TEST(Value, Comparisons) {
  // Each case is checked both ways, and less(a, b) must agree with greater(b, a). 1 vs 1.00000005
  // differs by 5e-8: too far for equals (1e-8), too close for less (1e-7). kMax - 1 vs kMax is
  // exact, because both are integers; as doubles the two would be equal.
  struct Case { Value a, b; bool equals, less, greater; };
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Case> cases = {
      {Value(1), Value(1.00000005), false, false, false},
      {Value(1), Value(1.000000005), true, false, false},
      {Value(1.0), Value(1.0000002), false, true, false},
      {Value(5), Value(4.9), false, false, true},
      {Value(1), Value(2), false, true, false},
      {Value(true), Value(1), true, false, false},
      {Value(false), Value(true), false, true, false},
      {Value(kMax - 1), Value(kMax), false, true, false},
      {undef(Value(3)), Value(3), true, false, false},
      {undef(Value(2)), undef(Value(3.0)), false, true, false},
      {Value(inf), Value(inf), true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(printed(c.a) + " vs " + printed(c.b));
    EXPECT_EQ(Value::equals(c.a, c.b), c.equals);
    EXPECT_EQ(Value::equals(c.b, c.a), c.equals);
    EXPECT_EQ(Value::less(c.a, c.b), c.less);
    EXPECT_EQ(Value::greater(c.b, c.a), c.less);
    EXPECT_EQ(Value::greater(c.a, c.b), c.greater);
    EXPECT_EQ(Value::less(c.b, c.a), c.greater);
  }
}

// Type rule, guards, flag propagation and overflow of the operations that build a new value.
TEST(Value, NewValueOperations) {
  // Per the cases: an integer result that overflows becomes a double, and an undefined operand
  // flags the result. A quotient stays integer only when the division is exact. A divisor below
  // 1e-7 in magnitude gives the dividend times 1e8, flagged: -3 / 0 gives -3e8. The reciprocal of
  // such a divisor gives 1e8, flagged. sqrt of -5e-8 gives 0, but -1e-6 gives flagged 0. rounded
  // rounds halves away from zero, keeps large integers exact (2^53 + 1) and saturates at kMin and
  // kMax.
  struct Case { const char* label; Value got, want; };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {"sum ints", Value::sum(1, 2), Value(3)},
      {"sum bools", Value::sum(true, true), Value(2)},
      {"sum mixed", Value::sum(1, 0.5), Value(1.5)},
      {"sum undefined", Value::sum(undef(1), 2), undef(Value(3))},
      {"sum overflow goes real", Value::sum(kMax, 1), Value(9223372036854775808.0)},
      {"difference ints", Value::difference(5, 7), Value(-2)},
      {"difference bool", Value::difference(true, 3), Value(-2)},
      {"difference mixed", Value::difference(5, 1.5), Value(3.5)},
      {"difference undefined right", Value::difference(5, undef(1.5)), undef(Value(3.5))},
      {"difference overflow goes real", Value::difference(kMin, 1), Value(-9223372036854775808.0)},
      {"product ints", Value::product(3, 4), Value(12)},
      {"product integral-valued real", Value::product(2, 0.5), Value(1.0)},
      {"product undefined", Value::product(undef(2), 0.0), undef(Value(0.0))},
      {"product overflow goes real", Value::product(kMin, -1), Value(9223372036854775808.0)},
      {"product overflow keeps sign", Value::product(1L << 62, 3), Value(3.0 * 4611686018427387904.0)},
      {"quotient 7/2", Value::quotient(7, 2), Value(3.5)},
      {"quotient 6/3", Value::quotient(6, 3), Value(2)},
      {"quotient 6.0/3", Value::quotient(6.0, 3), Value(2.0)},
      {"quotient -7/7", Value::quotient(-7, 7), Value(-1)},
      {"quotient bools", Value::quotient(true, true), Value(1)},
      {"quotient by 5e-8", Value::quotient(1, 5e-8), undef(Value(1e8))},
      {"quotient by 0", Value::quotient(-3, 0), undef(Value(-3e8))},
      {"quotient by false", Value::quotient(2, false), undef(Value(2e8))},
      {"quotient at guard", Value::quotient(-2, -1e-7), Value(2e7)},
      {"quotient undefined", Value::quotient(undef(6), 3), undef(Value(2))},
      {"quotient min/-1", Value::quotient(kMin, -1), Value(9223372036854775808.0)},
      {"quotient min/2", Value::quotient(kMin, 2), Value(kMin / 2)},
      {"quotient max/-1", Value::quotient(kMax, -1), Value(-kMax)},
      {"reciprocal 1", Value::reciprocal(1), Value(1)},
      {"reciprocal -1", Value::reciprocal(-1), Value(-1)},
      {"reciprocal true", Value::reciprocal(true), Value(1)},
      {"reciprocal 1.0", Value::reciprocal(1.0), Value(1.0)},
      {"reciprocal 2", Value::reciprocal(2), Value(0.5)},
      {"reciprocal 0", Value::reciprocal(0), undef(Value(1e8))},
      {"reciprocal 5e-8", Value::reciprocal(-5e-8), undef(Value(1e8))},
      {"reciprocal at guard", Value::reciprocal(-1e-7), Value(-1e7)},
      {"reciprocal undefined", Value::reciprocal(undef(4)), undef(Value(0.25))},
      {"sqrt 4", Value::sqrt(4), Value(2.0)},
      {"sqrt -5e-8", Value::sqrt(-5e-8), Value(0.0)},
      {"sqrt -1e-6", Value::sqrt(-1e-6), undef(Value(0))},
      {"sqrt undefined", Value::sqrt(undef(2.25)), undef(Value(1.5))},
      {"rounded 2.5", Value::rounded(2.5), Value(3)},
      {"rounded -2.5", Value::rounded(-2.5), Value(-3)},
      {"rounded 0.5", Value::rounded(0.5), Value(1)},
      {"rounded 0.49999999999999994", Value::rounded(0.49999999999999994), Value(0)},
      {"rounded -0.49999999999999994", Value::rounded(-0.49999999999999994), Value(0)},
      {"rounded -0.4", Value::rounded(-0.4), Value(0)},
      {"rounded true", Value::rounded(true), Value(1)},
      {"rounded undefined", Value::rounded(undef(1.7)), undef(Value(2))},
      {"rounded large integer stays exact", Value::rounded((1L << 53) + 1), Value((1L << 53) + 1)},
      {"rounded max integer", Value::rounded(kMax), Value(kMax)},
      {"rounded 1e30 saturates", Value::rounded(1e30), Value(kMax)},
      {"rounded -1e30 saturates", Value::rounded(-1e30), Value(kMin)},
      {"rounded nan", Value::rounded(nan), undef(Value(0))},
      {"abs -3", Value::abs(-3), Value(3)},
      {"abs true", Value::abs(true), Value(1)},
      {"abs -2.5", Value::abs(-2.5), Value(2.5)},
      {"abs undefined", Value::abs(undef(-1)), undef(Value(1))},
      {"abs min goes real", Value::abs(kMin), Value(9223372036854775808.0)},
      {"abs max stays integer", Value::abs(-kMax), Value(kMax)},
      {"square -3", Value::square(-3), Value(9)},
      {"square true", Value::square(true), Value(1)},
      {"square 1.5", Value::square(1.5), Value(2.25)},
      {"square undefined", Value::square(undef(2)), undef(Value(4))},
      {"square overflow goes real", Value::square(1L << 32), Value(18446744073709551616.0)},
      {"square overflow undefined", Value::square(undef(-(1L << 40))), undef(Value(1208925819614629174706176.0))},
  };
  // Each case runs under its label, so one failing case does not hide the others.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    expectSame(c.got, c.want);
  }
}

// A defined right operand keeps the flag already on x, and an undefined one sets it. In-place
// division still divides by 5e-8, unlike quotient, but at 1e-9 or 0 it keeps x and sets the flag.
// scale always gives a double. addInt on a bool gives an integer.
TEST(Value, InPlaceOperations) {
  enum Op { Add, Sub, Mul, Div, Scale, AddInt };
  struct Case { const char* label; Value x; Op op; Value y; Value want; };
  const std::vector<Case> cases = {
      {"2 += 3", Value(2), Add, Value(3), Value(5)},
      {"2 += 0.5", Value(2), Add, Value(0.5), Value(2.5)},
      {"1.0 += 1", Value(1.0), Add, Value(1), Value(2.0)},
      {"true += true", Value(true), Add, Value(true), Value(2)},
      {"defined y keeps the flag", undef(Value(2)), Add, Value(3), undef(Value(5))},
      {"undefined y sets the flag", Value(2), Add, undef(Value(3)), undef(Value(5))},
      {"max += 1 goes real", Value(kMax), Add, Value(1), Value(9223372036854775808.0)},
      {"min -= 1 goes real", Value(kMin), Sub, Value(1), Value(-9223372036854775808.0)},
      {"2^62 *= -4 goes real", Value(1L << 62), Mul, Value(-4), Value(-18446744073709551616.0)},
      {"5 -= 7", Value(5), Sub, Value(7), Value(-2)},
      {"5 -= 0.5", Value(5), Sub, Value(0.5), Value(4.5)},
      {"3 *= 4", Value(3), Mul, Value(4), Value(12)},
      {"3 *= 0.5", Value(3), Mul, Value(0.5), Value(1.5)},
      {"6 /= 3", Value(6), Div, Value(3), Value(2)},
      {"7 /= 2", Value(7), Div, Value(2), Value(3.5)},
      {"7 /= -7", Value(7), Div, Value(-7), Value(-1)},
      {"6.0 /= 3", Value(6.0), Div, Value(3), Value(2.0)},
      {"true /= true", Value(true), Div, Value(true), Value(1)},
      {"1 /= 5e-8 divides", Value(1), Div, Value(5e-8), Value(20000000.0)},
      {"5 /= 1e-9 keeps 5", Value(5), Div, Value(1e-9), undef(Value(5))},
      {"5.5 /= 0 keeps 5.5", Value(5.5), Div, Value(0), undef(Value(5.5))},
      {"true /= false keeps true", Value(true), Div, Value(false), undef(Value(true))},
      {"6 /= undefined 3", Value(6), Div, undef(Value(3)), undef(Value(2))},
      {"min /= -1", Value(kMin), Div, Value(-1), Value(9223372036854775808.0)},
      {"scale integer", Value(3), Scale, Value(0.5), Value(1.5)},
      {"scale bool", Value(true), Scale, Value(2.0), Value(2.0)},
      {"scale keeps the flag", undef(Value(2)), Scale, Value(2.0), undef(Value(4.0))},
      {"addInt real", Value(2.5), AddInt, Value(3), Value(5.5)},
      {"addInt bool", Value(true), AddInt, Value(1), Value(2)},
      {"addInt keeps the flag", undef(Value(4)), AddInt, Value(-4), undef(Value(0))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Value x = c.x;
    switch (c.op) {
      case Add: x += c.y; break;
      case Sub: x -= c.y; break;
      case Mul: x *= c.y; break;
      case Div: x /= c.y; break;
      case Scale: x.scale(c.y.toDouble()); break;
      case AddInt: x.addInt(static_cast<int>(c.y.toLong())); break;
    }
    expectSame(x, c.want);
  }
}

// Which writers carry the flag and which leave it alone.
TEST(Value, WritersAndTheFlag) {
  // setDouble, setBool and setLong change the alternative but keep the flag.
  Value x = undef(Value(7));
  x.setDouble(1.5);
  expectSame(x, undef(Value(1.5)));
  x.setBool(false);
  expectSame(x, undef(Value(false)));
  x.setLong(-3);
  expectSame(x, undef(Value(-3)));

  Value kept(1);
  // assignVariant and copyVariant carry the payload without the flag; plain assignment copies the
  // flag as well.
  kept.assignVariant(undef(Value(2.5)));
  expectSame(kept, Value(2.5));
  Value assigned(1);
  assigned = undef(Value(2.5));
  expectSame(assigned, undef(Value(2.5)));
  expectSame(Value::copyVariant(undef(Value(true))), Value(true));
}

// The text is the payload, the type in parentheses, then "undefined" only when the flag is 1.
// Doubles print in fixed notation with six decimals, even 1e20.
TEST(Value, Printing) {
  struct Case { Value v; const char* text; };
  Value otherFlag(3);
  otherFlag.undefined = 2;
  const std::vector<Case> cases = {
      {Value(true), "true (bool)"},
      {Value(false), "false (bool)  "},
      {undef(Value(false)), "false (bool)  undefined"},
      {undef(Value(-42)), "-42 (long_64)undefined"},
      {Value(kMin), "-9223372036854775808 (long_64)"},
      {Value(2.5), "2.500000 (double)"},
      {undef(Value(-0.5)), "-0.500000 (double)undefined"},
      {Value(1e20), "100000000000000000000.000000 (double)"},
      {otherFlag, "3 (long_64)"},
  };
  for (const Case& c : cases) EXPECT_EQ(printed(c.v), c.text);

  // The stream's own formatting state must not change the text.
  std::ostringstream os;
  // hex, the width and the precision set on the stream must not change the text.
  os << std::hex << std::setw(30) << std::setprecision(2) << Value(255) << '|' << Value(0.125);
  EXPECT_EQ(os.str(), "255 (long_64)|0.125000 (double)");
}
