// Aggregates over operand lists: means, norms, the variance family, extremes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "core/data_terms.h"
#include "core/env.h"
#include "core/operators.h"
#include "core/variables.h"
#include "fixtures.h"
#include "terms/aggregates/aggregates.h"
#include "terms/messages.h"
#include "terms/structures/conditions.h"
#include "terms/structures/partitions.h"

namespace {

using DataStructures::Value;
using Tarvik_Impl::Collection;
using Tarvik_Impl::Env;
using Tarvik_Impl::MutableData;
using Tarvik_Impl::Term;
using test_fixtures::expectSame;
using test_fixtures::leavesOf;
using test_fixtures::terms;
using test_fixtures::undefinedValue;

// An aggregate class with a from-scratch reference over the active values.
// For a position aggregate the reference is the extreme value that the
// operand at the position must hold (ties may name either operand).
struct Aggregate {
  const char* name;
  long code;
  std::function<Value(const std::vector<Value>&)> reference;
  bool position = false;
  // Relative tolerance between incremental and full passes: a product
  // folds in ratios.
  double tolerance = 0.0;
  // A product keeps the real kind of a divided-out factor until its next
  // full pass; number and flag agree all the same.
  bool sameKind = true;
};

void PrintTo(const Aggregate& a, std::ostream* os) { *os << a.name; }


struct Sums {
  double s = 0, a = 0, q = 0, product = 1;
  int k = 0;
  bool real = false, undefined = false, nearZero = false;
  explicit Sums(const std::vector<Value>& values) {
    for (const Value& v : values) {
      const double x = v.toDouble();
      s += x;
      a += std::fabs(x);
      q += x * x;
      product *= x;
      nearZero |= std::fabs(x) < 1e-8;
      ++k;
      real |= v.isDouble();
      undefined |= v.undefined == 1;
    }
  }
  Value real_(double x) const { return undefined ? undefinedValue(Value(x)) : Value(x); }
  double variance() const { return q / k - (s / k) * (s / k); }
};

// The largest (or least) value, the first met among equals unless a later
// one is defined and it is not; undefined at the start value when no value
// beats that.
template <bool largest>
Value extremeOf(const std::vector<Value>& values) {
  const double start = largest ? -1e20 : 1e20;
  auto better = [](double x, double y) { return largest ? x > y : x < y; };
  const Value* best = nullptr;
  for (const Value& v : values) {
    const double x = v.toDouble();
    if (!better(x, start)) continue;
    if (best == nullptr || better(x, best->toDouble()) ||
        (x == best->toDouble() && best->undefined == 1 && v.undefined != 1))
      best = &v;
  }
  return best != nullptr ? *best : undefinedValue(Value(start));
}

Value junction(const std::vector<Value>& values, bool decisive) {
  for (const Value& v : values)
    if (v.toBool() == decisive) return Value(decisive);
  return Value(!decisive);
}

// Kind and flag as a sum or product of the values would carry them.
Value integralOrReal(const Sums& t, double x) {
  Value r = t.real ? Value(x) : Value(static_cast<long>(x));
  r.undefined = t.undefined ? 1 : 0;
  return r;
}

// One row per aggregator code, in code order.
const Aggregate aggregates[] = {
    {"And", 0, [](const std::vector<Value>& v) { return junction(v, false); }},
    {"Max", 1, extremeOf<true>},
    {"Mean", 2,
     [](const std::vector<Value>& v) { Sums t(v); return t.k == 0 ? Value(0L) : t.real_(t.s / t.k); }},
    {"Min", 3, extremeOf<false>},
    {"Norm1", 4, [](const std::vector<Value>& v) { Sums t(v); return integralOrReal(t, t.a); }},
    {"AveAbsValue", 5,
     [](const std::vector<Value>& v) { Sums t(v); return t.k == 0 ? Value(0L) : t.real_(t.a / t.k); }},
    {"Norm2", 6, [](const std::vector<Value>& v) { Sums t(v); return t.real_(std::sqrt(t.q)); }},
    {"RMSV", 7,
     [](const std::vector<Value>& v) { Sums t(v); return t.k == 0 ? Value(0L) : t.real_(std::sqrt(t.q / t.k)); }},
    {"Or", 8, [](const std::vector<Value>& v) { return junction(v, true); }},
    {"Product", 9,
     [](const std::vector<Value>& v) {
       Sums t(v);
       return t.nearZero ? Value(0L) : integralOrReal(t, t.product);
     },
     false, 1e-12, false},
    {"SampleVariance", 10,
     [](const std::vector<Value>& v) {
       Sums t(v);
       return t.k < 2 ? Value(0L) : t.real_((t.q - t.s * t.s / t.k) / (t.k - 1));
     }},
    {"GeoMean", 11,
     [](const std::vector<Value>& v) {
       Sums t(v);
       if (t.nearZero || t.k == 0 || !(t.real ? t.product > 1e-7 : t.product > 0)) return Value(0L);
       return t.real_(std::exp(std::log(t.product) / t.k));
     },
     false, 1e-12},
    {"StandardDeviation", 12,
     [](const std::vector<Value>& v) {
       Sums t(v);
       return t.k == 0 ? Value(0L) : t.real_(std::sqrt(std::max(t.variance(), 0.0)));
     }},
    {"Sum", 13, [](const std::vector<Value>& v) { Sums t(v); return integralOrReal(t, t.s); }},
    {"Variance", 14,
     [](const std::vector<Value>& v) { Sums t(v); return t.k == 0 ? Value(0L) : t.real_(t.variance()); }},
    {"Argmax", 15, extremeOf<true>, true},
    {"Argmin", 16, extremeOf<false>, true},
};

// The value to compare with the reference: for a position aggregate the
// value of the operand it names (the start value, undefined, for -1).
Value compared(const Aggregate& a, const Collection& c, bool largest) {
  if (!a.position) return c.current;
  EXPECT_TRUE(c.current.isLong());
  EXPECT_EQ(0, c.current.undefined);
  const long p = c.current.toLong();
  if (p < 0) return undefinedValue(Value(largest ? -1e20 : 1e20));
  EXPECT_TRUE(c.activeOperands.contains(static_cast<int>(p)));
  return c.operands[static_cast<std::size_t>(p)]->current;
}

// Quarters (exact in binary, so sums agree whatever the order), integers
// among them, some undefined.
Value draw(std::mt19937& g) {
  const int k = std::uniform_int_distribution<int>(-40, 40)(g);
  Value v = (k % 4 == 0) ? Value(static_cast<long>(k / 4)) : Value(k / 4.0);
  if (k % 7 == 0) v.undefined = 1;
  return v;
}

// How the operands' membership is decided: directly by activate/deactivate
// (plain), or by conditions driven by data leaves of their own.
enum class Form { Plain, SwitchList, SwitchSingle, IntervalLists, IntervalSingle, PartitionPart };

const Form forms[] = {Form::Plain,         Form::SwitchList,     Form::SwitchSingle,
                      Form::IntervalLists, Form::IntervalSingle, Form::PartitionPart};

std::string nameOf(Form f) {
  const char* names[] = {"Plain", "SwitchList", "SwitchSingle", "IntervalLists", "IntervalSingle", "Partition"};
  return names[static_cast<int>(f)];
}

// The conditions of one form over n operands, three drivers shared among
// them, and a brute-force answer of which operands count. Interval bounds
// are odd multiples of 1/8 and driver values multiples of 1/4, so no value
// lies within the comparison tolerance of a bound.
struct Conditions {
  Form form;
  int n;
  std::vector<MutableData*> drivers;
  std::vector<Tarvik_Impl::SwitchConditional*> switches;
  std::vector<int> cases;
  std::vector<Tarvik_Impl::IntervalConditional*> intervals;
  std::vector<double> lower, upper;
  Tarvik_Impl::Partition* partition = nullptr;
  static constexpr int part = 1;

  Conditions(Form f, Env& env, int operandCount) : form(f), n(operandCount) {
    const bool isSwitch = form == Form::SwitchList || form == Form::SwitchSingle;
    const bool isInterval = form == Form::IntervalLists || form == Form::IntervalSingle;
    if (form == Form::PartitionPart) partition = Tarvik_Impl::partition(env, 3, n, nullptr)->partition;
    std::vector<Tarvik_Impl::TermWrapper*> driverWrappers;
    for (int d = 0; d < 3 && (isSwitch || isInterval); ++d) {
      driverWrappers.push_back(test_fixtures::dataWrapper(env, isSwitch ? Value(1L) : Value(1.0)));
      drivers.push_back(static_cast<MutableData*>(driverWrappers.back()->term));
    }
    std::vector<Tarvik_Impl::SwitchConditional*> switchOf;
    std::vector<Tarvik_Impl::IntervalConditional*> intervalOf;
    for (Tarvik_Impl::TermWrapper* w : driverWrappers) {
      if (isSwitch) {
        std::vector<Tarvik_Impl::TermWrapper*> caseTerms{w};
        for (long c = 0; c < 3; ++c) caseTerms.push_back(Tarvik_Impl::makeConstant(&env, Value(c)));
        switchOf.push_back(Tarvik_Impl::switchCondition(env, caseTerms)->term);
      } else {
        intervalOf.push_back(Tarvik_Impl::intervalCondition(env, w)->term);
      }
    }
    for (int p = 0; p < n; ++p) {
      if (isSwitch) {
        switches.push_back(switchOf[p % 3]);
        cases.push_back(form == Form::SwitchList ? (p / 3) % 3 : 1);
      } else if (isInterval) {
        intervals.push_back(intervalOf[p % 3]);
        const double widths[] = {-1.0, 0.5, 1.5, 3.0};
        lower.push_back(form == Form::IntervalLists ? 0.75 * (p % 5) - 0.375 : 0.875);
        upper.push_back(form == Form::IntervalLists ? lower.back() + widths[(p / 2) % 4] : 2.625);
      }
    }
  }

  Collection* build(long code, Env& env, const std::vector<Term*>& operands) const {
    switch (form) {
      case Form::Plain: return Tarvik_Impl::makeAggregate(code, &env, operands);
      case Form::SwitchList: return Tarvik_Impl::makeSwitchAggregate(code, &env, operands, switches, cases);
      case Form::SwitchSingle: return Tarvik_Impl::makeSwitchAggregate(code, &env, operands, switches, 1);
      case Form::IntervalLists:
        return Tarvik_Impl::makeIntervalAggregate(code, &env, operands, intervals, lower, upper);
      case Form::IntervalSingle:
        return Tarvik_Impl::makeIntervalAggregate(code, &env, operands, intervals, 0.875, 2.625);
      case Form::PartitionPart: return Tarvik_Impl::makePartitionAggregate(code, &env, operands, partition, part);
    }
    return nullptr;
  }

  // Whether operand p counts by the drivers' values alone.
  bool holds(int p) const {
    switch (form) {
      case Form::Plain: return true;
      case Form::SwitchList:
      case Form::SwitchSingle: return drivers[p % 3]->current.toLong() == cases[p];
      case Form::IntervalLists:
      case Form::IntervalSingle: {
        const double x = drivers[p % 3]->current.toDouble();
        return lower[p] <= x && x <= upper[p];
      }
      case Form::PartitionPart: return partition->itemVariables[p]->current.toLong() == part;
    }
    return false;
  }

  // Gives one driver (or item) a new value.
  void move(std::mt19937& g) {
    if (form == Form::PartitionPart) {
      auto* item = partition->itemVariables[std::uniform_int_distribution<int>(0, n - 1)(g)];
      item->setValue(static_cast<double>((item->current.toLong() + std::uniform_int_distribution<int>(1, 2)(g)) % 3));
      return;
    }
    MutableData* d = drivers[std::uniform_int_distribution<int>(0, 2)(g)];
    const bool isSwitch = form == Form::SwitchList || form == Form::SwitchSingle;
    Value v = d->current;
    while (std::fabs(v.toDouble() - d->current.toDouble()) < 1e-8)
      v = isSwitch ? Value(static_cast<long>(std::uniform_int_distribution<int>(0, 3)(g)))
                   : Value(std::uniform_int_distribution<int>(-4, 16)(g) / 4.0);
    d->setValue(v);
  }
};

class AggregateAgreement : public ::testing::TestWithParam<std::tuple<Aggregate, Form>> {};

// Random leaf changes (also one leaf set twice and several at once), membership
// changes and freeze/unfreeze cycles. Membership changes are direct in the
// plain form and come from moves of the conditions otherwise (also while the
// aggregate is frozen or thawed). After each propagation the incremental
// value must equal a forced full pass of a twin aggregate over the same
// operands and conditions, that must equal the reference over the operands
// whose condition holds, and both must count exactly those. drawValue gives
// the leaves their values.
void expectAgreement(const Aggregate& a, Form form, Value (*drawValue)(std::mt19937&)) {
  for (const int leafCount : {2, 10, 31}) {
    std::mt19937 g(99 + leafCount);
    Env env(nullptr, nullptr, false);
    std::vector<Value> start;
    for (int i = 0; i < leafCount; ++i) start.push_back(drawValue(g));
    std::vector<MutableData*> leaves = leavesOf(env, start);
    std::vector<Term*> operands = terms(leaves);
    operands.push_back(leaves[0]);  // one leaf at two positions
    const int n = static_cast<int>(operands.size());
    Conditions conditions(form, env, n);
    Collection* inc = conditions.build(a.code, env, operands);
    Collection* full = conditions.build(a.code, env, operands);
    env.prepare();
    std::uniform_int_distribution<int> leaf(0, leafCount - 1), position(0, n - 1), op(0, 9);
    auto setLeaf = [&](int i) {
      Value v = drawValue(g);
      while (std::fabs(v.toDouble() - leaves[i]->current.toDouble()) < 1e-8) v = drawValue(g);
      leaves[i]->setValue(v);
    };
    auto membership = [&](bool join) {
      if (form == Form::Plain) {
        const int p = position(g);
        for (Collection* c : {inc, full}) join ? c->activate(p) : c->deactivate(p);
        return;
      }
      conditions.move(g);
      // Let the conditions call back while the aggregate is frozen.
      if (inc->refreshState == Tarvik_Impl::Composite::RefreshState::detached) env.propagate();
    };
    for (int step = 0; step < 2000; ++step) {
      const int o = op(g);
      SCOPED_TRACE(std::to_string(leafCount) + " leaves, step " + std::to_string(step) + ", operation " +
                   std::to_string(o));
      test_fixtures::randomStep(o, step, *inc, [&] { return leaf(g); }, setLeaf, membership);
      if (step % 50 == 49)
        env.propagateFull();
      else
        env.propagate();
      full->update(true);
      const bool largest = std::string(a.name) != "Argmin";
      expectSame(compared(a, *full, largest), compared(a, *inc, largest), a.tolerance, a.sameKind);
      std::vector<Value> counted;
      for (int p = 0; p < n; ++p) {
        if (form != Form::Plain) {
          ASSERT_EQ(conditions.holds(p), full->activeOperands.contains(p)) << "position " << p;
          ASSERT_EQ(conditions.holds(p), inc->activeOperands.contains(p)) << "position " << p;
        }
        if (full->activeOperands.contains(p)) counted.push_back(operands[p]->current);
      }
      expectSame(a.reference(counted), compared(a, *full, largest), 1e-12);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

TEST_P(AggregateAgreement, IncrementalEqualsFullPassEqualsReference) {
  expectAgreement(std::get<0>(GetParam()), std::get<1>(GetParam()), draw);
}

// Values of draw() and, as often, the start values of the extremes and
// values beyond them: an operand that reaches a start value exactly must not
// beat it, however it arrives.
Value drawAtTheStart(std::mt19937& g) {
  const int k = std::uniform_int_distribution<int>(0, 9)(g);
  if (k >= 5) return draw(g);
  const double starts[] = {-2e20, -1e20, 1e20, 2e20, -1e20};
  Value v(starts[k]);
  if (std::uniform_int_distribution<int>(0, 6)(g) == 0) v.undefined = 1;
  return v;
}

class ExtremeStartAgreement : public ::testing::TestWithParam<std::tuple<Aggregate, Form>> {};

TEST_P(ExtremeStartAgreement, IncrementalEqualsFullPassEqualsReference) {
  expectAgreement(std::get<0>(GetParam()), std::get<1>(GetParam()), drawAtTheStart);
}

std::string caseName(const ::testing::TestParamInfo<std::tuple<Aggregate, Form>>& info) {
  return std::string(std::get<0>(info.param).name) + "_" + nameOf(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Aggregates, AggregateAgreement,
                         ::testing::Combine(::testing::ValuesIn(aggregates), ::testing::ValuesIn(forms)), caseName);

INSTANTIATE_TEST_SUITE_P(Extremes, ExtremeStartAgreement,
                         ::testing::Combine(::testing::Values(aggregates[1], aggregates[3], aggregates[15],
                                                              aggregates[16]),
                                            ::testing::ValuesIn(forms)),
                         caseName);

constexpr long kMax = std::numeric_limits<long>::max();

// Values, kinds and flags of fixed operand lists, optionally after deactivating
// some positions.
TEST(Aggregates, FixedCases) {
  struct Case {
    const char* label;
    long code;
    std::vector<Value> values;
    std::vector<int> inactive;
    Value want;
  };
  const std::vector<Case> cases = {
      {"mean of integers is real", 2, {1L, 2L, 4L}, {}, Value(2.3333333333333335)},
      {"mean without active operands", 2, {1L, 2L}, {0, 1}, Value(0L)},
      {"mean of an undefined operand", 2, {1L, undefinedValue(3L)}, {}, undefinedValue(Value(2.0))},
      {"average absolute value", 5, {-3L, 4L}, {}, Value(3.5)},
      {"rmsv", 7, {3L, 4L}, {}, Value(3.5355339059327378)},
      {"norm1 of integers", 4, {-3L, 4L}, {}, Value(7L)},
      {"norm1 with a real", 4, {-3.5, 4L}, {}, Value(7.5)},
      {"norm1 without active operands", 4, {-3.5, 4L}, {0, 1}, Value(0L)},
      {"norm1 beyond 64 bits turns real", 4, {kMax, kMax, -kMax}, {}, Value(3.0 * 9223372036854775807.0)},
      {"norm2", 6, {3L, 4L}, {}, Value(5.0)},
      {"norm2 without active operands", 6, {3L}, {0}, Value(0.0)},
      {"norm2 of squares beyond 64 bits", 6, {1L << 40, 1L << 40}, {}, Value(std::sqrt(2.0) * 1099511627776.0)},
      {"variance", 14, {1L, 2L, 3L, 4L}, {}, Value(1.25)},
      {"sample variance", 10, {1L, 2L, 3L, 4L}, {}, Value(5.0 / 3.0)},
      {"sample variance of one operand", 10, {1L, 2L}, {1}, Value(0L)},
      {"standard deviation", 12, {2L, 4L, 4L, 4L, 5L, 5L, 7L, 9L}, {}, Value(2.0)},
      {"standard deviation of equal reals", 12, {0.1, 0.1, 0.1}, {}, Value(0.0)},
      {"standard deviation without active operands", 12, {0.1}, {0}, Value(0L)},
      {"geometric mean", 11, {2L, 8L}, {}, Value(4.0)},
      {"geometric mean of three", 11, {2L, 3L, 4L}, {}, Value(2.8844991406148166)},
      {"geometric mean of two negatives", 11, {-2L, -8L}, {}, Value(4.0)},
      {"geometric mean of a negative product", 11, {-2L, 8L}, {}, Value(0L)},
      {"geometric mean of a tiny product", 11, {0.0001, 0.0001}, {}, Value(0L)},
      {"geometric mean with a zero", 11, {0L, undefinedValue(3L)}, {}, Value(0L)},
      {"geometric mean without active operands", 11, {2L}, {0}, Value(0L)},
      {"max keeps the kind of its witness", 1, {3L, 2.5, -1L}, {}, Value(3L)},
      {"max within tolerance: first met", 1, {1.0, 1.00000005, 0.5}, {}, Value(1.0)},
      {"max without active operands", 1, {3L}, {0}, undefinedValue(Value(-1e20))},
      {"argmax counts inactive positions", 15, {7L, 2L, 5L}, {0}, Value(2L)},
      {"argmax without active operands", 15, {7L}, {0}, Value(-1L)},
      {"argmin", 16, {7L, 2.5, 5L, 2.5}, {}, Value(1L)},
      {"argmin of an undefined operand is defined", 16, {undefinedValue(1L), 3L}, {}, Value(0L)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Env env(nullptr, nullptr, false);
    Collection* t = Tarvik_Impl::makeAggregate(c.code, &env, terms(leavesOf(env, c.values)));
    env.prepare();
    for (const int p : c.inactive) t->deactivate(p);
    env.propagate();
    expectSame(c.want, t->current, 1e-15);
  }
}

// A huge transient value leaves no rounding residue behind, and an operand
// that becomes defined again clears the flag without a full recomputation.
TEST(Aggregates, RecoversFromTransients) {
  Env env(nullptr, nullptr, false);
  std::vector<MutableData*> leaves = leavesOf(env, {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7});
  auto* mean = new Tarvik_Impl::Mean(&env, terms(leaves));
  env.prepare();
  leaves[2]->setValue(Value(1e300));
  env.propagate();
  leaves[2]->setValue(undefinedValue(Value(0.3)));
  env.propagate();
  EXPECT_EQ(1, mean->current.undefined);
  leaves[2]->setValue(Value(0.30000001));
  env.propagate();
  expectSame(Value(2.80000001 / 7), mean->current, 1e-15);
}

}  // namespace

namespace {

// An operand activated at 0 and changed in the same pass: the product cannot
// be repaired by a ratio, so the geometric mean is recomputed in full.
TEST(Aggregates, GeoMeanOperandActivatedAtZeroThenChanged) {
  Env env(nullptr, nullptr, false);
  std::vector<MutableData*> leaves = leavesOf(env, {2L, 8L, 0L, 1L, 1L, 1L, 1L});
  auto* geo = new Tarvik_Impl::GeoMean(&env, terms(leaves));
  env.prepare();
  geo->deactivate(2);
  env.propagate();
  expectSame(Value(std::pow(16.0, 1.0 / 6)), geo->current, 1e-15);
  geo->activate(2);
  leaves[2]->setValue(Value(4L));
  env.propagate();
  expectSame(Value(std::pow(64.0, 1.0 / 7)), geo->current, 1e-15);
}

}  // namespace

namespace {

// A code outside 0 to 16 is refused before anything is registered.
TEST(Aggregates, UnknownCodeRaises) {
  Env env(nullptr, nullptr, false);
  std::vector<Term*> operands = terms(leavesOf(env, {1L, 2L}));
  const std::size_t registered = env.composites.size();
  for (const long code : {-1L, 17L, 1L << 40}) {
    EXPECT_EQ("Unknown aggregator code " + std::to_string(code) + "!\n",
              test_fixtures::messageOf([&] { Tarvik_Impl::makeAggregate(code, &env, operands); }));
  }
  EXPECT_EQ(registered, env.composites.size());
  EXPECT_EQ(0, operands[0]->parents.count);
}

// Every refusal of a conditional form comes before anything is built: no
// term registered, no operand linked, no condition holding a record.
TEST(ConditionalAggregates, RefusalsLeaveEverythingAsItWas) {
  Env env(nullptr, nullptr, false);
  std::vector<Term*> operands = terms(leavesOf(env, {1L, 2L, 3L}));
  Conditions switched(Form::SwitchList, env, 3);
  Conditions interval(Form::IntervalLists, env, 3);
  Conditions parts(Form::PartitionPart, env, 3);
  const auto& sw = switched.switches;
  const auto& iv = interval.intervals;
  auto* p = parts.partition;
  const std::string beyond = Tarvik_Impl::messages::caseBeyondConditionCases;
  const std::string lengths = Tarvik_Impl::messages::conditionalAggregateLengths;
  struct Case {
    const char* label;
    std::function<void()> call;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"last case beyond", [&] { Tarvik_Impl::makeSwitchAggregate(13, &env, operands, sw, {0, 1, 3}); }, beyond},
      {"negative case", [&] { Tarvik_Impl::makeSwitchAggregate(13, &env, operands, sw, {0, -1, 2}); }, beyond},
      {"one case beyond", [&] { Tarvik_Impl::makeSwitchAggregate(13, &env, operands, sw, 3); }, beyond},
      {"fewer cases", [&] { Tarvik_Impl::makeSwitchAggregate(13, &env, operands, sw, {0, 1}); }, lengths},
      {"fewer conditions", [&] { Tarvik_Impl::makeSwitchAggregate(13, &env, operands, {sw[0]}, 1); }, lengths},
      {"missing condition",
       [&] { Tarvik_Impl::makeSwitchAggregate(13, &env, operands, {sw[0], nullptr, sw[2]}, 1); }, lengths},
      {"fewer upper bounds",
       [&] { Tarvik_Impl::makeIntervalAggregate(13, &env, operands, iv, {0, 0, 0}, {1, 1}); }, lengths},
      {"unknown code", [&] { Tarvik_Impl::makeIntervalAggregate(17, &env, operands, iv, 0.0, 1.0); },
       "Unknown aggregator code 17!\n"},
      {"part beyond", [&] { Tarvik_Impl::makePartitionAggregate(13, &env, operands, p, 3); }, beyond},
      {"negative part", [&] { Tarvik_Impl::makePartitionAggregate(13, &env, operands, p, -1); }, beyond},
      {"fewer operands than items",
       [&] { Tarvik_Impl::makePartitionAggregate(13, &env, {operands[0], operands[1]}, p, 0); },
       Tarvik_Impl::messages::partitionAggregateOperands},
  };
  const std::size_t registered = env.composites.size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.message, test_fixtures::messageOf(c.call));
    EXPECT_EQ(registered, env.composites.size());
    for (Term* t : operands) EXPECT_EQ(0, t->parents.count);
    for (auto* condition : sw) EXPECT_TRUE(condition->rowMembers.empty());
    for (auto* condition : p->itemConditions) EXPECT_TRUE(condition->rowMembers.empty());
    for (auto* condition : iv) EXPECT_EQ(0, condition->memberCount());
  }
}

// Extra operands beyond the partition's items never count; an aggregate
// stands above its conditions (or the partition) even over constants, and is
// stochastic through a stochastic condition but not through a partition.
TEST(ConditionalAggregates, LevelsDeterminismAndExtraOperands) {
  Env env(nullptr, nullptr, false);
  std::vector<Term*> operands = terms(leavesOf(env, {1L, 2L, 4L}));
  Conditions parts(Form::PartitionPart, env, 2);
  parts.partition->itemVariables[0]->setValue(1.0);
  Collection* sum = Tarvik_Impl::makePartitionAggregate(13, &env, operands, parts.partition, 1);
  EXPECT_GT(sum->level, parts.partition->level);
  EXPECT_TRUE(sum->deterministic);
  expectSame(Value(1L), sum->current);
  parts.partition->itemVariables[1]->setValue(1.0);
  env.prepare();
  env.propagate();
  expectSame(Value(3L), sum->current);
  EXPECT_EQ(0, operands[2]->parents.count);

  Conditions interval(Form::IntervalSingle, env, 3);
  interval.intervals[1]->deterministic = false;
  Collection* max = Tarvik_Impl::makeIntervalAggregate(1, &env, operands, interval.intervals, 0.875, 2.625);
  for (auto* condition : interval.intervals) EXPECT_GT(max->level, condition->level);
  EXPECT_FALSE(max->deterministic);
  expectSame(Value(4L), max->current);
}

// After unfreezing, an operand whose condition stops holding is unlinked at
// once: its later changes leave the aggregate alone.
TEST(ConditionalAggregates, ThawedCallbacksKeepTheLinksExact) {
  Env env(nullptr, nullptr, false);
  std::vector<MutableData*> leaves = leavesOf(env, {1L, 2L, 4L});
  Conditions switched(Form::SwitchSingle, env, 3);
  Collection* sum = Tarvik_Impl::makeSwitchAggregate(13, &env, terms(leaves), switched.switches, 1);
  env.prepare();
  expectSame(Value(7L), sum->current);
  sum->detachOperands();
  sum->attachOperands();
  switched.drivers[0]->setValue(Value(2L));  // operand 0 leaves while a full pass is due
  env.propagate();
  expectSame(Value(6L), sum->current);
  EXPECT_EQ(0, leaves[0]->parents.count);
  leaves[0]->setValue(Value(100L));
  leaves[1]->setValue(Value(5L));
  env.propagate();
  expectSame(Value(9L), sum->current);
  switched.drivers[0]->setValue(Value(1L));
  env.propagate();
  expectSame(Value(109L), sum->current);
}

}  // namespace

#include "core/operators.h"
#include "core/binary.h"
#include "core/scenarios.h"
#include "terms/aggregates/random_data.h"
#include "terms/aggregates/scenario_statistic.h"

namespace {

using Tarvik_Impl::StochasticStore;
using Tarvik_Impl::TermWrapper;

// The codes with a scenario statistic.
const long scenarioCodes[] = {1, 2, 3, 5, 7, 8, 10, 11, 12, 14};

StochasticStore storeOf(const std::vector<Value>& values) {
  StochasticStore s(1, true);
  s.values = values;
  return s;
}

// Values, kinds and flags of the statistics at their edges.
TEST(ScenarioStatistics, FixedCases) {
  struct Case {
    const char* label;
    Value (*statistic)(const StochasticStore&);
    std::vector<Value> values;
    Value want;
  };
  const Value undefined3 = undefinedValue(Value(3L));
  const std::vector<Case> cases = {
      {"max keeps the kind of its value", Tarvik_Impl::scenarioMax, {1L, 3L, 2.5}, Value(3L)},
      {"max within tolerance: first kept", Tarvik_Impl::scenarioMax, {1.0, 1.00000005, 0.5}, Value(1.0)},
      {"max keeps its value's flag", Tarvik_Impl::scenarioMax, {1L, undefined3}, undefined3},
      {"max of an empty store", Tarvik_Impl::scenarioMax, {}, undefinedValue(Value(-1e20))},
      {"mean of integers is real", Tarvik_Impl::scenarioMean, {1L, 2L, 4L}, Value(7.0 / 3)},
      {"mean of one undefined", Tarvik_Impl::scenarioMean, {1L, undefined3}, undefinedValue(Value(2.0))},
      {"mean of an empty store", Tarvik_Impl::scenarioMean, {}, Value(0L)},
      {"average absolute value", Tarvik_Impl::scenarioAveAbsValue, {-3L, 4L}, Value(3.5)},
      {"average absolute value, undefined", Tarvik_Impl::scenarioAveAbsValue, {-3L, undefined3},
       undefinedValue(Value(3.0))},
      {"rmsv", Tarvik_Impl::scenarioRMSV, {3L, 4L}, Value(std::sqrt(12.5))},
      {"geometric mean", Tarvik_Impl::scenarioGeoMean, {2L, 8L}, Value(4.0)},
      {"geometric mean with a zero is undefined", Tarvik_Impl::scenarioGeoMean, {2L, 0L},
       undefinedValue(Value(std::exp((std::log(2.0) - 1e8) / 2)))},
      {"geometric mean, undefined", Tarvik_Impl::scenarioGeoMean, {3L, undefined3}, undefinedValue(Value(3.0))},
      {"variance", Tarvik_Impl::scenarioVariance, {1L, 2L, 3L, 4L}, Value(1.25)},
      {"variance of one value", Tarvik_Impl::scenarioVariance, {2.5}, Value(0L)},
      {"sample variance", Tarvik_Impl::scenarioSampleVariance, {1L, 2L, 3L, 4L}, Value(5.0 / 3)},
      {"sample variance of one value", Tarvik_Impl::scenarioSampleVariance, {2.5}, Value(0L)},
      {"sample variance, undefined", Tarvik_Impl::scenarioSampleVariance, {1L, undefined3},
       undefinedValue(Value(2.0))},
      {"standard deviation", Tarvik_Impl::scenarioStdev, {2L, 4L, 4L, 4L, 5L, 5L, 7L, 9L}, Value(2.0)},
      {"standard deviation of one value", Tarvik_Impl::scenarioStdev, {2.5}, Value(0L)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    expectSame(c.want, c.statistic(storeOf(c.values)), 1e-15);
  }
}

// Stochastic data d (12 scenarios, a window of 5) less a knob x, aggregated
// over its scenarios by every code: the environment's value is the
// statistic over the term's store, the twin's copy the plain aggregate of
// the code over the window, before and after x moves.
TEST(ScenarioStatistics, EveryCodeInAStochasticEnvironment) {
  struct Data {
    const char* label;
    std::vector<double> values;
  };
  const std::vector<Data> data = {
      {"positive", {3, 1.5, 8, 2, 7.25, 4, 4, 9.5, 1, 6, 2.75, 5}},
      {"mixed signs", {-3, 1.5, 8, -2, 7.25, 0, 4, -9.5, 1, 6, -2.75, 5}},
  };
  for (const Data& d : data) {
    Env env(nullptr, nullptr, true);
    test_fixtures::setScenarios(env, 12, 5);
    TermWrapper* random = Tarvik_Impl::randomData(env, d.values);
    TermWrapper* knob = test_fixtures::dataWrapper(env, Value(0.5));
    TermWrapper* t = Tarvik_Impl::binaryOp(Tarvik_Impl::Binary::Difference, random, knob);
    std::vector<TermWrapper*> built;
    for (const long code : scenarioCodes) built.push_back(Tarvik_Impl::aggregateScenarios(env, t, static_cast<int>(code)));
    const StochasticStore& store =
        env.scenarios.stores[static_cast<std::size_t>(env.scenarios.storeIndex.at(t->term))];
    for (const double x : {0.5, -1.25, 0.75}) {
      static_cast<MutableData*>(knob->term)->setValue(Value(x));
      static_cast<MutableData*>(knob->scenarioTerms[0])->setValue(Value(x));
      env.prepare();
      env.resampleScenarios();
      env.propagateScenarios(false);
      env.twin->propagate();
      std::vector<double> stored, expected;
      for (const Value& v : store.values) stored.push_back(v.toDouble());
      for (const double v : d.values) expected.push_back(v - x);
      std::sort(stored.begin(), stored.end());
      std::sort(expected.begin(), expected.end());
      ASSERT_EQ(stored, expected);
      std::vector<Value> window;
      for (Term* copy : t->scenarioTerms) window.push_back(copy->current);
      for (std::size_t k = 0; k < built.size(); ++k) {
        const Aggregate& a = aggregates[scenarioCodes[k]];
        SCOPED_TRACE(std::string(d.label) + ", " + a.name + ", x = " + std::to_string(x));
        const Value got = built[k]->term->current;
        if (a.code == Tarvik::Geometric_Mean && std::string(d.label) != "positive") {
          EXPECT_EQ(got.undefined, 1);  // a value below 1e-7
        } else {
          // Kinds differ where the statistic always divides as a real.
          EXPECT_NEAR(a.reference(store.values).toDouble(), got.toDouble(), 1e-12);
          EXPECT_EQ(0, got.undefined);
        }
        expectSame(a.reference(window), built[k]->scenarioTerms[0]->current, 1e-12);
      }
    }
  }
}

// The codes without a statistic are refused before anything is built.
TEST(ScenarioStatistics, CodesWithoutAStatisticAreRefused) {
  Env env(nullptr, nullptr, true);
  test_fixtures::setScenarios(env, 4, 2);
  TermWrapper* random = Tarvik_Impl::randomData(env, std::vector<double>{1, 2, 3, 4});
  const std::size_t data = env.dataTerms.size();
  for (const int code : {0, 4, 6, 9, 13, 15, 16, 17, -1}) {
    EXPECT_EQ("Scenario aggregator code " + std::to_string(code) + " is not supported!\n",
              test_fixtures::messageOf([&] { Tarvik_Impl::aggregateScenarios(env, random, code); }));
  }
  EXPECT_EQ(data, env.dataTerms.size());
  EXPECT_TRUE(env.scenarios.storeIndex.empty());
}

// Ranks clamped from both sides, the tail of at least two values, sides,
// kinds and flags of the quantile and the CVaR.
TEST(ScenarioStatistics, RankedEdgeCases) {
  using Ranked = Value (*)(int, const StochasticStore&, bool);
  const Ranked quantile = Tarvik_Impl::scenarioQuantile;
  const Ranked cvar = Tarvik_Impl::scenarioCVaR;
  struct Case {
    const char* label;
    Ranked statistic;
    int k;
    bool side;
    std::vector<Value> values;
    Value want;
  };
  const std::vector<Value> five = {4L, 1L, 5.5, 2L, 3L};
  const std::vector<Case> cases = {
      {"rank 0 is the least", quantile, 0, false, five, Value(1.0)},
      {"rank 0 from the top is the greatest", quantile, 0, true, five, Value(5.5)},
      {"a middle rank", quantile, 2, false, five, Value(3.0)},
      {"a middle rank from the top", quantile, 1, true, five, Value(4.0)},
      {"a rank of n or more is the greatest", quantile, 5, false, five, Value(5.5)},
      {"a rank of n or more from the top is the least", quantile, 99, true, five, Value(1.0)},
      {"a negative rank is rank 0", quantile, -3, false, five, Value(1.0)},
      {"undefined flags are ignored", quantile, 0, false, {undefinedValue(Value(2L)), 7L}, Value(2.0)},
      {"one value", quantile, 0, true, {Value(-2L)}, Value(-2.0)},
      {"equal values", quantile, 1, false, {1L, 1L, 0L, 1L}, Value(1.0)},
      {"empty store", quantile, 0, false, {}, undefinedValue(Value(0.0))},
      {"rank 0 averages the two least", cvar, 0, false, five, Value(1.5)},
      {"rank 1 averages the two least", cvar, 1, false, five, Value(1.5)},
      {"rank 2 averages the three least", cvar, 2, false, five, Value(2.0)},
      {"rank 0 from the top averages the two greatest", cvar, 0, true, five, Value(4.75)},
      {"rank 2 from the top", cvar, 2, true, five, Value(12.5 / 3)},
      {"rank n - 1 averages all", cvar, 4, false, five, Value(3.1)},
      {"a rank of n or more averages all", cvar, 7, true, five, Value(3.1)},
      {"one value is its own tail", cvar, 0, false, {Value(6L)}, Value(6.0)},
      {"undefined flags are ignored", cvar, 0, false, {undefinedValue(Value(2L)), 4L}, Value(3.0)},
      {"empty store", cvar, 3, true, {}, undefinedValue(Value(0.0))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    expectSame(c.want, c.statistic(c.k, storeOf(c.values), c.side), 1e-15);
  }
}

// Against a sort, over stores of few distinct values (runs of equal keys)
// and of reals, every rank from both sides.
TEST(ScenarioStatistics, RankedAgreeWithASort) {
  std::mt19937 generator(7);
  for (const int distinct : {2, 5, 0}) {
    std::vector<Value> values;
    for (int i = 0; i < 301; ++i) {
      if (distinct == 0) values.emplace_back(std::uniform_real_distribution<double>(-5, 5)(generator));
      else values.emplace_back(static_cast<long>(generator() % distinct));
    }
    const StochasticStore store = storeOf(values);
    std::vector<double> sorted;
    for (const Value& v : values) sorted.push_back(v.toDouble());
    std::sort(sorted.begin(), sorted.end());
    const int n = static_cast<int>(sorted.size());
    for (int k = 0; k <= n; k += 7) {
      for (const bool side : {false, true}) {
        SCOPED_TRACE("distinct " + std::to_string(distinct) + ", k " + std::to_string(k) + (side ? ", top" : ""));
        const int r = std::min(k, n - 1);
        EXPECT_EQ(side ? sorted[n - 1 - r] : sorted[r], Tarvik_Impl::scenarioQuantile(k, store, side).toDouble());
        const int t = std::min(std::max(k, 1), n - 1);
        double tail = 0.0;
        for (int i = 0; i <= t; ++i) tail += side ? sorted[n - 1 - i] : sorted[i];
        EXPECT_NEAR(tail / (t + 1), Tarvik_Impl::scenarioCVaR(k, store, side).toDouble(), 1e-12);
      }
    }
  }
}

// A NaN among the values ends the selection and leaves the others in order.
TEST(ScenarioStatistics, RankedSelectionEndsOverNaN) {
  const StochasticStore store = storeOf({3.0, std::nan(""), 1.0, 2.0});
  for (int k = 0; k < 4; ++k) {
    Tarvik_Impl::scenarioQuantile(k, store, false);
    Tarvik_Impl::scenarioCVaR(k, store, true);
  }
  EXPECT_EQ(1.0, Tarvik_Impl::scenarioQuantile(0, storeOf({3.0, 1.0, 2.0}), false).toDouble());
}

// A ranked record follows the store at every propagation of the scenarios;
// one made over a store that is already filled reads right at once.
TEST(ScenarioStatistics, RankedRecordFollowsTheStore) {
  Env env(nullptr, nullptr, true);
  test_fixtures::setScenarios(env, 6, 3);
  TermWrapper* random = Tarvik_Impl::randomData(env, std::vector<double>{6, 1, 4, 2, 5, 3});
  TermWrapper* knob = test_fixtures::dataWrapper(env, Value(0L));
  TermWrapper* t = Tarvik_Impl::binaryOp(Tarvik_Impl::Binary::Difference, random, knob);
  env.scenarios.levelCount = 2;
  env.growAggregationLevels();
  const int store = env.stochasticStore(t->term);
  auto* q = new Tarvik_Impl::ScenarioStatistic(&env, 1, store, Tarvik_Impl::scenarioQuantile, 4, true);
  auto* c = new Tarvik_Impl::ScenarioStatistic(&env, 1, store, Tarvik_Impl::scenarioCVaR, 0, false);
  env.scenarios.levelAggregators[1].push_back(q);
  env.scenarios.levelAggregators[1].push_back(c);
  for (const long x : {0L, 10L}) {
    static_cast<MutableData*>(knob->term)->setValue(Value(-x));
    static_cast<MutableData*>(knob->scenarioTerms[0])->setValue(Value(-x));
    env.prepare();
    env.propagateScenarios(false);
    expectSame(Value(2.0 + x), q->result->current);  // rank 4 from the top of 1..6
    expectSame(Value(1.5 + x), c->result->current);  // the two least
  }
  auto* lateQ = new Tarvik_Impl::ScenarioStatistic(&env, 1, store, Tarvik_Impl::scenarioQuantile, 4, true);
  auto* lateC = new Tarvik_Impl::ScenarioStatistic(&env, 1, store, Tarvik_Impl::scenarioCVaR, 0, false);
  env.scenarios.levelAggregators[1].push_back(lateQ);
  env.scenarios.levelAggregators[1].push_back(lateC);
  expectSame(q->result->current, lateQ->result->current);
  expectSame(c->result->current, lateC->result->current);
}

// Four operands beyond the start value of an extreme and one moved to exactly
// it: nothing beats the start value, so the result stays at it, undefined
// (position -1), as an aggregate built afresh over the same values finds;
// moved past it, the operand is the extreme until it returns.
TEST(Extremes, AnOperandMovedToTheStartValueDoesNotBeatIt) {
  for (const long code : {1L, 15L, 3L, 16L}) {
    SCOPED_TRACE("code " + std::to_string(code));
    const bool position = code >= 15;
    const double start = (code == 1 || code == 15) ? -1e20 : 1e20;
    auto expected = [&](double v, long p) { return position ? Value(p) : p < 0 ? undefinedValue(Value(v)) : Value(v); };
    Env env(nullptr, nullptr, false);
    std::vector<MutableData*> leaves = leavesOf(env, std::vector<Value>(5, Value(2 * start)));
    Collection* live = Tarvik_Impl::makeAggregate(code, &env, terms(leaves));
    env.prepare();
    for (const double v : {start, start / 2, start}) {
      leaves[2]->setValue(Value(v));
      env.propagate();
      Env freshEnv(nullptr, nullptr, false);
      std::vector<Value> values;
      for (const MutableData* leaf : leaves) values.push_back(leaf->current);
      Collection* fresh = Tarvik_Impl::makeAggregate(code, &freshEnv, terms(leavesOf(freshEnv, values)));
      expectSame(expected(v, v == start ? -1 : 2), live->current);
      expectSame(fresh->current, live->current);
    }
  }
}

// Sums and means over large operands keep updating incrementally whether
// their total cancels to near 0 or not: the value of operand 0 is rewritten
// without notice and stays unread, as no full pass is due, and the result
// stays within 1e-9 of the magnitudes of the exact one. A huge transient
// value gone again does start a full pass, which reads operand 0.
TEST(RunningSums, LargeOperandsStayIncrementalWhenTheTotalCancels) {
  constexpr int n = 30;
  for (const long code : {13L, 2L}) {
    for (const bool integral : {false, true}) {
      for (const bool cancelling : {false, true}) {
        SCOPED_TRACE("code " + std::to_string(code) + (integral ? " integral" : " real") +
                     (cancelling ? " cancelling" : ""));
        auto value = [&](int p, int offset) {
          const int sign = cancelling && p % 2 == 1 ? -1 : 1;
          return integral ? Value(sign * (1000000L + offset)) : Value(sign * (1e6 + 0.1 * offset));
        };
        Env env(nullptr, nullptr, false);
        std::vector<Value> start;
        for (int p = 0; p < n; ++p) start.push_back(value(p, p));
        std::vector<MutableData*> leaves = leavesOf(env, start);
        Collection* c = Tarvik_Impl::makeAggregate(code, &env, terms(leaves));
        env.prepare();
        leaves[0]->current = value(0, 1000);
        for (int step = 0; step < 1000; ++step) {
          const int p = 1 + step % (n - 1);
          leaves[p]->setValue(value(p, step % 13));
          env.propagate();
        }
        const double divisor = code == 2 ? n : 1;
        auto exact = [&](bool read) {
          long double total = 0, magnitude = 0;
          for (int p = 0; p < n; ++p) {
            const double x = (p == 0 && !read ? start[0] : leaves[p]->current).toDouble();
            total += x;
            magnitude += std::fabs(x);
          }
          EXPECT_NEAR(static_cast<double>(total) / divisor, c->current.toDouble(),
                      1e-9 * static_cast<double>(magnitude) / divisor);
        };
        exact(false);
        if (integral) continue;
        leaves[1]->setValue(Value(1e20));
        env.propagate();
        leaves[1]->setValue(value(1, 0));
        env.propagate();
        exact(true);
      }
    }
  }
}

}  // namespace
