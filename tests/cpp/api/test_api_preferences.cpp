/*
 * Checks how decision variables take priority, block, value-preference and categorical-removal
 * entries through the environment. It also checks how the core environment later reads those
 * entries when it selects variables, proposes values and shrinks a categorical domain at a best
 * point. The fixture owns two environments, so a term from the second one stands for a term of
 * another environment. Every test reads the recorded lists of `e.choice` directly, and
 * `recorded()` sums all five of them, so a refused call can be shown to store nothing.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "api/handles.h"
#include "api/messages.h"
#include "core/env.h"
#include "core/messages.h"
#include "core/term_wrapper.h"
#include "core/variables.h"
#include "fixtures.h"

using DataStructures::Value;
using Tarvik::Term;
using test_fixtures::messageOf;

namespace {

class Preferences : public testing::Test {
 protected:
  Tarvik::Env env;
  // A second environment, whose terms must be refused by `env`.
  Tarvik::Env other;
  Tarvik_Impl::Env& e = env.impl();
  // Installed first and `c` second, so they sit at indices 0 and 1 of the installed variables.
  Term x = env.continuous(0, 10);
  Term c = env.categorical(1, 5);
  // Boolean constants used as the conditions of blocks, preferences and removals.
  Term yes{env, Value(true)};
  Term no{env, Value(false)};

  // Both environments are ended here, so the tests need not end them themselves.
  ~Preferences() override {
    env.end();
    other.end();
  }

  // Valid only for a term that is a decision variable, because the cast is unchecked.
  Tarvik_Impl::VariableTerm* variable(const Term& t) {
    return static_cast<Tarvik_Impl::VariableTerm*>(t.wrapper()->term);
  }
  // Zero means that no preference of any kind has been stored.
  std::size_t recorded() const {
    return e.choice.priorityLists.size() + e.choice.blockLists.size() + e.choice.preferenceValues.size() +
           e.choice.preferenceConditions.size() + e.choice.categoricalRemovals.size();
  }
};

TEST_F(Preferences, OnlyDecisionVariablesOfTheEnvironmentTakeEntries) {
  const Term constant(env, Value(2.0));
  const Term computed = x + c;
  const Term foreign = other.continuous(0, 1);
  // Constants and computed terms get this exact message. The other refusals only have to raise
  // something.
  const std::string notVariable = Tarvik::messages::preferenceOfNonVariable;
  struct Case {
    Term variable, entry;
    bool refusedAsNonVariable;
  };
  // The null variable, the foreign variable, the null entry and the foreign entry must each raise,
  // but with a message that is not pinned.
  const Case cases[] = {
      {constant, yes, true}, {computed, yes, true}, {Term(), yes, false},
      {foreign, yes, false}, {x, Term(), false},    {x, other.continuous(0, 1), false},
  };
  for (const Case& k : cases) {
    const std::vector<std::string> messages = {
        messageOf([&] { env.variable_priority(k.variable, k.entry); }),
        messageOf([&] { env.variable_block(k.variable, k.entry); }),
        messageOf([&] { env.variable_assignment_preference(k.variable, k.entry, yes); }),
    };
    for (const std::string& m : messages) {
      if (k.refusedAsNonVariable)
        EXPECT_EQ(m, notVariable);
      else
        EXPECT_NE(m, "(no exception)");
    }
  }
  // A null condition is refused for an assignment preference, even when the variable and the value
  // are both valid.
  EXPECT_NE(messageOf([&] { env.variable_assignment_preference(x, yes, Term()); }), "(no exception)");
  // None of the refused calls above may leave a partial entry behind.
  EXPECT_EQ(recorded(), 0u);
}

TEST_F(Preferences, PrioritiesOfOneVariableAddUp) {
  // Two priority entries for the same variable add up, so `c` reads 2 + 3 = 5.
  env.variable_priority(c, Term(env, Value(2L)));
  env.variable_priority(c, Term(env, Value(3L)));
  // Installed variables: x (no entry), c.
  EXPECT_EQ(e.variablePriorities(true), (std::vector<double>{0, 5}));
  // A later entry is read at the next selection.
  env.variable_priority(x, Term(env, Value(1.5)));
  // `x` now reads 1.5 and `c` keeps 5, so entries are read at selection time and are not fixed
  // when the variables are installed.
  EXPECT_EQ(e.variablePriorities(true), (std::vector<double>{1.5, 5}));
}

TEST_F(Preferences, ABlockedVariableIsNeverSelected) {
  // The third installed variable, at index 2.
  Term d = env.ordinal(0, 4);
  // `c` is blocked by a true condition, `d` is kept by a false one, and `x` is kept by the number
  // 0.
  env.variable_block(c, yes);
  env.variable_block(d, no);
  // A number as condition: blocks when it is not zero.
  env.variable_block(x, Term(env, Value(0L)));
  for (int round = 0; round < 50; ++round) {
    // With 3 requested and `c` blocked, only `x` and `d` remain, so exactly two indices come back.
    const std::vector<int>& chosen = e.selectVariables(0, 3, true);
    EXPECT_EQ(chosen.size(), 2u);
    for (int i : chosen) EXPECT_NE(e.variableTerms[i], variable(c));
  }
  // A second block entry for `x` with a non-zero number blocks it as well, which leaves only `d`,
  // at index 2.
  env.variable_block(x, Term(env, Value(2.0)));
  for (int round = 0; round < 20; ++round)
    EXPECT_EQ(e.selectVariables(0, 3, true), (std::vector<int>{2}));
}

TEST_F(Preferences, AHoldingPreferenceProposesItsValue) {
  // The preference for `c` holds under `yes`. The one for `x` is under `no`, so it never applies.
  env.variable_assignment_preference(c, Term(env, Value(4L)), yes);
  env.variable_assignment_preference(x, Term(env, Value(7.5)), no);
  int preferred = 0, atSeven = 0;
  for (int k = 0; k < 400; ++k) {
    // `c` has five values (1 to 5). Expected hits are 0.85 + 0.15 / 5 = 0.88 of 400, about 352, so
    // 300 leaves a wide margin.
    preferred += e.randomValue(1, true) == 4.0;
    atSeven += e.randomValue(0, true) == 7.5;
  }
  // 0.85 of the proposals, plus the uniform ones among five values.
  EXPECT_GT(preferred, 300);
  // A continuous draw landing exactly on 7.5 is practically impossible, so any hit could only come
  // from the false preference.
  EXPECT_EQ(atSeven, 0);
}

TEST_F(Preferences, RemovalsAreRecordedAllOrNothing) {
  const auto& values = e.variableOf[variable(c)]->variable.values;
  // The domain is copied before any removal, to confirm that it started as 1 to 5.
  const std::vector<std::int64_t> domain(values.begin(), values.end());
  // The single form and the vector form record one entry per pair. The empty vectors record
  // nothing, which gives 3 entries in all.
  env.remove_categorical(no, c, 3);
  env.remove_categorical({yes, no}, {c, c}, {1, 5});
  env.remove_categorical(std::vector<Term>(), std::vector<Term>(), std::vector<long>());
  EXPECT_EQ(e.choice.categoricalRemovals.size(), 3u);

  const std::string sizes = Tarvik::messages::removalSizesDiffer;
  // Three removal values against two conditions, and then one condition against two variables,
  // must both fail with the size message.
  EXPECT_EQ(messageOf([&] { env.remove_categorical({no, no}, {c, c}, {1, 2, 3}); }), sizes);
  EXPECT_EQ(messageOf([&] { env.remove_categorical({no}, {c, c}, {1, 2}); }), sizes);
  // A computed term in the variable list is refused, even though the sizes match.
  EXPECT_EQ(messageOf([&] { env.remove_categorical({no, no}, {c, x + c}, {1, 2}); }),
            Tarvik_Impl::messages::removalOfNonVariable);
  // A condition without a term is refused at once, not when a best point is recorded.
  EXPECT_NE(messageOf([&] { env.remove_categorical(Term(), c, 2); }), "(no exception)");
  EXPECT_NE(messageOf([&] { env.remove_categorical({no, Term()}, {c, c}, {1, 2}); }), "(no exception)");
  EXPECT_NE(messageOf([&] { env.remove_categorical(other.continuous(0, 1), c, 2); }), "(no exception)");
  // None of the refused calls added an entry, so the count is still 3.
  EXPECT_EQ(e.choice.categoricalRemovals.size(), 3u);

  // At a best point: the false condition takes 3 out, the true one keeps 1, and 5 goes.
  e.applyCategoricalRemovals();
  // 3 (false condition) and 5 (false condition) go, and 1 (true condition) stays, which leaves 1,
  // 2 and 4.
  EXPECT_EQ(e.variableOf[variable(c)]->variable.values, (std::vector<std::int64_t>{1, 2, 4}));
  EXPECT_EQ(domain, (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
}

}  // namespace
