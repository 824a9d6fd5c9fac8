// Constraints and objectives: violation terms of the six relations, names,
// the violated list, the violation sum and the objective scores.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/binary.h"
#include "core/constraints.h"
#include "core/env.h"

#include "tests/cpp/fixtures.h"

namespace {

using test_fixtures::dataWrapper;

using DataStructures::Value;
using Tarvik_Impl::Binary;
using Tarvik_Impl::ConstantData;
using Tarvik_Impl::Env;
using Tarvik_Impl::MutableData;
using Tarvik_Impl::Term;
using Tarvik_Impl::TermWrapper;

// Overwrites the wrapper's term with a double. The tests call propagate afterwards wherever
// relation terms built on that term must follow the new value.
void set(TermWrapper* w, double v) { w->term->setValue(Value(v)); }

// The violation curve below 2.25, written out.
double violated(double d) { return 3.0 + 0.001 * (100.0 * std::sqrt(d) + 1.0); }

// Snapshot of how many composites, data terms, owned objects and posted constraints an Env holds.
// A snapshot taken before a refused call that equals one taken after it shows the call built
// nothing.
struct Sizes {
  std::size_t composites, data, owned, constraints;
  explicit Sizes(const Env& e)
      : composites(e.composites.size()),
        data(e.dataTerms.size()),
        owned(e.ownedObjects.size()),
        constraints(e.posted.constraints.size()) {}
  bool operator==(const Sizes& o) const {
    return composites == o.composites && data == o.data && owned == o.owned && constraints == o.constraints;
  }
};

// Each relation code from 0 to 5 reads integer 0 while its values hold. After the values change
// and propagate runs, it reads violated(distance) as a double. For leq, 2.5 <= 1 is broken by 1.5,
// so the term reads 3 + 0.001 * (100 * sqrt(1.5) + 1), about 3.1235. Neq has no distance and reads
// the integer 3.
TEST(Relations, EachCodeScoresZeroWhenItHoldsAndAboveThreeWhenViolated) {
  struct Case {
    const char* what;
    int code;
    double holdA, holdB, breakA, breakB;
    double expect;  // value when broken; 3 for neq (an integer)
  };
  // Lt and gt with equal sides of 2 are broken only by the 3e-7 shift of the other side, so they
  // expect violated(3e-7).
  const Case cases[] = {
      {"leq", 0, 1, 2, 2.5, 1, violated(1.5)},
      {"eq", 1, 2, 2, 1, 2.5, violated(1.5)},
      {"geq", 2, 3, 1, 1, 2.5, violated(1.5)},
      {"neq", 3, 1, 2, 2, 2, 3},
      {"lt", 4, 1, 2, 2, 2, violated(3e-7)},
      {"gt", 5, 2, 1, 2, 2, violated(3e-7)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Env env(nullptr, nullptr, false);
    TermWrapper* a = dataWrapper(env, Value(c.holdA));
    TermWrapper* b = dataWrapper(env, Value(c.holdB));
    env.enforceLeq(a, b, "");  // something posted before
    Term* v = env.makeRelation(c.code, a, b)->term;
    // Holding values are read after prepare and broken ones after propagate, so both evaluation
    // paths must give the same encoding.
    env.prepare();
    EXPECT_TRUE(v->current.isLong());
    EXPECT_EQ(v->current.toDouble(), 0.0);
    set(a, c.breakA);
    set(b, c.breakB);
    env.propagate();
    if (c.code == 3) {
      ASSERT_TRUE(v->current.isLong());
      EXPECT_EQ(v->current.getLong(), 3);
    } else {
      ASSERT_TRUE(v->current.isDouble());
      EXPECT_NEAR(v->current.getDouble(), c.expect, 1e-9);
    }
  }
}

// For lt the right side becomes b - 3e-7, which is 4.9999997 for b = 5. So a = 4.9999998 (2e-7
// below b) is still too large, while 4.999999 (1e-6 below) holds; gt mirrors this. Leq and geq get
// no shift, and a 5e-9 overshoot still counts as holding.
TEST(Relations, StrictRelationsShiftTheOtherSideBy3e7) {
  struct Case {
    const char* what;
    int code;
    double a, b;
    bool holds;
  };
  const Case cases[] = {
      {"lt, 2e-7 below", 4, 5 - 2e-7, 5, false},
      {"lt, 1e-6 below", 4, 5 - 1e-6, 5, true},
      {"gt, 2e-7 above", 5, 5 + 2e-7, 5, false},
      {"gt, 1e-6 above", 5, 5 + 1e-6, 5, true},
      {"leq, 5e-9 above", 0, 5 + 5e-9, 5, true},
      {"geq, 5e-9 below", 2, 5 - 5e-9, 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Env env(nullptr, nullptr, false);
    // No prepare is called: the relation term already carries its value right after makeRelation.
    const Term* v = env.makeRelation(c.code, dataWrapper(env, Value(c.a)), dataWrapper(env, Value(c.b)))->term;
    if (c.holds) {
      EXPECT_TRUE(v->current.isLong());
      EXPECT_EQ(v->current.toDouble(), 0.0);
    } else {
      EXPECT_GT(v->current.toDouble(), 3.0);
    }
  }
  // The shifted side is a difference with a constant 3e-7 of the same environment.
  Env env(nullptr, nullptr, false);
  // buildRelation fills the record with the left side, the right side and the violation term, here
  // for lt.
  Tarvik_Impl::RelationRecord record;
  Term* lhs = dataWrapper(env, Value(1.0))->term;
  Term* rhs = dataWrapper(env, Value(2.0))->term;
  Tarvik_Impl::buildRelation(record, &env, lhs, rhs, Tarvik_Impl::RelationLt);
  EXPECT_EQ(record.left, lhs);
  // The strict relation keeps the left operand unchanged and swaps the right one for a Difference
  // term whose second operand is the constant 3e-7.
  auto* shifted = dynamic_cast<Binary*>(record.right);
  ASSERT_NE(shifted, nullptr);
  EXPECT_EQ(shifted->op, Binary::Difference);
  EXPECT_EQ(shifted->operands[0], rhs);
  EXPECT_EQ(shifted->operands[1]->current.getDouble(), 3e-7);
  // The violation term is itself a Binary that reads the shifted side as its second operand, which
  // is how the shift reaches the violation value.
  EXPECT_EQ(dynamic_cast<Binary*>(record.violation)->operands[1], record.right);
}

TEST(Relations, NamesDefaultToTheConstraintsIndex) {
  Env env(nullptr, nullptr, false);
  TermWrapper* a = dataWrapper(env, Value(1L));
  TermWrapper* b = dataWrapper(env, Value(2L));
  env.enforceLeq(a, b, "");
  env.enforceGeq(a, b, "a");
  env.enforceNeq(a, b, "b");
  env.postConstraint(env.makeRelation(Tarvik_Impl::RelationEq, a, b), "");
  // An empty name becomes the constraint's position in the posted list, whether it came through an
  // enforce call or postConstraint. So the first and fourth constraints are named 0 and 3, while
  // given names stay as passed.
  EXPECT_EQ(env.posted.constraintNames, (std::vector<std::string>{"0", "a", "b", "3"}));
  EXPECT_EQ(env.posted.constraints.size(), 4u);
}

// Each posted term's value decides whether its name is listed. Integer 3, 3.5 and true count as
// violated and 0 does not. Of the two doubles just under 1, 0.9999999 counts and 0.99999989 does
// not. Names come in posting order, and only once the status is infeasibleSolution; unoptimized
// and timeout both give an empty list.
TEST(Relations, InfeasibleNamesListViolatedConstraintsAfterAnInfeasibleSearch) {
  Env env(nullptr, nullptr, false);
  // Any term of the environment can stand for a violation term here.
  const std::vector<std::pair<Value, bool>> values = {
      {Value(3L), true},          {Value(0L), false},         {Value(0.99999989), false},
      {Value(0.9999999), true},   {Value(3.5), true},         {Value(true), true},
  };
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < values.size(); ++i) {
    env.postConstraint(dataWrapper(env, values[i].first), "c" + std::to_string(i));
    if (values[i].second) expected.push_back("c" + std::to_string(i));
  }
  EXPECT_TRUE(env.infeasibleConstraintNames().empty());  // status unoptimized
  env.status = Tarvik::timeout;
  EXPECT_TRUE(env.infeasibleConstraintNames().empty());
  env.status = Tarvik::infeasibleSolution;
  EXPECT_EQ(env.infeasibleConstraintNames(), expected);
}

// Each case here is refused with runtime_error: relation codes outside 0 to 5, an operand of
// another environment, a wrapper with no term, a null operand and an objective on a foreign term.
// The Sizes check and the empty name list show nothing was left behind.
TEST(Relations, RefusedBeforeAnythingIsBuilt) {
  Env env(nullptr, nullptr, false);
  Env other(nullptr, nullptr, false);
  TermWrapper* a = dataWrapper(env, Value(1L));
  TermWrapper* foreign = dataWrapper(other, Value(1L));
  // A wrapper built for env without ever assigning a term.
  auto* empty = new TermWrapper(&env);
  const Sizes before(env);
  const std::string code1100 = "Internal Tarvik Error - Please report error code 1100 to support@uptarvik.invalid!\n";
  // Code 6 is one past the last relation code and -1 is below the first; both must throw exactly
  // this internal-error text.
  for (const int code : {6, -1}) {
    try {
      env.makeRelation(code, a, a);
      ADD_FAILURE() << "code " << code << " accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), code1100);
    }
  }
  EXPECT_THROW(env.enforceLeq(a, foreign, "x"), std::runtime_error);
  EXPECT_THROW(env.enforceLt(foreign, a, "x"), std::runtime_error);
  EXPECT_THROW(env.enforceEq(a, empty, "x"), std::runtime_error);
  EXPECT_THROW(env.enforceGt(nullptr, a, "x"), std::runtime_error);
  EXPECT_THROW(env.addMinimizationObjective(foreign, Value(0.0)), std::runtime_error);
  EXPECT_TRUE(Sizes(env) == before);
  EXPECT_TRUE(env.posted.constraintNames.empty());
}

// With the twin environment enabled, a relation's scenario copies follow its operands.
// Deterministic operands give a single copy. The non-deterministic s, with three copies in the
// twin, gives three copies, each living in the twin and evaluated on that scenario's value.
TEST(Relations, TwinCopiesFollowTheOperands) {
  Env env(nullptr, nullptr, true);
  env.scenarios.windowSize = 3;
  env.scenarios.scenarioCount = 10;
  TermWrapper* a = dataWrapper(env, Value(1.0));
  TermWrapper* b = dataWrapper(env, Value(2.0));
  EXPECT_EQ(env.makeRelation(Tarvik_Impl::RelationLt, a, b)->scenarioTerms.size(), 1u);

  // A term that varies over the window: one copy per active scenario.
  auto* s = new TermWrapper(&env);
  s->term = new MutableData(&env, 0, Value(0.0));
  s->term->deterministic = false;
  for (int i = 0; i < 3; ++i) s->scenarioTerms.push_back(new MutableData(env.twin.get(), 0, Value(i + 0.5)));
  env.registerWrapper(s);
  TermWrapper* r = env.makeRelation(Tarvik_Impl::RelationLeq, s, b);
  ASSERT_EQ(r->scenarioTerms.size(), 3u);
  for (Term* copy : r->scenarioTerms) EXPECT_EQ(copy->env, env.twin.get());
  // Copy 2 compares 2.5 with 2, so it reads 3 + 0.001 * (100 * sqrt(0.5) + 1), about 3.0717. Copy
  // 0 compares 0.5 with 2, which holds.
  EXPECT_EQ(r->scenarioTerms[2]->current.toDouble(), violated(0.5));  // 2.5 <= 2 broken by 0.5
  EXPECT_EQ(r->scenarioTerms[0]->current.toDouble(), 0.0);

  // Too few copies for the window: refused before building.
  env.scenarios.windowSize = 4;
  // A window of 4 but only 3 copies on s makes the call throw and print the line checked below.
  // Both the environment and the twin's composite count stay unchanged.
  const Sizes before(env);
  const std::size_t twinTerms = env.twin->composites.size();
  testing::internal::CaptureStdout();
  EXPECT_THROW(env.makeRelation(Tarvik_Impl::RelationLeq, s, b), std::runtime_error);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "3 <> 3\n");
  EXPECT_TRUE(Sizes(env) == before);
  EXPECT_EQ(env.twin->composites.size(), twinTerms);
}

// Without a violation sum, constraintViolation(false) reads 0. A sum made over no posted
// constraints is the integer 0.
TEST(ViolationSum, SumsThePostedViolationsAndSlot24ReadsSmallSumsAsZero) {
  Env env(nullptr, nullptr, false);
  EXPECT_EQ(env.constraintViolation(false), 0.0);  // no violation sum yet
  const TermWrapper* none = env.makeViolationSum();
  EXPECT_TRUE(none->term->current.isLong());
  EXPECT_EQ(none->term->current.getLong(), 0);

  TermWrapper* x = dataWrapper(env, Value(0.0));
  env.enforceLeq(x, dataWrapper(env, Value(1.0)), "");
  env.enforceNeq(x, dataWrapper(env, Value(0.0)), "");
  env.search.violationSum = env.makeViolationSum();
  // With x = 0 only the neq is broken, and it contributes the integer 3 to the sum.
  EXPECT_EQ(env.constraintViolation(false), 3.0);
  env.prepare();
  set(x, 2.0);  // both broken: leq by 1, neq no more
  env.propagate();
  // Once x = 2 the leq is broken by 1 and the neq holds, giving violated(1.0) = 3 + 0.001 * 101 =
  // 3.101.
  EXPECT_NEAR(env.constraintViolation(false), violated(1.0), 1e-12);

  // Slot 24 on a stand-in sum.
  const std::pair<double, double> reads[] = {{0.0009, 0.0}, {0.0009999, 0.0009999}, {0.0, 0.0}, {7.5, 7.5}};
  TermWrapper* stand = dataWrapper(env, Value(0.0));
  env.search.violationSum = stand;
  for (const auto& r : reads) {
    set(stand, r.first);
    EXPECT_EQ(env.constraintViolation(false), r.second) << r.first;
  }
}

// constraintViolation(true) reads the sum's scenario copy, 9, and false reads the main term, 5.
// Once scenarioCount drops to 3, the window of 3 covers every scenario and false reads the copy as
// well.
TEST(ViolationSum, Slot24ReadsTheWindowWhenAskedOrWhenItCoversEveryScenario) {
  Env env(nullptr, nullptr, true);
  TermWrapper* sum = dataWrapper(env, Value(5.0));
  // In an environment with a twin, dataWrapper gives the wrapper a scenario copy, here set apart
  // from the main value.
  sum->scenarioTerms[0]->setValue(Value(9.0));
  env.search.violationSum = sum;
  env.scenarios.windowSize = 3;
  env.scenarios.scenarioCount = 10;
  EXPECT_EQ(env.constraintViolation(true), 9.0);
  EXPECT_EQ(env.constraintViolation(false), 5.0);
  env.scenarios.scenarioCount = 3;
  EXPECT_EQ(env.constraintViolation(false), 9.0);
}

// Each objective adds one score term and one bound term. The bound is a new MutableData holding
// the target 10. Both get one scenario copy: the score's lives in the twin, and the bound's holds
// 10 too.
TEST(Objectives, ScoreAgainstANewTargetDataTerm) {
  for (const bool maximise : {false, true}) {
    SCOPED_TRACE(maximise ? "maximise" : "minimise");
    Env env(nullptr, nullptr, true);
    TermWrapper* o = dataWrapper(env, Value(12.0));
    if (maximise)
      env.addMaximizationObjective(o, Value(10.0));
    else
      env.addMinimizationObjective(o, Value(10.0));
    ASSERT_EQ(env.search.scoreTerms.size(), 1u);
    ASSERT_EQ(env.search.boundTerms.size(), 1u);
    auto* score = dynamic_cast<Binary*>(env.search.scoreTerms[0]->term);
    ASSERT_NE(score, nullptr);
    EXPECT_EQ(score->op, Binary::ObjectiveScore);
    Term* target = env.search.boundTerms[0]->term;
    ASSERT_NE(dynamic_cast<MutableData*>(target), nullptr);
    EXPECT_EQ(target->current.getDouble(), 10.0);
    // ObjectiveScore takes (objective, target) when minimising and (target, objective) when
    // maximising. That is why 12 against 10 scores above 1 in the first case and below 0 in the
    // second.
    EXPECT_EQ(score->operands[0], maximise ? target : o->term);
    EXPECT_EQ(score->operands[1], maximise ? o->term : target);
    // 12 against 10: worse than the target when minimising, better when maximising.
    if (maximise) {
      EXPECT_LT(score->current.toDouble(), 0.0);
    } else {
      EXPECT_GT(score->current.toDouble(), 1.0);
    }
    ASSERT_EQ(env.search.scoreTerms[0]->scenarioTerms.size(), 1u);
    ASSERT_EQ(env.search.boundTerms[0]->scenarioTerms.size(), 1u);
    EXPECT_EQ(env.search.scoreTerms[0]->scenarioTerms[0]->env, env.twin.get());
    EXPECT_EQ(env.search.boundTerms[0]->scenarioTerms[0]->current.getDouble(), 10.0);
  }
}

// An objective term marked non-deterministic is refused with this message before anything is
// built: the sizes and both objective lists stay unchanged.
TEST(Objectives, FluctuatingObjectiveIsRefusedBeforeBuilding) {
  Env env(nullptr, nullptr, true);
  TermWrapper* o = dataWrapper(env, Value(1.0));
  o->term->deterministic = false;
  const Sizes before(env);
  try {
    env.addMinimizationObjective(o, Value(0.0));
    ADD_FAILURE() << "accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "Optimizing a term that fluctuates over different futures. Please use an aggregated term as "
              "optimization target\n");
  }
  EXPECT_TRUE(Sizes(env) == before);
  EXPECT_TRUE(env.search.scoreTerms.empty());
  EXPECT_TRUE(env.search.boundTerms.empty());
}

}  // namespace
