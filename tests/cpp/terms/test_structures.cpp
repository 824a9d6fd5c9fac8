// Structured decisions: permutations (plain and with precedences) and their
// lists of terms, followed through the search's exchange moves; convex
// combinations and split totals under any values of their variables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/collection_builders.h"
#include "core/env.h"
#include "core/variables.h"
#include "terms/structures/convex_combination.h"
#include "terms/structures/permutations.h"

#include "tests/cpp/fixtures.h"

namespace {

using DataStructures::Value;
using Tarvik_Impl::EfficientPermutationWrapper;
using Tarvik_Impl::Env;
using Tarvik_Impl::Term;
using Tarvik_Impl::TermWrapper;
using test_fixtures::messageOf;

using Lists = std::vector<std::vector<int>>;

// Reads each wrapper's current value as a long, in order. With twinSide it reads the wrapper's
// first scenario term instead of its main term, which is how the stochastic cases check that the
// twin environment shows the same values as the main one.
std::vector<long> valuesOf(const std::vector<TermWrapper*>& wrappers, bool twinSide = false) {
  std::vector<long> values;
  for (const TermWrapper* w : wrappers)
    values.push_back((twinSide ? w->firstScenarioTerm() : w->term)->current.toLong());
  return values;
}

// The derived order by its definition: repeatedly the available item (all
// predecessors placed) that stands at the earliest position.
std::vector<long> greedyOrder(const std::vector<long>& positions, const Lists& successors) {
  const int n = static_cast<int>(positions.size());
  // holder[j] is the position at which item j stands, since positions lists the items in position
  // order. predecessors[j] counts the successor-list entries that name j, so a repeated successor
  // is counted once per entry and released once per entry.
  std::vector<int> holder(n), predecessors(n, 0);
  for (int i = 0; i < n; ++i) holder[positions[i]] = i;
  for (const auto& list : successors)
    for (int b : list) ++predecessors[b];
  std::vector<bool> placed(n, false);
  std::vector<long> order;
  // Needs one successor list per item and no cycle; otherwise no item becomes available and best
  // stays -1. Example: positions {2, 0, 1} with lists {{2}, {}, {}} gives holder {1, 2, 0} and
  // predecessors {0, 0, 1}. Items 0 and 1 are free and 0 stands earlier, then 2 is released and
  // stands at 0, then 1 follows: order {0, 2, 1}.
  for (int k = 0; k < n; ++k) {
    int best = -1;
    for (int j = 0; j < n; ++j)
      if (!placed[j] && predecessors[j] == 0 && (best < 0 || holder[j] < holder[best])) best = j;
    // Placing the chosen item releases its successors for the next round, so each round picks
    // among the items whose predecessors are all placed.
    placed[best] = true;
    order.push_back(best);
    for (int b : successors[best]) --predecessors[b];
  }
  return order;
}

// at[item] is the item's place in the order. Each pair (a, b) from the lists must have a strictly
// earlier place than b, and every violation is reported on its own.
void expectRespects(const std::vector<long>& order, const Lists& successors) {
  std::vector<long> at(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) at[order[k]] = static_cast<long>(k);
  for (std::size_t a = 0; a < successors.size(); ++a)
    for (int b : successors[a]) EXPECT_LT(at[a], at[b]) << "item " << a << " must precede item " << b;
}

// Maps each item to the place it holds. Example: order {2, 0, 1} gives {1, 2, 0}, because item 0
// stands at place 1, item 1 at place 2 and item 2 at place 0.
std::vector<long> inverseOf(const std::vector<long>& order) {
  std::vector<long> inverse(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) inverse[order[k]] = static_cast<long>(k);
  return inverse;
}

// The search's exchange: a random position of the first n variables takes a
// random item from the position that holds it. Returns (position, item).
std::pair<int, int> exchangeAtRandom(Env& env, int n, std::mt19937& rng) {
  const int position = std::uniform_int_distribution<int>(0, n - 1)(rng);
  const int item = std::uniform_int_distribution<int>(0, n - 1)(rng);
  // Position and item are drawn independently, so the item may already stand at the drawn
  // position. Each call is still counted as one step by the loops that use it.
  env.evaluateChange(position, -1, false, false, false, item, 0.0);
  return {position, item};
}

// ---- Plain permutations ----

TEST(Permutation, ListsOfTermsFromTheInitialOrder) {
  // Each case gives the size, the initial values (empty means the identity), and the values that
  // the permutation and inverse lists must show right after construction.
  struct Case {
    int n;
    std::vector<long> init;
    std::vector<long> permutation;
    std::vector<long> inverse;
  };
  const Case cases[] = {
      {3, {2, 0, 1}, {2, 0, 1}, {1, 2, 0}},
      {5, {}, {0, 1, 2, 3, 4}, {0, 1, 2, 3, 4}},
      {4, {3, 2, 1, 0}, {3, 2, 1, 0}, {3, 2, 1, 0}},
  };
  // Every case runs once without and once with a twin environment; the twin side is checked only
  // when the environment is stochastic.
  for (bool stochastic : {false, true})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.n) + (stochastic ? " stochastic" : ""));
      Env env(nullptr, nullptr, stochastic);
      // Builds a plain permutation with transition level 0.6. The level is then read back from the
      // last variable the environment holds.
      EfficientPermutationWrapper* p = Tarvik_Impl::permutation(env, c.n, c.init, 0.6);
      EXPECT_EQ(valuesOf(p->permutation), c.permutation);
      EXPECT_EQ(valuesOf(p->inverse), c.inverse);
      // The variables are the permutation terms themselves.
      EXPECT_EQ(p->variables, p->permutation);
      // With two or more positions there is one variable per position; the next test covers sizes
      // below two.
      EXPECT_EQ(static_cast<int>(env.variables.size()), c.n);
      EXPECT_EQ(env.variables.back()->variable.transitionLevel, 0.6);
      if (stochastic) {
        EXPECT_EQ(valuesOf(p->permutation, true), c.permutation);
        EXPECT_EQ(valuesOf(p->inverse, true), c.inverse);
      }
    }
}

TEST(Permutation, FewerThanTwoPositionsBuildNoVariable) {
  Env env(nullptr, nullptr, true);
  // A single position still yields one term, shared as both the permutation entry and the inverse
  // entry, with value 0.
  EfficientPermutationWrapper* one = Tarvik_Impl::permutation(env, 1, {0}, 0.7);
  ASSERT_EQ(one->permutation.size(), 1u);
  EXPECT_EQ(one->permutation[0], one->inverse[0]);
  EXPECT_EQ(one->permutation[0]->term->current.toLong(), 0);
  EXPECT_TRUE(one->variables.empty());
  EfficientPermutationWrapper* none = Tarvik_Impl::permutation(env, 0, {}, 0.7);
  EXPECT_TRUE(none->permutation.empty() && none->inverse.empty() && none->variables.empty());
  // Neither the size-1 build nor the size-0 build registered a variable or a permutation position
  // in the environment.
  EXPECT_TRUE(env.variables.empty());
  EXPECT_TRUE(env.permutations.permutationPositions.empty());
  // An initial value outside 0..n-1 is refused with this exact text; for n = 1 the only valid
  // value is 0.
  EXPECT_EQ(messageOf([&] { Tarvik_Impl::permutation(env, 1, {1}, 0.7); }),
            "Permutation initialization fails!\nAll values must be between 0 and n-1\n");
}

TEST(Permutation, InverseFollowsTheExchanges) {
  for (bool stochastic : {false, true}) {
    SCOPED_TRACE(stochastic ? "stochastic" : "deterministic");
    Env env(nullptr, nullptr, stochastic);
    EfficientPermutationWrapper* p = Tarvik_Impl::permutation(env, 6, {}, 0.7);
    // The score is installed before any exchange and is built from the inverse terms. After every
    // step, those terms are compared against inverseOf the current permutation.
    env.search.score = Tarvik_Impl::makeSum(&env, p->inverse);
    std::mt19937 rng(11);
    for (int step = 0; step < 200; ++step) {
      // With seed 11 the 200 exchanges are the same on every run, so a failing step number can be
      // replayed.
      const auto [position, item] = exchangeAtRandom(env, 6, rng);
      const std::vector<long> order = valuesOf(p->permutation);
      // After the exchange, the drawn position must hold the drawn item.
      ASSERT_EQ(order[position], item);
      ASSERT_EQ(valuesOf(p->inverse), inverseOf(order)) << "step " << step;
    }
  }
}

// ---- Precedences ----

TEST(PrecedencePermutation, DerivedOrderFollowsThePositions) {
  // positions are the initial values of the position variables; order is the precedence-respecting
  // order the permutation must show.
  struct Case {
    std::vector<long> positions;
    Lists successors;
    std::vector<long> order;
  };
  // Last case traced: holder is {1, 0, 3, 2} and items 0 and 1 wait for 3. Of the free items 2 and
  // 3, item 3 stands earlier (place 2). Then 1 (place 0) comes before 0 (place 1), and 2 comes
  // last: {3, 1, 0, 2}.
  const Case cases[] = {
      {{2, 0, 1}, {{}, {}, {0}}, {2, 0, 1}},  // already in order
      {{2, 0, 1}, {{2}, {}, {}}, {0, 2, 1}},  // item 2 waits for item 0
      {{2, 0, 1}, {}, {2, 0, 1}},             // no lists: the free order
      {{3, 2, 1, 0}, {{1}, {2}, {3}, {}}, {0, 1, 2, 3}},
      {{1, 0, 3, 2}, {{}, {}, {}, {0, 1}}, {3, 1, 0, 2}},
  };
  for (bool stochastic : {false, true})
    for (const Case& c : cases) {
      Env env(nullptr, nullptr, stochastic);
      const int n = static_cast<int>(c.positions.size());
      // The overload with successor lists keeps the given positions in the variables and derives a
      // separate order from them, as the two checks below show.
      EfficientPermutationWrapper* p = Tarvik_Impl::permutation(env, n, c.positions, c.successors, 0.7);
      EXPECT_EQ(valuesOf(p->variables), c.positions);
      EXPECT_EQ(valuesOf(p->permutation), c.order);
      EXPECT_EQ(valuesOf(p->inverse), inverseOf(c.order));
      if (stochastic) {
        EXPECT_EQ(valuesOf(p->permutation, true), c.order);
        EXPECT_EQ(valuesOf(p->inverse, true), inverseOf(c.order));
      }
    }
}

TEST(PrecedencePermutation, EveryOrderUnderRandomExchangesRespectsTheLists) {
  // The lists chain 7 before 0 before 3 before 5 and 6, 1 before 3 and 4, and 4 before 6, so
  // several items wait on more than one predecessor.
  const Lists successors = {{3}, {3, 4}, {}, {5, 6}, {6}, {}, {}, {0}};
  for (bool stochastic : {false, true}) {
    SCOPED_TRACE(stochastic ? "stochastic" : "deterministic");
    Env env(nullptr, nullptr, stochastic);
    EfficientPermutationWrapper* p = Tarvik_Impl::permutation(env, 8, {}, successors, 0.7);
    // The score covers both the derived order and its inverse, so every exchange has to carry both
    // forward.
    std::vector<TermWrapper*> scored = p->permutation;
    scored.insert(scored.end(), p->inverse.begin(), p->inverse.end());
    env.search.score = Tarvik_Impl::makeSum(&env, scored);
    std::mt19937 rng(5);
    for (int step = 0; step < 300; ++step) {
      exchangeAtRandom(env, 8, rng);
      const std::vector<long> order = valuesOf(p->permutation);
      // After each exchange, the derived order must equal greedyOrder computed from scratch on the
      // current position variables. This ties the incremental result to the definition at the top
      // of the file.
      ASSERT_EQ(order, greedyOrder(valuesOf(p->variables), successors)) << "step " << step;
      ASSERT_EQ(valuesOf(p->inverse), inverseOf(order));
      expectRespects(order, successors);
      if (stochastic) {
        ASSERT_EQ(valuesOf(p->permutation, true), order);
        ASSERT_EQ(valuesOf(p->inverse, true), inverseOf(order));
      }
    }
  }
}

TEST(PrecedencePermutation, SuccessorListsAreCheckedBeforeAnythingIsBuilt) {
  struct Case {
    int n;
    Lists successors;
    const char* message;
  };
  const char* count =
      "Permutation initialization fails!\nPrecedences must hold one list of successors for each of the n items\n";
  const char* range = "Permutation initialization fails!\nAll successors must be between 0 and n-1\n";
  const char* cycle = "Permutation initialization fails!\nPrecedences must not form a cycle\n";
  // Refusal causes: 2 or 4 lists for 3 items, a successor of 3 or -1, a three-item ring, an item
  // listing itself (item 1, and the single item of n = 1), and a two-item ring inside four items.
  const Case cases[] = {
      {3, {{1}, {2}}, count},
      {3, {{}, {}, {}, {}}, count},
      {3, {{}, {3}, {}}, range},
      {3, {{-1}, {}, {}}, range},
      {3, {{1}, {2}, {0}}, cycle},
      {3, {{}, {1}, {}}, cycle},
      {4, {{1}, {}, {3}, {2}}, cycle},
      {1, {{0}}, cycle},
  };
  // Each refusal must leave every container of a fresh environment empty, which shows the lists
  // are validated before any term, variable or position is created.
  for (const Case& c : cases) {
    Env env(nullptr, nullptr, true);
    EXPECT_EQ(messageOf([&] { Tarvik_Impl::permutation(env, c.n, {}, c.successors, 0.7); }), c.message);
    EXPECT_TRUE(env.variables.empty());
    EXPECT_TRUE(env.dataTerms.empty());
    EXPECT_TRUE(env.composites.empty());
    EXPECT_TRUE(env.ownedObjects.empty());
    EXPECT_TRUE(env.permutations.permutationPositions.empty());
  }
  // Repeated successors and a diamond are no cycle.
  Env env(nullptr, nullptr, false);
  // Traced with greedyOrder's rule: holder is {3, 2, 1, 0}. Only item 0 is free, then items 1 and
  // 2 become free and 2 stands earlier, then 1, then 3. The result is {0, 2, 1, 3}; the repeated 1
  // in item 0's list does not block item 1.
  const Lists diamond = {{1, 2, 1}, {3}, {3}, {}};
  EXPECT_EQ(valuesOf(Tarvik_Impl::permutation(env, 4, {3, 2, 1, 0}, diamond, 0.7)->permutation),
            (std::vector<long>{0, 2, 1, 3}));
}

// Lists without a single successor leave nothing to derive: the model reads
// the position variables and the inverse of the plain permutation, so no
// move recomputes an order of all n items.
TEST(PrecedencePermutation, ListsWithoutSuccessorsBuildThePlainPermutation) {
  for (bool stochastic : {false, true}) {
    SCOPED_TRACE(stochastic ? "stochastic" : "deterministic");
    Env env(nullptr, nullptr, stochastic);
    // The composite count is taken before the build so that the check below can show no composite
    // was added for empty lists.
    const std::size_t composites = env.composites.size();
    // Lists(5) gives five empty lists, so every item is free and the derived order would equal the
    // positions.
    EfficientPermutationWrapper* p = Tarvik_Impl::permutation(env, 5, {4, 2, 0, 1, 3}, Lists(5), 0.7);
    // As with the plain permutation, the permutation terms are the variables themselves.
    EXPECT_EQ(p->permutation, p->variables);
    EXPECT_EQ(env.composites.size(), composites);
    std::vector<TermWrapper*> scored = p->permutation;
    scored.insert(scored.end(), p->inverse.begin(), p->inverse.end());
    env.search.score = Tarvik_Impl::makeSum(&env, scored);
    std::mt19937 rng(3);
    for (int step = 0; step < 50; ++step) {
      exchangeAtRandom(env, 5, rng);
      ASSERT_EQ(valuesOf(p->inverse), inverseOf(valuesOf(p->permutation)));
      if (stochastic) {
        ASSERT_EQ(valuesOf(p->inverse, true), inverseOf(valuesOf(p->permutation, true)));
      }
    }
  }
}

// ---- Convex combinations and split totals ----

using Tarvik_Impl::ConvexCombination;

// Like valuesOf but reads doubles, and records a failure for any term whose value is undefined, so
// callers never compare an undefined weight or part.
std::vector<double> doublesOf(const std::vector<TermWrapper*>& wrappers, bool twinSide = false) {
  std::vector<double> values;
  for (const TermWrapper* w : wrappers) {
    const Term* t = twinSide ? w->firstScenarioTerm() : w->term;
    EXPECT_NE(t->current.undefined, 1);
    values.push_back(t->current.toDouble());
  }
  return values;
}

// Installs the point (one value per variable of the environment) and evaluates.
void evaluateAt(Env& env, ConvexCombination* c, const std::vector<double>& point) {
  // The score is set only on the first call and sums the combination of the first c passed. Later
  // calls for the same environment reuse it.
  if (env.search.score == nullptr) env.search.score = Tarvik_Impl::makeSum(&env, c->combination);
  // point must hold one value per variable of the environment, in the order the variables were
  // created.
  env.evaluate(point.data(), false, false, false);
}

// What the weights must be for variable values u.
std::vector<double> expectedWeights(const std::vector<double>& u) {
  // Values below 1e-5 - 1e-7 are cut to 0. If the sum of the kept values exceeds 1e-8 + 1e-7 they
  // are normalised; otherwise every weight is 1/n. Example: {0.000009, 0.5, 0.5} cuts the first
  // value and gives {0, 0.5, 0.5}; {0, 0, 0} gives 1/3 each.
  std::vector<double> cut;
  double sum = 0.0;
  for (double v : u) {
    cut.push_back(v < 1e-5 - 1e-7 ? 0.0 : v);
    sum += cut.back();
  }
  for (double& c : cut) c = sum > 1e-8 + 1e-7 ? c / sum : 1.0 / static_cast<double>(u.size());
  return cut;
}

// No values are cut here. Each part but the last is round(total × fraction), capped by what
// remains, and the last part takes the remainder. Example: total 10 and {0.6, 0.6, 0} give
// fractions 0.5: 5, then 5 capped by the remaining 5, then 0.
std::vector<double> expectedParts(const std::vector<double>& u, long total) {
  double sum = 0.0;
  for (double v : u) sum += v;
  std::vector<double> parts;
  double remaining = static_cast<double>(total);
  for (std::size_t i = 0; i + 1 < u.size(); ++i) {
    const double f = sum > 1e-8 + 1e-7 ? u[i] / sum : 1.0 / static_cast<double>(u.size());
    // std::round sends halves away from zero, so a share of 2.5 becomes 3.
    parts.push_back(std::min(remaining, std::round(static_cast<double>(total) * f)));
    remaining -= parts.back();
  }
  parts.push_back(remaining);
  return parts;
}

// The text the call writes to standard output and the message it throws.
std::pair<std::string, std::string> outputAndMessage(const std::function<void()>& call) {
  std::ostringstream captured;
  // cout is pointed at the string buffer only while messageOf runs the call, then restored, so
  // output printed during a refused construction is captured rather than shown.
  std::streambuf* saved = std::cout.rdbuf(captured.rdbuf());
  const std::string message = messageOf(call);
  std::cout.rdbuf(saved);
  return {captured.str(), message};
}

TEST(ConvexCombination, WeightsFromInitialValuesCutsAndFallback) {
  Env env(nullptr, nullptr, false);
  // Three initial weights give three variables with those values and three intermediate terms.
  ConvexCombination* c = Tarvik_Impl::convexCombination(env, {0.2, 0.3, 0.5});
  ASSERT_EQ(c->variables.size(), 3u);
  EXPECT_EQ(c->intermediate.size(), 3u);
  EXPECT_EQ(doublesOf(c->variables), (std::vector<double>{0.2, 0.3, 0.5}));
  for (const auto* v : env.variables) EXPECT_EQ(v->variable.kind, Dialectic::Variable::ConvexWeight);
  // The points cover the initial values, all zeros (uniform fallback), a first value just under
  // the cut and one just over it, and an unnormalised pair that sums to 2.
  const std::vector<std::vector<double>> points = {
      {0.2, 0.3, 0.5}, {0.0, 0.0, 0.0}, {0.000009, 0.5, 0.5}, {0.00002, 0.5, 0.5}, {1.0, 1.0, 0.0}};
  const std::vector<std::vector<double>> weights = {{0.2, 0.3, 0.5},
                                                    {1.0 / 3, 1.0 / 3, 1.0 / 3},
                                                    {0.0, 0.5, 0.5},
                                                    {0.00002 / 1.00002, 0.5 / 1.00002, 0.5 / 1.00002},
                                                    {0.5, 0.5, 0.0}};
  for (std::size_t k = 0; k < points.size(); ++k) {
    evaluateAt(env, c, points[k]);
    const std::vector<double> got = doublesOf(c->combination);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(got[i], weights[k][i], 1e-12) << "point " << k << " weight " << i;
  }
}

// Sizes 0, 1 and 2 are handled specially, as are negative arguments and splits into one part or
// none.
TEST(ConvexCombination, SmallSizes) {
  Env env(nullptr, nullptr, true);
  ConvexCombination* two = Tarvik_Impl::convexCombination(env, {0.25, 0.75});
  // With two entries a single variable suffices, and it has the Continuous kind rather than the
  // ConvexWeight kind used for three or more.
  ASSERT_EQ(two->variables.size(), 1u);
  EXPECT_EQ(env.variables[0]->variable.kind, Dialectic::Variable::Continuous);
  EXPECT_EQ(doublesOf(two->combination), (std::vector<double>{0.25, 0.75}));
  EXPECT_EQ(doublesOf(two->combination, true), (std::vector<double>{0.25, 0.75}));
  ConvexCombination* one = Tarvik_Impl::convexCombination(env, 1);
  EXPECT_TRUE(one->variables.empty());
  EXPECT_EQ(one->combination.size(), 1u);
  test_fixtures::expectSame(Value(1L), one->combination[0]->term->current);
  EXPECT_TRUE(Tarvik_Impl::convexCombination(env, 0)->combination.empty());
  // A negative size means nothing: refused before anything is built.
  const std::size_t objects = env.ownedObjects.size();
  // Each negative size or total throws before the owned-object count changes.
  EXPECT_THROW(Tarvik_Impl::convexCombination(env, -4), std::runtime_error);
  EXPECT_THROW(Tarvik_Impl::splitTotal(env, -2, 10), std::runtime_error);
  EXPECT_THROW(Tarvik_Impl::splitTotal(env, 3, -5), std::runtime_error);
  EXPECT_EQ(env.ownedObjects.size(), objects);
  // A split of 10 in two with x = 0.25: 2.5 goes to 3, the rest is 7.
  ConvexCombination* split = Tarvik_Impl::splitTotal(env, 2, 10);
  ASSERT_EQ(split->variables.size(), 1u);
  // Variables are appended in creation order, so the split's single variable is the last entry.
  // The earlier variable of two is set to 0.5 along the way.
  std::vector<double> point(env.variables.size(), 0.5);
  point.back() = 0.25;
  env.search.score = Tarvik_Impl::makeSum(&env, split->combination);
  env.evaluate(point.data(), false, false, false);
  EXPECT_EQ(doublesOf(split->combination), (std::vector<double>{3, 7}));
  EXPECT_EQ(doublesOf(split->combination, true), (std::vector<double>{3, 7}));
  // A split into one part or into none still yields one part holding the whole total, with no
  // variable.
  for (int n : {1, 0}) {
    ConvexCombination* whole = Tarvik_Impl::splitTotal(env, n, 10);
    EXPECT_TRUE(whole->variables.empty());
    EXPECT_EQ(doublesOf(whole->combination), (std::vector<double>{10}));
  }
}

TEST(SplitTotal, PartsFromInitialValuesAndFractions) {
  Env env(nullptr, nullptr, false);
  // Initial parts {3, 3, 4} of 10 set the variables to the fractions part/total, 0.3, 0.3 and 0.4.
  ConvexCombination* c = Tarvik_Impl::splitTotal(env, std::vector<long>{3, 3, 4}, 10);
  EXPECT_EQ(doublesOf(c->combination), (std::vector<double>{3, 3, 4}));
  EXPECT_EQ(doublesOf(c->variables), (std::vector<double>{0.3, 0.3, 0.4}));
  // Fractions 0.34, 0.33, 0.33: 3.4 gives 3, 3.3 gives 3, the remainder is 4.
  evaluateAt(env, c, {0.34, 0.33, 0.33});
  EXPECT_EQ(doublesOf(c->combination), (std::vector<double>{3, 3, 4}));
  // A part is capped by what is left.
  evaluateAt(env, c, {0.6, 0.6, 0.0});
  EXPECT_EQ(doublesOf(c->combination), (std::vector<double>{5, 5, 0}));
  ConvexCombination* two = Tarvik_Impl::splitTotal(env, std::vector<long>{3, 2}, 5);
  EXPECT_EQ(doublesOf(two->combination), (std::vector<double>{3, 2}));
}

// A zero total cannot produce part/total fractions, so the variables and intermediate terms start
// uniform at 1/n while every part is 0.
TEST(SplitTotal, ZeroTotalStartsUniform) {
  for (bool stochastic : {false, true}) {
    Env env(nullptr, nullptr, stochastic);
    ConvexCombination* three = Tarvik_Impl::splitTotal(env, std::vector<long>{0, 0, 0}, 0);
    EXPECT_EQ(doublesOf(three->variables), (std::vector<double>{1.0 / 3, 1.0 / 3, 1.0 / 3}));
    EXPECT_EQ(doublesOf(three->intermediate), (std::vector<double>{1.0 / 3, 1.0 / 3, 1.0 / 3}));
    EXPECT_EQ(doublesOf(three->combination), (std::vector<double>{0, 0, 0}));
    ConvexCombination* two = Tarvik_Impl::splitTotal(env, std::vector<long>{0, 0}, 0);
    EXPECT_EQ(doublesOf(two->variables), (std::vector<double>{0.5}));
    // The twin side is read only in the stochastic run, through the bool argument.
    EXPECT_EQ(doublesOf(two->combination, stochastic), (std::vector<double>{0, 0}));
  }
}

TEST(ConvexCombination, RandomValuesKeepWeightsAndPartsFeasible) {
  for (bool stochastic : {false, true}) {
    SCOPED_TRACE(stochastic ? "stochastic" : "deterministic");
    Env env(nullptr, nullptr, stochastic);
    ConvexCombination* weights = Tarvik_Impl::convexCombination(env, 5);
    // Five weights take five variables and four parts take four, so each point has 9 entries:
    // weights first, then parts.
    ConvexCombination* parts = Tarvik_Impl::splitTotal(env, 4, 17);
    std::vector<TermWrapper*> scored = weights->combination;
    scored.insert(scored.end(), parts->combination.begin(), parts->combination.end());
    env.search.score = Tarvik_Impl::makeSum(&env, scored);
    std::mt19937 rng(3);
    std::vector<double> point(9);
    for (int step = 0; step < 300; ++step) {
      // Some variables at 0 or below the cut, so that the fallbacks are visited too.
      for (double& v : point) {
        // A draw of 0 puts a value at zero, and a draw of 1 puts it at 5e-6, which is below the
        // 9.9e-6 cut. The other four draws give a uniform value in [0, 1).
        const int kind = std::uniform_int_distribution<int>(0, 5)(rng);
        v = kind == 0 ? 0.0 : kind == 1 ? 5e-6 : std::uniform_real_distribution<double>(0.0, 1.0)(rng);
      }
      // Every tenth step, every value is set to zero so that both the weights and the parts use
      // their uniform fallback.
      if (step % 10 == 0) std::fill(point.begin(), point.end(), 0.0);
      env.evaluate(point.data(), false, false, false);
      // The twin side is checked only when the environment has a twin.
      for (bool twinSide : stochastic ? std::vector<bool>{false, true} : std::vector<bool>{false}) {
        const std::vector<double> w = doublesOf(weights->combination, twinSide);
        double sum = 0.0;
        for (double x : w) {
          ASSERT_GE(x, 0.0);
          sum += x;
        }
        // Weights must be non-negative and sum to 1 within 1e-12, whatever values were drawn.
        ASSERT_NEAR(sum, 1.0, 1e-12) << "step " << step;
        const std::vector<double> u(point.begin(), point.begin() + 5);
        const std::vector<double> expected = expectedWeights(u);
        for (std::size_t i = 0; i < 5; ++i) ASSERT_NEAR(w[i], expected[i], 1e-12);
        const std::vector<double> p = doublesOf(parts->combination, twinSide);
        // Parts are compared exactly, so the rounding and the cap must match expectedParts part
        // for part.
        ASSERT_EQ(p, expectedParts(std::vector<double>(point.begin() + 5, point.end()), 17)) << "step " << step;
        for (double x : p) ASSERT_GE(x, 0.0);
      }
    }
  }
}

TEST(ConvexCombination, InitialValuesAreCheckedBeforeAnythingIsBuilt) {
  const char* range =
      "Initialization of convex combination fails as initialization vector contains values outisde of [0,1]!\n";
  const char* sum = "Initialization of convex combination fails as initialization vector does not sum to 1!\n";
  const char* splitRange =
      "Initialization of convex combination fails as initialization vector contains values outisde of [0,total]!\n";
  const char* splitSum = "Initialization to Split Distribution fails. Sum if init values must sum to given total!";
  // Weights, or (split) parts and a total.
  struct Case {
    bool split;
    std::vector<double> weights;
    std::vector<long> parts;
    long total;
    const char* output;
    const char* message;
  };
  const double nan = std::nan("");
  // A sum of 1.002 is refused, while 1.0005 below is accepted. Range is checked value by value
  // before the sum: {1.2, -0.2} sums to 1 but prints the first offending value, 1.2. Splits print
  // nothing and test each part against [0, total], so 6 of 5 and a total of -1 are range errors.
  const Case cases[] = {
      {false, {0.5, 0.502}, {}, 0, "convex init sum -> 1.002\n", sum},
      {false, {0.5, 0.2}, {}, 0, "convex init sum -> 0.7\n", sum},
      {false, {}, {}, 0, "convex init sum -> 0\n", sum},
      {false, {1.2, -0.2}, {}, 0, "convex init val -> 1.2\n", range},
      {false, {0.5, -0.5, 1.0}, {}, 0, "convex init val -> -0.5\n", range},
      {false, {nan, 1.0}, {}, 0, "convex init val -> nan\n", range},
      {true, {}, {3, 3, 3}, 10, "", splitSum},
      {true, {}, {-1, 11}, 10, "", splitRange},
      {true, {}, {6, -1}, 5, "", splitRange},
      {true, {}, {0}, -1, "", splitRange},
      {true, {}, {1L << 62, 1L << 62, 1L << 62}, 1L << 62, "", splitSum},  // no overflow in the sum
  };
  for (const Case& c : cases) {
    // A stochastic environment is used, so a twin exists during the construction; the checks below
    // cover only the main environment's containers.
    Env env(nullptr, nullptr, true);
    const auto [output, message] = outputAndMessage([&] {
      if (c.split)
        Tarvik_Impl::splitTotal(env, c.parts, c.total);
      else
        Tarvik_Impl::convexCombination(env, c.weights);
    });
    EXPECT_EQ(output, c.output);
    EXPECT_EQ(message, c.message);
    EXPECT_TRUE(env.variables.empty());
    EXPECT_TRUE(env.dataTerms.empty());
    EXPECT_TRUE(env.composites.empty());
    EXPECT_TRUE(env.ownedObjects.empty());
  }
  // Off by 0.0005 is within the tolerance.
  Env env(nullptr, nullptr, false);
  // 0.5 + 0.5005 is off by 0.0005 and is accepted, giving the single variable of a two-entry
  // combination.
  EXPECT_EQ(Tarvik_Impl::convexCombination(env, {0.5, 0.5005})->variables.size(), 1u);
}

}  // namespace
