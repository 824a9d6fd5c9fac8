/*
 * Tests the builders for continuous, ordinal and categorical variables with one table. Each case
 * builds in a fresh environment and expects one of three results. The first is a refusal with an
 * exact message. The second is a constant of double or long kind. The third is one variable with a
 * given starting value, search record kind and, optionally, allowed values. A refused case must
 * leave the owned-object and data-term counts unchanged and create no variable. A last test checks
 * that an ordinal variable in an environment built with true gets one twin copy and still counts
 * as deterministic.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "api/handles.h"
#include "core/env.h"
#include "core/variables.h"
#include "fixtures.h"

using test_fixtures::messageOf;
using Tarvik::Term;

namespace {

// The four results a builder call can have. Refused cases carry a message; the constant cases
// carry a value and expect the double or long alternative.
enum Outcome { Refused, DoubleConstant, LongConstant, Variable };

struct Case {
  const char* name;
  std::function<Term(Tarvik::Env&)> make;
  Outcome outcome;
  double value = 0;                      // constant or starting value
  // The kind and the allowed values are only checked for Variable outcomes, and an empty values
  // list skips the allowed-value check. The table expects kind 0 for continuous, 1 for ordinal and
  // 2 for categorical variables.
  int kind = -1;                         // search record kind
  std::vector<std::int64_t> values = {};  // allowed values of a value-list variable
  std::string message = "";
};

const std::string noIntegersOrdinal = "Error creating ordinal variable: No integer values in interval!\n";
// Expected both for a list with no entry inside the interval and for an interval with no integer.
const std::string noAllowedValue =
    "Error creating categorical variable: Each decision variable must have at least one allowed value!\n";

TEST(ApiVariables, CreationTable) {
  // nan and inf feed the refusals for non-numeric bounds or start values and for an unbounded
  // categorical interval.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Worked rows: ordinal(0.5, 10.5) rounds its bounds inward to 1..10 and starts at 1. ordinal(0,
  // 10, -0.5) rounds the start away from zero to -1, then clamps it to 0. categorical(0, 10, {7,
  // 3, 3, 12, -1}) drops 12 and -1, sorts, and removes the duplicate, leaving {3, 7} with start 3.
  // With an empty interval and an outside start, the empty-interval message wins. With {12, 3}
  // only 3 remains: a long constant, or a double constant when a start value is given.
  const std::vector<Case> cases = {
      {"continuous", [](Tarvik::Env& e) { return e.continuous(0, 10); }, Variable, 0.0, 0},
      {"continuous one point", [](Tarvik::Env& e) { return e.continuous(2.5, 2.5); }, DoubleConstant, 2.5},
      {"continuous empty", [](Tarvik::Env& e) { return e.continuous(3, 2); }, Refused, 0, -1, {},
       "Error creating continuous variable: Specified interval is empty!\n"},
      {"continuous init outside", [](Tarvik::Env& e) { return e.continuous(0, 1, 1.5); }, Refused, 0, -1, {},
       "Error creating continuous variable: Intialization value is not in the given interval!\n"},
      {"continuous empty before init", [](Tarvik::Env& e) { return e.continuous(3, 2, 7); }, Refused, 0, -1, {},
       "Error creating continuous variable: Specified interval is empty!\n"},
      {"continuous init at bound", [](Tarvik::Env& e) { return e.continuous(0, 1, 1); }, Variable, 1.0, 0},
      {"continuous NaN", [nan](Tarvik::Env& e) { return e.continuous(nan, 1); }, Refused, 0, -1, {},
       "Error creating continuous variable: Bounds and initialization value must be numbers!\n"},
      {"ordinal no integer", [](Tarvik::Env& e) { return e.ordinal(0.2, 0.8); }, Refused, 0, -1, {},
       noIntegersOrdinal},
      {"ordinal one integer", [](Tarvik::Env& e) { return e.ordinal(0.5, 1.5); }, DoubleConstant, 1.0},
      {"ordinal one integer ignores init", [](Tarvik::Env& e) { return e.ordinal(0.5, 1.5, 40); }, DoubleConstant,
       1.0},
      {"ordinal rounds inward", [](Tarvik::Env& e) { return e.ordinal(0.5, 10.5); }, Variable, 1.0, 1},
      {"ordinal clamps high", [](Tarvik::Env& e) { return e.ordinal(0, 10, 12.4); }, Variable, 10.0, 1},
      {"ordinal rounds then clamps", [](Tarvik::Env& e) { return e.ordinal(0, 10, -0.5); }, Variable, 0.0, 1},
      {"ordinal rounds half away", [](Tarvik::Env& e) { return e.ordinal(0, 10, 2.5); }, Variable, 3.0, 1},
      {"ordinal NaN init", [nan](Tarvik::Env& e) { return e.ordinal(0, 10, nan); }, Refused, 0, -1, {},
       "Error creating ordinal variable: Bounds and initialization value must be numbers!\n"},
      {"categorical", [](Tarvik::Env& e) { return e.categorical(0, 3); }, Variable, 0.0, 2, {0, 1, 2, 3}},
      {"categorical no integer", [](Tarvik::Env& e) { return e.categorical(0.2, 0.8); }, Refused, 0, -1, {},
       "Error creating categorical variable: No integer values in interval!\n"},
      {"categorical init not feasible", [](Tarvik::Env& e) { return e.categorical(0, 10, 12.0); }, Refused, 0, -1,
       {}, "Error creating categorical variable: Intialization value is not feasible!\n"},
      {"categorical init rounded", [](Tarvik::Env& e) { return e.categorical(0, 3, 1.5); }, Variable, 2.0, 2,
       {0, 1, 2, 3}},
      {"categorical infinite", [inf](Tarvik::Env& e) { return e.categorical(0, inf); }, Refused, 0, -1, {},
       "Error creating categorical variable: Interval must be finite!\n"},
      {"allowed filtered sorted unique", [](Tarvik::Env& e) { return e.categorical(0, 10, {7, 3, 3, 12, -1}); },
       Variable, 3.0, 2, {3, 7}},
      {"allowed with init", [](Tarvik::Env& e) { return e.categorical(0, 10, {7, 3, 5}, 4.6); }, Variable, 5.0, 2,
       {3, 5, 7}},
      {"one allowed value", [](Tarvik::Env& e) { return e.categorical(0, 10, std::vector<long>{12, 3}); },
       LongConstant, 3.0},
      {"one allowed value with init", [](Tarvik::Env& e) { return e.categorical(0, 10, {12, 3}, 3); },
       DoubleConstant, 3.0},
      {"no allowed value", [](Tarvik::Env& e) { return e.categorical(0, 10, std::vector<long>{12}); }, Refused, 0,
       -1, {}, noAllowedValue},
      {"no allowed value with init", [](Tarvik::Env& e) { return e.categorical(0.2, 0.8, {0, 1}, 0); }, Refused, 0,
       -1, {}, noAllowedValue},
      {"init not allowed", [](Tarvik::Env& e) { return e.categorical(0, 10, {3, 7}, 5); }, Refused, 0, -1, {},
       "Error creating categorical variable: Initialization value is not integer feasible in the allowed vector!\n"},
  };

  for (const Case& c : cases) {
    Tarvik::Env env;
    // Counts are read before the call, so a refusal can be shown to have built nothing.
    const std::size_t owned = env.impl().ownedObjects.size();
    const std::size_t data = env.impl().dataTerms.size();
    if (c.outcome == Refused) {
      EXPECT_EQ(messageOf([&] { c.make(env); }), c.message) << c.name;
      EXPECT_EQ(env.impl().ownedObjects.size(), owned) << c.name;
      EXPECT_EQ(env.impl().dataTerms.size(), data) << c.name;
      // A refusal must also leave the variable count at 0.
      EXPECT_EQ(env.get_number_variables(), 0) << c.name;
      env.end();
      continue;
    }
    Term t = c.make(env);
    const DataStructures::Value& v = t.wrapper()->term->current;
    EXPECT_EQ(t.get_value(), c.value) << c.name;
    if (c.outcome == Variable) {
      ASSERT_EQ(env.get_number_variables(), 1) << c.name;
      // In this fresh environment the new record is the first and only one.
      const Dialectic::Variable& record = env.impl().variables[0]->variable;
      EXPECT_EQ(record.kind, c.kind) << c.name;
      if (!c.values.empty()) {
        EXPECT_EQ(record.values, c.values) << c.name;
      }
    } else {
      EXPECT_EQ(env.get_number_variables(), 0) << c.name;
      // A constant builds no variable, and its Value must hold exactly the expected alternative.
      EXPECT_EQ(v.isDouble(), c.outcome == DoubleConstant) << c.name;
      EXPECT_EQ(v.isLong(), c.outcome == LongConstant) << c.name;
    }
    env.end();
  }
}

TEST(ApiVariables, StochasticEnvironmentGivesOneTwinCopy) {
  Tarvik::Env env(true);
  Term x = env.ordinal(0, 10, 4);
  // One twin copy of the term and one twin variable term are expected.
  ASSERT_EQ(x.wrapper()->scenarioTerms.size(), 1u);
  EXPECT_EQ(env.impl().twin->variableTerms.size(), 1u);
  EXPECT_TRUE(x.is_deterministic());
  env.end();
}

}  // namespace
