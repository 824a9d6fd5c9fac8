// Structured decisions: permutations (plain and with precedences) and their
// lists of terms, followed through the search's exchange moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/collection_builders.h"
#include "core/env.h"
#include "core/variables.h"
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

std::vector<long> valuesOf(const std::vector<TermWrapper*>& wrappers, bool twinSide = false) {
  std::vector<long> values;
  for (const TermWrapper* w : wrappers) values.push_back((twinSide ? w->firstScenarioTerm() : w->term)->current.toLong());
  return values;
}

// The derived order by its definition: repeatedly the available item (all
// predecessors placed) that stands at the earliest position.
std::vector<long> greedyOrder(const std::vector<long>& positions, const Lists& successors) {
  const int n = static_cast<int>(positions.size());
  std::vector<int> holder(n), predecessors(n, 0);
  for (int i = 0; i < n; ++i) holder[positions[i]] = i;
  for (const auto& list : successors)
    for (int b : list) ++predecessors[b];
  std::vector<bool> placed(n, false);
  std::vector<long> order;
  for (int k = 0; k < n; ++k) {
    int best = -1;
    for (int j = 0; j < n; ++j)
      if (!placed[j] && predecessors[j] == 0 && (best < 0 || holder[j] < holder[best])) best = j;
    placed[best] = true;
    order.push_back(best);
    for (int b : successors[best]) --predecessors[b];
  }
  return order;
}

void expectRespects(const std::vector<long>& order, const Lists& successors) {
  std::vector<long> at(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) at[order[k]] = static_cast<long>(k);
  for (std::size_t a = 0; a < successors.size(); ++a)
    for (int b : successors[a]) EXPECT_LT(at[a], at[b]) << "item " << a << " must precede item " << b;
}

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
  env.evaluateChange(position, -1, false, false, false, item, 0.0);
  return {position, item};
}

// ---- Plain permutations ----

TEST(Permutation, ListsOfTermsFromTheInitialOrder) {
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
  for (bool stochastic : {false, true})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.n) + (stochastic ? " stochastic" : ""));
      Env env(nullptr, nullptr, stochastic);
      EfficientPermutationWrapper* p = Tarvik_Impl::permutation(env, c.n, c.init, 0.6);
      EXPECT_EQ(valuesOf(p->permutation), c.permutation);
      EXPECT_EQ(valuesOf(p->inverse), c.inverse);
      // The variables are the permutation terms themselves.
      EXPECT_EQ(p->variables, p->permutation);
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
  EfficientPermutationWrapper* one = Tarvik_Impl::permutation(env, 1, {0}, 0.7);
  ASSERT_EQ(one->permutation.size(), 1u);
  EXPECT_EQ(one->permutation[0], one->inverse[0]);
  EXPECT_EQ(one->permutation[0]->term->current.toLong(), 0);
  EXPECT_TRUE(one->variables.empty());
  EfficientPermutationWrapper* none = Tarvik_Impl::permutation(env, 0, {}, 0.7);
  EXPECT_TRUE(none->permutation.empty() && none->inverse.empty() && none->variables.empty());
  EXPECT_TRUE(env.variables.empty());
  EXPECT_TRUE(env.permutations.permutationPositions.empty());
  EXPECT_EQ(messageOf([&] { Tarvik_Impl::permutation(env, 1, {1}, 0.7); }),
            "Permutation initialization fails!\nAll values must be between 0 and n-1\n");
}

TEST(Permutation, InverseFollowsTheExchanges) {
  for (bool stochastic : {false, true}) {
    SCOPED_TRACE(stochastic ? "stochastic" : "deterministic");
    Env env(nullptr, nullptr, stochastic);
    EfficientPermutationWrapper* p = Tarvik_Impl::permutation(env, 6, {}, 0.7);
    env.search.score = Tarvik_Impl::makeSum(&env, p->inverse);
    std::mt19937 rng(11);
    for (int step = 0; step < 200; ++step) {
      const auto [position, item] = exchangeAtRandom(env, 6, rng);
      const std::vector<long> order = valuesOf(p->permutation);
      ASSERT_EQ(order[position], item);
      ASSERT_EQ(valuesOf(p->inverse), inverseOf(order)) << "step " << step;
    }
  }
}

// ---- Precedences ----

TEST(PrecedencePermutation, DerivedOrderFollowsThePositions) {
  struct Case {
    std::vector<long> positions;
    Lists successors;
    std::vector<long> order;
  };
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
  const Lists successors = {{3}, {3, 4}, {}, {5, 6}, {6}, {}, {}, {0}};
  for (bool stochastic : {false, true}) {
    SCOPED_TRACE(stochastic ? "stochastic" : "deterministic");
    Env env(nullptr, nullptr, stochastic);
    EfficientPermutationWrapper* p = Tarvik_Impl::permutation(env, 8, {}, successors, 0.7);
    std::vector<TermWrapper*> scored = p->permutation;
    scored.insert(scored.end(), p->inverse.begin(), p->inverse.end());
    env.search.score = Tarvik_Impl::makeSum(&env, scored);
    std::mt19937 rng(5);
    for (int step = 0; step < 300; ++step) {
      exchangeAtRandom(env, 8, rng);
      const std::vector<long> order = valuesOf(p->permutation);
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
  const Lists diamond = {{1, 2, 1}, {3}, {3}, {}};
  EXPECT_EQ(valuesOf(Tarvik_Impl::permutation(env, 4, {3, 2, 1, 0}, diamond, 0.7)->permutation),
            (std::vector<long>{0, 2, 1, 3}));
}

}  // namespace
