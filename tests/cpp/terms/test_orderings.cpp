// Order statistics, CVaR and sortings over terms: the edge tables, the
// incremental paths against a selection or sort from scratch under random
// moves, and the copies in the twin.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "core/data_terms.h"
#include "core/env.h"
#include "core/random.h"
#include "core/unary.h"
#include "terms/indexing/order_statistics.h"
#include "terms/messages.h"
#include "terms/structures/sortings.h"

#include "tests/cpp/fixtures.h"

namespace {

using DataStructures::Value;
using Tarvik_Impl::CVAR;
using Tarvik_Impl::DoubleSorting;
using Tarvik_Impl::ExtremeSorting;
using Tarvik_Impl::LongSorting;
using Tarvik_Impl::SortingFunction;
using Tarvik_Impl::SortingKind;
using Tarvik_Impl::Env;
using Tarvik_Impl::IthValue;
using Tarvik_Impl::MutableData;
using Tarvik_Impl::RankSelection;
using Tarvik_Impl::RankSelectionWrappers;
using Tarvik_Impl::Term;
using Tarvik_Impl::TermWrapper;
using Tarvik_Impl::Unary;
using test_fixtures::dataWrapper;
using test_fixtures::messageOf;
using test_fixtures::stochasticWrapper;

// Wraps each value as a data wrapper of env, in list order, so operand i of a builder is
// values[i].
std::vector<TermWrapper*> wrappersOf(Env& env, const std::vector<Value>& values) {
  std::vector<TermWrapper*> out;
  for (const Value& v : values) out.push_back(dataWrapper(env, v));
  return out;
}

// One selection's two outputs: the selected value and the operand position it came from.
struct Selection {
  double value;
  long position;
};

// Reads the current values of both output terms, the value as a double and the position as a long.
Selection read(const RankSelectionWrappers& w) {
  return {w.value->term->current.toDouble(), w.position->term->current.toLong()};
}

// Ascending, 5, 1, 3 reads 1 (position 1), 3 (position 2), 5 (position 0). Index 1.5 rounds to
// rank 2 and gives 5 at 0, while 1.49 rounds to rank 1 and gives 3 at 2. Index -3 clamps to rank 0
// and 3 clamps to rank 2. With largest, 1e300 clamps to the last rank, the least value. A NaN
// index acts as rank 0. In the bool case the ascending order is -4, 1 (the true), 2.5, so rank 1
// is 1 at position 1.
TEST(IthValueTable, RankIsRoundedAndClamped) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::vector<Value> values;
    double index;
    bool largest;
    double value;
    long position;
  };
  const std::vector<Case> cases = {
      {{Value(5L), Value(1L), Value(3L)}, 0, false, 1, 1},
      {{Value(5L), Value(1L), Value(3L)}, 0, true, 5, 0},
      {{Value(5L), Value(1L), Value(3L)}, 1.5, false, 5, 0},  // rank 2
      {{Value(5L), Value(1L), Value(3L)}, 1.49, false, 3, 2},
      {{Value(5L), Value(1L), Value(3L)}, -3, false, 1, 1},
      {{Value(5L), Value(1L), Value(3L)}, 3, false, 5, 0},
      {{Value(5L), Value(1L), Value(3L)}, 1e300, true, 1, 1},
      {{Value(5L), Value(1L), Value(3L)}, -1e300, true, 5, 0},
      {{Value(5L), Value(1L), Value(3L)}, nan, false, 1, 1},
      {{Value(2.5), Value(true), Value(-4L)}, 1, false, 1, 1},  // a bool counts as 1
      {{Value(7L)}, 9, true, 7, 0},
  };
  for (const Case& c : cases) {
    // A fresh environment per case keeps one case's operands and outputs out of the next.
    Env env(nullptr, nullptr, false);
    // Failures carry the case's index.
    SCOPED_TRACE(c.index);
    const RankSelectionWrappers w =
        Tarvik_Impl::ithValue(env, dataWrapper(env, Value(c.index)), wrappersOf(env, c.values), c.largest);
    EXPECT_TRUE(w.value->term->current.isDouble());  // integer operands give a double
    // The output must be defined, with an undefined count of zero, even for a NaN or out-of-range
    // index.
    EXPECT_EQ(w.value->term->current.undefined, 0);
    EXPECT_EQ(read(w).value, c.value);
    EXPECT_EQ(read(w).position, c.position);
  }
}

// The tail t is rounded and raised to at least 1. The mean is taken over the first t + 1 ranks, or
// over all n once t >= n. The position is that of the last entry in the window. Take four
// ascending, with tail 1: the window is 1 and 2, the mean is 1.5 and the last entry, 2, is at
// position 3. Tail 3 already covers all four (mean 2.5). For {1.5, 2.5} with tail 0, t becomes 1
// and the window is both entries: mean 2.0, last 2.5 at position 1.
TEST(CVARTable, TailIsRoundedAndRaisedToOne) {
  struct Case {
    std::vector<Value> values;
    double tail;
    bool largest;
    double value;
    long position;
  };
  // Ascending, these read 1, 2, 3, 4 at positions 1, 3, 2, 0; descending the positions reverse.
  const std::vector<Value> four = {Value(4L), Value(1L), Value(3L), Value(2L)};
  const std::vector<Case> cases = {
      {four, 1, false, 1.5, 3},   {four, 0, false, 1.5, 3},   {four, -5, false, 1.5, 3},
      {four, 1.4, false, 1.5, 3}, {four, 2, true, 3.0, 3},    {four, 1, true, 3.5, 2},
      {four, 2, false, 2.0, 2},   {four, 10, false, 2.5, 0},  {four, 10, true, 2.5, 1},
      {four, 3, false, 2.5, 0},   {four, 1e300, true, 2.5, 1}, {{Value(6L)}, 0, false, 6.0, 0},
      {{Value(6L)}, 5, true, 6.0, 0}, {{Value(1.5), Value(2.5)}, 0, false, 2.0, 1},
  };
  for (const Case& c : cases) {
    Env env(nullptr, nullptr, false);
    SCOPED_TRACE(c.tail);
    const RankSelectionWrappers w =
        Tarvik_Impl::cvar(env, wrappersOf(env, c.values), dataWrapper(env, Value(c.tail)), c.largest);
    EXPECT_TRUE(w.value->term->current.isDouble());
    EXPECT_EQ(read(w).value, c.value);
    EXPECT_EQ(read(w).position, c.position);
  }
}

TEST(RankSelectionBuilders, EmptyListIsRefusedAndNothingIsBuilt) {
  Env env(nullptr, nullptr, true);
  TermWrapper* index = dataWrapper(env, Value(0L));
  // The counts are taken after the index constant exists, so only objects left by a failed build
  // would change them.
  const std::size_t owned = env.ownedObjects.size(), composites = env.composites.size();
  const std::size_t dataTerms = env.dataTerms.size(), twinData = env.twin->dataTerms.size();
  // The three builders are ithValues with a constant rank, ithValue with a rank term, and cvar.
  // Each must give the same message for an empty list.
  for (int form = 0; form < 3; ++form) {
    // The test treats "(no exception)" as what messageOf returns when the call throws nothing.
    const std::string message = messageOf([&] {
      if (form == 0) Tarvik_Impl::ithValues(env, 0, {}, false);
      if (form == 1) Tarvik_Impl::ithValue(env, index, {}, true);
      if (form == 2) Tarvik_Impl::cvar(env, {}, index, false);
    });
    EXPECT_EQ(message, Tarvik_Impl::messages::rankSelectionOverNothing);
  }
  // An operand of another environment: refused before the constant is made.
  Env other(nullptr, nullptr, false);
  // Only that some exception is thrown is checked here. The count checks below cover this refusal
  // as well as the empty-list ones.
  EXPECT_NE(messageOf([&] { Tarvik_Impl::ithValues(env, 0, {dataWrapper(other, Value(1L))}, false); }),
            "(no exception)");
  EXPECT_EQ(env.ownedObjects.size(), owned);
  EXPECT_EQ(env.composites.size(), composites);
  EXPECT_EQ(env.dataTerms.size(), dataTerms);
  EXPECT_EQ(env.twin->dataTerms.size(), twinData);
}

// A chain ith value -> negation shows whether the term told its parents.
struct IthFixture : ::testing::Test {
  Env env{nullptr, nullptr, false};
  // Seven distinct, evenly spaced values, so each test can say exactly which operands cross the
  // selected value.
  std::vector<TermWrapper*> xs = wrappersOf(env, {Value(10.0), Value(20.0), Value(30.0), Value(40.0),
                                                  Value(50.0), Value(60.0), Value(70.0)});
  RankSelectionWrappers w = Tarvik_Impl::ithValues(env, 3, xs, false);  // 40 at position 3
  // After a propagate, the negation reads -value only if the new value reached this parent.
  Unary* user = new Unary(&env, Unary::Negation, w.value->term);

  // The member initializers have already built the terms; prepare computes their first outputs
  // before each test body runs.
  void SetUp() override { env.prepare(); }
  // Changes only operand i's leaf; the selection sees it at the next propagate.
  void set(int i, double v) { xs[static_cast<std::size_t>(i)]->term->setValue(Value(v)); }
  // Propagates and says whether a selection ran (it draws pivots).
  bool propagateSelects() {
    // The test reads an unchanged generator as the update having taken the path without a
    // selection.
    const Tarvik_Impl::RandomEngine before = Tarvik_Impl::globalGenerator;
    env.propagate();
    return before != Tarvik_Impl::globalGenerator;
  }
};

// 20 rising to 45 and 60 falling to 35 leave three values below 40, so rank 3 is still 40 at
// position 3. The path that only counts crossings can answer without selecting.
TEST_F(IthFixture, BalancedCrossingsKeepTheValueWithoutSelecting) {
  set(1, 45.0);  // rises above 40
  set(5, 35.0);  // falls below 40
  EXPECT_FALSE(propagateSelects());
  EXPECT_EQ(w.value->term->current.toDouble(), 40.0);
  EXPECT_EQ(w.position->term->current.toLong(), 3);
  EXPECT_EQ(user->current.toDouble(), -40.0);
  // Moves on one side only change nothing either.
  set(0, 5.0);
  set(6, 80.0);
  EXPECT_FALSE(propagateSelects());
  EXPECT_EQ(w.value->term->current.toDouble(), 40.0);
}

// The first step turns the values into 10, 45, 30, 40, 50, 60, 70, and rank 3 is 45 at position 1.
// In the fourth step the values become 1, 47, 2, 5, 47, 3, 4, so rank 3 is 4 at position 6. The
// fifth step gives 0.5, 48, 1.5, 6, 49, 3, 4, again 4 at 6. So five changes select even though
// none crosses 4.
TEST_F(IthFixture, ChangesThatMayMoveTheRankSelectAgain) {
  struct Step {
    std::vector<std::pair<int, double>> changes;
    double value;
    long position;
  };
  // Values start 10..70; each step starts from the values the last one left.
  const std::vector<Step> steps = {
      {{{1, 45.0}}, 45.0, 1},       // one crossing up
      {{{1, 47.0}}, 47.0, 1},       // the selected operand itself
      {{{4, 47.0}}, 47.0, -1},      // meets the selected value (a tie: either position)
      {{{0, 1}, {2, 2}, {5, 3}, {6, 4}, {3, 5}}, 4.0, 6},
      // Five changes that stay on their sides still select.
      {{{0, 0.5}, {2, 1.5}, {1, 48}, {4, 49}, {3, 6}}, 4.0, 6},
  };
  for (const Step& s : steps) {
    for (const auto& [i, v] : s.changes) set(i, v);
    EXPECT_TRUE(propagateSelects());
    EXPECT_EQ(w.value->term->current.toDouble(), s.value);
    // A negative position marks a tie step, where either tied operand is an acceptable position.
    if (s.position >= 0) {
      EXPECT_EQ(w.position->term->current.toLong(), s.position);
    }
  }
}

// The first update's net move is 20 to 45, one crossing up, giving 10, 45, 30, 40, 50, 60, 70. The
// second update makes the values 47, 45, 30, 40, 20, 25, 70. These sort as 20, 25, 30, 40, 45, 47,
// 70, so rank 3 is 40 at position 3.
TEST_F(IthFixture, AnOperandChangedTwiceCountsItsNetMove) {
  // 20 goes to 35 and then to 45 before one update: it crossed 40 once.
  set(1, 35.0);
  set(1, 45.0);
  env.propagate();
  EXPECT_EQ(w.value->term->current.toDouble(), 45.0);
  EXPECT_EQ(user->current.toDouble(), -45.0);
  // Now 45 (position 1) is selected. Listed twice, 10 crosses it once;
  // with two others falling below, the selected rank moves down to 40.
  set(0, 46.0);
  set(0, 47.0);
  set(4, 20.0);
  set(5, 25.0);
  env.propagate();
  EXPECT_EQ(w.value->term->current.toDouble(), 40.0);
  EXPECT_EQ(w.position->term->current.toLong(), 3);
}

// With largest the order is 70, 50, 30, 10. Index 0 gives 70, and moving the rank term to 2 gives
// 30 at position 2. A change of the rank term alone must trigger a new selection.
TEST(IthValueRankTerm, RankTermChangeSelectsAgain) {
  Env env(nullptr, nullptr, false);
  const std::vector<TermWrapper*> xs = wrappersOf(env, {Value(10L), Value(70L), Value(30L), Value(50L)});
  TermWrapper* index = dataWrapper(env, Value(0L));
  const RankSelectionWrappers w = Tarvik_Impl::ithValue(env, index, xs, true);
  env.prepare();
  EXPECT_EQ(w.value->term->current.toDouble(), 70.0);
  index->term->setValue(Value(2L));
  env.propagate();
  EXPECT_EQ(w.value->term->current.toDouble(), 30.0);
  EXPECT_EQ(w.position->term->current.toLong(), 2);
}

// Random moves, ties included: the terms always show what a selection
// from scratch gives, whichever path their updates took.
TEST(RankSelectionProperty, IncrementalAgreesWithScratchUnderRandomMoves) {
  // A fixed seed makes every run replay the same moves.
  std::mt19937 rng(7);
  for (int round = 0; round < 6; ++round) {
    Env env(nullptr, nullptr, false);
    // n is 1 to 12, and the values are 0 to 4, so ties are common.
    const int n = 1 + static_cast<int>(rng() % 12);
    std::vector<TermWrapper*> xs;
    for (int i = 0; i < n; ++i) xs.push_back(dataWrapper(env, Value(static_cast<long>(rng() % 5))));
    TermWrapper* rank = dataWrapper(env, Value(static_cast<long>(rng() % n)));
    // Odd rounds test the largest-first direction.
    const bool largest = round % 2 == 1;
    const RankSelectionWrappers ith = Tarvik_Impl::ithValue(env, rank, xs, largest);
    // Both terms share the operands and the rank term, so each update changes them together.
    const RankSelectionWrappers tail = Tarvik_Impl::cvar(env, xs, rank, largest);
    env.prepare();
    for (int step = 0; step < 300; ++step) {
      const int moves = 1 + static_cast<int>(rng() % 6);
      for (int m = 0; m < moves; ++m) {
        // Drawing index n moves the rank term instead of an operand.
        const int i = static_cast<int>(rng() % static_cast<unsigned>(n + 1));
        // v ranges over 0, 0.5, …, 4.5, so operands also take non-integer values.
        const double v = static_cast<double>(rng() % 5) + (rng() % 2 == 0 ? 0.0 : 0.5);
        if (i == n) {
          // The rank ranges from -1 to n, so both clamps are exercised: below 0 and past the last
          // rank n - 1.
          rank->term->setValue(Value(static_cast<long>(rng() % static_cast<unsigned>(n + 2)) - 1));
        } else {
          xs[static_cast<std::size_t>(i)]->term->setValue(Value(v));
        }
      }
      env.propagate();
      // The scratch reference is a full sort of the current values in the selection's direction.
      std::vector<double> sorted;
      for (TermWrapper* x : xs) sorted.push_back(x->term->current.toDouble());
      if (largest) std::sort(sorted.begin(), sorted.end(), std::greater<double>());
      else std::sort(sorted.begin(), sorted.end());
      const long r = rank->term->current.toLong();
      const int k = static_cast<int>(std::clamp(r, 0L, static_cast<long>(n - 1)));
      ASSERT_EQ(ith.value->term->current.toDouble(), sorted[static_cast<std::size_t>(k)]) << "step " << step;
      const long p = ith.position->term->current.toLong();
      // The position is checked through its value, since with ties any operand holding the
      // selected value is accepted.
      ASSERT_EQ(xs[static_cast<std::size_t>(p)]->term->current.toDouble(), sorted[static_cast<std::size_t>(k)]);
      // These lines mirror the tail rule. With n = 3, r = 0 gives t = 1 and a window of 2, while r
      // = 3 gives a window of all 3.
      const long t = std::max(r, 1L);
      const int size = t >= n ? n : static_cast<int>(t) + 1;
      double sum = 0.0;
      for (int i = 0; i < size; ++i) sum += sorted[static_cast<std::size_t>(i)];
      // The comparison allows a few units in the last place, since the term's sum need not be
      // formed in this order.
      ASSERT_DOUBLE_EQ(tail.value->term->current.toDouble(), sum / size) << "step " << step;
      const long q = tail.position->term->current.toLong();
      // The tail position must hold the last value inside the window.
      ASSERT_EQ(xs[static_cast<std::size_t>(q)]->term->current.toDouble(), sorted[static_cast<std::size_t>(size - 1)]);
    }
  }
}

TEST(RankSelectionTwin, OneCopyOverDeterministicTermsElseOnePerScenario) {
  Env env(nullptr, nullptr, true);
  test_fixtures::setScenarios(env, 3, 3);
  // Both operands are deterministic, so one copy lives in the twin. The least of 4 and 2 is 2, at
  // position 1.
  const RankSelectionWrappers fixed = Tarvik_Impl::ithValues(env, 0, wrappersOf(env, {Value(4L), Value(2L)}), false);
  ASSERT_EQ(fixed.value->scenarioTerms.size(), 1u);
  ASSERT_EQ(fixed.position->scenarioTerms.size(), 1u);
  EXPECT_EQ(fixed.value->scenarioTerms[0]->env, env.twin.get());
  EXPECT_EQ(fixed.value->scenarioTerms[0]->current.toDouble(), 2.0);
  EXPECT_EQ(fixed.position->scenarioTerms[0]->current.toLong(), 1);
  EXPECT_TRUE(fixed.position->term->deterministic);

  // Scenario i holds 10 + i and 11.5 - i: the smaller one is 10, 10.5, 9.5.
  TermWrapper* up = stochasticWrapper(env, 3, 10);
  // This operand is built by hand: a main term of 11.5 and three non-deterministic twin copies
  // holding 11.5, 10.5 and 9.5.
  auto* down = new TermWrapper(&env);
  down->term = new MutableData(&env, 0, Value(11.5));
  down->term->deterministic = false;
  for (int i = 0; i < 3; ++i) {
    auto* copy = new MutableData(env.twin.get(), 0, Value(11.5 - i));
    copy->deterministic = false;
    down->scenarioTerms.push_back(copy);
  }
  // Tail 0 is raised to 1, so the window spans both operands and every scenario's mean is 10.75.
  const RankSelectionWrappers byScenario = Tarvik_Impl::cvar(env, {up, down}, dataWrapper(env, Value(0L)), false);
  EXPECT_FALSE(byScenario.position->term->deterministic);
  ASSERT_EQ(byScenario.value->scenarioTerms.size(), 3u);
  // Per scenario the pairs are 10 and 11.5, 11 and 10.5, and 12 and 9.5. The least values are
  // therefore 10 at position 0, 10.5 at 1 and 9.5 at 1.
  const RankSelectionWrappers least = Tarvik_Impl::ithValues(env, 0, {up, down}, false);
  ASSERT_EQ(least.position->scenarioTerms.size(), 3u);
  const double expected[] = {10.0, 10.5, 9.5};
  const long where[] = {0, 1, 1};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(byScenario.value->scenarioTerms[i]->current.toDouble(), (10.0 + i + 11.5 - i) / 2);
    EXPECT_EQ(least.value->scenarioTerms[i]->current.toDouble(), expected[i]);
    EXPECT_EQ(least.position->scenarioTerms[i]->current.toLong(), where[i]);
  }
  // Too few copies for the window: refused.
  TermWrapper* short2 = stochasticWrapper(env, 2, 0);
  EXPECT_NE(messageOf([&] { Tarvik_Impl::ithValues(env, 0, {short2}, false); }), "(no exception)");
}

// ---- Sortings ----

struct Outputs {
  // values[r] is the value at rank r, positions[r] is the operand at rank r, and ranks[p] is
  // operand p's rank. The property test checks ranks as the inverse of positions.
  std::vector<double> values;
  std::vector<long> positions;
  std::vector<long> ranks;
};

// Reads all n outputs of each of the three lists.
Outputs outputsOf(const SortingFunction& s) {
  Outputs o;
  for (int i = 0; i < s.n; ++i) {
    o.values.push_back(s.values[static_cast<std::size_t>(i)]->current.toDouble());
    o.positions.push_back(s.positions[static_cast<std::size_t>(i)]->current.toLong());
    o.ranks.push_back(s.ranks[static_cast<std::size_t>(i)]->current.toLong());
  }
  return o;
}

// Bare leaf terms without wrappers, for building sorting terms directly.
std::vector<Term*> leafTerms(Env& env, const std::vector<Value>& values) {
  std::vector<Term*> out;
  for (const Value& v : values) out.push_back(new MutableData(&env, 0, v));
  return out;
}

// For the first case the integer keys round halves away from zero, giving 3, -1, 3, -3. The order
// is -3 (position 3), -1 (1), 3 (0), 3 (2), and the ranks are 2, 1, 3, 0. In the saturating case
// the keys are longMax, 0, longMin and -1. For partial, only the first top ranks are sorted: with
// top 1, 1 comes first and the rest stay as 4 then 3.
TEST(SortingTable, KeysTiesAndOutputs) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double longMax = static_cast<double>(std::numeric_limits<long>::max());
  const double longMin = static_cast<double>(std::numeric_limits<long>::min());
  struct Case {
    SortingKind kind;
    std::vector<Value> operands;
    int top;
    bool maximize;
    Outputs expected;
  };
  const std::vector<Case> cases = {
      {SortingKind::integer, {Value(3L), Value(-1L), Value(2.5), Value(-2.5)}, 0, false,
       {{-3, -1, 3, 3}, {3, 1, 0, 2}, {2, 1, 3, 0}}},
      {SortingKind::integer, {Value(-5L), Value(-5L)}, 0, false, {{-5, -5}, {1, 0}, {1, 0}}},
      {SortingKind::integer, {Value(5L), Value(5L)}, 0, false, {{5, 5}, {0, 1}, {0, 1}}},
      {SortingKind::integer, {Value(0.49999999999999994), Value(-0.2), Value(true)}, 0, false,
       {{0, 0, 1}, {0, 1, 2}, {0, 1, 2}}},
      // Beyond the 64-bit range the keys saturate; NaN reads as 0.
      {SortingKind::integer, {Value(1e300), Value(nan), Value(-1e300), Value(-1L)}, 0, false,
       {{longMin, -1, 0, longMax}, {2, 3, 1, 0}, {3, 2, 0, 1}}},
      {SortingKind::real, {Value(2.5), Value(7L), Value(-1L)}, 0, false, {{-1, 2.5, 7}, {2, 0, 1}, {1, 2, 0}}},
      {SortingKind::partial, {Value(1L), Value(5L), Value(3L), Value(5L)}, 2, true,
       {{5, 5, 3, 1}, {1, 3, 2, 0}, {3, 0, 2, 1}}},
      {SortingKind::partial, {Value(4L), Value(1L), Value(3L)}, 1, false, {{1, 4, 3}, {1, 0, 2}, {1, 0, 2}}},
      // topNumber is clamped into [0, n]: nothing moves, or all are ordered.
      {SortingKind::partial, {Value(4L), Value(1L), Value(3L)}, -3, true, {{4, 1, 3}, {0, 1, 2}, {0, 1, 2}}},
      {SortingKind::partial, {Value(4L), Value(1L), Value(3L)}, 99, true, {{4, 3, 1}, {0, 2, 1}, {0, 2, 1}}},
  };
  // No prepare is called here, so makeSorting must already fill its outputs when it is built.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    Env env(nullptr, nullptr, false);
    std::vector<TermWrapper*> ws = wrappersOf(env, c.operands);
    SortingFunction* s = Tarvik_Impl::makeSorting(env, c.kind, ws, c.top, c.maximize)->term;
    const Outputs o = outputsOf(*s);
    EXPECT_EQ(o.values, c.expected.values);
    EXPECT_EQ(o.positions, c.expected.positions);
    EXPECT_EQ(o.ranks, c.expected.ranks);
    // Integer sortings output long values and the other kinds output doubles; positions are longs
    // for every kind.
    for (int r = 0; r < s->n; ++r) {
      const Value& v = s->values[static_cast<std::size_t>(r)]->current;
      EXPECT_EQ(v.isLong(), c.kind == SortingKind::integer);
      EXPECT_EQ(v.isDouble(), c.kind != SortingKind::integer);
      EXPECT_TRUE(s->positions[static_cast<std::size_t>(r)]->current.isLong());
    }
  }
}

// k is topNumber clamped into [0, n]: -5 gives 0, 2^30 gives 2, and 1 stays 1.
TEST(SortingTable, ExtremeKeepsTopNumberWithinTheList) {
  Env env(nullptr, nullptr, false);
  const std::vector<Term*> xs = leafTerms(env, {Value(1L), Value(2L)});
  EXPECT_EQ((new ExtremeSorting(&env, xs, -5, false))->k, 0);
  EXPECT_EQ((new ExtremeSorting(&env, xs, 1 << 30, false))->k, 2);
  EXPECT_EQ((new ExtremeSorting(&env, xs, 1, false))->k, 1);
}

TEST(SortingTable, UndefinedOperandsAndEmptyLists) {
  Env env(nullptr, nullptr, false);
  auto* undefinedLeaf = new MutableData(&env, 0, test_fixtures::undefinedValue(Value(2.0)));
  auto* defined = new MutableData(&env, 0, Value(1.0));
  // The undefined operand still sorts by its number, 2.0, after 1.0, and its output value carries
  // no undefined mark.
  auto* sorting = new DoubleSorting(&env, {undefinedLeaf, defined});
  EXPECT_EQ(sorting->values[1]->current.toDouble(), 2.0);
  EXPECT_EQ(sorting->values[1]->current.undefined, 0);
  // Empty lists build for every kind with n = 0, empty outputs and a non-negative level. Preparing
  // and fully propagating the environment with them in it must not fail.
  for (SortingKind kind : {SortingKind::integer, SortingKind::real, SortingKind::partial}) {
    SortingFunction* empty = Tarvik_Impl::makeSorting(env, kind, {}, 3, true)->term;
    EXPECT_EQ(empty->n, 0);
    EXPECT_TRUE(empty->values.empty() && empty->positions.empty() && empty->ranks.empty());
    EXPECT_GE(empty->level, 0);
  }
  env.prepare();
  env.propagateFull();
}

TEST(SortingIncremental, FewChangesMergeAChangedKeyBeforeEqualOnes) {
  // Integer keys sort ties by position in full, so the path shows in the
  // order of equal keys: a merged changed key stands before equal ones.
  struct Case {
    std::vector<long> start;
    std::vector<std::pair<int, long>> changes;
    std::vector<long> positions;
  };
  // One change to n = 3 merges p2 (now 1) before the equal p0, giving 2, 0, 1. Two changes give 1,
  // 5, 1, fully sorted with ties by position: 0, 2, 1. In the fifth case the values become 2, 2,
  // 3, 4, 5, 2, and p5 and then p0 stand before p1. Setting p1 to 9 and back to 2 leaves the
  // identity.
  const std::vector<Case> cases = {
      {{1, 2, 3}, {{2, 1}}, {2, 0, 1}},          // n = 3, one change: merged
      {{1, 2, 3}, {{2, 1}, {1, 5}}, {0, 2, 1}},  // two changes: sorted in full
      {{1, 2}, {{1, 1}}, {0, 1}},                // n = 2: always in full
      {{4, 4, 4, 4, 4, 4}, {{5, 4}, {4, 4}}, {0, 1, 2, 3, 4, 5}},  // no real change
      {{1, 2, 3, 4, 5, 6}, {{5, 2}, {0, 2}}, {5, 0, 1, 2, 3, 4}},  // two merged, in list order
      {{1, 2, 3, 4, 5, 6}, {{1, 9}, {1, 2}}, {0, 1, 2, 3, 4, 5}},  // listed twice
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    Env env(nullptr, nullptr, false);
    std::vector<Value> start(cases[i].start.begin(), cases[i].start.end());
    std::vector<Term*> xs = leafTerms(env, start);
    // Built over the bare leaves. Prepare fixes the starting order before the changes, so the
    // propagate takes the incremental path.
    auto* s = new LongSorting(&env, xs);
    env.prepare();
    for (const auto& [p, v] : cases[i].changes) xs[static_cast<std::size_t>(p)]->setValue(Value(v));
    env.propagate();
    EXPECT_EQ(outputsOf(*s).positions, cases[i].positions);
  }
}

TEST(SortingIncremental, ExtremeChangeOutsideTheTopPartKeepsItsRank) {
  Env env(nullptr, nullptr, false);
  std::vector<Value> start;
  for (int i = 0; i < 40; ++i) start.push_back(Value(static_cast<double>(100 - i)));
  std::vector<Term*> xs = leafTerms(env, start);
  // The values run 100 down to 61, so with top 1 minimizing, rank 0 holds 61 from position 39.
  auto* s = new ExtremeSorting(&env, xs, 1, false);  // the least value first: 61 at position 39
  env.prepare();
  const Outputs before = outputsOf(*s);
  ASSERT_EQ(before.values[0], 61.0);
  const Tarvik_Impl::RandomEngine generator = Tarvik_Impl::globalGenerator;
  // 97 drops to 61.5, still above the least value. Only that operand's value slot may change.
  xs[3]->setValue(Value(61.5));
  env.propagate();
  EXPECT_EQ(Tarvik_Impl::globalGenerator, generator);  // no selection
  Outputs after = outputsOf(*s);
  // The rank operand 3 held before the change; its slot in values must now read 61.5.
  const long rank = before.ranks[3];
  EXPECT_EQ(after.ranks, before.ranks);
  EXPECT_EQ(after.positions, before.positions);
  EXPECT_EQ(after.values[static_cast<std::size_t>(rank)], 61.5);
  // A value below the least one, or a change of the least one, selects again.
  xs[5]->setValue(Value(7.0));
  env.propagate();
  after = outputsOf(*s);
  EXPECT_EQ(after.values[0], 7.0);
  EXPECT_EQ(after.positions[0], 5);
  // The least operand itself rises to 80, so a new selection brings back 61 from position 39.
  xs[5]->setValue(Value(80.0));
  env.propagate();
  after = outputsOf(*s);
  EXPECT_EQ(after.values[0], 61.0);
  EXPECT_EQ(after.positions[0], 39);
}

// Random moves, ties and frozen spells included, over the three kinds: the
// outputs always describe the operands as a sort from scratch would.
TEST(SortingProperty, IncrementalAgreesWithScratchUnderRandomMoves) {
  // A fixed seed; 60 rounds of 200 steps each.
  std::mt19937 rng(11);
  for (int round = 0; round < 60; ++round) {
    Env env(nullptr, nullptr, false);
    const int n = 1 + static_cast<int>(rng() % 30);
    std::vector<Value> start;
    // Starting values are the integers -3 to 3.
    for (int i = 0; i < n; ++i) start.push_back(Value(static_cast<double>(rng() % 7) - 3.0));
    std::vector<Term*> xs = leafTerms(env, start);
    // top ranges from -1 to n + 1, so the clamp into [0, n] is reached at both ends.
    const int top = static_cast<int>(rng() % static_cast<unsigned>(n + 2)) - 1;
    const bool maximize = rng() % 2 == 0;
    // All three kinds share the same leaves, so every propagate updates all of them.
    std::vector<SortingFunction*> sortings = {new LongSorting(&env, xs), new DoubleSorting(&env, xs),
                                              new ExtremeSorting(&env, xs, top, maximize)};
    env.prepare();
    for (int step = 0; step < 200; ++step) {
      // On every 17th step the moves are made while the operands are detached. The sortings must
      // still show the new values once they are attached again and propagated.
      const bool freeze = step % 17 == 16;
      if (freeze)
        for (SortingFunction* s : sortings) s->detachOperands();
      // Usually 1 to 3 moves, but one time in four up to n moves, so both the few-change and the
      // larger-update paths are exercised.
      const int moves = 1 + static_cast<int>(rng() % (rng() % 4 == 0 ? static_cast<unsigned>(n) : 3u));
      for (int m = 0; m < moves; ++m) {
        // Values run from -3 to 3 in steps of 0.5. The halves test the integer kind's rounding,
        // and repeated values add ties.
        const double v = static_cast<double>(rng() % 13) * 0.5 - 3.0;
        xs[rng() % static_cast<unsigned>(n)]->setValue(Value(v));
      }
      if (freeze)
        for (SortingFunction* s : sortings) s->attachOperands();
      env.propagate();
      std::vector<double> keys;
      for (Term* x : xs) keys.push_back(x->current.toDouble());
      for (std::size_t kind = 0; kind < sortings.size(); ++kind) {
        SCOPED_TRACE(testing::Message() << "round " << round << " step " << step << " kind " << kind);
        const Outputs o = outputsOf(*sortings[kind]);
        std::vector<double> expected = keys;
        if (kind == 0)
          for (double& k : expected) k = std::round(k);  // halves away from zero
        std::vector<double> shown = o.values;
        // Each position must appear exactly once, ranks must invert positions, and the value at
        // rank r must be the key of its operand.
        std::vector<bool> seen(static_cast<std::size_t>(n), false);
        for (int r = 0; r < n; ++r) {
          const long p = o.positions[static_cast<std::size_t>(r)];
          ASSERT_TRUE(p >= 0 && p < n && !seen[static_cast<std::size_t>(p)]);
          seen[static_cast<std::size_t>(p)] = true;
          ASSERT_EQ(o.ranks[static_cast<std::size_t>(p)], r);
          ASSERT_EQ(shown[static_cast<std::size_t>(r)], expected[static_cast<std::size_t>(p)]);
        }
        // The integer and real kinds must be fully ascending. The partial kind only has to match
        // the first k entries of a scratch sort in its direction.
        if (kind < 2) {
          ASSERT_TRUE(std::is_sorted(shown.begin(), shown.end()));
        } else {
          const int k = std::clamp(top, 0, n);
          std::vector<double> best = expected;
          if (maximize) std::sort(best.begin(), best.end(), std::greater<double>());
          else std::sort(best.begin(), best.end());
          ASSERT_TRUE(std::equal(best.begin(), best.begin() + k, shown.begin()));
        }
      }
    }
  }
}

TEST(SortingTwin, OneCopyOverDeterministicTermsElseOnePerScenario) {
  Env env(nullptr, nullptr, true);
  test_fixtures::setScenarios(env, 3, 3);
  Tarvik_Impl::SortingWrapper* fixed =
      Tarvik_Impl::makeSorting(env, SortingKind::real, wrappersOf(env, {Value(2L), Value(1L)}));
  ASSERT_EQ(fixed->copies.size(), 1u);
  EXPECT_EQ(fixed->copies[0]->env, env.twin.get());
  EXPECT_TRUE(fixed->term->values[0]->deterministic);
  // Scenario i: 10 + i against 11: the order flips from scenario 2 on.
  TermWrapper* up = stochasticWrapper(env, 3, 10);
  Tarvik_Impl::SortingWrapper* varying =
      Tarvik_Impl::makeSorting(env, SortingKind::integer, {up, dataWrapper(env, Value(11L))});
  ASSERT_EQ(varying->copies.size(), 3u);
  EXPECT_FALSE(varying->term->positions[0]->deterministic);
  const long first[] = {0, 0, 1};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(varying->copies[i]->env, env.twin.get());
    EXPECT_EQ(varying->copies[i]->positions[0]->current.toLong(), first[i]);
  }
  TermWrapper* short2 = stochasticWrapper(env, 2, 0);
  // Taken before the refused build, so the build must leave no owned objects behind.
  const std::size_t owned = env.ownedObjects.size();
  EXPECT_NE(messageOf([&] { Tarvik_Impl::makeSorting(env, SortingKind::partial, {short2}, 1, true); }),
            "(no exception)");
  EXPECT_EQ(env.ownedObjects.size(), owned);
}

TEST(SortingEqualKeys, ManyEqualValuesSortInLinearWork) {
  Env env(nullptr, nullptr, false);
  // 100000 equal keys: both constructions together must partition fewer than 20n entries.
  const int n = 100000;
  std::vector<Term*> xs = leafTerms(env, std::vector<Value>(static_cast<std::size_t>(n), Value(1.0)));
  // The counter is read before both builds, so the difference counts only their work.
  const std::uint64_t before = Tarvik_Impl::detail::partitionedEntries;
  auto* full = new DoubleSorting(&env, xs);
  auto* partial = new ExtremeSorting(&env, xs, n / 2, true);
  EXPECT_LT(Tarvik_Impl::detail::partitionedEntries - before, 20u * static_cast<std::uint64_t>(n));
  EXPECT_EQ(full->values[static_cast<std::size_t>(n - 1)]->current.toDouble(), 1.0);
  EXPECT_EQ(partial->values[0]->current.toDouble(), 1.0);
}

// NaN operands compare with nothing: every term still ends its passes and
// describes a valid order.
TEST(OrderingsNaN, NaNOperandsKeepPermutationsValid) {
  // A fixed seed; the operands start at 0 to 4 repeating, so ties and NaNs mix.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::mt19937 rng(3);
  Env env(nullptr, nullptr, false);
  const int n = 14;
  std::vector<TermWrapper*> xs;
  for (int i = 0; i < n; ++i) xs.push_back(dataWrapper(env, Value(static_cast<double>(i % 5))));
  TermWrapper* rank = dataWrapper(env, Value(3L));
  // The two selections share the rank term but run in opposite directions.
  const RankSelectionWrappers ith = Tarvik_Impl::ithValue(env, rank, xs, false);
  const RankSelectionWrappers tail = Tarvik_Impl::cvar(env, xs, rank, true);
  std::vector<SortingFunction*> sortings;
  for (SortingKind kind : {SortingKind::integer, SortingKind::real, SortingKind::partial})
    for (bool maximize : {false, true}) sortings.push_back(Tarvik_Impl::makeSorting(env, kind, xs, 4, maximize)->term);
  env.prepare();
  for (int step = 0; step < 400; ++step) {
    const int moves = 1 + static_cast<int>(rng() % 3);
    for (int m = 0; m < moves; ++m) {
      // One move in four writes NaN.
      const double v = rng() % 4 == 0 ? nan : static_cast<double>(rng() % 5);
      xs[rng() % n]->term->setValue(Value(v));
    }
    // Every 50 steps the rank term moves, and one time in three it becomes NaN.
    if (step % 50 == 0) rank->term->setValue(Value(rng() % 3 == 0 ? nan : static_cast<double>(rng() % n)));
    env.propagate();
    // Only the range of each position is checked, since values involving NaN can't be compared.
    for (const RankSelectionWrappers* w : {&ith, &tail}) {
      const long p = w->position->term->current.toLong();
      ASSERT_TRUE(p >= 0 && p < n);
    }
    for (SortingFunction* s : sortings) {
      const Outputs o = outputsOf(*s);
      // Sorted positions must read 0 to n - 1, so they form a permutation. Ranks must invert it.
      std::vector<long> sorted = o.positions;
      std::sort(sorted.begin(), sorted.end());
      for (int r = 0; r < n; ++r) {
        ASSERT_EQ(sorted[static_cast<std::size_t>(r)], r);
        ASSERT_EQ(o.ranks[static_cast<std::size_t>(o.positions[static_cast<std::size_t>(r)])], r);
      }
    }
  }
}

}  // namespace
