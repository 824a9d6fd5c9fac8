// Operator builders (plain and stochastic environments), wrapped constants
// and dereference terms.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/binary.h"
#include "core/env.h"
#include "core/operators.h"
#include "core/unary.h"

#include "tests/cpp/fixtures.h"

namespace {

using test_fixtures::messageOf;

using DataStructures::Value;
using Tarvik_Impl::Binary;
using Tarvik_Impl::ConstantData;
using Tarvik_Impl::Deref;
using Tarvik_Impl::Env;
using Tarvik_Impl::MutableData;
using Tarvik_Impl::ReferenceTerm;
using Tarvik_Impl::Term;
using Tarvik_Impl::TermWrapper;
using Tarvik_Impl::Unary;

// An operand that is the same in every scenario: one copy in the twin.
TermWrapper* single(Env& env, Value v) {
  // Builds a main MutableData and, only when a twin exists, exactly one twin copy; the builders
  // treat a single copy as shared by every scenario, using index 0 for all of them.
  auto* w = new TermWrapper(&env);
  w->term = new MutableData(&env, 0, v);
  if (env.twin) w->scenarioTerms.push_back(new MutableData(env.twin.get(), 0, v));
  return w;
}

// The tests below rely on copy i of such a wrapper holding base + i, so stochastic(env, 3, 10)
// gives 10, 11 and 12.
TermWrapper* stochastic(Env& env, int n, long base) { return test_fixtures::stochasticWrapper(env, n, base); }

// Everything a builder could add to an environment and its twin.
struct Snapshot {
  // Six counters per environment: the main one first, then the twin's when there is one, so 6 or
  // 12 entries in all; index 2 is the main environment's ownedObjects count.
  std::vector<std::size_t> sizes;
  explicit Snapshot(const Env& env) {
    // A plain environment has a null twin, which is skipped rather than read.
    for (const Env* e : std::initializer_list<const Env*>{&env, env.twin.get()}) {
      if (e == nullptr) continue;
      sizes.insert(sizes.end(), {e->composites.size(), e->dataTerms.size(), e->ownedObjects.size(),
                                 e->scenarios.levelZeroWrappers.size(), e->scenarios.fullWindowWrappers.size(),
                                 e->scenarios.twinOrigin.size()});
    }
  }
  // The whole vector is compared, so growth in any registry of either environment counts as a
  // change.
  bool operator==(const Snapshot& o) const { return sizes == o.sizes; }
};

// Yields nullptr when the term is not a Binary, which the ASSERT_NE checks turn into a failure on
// the term's kind.
Binary* asBinary(Term* t) { return dynamic_cast<Binary*>(t); }

// ---- Plain environment ----

TEST(BinaryOp, PlainEnvironmentBuildsOneTermAndRegistersNothing) {
  // The false flag gives this environment no twin, so `single` adds no scenario copies and the
  // builders below can register nothing in the scenario tables.
  Env env(nullptr, nullptr, false);
  TermWrapper* x = single(env, Value(7L));
  TermWrapper* y = single(env, Value(2L));
  TermWrapper* d = Tarvik_Impl::binaryOp(Binary::Difference, x, y);
  Binary* t = asBinary(d->term);
  ASSERT_NE(t, nullptr);
  // Difference has code 0; the error cases below pass the bare 0 for the same operator.
  EXPECT_EQ(t->op, 0);
  EXPECT_EQ(t->operands, (std::vector<Term*>{x->term, y->term}));
  // The value is computed while the term is built: 7 - 2 = 5, with no propagate call.
  EXPECT_EQ(t->current.toLong(), 5);
  EXPECT_EQ(t->level, 1);
  EXPECT_TRUE(d->scenarioTerms.empty());
  EXPECT_EQ(d->env, &env);
  // The builder appends the new wrapper to the environment's ownedObjects.
  EXPECT_EQ(env.ownedObjects.back(), d);

  // Levels stack; a non-deterministic operand makes the result so.
  x->term->deterministic = false;
  // q is deterministic even though x was just marked otherwise, because the flag is taken from the
  // direct operands when a term is built and d was built earlier; its level is one above d's 1.
  TermWrapper* q = Tarvik_Impl::binaryOpConstRight(Binary::Quotient, d, Value(2L));
  EXPECT_EQ(q->term->level, 2);
  EXPECT_TRUE(q->term->deterministic);
  // The level is one above the higher operand (q at 2), and x's cleared flag now carries into the
  // result.
  TermWrapper* e = Tarvik_Impl::binaryOp(Binary::Equal, x, q);
  EXPECT_FALSE(e->term->deterministic);
  EXPECT_EQ(e->term->level, 3);
  EXPECT_TRUE(env.scenarios.levelZeroWrappers.empty());
  EXPECT_TRUE(env.scenarios.twinOrigin.empty());
}

TEST(BinaryOp, ConstantFormsPutTheConstantOnItsSide) {
  Env env(nullptr, nullptr, false);
  TermWrapper* x = single(env, Value(3L));
  // The constant goes on the right: 3 - 1.5 = 1.5, a double.
  Binary* right = asBinary(Tarvik_Impl::binaryOpConstRight(Binary::Difference, x, Value(1.5))->term);
  // The constant goes on the left: 5 - 3 = 2, held as a ConstantData in operand 0 while x's own
  // term stays operand 1.
  Binary* left = asBinary(Tarvik_Impl::binaryOpConstLeft(Binary::Difference, Value(5L), x)->term);
  EXPECT_DOUBLE_EQ(right->current.toDouble(), 1.5);
  EXPECT_EQ(left->current.toLong(), 2);
  ASSERT_NE(dynamic_cast<ConstantData*>(left->operands[0]), nullptr);
  EXPECT_EQ(left->operands[1], x->term);
  // The constant keeps its flag.
  Value undefinedOne(1L);
  undefinedOne.undefined = 1;
  // The undefined flag set on the constant shows up in the computed result.
  EXPECT_EQ(Tarvik_Impl::binaryOpConstRight(Binary::Difference, x, undefinedOne)->term->current.undefined, 1);
}

TEST(BinaryOp, OperandWithoutTermGivesAnEmptyWrapper) {
  // The true flag gives this environment a twin, so the empty results show that the builders skip
  // twin work when an operand has no term.
  Env env(nullptr, nullptr, true);
  TermWrapper* x = single(env, Value(1L));
  auto* empty = new TermWrapper(&env);
  const Snapshot before(env);
  const std::vector<TermWrapper*> results = {
      Tarvik_Impl::binaryOp(0, empty, x),
      Tarvik_Impl::binaryOp(0, x, empty),
      Tarvik_Impl::binaryOpConstRight(0, empty, Value(1L)),
      Tarvik_Impl::binaryOpConstLeft(0, Value(1L), empty),
      Tarvik_Impl::unaryOp(Unary::Negation, empty),
  };
  for (TermWrapper* w : results) {
    EXPECT_EQ(w->term, nullptr);
    EXPECT_TRUE(w->scenarioTerms.empty());
    EXPECT_EQ(w->env, &env);
  }
  EXPECT_EQ(env.composites.size(), 0u);
  EXPECT_EQ(env.twin->composites.size(), 0u);
  // Each of the five calls adds only its returned wrapper to ownedObjects, and no term in either
  // environment.
  EXPECT_EQ(env.ownedObjects.size(), before.sizes[2] + results.size());
}

// ---- Stochastic environment ----

TEST(BinaryOp, StochasticPairingsBuildMatchingTwinCopies) {
  struct Case {
    int left, right;  // scenario copies of each operand
  };
  // Each pairing sets the number of scenario copies for the two operands; an operand with 1 copy
  // is shared across the other's scenarios.
  for (const Case c : {Case{1, 1}, Case{5, 1}, Case{1, 5}, Case{5, 5}}) {
    Env env(nullptr, nullptr, true);
    Env* twin = env.twin.get();
    TermWrapper* a = c.left == 1 ? single(env, Value(100L)) : stochastic(env, c.left, 100);
    TermWrapper* b = c.right == 1 ? single(env, Value(10L)) : stochastic(env, c.right, 10);
    TermWrapper* w = Tarvik_Impl::binaryOp(Binary::Difference, a, b);
    // The result has as many copies as the larger operand, for example 5 for the {1, 5} case.
    const std::size_t n = static_cast<std::size_t>(std::max(c.left, c.right));
    ASSERT_EQ(w->scenarioTerms.size(), n) << c.left << "/" << c.right;
    // The result is deterministic only when neither operand has more than one copy.
    EXPECT_EQ(w->term->deterministic, c.left == 1 && c.right == 1);
    for (std::size_t i = 0; i < n; ++i) {
      Binary* copy = asBinary(w->scenarioTerms[i]);
      ASSERT_NE(copy, nullptr);
      EXPECT_EQ(copy->env, twin);
      EXPECT_EQ(copy->op, Binary::Difference);
      EXPECT_EQ(copy->operands[0], a->scenarioTerms[c.left == 1 ? 0 : i]);
      EXPECT_EQ(copy->operands[1], b->scenarioTerms[c.right == 1 ? 0 : i]);
      EXPECT_EQ(copy->current.toLong(), copy->operands[0]->current.toLong() - copy->operands[1]->current.toLong());
      // twinOrigin maps each twin copy back to the main term and its scenario index.
      const auto origin = env.scenarios.twinOrigin.at(copy);
      EXPECT_EQ(origin.first, w->term);
      EXPECT_EQ(origin.second, static_cast<int>(i));
    }
    // The result wrapper is registered in levelZeroWrappers exactly once, not once per copy.
    EXPECT_EQ(std::count(env.scenarios.levelZeroWrappers.begin(), env.scenarios.levelZeroWrappers.end(), w), 1);
    EXPECT_EQ(twin->composites.size(), n);

    // The copies evaluate in the twin.
    twin->prepare();
    a->scenarioTerms.back()->setValue(Value(1000L));
    twin->propagate();
    EXPECT_EQ(w->scenarioTerms.back()->current.toLong(), 1000 - b->scenarioTerms.back()->current.toLong());
  }
}

// The constant gets one twin copy, which is shared as operand 0 of every scenario copy.
TEST(BinaryOp, ConstantOnTheLeftSharesOneTwinCopyAndIsRegisteredOnce) {
  Env env(nullptr, nullptr, true);
  TermWrapper* s = stochastic(env, 4, 1);
  TermWrapper* w = Tarvik_Impl::binaryOpConstLeft(Binary::Difference, Value(5L), s);
  auto* main = asBinary(w->term);
  auto* constant = dynamic_cast<ConstantData*>(main->operands[0]);
  ASSERT_NE(constant, nullptr);
  EXPECT_EQ(constant->current.toLong(), 5);
  ASSERT_EQ(w->scenarioTerms.size(), 4u);
  Term* twinConstant = asBinary(w->scenarioTerms[0])->operands[0];
  EXPECT_EQ(twinConstant->env, env.twin.get());
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(asBinary(w->scenarioTerms[i])->operands[0], twinConstant);
    // With stochastic values 1 to 4 the copies hold 5 - 1 = 4 down to 5 - 4 = 1.
    EXPECT_EQ(w->scenarioTerms[i]->current.toLong(), 5 - (1 + static_cast<long>(i)));
  }
  EXPECT_EQ(std::count(env.scenarios.levelZeroWrappers.begin(), env.scenarios.levelZeroWrappers.end(), w), 1);
  EXPECT_EQ(env.scenarios.levelZeroWrappers.size(), 1u);  // the constant's own wrapper is not registered
  // Only the four Binary copies are in twinOrigin, so the shared twin constant is not added there.
  EXPECT_EQ(env.scenarios.twinOrigin.size(), 4u);
}

// Every misuse must throw its message before either environment changes; the snapshots taken
// around each call check both environments.
TEST(BuilderErrors, MisuseThrowsTheMessageAndBuildsNothing) {
  Env env(nullptr, nullptr, true);
  Env other(nullptr, nullptr, true);
  TermWrapper* x = single(env, Value(1L));
  TermWrapper* s5 = stochastic(env, 5, 0);
  TermWrapper* s4 = stochastic(env, 4, 0);
  TermWrapper* foreign = single(other, Value(1L));
  auto* bare = new TermWrapper(&env);  // no copies in the twin
  bare->term = new MutableData(&env, 0, Value(2L));

  const std::string twoEnvs = "Created operator on two terms that do not belong to the same enviornment.\n";
  const std::string differing = "Error in TermWrapper: Terms execute differing numbers of scenarios\n";
  // noCopies is the case of a wrapper that has a main term but no twin copy inside an environment
  // that has a twin.
  const std::string noCopies = "No scenario terms!\n";
  struct Case {
    std::function<void()> call;
    std::string message;
  };
  // The env check comes first whatever the operator; case two uses code 14 with a foreign left
  // operand. A 5-copy and a 4-copy operand cannot be paired.
  const std::vector<Case> cases = {
      {[&] { Tarvik_Impl::binaryOp(0, x, foreign); }, twoEnvs},
      {[&] { Tarvik_Impl::binaryOp(14, foreign, s5); }, twoEnvs},
      {[&] { Tarvik_Impl::binaryOp(0, s5, s4); }, differing},
      {[&] { Tarvik_Impl::binaryOp(0, bare, x); }, noCopies},
      {[&] { Tarvik_Impl::binaryOp(0, x, bare); }, noCopies},
      {[&] { Tarvik_Impl::binaryOpConstRight(0, bare, Value(1L)); }, noCopies},
      {[&] { Tarvik_Impl::binaryOpConstLeft(0, Value(1L), bare); }, noCopies},
      {[&] { Tarvik_Impl::unaryOp(Unary::Log, bare); }, noCopies},
      {[&] { Tarvik_Impl::wrapperSqrt(bare); }, noCopies},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Snapshot before(env), beforeOther(other);
    EXPECT_EQ(messageOf(cases[i].call), cases[i].message) << "case " << i;
    EXPECT_TRUE(Snapshot(env) == before) << "case " << i;
    EXPECT_TRUE(Snapshot(other) == beforeOther) << "case " << i;
  }
  // Both environments still work.
  EXPECT_EQ(Tarvik_Impl::binaryOp(0, s5, x)->scenarioTerms.size(), 5u);
  EXPECT_EQ(Tarvik_Impl::binaryOp(0, foreign, foreign)->term->current.toLong(), 0);
}

// Two environments are refused even when neither has a twin.
TEST(BuilderErrors, PlainEnvironmentsOfTwoOperandsAreRefusedToo) {
  Env a(nullptr, nullptr, false);
  Env b(nullptr, nullptr, false);
  TermWrapper* x = single(a, Value(1L));
  TermWrapper* y = single(b, Value(1L));
  const Snapshot before(a), beforeB(b);
  EXPECT_EQ(messageOf([&] { Tarvik_Impl::binaryOp(Binary::Power, x, y); }),
            "Created operator on two terms that do not belong to the same enviornment.\n");
  EXPECT_TRUE(Snapshot(a) == before);
  EXPECT_TRUE(Snapshot(b) == beforeB);
}

TEST(UnaryOp, CopiesFollowTheOperandsScenarioTermsAndShortcutsMatch) {
  Env env(nullptr, nullptr, true);
  TermWrapper* s = stochastic(env, 3, 4);
  // Each copy squares the matching operand copy: 4², 5² and 6², that is 16, 25 and 36.
  TermWrapper* w = Tarvik_Impl::unaryOp(Unary::Square, s);
  ASSERT_EQ(w->scenarioTerms.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    auto* copy = dynamic_cast<Unary*>(w->scenarioTerms[i]);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->env, env.twin.get());
    EXPECT_EQ(copy->operands[0], s->scenarioTerms[i]);
    EXPECT_EQ(copy->current.toLong(), (4 + static_cast<long>(i)) * (4 + static_cast<long>(i)));
  }
  EXPECT_FALSE(w->term->deterministic);
  EXPECT_EQ(env.scenarios.twinOrigin.at(w->scenarioTerms[2]).second, 2);

  struct Shortcut {
    // Each shortcut takes a wrapper and must build the same Unary as unaryOp with its code, in the
    // main term and in every copy.
    TermWrapper* (*build)(TermWrapper*);
    int code;
  };
  for (const Shortcut sc : {Shortcut{Tarvik_Impl::wrapperLog, Unary::Log},
                            Shortcut{Tarvik_Impl::wrapperSqrt, Unary::SquareRoot},
                            Shortcut{Tarvik_Impl::wrapperPositivePart, Unary::PositivePart}}) {
    TermWrapper* viaShortcut = sc.build(s);
    TermWrapper* viaCode = Tarvik_Impl::unaryOp(sc.code, s);
    EXPECT_EQ(dynamic_cast<Unary*>(viaShortcut->term)->function, sc.code);
    ASSERT_EQ(viaShortcut->scenarioTerms.size(), viaCode->scenarioTerms.size());
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(dynamic_cast<Unary*>(viaShortcut->scenarioTerms[i])->function, sc.code);
      EXPECT_EQ(viaShortcut->scenarioTerms[i]->current.toDouble(), viaCode->scenarioTerms[i]->current.toDouble());
    }
  }
}

TEST(UnaryOp, PlainEnvironmentHasNoCopies) {
  Env env(nullptr, nullptr, false);
  TermWrapper* x = single(env, Value(-3.0));
  // The positive part of -3 is 0; with no twin there are no copies, and the level is one above the
  // data term.
  TermWrapper* w = Tarvik_Impl::wrapperPositivePart(x);
  EXPECT_TRUE(w->scenarioTerms.empty());
  EXPECT_EQ(w->term->level, 1);
  EXPECT_DOUBLE_EQ(w->term->current.toDouble(), 0.0);
}

// makeConstant adds a twin copy and a levelZeroWrappers entry only when the environment has a
// twin; compare the constant built by binaryOpConstLeft, whose wrapper is not registered.
TEST(MakeConstant, OneTwinCopyAndRegisteredOnlyWithATwin) {
  Env plain(nullptr, nullptr, false);
  TermWrapper* c = Tarvik_Impl::makeConstant(&plain, Value(2.5));
  ASSERT_NE(dynamic_cast<ConstantData*>(c->term), nullptr);
  EXPECT_EQ(c->getValue().toDouble(), 2.5);
  EXPECT_TRUE(c->scenarioTerms.empty());

  Env env(nullptr, nullptr, true);
  Value undefinedTrue(true);
  undefinedTrue.undefined = 1;
  // The twin copy carries both the value and its undefined flag.
  TermWrapper* s = Tarvik_Impl::makeConstant(&env, undefinedTrue);
  ASSERT_EQ(s->scenarioTerms.size(), 1u);
  EXPECT_EQ(s->scenarioTerms[0]->env, env.twin.get());
  EXPECT_EQ(s->scenarioTerms[0]->current.undefined, 1);
  EXPECT_TRUE(s->scenarioTerms[0]->current.getBool());
  EXPECT_EQ(env.scenarios.twinOrigin.at(s->scenarioTerms[0]).first, s->term);
  EXPECT_EQ(env.scenarios.levelZeroWrappers.size(), 1u);
}

// ---- Deref ----

struct DerefFixture : ::testing::Test {
  // A plain environment: ref designates a, d reads through ref, and user negates d, so the tests
  // can see whether d's changes reach a parent.
  Env env{nullptr, nullptr, false};
  TermWrapper* a = single(env, Value(1L));
  TermWrapper* b = single(env, Value(2.5));
  ReferenceTerm* ref = new ReferenceTerm(&env, 0, 0, a);
  Deref* d = new Deref(&env, ref, true, 3, 0);
  Unary* user = new Unary(&env, Unary::Negation, d);
};

TEST_F(DerefFixture, BuiltOverTheDesignatedTerm) {
  // The designated wrapper's term comes first and the reference second, and d links itself as a
  // parent of both.
  EXPECT_EQ(d->operands, (std::vector<Term*>{a->term, ref}));
  EXPECT_EQ(d->designated, a);
  // A Deref in the main environment has scenario -1; only a twin copy gets a scenario index.
  EXPECT_EQ(d->scenario, -1);
  EXPECT_EQ(d->level, 4);  // above the bound 3 (the reference is at 1)
  EXPECT_EQ(d->aggregationLevel, 0);
  EXPECT_EQ(d->current.toLong(), 1);
  EXPECT_EQ(d->previous.toLong(), 1);
  EXPECT_EQ(a->term->parents.count, 1);
  EXPECT_EQ(ref->parents.count, 1);
  // The third constructor argument sets the deterministic flag.
  EXPECT_FALSE((new Deref(&env, ref, false, 0, 2))->deterministic);
}

TEST_F(DerefFixture, FollowsAReferenceChange) {
  // prepare, then a change, then propagate: the order used for every reference change in these
  // tests.
  env.prepare();
  ref->toggleChangeFlag(b);
  env.propagate();
  EXPECT_EQ(d->designated, b);
  EXPECT_DOUBLE_EQ(d->current.toDouble(), 2.5);
  EXPECT_DOUBLE_EQ(user->current.toDouble(), -2.5);
  EXPECT_EQ(a->term->parents.count, 0);
  EXPECT_EQ(b->term->parents.count, 1);
  // A no longer reaches it; B does.
  a->term->setValue(Value(50L));
  EXPECT_EQ(env.dirtyHeap.size(), 0);
  b->term->setValue(Value(7L));
  env.propagate();
  EXPECT_EQ(d->current.toLong(), 7);
  EXPECT_EQ(user->current.toLong(), -7);
}

// recompute is called directly, with no propagate, to read the flag at once.
TEST_F(DerefFixture, UndefinedReferenceMakesTheValueUndefined) {
  ref->current.undefined = 1;
  d->recompute();
  EXPECT_EQ(d->current.undefined, 1);
  // The value from a is kept; only the undefined flag shows that the reference is unusable.
  EXPECT_EQ(d->current.toLong(), 1);
  ref->current.undefined = 0;
  d->recompute();
  EXPECT_EQ(d->current.undefined, 0);
}

TEST_F(DerefFixture, ReattachedAfterFreezingFollowsMovesMadeMeanwhile) {
  env.prepare();
  // While detached, d hears nothing, so the move to b is missed and b gains no parent.
  d->detachOperands();
  ref->toggleChangeFlag(b);  // unheard
  env.propagate();
  EXPECT_EQ(d->current.toLong(), 1);
  EXPECT_EQ(b->term->parents.count, 0);
  // Attaching again and propagating makes d follow the target chosen in the meantime and move its
  // link from a to b.
  d->attachOperands();
  env.propagate();
  EXPECT_EQ(d->refreshState, Tarvik_Impl::Composite::RefreshState::normal);
  EXPECT_DOUBLE_EQ(d->current.toDouble(), 2.5);
  EXPECT_EQ(a->term->parents.count, 0);
  EXPECT_EQ(b->term->parents.count, 1);
  EXPECT_DOUBLE_EQ(user->current.toDouble(), -2.5);
}

TEST_F(DerefFixture, ReferenceToAWrapperWithoutTermIsUndefinedNotAnError) {
  auto* empty = new TermWrapper(&env);
  env.prepare();
  // A target without a term gives an undefined value and no throw; d keeps its link to a until a
  // usable target comes.
  ref->toggleChangeFlag(empty);
  EXPECT_NO_THROW(env.propagate());
  EXPECT_EQ(d->current.undefined, 1);
  EXPECT_EQ(d->operands[0], a->term);  // keeps its last link
  ref->toggleChangeFlag(b);
  env.propagate();
  EXPECT_EQ(d->current.undefined, 0);
  EXPECT_DOUBLE_EQ(d->current.toDouble(), 2.5);
}

TEST(DerefTwin, ScenarioCopyReadsThatScenarioTerm) {
  Env env(nullptr, nullptr, true);
  Env* twin = env.twin.get();
  TermWrapper* s = stochastic(env, 3, 10);
  auto* ref = new ReferenceTerm(twin, 0, 0, s);
  // The sixth argument is the scenario index, so the copy reads s->scenarioTerms[1], which holds
  // 10 + 1 = 11.
  auto* copy = new Deref(twin, ref, false, 0, 0, 1);
  EXPECT_EQ(copy->scenario, 1);
  EXPECT_EQ(copy->operands[0], s->scenarioTerms[1]);
  EXPECT_EQ(copy->current.toLong(), 11);
  EXPECT_EQ(s->term->parents.count, 0);  // nothing links into the main environment

  // A wrapper with a single copy serves every scenario.
  TermWrapper* x = single(env, Value(4L));
  twin->prepare();
  // x has one copy, so scenario 1 reads index 0, the copy every scenario shares.
  ref->toggleChangeFlag(x);
  twin->propagate();
  EXPECT_EQ(copy->operands[0], x->scenarioTerms[0]);
  EXPECT_EQ(copy->current.toLong(), 4);
}

// All three constructions must throw before anything is registered: a reference to an empty
// wrapper, scenario 7 of a wrapper with 3 copies, and a null reference.
TEST(DerefErrors, NoDesignatedTermIsRefusedBeforeAnythingIsBuilt) {
  Env env(nullptr, nullptr, true);
  auto* empty = new TermWrapper(&env);
  auto* ref = new ReferenceTerm(&env, 0, 0, empty);
  TermWrapper* s = stochastic(env, 3, 0);
  auto* twinRef = new ReferenceTerm(env.twin.get(), 0, 0, s);
  const Snapshot before(env);
  EXPECT_THROW(new Deref(&env, ref, true, 0, 0), std::runtime_error);
  EXPECT_THROW(new Deref(env.twin.get(), twinRef, true, 0, 0, 7), std::runtime_error);
  EXPECT_THROW(new Deref(&env, nullptr, true, 0, 0), std::runtime_error);
  // The snapshot also covers the twin, so the twin Deref built nothing either.
  EXPECT_TRUE(Snapshot(env) == before);
}

}  // namespace
