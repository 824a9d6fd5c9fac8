// Decision variables: search domains, start values, refusals, setting values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/binary.h"
#include "core/variables.h"

namespace {

using DataStructures::Value;
using Dialectic::Variable;
using Tarvik_Impl::Binary;
using Tarvik_Impl::ConstantData;
using Tarvik_Impl::Env;
using Tarvik_Impl::TermWrapper;
using Tarvik_Impl::VariableTerm;

// The refusal shared by every case where the domain holds no usable value.
const std::string noRange = "Decision variable declared with no range for making decisions\n";

VariableTerm* termOf(const TermWrapper* w) { return static_cast<VariableTerm*>(w->term); }

// Everything a refused variable must leave alone.
struct Footprint {
  // The list sizes a refused variable must leave unchanged; without a twin, its count is 0.
  std::size_t variables, variableTerms, owned, data, twinVariableTerms;
  explicit Footprint(const Env& env)
      : variables(env.variables.size()),
        variableTerms(env.variableTerms.size()),
        owned(env.ownedObjects.size()),
        data(env.dataTerms.size()),
        twinVariableTerms(env.twin ? env.twin->variableTerms.size() : 0) {}
  bool operator==(const Footprint& o) const {
    return variables == o.variables && variableTerms == o.variableTerms && owned == o.owned && data == o.data &&
           twinVariableTerms == o.twinVariableTerms;
  }
};

struct DomainCase {
  const char* what;
  int kind;
  double lower, upper;
  int expectKind;
  double expectLower, expectUpper;
  std::vector<std::int64_t> expectValues;
};

// Bounds round inward: lower up and upper down, with a slack for noise, so 2.000000005 becomes 2
// and 2.00000002 becomes 3. An ordinal of width 2 or less becomes categorical with its integers
// listed. If no integer fits, the result is lower 3 above upper 2 and an empty list.
TEST(VariableDomain, RoundsInwardAndTurnsNarrowOrdinalsIntoValueLists) {
  const double big = 1e17;  // beyond 2^52: integral already, left alone
  const DomainCase cases[] = {
      {"ordinal width 2", 1, 0, 2, 2, 0, 2, {0, 1, 2}},
      {"ordinal width 3", 1, 0, 3, 1, 0, 3, {}},
      {"ordinal rounded to width 2", 1, 0.5, 3.5, 2, 1, 3, {1, 2, 3}},
      {"integers up to noise", 1, 2.000000005, 6.999999995, 1, 2, 7, {}},
      {"beyond the slack", 1, 2.00000002, 6.99999998, 1, 3, 6, {}},
      {"categorical without list", 2, -1.5, 1.5, 2, -1, 1, {-1, 0, 1}},
      {"categorical without integer", 2, 2.2, 2.8, 2, 3, 2, {}},
      {"continuous unrounded", 0, 0.3, 2.7, 0, 0.3, 2.7, {}},
      {"huge bounds", 1, -big, big, 1, -big, big, {}},
  };
  for (const DomainCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Variable v(c.kind, c.lower, c.upper);
    EXPECT_EQ(v.kind, c.expectKind);
    EXPECT_EQ(v.lower, c.expectLower);
    EXPECT_EQ(v.upper, c.expectUpper);
    // Width is taken after rounding, as upper minus lower.
    EXPECT_EQ(v.width, c.expectUpper - c.expectLower);
    EXPECT_EQ(v.values, c.expectValues);
    EXPECT_EQ(v.initialValues, c.expectValues);
    EXPECT_EQ(v.group, -1);
    EXPECT_EQ(v.position, -1);
    // A plain variable belongs to no group (-1), has no position (-1), and its transition level is
    // 0.
    EXPECT_EQ(v.transitionLevel, 0.0);
  }
}

struct StartCase {
  const char* what;
  int kind;
  bool hasInitial;
  double lower, upper, initial;
  // The expected message when the case must be refused. The message prints the caller's value with
  // six decimals, so 1.0000002 appears as 1.000000.
  const char* error;  // null: accepted
  Value expect;
};

TEST(VariableStart, RoundsNudgesOrRefusesBeforeRegistering) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const StartCase cases[] = {
      {"ordinal 10.4", 1, true, 0, 10, 10.4, nullptr, Value(10L)},
      {"ordinal 10.6 nudged down", 1, true, 0, 10, 10.6, nullptr, Value(10L)},
      {"ordinal 12 still outside", 1, true, 0, 10, 12,
       "VariableTerm initialized with value outside of range!\n value=12.000000 (double) range is [0,10]\n", Value()},
      {"continuous within tolerance", 0, true, 0, 1, 1.00000005, nullptr, Value(1.00000005)},
      {"continuous beyond tolerance", 0, true, 0, 1, 1.0000002,
       "VariableTerm initialized with value outside of range!\n value=1.000000 (double) range is [0,1]\n", Value()},
      {"continuous NaN", 0, true, 0, 1, nan,
       "VariableTerm initialized with value outside of range!\n value=nan (double) range is [0,1]\n", Value()},
      {"ordinal without initial starts at rounded lower", 1, false, 2.5, 6, 0, nullptr, Value(3L)},
      {"continuous without initial starts at lower", 0, false, 0.25, 6, 0, nullptr, Value(0.25)},
      {"ordinal without integer, no initial", 1, false, 2.2, 2.8, 0, noRange.c_str(), Value()},
      {"continuous point range, no initial", 0, false, 1, 1, 0, noRange.c_str(), Value()},
      {"ordinal without integer, initial", 1, true, 2.2, 2.8, 2.5,
       "VariableTerm initialized with value outside of range!\n value=2.500000 (double) range is [2.2,2.8]\n",
       Value()},
      // Within the 1e-7 tolerance of the term, but no integer of the domain.
      {"ordinal passing the tolerance, no integer", 1, true, 2.00000005, 2.99999995, 2, noRange.c_str(), Value()},
  };
  // Every case runs both without and with a twin.
  for (const bool stochastic : {false, true}) {
    for (const StartCase& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (stochastic ? " (stochastic)" : ""));
      Env env(nullptr, nullptr, stochastic);
      env.addVariable(0, true, 0, 1, 0.5);  // something to keep in step
      const Footprint before(env);
      if (c.error != nullptr) {
        try {
          env.addVariable(c.kind, c.hasInitial, c.lower, c.upper, c.initial);
          ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
          EXPECT_EQ(std::string(e.what()), c.error);
        }
        // A refusal must leave every list, and the twin's list, as it was.
        EXPECT_TRUE(Footprint(env) == before);
        EXPECT_EQ(env.variableOf.size(), 1u);
        continue;
      }
      TermWrapper* w = env.addVariable(c.kind, c.hasInitial, c.lower, c.upper, c.initial);
      VariableTerm* t = termOf(w);
      // which() checks the value type: long for ordinals, double for continuous variables.
      EXPECT_EQ(t->current.which(), c.expect.which());
      EXPECT_EQ(t->current.toDouble(), c.expect.toDouble());
      // previous starts equal to current.
      EXPECT_EQ(t->previous.toDouble(), c.expect.toDouble());
      EXPECT_EQ(t->level, 0);
      EXPECT_EQ(t->aggregationLevel, 0);
      ASSERT_EQ(env.variables.size(), 2u);
      EXPECT_EQ(env.variableTerms[1], t);
      EXPECT_EQ(env.variables[1]->wrapper, w);
      EXPECT_EQ(env.variableOf.at(t), env.variables[1]);
      if (stochastic) {
        ASSERT_EQ(w->scenarioTerms.size(), 1u);
        EXPECT_EQ(env.twin->variableTerms.back(), w->scenarioTerms[0]);
        // The twin's copy starts at the same value and belongs to the twin environment.
        EXPECT_EQ(w->scenarioTerms[0]->current.toDouble(), c.expect.toDouble());
        EXPECT_EQ(w->scenarioTerms[0]->env, env.twin.get());
      }
    }
  }
}

TEST(VariableStart, TermWithoutInitialKeepsRoundedBounds) {
  Env env(nullptr, nullptr, false);
  // Without an initial value, the term stores the rounded bounds: 2.5 becomes 3 and 6.7 becomes 6.
  const VariableTerm* t = termOf(env.addVariable(1, false, 2.5, 6.7, 0));
  EXPECT_EQ(t->lower, 3.0);
  EXPECT_EQ(t->upper, 6.0);
  // With an initial value the caller's bounds stay.
  const VariableTerm* u = termOf(env.addVariable(1, true, 2.5, 6.7, 4));
  EXPECT_EQ(u->lower, 2.5);
  EXPECT_EQ(u->upper, 6.7);
}

// Adding a variable clears both ready flags, so preferences and priorities are rebuilt for it.
TEST(VariableStart, NewVariableClearsRecorderFlags) {
  Env env(nullptr, nullptr, false);
  env.choice.preferencesReady = env.choice.prioritiesReady = true;
  env.addVariable(0, true, 0, 1, 0);
  EXPECT_FALSE(env.choice.preferencesReady);
  EXPECT_FALSE(env.choice.prioritiesReady);
}

TEST(VariableSetValue, RoundsIntegerKindsAndNotifiesOnlyOnChange) {
  struct Case {
    int kind;
    double x;
    Value expect;
  };
  const Case cases[] = {
      {1, 2.5, Value(3L)}, {1, -2.5, Value(-3L)}, {2, 0.49999999999999994, Value(0L)},
      {0, 2.5, Value(2.5)}, {1, 1e300, Value(std::numeric_limits<long>::max())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    Env env(nullptr, nullptr, false);
    TermWrapper* w = env.addVariable(c.kind, true, -10, 10, 1);
    // A parent composite gives setValue a dependent to schedule.
    auto* parent = new Binary(&env, Binary::Difference, w->term, new ConstantData(&env, Value(0L)));
    env.prepare();
    VariableTerm* t = termOf(w);
    t->setValue(c.x);
    EXPECT_EQ(t->current.which(), c.expect.which());
    EXPECT_EQ(t->current.toDouble(), c.expect.toDouble());
    // previous stays at the start value 1.
    EXPECT_EQ(t->previous.toDouble(), 1.0);
    EXPECT_EQ(env.dirtyHeap.size(), 1);
    env.propagate();
    EXPECT_EQ(parent->current.toDouble(), c.expect.toDouble());
    t->setValue(c.x);  // the same value again
    // Setting the value it already holds schedules nothing.
    EXPECT_EQ(env.dirtyHeap.size(), 0);
  }
}

TEST(VariableSetValue, InitValueSetsBothWithoutNotifying) {
  Env env(nullptr, nullptr, false);
  TermWrapper* w = env.addVariable(2, true, 0, 5, 0);
  new Binary(&env, Binary::Difference, w->term, new ConstantData(&env, Value(0L)));
  env.prepare();
  // A categorical variable's 3.6 rounds to 4. initValue sets current and previous together and
  // schedules nothing.
  termOf(w)->initValue(3.6);
  EXPECT_EQ(termOf(w)->current.getLong(), 4);
  EXPECT_EQ(termOf(w)->previous.getLong(), 4);
  EXPECT_EQ(env.dirtyHeap.size(), 0);
}

TEST(VariableSetValue, TwinValueGoesToTheCopyOnly) {
  Env env(nullptr, nullptr, true);
  TermWrapper* w = env.addVariable(1, true, 0, 10, 1);
  // The twin copy rounds 7.2 to 7 while the main term stays at 1. setValue on the record then
  // writes the main term.
  env.variables[0]->setTwinValue(7.2);
  EXPECT_EQ(w->scenarioTerms[0]->current.getLong(), 7);
  EXPECT_EQ(w->term->current.getLong(), 1);
  env.variables[0]->setValue(5);
  EXPECT_EQ(w->term->current.getLong(), 5);
}

TEST(PermutationVariable, DomainIsThePositionsAndInitialIsChecked) {
  Env env(nullptr, nullptr, false);
  // Group 2, position 3, start 4, transition level 0.7, over the positions 0 to 4.
  TermWrapper* w = env.newPermutationVariable(Dialectic::ValueList::upTo(5), 2, 3, 4, 0.7);
  const Variable& v = env.variables[0]->variable;
  EXPECT_EQ(v.kind, Variable::PermutationPosition);
  EXPECT_EQ(v.lower, 0.0);
  EXPECT_EQ(v.upper, 4.0);
  EXPECT_EQ(v.width, 4.0);
  EXPECT_EQ(v.transitionLevel, 0.7);
  EXPECT_EQ(v.group, 2);
  EXPECT_EQ(v.position, 3);
  EXPECT_EQ(v.values, (std::vector<std::int64_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(v.initialValues, v.values);
  EXPECT_EQ(w->term->current.getLong(), 4);
  // The term's kind is 3, while addVariable refuses kind 3 outright.
  EXPECT_EQ(termOf(w)->kind, 3);

  const Footprint before(env);
  try {
    env.newPermutationVariable(Dialectic::ValueList::upTo(5), 2, 4, 6, 0.7);  // nudged to 5, still outside
    ADD_FAILURE() << "accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "VariableTerm initialized with value outside of range!\n value=6 (long_64) range is [0,4]\n");
  }
  // An empty position list is refused and registers nothing.
  EXPECT_THROW(env.newPermutationVariable(Dialectic::ValueList::upTo(0), 3, 0, 0, 0.7), std::runtime_error);
  EXPECT_TRUE(Footprint(env) == before);
}

TEST(ConvexWeightVariable, RecordCarriesTheCombination) {
  Env env(nullptr, nullptr, true);
  // Group 3, position 1, start 0.25, in a stochastic environment.
  TermWrapper* w = env.newConvexWeightVariable(3, 1, 0.25);
  const Variable& v = env.variables[0]->variable;
  EXPECT_EQ(v.kind, Variable::ConvexWeight);
  EXPECT_EQ(v.lower, 0.0);
  EXPECT_EQ(v.upper, 1.0);
  EXPECT_EQ(v.width, 1.0);
  EXPECT_EQ(v.group, 3);
  EXPECT_EQ(v.position, 1);
  EXPECT_TRUE(v.values.empty());
  EXPECT_EQ(w->term->current.getDouble(), 0.25);
  EXPECT_EQ(w->scenarioTerms[0]->current.getDouble(), 0.25);
  // 1.5 lies outside [0, 1] and is refused.
  EXPECT_THROW(env.newConvexWeightVariable(3, 2, 1.5), std::runtime_error);
  EXPECT_EQ(env.variables.size(), 1u);
}

TEST(CategoricalListVariable, KeepsTheListAndRefusesValuesOutsideTheBounds) {
  Env env(nullptr, nullptr, false);
  // The list keeps its given order. The bounds round inward to [-1, 5], with 5.000000001 inside
  // the slack.
  env.newCategoricalVariable({5, -1, 3}, -1.5, 5.000000001, 3);
  const Variable& v = env.variables[0]->variable;
  EXPECT_EQ(v.kind, Variable::Categorical);
  EXPECT_EQ(v.lower, -1.0);
  EXPECT_EQ(v.upper, 5.0);
  EXPECT_EQ(v.values, (std::vector<std::int64_t>{5, -1, 3}));
  EXPECT_EQ(v.initialValues, v.values);

  const Footprint before(env);
  try {
    // 6 lies beyond the rounded upper bound 5, so the list is refused with an internal-error
    // message.
    env.newCategoricalVariable({0, 6}, -1.5, 5.5, 0);
    ADD_FAILURE() << "accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Internal Error! Please report error code 200 to support@uptarvik.invalid\n");
  }
  try {
    env.newCategoricalVariable({}, 0, 5, 0);
    ADD_FAILURE() << "accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), noRange);
  }
  // A start value of 9 is not in the list {1} and is refused.
  EXPECT_THROW(env.newCategoricalVariable({1}, 0, 5, 9), std::runtime_error);
  EXPECT_TRUE(Footprint(env) == before);
}

TEST(Variables, UnknownKindIsRefused) {
  Env env(nullptr, nullptr, false);
  EXPECT_THROW(env.addVariable(3, true, 0, 4, 0), std::invalid_argument);
  // addVariable refuses kinds 3 and 4 with invalid_argument and registers nothing, not even an
  // owned object.
  EXPECT_THROW(env.addVariable(4, true, 0, 1, 0), std::invalid_argument);
  EXPECT_TRUE(env.variables.empty());
  EXPECT_TRUE(env.ownedObjects.empty());
}

TEST(Variables, FrozenVariableIsFreedAtTeardown) {
  // Freezing takes a variable out of the lists that own it; the environment
  // still frees it exactly once (run under a leak checker to see it).
  auto env = std::make_unique<Env>(nullptr, nullptr, true);
  TermWrapper* w = env->addVariable(0, true, 0, 1, 0.5);
  env->addVariable(1, true, 0, 5, 2);
  env->freezeTerm(w);
  // Freezing removed it from both the environment's and the twin's lists; reset then destroys the
  // environment.
  ASSERT_EQ(env->variables.size(), 1u);
  ASSERT_EQ(env->twin->variableTerms.size(), 1u);
  env.reset();
}

}  // namespace
