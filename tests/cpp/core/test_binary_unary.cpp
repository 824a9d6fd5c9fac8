// Binary, Unary and Boolean terms: the code tables, the score curves,
// incremental evaluation and the Boolean's condition protocol.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/binary.h"
#include "core/env.h"
#include "core/unary.h"

namespace {

using DataStructures::Value;
using Tarvik_Impl::Binary;
using Tarvik_Impl::Boolean;
using Tarvik_Impl::ConstantData;
using Tarvik_Impl::DynamicCompositeTerm;
using Tarvik_Impl::Env;
using Tarvik_Impl::MutableData;
using Tarvik_Impl::Term;
using Tarvik_Impl::Unary;

constexpr double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

// Returns a copy of v with the undefined flag set; the expected rows compare this flag alongside
// the alternative and the number.
Value U(Value v) {
  v.undefined = 1;
  return v;
}

// Expected result: the alternative, the flag, and the number (exact unless tol > 0).
struct Expect {
  // With tol at 0 the number must match exactly, and NaN then matches NaN.
  Value value;
  double tol = 0.0;
};

std::string show(const Value& v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

::testing::AssertionResult sameValue(const Value& actual, const Expect& e) {
  // The alternative and the undefined flag must match before the numbers are compared. A tolerance
  // applies only when tol > 0.
  const Value& x = e.value;
  if (actual.which() != x.which() || actual.undefined != x.undefined)
    return ::testing::AssertionFailure() << "got " << show(actual) << ", want " << show(x);
  const double a = actual.toDouble(), b = x.toDouble();
  const bool close = e.tol > 0.0 ? std::fabs(a - b) <= e.tol : (a == b || (std::isnan(a) && std::isnan(b)));
  if (!close) return ::testing::AssertionFailure() << "got " << show(actual) << ", want " << show(x);
  return ::testing::AssertionSuccess();
}

// ---- Binary code table ----

struct BinaryCase {
  int op;
  Value a, b;
  Expect want;
};

// Violation rows expect 0.001 times the violation curve plus 3. An excess of 1 gives
// violationCurve(1) = 101 and so 3.101.
double score(double curve) { return 0.001 * curve + 3.0; }

const std::vector<BinaryCase>& binaryCases() {
  // Built once and shared by reference. Quotients by 0 and by 5e-8 both give 5 / 1e-8, flagged
  // undefined, while the remainder by 5e-8 is the plain fmod. The integer quotient of 1e300 by
  // 1e-3 saturates at the largest long with the flag set. The remainder of the least long by -1 is
  // 0.
  static const std::vector<BinaryCase> cases = {
      // difference, with types and flags
      {0, 7L, 2L, {5L}},
      {0, 7L, 2.5, {4.5}},
      {0, true, 3L, {-2L}},
      {0, U(5L), 3L, {U(2L)}},
      {0, nan, 1.0, {U(nan)}},
      {0, inf, 1.0, {U(inf)}},
      // quotient
      {1, 7L, 2L, {3.5}},
      {1, 6L, 3L, {2L}},
      {1, 5L, 0L, {U(5.0 / 1e-8)}},
      {1, 5L, 5e-8, {U(5.0 / 1e-8)}},
      {1, U(6L), 3L, {U(2L)}},
      // integer quotient, truncation toward zero
      {2, 7L, 2L, {3L}},
      {2, -7L, 2L, {-3L}},
      {2, 7.9, 2.0, {3L}},
      {2, 5L, 0L, {U(static_cast<long>(5.0 / 1e-8))}},
      {2, 1e300, 1e-3, {U(std::numeric_limits<long>::max())}},
      {3, 2.6, 1.4, {3L}},
      {3, -2.5, 1L, {-3L}},
      // remainder, sign of the dividend
      {4, 7L, 2L, {1L}},
      {4, -7L, 2L, {-1L}},
      {4, -7.5, 2L, {-1.5}},
      {4, 7L, 0L, {U(0L)}},
      {4, 7.0, 0.0, {U(0L)}},
      {4, 5.0, 5e-8, {std::fmod(5.0, 5e-8)}},
      {4, std::numeric_limits<long>::min(), -1L, {0L}},
      {4, U(7L), 2L, {U(1L)}},
      {5, 2.6, 1.4, {0L}},
      {5, 7.4, 2.5, {1L}},
      // power
      {6, 2L, 10L, {1024L}},
      {6, 2L, -1L, {0.5}},
      {6, 0L, 0L, {1L}},
      {6, 0L, -1L, {U(0L)}},
      {6, 0L, 3L, {0L}},
      {6, -1L, -3L, {-1L}},
      {6, -1L, 4L, {1L}},
      {6, 1L, -7L, {1L}},
      {6, 3L, 3L, {27L}},
      {6, -2L, 3.0, {-8L}},
      {6, -8L, 0.5, {U(0L)}},
      {6, -2.0, nan, {U(0L)}},
      {6, -2.0, 2.0, {4.0}},
      {6, 0.0, -1.0, {0.0}},
      {6, 5e-9, 0.0, {1.0}},
      {6, 2.0, 3L, {8.0}},
      {6, 0.5, -2L, {4.0}},
      {6, 5e-8, 0L, {1L}},
      {6, 5e-8, -2L, {U(0L)}},
      {6, 5e-8, 2L, {0.0}},
      {6, 2L, 3.0, {std::exp(3.0 * std::log(2.0))}},
      {6, U(2L), 2L, {U(4L)}},
      {6, -1.0, 0.5, {U(0L)}},
      {7, 2L, 2.5, {8L}},
      {7, 2L, 2.4, {4L}},
      {7, -8L, 0.5, {-8L}},
      // absolute and squared difference keep the type of the difference
      {8, 3L, 5L, {2L}},
      {8, 2.5, 4L, {1.5}},
      {8, U(1L), 4L, {U(3L)}},
      {9, 3L, 5L, {4L}},
      {9, 1.5, 0.5, {1.0}},
      // comparisons: within 1e-7 with a real, always defined
      {10, 1.0, 1.0 + 5e-8, {false}},
      {11, 1.0, 1.0 + 5e-8, {true}},
      {12, 1.0, 1.0 + 5e-8, {false}},
      {13, 1.0, 1.0 + 5e-8, {true}},
      {14, 1.0, 1.0 + 5e-8, {false}},
      {15, 1.0, 1.0 + 5e-8, {true}},
      {10, 1.0, 1.0 + 2e-7, {true}},
      {12, 1.0 + 2e-7, 1.0, {true}},
      {14, 1.0, 1.0 + 5e-9, {true}},
      {10, 3L, 4L, {true}},
      {11, 4L, 4L, {true}},
      {12, 3L, 4L, {false}},
      {13, 3L, 4L, {false}},
      {14, 4L, 4L, {true}},
      {15, 3L, 4L, {true}},
      {12, U(5L), 3L, {true}},
      {14, U(5L), U(5L), {true}},
      // violation of a <= b
      {16, 2.0, 2.0, {0L}},
      {16, 1.0 + 5e-9, 1.0, {0L}},
      {16, 1e-8, 0.0, {score(100.0 * std::sqrt(1e-8) + 1.0), 1e-15}},
      {16, 1e-8, 0.0, {3.00101, 1e-12}},
      {16, 3L, 2L, {3.101, 1e-12}},
      {16, 2.25, 0.0, {3.151, 1e-12}},
      {16, 9.25, 0.0, {3.158, 1e-12}},
      {16, 109.25, 0.0, {4.158, 1e-12}},
      {16, U(5L), 0L, {score(5.0 + 148.75), 1e-12}},
      {16, nan, 0.0, {U(nan)}},
      // violation of a != b
      {17, 3L, 3L, {3L}},
      {17, 3L, 4L, {0L}},
      {17, 1.0, 1.0 + 5e-9, {3L}},
      {17, U(3L), 3L, {3L}},
      // violation of a == b
      {18, 0.0, 9e-6, {0L}},
      {18, 1e-5, 0.0, {score(100.0 * std::sqrt(1e-5) + 1.0), 1e-15}},
      {18, 9.999999999999999e-06, 0.0, {score(100.0 * std::sqrt(9.999999999999999e-06) + 1.0), 1e-15}},
      {18, 2L, 3L, {3.101, 1e-12}},
      // objective score against the target b
      {19, 5.0, 5.0, {1.001, 1e-15}},
      {19, 5L, 5L, {1.001, 1e-15}},
      {19, 4.0, 5.0, {-0.1, 1e-15}},
      {19, 0.0, 1e6, {-1.1708, 1e-4}},
      {19, -1e300, 0.0, {-1.8, 1e-15}},
      {19, 1e300, 0.0, {0.001 * (std::log(1e300) + 1158.0) + 1.0, 1e-12}},
      {19, U(3.0), 5.0, {-0.001 * 100.0 * std::sqrt(2.0), 1e-15}},
      {19, nan, 0.0, {U(nan)}},
      // an unknown code keeps the start value
      {20, 3L, 4L, {0L}},
      {-1, 3L, 4L, {0L}},
  };
  // Code 16 with an excess of 2.25 gives curve 151 and score 3.151. For an undefined 5, the curve
  // climbs at slope 1 from 151 to 158 between breakpoints 2.25 and 9.25. So 151 + 2.75 = 153.75,
  // and the score 3.15375 is defined. Code 19 with 4 against 5 gives -0.001 · penaltyCurve(1) =
  // -0.1, and -1e300 reaches the cap of 1800, giving -1.8.
  return cases;
}

TEST(BinaryTable, EveryCodeMatchesItsRow) {
  // One environment serves all rows. Each row builds new constants and one Binary, whose value is
  // computed at construction.
  Env env(nullptr, nullptr, false);
  const auto& cases = binaryCases();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const BinaryCase& c = cases[i];
    auto* a = new ConstantData(&env, c.a);
    auto* b = new ConstantData(&env, c.b);
    auto* t = new Binary(&env, c.op, a, b);
    // The message names the row index, code and operands, so a failing row can be found in the
    // table.
    EXPECT_TRUE(sameValue(t->current, c.want)) << "case " << i << ": op " << c.op << " (" << show(c.a) << ", "
                                               << show(c.b) << ")";
    // Built values are not a change.
    EXPECT_TRUE(sameValue(t->previous, {t->current})) << "case " << i;
    EXPECT_TRUE(sameValue(t->result, {t->current})) << "case " << i;
  }
}

TEST(ScoreCurves, BreakpointsAndCap) {
  using Tarvik_Impl::penaltyCurve;
  using Tarvik_Impl::violationCurve;
  struct Row {
    double x, v, p;
  };
  // Up to the cap, the penalty is the violation minus 1. Between 9.25 and 109.25 the violation
  // climbs at slope 10, from 158 to 1158. Past that it follows log(x − 108.25) + 1158, which is
  // again 1158 at 109.25.
  const Row rows[] = {
      {0.0, 1.0, 0.0},
      {1.0, 101.0, 100.0},
      {2.25, 151.0, 150.0},
      {9.25, 158.0, 157.0},
      {109.25, 1158.0, 1157.0},
      {1e6, std::log(1e6 - 108.25) + 1158.0, std::log(1e6 - 108.25) + 1157.0},
      {1e300, std::log(1e300) + 1158.0, 1800.0},
  };
  for (const Row& r : rows) {
    EXPECT_NEAR(violationCurve(r.x), r.v, 1e-9) << r.x;
    EXPECT_NEAR(penaltyCurve(r.x), r.p, 1e-9) << r.x;
  }
  // Continuous at the breakpoints, approached from below.
  for (double x : {2.25, 9.25, 109.25}) {
    // nextafter toward 0 gives the largest double below x, so each piece must meet its neighbour
    // within 1e-6.
    const double below = std::nextafter(x, 0.0);
    EXPECT_NEAR(violationCurve(below), violationCurve(x), 1e-6) << x;
    EXPECT_NEAR(penaltyCurve(below), penaltyCurve(x), 1e-6) << x;
  }
  // The cap sets in near 1.78e279.
  EXPECT_LT(penaltyCurve(1.7e279), 1800.0);
  EXPECT_EQ(penaltyCurve(1.8e279), 1800.0);
}

TEST(Ipow, MatchesRepeatedSquaring) {
  // Base, exponent, whether the power fits in a long, and the expected power when it does.
  struct Case {
    long base;
    unsigned long n;
    bool fits;
    long power;
  };
  const long least = std::numeric_limits<long>::min();
  // (-2)^63 is exactly the least long and fits, while 2^63 is one past the largest long. 10^18
  // fits and 10^19 does not.
  for (const Case& c : {Case{3, 0, true, 1}, Case{3, 13, true, 1594323}, Case{-2, 63, true, least},
                        Case{2, 63, false, 0}, Case{-2, 64, false, 0}, Case{3, 40, false, 0},
                        Case{10, 18, true, 1000000000000000000L}, Case{10, 19, false, 0}, Case{0, 5, true, 0}}) {
    long p = 0;
    EXPECT_EQ(Tarvik_Impl::ipow(c.base, c.n, p), c.fits) << c.base << "^" << c.n;
    if (c.fits) {
      EXPECT_EQ(p, c.power) << c.base << "^" << c.n;
    }
  }
  EXPECT_EQ(Tarvik_Impl::ipow(1.5, 0UL), 1.0);
  // h*h (*base) from the most significant bit down.
  const double b = 1.1;
  const double h3 = ((1.0 * b) * (1.0 * b)) * b;  // ipow(b, 3)
  EXPECT_EQ(Tarvik_Impl::ipow(b, 6UL), h3 * h3);
  EXPECT_EQ(Tarvik_Impl::ipow(b, 7UL), h3 * h3 * b);
}

// ---- Unary code table ----

struct UnaryCase {
  int code;
  Value x;
  Expect want;
};

const std::vector<UnaryCase>& unaryCases() {
  // Negating the least long yields 2^63 as a double. Code 2 at 9.9e-8, 0 or -3 gives -1e8 flagged
  // undefined, while 1e-7 is defined. Code 13 gives a defined 0 at -5e-8 but an undefined 0 at
  // -2e-7. Code 17 at or beyond 1e-6 from 0 or 1 gives ±4.753424308822899, flagged undefined. The
  // rounding codes saturate 1e300 and -inf at the long limits and set the flag.
  static const std::vector<UnaryCase> cases = {
      {0, true, {-1L}},
      {0, false, {0L}},
      {0, 5L, {-5L}},
      {0, 2.5, {-2.5}},
      {0, std::numeric_limits<long>::min(), {9223372036854775808.0}},  // beyond 64 bits: a double
      {1, -3L, {3L}},
      {1, true, {1L}},
      {1, -2.5, {2.5}},
      {2, 1e-7, {std::log(1e-7)}},
      {2, 9.9e-8, {U(-1e8)}},
      {2, 0L, {U(-1e8)}},
      {2, -3.0, {U(-1e8)}},
      {2, 1L, {0.0}},
      {2, nan, {U(nan)}},
      {3, 0L, {1.0}},
      {3, 1000.0, {U(inf)}},
      {3, -inf, {0.0}},
      {4, 3L, {0L}},
      {4, -3L, {-3L}},
      {4, -2.5, {-2.5}},
      {4, 2.5, {0.0}},
      {5, -4L, {0L}},
      {5, -4.0, {0.0}},
      {5, 4L, {4L}},
      {6, -2.5, {-2L}},
      {6, 2.1, {3L}},
      {6, 4L, {4L}},
      {6, true, {1L}},
      {7, -2.5, {-3L}},
      {7, 2.9, {2L}},
      {7, -3.0, {-3L}},
      {8, -2.5, {-3L}},
      {8, 2.5, {3L}},
      {8, 0.49999999999999994, {0L}},
      {8, U(1.2), {U(1L)}},
      {9, -2.5, {-2L}},
      {9, 2.9, {2L}},
      {9, nan, {U(0L)}},
      {6, 1e300, {U(std::numeric_limits<long>::max())}},
      {7, -inf, {U(std::numeric_limits<long>::min())}},
      {10, 0.0, {0.0}},
      {10, 1L, {std::sin(1.0)}},
      {11, 0L, {1.0}},
      {12, 3L, {9L}},
      {12, -1.5, {2.25}},
      {12, true, {1L}},
      {13, 4L, {2.0}},
      {13, -5e-8, {0.0}},
      {13, -2e-7, {U(0L)}},
      {13, nan, {U(nan)}},
      {14, 5e-9, {true}},
      {14, 2e-8, {false}},
      {14, 0L, {true}},
      {14, U(0L), {true}},
      {15, 0L, {false}},
      {15, 1e-9, {false}},
      {15, 1e-8, {true}},
      {15, U(3L), {true}},
      {16, 0L, {0.5}},
      {16, -inf, {0.0}},
      {16, inf, {1.0}},
      {16, 1.959963984540054, {0.975, 1e-12}},
      {16, nan, {U(nan)}},
      {17, 0.5, {0.0, 1e-15}},
      {17, 0.975, {1.959963984540054, 1e-9}},
      {17, 0L, {U(-4.753424308822899), 1e-9}},
      {17, 1e-6, {U(-4.753424308822899), 1e-9}},
      {17, 1L, {U(4.753424308822899), 1e-9}},
      {17, 0.999999, {U(4.753424308822899), 1e-9}},
      {17, 2.0, {U(4.753424308822899), 1e-9}},
      {17, -1.0, {U(-4.753424308822899), 1e-9}},
      {17, nan, {U(nan)}},
      {18, 3L, {0L}},
  };
  return cases;
}

TEST(UnaryTable, EveryCodeMatchesItsRow) {
  Env env(nullptr, nullptr, false);
  const auto& cases = unaryCases();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const UnaryCase& c = cases[i];
    auto* x = new ConstantData(&env, c.x);
    Unary* t = nullptr;
    // The ASSERT stops the test at the first constructor that throws, because t would then be
    // null.
    ASSERT_NO_THROW(t = new Unary(&env, c.code, x)) << "case " << i;
    EXPECT_TRUE(sameValue(t->current, c.want)) << "case " << i << ": code " << c.code << " (" << show(c.x) << ")";
    EXPECT_TRUE(sameValue(t->previous, {t->current})) << "case " << i;
  }
}

TEST(UnaryTable, UndefinedOperandStaysUndefinedExceptForTheLogicalCodes) {
  Env env(nullptr, nullptr, false);
  auto* x = new ConstantData(&env, U(Value(0.5)));
  // One undefined operand, 0.5, is shared by codes 0 through 17; only codes 14 and 15 give a
  // defined result.
  for (int code = 0; code <= 17; ++code) {
    auto* t = new Unary(&env, code, x);
    EXPECT_EQ(t->current.undefined, (code == 14 || code == 15) ? 0 : 1) << "code " << code;
  }
}

// ---- Incremental evaluation ----

TEST(BinaryUpdate, FollowsOperandsAndSkipsWhenNothingChanged) {
  Env env(nullptr, nullptr, false);
  auto* a = new MutableData(&env, 0, Value(7L));
  auto* b = new MutableData(&env, 0, Value(2L));
  auto* q = new Binary(&env, Binary::Quotient, a, b);
  // q = 7 / 2 = 3.5, and lt is (3.5 < 2) = false. Because lt is built on q, it sits one level
  // higher.
  auto* lt = new Binary(&env, Binary::Less, q, b);  // level 2
  EXPECT_EQ(q->level, 1);
  EXPECT_EQ(lt->level, 2);
  env.prepare();
  b->setValue(Value(7L));
  // b = 7 gives q = 1 and lt = (1 < 7) = true, while q's previous value keeps 3.5.
  env.propagate();
  EXPECT_TRUE(sameValue(q->current, {Value(1L)}));
  EXPECT_TRUE(sameValue(q->previous, {Value(3.5)}));
  EXPECT_TRUE(sameValue(lt->current, {Value(true)}));
  // No changed position: the value stays even if an operand moved unheard.
  a->storeValue(Value(70L));
  EXPECT_TRUE(sameValue(q->update(false), {Value(1L)}));
  // Forced: recomputed, parents not told.
  EXPECT_TRUE(sameValue(q->update(true), {Value(10L)}));
  EXPECT_EQ(env.dirtyHeap.size(), 0);
  // recompute notifies, measured against what the parents last heard (1).
  a->storeValue(Value(7L));
  q->recompute();
  EXPECT_EQ(env.dirtyHeap.size(), 0);
  a->storeValue(Value(70L));
  q->recompute();
  // With a = 70, q recomputes to 10, which differs from the 1 that lt last heard, so lt is queued.
  // The propagate then gives 10 < 7, which is false.
  EXPECT_EQ(env.dirtyHeap.size(), 1);
  env.propagate();
  EXPECT_TRUE(sameValue(lt->current, {Value(false)}));
}

TEST(BinaryUpdate, ReattachedTermRecomputesChangesMissedWhileDetached) {
  Env env(nullptr, nullptr, false);
  auto* a = new MutableData(&env, 0, Value(1L));
  auto* b = new MutableData(&env, 0, Value(2L));
  // d = 1 − 2 = −1, and its parent negates it.
  auto* d = new Binary(&env, Binary::Difference, a, b);
  auto* parent = new Unary(&env, Unary::Negation, d);
  env.prepare();
  d->detachOperands();
  a->setValue(Value(11L));
  // a changes while d is detached, so this propagate leaves d at −1.
  env.propagate();
  EXPECT_EQ(d->current.toLong(), -1);  // frozen: keeps its value
  d->attachOperands();
  // After attachOperands, the next propagate recomputes 11 − 2 = 9, returns refreshState to normal
  // and passes −9 to the parent.
  env.propagate();
  EXPECT_EQ(d->refreshState, Tarvik_Impl::Composite::RefreshState::normal);
  EXPECT_EQ(d->current.toLong(), 9);
  EXPECT_EQ(parent->current.toLong(), -9);
}

TEST(UnaryUpdate, ReattachedTermRecomputesAndResetsTheState) {
  Env env(nullptr, nullptr, false);
  auto* a = new MutableData(&env, 0, Value(4L));
  auto* s = new Unary(&env, Unary::Square, a);
  env.prepare();
  s->detachOperands();
  // The change happens while s is detached; reattaching before propagate is enough to get 5² = 25.
  a->setValue(Value(5L));
  s->attachOperands();
  env.propagate();
  EXPECT_EQ(s->refreshState, Tarvik_Impl::Composite::RefreshState::normal);
  EXPECT_EQ(s->current.toLong(), 25);
}

TEST(NumericFaults, NaNDataDrainsWithoutThrowingAndFlagsUndefined) {
  Env env(nullptr, nullptr, false);
  auto* p = new MutableData(&env, 0, Value(0.5));
  auto* q = new Unary(&env, Unary::NormalQuantile, p);
  auto* c = new Unary(&env, Unary::NormalCdf, p);
  auto* w = new Binary(&env, Binary::ViolationLeq, q, c);
  env.prepare();
  // NaN reaches both unary terms and the violation term built on them. The drain must finish
  // without throwing and leave upToDate set.
  p->setValue(Value(nan));
  EXPECT_NO_THROW(env.propagate());
  EXPECT_TRUE(env.upToDate);
  EXPECT_EQ(q->current.undefined, 1);
  EXPECT_EQ(c->current.undefined, 1);
  EXPECT_EQ(w->current.undefined, 1);
  // A valid 0.975 afterwards clears the undefined flags on the quantile and on the violation term.
  p->setValue(Value(0.975));
  EXPECT_NO_THROW(env.propagate());
  EXPECT_EQ(q->current.undefined, 0);
  EXPECT_NEAR(q->current.toDouble(), 1.959963984540054, 1e-9);
  EXPECT_EQ(w->current.undefined, 0);
}

// Random leaf changes, then every term equals a fresh evaluation of its
// operands' current values.
TEST(Propagation, IncrementalValuesEqualAFreshRecompute) {
  Env env(nullptr, nullptr, false);
  // The fixed seed makes the 80 random terms and the 200 changes the same on every run.
  std::mt19937 rng(20240611u);
  std::vector<MutableData*> leaves;
  std::vector<Term*> pool;
  for (int i = 0; i < 6; ++i) {
    leaves.push_back(new MutableData(&env, 0, Value(static_cast<long>(i + 1))));
    pool.push_back(leaves.back());
  }
  // Only these codes are drawn. Each new term may use any earlier leaf or term, so later terms can
  // sit several levels deep.
  const int binaryCodes[] = {0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
  const int unaryCodes[] = {0, 1, 4, 5, 6, 7, 8, 9, 12, 14, 15};
  std::vector<Binary*> binaries;
  std::vector<Unary*> unaries;
  for (int i = 0; i < 80; ++i) {
    Term* a = pool[rng() % pool.size()];
    if (rng() % 3 == 0) {
      unaries.push_back(new Unary(&env, unaryCodes[rng() % std::size(unaryCodes)], a));
      pool.push_back(unaries.back());
    } else {
      Term* b = pool[rng() % pool.size()];
      binaries.push_back(new Binary(&env, binaryCodes[rng() % std::size(binaryCodes)], a, b));
      pool.push_back(binaries.back());
    }
  }
  env.prepare();
  for (int round = 0; round < 200; ++round) {
    MutableData* leaf = leaves[rng() % leaves.size()];
    const long n = static_cast<long>(rng() % 21) - 10;
    // New leaf values are integers from −10 to 10, or those plus 0.5, which mixes long and double
    // operands.
    leaf->setValue(rng() % 2 ? Value(n) : Value(static_cast<double>(n) + 0.5));
    env.propagate();
    for (Binary* t : binaries) {
      Value fresh;
      // compute evaluates the code on the operands' current values from scratch. The incremental
      // value must match within 1e-9 times (1 + |fresh|).
      Binary::compute(t->op, t->operands[0]->current, t->operands[1]->current, fresh);
      ASSERT_NEAR(t->current.toDouble(), fresh.toDouble(), 1e-9 * (1.0 + std::fabs(fresh.toDouble())))
          << "round " << round << " op " << t->op;
    }
    for (Unary* t : unaries) {
      Value fresh;
      Unary::compute(t->function, t->operands[0]->current, fresh);
      ASSERT_NEAR(t->current.toDouble(), fresh.toDouble(), 1e-9 * (1.0 + std::fabs(fresh.toDouble())))
          << "round " << round << " code " << t->function;
    }
  }
}

// ---- Boolean ----

// Minimal conditions with the interface the Boolean terms bind to.
class FakeSwitch : public Tarvik_Impl::Function {
 public:
  // The number of cases; members, memberCases and positions are parallel vectors with one entry
  // per registered Boolean.
  int cases;
  std::vector<DynamicCompositeTerm*> members;
  std::vector<int> memberCases;
  std::vector<int> positions;

  FakeSwitch(Env* env, Term* x, int caseCount) : Function(env, {x}), cases(caseCount) {}

  // Case k holds when the operand is within 1e-8 of k.
  bool holds(int k) const { return std::fabs(operands[0]->current.toDouble() - k) < 1e-8; }
  // Refuses k >= cases with the message the Boolean test expects. Otherwise it registers the
  // member and returns whether k holds now, which becomes the Boolean's starting value.
  bool addConditional(DynamicCompositeTerm* member, int position, int k) {
    if (k >= cases)
      throw std::runtime_error(
          "Conditional aggregator tied to a case of a switch condition that exceeds the number of cases for that "
          "condition!\n");
    members.push_back(member);
    memberCases.push_back(k);
    positions.push_back(position);
    return holds(k);
  }
  // Ignores the forced flag and pushes activate or deactivate to every member at its stored
  // position. It returns a constant 0, since only the pushes matter.
  Value update(bool) override {
    changedPositions.clear();
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (holds(memberCases[i]))
        members[i]->activate(positions[i]);
      else
        members[i]->deactivate(positions[i]);
    }
    return Value(0L);
  }
  Value recompute() override { return update(true); }
};

class FakeInterval : public Tarvik_Impl::Function {
 public:
  std::vector<DynamicCompositeTerm*> members;
  std::vector<Value> lowers, uppers;

  FakeInterval(Env* env, Term* x) : Function(env, {x}) {}

  // A value is inside when it is neither above upper nor below lower. The edge Boolean below
  // relies on the 1e-7 tolerance that these comparisons apply to reals.
  bool inside(std::size_t i) const {
    const Value& v = operands[0]->current;
    return !Value::greater(v, uppers[i]) && !Value::less(v, lowers[i]);
  }
  // An empty interval (upper below lower) returns false without registering, so that Boolean is
  // never pushed.
  bool addMember(DynamicCompositeTerm* member, int, Value lower, Value upper) {
    if (Value::less(upper, lower)) return false;
    members.push_back(member);
    lowers.push_back(lower);
    uppers.push_back(upper);
    return inside(members.size() - 1);
  }
  Value update(bool) override {
    changedPositions.clear();
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (inside(i))
        members[i]->activate(-1);
      else
        members[i]->deactivate(-1);
    }
    return Value(0L);
  }
  Value recompute() override { return update(true); }
};

// Holds one switch per item. A partition-form Boolean takes an item index into this list and a
// part number that it uses as the case.
struct FakePartition {
  std::vector<FakeSwitch*> itemConditions;
};

TEST(BooleanTerm, SwitchCaseHoldsFromConstructionAndFollowsPushes) {
  Env env(nullptr, nullptr, false);
  auto* x = new MutableData(&env, 0, Value(2L));
  auto* cond = new FakeSwitch(&env, x, 4);
  // x = 2 and case 2 of 4, so the Boolean starts true and registers with position −1.
  auto* b = new Boolean(&env, cond, 2);
  EXPECT_TRUE(sameValue(b->current, {Value(true)}));
  EXPECT_TRUE(sameValue(b->previous, {Value(true)}));
  EXPECT_EQ(cond->positions.back(), -1);
  EXPECT_EQ(b->level, cond->level + 1);
  EXPECT_EQ(b->aggregationLevel, cond->aggregationLevel);
  EXPECT_TRUE(b->deterministic);
  // user = b − x with true counting as 1, so 1 − 2 = −1.
  auto* user = new Binary(&env, Binary::Difference, b, x);
  env.prepare();

  // Full evaluations without a push keep the state.
  env.markDirty(b->index);
  // A full propagation of the queued b, with no push, keeps it true.
  env.propagateFull();
  EXPECT_TRUE(b->current.getBool());

  // With x = 3, case 2 no longer holds: b turns false and user becomes 0 − 3 = −3.
  x->setValue(Value(3L));
  env.propagate();
  EXPECT_TRUE(sameValue(b->current, {Value(false)}));
  EXPECT_EQ(user->current.toLong(), -3);
  x->setValue(Value(2L));
  env.propagate();
  EXPECT_TRUE(b->current.getBool());
  EXPECT_EQ(user->current.toLong(), -1);
}

TEST(BooleanTerm, ForcedEvaluationStillNotifiesParents) {
  Env env(nullptr, nullptr, false);
  auto* x = new MutableData(&env, 0, Value(0L));
  auto* cond = new FakeSwitch(&env, x, 2);
  auto* b = new Boolean(&env, cond, 1);
  new Unary(&env, Unary::Not, b);
  env.prepare();
  b->activate(-1);  // queues b
  EXPECT_EQ(env.dirtyHeap.size(), 1);
  // recompute is forced, but it must still queue the Not parent, making two queued terms.
  b->recompute();
  EXPECT_TRUE(b->current.getBool());
  EXPECT_EQ(env.dirtyHeap.size(), 2);  // the Not term joined
}

TEST(BooleanTerm, PushesWhileReattachedOrDetachedDoNotQueue) {
  Env env(nullptr, nullptr, false);
  auto* x = new MutableData(&env, 0, Value(0L));
  auto* cond = new FakeSwitch(&env, x, 2);
  auto* b = new Boolean(&env, cond, 1);
  env.prepare();
  // While b is detached a push must not queue. attachOperands queues b once, and the later pushes
  // do not add a second entry.
  b->detachOperands();
  b->activate(-1);
  EXPECT_EQ(env.dirtyHeap.size(), 0);
  b->attachOperands();  // queues once, refreshState reattached
  b->deactivate(-1);
  b->activate(-1);
  EXPECT_EQ(env.dirtyHeap.size(), 1);
  env.propagate();
  EXPECT_EQ(b->refreshState, Tarvik_Impl::Composite::RefreshState::normal);
  // The result is true, from the last push, even though x = 0 does not match case 1.
  EXPECT_TRUE(b->current.getBool());
}

TEST(BooleanTerm, NondeterministicConditionAndPartitionForm) {
  Env env(nullptr, nullptr, false);
  auto* x = new MutableData(&env, 0, Value(1L));
  auto* y = new MutableData(&env, 0, Value(0L));
  auto* cond = new FakeSwitch(&env, x, 3);
  // A non-deterministic condition must make the Boolean built on it non-deterministic.
  cond->deterministic = false;
  EXPECT_FALSE((new Boolean(&env, cond, 1))->deterministic);

  FakePartition partition;
  partition.itemConditions = {new FakeSwitch(&env, x, 2), new FakeSwitch(&env, y, 2)};
  auto* inPart0 = new Boolean(&env, &partition, 1, 0);
  // Item 1 is the switch on y = 0, so part 0 holds and part 1 does not. Both register with that
  // item's switch, which leaves item 0's switch without members.
  auto* inPart1 = new Boolean(&env, &partition, 1, 1);
  EXPECT_TRUE(inPart0->current.getBool());
  EXPECT_FALSE(inPart1->current.getBool());
  EXPECT_EQ(partition.itemConditions[1]->members.size(), 2u);
  EXPECT_TRUE(partition.itemConditions[0]->members.empty());
  // An item outside the partition is refused before anything is built.
  const std::size_t before = env.composites.size();
  // Items 2 and −1 lie outside the two item conditions. std::out_of_range is expected, and no
  // composite is added.
  EXPECT_THROW(new Boolean(&env, &partition, 2, 0), std::out_of_range);
  EXPECT_THROW(new Boolean(&env, &partition, -1, 0), std::out_of_range);
  EXPECT_EQ(env.composites.size(), before);
}

TEST(BooleanTerm, CaseBeyondTheConditionLeavesTheEnvironmentAsItWas) {
  Env env(nullptr, nullptr, false);
  auto* x = new MutableData(&env, 0, Value(1L));
  auto* cond = new FakeSwitch(&env, x, 2);
  const std::size_t before = env.composites.size();
  try {
    // Case 2 exceeds a condition with only 2 cases.
    new Boolean(&env, cond, 2);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "Conditional aggregator tied to a case of a switch condition that exceeds the number of cases for "
                 "that condition!\n");
  }
  // composites, levels and aggregationLevels all keep the count from before, so no partly built
  // term remains.
  EXPECT_EQ(env.composites.size(), before);
  EXPECT_EQ(env.levels.size(), before);
  EXPECT_EQ(env.aggregationLevels.size(), before);
  // Still usable.
  auto* b = new Boolean(&env, cond, 1);
  // The next Boolean takes the index the refused one would have had.
  EXPECT_EQ(b->index, static_cast<int>(before));
  env.prepare();
  x->setValue(Value(0L));
  env.propagate();
  EXPECT_FALSE(b->current.getBool());
}

TEST(BooleanTerm, IntervalForms) {
  Env env(nullptr, nullptr, false);
  auto* x = new MutableData(&env, 0, Value(4.0));
  auto* cond = new FakeInterval(&env, x);
  // (5, 3) is empty, so it is false and not registered; only two members exist.
  auto* empty = new Boolean(&env, cond, Value(5L), Value(3L));
  auto* inside = new Boolean(&env, cond, Value(3L), Value(5L));
  // A lower bound of 4 + 5e-8 still admits 4.0, because reals compare within 1e-7.
  auto* edge = new Boolean(&env, cond, Value(4.0 + 5e-8), Value(6.0));
  EXPECT_FALSE(empty->current.getBool());
  EXPECT_TRUE(inside->current.getBool());
  EXPECT_TRUE(edge->current.getBool());  // 1e-7 tolerance with reals
  EXPECT_EQ(cond->members.size(), 2u);
  env.prepare();
  // 4.5 and 3.0 (the lower bound) lie in [3, 5], and 9.0 does not. The empty interval stays false
  // throughout.
  for (double v : {4.5, 9.0, 3.0}) {
    x->setValue(Value(v));
    env.propagate();
    EXPECT_FALSE(empty->current.getBool()) << v;
    EXPECT_EQ(inside->current.getBool(), v <= 5.0) << v;
  }
}

}  // namespace

// Integer results beyond 64 bits become doubles instead of wrapping around.
TEST(IntegerOverflow, PowersAndNegationPromoteToDouble) {
  using DataStructures::Value;
  const long least = std::numeric_limits<long>::min();
  Value r;
  // 2^63 is one past the largest long, so it comes back as a defined double.
  Tarvik_Impl::Binary::compute(6, Value(2L), Value(63L), r);
  ASSERT_TRUE(r.isDouble());
  EXPECT_EQ(r.toDouble(), 9223372036854775808.0);
  EXPECT_EQ(r.undefined, 0);
  // (−2)^63 equals the least long and stays a long.
  Tarvik_Impl::Binary::compute(6, Value(-2L), Value(63L), r);
  ASSERT_TRUE(r.isLong());
  EXPECT_EQ(r.toLong(), least);
  Tarvik_Impl::Binary::compute(6, Value(10L), Value(30L), r);
  ASSERT_TRUE(r.isDouble());
  EXPECT_DOUBLE_EQ(r.toDouble(), 1e30);
  // Negating the least long cannot fit and gives 2^63 as a double, while −(−5) stays a long.
  Tarvik_Impl::Unary::compute(Tarvik_Impl::Unary::Negation, Value(least), r);
  ASSERT_TRUE(r.isDouble());
  EXPECT_EQ(r.toDouble(), 9223372036854775808.0);
  Tarvik_Impl::Unary::compute(Tarvik_Impl::Unary::Negation, Value(-5L), r);
  ASSERT_TRUE(r.isLong());
  EXPECT_EQ(r.toLong(), 5L);
}
