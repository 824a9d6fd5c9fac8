// Order statistics and CVaR over terms: the edge tables, the incremental
// test of the order statistic against a selection from scratch, and the
// copies in the twin.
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

#include "tests/cpp/fixtures.h"

namespace {

using DataStructures::Value;
using Tarvik_Impl::CVAR;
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

std::vector<TermWrapper*> wrappersOf(Env& env, const std::vector<Value>& values) {
  std::vector<TermWrapper*> out;
  for (const Value& v : values) out.push_back(dataWrapper(env, v));
  return out;
}

struct Selection {
  double value;
  long position;
};

Selection read(const RankSelectionWrappers& w) {
  return {w.value->term->current.toDouble(), w.position->term->current.toLong()};
}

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
    Env env(nullptr, nullptr, false);
    SCOPED_TRACE(c.index);
    const RankSelectionWrappers w =
        Tarvik_Impl::ithValue(env, dataWrapper(env, Value(c.index)), wrappersOf(env, c.values), c.largest);
    EXPECT_TRUE(w.value->term->current.isDouble());  // integer operands give a double
    EXPECT_EQ(w.value->term->current.undefined, 0);
    EXPECT_EQ(read(w).value, c.value);
    EXPECT_EQ(read(w).position, c.position);
  }
}

TEST(CVARTable, TailIsRoundedAndRaisedToOne) {
  struct Case {
    std::vector<Value> values;
    double tail;
    bool largest;
    double value;
    long position;
  };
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
  const std::size_t owned = env.ownedObjects.size(), composites = env.composites.size();
  const std::size_t dataTerms = env.dataTerms.size(), twinData = env.twin->dataTerms.size();
  for (int form = 0; form < 3; ++form) {
    const std::string message = messageOf([&] {
      if (form == 0) Tarvik_Impl::ithValues(env, 0, {}, false);
      if (form == 1) Tarvik_Impl::ithValue(env, index, {}, true);
      if (form == 2) Tarvik_Impl::cvar(env, {}, index, false);
    });
    EXPECT_EQ(message, Tarvik_Impl::messages::rankSelectionOverNothing);
  }
  // An operand of another environment: refused before the constant is made.
  Env other(nullptr, nullptr, false);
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
  std::vector<TermWrapper*> xs = wrappersOf(env, {Value(10.0), Value(20.0), Value(30.0), Value(40.0),
                                                  Value(50.0), Value(60.0), Value(70.0)});
  RankSelectionWrappers w = Tarvik_Impl::ithValues(env, 3, xs, false);  // 40 at position 3
  Unary* user = new Unary(&env, Unary::Negation, w.value->term);

  void SetUp() override { env.prepare(); }
  void set(int i, double v) { xs[static_cast<std::size_t>(i)]->term->setValue(Value(v)); }
  // Propagates and says whether a selection ran (it draws pivots).
  bool propagateSelects() {
    const Tarvik_Impl::RandomEngine before = Tarvik_Impl::globalGenerator;
    env.propagate();
    return before != Tarvik_Impl::globalGenerator;
  }
};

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
    if (s.position >= 0) {
      EXPECT_EQ(w.position->term->current.toLong(), s.position);
    }
  }
}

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
  std::mt19937 rng(7);
  for (int round = 0; round < 6; ++round) {
    Env env(nullptr, nullptr, false);
    const int n = 1 + static_cast<int>(rng() % 12);
    std::vector<TermWrapper*> xs;
    for (int i = 0; i < n; ++i) xs.push_back(dataWrapper(env, Value(static_cast<long>(rng() % 5))));
    TermWrapper* rank = dataWrapper(env, Value(static_cast<long>(rng() % n)));
    const bool largest = round % 2 == 1;
    const RankSelectionWrappers ith = Tarvik_Impl::ithValue(env, rank, xs, largest);
    const RankSelectionWrappers tail = Tarvik_Impl::cvar(env, xs, rank, largest);
    env.prepare();
    for (int step = 0; step < 300; ++step) {
      const int moves = 1 + static_cast<int>(rng() % 6);
      for (int m = 0; m < moves; ++m) {
        const int i = static_cast<int>(rng() % static_cast<unsigned>(n + 1));
        const double v = static_cast<double>(rng() % 5) + (rng() % 2 == 0 ? 0.0 : 0.5);
        if (i == n) {
          rank->term->setValue(Value(static_cast<long>(rng() % static_cast<unsigned>(n + 2)) - 1));
        } else {
          xs[static_cast<std::size_t>(i)]->term->setValue(Value(v));
        }
      }
      env.propagate();
      std::vector<double> sorted;
      for (TermWrapper* x : xs) sorted.push_back(x->term->current.toDouble());
      if (largest) std::sort(sorted.begin(), sorted.end(), std::greater<double>());
      else std::sort(sorted.begin(), sorted.end());
      const long r = rank->term->current.toLong();
      const int k = static_cast<int>(std::clamp(r, 0L, static_cast<long>(n - 1)));
      ASSERT_EQ(ith.value->term->current.toDouble(), sorted[static_cast<std::size_t>(k)]) << "step " << step;
      const long p = ith.position->term->current.toLong();
      ASSERT_EQ(xs[static_cast<std::size_t>(p)]->term->current.toDouble(), sorted[static_cast<std::size_t>(k)]);
      const long t = std::max(r, 1L);
      const int size = t >= n ? n : static_cast<int>(t) + 1;
      double sum = 0.0;
      for (int i = 0; i < size; ++i) sum += sorted[static_cast<std::size_t>(i)];
      ASSERT_DOUBLE_EQ(tail.value->term->current.toDouble(), sum / size) << "step " << step;
      const long q = tail.position->term->current.toLong();
      ASSERT_EQ(xs[static_cast<std::size_t>(q)]->term->current.toDouble(), sorted[static_cast<std::size_t>(size - 1)]);
    }
  }
}

TEST(RankSelectionTwin, OneCopyOverDeterministicTermsElseOnePerScenario) {
  Env env(nullptr, nullptr, true);
  test_fixtures::setScenarios(env, 3, 3);
  const RankSelectionWrappers fixed = Tarvik_Impl::ithValues(env, 0, wrappersOf(env, {Value(4L), Value(2L)}), false);
  ASSERT_EQ(fixed.value->scenarioTerms.size(), 1u);
  ASSERT_EQ(fixed.position->scenarioTerms.size(), 1u);
  EXPECT_EQ(fixed.value->scenarioTerms[0]->env, env.twin.get());
  EXPECT_EQ(fixed.value->scenarioTerms[0]->current.toDouble(), 2.0);
  EXPECT_EQ(fixed.position->scenarioTerms[0]->current.toLong(), 1);
  EXPECT_TRUE(fixed.position->term->deterministic);

  // Scenario i holds 10 + i and 11.5 - i: the smaller one is 10, 10.5, 9.5.
  TermWrapper* up = stochasticWrapper(env, 3, 10);
  auto* down = new TermWrapper(&env);
  down->term = new MutableData(&env, 0, Value(11.5));
  down->term->deterministic = false;
  for (int i = 0; i < 3; ++i) {
    auto* copy = new MutableData(env.twin.get(), 0, Value(11.5 - i));
    copy->deterministic = false;
    down->scenarioTerms.push_back(copy);
  }
  const RankSelectionWrappers byScenario = Tarvik_Impl::cvar(env, {up, down}, dataWrapper(env, Value(0L)), false);
  EXPECT_FALSE(byScenario.position->term->deterministic);
  ASSERT_EQ(byScenario.value->scenarioTerms.size(), 3u);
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

}  // namespace
