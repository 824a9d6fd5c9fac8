// Partitions, packings, switch and interval conditions and bool_ through the
// public handles: what they build, in a plain and in a stochastic
// environment, and the handles they refuse.
#include <gtest/gtest.h>

#include <vector>

#include "api/conditions.h"
#include "api/handles.h"
#include "core/binary.h"
#include "core/env.h"
#include "fixtures.h"
#include "terms/aggregates/random_data.h"
#include "terms/structures/conditions.h"
#include "terms/structures/partitions.h"

using test_fixtures::messageOf;
using Tarvik::Term;

namespace {

// Sets come first and items second: a packing of 2 sets over 5 items has 3 parts, while a
// partition with the same arguments has 2.
TEST(ApiConditions, APackingHasOneMorePartThanSets) {
  Tarvik::Env env;
  Tarvik::Partition packing = env.packing(2, 5);
  EXPECT_EQ(packing.wrapper()->partition->parts, 3);
  EXPECT_EQ(env.partition(2, 5).wrapper()->partition->parts, 2);
  const std::vector<Term> items = packing.get_variables();
  ASSERT_EQ(items.size(), 5u);
  // get_variables and get_variable(4) reach the same underlying term, but through different
  // wrapper objects, so wrappers must not be compared to test identity.
  EXPECT_EQ(items[4].wrapper()->term, packing.get_variable(4).wrapper()->term);
  EXPECT_NE(items[4].wrapper(), packing.get_variable(4).wrapper());
  // An int's worth of sets: the parts are not counted past the int range.
  EXPECT_NE(messageOf([&] { env.packing(2147483647, 0); }), "");
  env.end();
}

// An integer count builds the Constant kind. A negative count such as -5 is still accepted and
// still yields a single operand. A list of terms builds MappedInteger instead.
TEST(ApiConditions, TheCountFormBuildsTheConstantCasesKind) {
  Tarvik::Env env;
  const Term x = env.ordinal(0, 3);
  EXPECT_EQ(env.switch_condition(x, 4).wrapper()->term->kind(), Tarvik_Impl::SwitchConditional::Kind::Constant);
  EXPECT_EQ(env.switch_condition(x, -5).wrapper()->term->operands.size(), 1u);
  const Term y = env.ordinal(0, 10);
  Tarvik::SwitchCondition mapped = env.switch_condition(y, {env.ordinal(1, 1), env.ordinal(2, 2)});
  EXPECT_EQ(mapped.wrapper()->term->kind(), Tarvik_Impl::SwitchConditional::Kind::MappedInteger);
  env.end();
}

TEST(ApiConditions, EmptyForeignAndEndedHandlesAreRefusedBeforeAnythingIsBuilt) {
  Tarvik::Env env, other;
  const Term x = env.ordinal(0, 3);
  Tarvik::Partition p = env.partition(2, 2);
  Tarvik::SwitchCondition s = env.switch_condition(x, 2);
  Tarvik::IntervalCondition i = env.interval_condition(x);
  // This snapshot shows that none of the refused calls below allocates an owned object before it
  // raises.
  const std::size_t owned = env.impl().ownedObjects.size();
  // These cases check only that something was raised, because the message differs from the text
  // messageOf returns when nothing was thrown.
  EXPECT_NE(messageOf([&] { env.bool_(Tarvik::Partition(), 0, 0); }), "(no exception)");
  EXPECT_NE(messageOf([&] { env.bool_(Tarvik::SwitchCondition(), 0); }), "(no exception)");
  EXPECT_NE(messageOf([&] { env.bool_(Tarvik::IntervalCondition(), 0.0, 1.0); }), "(no exception)");
  EXPECT_NE(messageOf([&] { env.switch_condition(Term(), 2); }), "(no exception)");
  EXPECT_NE(messageOf([&] { env.switch_condition(x, {Term()}); }), "(no exception)");
  EXPECT_NE(messageOf([&] { env.interval_condition(Term()); }), "(no exception)");
  // Item 2 does not exist in a two-item partition, and part -1 is negative.
  EXPECT_NE(messageOf([&] { env.bool_(p, 2, 0); }), "(no exception)");
  EXPECT_NE(messageOf([&] { env.bool_(p, 0, -1); }), "(no exception)");
  EXPECT_NE(messageOf([&] { env.bool_(s, 5); }), "(no exception)");  // cases follow x: 0 to 4
  EXPECT_EQ(env.impl().ownedObjects.size(), owned);
  // Handles from a live but different environment get this exact message, which is the same for
  // all three condition kinds.
  const char foreign[] = "Bool operator on terms that do not share the same environment!\n";
  EXPECT_EQ(messageOf([&] { other.bool_(p, 0, 0); }), foreign);
  EXPECT_EQ(messageOf([&] { other.bool_(s, 0); }), foreign);
  EXPECT_EQ(messageOf([&] { other.bool_(i, 0.0, 1.0); }), foreign);
  env.end();
  // Once env has ended, its partition handle raises, and so does its switch condition when passed
  // to the still live environment other.
  EXPECT_NE(messageOf([&] { p.get_variables(); }), "(no exception)");
  EXPECT_NE(messageOf([&] { other.bool_(s, 0); }), "(no exception)");
  other.end();
}

// The Boolean of a partition has one twin copy (the items are the same in
// every scenario); one of a condition over stochastic data one per active
// scenario, each following its own scenario.
TEST(ApiConditions, TwinCopiesOfBooleans) {
  // Env(true) creates the twin environment that the scenario copies live in. The checks below
  // expect six active scenarios.
  Tarvik::Env env(true);
  Tarvik_Impl::Env& e = env.impl();
  test_fixtures::setScenarios(e, 6, 6);
  // The items start in parts 1 and 2, so bool_(p, 1, 2) asks whether item 1 lies in part 2, which
  // holds.
  Tarvik::Partition p = env.partition(3, 2, {1, 2});
  const Term inPart = env.bool_(p, 1, 2);
  ASSERT_EQ(inPart.wrapper()->scenarioTerms.size(), 1u);
  EXPECT_EQ(inPart.wrapper()->scenarioTerms[0]->env, e.twin.get());
  EXPECT_TRUE(inPart.wrapper()->scenarioTerms[0]->current.toBool());

  // Each of the six scenarios gets one value, in order 0, 1, 2, 0, 1, 2.
  const Term random(Tarvik_Impl::randomData(e, std::vector<long>{0, 1, 2, 0, 1, 2}));
  Tarvik::SwitchCondition s = env.switch_condition(random, 3);
  ASSERT_EQ(s.wrapper()->copies.size(), 6u);
  const Term isOne = env.bool_(s, 1);
  EXPECT_FALSE(isOne.wrapper()->term->deterministic);
  Tarvik::IntervalCondition i = env.interval_condition(random);
  const Term atLeastOne = env.bool_(i, 1.0, 5.0);
  ASSERT_EQ(isOne.wrapper()->scenarioTerms.size(), 6u);
  ASSERT_EQ(atLeastOne.wrapper()->scenarioTerms.size(), 6u);
  // The scenario copies hold correct values only after the twin has propagated.
  e.twin->propagate();
  for (std::size_t k = 0; k < 6; ++k) {
    // For example, scenario 1 has v = 1, so isOne is true and atLeastOne (1 <= v <= 5) is true.
    // Scenario 0 has v = 0, so both are false.
    const long v = random.wrapper()->scenarioTerms[k]->current.toLong();
    EXPECT_EQ(isOne.wrapper()->scenarioTerms[k]->current.toBool(), v == 1) << k;
    EXPECT_EQ(atLeastOne.wrapper()->scenarioTerms[k]->current.toBool(), v >= 1) << k;
  }
  env.end();
}

}  // namespace
