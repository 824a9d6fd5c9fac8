// The aggregates over lists of terms of the Env handle.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cmath>
#include <string>
#include <vector>

#include "api/handles.h"
#include "core/collections.h"
#include "core/env.h"
#include "fixtures.h"
#include "terms/aggregates/aggregates.h"
#include "terms/aggregates/random_data.h"
#include "terms/aggregates/scenario_statistic.h"

using DataStructures::Value;
using Tarvik::Term;
using test_fixtures::expectSame;
using test_fixtures::messageOf;
using test_fixtures::undefinedValue;

namespace {

using Method = Term (Tarvik::Env::*)(const std::vector<Term>&);

// Ties one Env aggregate method to its integer code, so each test can build the same aggregate
// through the named method and through env.aggregate.
struct Row {
  const char* name;
  Method method;
  // Also indexes names in the empty-list warning, so names must list the codes in the order of
  // their numeric values; -1 and 17 are refused below, leaving the 17 codes 0 to 16.
  int code;
  // The value over (3, -4, 1, 2.5) and the constant of the empty list.
  Value value;
  // For argmin and argmax this is undefinedPosition; for min and max it is the large bound of the
  // opposite sign.
  Value empty;
};

// Both arg aggregates expect this on an empty list; it is compared through expectSame, like every
// other expected value.
const Value undefinedPosition = undefinedValue(Value(1e8));

// Every method, with what identifies its code.
const std::vector<Row> rows = {
    {"sum", &Tarvik::Env::sum, Tarvik::Sum, Value(2.5), Value(0L)},
    {"prod", &Tarvik::Env::prod, Tarvik::Product, Value(-30.0), Value(1L)},
    {"min", &Tarvik::Env::min, Tarvik::Min, Value(-4L), Value(1e20)},
    {"argmin", &Tarvik::Env::argmin, Tarvik::ArgMin, Value(1L), undefinedPosition},
    {"max", &Tarvik::Env::max, Tarvik::Max, Value(3L), Value(-1e20)},
    {"argmax", &Tarvik::Env::argmax, Tarvik::ArgMax, Value(0L), undefinedPosition},
    {"and_", &Tarvik::Env::and_, Tarvik::And, Value(true), Value(true)},
    {"or_", &Tarvik::Env::or_, Tarvik::Or, Value(true), Value(false)},
    {"sample_variance", &Tarvik::Env::sample_variance, Tarvik::Sample_Variance, Value(30.6875 / 3), Value(0L)},
    {"standard_deviation", &Tarvik::Env::standard_deviation, Tarvik::STDEV, Value(std::sqrt(7.671875)),
     Value(0L)},
    {"variance", &Tarvik::Env::variance, Tarvik::Variance, Value(7.671875), Value(0L)},
    {"norm1", &Tarvik::Env::norm1, Tarvik::Norm_1, Value(10.5), Value(0L)},
    {"norm2", &Tarvik::Env::norm2, Tarvik::Norm_2, Value(std::sqrt(32.25)), Value(0L)},
    {"mean", &Tarvik::Env::mean, Tarvik::Mean, Value(0.625), Value(0L)},
    {"geometric_mean", &Tarvik::Env::geometric_mean, Tarvik::Geometric_Mean, Value(0L), Value(1L)},
    {"rmsv", &Tarvik::Env::rmsv, Tarvik::RMSV, Value(std::sqrt(32.25 / 4)), Value(0L)},
    {"average_absolute_value", &Tarvik::Env::average_absolute_value, Tarvik::Average_Absolute_Value,
     Value(10.5 / 4), Value(0L)},
};

// The names of the codes in the warning.
const char* const names[] = {
    "And", "Max", "Mean", "Min", "Norm_1", "Average_Absolute_Value", "Norm_2", "RMSV", "Or",
    "Product", "Sample_Variance", "Geometric_Mean", "STDEV", "Sum", "Variance", "ArgMax", "ArgMin"};

// The fourth operand is continuous so that it can hold 2.5. Worked values for (3, -4, 1, 2.5): sum
// 2.5, mean 0.625, deviations 2.375, -4.625, 0.375, 1.875 with squares summing to 30.6875, so
// variance 30.6875 / 4 = 7.671875 and sample variance divided by 3.
std::vector<Term> operands(Tarvik::Env& env) {
  return {env.ordinal(-10, 10, 3), env.ordinal(-10, 10, -4), env.ordinal(-10, 10, 1), env.continuous(-10, 10, 2.5)};
}

TEST(ApiAggregates, EachMethodBuildsTheAggregateOfItsCode) {
  Tarvik::Env env;
  const std::vector<Term> x = operands(env);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Calls the member through its pointer on env; x is passed unchanged to every row.
    Term t = (env.*row.method)(x);
    expectSame(row.value, t.wrapper()->term->current, 1e-15);
    // The same over the shared routine.
    expectSame(row.value, env.aggregate(row.code, x).wrapper()->term->current, 1e-15);
    // One operand per list element.
    auto* c = dynamic_cast<Tarvik_Impl::Collection*>(t.wrapper()->term);
    // An ASSERT in the loop ends the whole test, not just this row, since the operand count below
    // needs the cast to have succeeded.
    ASSERT_NE(c, nullptr);
    // Four operands, one for each list element, with no folding of constants or of equal values.
    EXPECT_EQ(c->operands.size(), 4u);
  }
  env.end();
}

TEST(ApiAggregates, EmptyListWarnsAndGivesTheConstantOfItsCode) {
  Tarvik::Env env;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The warning goes to stdout and is captured per row, so each expected text carries exactly
    // one row's code name.
    testing::internal::CaptureStdout();
    Term first = (env.*row.method)({});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, std::string("Warning: Your model aggregates over an empty list using aggregator ") +
                       names[row.code] + "\n");
    expectSame(row.empty, first.wrapper()->term->current);
    // This capture only keeps the second warning off the test log; its text was already checked
    // above.
    testing::internal::CaptureStdout();
    Term second = (env.*row.method)({});
    testing::internal::GetCapturedStdout();
    // Two empty lists give two distinct wrappers, so the constant term is not shared between
    // calls.
    EXPECT_NE(first.wrapper(), second.wrapper());
  }
  env.end();
}

TEST(ApiAggregates, OneOperandAndARepeatedOperand) {
  Tarvik::Env env;
  Term x = env.ordinal(0, 10, 4);
  // Even a one-element list builds a new Sum rather than handing back x's own wrapper.
  Term single = env.sum({x});
  EXPECT_NE(single.wrapper(), x.wrapper());
  EXPECT_NE(dynamic_cast<Tarvik_Impl::Sum*>(single.wrapper()->term), nullptr);
  // A repeated operand counts once per listing: 4 + 4 = 8.
  Term twice = env.sum({x, x});
  EXPECT_EQ(twice.get_value(), 8.0);
  env.end();
}

// Refusals come before anything is built or written.
TEST(ApiAggregates, Refusals) {
  Tarvik::Env env;
  Tarvik::Env other;
  Term x = env.ordinal(0, 10, 4);
  Term foreign = other.ordinal(0, 10, 4);
  // Taken before the refusals so that the check below proves none of them filed a composite.
  const std::size_t composites = env.impl().composites.size();
  testing::internal::CaptureStdout();
  EXPECT_EQ(messageOf([&] { env.sum({x, foreign}); }),
            "Aggregate operator on terms that do not share the same environment!\n");
  EXPECT_EQ(messageOf([&] { env.mean({x, Term()}); }), "Error in Env::mean: Term is empty!\n");
  // Both out-of-range codes are refused even for an empty list, so the code check comes before the
  // empty-list warning, which would otherwise be written.
  for (const int code : {-1, 17}) {
    EXPECT_EQ(messageOf([&] { env.aggregate(code, {}); }), "Unknown aggregator code " + std::to_string(code) + "!\n");
    EXPECT_EQ(messageOf([&] { env.aggregate(code, {x}); }), "Unknown aggregator code " + std::to_string(code) + "!\n");
  }
  // Empty output means no refusal wrote a warning before throwing.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(env.impl().composites.size(), composites);
  // No refused build linked itself as a parent of x.
  EXPECT_EQ(x.wrapper()->term->parents.count, 0);

  other.end();
  // Once the other environment has ended, mixing its term gives the ended-environment refusal
  // instead of the shared-environment one.
  EXPECT_EQ(messageOf([&] { env.max({x, foreign}); }), "Error in Env::max: the Term's environment has ended!\n");
  // The copied handle sees the end of env, so both handles refer to one environment.
  Tarvik::Env copy = env;
  env.end();
  EXPECT_EQ(messageOf([&] { copy.sum({}); }), "Error in Env::sum: the environment has ended!\n");
}

// In a stochastic environment the aggregate has one twin copy over
// deterministic operands, else one per active scenario over that scenario's
// copies (the single copy of a deterministic operand serving all).
TEST(ApiAggregates, TwinCopies) {
  Tarvik::Env env(true);
  Tarvik_Impl::Env& e = env.impl();
  // After this setup the twin copies come from a window of three scenarios, while get_values below
  // reads four values.
  test_fixtures::setScenarios(e, 4, 3);
  Term x = env.ordinal(0, 10, 4);
  Term y = env.ordinal(0, 10, 6);
  Term d(Tarvik_Impl::randomData(e, std::vector<long>{1, 2, 3, 4}));

  // Both operands are deterministic, so buildWithTwinCopies makes exactly one copy in the twin,
  // over each operand's first copy.
  Term plain = env.mean({x, y});
  ASSERT_EQ(plain.wrapper()->scenarioTerms.size(), 1u);
  auto* copy = dynamic_cast<Tarvik_Impl::Mean*>(plain.wrapper()->scenarioTerms[0]);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->env, e.twin.get());
  EXPECT_EQ(copy->operands, (std::vector<Tarvik_Impl::Term*>{x.wrapper()->scenarioTerms[0],
                                                              y.wrapper()->scenarioTerms[0]}));

  // d is random data, so the aggregate gets one copy per window scenario; x keeps serving its
  // single copy to every one of them.
  Term mixed = env.max({x, d});
  EXPECT_FALSE(mixed.is_deterministic());
  ASSERT_EQ(mixed.wrapper()->scenarioTerms.size(), 3u);
  for (unsigned i = 0; i < 3; ++i) {
    auto* c = dynamic_cast<Tarvik_Impl::MaxTerm*>(mixed.wrapper()->scenarioTerms[i]);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->operands, (std::vector<Tarvik_Impl::Term*>{x.wrapper()->scenarioTerms[0],
                                                             d.wrapper()->scenarioTerms[i]}));
    // max(4, d_i) is 4 for each window scenario, since d never exceeds 4.
    expectSame(Value(4L), c->current);
  }
  EXPECT_EQ(mixed.get_values(), (std::vector<double>{4, 4, 4, 4}));
  env.end();
}

// Reading a stochastic term's values gives it a store through the scenario
// aggregate of the largest value, whose twin copy is the largest over the window.
TEST(ApiAggregates, ValuesOfAStochasticTermComeWithTheirMaximum) {
  Tarvik::Env env(true);
  Tarvik_Impl::Env& e = env.impl();
  test_fixtures::setScenarios(e, 4, 2);
  // Mean with the constant 1 gives 3, 5, 1.5 and 4 per scenario.
  Term d(Tarvik_Impl::randomData(e, std::vector<long>{5, 9, 2, 7}));
  Term s = env.mean({d, env.ordinal(0, 10, 1)});
  std::vector<double> values = s.get_values();
  std::sort(values.begin(), values.end());  // in the order the scenarios were evaluated
  EXPECT_EQ(values, (std::vector<double>{1.5, 3, 4, 5}));
  // Reading the values filed a scenario aggregator at level 1 and none at level 0, which still
  // exists.
  ASSERT_EQ(e.scenarios.levelAggregators.size(), 2u);
  ASSERT_EQ(e.scenarios.levelAggregators[1].size(), 1u);
  auto* statistic = dynamic_cast<Tarvik_Impl::ScenarioStatistic*>(e.scenarios.levelAggregators[1][0]);
  ASSERT_NE(statistic, nullptr);
  // 5 is the largest of the values read above.
  EXPECT_EQ(statistic->result->current.toDouble(), 5.0);
  // target yields a pointer only when the stored callable is exactly a function pointer of this
  // type, and null otherwise.
  auto* function = statistic->statistic.target<Value (*)(const Tarvik_Impl::StochasticStore&)>();
  ASSERT_NE(function, nullptr);
  EXPECT_EQ(*function, &Tarvik_Impl::scenarioMax);
  env.end();
}

}  // namespace

#include "api/conditions.h"
#include "terms/structures/conditions.h"
#include "terms/structures/partitions.h"

namespace {

using Tarvik::IntervalCondition;
using Tarvik::SwitchCondition;

// Every form with every code counts the operands whose condition holds, as
// the plain aggregate over them does; an empty list gives the code's
// constant without a word.
TEST(ApiConditionalAggregates, EveryFormCountsTheOperandsWhoseConditionHolds) {
  Tarvik::Env env;
  const std::vector<Term> x = operands(env);  // 3, -4, 1, 2.5
  Term s = env.ordinal(0, 3, 1);
  Term v = env.continuous(0, 10, 2.0);
  // s is 1, so every copy of this condition holds for case 1 and fails for case 2.
  const std::vector<SwitchCondition> sw(4, env.switch_condition(s, 3));
  const std::vector<IntervalCondition> iv(4, env.interval_condition(v));
  // Three parts over four items, item 1 in part 0 and the rest in part 1; part 1 therefore selects
  // operands 0, 2 and 3.
  Tarvik::Partition p = env.partition(3, 4, {1, 0, 1, 1});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The reference every form must match: the plain aggregate over 3, 1 and 2.5, the operands
    // each condition below lets through.
    const Value plain = env.aggregate(row.code, {x[0], x[2], x[3]}).wrapper()->term->current;
    const std::vector<Term> built = {
        env.aggregate_if(row.code, x, p, 1),
        env.aggregate_if(row.code, x, sw, std::vector<int>{1, 2, 1, 1}),
        env.aggregate_if(row.code, {x[0], x[2], x[3]}, {sw[0], sw[1], sw[2]}, 1),
        env.aggregate_if(row.code, x, iv, std::vector<double>{0, 3, 1, 2}, std::vector<double>{2, 9, 3, 2}),
        env.aggregate_if(row.code, {x[0], x[2], x[3]}, {iv[0], iv[1], iv[2]}, 1.5, 2.5),
    };
    for (const Term& t : built) {
      const Tarvik_Impl::Term* term = t.wrapper()->term;
      if (row.code == Tarvik::ArgMax || row.code == Tarvik::ArgMin) {
        // Positions in the list given: the extreme operand among those counted.
        const long at = term->current.toLong();
        const auto* c = dynamic_cast<const Tarvik_Impl::Collection*>(term);
        ASSERT_NE(c, nullptr);
        // The position counts in the full list: ArgMax lands on operand 0 (value 3) and ArgMin on
        // operand 2 (value 1), not on the excluded -4.
        expectSame(Value(row.code == Tarvik::ArgMax ? 3L : 1L), c->operands[static_cast<std::size_t>(at)]->current);
      } else {
        expectSame(plain, term->current, 1e-15);
      }
    }
    testing::internal::CaptureStdout();
    // Four conditions and one case against no terms are not refused, so an empty list returns its
    // constant before any length check.
    Term empty = env.aggregate_if(row.code, {}, sw, std::vector<int>{0});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    expectSame(row.empty, empty.wrapper()->term->current);
  }
  env.end();
}

// Each refusal names its fault with the texts of the forms, in the order of
// the checks (lengths, terms, conditions, cases), before anything is built.
TEST(ApiConditionalAggregates, RefusalsComeBeforeAnythingIsBuilt) {
  Tarvik::Env env;
  Tarvik::Env other;
  const std::vector<Term> x = {env.ordinal(0, 5, 1), env.ordinal(0, 5, 2)};
  const Term foreign = other.ordinal(0, 5, 1);
  const SwitchCondition s = env.switch_condition(env.ordinal(0, 3, 1), 3);
  const SwitchCondition otherS = other.switch_condition(foreign, 3);
  const IntervalCondition i = env.interval_condition(env.continuous(0, 1, 0.5));
  const IntervalCondition otherI = other.interval_condition(foreign);
  const Tarvik::Partition p = env.partition(3, 2);
  const Tarvik::Partition otherP = other.partition(3, 2);
  using V = std::vector<double>;
  using C = std::vector<int>;
  const std::string a = "aggregate_if";
  // Shared by a case above the condition's count, a negative case and a part number at or above
  // the partition's part count.
  const std::string beyond =
      "Conditional aggregator tied to a case of a switch condition that exceeds the number of cases for that "
      "condition!\n";
  // Each case pairs a call with the message it must throw; the list order follows the order of the
  // checks.
  struct Case {
    const char* label;
    std::function<void()> call;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"conditions before cases", [&] { env.aggregate_if(2, x, {s}, C{1}); },
       a + ": Number of SwitchConditions must match number of Terms!\n"},
      {"cases", [&] { env.aggregate_if(2, x, {s, s}, C{1, 1, 1}); },
       a + ": Number of Cases must match number of Terms!\n"},
      {"one case, conditions", [&] { env.aggregate_if(2, x, {s}, 1); },
       a + ": Number of SwitchConditions must match number of Terms!\n"},
      {"interval conditions", [&] { env.aggregate_if(2, x, {i}, 0.0, 1.0); },
       a + ": Number of IntervalConditions must match number of Terms!\n"},
      {"lower bounds", [&] { env.aggregate_if(2, x, {i, i}, V{0}, V{1, 1, 1}); },
       a + ": Number of Lower Bounds must match number of Terms!\n"},
      {"upper bounds", [&] { env.aggregate_if(2, x, {i, i}, V{0, 0}, V{1, 1, 1}); },
       a + ": Number of Upper Bounds must match number of Terms!\n"},
      {"foreign term, cases", [&] { env.aggregate_if(2, {x[0], foreign}, {otherS, otherS}, C{0, 0}); },
       a + ":  operator on terms that do not share the same environment!\n"},
      {"foreign term, one case", [&] { env.aggregate_if(2, {x[0], foreign}, {s, s}, 0); },
       a + ":  operator on terms that do not share the same environment!\n"},
      {"foreign term, bound lists", [&] { env.aggregate_if(2, {foreign, x[0]}, {i, i}, V{0, 0}, V{1, 1}); },
       a + ":  operator on terms that do not share the same environment!\n"},
      {"foreign term, one interval", [&] { env.aggregate_if(2, {foreign, x[0]}, {i, i}, 0.0, 1.0); },
       a + ": operator on terms that do not share the same environment!\n"},
      {"foreign switch condition", [&] { env.aggregate_if(2, x, {s, otherS}, 0); },
       a + ":  operator has conditions that do not share the same environment!\n"},
      {"foreign interval condition", [&] { env.aggregate_if(2, x, {otherI, i}, V{0, 0}, V{1, 1}); },
       a + ":  operator has conditions that do not share the same environment!\n"},
      {"foreign term, partition", [&] { env.aggregate_if(2, {foreign, x[0]}, p, 0); },
       "aggregate_if operator on terms that do not share the same environment!\n"},
      {"foreign partition", [&] { env.aggregate_if(2, x, otherP, 0); },
       "Error in aggregate_if: Partition belongs to another environment!\n"},
      {"last case beyond", [&] { env.aggregate_if(2, x, {s, s}, C{2, 10}); }, beyond},
      {"negative case", [&] { env.aggregate_if(2, x, {s, s}, -1); }, beyond},
      {"part beyond", [&] { env.aggregate_if(2, x, p, 3); }, beyond},
      {"fewer terms than items", [&] { env.aggregate_if(2, {x[0]}, p, 0); },
       "Conditional aggregator over a partition needs a term for each item!\n"},
      {"empty term", [&] { env.aggregate_if(2, {x[0], Term()}, {s, s}, 0); }, "Error in aggregate_if: Term is empty!\n"},
      {"empty condition", [&] { env.aggregate_if(2, x, {s, SwitchCondition()}, 0); },
       "Error in aggregate_if: SwitchCondition is empty!\n"},
  };
  // Counted after every condition and partition was built, so only the refused calls could change
  // it.
  const std::size_t composites = env.impl().composites.size();
  testing::internal::CaptureStdout();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(messageOf(c.call), c.message);
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(env.impl().composites.size(), composites);
  for (const Term& t : x) EXPECT_EQ(t.wrapper()->term->parents.count, 0);
  // No refusal left a row on the switch condition, the interval condition or any item condition of
  // the partition.
  EXPECT_TRUE(s.wrapper()->term->rowMembers.empty());
  EXPECT_EQ(i.wrapper()->term->memberCount(), 0);
  for (auto* condition : p.wrapper()->partition->itemConditions) EXPECT_TRUE(condition->rowMembers.empty());
  // The other environment ends first because its terms and conditions are referenced by the case
  // list.
  other.end();
  env.end();
}

// Twin copies: one over deterministic terms and conditions (each condition's
// first copy); one per active scenario as soon as a condition varies by
// scenario, deterministic conditions serving every copy with their one copy;
// the partition form over the partition's one twin copy.
TEST(ApiConditionalAggregates, TwinCopies) {
  Tarvik::Env env(true);
  Tarvik_Impl::Env& e = env.impl();
  test_fixtures::setScenarios(e, 4, 3);
  const std::vector<Term> x = {env.ordinal(0, 10, 4), env.ordinal(0, 10, 6)};
  // In the three window scenarios d is 0, 1 and 2.
  Term d(Tarvik_Impl::randomData(e, std::vector<long>{0, 1, 2, 1}));
  const SwitchCondition fixed = env.switch_condition(env.ordinal(0, 2, 1), 2);
  const SwitchCondition varying = env.switch_condition(d, 3);
  // fixed rests on a deterministic term and gets one twin copy; varying rests on d and gets one
  // per window scenario.
  ASSERT_EQ(fixed.wrapper()->copies.size(), 1u);
  ASSERT_EQ(varying.wrapper()->copies.size(), 3u);

  // Both conditions hold case 1, so the single twin copy sums 4 + 6 = 10.
  Term one = env.aggregate_if(Tarvik::Sum, x, {fixed, fixed}, 1);
  ASSERT_EQ(one.wrapper()->scenarioTerms.size(), 1u);
  EXPECT_EQ(one.wrapper()->scenarioTerms[0]->env, e.twin.get());
  expectSame(Value(10L), one.wrapper()->scenarioTerms[0]->current);

  // Operand 0 always counts; operand 1 counts only where d is 1, which gives the expected values
  // below.
  Term each = env.aggregate_if(Tarvik::Sum, x, {fixed, varying}, 1);
  EXPECT_FALSE(each.is_deterministic());
  ASSERT_EQ(each.wrapper()->scenarioTerms.size(), 3u);
  const long expected[] = {4, 10, 4};  // d is 0, 1, 2 in the window's scenarios
  for (unsigned k = 0; k < 3; ++k) {
    auto* copy = dynamic_cast<Tarvik_Impl::Sum*>(each.wrapper()->scenarioTerms[k]);
    ASSERT_NE(copy, nullptr);
    expectSame(Value(expected[k]), copy->current);
  }
  // Two rows from the copy of one, plus one row for operand 0 from each of the three copies of
  // each.
  EXPECT_EQ(fixed.wrapper()->copies[0]->rowMembers.size(), 2u + 3u);  // both operands of one, operand 0 of each copy of each

  // Both items sit in part 1, so part 1 counts both operands and the maximum is 6.
  Tarvik::Partition p = env.partition(2, 2, {1, 1});
  Term parted = env.aggregate_if(Tarvik::Max, x, p, 1);
  EXPECT_TRUE(parted.is_deterministic());
  ASSERT_EQ(parted.wrapper()->scenarioTerms.size(), 1u);
  // The partition form works over the twin partition: each twin item condition gets exactly one
  // row.
  for (auto* condition : p.wrapper()->twinPartition->itemConditions) EXPECT_EQ(condition->rowMembers.size(), 1u);
  expectSame(Value(6L), parted.wrapper()->scenarioTerms[0]->current);
  env.end();
}

}  // namespace
