// Collection terms (sum, product, minimum, conjunction, disjunction) and the
// builders that wrap them, with their copies in the twin environment.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/collection_builders.h"
#include "core/collections.h"
#include "core/env.h"
#include "fixtures.h"

namespace {

using DataStructures::Value;
using Tarvik_Impl::AndTerm;
using Tarvik_Impl::Collection;
using Tarvik_Impl::ConstantData;
using Tarvik_Impl::Env;
using Tarvik_Impl::MinTerm;
using Tarvik_Impl::MutableData;
using Tarvik_Impl::OrTerm;
using Tarvik_Impl::Prod;
using Tarvik_Impl::Sum;
using Tarvik_Impl::Term;
using Tarvik_Impl::TermWrapper;

using test_fixtures::expectSame;
using test_fixtures::leavesOf;
using test_fixtures::terms;
using test_fixtures::undefinedValue;

// ---------------------------------------------------------------------------
// Incremental and full evaluation agree.

enum class Kind { Sum, Prod, Min, And, Or };

// gtest looks up PrintTo through argument-dependent lookup, so parameters print as these names.
// The array is indexed by the enum's underlying value, so its order must match the declaration
// order of Kind.
void PrintTo(Kind kind, std::ostream* os) {
  static const char* const names[] = {"Sum", "Prod", "Min", "And", "Or"};
  *os << names[static_cast<int>(kind)];
}

// Makes a new collection of the given kind over the operands in the given order, so operand i sits
// at position i. The trailing nullptr is reached only for a value outside the five enumerators.
Collection* build(Kind kind, Env* env, const std::vector<Term*>& operands) {
  switch (kind) {
    case Kind::Sum: return new Sum(env, operands);
    case Kind::Prod: return new Prod(env, operands);
    case Kind::Min: return new MinTerm(env, operands);
    case Kind::And: return new AndTerm(env, operands);
    case Kind::Or: return new OrTerm(env, operands);
  }
  return nullptr;
}

// Leaf values whose kind and undefined flag depend on the number only, so
// that ties between operands cannot make a full and an incremental pass
// disagree on either. Sums and minima use quarters and halves (exact in
// binary); products use signed powers of two, zero and a tiny factor.
Value draw(Kind kind, std::mt19937& g) {
  // Each branch maps the drawn integer k to exactly one number, kind and flag. Two draws with
  // equal numbers are therefore indistinguishable, so a tie can never split the result between
  // passes.
  switch (kind) {
    case Kind::Sum: {
      // Quarter steps from -10 to 10: k = 8 gives the integer 2, k = 6 gives the real 1.5, and k =
      // -14 gives -3.5, flagged undefined because 7 divides it.
      const int k = std::uniform_int_distribution<int>(-40, 40)(g);
      Value v = (k % 4 == 0) ? Value(static_cast<long>(k / 4)) : Value(k / 4.0);
      if (k % 7 == 0) v.undefined = 1;
      return v;
    }
    case Kind::Prod: {
      // k = 0 gives zero and k = 1 gives the tiny factor; k = 2..15 give ±2^e. For example, k = 5
      // gives e = -2, which is -0.25. Only k = 2 and k = 3, that is ±0.125, carry the undefined
      // flag.
      const int k = std::uniform_int_distribution<int>(0, 15)(g);
      if (k == 0) return Value(0.0);
      if (k == 1) return Value(5e-8);
      const int e = k / 2 - 4;  // -3 .. 3
      Value v((k % 2 == 0 ? 1.0 : -1.0) * std::ldexp(1.0, e));
      if (e == -3) v.undefined = 1;
      return v;
    }
    case Kind::Min: {
      // Half steps from -15 to 15. Every multiple of 5 is undefined, for example k = -10, which
      // gives the integer -5.
      const int k = std::uniform_int_distribution<int>(-30, 30)(g);
      Value v = (k % 2 == 0) ? Value(static_cast<long>(k / 2)) : Value(k / 2.0);
      if (k % 5 == 0) v.undefined = 1;
      return v;
    }
    case Kind::And:
    case Kind::Or: {
      // Mixes integers, reals and booleans, defined and undefined, with true and false readings.
      // The index range 0..6 matches the seven entries.
      static const Value choices[] = {Value(0L), Value(1L), undefinedValue(Value(2L)), undefinedValue(Value(0.0)),
                                      Value(0.5), Value(true), Value(false)};
      return choices[std::uniform_int_distribution<int>(0, 6)(g)];
    }
  }
  return Value();
}

// What a full pass over the active operands gives, computed from scratch.
Value bruteForce(Kind kind, const Collection& c) {
  // Gathers the active operands in position order. A leaf that sits at two active positions is
  // counted twice, exactly as the collection must count it.
  std::vector<const Value*> active;
  for (int p = 0; p < static_cast<int>(c.operands.size()); ++p)
    if (c.activeOperands.contains(p)) active.push_back(&c.operands[p]->current);
  // The result's undefined flag and real kind follow from any single active operand having them.
  bool anyUndefined = false, anyReal = false;
  for (const Value* v : active) {
    anyUndefined |= v->undefined == 1;
    anyReal |= v->isDouble();
  }
  switch (kind) {
    case Kind::Sum: {
      double s = 0;
      // The drawn values are small multiples of 1/4, so the double total is exact and converting
      // it back to long loses nothing.
      for (const Value* v : active) s += v->toDouble();
      Value r = anyReal ? Value(s) : Value(static_cast<long>(s));
      r.undefined = anyUndefined ? 1 : 0;
      return r;
    }
    case Kind::Prod: {
      double prod = 1;
      for (const Value* v : active) {
        // Any factor with magnitude below 1e-8 makes the whole product a defined integer zero,
        // even when other factors are undefined.
        if (std::fabs(v->toDouble()) < 1e-8) return Value(0L);
        prod *= v->toDouble();
      }
      Value r = anyReal ? Value(prod) : Value(static_cast<long>(prod));
      r.undefined = anyUndefined ? 1 : 0;
      return r;
    }
    case Kind::Min: {
      // With no active operand the minimum is 1e20 flagged undefined.
      if (active.empty()) return undefinedValue(Value(1e20));
      const Value* best = active[0];
      // Strict less-than keeps the first operand met among equal values. Ties in draw share their
      // flag and kind, so which one is kept does not matter here.
      for (const Value* v : active)
        if (v->toDouble() < best->toDouble()) best = v;
      return *best;
    }
    case Kind::And:
      // The And and Or results are always defined, whatever flags the operands carry.
      for (const Value* v : active)
        if (!v->toBool()) return Value(false);
      return Value(true);
    case Kind::Or:
      for (const Value* v : active)
        if (v->toBool()) return Value(true);
      return Value(false);
  }
  return Value();
}

// Value-parameterised fixture. Each instantiation runs the random comparison for one Kind.
class RandomAgreement : public ::testing::TestWithParam<Kind> {};

// Random single and double leaf changes, a leaf set twice before one
// propagation, membership changes and freeze/unfreeze cycles. After each step
// the incrementally kept term must equal a forced full pass of a twin term
// over the same operands and active set, and that must equal the value
// computed from scratch.
TEST_P(RandomAgreement, IncrementalEqualsFullPass) {
  const Kind kind = GetParam();
  // Two sizes; the seed depends on the size, so each run replays the same sequence.
  for (const int leafCount : {10, 31}) {
    std::mt19937 g(1234 + leafCount);
    Env env(nullptr, nullptr, false);
    std::vector<Value> start;
    for (int i = 0; i < leafCount; ++i) start.push_back(draw(kind, g));
    std::vector<MutableData*> leaves = leavesOf(env, start);
    std::vector<Term*> operands = terms(leaves);
    // Positions total leafCount + 2, and leaves 0 and 3 each sit at two positions. This exercises
    // duplicate operands in both the value and the link count.
    operands.push_back(leaves[0]);  // one leaf at two positions
    operands.push_back(leaves[3]);
    // Both collections see the same operands. inc is maintained by env's propagation, while full
    // is recomputed by a forced update after each step.
    Collection* inc = build(kind, &env, operands);
    Collection* full = build(kind, &env, operands);
    // prepare must run after the terms are built and before any change is made.
    env.prepare();
    const int n = static_cast<int>(operands.size());
    // op picks which of ten operations randomStep performs, and position picks any operand slot,
    // duplicates included.
    std::uniform_int_distribution<int> leaf(0, leafCount - 1), position(0, n - 1), op(0, 9);

    // Redraws until the new value differs in number by at least 1e-8 from the leaf's current
    // value.
    auto setLeaf = [&](int i) {
      Value v = draw(kind, g);
      // A value that only differs in flag or kind is not propagated by design.
      while (std::fabs(v.toDouble() - leaves[i]->current.toDouble()) < 1e-8) v = draw(kind, g);
      leaves[i]->setValue(v);
    };
    auto membership = [&](int p, bool join) {
      // Membership changes go to both collections so their active sets stay identical.
      for (Collection* c : {inc, full}) join ? c->activate(p) : c->deactivate(p);
    };

    for (int step = 0; step < 3000; ++step) {
      const int o = op(g);
      SCOPED_TRACE("leaves " + std::to_string(leafCount) + ", step " + std::to_string(step) + ", operation " +
                   std::to_string(o));
      // The lambdas supply a random leaf index, the leaf setter and a random membership change at
      // a random position.
      test_fixtures::randomStep(
          o, step, *inc, [&] { return leaf(g); }, setLeaf, [&](bool join) { membership(position(g), join); });
      // Every 50th step uses a full propagation instead of the incremental one, so both paths are
      // compared against the same references.
      if (step % 50 == 49)
        env.propagateFull();
      else
        env.propagate();
      // Forcing a full pass gives the reference value without relying on which changes were heard.
      full->update(true);
      // A product keeps the real kind of a divided-out factor until its next
      // full pass; number and flag agree all the same.
      const bool product = kind == Kind::Prod;
      // For products the numbers may differ by 1e-12 and the kind is not compared. Every other
      // kind must match exactly.
      expectSame(full->current, inc->current, product ? 1e-12 : 0.0, !product);
      expectSame(bruteForce(kind, *full), full->current, product ? 1e-12 : 0.0);
      // Every active operand is linked exactly once, and nothing else is.
      for (int i = 0; i < leafCount; ++i) {
        int links = 0;
        // Counts the active positions of leaf i in inc. The factor 2 in the assertion reflects
        // that full links the same positions as inc, so each active position yields two parents.
        for (int p = 0; p < n; ++p) links += (operands[p] == leaves[i] && inc->activeOperands.contains(p)) ? 1 : 0;
        ASSERT_EQ(2 * links, leaves[i]->parents.count) << "leaf " << i;
      }
      // Stops at the first failing step so the scoped trace names the earliest divergence.
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// Reuses PrintTo, so the instantiated tests are named after the kind, such as
// Collections/RandomAgreement.IncrementalEqualsFullPass/Sum.
std::string kindName(const ::testing::TestParamInfo<Kind>& info) { return ::testing::PrintToString(info.param); }

INSTANTIATE_TEST_SUITE_P(Collections, RandomAgreement,
                         ::testing::Values(Kind::Sum, Kind::Prod, Kind::Min, Kind::And, Kind::Or), kindName);

// ---------------------------------------------------------------------------
// Edge cases, one scenario per row: leaves, a collection over them, steps
// (each followed by a propagation) and the value expected after the last.

struct Scenario {
  // Also used as the test name suffix, so it must be unique and contain only identifier
  // characters.
  const char* name;
  Kind kind;
  std::vector<Value> leaves;
  // May be empty, in which case only prepare and one propagation run.
  std::function<void(std::vector<MutableData*>&, Collection&)> steps;
  // Compared with a tolerance of 1e-15 after the final propagation.
  Value expected;
  // The position expected to decide a Min, And or Or result. -1 marks rows where no operand
  // decides, such as an empty minimum, a true And or a false Or.
  int witness = -2;  // -2: not checked
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

class EdgeCases : public ::testing::TestWithParam<Scenario> {};

TEST_P(EdgeCases, ValueAfterSteps) {
  const Scenario& s = GetParam();
  Env env(nullptr, nullptr, false);
  std::vector<MutableData*> leaves = leavesOf(env, s.leaves);
  // Leaves are passed in order, so the steps can address position i and leaf i interchangeably.
  Collection* c = build(s.kind, &env, terms(leaves));
  env.prepare();
  // Steps run after prepare. A step that needs an intermediate state propagates through c.env
  // itself.
  if (s.steps) s.steps(leaves, *c);
  env.propagate();
  expectSame(s.expected, c->current, 1e-15);
  if (s.witness != -2) {
    // Only the three kinds that keep a witness are checked. A witness set on a Sum or Prod row
    // would be ignored.
    if (auto* m = dynamic_cast<MinTerm*>(c)) {
      EXPECT_EQ(s.witness, m->witness);
    } else if (auto* a = dynamic_cast<AndTerm*>(c)) {
      EXPECT_EQ(s.witness, a->witness);
    } else if (auto* o = dynamic_cast<OrTerm*>(c)) {
      EXPECT_EQ(s.witness, o->witness);
    }
  }
}

using Leaves = std::vector<MutableData*>;

// Rows without steps check the value reached by prepare and one propagation. In
// MinWithinToleranceFirstMetWins, 1.00000005 and 1.0 count as tied, so position 1, met first,
// stays the witness. In the Sum overflow rows, min + 16 still fits in a long, but after leaf 0
// becomes -30 the total is min - 15, which turns real.
const Scenario edgeCases[] = {
    {"SumOfIntegersIsInteger", Kind::Sum, {Value(2L), Value(3L), Value(true)}, nullptr, Value(6L)},
    {"OneRealOperandMakesReal", Kind::Sum, {Value(2L), Value(3L), Value(4L)},
     [](Leaves& l, Collection&) { l[0]->setValue(Value(2.5)); }, Value(9.5)},
    {"IntegerAgainWhenTheRealLeaves", Kind::Sum, {Value(2L), Value(0.5), Value(4L), Value(1L)},
     [](Leaves&, Collection& c) { c.deactivate(1); }, Value(7L)},
    {"BothOperandsDeactivated", Kind::Sum, {Value(2L), Value(3L)},
     [](Leaves&, Collection& c) {
       // With no active operand left, the sum falls back to the integer 0 of an empty sum.
       c.deactivate(0);
       c.deactivate(1);
     },
     Value(0L)},
    {"EmptySum", Kind::Sum, {}, nullptr, Value(0L)},
    // Integral totals beyond 64 bits turn real instead of wrapping, and come
    // back to an exact integer once they fit again.
    {"SumOfLargeIntegersAndARealKeepsItsSign", Kind::Sum, {Value(1.5), Value(1L << 62), Value(1L << 62)}, nullptr,
     Value(1.5 + 9223372036854775808.0)},
    {"SumOverflowingIntegersTurnsReal", Kind::Sum, {Value(1L << 62), Value(1L << 62), Value(1L << 62)}, nullptr,
     Value(3.0 * 4611686018427387904.0)},
    {"SumOverflowAfterIncrementalChange", Kind::Sum,
     {Value(1L), Value(2L), Value(3L), Value(4L), Value(std::numeric_limits<long>::min()), Value(6L)},
     [](Leaves& l, Collection&) { l[0]->setValue(Value(-30L)); }, Value(-9223372036854775808.0 - 15.0)},
    {"SumIntegerAgainAfterOverflow", Kind::Sum,
     {Value(1L), Value(2L), Value(3L), Value(4L), Value(std::numeric_limits<long>::max()), Value(6L)},
     [](Leaves& l, Collection& c) {
       // Propagating here makes the overflowed state observable: 1+2+3+4+6 added to the largest
       // long exceeds 64 bits.
       c.env->propagate();
       EXPECT_TRUE(c.current.isDouble());
       // The other operands now total 1+2+3+4-16 = -6, so the sum is max - 6. That fits again, and
       // the result is an exact integer.
       l[5]->setValue(Value(-16L));
     },
     Value(std::numeric_limits<long>::max() - 6)},
    // An undefined operand must not stick to the sum once it is defined again.
    {"SumDefinedAgainAfterIncrementalChange", Kind::Sum, {Value(1L), Value(2L), Value(3L), Value(4L)},
     [](Leaves& l, Collection& c) {
       // Totals 1+7+3+4 = 15, flagged undefined.
       l[1]->setValue(undefinedValue(Value(7L)));
       c.env->propagate();
       EXPECT_EQ(1, c.current.undefined);
       // Totals 1+5+3+4 = 13, and nothing else is undefined, so the flag must clear.
       l[1]->setValue(Value(5L));
     },
     Value(13L)},
    {"SumDefinedAgainAfterDeactivation", Kind::Sum, {Value(1L), Value(2L), undefinedValue(Value(3L)), Value(4L)},
     [](Leaves&, Collection& c) {
       // The undefined operand already flags the sum right after prepare.
       EXPECT_EQ(1, c.current.undefined);
       // Removing the only undefined operand leaves 1+2+4 = 7, defined.
       c.deactivate(2);
     },
     Value(7L)},
    {"SumUndefinedAgainOnReactivation", Kind::Sum, {Value(1L), Value(2L), undefinedValue(Value(3L)), Value(4L)},
     [](Leaves&, Collection& c) {
       // The intermediate propagation commits the defined total 7 before the undefined 3 returns,
       // which brings the result to 10, undefined.
       c.deactivate(2);
       c.env->propagate();
       c.activate(2);
     },
     undefinedValue(Value(10L))},
    {"SumDefinedAfterUnfreeze", Kind::Sum, {Value(1L), undefinedValue(Value(2L)), Value(3L), Value(4L)},
     [](Leaves& l, Collection& c) {
       // Detached operands are not heard. The change to leaf 1 must be picked up when the operands
       // are attached again, which gives 1+6+3+4 = 14, defined.
       c.detachOperands();
       l[1]->setValue(Value(6L));
       c.attachOperands();
     },
     Value(14L)},
    {"SumOfLeafSetTwiceBeforeUpdate", Kind::Sum, {Value(1L), Value(2L), Value(3L), Value(4L), Value(5L), Value(6L)},
     [](Leaves& l, Collection&) {
       // Only the last value counts: 20+2+3+4+5+6 = 40. The value 10 must not be folded in as
       // well.
       l[0]->setValue(Value(10L));
       l[0]->setValue(Value(20L));
     },
     Value(40L)},
    {"ProdZeroWinsOverUndefined", Kind::Prod, {Value(0.0), undefinedValue(Value(3L)), Value(2L)}, nullptr, Value(0L)},
    {"ProdInexactRatioTurnsReal", Kind::Prod, {Value(3L), Value(4L), Value(1L)},
     [](Leaves& l, Collection&) { l[1]->setValue(Value(2L)); }, Value(6.0)},
    {"ProdExactRatioStaysInteger", Kind::Prod, {Value(3L), Value(2L), Value(1L)},
     [](Leaves& l, Collection&) { l[1]->setValue(Value(4L)); }, Value(12L)},
    // A ratio over a factor below 1e-7 would be garbage: a full pass instead.
    {"ProdChangeOfTinyFactor", Kind::Prod, {Value(5e-8), Value(1e6), Value(1e3)},
     [](Leaves& l, Collection&) { l[0]->setValue(Value(2.0)); }, Value(2e9)},
    {"ProdDeactivateTinyFactor", Kind::Prod, {Value(5e-8), Value(1e6), Value(1e3), Value(2.0), Value(4.0), Value(8.0)},
     [](Leaves&, Collection& c) { c.deactivate(0); }, Value(6.4e10)},
    {"ProdZeroActivatedAndDeactivated", Kind::Prod, {Value(2L), Value(3L), Value(0L), Value(5L), Value(7L), Value(1L)},
     [](Leaves&, Collection& c) {
       // The zero is reactivated and removed again within a single propagation, so it must leave
       // no trace: 2·3·5·7·1 = 210.
       c.deactivate(2);
       c.env->propagate();
       c.activate(2);
       c.deactivate(2);
     },
     Value(210L)},
    {"ProdOverflowTurnsReal", Kind::Prod, {Value(1L << 40), Value(1L << 40), Value(-3L)}, nullptr,
     Value(-3.0 * 1208925819614629174706176.0)},
    {"ProdDefinedAgain", Kind::Prod, {Value(2L), Value(3L), Value(5L), Value(7L)},
     [](Leaves& l, Collection& c) {
       // Gives 2·6·5·7 = 420, undefined. Going back to 3 divides by 6/3, which is not an integer,
       // hence the real 210.
       l[1]->setValue(undefinedValue(Value(6L)));
       c.env->propagate();
       EXPECT_EQ(1, c.current.undefined);
       l[1]->setValue(Value(3L));
     },
     Value(210.0)},  // 3 / 6 is not an exact integer quotient
    {"EmptyProduct", Kind::Prod, {}, nullptr, Value(1L)},
    {"MinWithinToleranceFirstMetWins", Kind::Min, {Value(3.0), Value(1.00000005), Value(1.0)}, nullptr,
     Value(1.00000005), 1},
    {"MinWitnessRises", Kind::Min, {Value(1L), Value(5L), Value(3L), Value(8L), Value(9L), Value(7L)},
     [](Leaves& l, Collection&) { l[0]->setValue(Value(10L)); }, Value(3L), 2},
    {"MinWitnessFalls", Kind::Min, {Value(4L), Value(5L), Value(3L), Value(8L), Value(9L), Value(7L)},
     [](Leaves& l, Collection&) { l[2]->setValue(undefinedValue(Value(2L))); }, undefinedValue(Value(2L)), 2},
    {"MinOtherOperandDrops", Kind::Min, {Value(4L), Value(5L), Value(3L), Value(8L), Value(9L), Value(7L)},
     [](Leaves& l, Collection&) { l[4]->setValue(Value(-1.5)); }, Value(-1.5), 4},
    {"MinWithoutOperands", Kind::Min, {Value(4L), Value(5L)},
     [](Leaves&, Collection& c) {
       // An empty active set gives undefined 1e20, with no witness.
       c.deactivate(0);
       c.deactivate(1);
     },
     undefinedValue(Value(1e20)), -1},
    {"MinActivatedWitnessLeavesBeforeUpdate", Kind::Min, {Value(4L), Value(5L), Value(1L), Value(8L), Value(9L), Value(7L)},
     [](Leaves&, Collection& c) {
       // The 1 at position 2 leaves again before any update, so the minimum must fall back to the
       // 4 at position 0.
       c.deactivate(2);
       c.env->propagate();
       c.activate(2);
       c.deactivate(2);
     },
     Value(4L), 0},
    {"MinActivatedWitnessRisesBeforeUpdate", Kind::Min, {Value(4L), Value(5L), Value(1L), Value(2L), Value(9L), Value(7L)},
     [](Leaves& l, Collection& c) {
       // Both smaller values return, and the 1 becomes 6 in the same round. The minimum is then
       // the 2 at position 3, not the stale 1.
       c.deactivate(2);
       c.deactivate(3);
       c.env->propagate();
       c.activate(2);
       c.activate(3);
       l[2]->setValue(Value(6L));
     },
     Value(2L), 3},
    {"AndOfTrueOperands", Kind::And, {Value(true), Value(1L), Value(0.5)}, nullptr, Value(true), -1},
    {"AndWithFalseOperand", Kind::And, {Value(true), Value(1L), Value(0.5), Value(2L), Value(3L), Value(4L)},
     [](Leaves& l, Collection&) { l[3]->setValue(Value(0L)); }, Value(false), 3},
    {"AndTrueAgain", Kind::And, {Value(true), Value(1L), Value(0.5), Value(0L), Value(3L), Value(4L)},
     [](Leaves& l, Collection&) { l[3]->setValue(Value(5L)); }, Value(true), -1},
    {"AndOfUndefinedOperandsIsDefined", Kind::And, {undefinedValue(Value(1L)), undefinedValue(Value(2.0))}, nullptr,
     Value(true)},
    {"AndIgnoresChangedThenDeactivated", Kind::And, {Value(1L), Value(2L), Value(3L), Value(4L), Value(5L), Value(6L)},
     [](Leaves& l, Collection& c) {
       // A falsified operand removed before propagation must not turn the And false.
       l[1]->setValue(Value(0L));
       c.deactivate(1);
     },
     Value(true), -1},
    {"AndActivatedWitnessLeavesBeforeUpdate", Kind::And, {Value(1L), Value(2L), Value(0L), Value(4L), Value(5L), Value(6L)},
     [](Leaves&, Collection& c) {
       // The only false operand returns and leaves within one round, so the And stays true.
       c.deactivate(2);
       c.env->propagate();
       c.activate(2);
       c.deactivate(2);
     },
     Value(true), -1},
    {"OrOfFalseOperands", Kind::Or, {Value(false), Value(0L), Value(5e-9)}, nullptr, Value(false), -1},
    {"OrWithTrueOperand", Kind::Or, {Value(0L), Value(0L), Value(0L), Value(0L), Value(0L), Value(0L)},
     [](Leaves& l, Collection&) { l[4]->setValue(Value(-2.0)); }, Value(true), 4},
    {"OrOfUndefinedOperandsIsDefined", Kind::Or, {undefinedValue(Value(0L)), undefinedValue(Value(0.0))}, nullptr,
     Value(false)},
    {"OrActivatedWitnessTurnsFalse", Kind::Or, {Value(0L), Value(0L), Value(1L), Value(0L), Value(0L), Value(0L)},
     [](Leaves& l, Collection& c) {
       // The only true operand returns already set to 0, so every operand reads false.
       c.deactivate(2);
       c.env->propagate();
       c.activate(2);
       l[2]->setValue(Value(0L));
     },
     Value(false), -1},
};

// Names each instantiation after the row's name field.
INSTANTIATE_TEST_SUITE_P(Collections, EdgeCases, ::testing::ValuesIn(edgeCases),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

// Changes that arrive while the operands are detached or a full pass is due.
TEST(CollectionMembership, LinksFollowTheActiveSetAcrossFreezing) {
  Env env(nullptr, nullptr, false);
  std::vector<MutableData*> leaves = leavesOf(env, {Value(1L), Value(2L), Value(3L), Value(4L), Value(5L), Value(6L)});
  auto* sum = new Sum(&env, terms(leaves));
  env.prepare();
  // While detached, the change to leaf 0 is not heard, so the sum keeps 1+…+6 = 21.
  sum->detachOperands();
  leaves[0]->setValue(Value(100L));
  env.propagate();
  EXPECT_EQ(21L, sum->current.toLong()) << "a frozen sum keeps its value";
  sum->deactivate(1);  // detached: only the set changes
  sum->attachOperands();
  sum->activate(1);    // a full pass is due: linked, folded in by that pass
  sum->deactivate(2);
  // Activation while linked adds a link at once, and deactivation drops one at once.
  EXPECT_EQ(1, leaves[1]->parents.count);
  EXPECT_EQ(0, leaves[2]->parents.count);
  env.propagate();
  // The full pass sees 100, 2, 4, 5 and 6, with position 2 inactive: 117.
  EXPECT_EQ(117L, sum->current.toLong());
  leaves[1]->setValue(Value(20L));  // heard through the link made above
  env.propagate();
  // The step from 2 to 20 adds 18: 135.
  EXPECT_EQ(135L, sum->current.toLong());
  sum->activate(2);
  env.propagate();
  EXPECT_EQ(1, leaves[2]->parents.count);
  // Reactivating the 3 links it again and adds it: 138.
  EXPECT_EQ(138L, sum->current.toLong());
}

// ---------------------------------------------------------------------------
// Builders.

// A wrapper over a new leaf of env with `copies` leaves in the twin; more
// than one copy makes it vary over scenarios.
TermWrapper* wrappedLeaf(Env& env, int copies, double base = 1.0) {
  // Copy i holds base + i, so every scenario copy of a multi-copy wrapper differs from the others.
  // A positive copies count requires env to have a twin.
  auto* w = new TermWrapper(&env);
  auto* leaf = new MutableData(&env, 0, Value(base));
  // The main leaf and its copies count as deterministic only when there is at most one copy.
  leaf->deterministic = copies <= 1;
  w->term = leaf;
  for (int i = 0; i < copies; ++i) {
    auto* copy = new MutableData(env.twin.get(), 0, Value(base + i));
    copy->deterministic = copies <= 1;
    w->scenarioTerms.push_back(copy);
  }
  return w;
}

// Sizes of everything a builder could leave behind.
struct Footprint {
  // Counters for every registry a builder could grow, in env, in its twin and in the scenario
  // origin map.
  std::size_t composites, dataTerms, owned, twinComposites, twinDataTerms, origins;
  // The twin counts are 0 for an environment without a twin, so plain environments compare too.
  explicit Footprint(const Env& env)
      : composites(env.composites.size()),
        dataTerms(env.dataTerms.size()),
        owned(env.ownedObjects.size()),
        twinComposites(env.twin ? env.twin->composites.size() : 0),
        twinDataTerms(env.twin ? env.twin->dataTerms.size() : 0),
        origins(env.scenarios.twinOrigin.size()) {}
  bool operator==(const Footprint& o) const {
    return composites == o.composites && dataTerms == o.dataTerms && owned == o.owned &&
           twinComposites == o.twinComposites && twinDataTerms == o.twinDataTerms && origins == o.origins;
  }
};

// Records a non-fatal failure when t is not a C, and returns whatever dynamic_cast produced.
template <class C>
C* as(Term* t) {
  auto* c = dynamic_cast<C*>(t);
  EXPECT_NE(nullptr, c);
  return c;
}

// An empty sum is 0 and an empty product is 1. A plain environment makes no copy, while a
// stochastic one makes a single copy in its twin and records it as a twin origin.
TEST(CollectionBuilders, EmptyListsInBothKindsOfEnvironment) {
  Env plain(nullptr, nullptr, false);
  TermWrapper* w = Tarvik_Impl::makeSum(&plain, {});
  expectSame(Value(0L), as<Sum>(w->term)->current);
  EXPECT_TRUE(w->scenarioTerms.empty());

  Env stochastic(nullptr, nullptr, true);
  w = Tarvik_Impl::makeProduct(&stochastic, {});
  expectSame(Value(1L), as<Prod>(w->term)->current);
  ASSERT_EQ(1u, w->scenarioTerms.size());
  EXPECT_EQ(stochastic.twin.get(), as<Prod>(w->scenarioTerms[0])->env);
  EXPECT_EQ(1u, stochastic.scenarios.twinOrigin.count(w->scenarioTerms[0])) << "registered";
}

TEST(CollectionBuilders, ListCopiesFollowTheScenarios) {
  Env env(nullptr, nullptr, true);
  TermWrapper* d1 = wrappedLeaf(env, 1, 4.0);
  TermWrapper* d2 = wrappedLeaf(env, 1, 2.0);
  TermWrapper* s = wrappedLeaf(env, 300, 10.0);

  // Both operands have one copy each, so the minimum gets exactly one copy, built over those
  // copies. min(4, 2) = 2.
  TermWrapper* min = Tarvik_Impl::makeMin(&env, {d1, d2});
  expectSame(Value(2.0), min->getValue());
  ASSERT_EQ(1u, min->scenarioTerms.size());
  EXPECT_EQ((std::vector<Term*>{d1->scenarioTerms[0], d2->scenarioTerms[0]}),
            as<MinTerm>(min->scenarioTerms[0])->operands);

  // s has 300 copies, so the sum gets 300 copies. Copy i pairs s's copy i with d1's only copy, and
  // it is recorded as copy i of the main term.
  TermWrapper* sum = Tarvik_Impl::makeSum(&env, {s, d1});
  ASSERT_EQ(300u, sum->scenarioTerms.size());
  EXPECT_FALSE(sum->term->deterministic);
  for (int i = 0; i < 300; ++i) {
    Sum* copy = as<Sum>(sum->scenarioTerms[i]);
    ASSERT_EQ((std::vector<Term*>{s->scenarioTerms[i], d1->scenarioTerms[0]}), copy->operands);
    EXPECT_EQ(env.twin.get(), copy->env);
    EXPECT_EQ(sum->term, env.scenarios.twinOrigin.at(copy).first);
    EXPECT_EQ(i, env.scenarios.twinOrigin.at(copy).second);
  }
  // Copy 299 is s's copy 10 + 299 plus d1's 4.
  expectSame(Value(14.0 + 299), sum->scenarioTerms[299]->current);
}

TEST(CollectionBuilders, TooFewCopiesRefusedBeforeAnythingIsBuilt) {
  Env env(nullptr, nullptr, true);
  // 300 copies against 2 is a mismatch. The footprint proves that the refusal comes before any
  // term or registration is made.
  TermWrapper* forcing = wrappedLeaf(env, 300);
  TermWrapper* two = wrappedLeaf(env, 2);
  const Footprint before(env);
  ::testing::internal::CaptureStdout();
  try {
    Tarvik_Impl::makeSum(&env, {forcing, two});
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ("Tarvik Internal Error! Please report 501 to support@uptarvik.invalid\n", std::string(e.what()));
  }
  EXPECT_EQ("2 <> 2\n", ::testing::internal::GetCapturedStdout());
  EXPECT_TRUE(before == Footprint(env));
}

// Every refused call leaves the environment as it was.
TEST(CollectionBuilders, MisuseIsRefusedWithTheSystemsTexts) {
  Env env(nullptr, nullptr, true);
  Env other(nullptr, nullptr, true);
  TermWrapper* a = wrappedLeaf(env, 300);
  // 299 copies against a's 300 triggers the differing-counts refusal.
  TermWrapper* b = wrappedLeaf(env, 299);
  TermWrapper* bare = new TermWrapper(&env);
  // A stochastic environment with a wrapper that has no copies triggers the no-copies refusal.
  bare->term = new MutableData(&env, 0, Value(1L));  // no copies in a stochastic environment
  // Built in the other environment, so combining it with env's wrappers triggers the environment
  // check.
  TermWrapper* foreign = wrappedLeaf(other, 1);
  const std::string sameEnv = "Created operator on two terms that do not belong to the same enviornment.\n";
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string message;
  };
  const Case cases[] = {
      {"makeSum", [&] { Tarvik_Impl::makeSum(&env, {a, foreign}); }, sameEnv},
      {"makeProduct", [&] { Tarvik_Impl::makeProduct(&env, {foreign}); }, sameEnv},
      {"makeMin", [&] { Tarvik_Impl::makeMin(&env, {a, foreign, b}); }, sameEnv},
      {"plus", [&] { Tarvik_Impl::wrapperPlus(a, foreign); }, sameEnv},
      {"times", [&] { Tarvik_Impl::wrapperTimes(foreign, a); }, sameEnv},
      {"sumProd", [&] { Tarvik_Impl::sumProdOfWrappers(1, a, foreign); }, sameEnv},
      {"differing counts", [&] { Tarvik_Impl::wrapperPlus(a, b); },
       "Error in TermWrapper: Terms execute differing numbers of scenarios\n"},
      {"no copies", [&] { Tarvik_Impl::wrapperTimes(a, bare); }, "No scenario terms!\n"},
      {"constant right, no copies", [&] { Tarvik_Impl::sumProdConstRight(0, bare, Value(2L)); },
       "No scenario terms!\n"},
      {"constant left, no copies", [&] { Tarvik_Impl::sumProdConstLeft(1, Value(2L), bare); },
       "No scenario terms!\n"},
      {"code 17", [&] { Tarvik_Impl::emptyAggregateTerm(&env, 17); },
       "Internal Error! Please report Error Number 130 to support@uptarvik.invalid"},
      {"code -1", [&] { Tarvik_Impl::emptyAggregateTerm(&env, -1); },
       "Internal Error! Please report Error Number 130 to support@uptarvik.invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both environments are measured so that a refusal leaves neither touched.
    const Footprint before(env), otherBefore(other);
    try {
      c.call();
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(c.message, std::string(e.what()));
    }
    EXPECT_TRUE(before == Footprint(env));
    EXPECT_TRUE(otherBefore == Footprint(other));
  }
}

TEST(CollectionBuilders, PairCopiesKeepTheReceiverFirst) {
  Env env(nullptr, nullptr, true);
  TermWrapper* many = wrappedLeaf(env, 300, 1.0);
  TermWrapper* manyMore = wrappedLeaf(env, 300, 2.0);
  TermWrapper* one = wrappedLeaf(env, 1, 3.0);
  struct Case {
    TermWrapper* left;
    TermWrapper* right;
    std::size_t copies;
  };
  // Covers many-by-one, one-by-many, many-by-many and one-by-one. The copy count follows the
  // larger side.
  for (const Case& c : {Case{many, one, 300}, Case{one, many, 300}, Case{many, manyMore, 300}, Case{one, one, 1}}) {
    // The left operand stays first in the main term and in every copy.
    TermWrapper* w = Tarvik_Impl::wrapperTimes(c.left, c.right);
    EXPECT_EQ((std::vector<Term*>{c.left->term, c.right->term}), as<Prod>(w->term)->operands);
    ASSERT_EQ(c.copies, w->scenarioTerms.size());
    for (std::size_t i = 0; i < c.copies; ++i)
      ASSERT_EQ((std::vector<Term*>{c.left->scenarioTerm(i), c.right->scenarioTerm(i)}),
                as<Prod>(w->scenarioTerms[i])->operands);
    // The last copy is registered as a twin origin.
    EXPECT_EQ(1u, env.scenarios.twinOrigin.count(w->scenarioTerms.back()));
  }
  // Copy 299 multiplies 1 + 299 by 3, giving 900.
  expectSame(Value(3.0 * 300), Tarvik_Impl::wrapperTimes(many, one)->scenarioTerms[300 - 1]->current);

  Env plain(nullptr, nullptr, false);
  // With zero copies, no twin is needed, and results in a plain environment get no copies.
  TermWrapper* x = wrappedLeaf(plain, 0, 2.0);
  TermWrapper* y = wrappedLeaf(plain, 0, 5.0);
  TermWrapper* sum = Tarvik_Impl::wrapperPlus(x, y);
  expectSame(Value(7.0), sum->getValue());
  EXPECT_TRUE(sum->scenarioTerms.empty());
}

TEST(CollectionBuilders, SumOrProductByCode) {
  Env env(nullptr, nullptr, false);
  TermWrapper* x = wrappedLeaf(env, 0, 2.0);
  TermWrapper* y = wrappedLeaf(env, 0, 5.0);
  // Code 1 builds a product; codes 0 and 2 both build a sum.
  EXPECT_NE(nullptr, dynamic_cast<Prod*>(Tarvik_Impl::sumProdOfWrappers(1, x, y)->term));
  EXPECT_NE(nullptr, dynamic_cast<Sum*>(Tarvik_Impl::sumProdOfWrappers(0, x, y)->term));
  EXPECT_NE(nullptr, dynamic_cast<Sum*>(Tarvik_Impl::sumProdOfWrappers(2, x, y)->term));

  // A wrapper whose term is null yields results whose term is also null.
  TermWrapper* empty = new TermWrapper(&env);
  for (TermWrapper* w : {Tarvik_Impl::wrapperPlus(empty, x), Tarvik_Impl::wrapperTimes(x, empty),
                         Tarvik_Impl::sumProdConstRight(0, empty, Value(1L))})
    EXPECT_EQ(nullptr, w->term);
}

TEST(CollectionBuilders, ConstantOnEitherSide) {
  Env env(nullptr, nullptr, true);
  TermWrapper* s = wrappedLeaf(env, 300, 1.0);
  // Counts the wrappers registered before, so that only the builders' own registrations are
  // measured.
  const std::size_t registeredBefore = env.scenarios.levelZeroWrappers.size() + env.scenarios.fullWindowWrappers.size();

  // Code 0 with the constant on the left gives a sum whose first operand is the constant and whose
  // second is s's term.
  TermWrapper* left = Tarvik_Impl::sumProdConstLeft(0, Value(5L), s);
  Sum* main = as<Sum>(left->term);
  EXPECT_EQ(s->term, main->operands[1]);
  expectSame(Value(5L), as<ConstantData>(main->operands[0])->current);
  ASSERT_EQ(300u, left->scenarioTerms.size());
  // All 300 copies share one constant built in the twin.
  Term* constantCopy = as<Sum>(left->scenarioTerms[0])->operands[0];
  EXPECT_EQ(env.twin.get(), as<ConstantData>(constantCopy)->env);
  for (Term* copy : left->scenarioTerms) EXPECT_EQ(constantCopy, as<Sum>(copy)->operands[0]);
  // Copy 299 adds 5 to s's copy 1 + 299.
  expectSame(Value(5.0 + 1.0 + 299), left->scenarioTerms[299]->current);

  // Code 1 builds a product; the result is undefined 2 times 1.0, which is the real 2.0.
  TermWrapper* right = Tarvik_Impl::sumProdConstRight(1, s, undefinedValue(Value(2L)));
  expectSame(undefinedValue(Value(2.0)), right->getValue());
  EXPECT_EQ(s->term, as<Prod>(right->term)->operands[0]);
  EXPECT_EQ(registeredBefore + 2, env.scenarios.levelZeroWrappers.size() + env.scenarios.fullWindowWrappers.size())
      << "each result registered once, the constants never";
}

TEST(CollectionBuilders, EmptyAggregateTable) {
  // The expected constant for each code from 0 to 16, in code order. Codes 17 and -1 are refused
  // in the misuse test.
  const Value expected[] = {
      Value(true), Value(-1e20), Value(0L), Value(1e20), Value(0L), Value(0L), Value(0L), Value(0L), Value(false),
      Value(1L),   Value(0L),    Value(1L), Value(0L),   Value(0L), Value(0L), undefinedValue(Value(1e8)),
      undefinedValue(Value(1e8))};
  Env plain(nullptr, nullptr, false);
  Env stochastic(nullptr, nullptr, true);
  // Each code is checked in both environments. The stochastic one must have exactly one registered
  // copy carrying the same constant.
  for (int code = 0; code <= 16; ++code) {
    SCOPED_TRACE(code);
    TermWrapper* w = Tarvik_Impl::emptyAggregateTerm(&plain, code);
    expectSame(expected[code], as<ConstantData>(w->term)->current);
    EXPECT_TRUE(w->scenarioTerms.empty());
    w = Tarvik_Impl::emptyAggregateTerm(&stochastic, code);
    ASSERT_EQ(1u, w->scenarioTerms.size());
    expectSame(expected[code], as<ConstantData>(w->scenarioTerms[0])->current);
    EXPECT_EQ(1u, stochastic.scenarios.twinOrigin.count(w->scenarioTerms[0]));
  }
}

}  // namespace

namespace {

// A collection over no operands stands where a leaf stands, so that a term
// built over it and a leaf finds both at aggregation level 0.
TEST(EmptyCollections, TakeTheLevelsOfALeaf) {
  Env env(nullptr, nullptr, false);
  // Collections without operands are built before any leaf and without prepare.
  auto* sum = new Tarvik_Impl::Sum(&env, {});
  auto* min = new MinTerm(&env, {});
  for (Tarvik_Impl::Term* t : std::vector<Tarvik_Impl::Term*>{sum, min}) {
    EXPECT_EQ(t->level, 0);
    EXPECT_EQ(t->aggregationLevel, 0);
  }
  auto* leaf = new MutableData(&env, 0, Value(2L));
  // One above level 0 at aggregation level 0, and its value is 0 + 2 = 2.
  auto* above = new Tarvik_Impl::Sum(&env, {sum, leaf});
  EXPECT_EQ(above->level, 1);
  EXPECT_EQ(above->aggregationLevel, 0);
  EXPECT_EQ(above->current.toLong(), 2);
}

}  // namespace

namespace {

// Among tied operands a defined one attains the minimum, whichever arrived
// first, so incremental and full evaluation agree on the flag.
TEST(MinTies, ADefinedOperandDisplacesAnUndefinedTie) {
  Env env(nullptr, nullptr, false);
  auto* a = new MutableData(&env, 0, Value(1L));
  auto* b = new MutableData(&env, 0, undefinedValue(Value(0L)));
  // b comes first, so initially the minimum is the undefined 0 at position 0.
  auto* min = new MinTerm(&env, {b, a});
  env.prepare();
  EXPECT_EQ(min->current.undefined, 1);
  // a now ties b at 0. Being defined, it must take over the minimum even though b was met first.
  a->setValue(Value(0L));
  env.propagate();
  EXPECT_EQ(min->current.undefined, 0);
  a->setValue(undefinedValue(Value(0L)));  // the witness loses its flag
  env.propagate();
  EXPECT_EQ(min->current.undefined, 1);
  // Both tied values are defined again, so the result is defined whichever one holds it.
  b->setValue(Value(0L));
  env.propagate();
  EXPECT_EQ(min->current.undefined, 0);
  // a is undefined 0 and sits first, and b is a defined 0. A fresh full evaluation must still
  // choose the defined one.
  auto* fresh = new MinTerm(&env, {a, b});
  EXPECT_EQ(fresh->current.undefined, 0);
}

}  // namespace
