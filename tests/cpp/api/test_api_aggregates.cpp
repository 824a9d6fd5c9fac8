// The aggregates over lists of terms of the Env handle.
#include <gtest/gtest.h>

#include <algorithm>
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

struct Row {
  const char* name;
  Method method;
  int code;
  // The value over (3, -4, 1, 2.5) and the constant of the empty list.
  Value value;
  Value empty;
};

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

std::vector<Term> operands(Tarvik::Env& env) {
  return {env.ordinal(-10, 10, 3), env.ordinal(-10, 10, -4), env.ordinal(-10, 10, 1), env.continuous(-10, 10, 2.5)};
}

TEST(ApiAggregates, EachMethodBuildsTheAggregateOfItsCode) {
  Tarvik::Env env;
  const std::vector<Term> x = operands(env);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Term t = (env.*row.method)(x);
    expectSame(row.value, t.wrapper()->term->current, 1e-15);
    // The same over the shared routine.
    expectSame(row.value, env.aggregate(row.code, x).wrapper()->term->current, 1e-15);
    // One operand per list element.
    auto* c = dynamic_cast<Tarvik_Impl::Collection*>(t.wrapper()->term);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->operands.size(), 4u);
  }
  env.end();
}

TEST(ApiAggregates, EmptyListWarnsAndGivesTheConstantOfItsCode) {
  Tarvik::Env env;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing::internal::CaptureStdout();
    Term first = (env.*row.method)({});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, std::string("Warning: Your model aggregates over an empty list using aggregator ") +
                       names[row.code] + "\n");
    expectSame(row.empty, first.wrapper()->term->current);
    testing::internal::CaptureStdout();
    Term second = (env.*row.method)({});
    testing::internal::GetCapturedStdout();
    EXPECT_NE(first.wrapper(), second.wrapper());
  }
  env.end();
}

TEST(ApiAggregates, OneOperandAndARepeatedOperand) {
  Tarvik::Env env;
  Term x = env.ordinal(0, 10, 4);
  Term single = env.sum({x});
  EXPECT_NE(single.wrapper(), x.wrapper());
  EXPECT_NE(dynamic_cast<Tarvik_Impl::Sum*>(single.wrapper()->term), nullptr);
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
  const std::size_t composites = env.impl().composites.size();
  testing::internal::CaptureStdout();
  EXPECT_EQ(messageOf([&] { env.sum({x, foreign}); }),
            "Aggregate operator on terms that do not share the same environment!\n");
  EXPECT_EQ(messageOf([&] { env.mean({x, Term()}); }), "Error in Env::mean: Term is empty!\n");
  for (const int code : {-1, 17}) {
    EXPECT_EQ(messageOf([&] { env.aggregate(code, {}); }), "Unknown aggregator code " + std::to_string(code) + "!\n");
    EXPECT_EQ(messageOf([&] { env.aggregate(code, {x}); }), "Unknown aggregator code " + std::to_string(code) + "!\n");
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(env.impl().composites.size(), composites);
  EXPECT_EQ(x.wrapper()->term->parents.count, 0);

  other.end();
  EXPECT_EQ(messageOf([&] { env.max({x, foreign}); }), "Error in Env::max: the Term's environment has ended!\n");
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
  test_fixtures::setScenarios(e, 4, 3);
  Term x = env.ordinal(0, 10, 4);
  Term y = env.ordinal(0, 10, 6);
  Term d(Tarvik_Impl::randomData(e, std::vector<long>{1, 2, 3, 4}));

  Term plain = env.mean({x, y});
  ASSERT_EQ(plain.wrapper()->scenarioTerms.size(), 1u);
  auto* copy = dynamic_cast<Tarvik_Impl::Mean*>(plain.wrapper()->scenarioTerms[0]);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->env, e.twin.get());
  EXPECT_EQ(copy->operands, (std::vector<Tarvik_Impl::Term*>{x.wrapper()->scenarioTerms[0],
                                                              y.wrapper()->scenarioTerms[0]}));

  Term mixed = env.max({x, d});
  EXPECT_FALSE(mixed.is_deterministic());
  ASSERT_EQ(mixed.wrapper()->scenarioTerms.size(), 3u);
  for (unsigned i = 0; i < 3; ++i) {
    auto* c = dynamic_cast<Tarvik_Impl::MaxTerm*>(mixed.wrapper()->scenarioTerms[i]);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->operands, (std::vector<Tarvik_Impl::Term*>{x.wrapper()->scenarioTerms[0],
                                                             d.wrapper()->scenarioTerms[i]}));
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
  Term d(Tarvik_Impl::randomData(e, std::vector<long>{5, 9, 2, 7}));
  Term s = env.mean({d, env.ordinal(0, 10, 1)});
  std::vector<double> values = s.get_values();
  std::sort(values.begin(), values.end());  // in the order the scenarios were evaluated
  EXPECT_EQ(values, (std::vector<double>{1.5, 3, 4, 5}));
  ASSERT_EQ(e.scenarios.levelAggregators.size(), 2u);
  ASSERT_EQ(e.scenarios.levelAggregators[1].size(), 1u);
  auto* statistic = dynamic_cast<Tarvik_Impl::ScenarioStatistic*>(e.scenarios.levelAggregators[1][0]);
  ASSERT_NE(statistic, nullptr);
  EXPECT_EQ(statistic->result->current.toDouble(), 5.0);
  auto* function = statistic->statistic.target<Value (*)(const Tarvik_Impl::StochasticStore&)>();
  ASSERT_NE(function, nullptr);
  EXPECT_EQ(*function, &Tarvik_Impl::scenarioMax);
  env.end();
}

}  // namespace
