// The if-then-else term: which branch it follows, its links, and its copies
// in the twin of a stochastic environment.
#include <gtest/gtest.h>

#include <vector>

#include "core/data_terms.h"
#include "core/env.h"
#include "core/unary.h"
#include "terms/indexing/if_term.h"

#include "tests/cpp/fixtures.h"

namespace {

using DataStructures::Value;
using Tarvik_Impl::Env;
using Tarvik_Impl::IfTerm;
using Tarvik_Impl::makeIf;
using Tarvik_Impl::Term;
using Tarvik_Impl::TermWrapper;
using Tarvik_Impl::Unary;
using test_fixtures::dataWrapper;
using test_fixtures::messageOf;
using test_fixtures::stochasticWrapper;

// dynamic_cast gives nullptr when the term is not an IfTerm, so the twin test asserts non-null
// before it reads any IfTerm member.
IfTerm* asIf(Term* t) { return dynamic_cast<IfTerm*>(t); }

// The condition starts true, the then branch holds the integer 3 and the otherwise branch the
// double 2.5, so each test starts on the then branch with value 3.
struct IfFixture : ::testing::Test {
  Env env{nullptr, nullptr, false};
  TermWrapper* condition = dataWrapper(env, Value(true));
  TermWrapper* then = dataWrapper(env, Value(3L));
  TermWrapper* otherwise = dataWrapper(env, Value(2.5));
  IfTerm* term = asIf(makeIf(&env, condition, then, otherwise)->term);
  // Shows whether the if-term told its parents.
  Unary* user = new Unary(&env, Unary::Negation, term);

  // Writes straight into the operand's term; tests then either inspect dirtyHeap or run propagate
  // to push the change on.
  void set(TermWrapper* w, const Value& v) { w->term->setValue(v); }
};

TEST(IfTermCondition, TruthOfTheConditionChoosesTheBranch) {
  struct Case {
    Value condition;
    bool then;
  };
  // A magnitude of 0.5e-8 counts as false while 1e-8 counts as true in either sign; integers and
  // booleans follow their usual truth.
  const std::vector<Case> cases = {{Value(0.5e-8), false}, {Value(1e-8), true}, {Value(-1e-8), true},
                                   {Value(0L), false},     {Value(7L), true},   {Value(false), false},
                                   {Value(true), true}};
  for (const Case& c : cases) {
    Env env(nullptr, nullptr, false);
    TermWrapper* then = dataWrapper(env, Value(1L));
    TermWrapper* otherwise = dataWrapper(env, Value(2L));
    auto* t = asIf(makeIf(&env, dataWrapper(env, c.condition), then, otherwise)->term);
    SCOPED_TRACE(c.condition.toDouble());
    EXPECT_EQ(t->thenSelected(), c.then);
    // Right after construction both current and previous already hold the selected branch's value,
    // 1 or 2.
    EXPECT_EQ(t->current.toLong(), c.then ? 1 : 2);
    EXPECT_EQ(t->previous.toLong(), c.then ? 1 : 2);
    // Linked to the condition and to the selected branch only.
    EXPECT_EQ(then->term->parents.count, c.then ? 1 : 0);
    EXPECT_EQ(otherwise->term->parents.count, c.then ? 0 : 1);
    // Slot 1 is the then branch and slot 2 the otherwise branch; the unselected one holds -1
    // because the term is not among its parents.
    EXPECT_EQ(t->parentSlots[c.then ? 2 : 1], -1);
    // Only two operands are active: the condition and the selected branch.
    EXPECT_EQ(t->activeOperands.count(), 2);
  }
}

TEST_F(IfFixture, UnselectedBranchChangeLeavesItClean) {
  env.prepare();
  set(otherwise, Value(99.0));
  // Nothing is queued because the if-term is not linked to the unselected branch, so that branch
  // has no parent to mark.
  EXPECT_EQ(env.dirtyHeap.size(), 0);
  env.propagate();
  EXPECT_EQ(term->current.toLong(), 3);
  set(then, Value(4L));
  env.propagate();
  EXPECT_EQ(term->current.toLong(), 4);
  // The negation shows -4, so the new value passed through the if-term to its parent.
  EXPECT_EQ(user->current.toLong(), -4);
}

TEST_F(IfFixture, FlipMovesTheLinkAndTakesTheOtherValue) {
  env.prepare();
  set(condition, Value(false));
  env.propagate();
  EXPECT_FALSE(term->thenSelected());
  // The kind of the selected branch is kept: a double now, not a converted integer.
  EXPECT_EQ(term->current.which(), Value(2.5).which());
  EXPECT_DOUBLE_EQ(user->current.toDouble(), -2.5);
  EXPECT_EQ(then->term->parents.count, 0);
  EXPECT_EQ(otherwise->term->parents.count, 1);
  set(then, Value(50L));
  // After the flip the then branch is unlinked, so setting it queues nothing; its 50 is still read
  // on the flip back at the end.
  EXPECT_EQ(env.dirtyHeap.size(), 0);
  set(otherwise, Value(6.0));
  env.propagate();
  EXPECT_DOUBLE_EQ(user->current.toDouble(), -6.0);
  // And back.
  set(condition, Value(true));
  env.propagate();
  EXPECT_EQ(term->current.toLong(), 50);
  EXPECT_EQ(then->term->parents.count, 1);
  EXPECT_EQ(otherwise->term->parents.count, 0);
}

TEST_F(IfFixture, FlipBetweenNearlyEqualValuesDoesNotNotify) {
  // Of one kind: a change of kind is always told.
  env.prepare();
  set(then, Value(3.0));
  set(otherwise, Value(3.0 + 0.5e-8));
  env.propagate();
  set(condition, Value(false));
  env.propagate();
  // The term takes the new value, yet its parent still shows -3.0: a change of 0.5e-8 within one
  // kind is not passed on.
  EXPECT_EQ(term->current.toDouble(), 3.0 + 0.5e-8);
  EXPECT_EQ(user->current.toDouble(), -3.0);
}

TEST_F(IfFixture, UndefinedValues) {
  // An undefined condition: its stored value decides.
  Value undefinedFalse(0L);
  // The value is 0 but flagged undefined; the condition still reads as false from that stored 0.
  undefinedFalse.undefined = 1;
  set(condition, undefinedFalse);
  env.propagate();
  EXPECT_FALSE(term->thenSelected());
  // The result is defined because the selected otherwise branch (2.5) is defined.
  EXPECT_EQ(term->current.undefined, 0);
  // An undefined unselected branch has no effect; an undefined selected one shows.
  Value undefinedThen(8L);
  undefinedThen.undefined = 1;
  set(then, undefinedThen);
  env.propagate();
  EXPECT_EQ(term->current.undefined, 0);
  set(condition, Value(true));
  env.propagate();
  EXPECT_EQ(term->current.undefined, 1);
  EXPECT_EQ(term->current.toLong(), 8);
}

TEST_F(IfFixture, FlipWhileDetachedLinksTheNewBranchOnReattach) {
  term->detachOperands();
  EXPECT_EQ(condition->term->parents.count, 0);
  EXPECT_EQ(then->term->parents.count, 0);
  // Writing current directly and calling update(false) flips the choice while nothing is linked,
  // so the otherwise branch gets no parent yet.
  condition->term->current = Value(false);
  term->update(false);
  EXPECT_EQ(otherwise->term->parents.count, 0);
  // Reattaching links the condition and the branch chosen now, not the one linked before
  // detaching.
  term->attachOperands();
  env.propagate();
  EXPECT_EQ(condition->term->parents.count, 1);
  EXPECT_EQ(then->term->parents.count, 0);
  EXPECT_EQ(otherwise->term->parents.count, 1);
  EXPECT_DOUBLE_EQ(term->current.toDouble(), 2.5);
}

TEST(IfTermTwin, OneCopyOverDeterministicOperandsElseOnePerScenario) {
  Env env(nullptr, nullptr, true);
  TermWrapper* w = makeIf(&env, dataWrapper(env, Value(true)), dataWrapper(env, Value(1L)),
                          dataWrapper(env, Value(2L)));
  // With only deterministic operands the twin holds a single copy.
  ASSERT_EQ(w->scenarioTerms.size(), 1u);
  EXPECT_EQ(w->scenarioTerms[0]->env, env.twin.get());
  EXPECT_TRUE(w->term->deterministic);

  // A stochastic condition (0, 1, 2 in the scenarios) with constant branches.
  TermWrapper* condition = stochasticWrapper(env, 3, 0);
  TermWrapper* then = dataWrapper(env, Value(10L));
  TermWrapper* otherwise = dataWrapper(env, Value(20L));
  TermWrapper* s = makeIf(&env, condition, then, otherwise);
  EXPECT_FALSE(s->term->deterministic);
  ASSERT_EQ(s->scenarioTerms.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    auto* copy = asIf(s->scenarioTerms[static_cast<std::size_t>(i)]);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->env, env.twin.get());
    EXPECT_EQ(copy->operands[0], condition->scenarioTerms[static_cast<std::size_t>(i)]);
    EXPECT_EQ(copy->operands[1], then->scenarioTerms[0]);
    // Scenario 0 has condition 0, so its copy takes 20; scenarios 1 and 2 are true and take 10.
    EXPECT_EQ(copy->current.toLong(), i == 0 ? 20 : 10);
  }
}

TEST(IfTermTwin, MismatchedCopiesBuildNothing) {
  Env env(nullptr, nullptr, true);
  TermWrapper* a = stochasticWrapper(env, 3, 0);
  TermWrapper* b = stochasticWrapper(env, 2, 0);
  TermWrapper* c = dataWrapper(env, Value(1L));
  const std::size_t composites = env.composites.size();
  const std::size_t twinComposites = env.twin->composites.size();
  // Operands with 3 and 2 scenario copies cannot be paired; makeIf throws and leaves the composite
  // lists of both the environment and its twin as they were.
  EXPECT_NE(messageOf([&] { makeIf(&env, a, b, c); }), "(no exception)");
  EXPECT_EQ(env.composites.size(), composites);
  EXPECT_EQ(env.twin->composites.size(), twinComposites);
  Env other(nullptr, nullptr, false);
  // An operand built in another environment is refused as well.
  EXPECT_NE(messageOf([&] { makeIf(&env, dataWrapper(other, Value(1L)), c, c); }), "(no exception)");
}

}  // namespace
