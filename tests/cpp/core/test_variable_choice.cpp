// Which variables a move may touch: selection by priority and at random,
// blocks, freezing, categorical removal and permutation feasibility.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/binary.h"
#include "core/containers.h"
#include "core/env.h"
#include "core/operators.h"
#include "core/permutation_core.h"
#include "core/random.h"
#include "core/variables.h"

#include "tests/cpp/fixtures.h"

namespace {

using test_fixtures::dataWrapper;

using DataStructures::Value;
using Tarvik_Impl::Env;
using Tarvik_Impl::MutableData;
using Tarvik_Impl::Term;
using Tarvik_Impl::TermWrapper;

// n continuous variables; variable k starts at k.
struct Variables {
  Env env;
  std::vector<TermWrapper*> vars;
  // Each variable is continuous (kind 0) in [-100, 100] and starts at its own index k, so its
  // value later tells which variable it is, even after freezing renumbers the lists.
  explicit Variables(int n, bool stochastic = false) : env(nullptr, nullptr, stochastic) {
    for (int k = 0; k < n; ++k) vars.push_back(env.addVariable(0, true, -100.0, 100.0, k));
  }
  void setPriority(int k, double p) {
    // Appends a data term holding p to the variable's priority list; a variable with several
    // entries gets their sum, as PriorityTermsFollowTheVariables shows with 2 + 3 = 5.
    env.choice.priorityLists[env.variableTerms[k]].push_back(dataWrapper(env, Value(p)));
  }
  // Appends a boolean condition to the variable's block list and returns it, so a test can switch
  // the condition later; with several entries the variable is blocked when any of them is true.
  TermWrapper* block(int k, bool on) {
    TermWrapper* w = dataWrapper(env, Value(on));
    env.choice.blockLists[env.variableTerms[k]].push_back(w);
    return w;
  }
  // Search index of each variable, by start value.
  std::vector<int> order() const {
    std::vector<int> r;
    // Reads each start value back in the current order of variableTerms, so after freezing
    // variable 2 of five this yields {0, 1, 3, 4}.
    for (const auto* t : env.variableTerms) r.push_back(static_cast<int>(t->current.toDouble()));
    return r;
  }
};

// The shuffle selectVariables starts with, from the same seed.
std::vector<int> shuffleOf(int n) {
  // Draws from the global generator. Tests reseed with the same seed before calling this and
  // before selectVariables, so both see the same random stream.
  DataStructures::IndexPermutation p(n);
  p.shuffle();
  return std::vector<int>(p.permutation(), p.permutation() + n);
}

// Takes its argument by value so it can sort a copy; after sorting, any duplicate sits next to its
// twin, where adjacent_find finds it.
bool distinct(std::vector<int> v) {
  std::sort(v.begin(), v.end());
  return std::adjacent_find(v.begin(), v.end()) == v.end();
}

// ---- Random selection ----

TEST(SelectVariables, WithoutPrioritiesBothCountsTakeAFreshShuffle) {
  struct Case {
    int nPriority, nRandom, expected;
  };
  // expected is min(nPriority + nRandom, 10). For example, {0, 12, 10} asks for 12 of 10 variables
  // and gets all 10, and {0, 0, 0} gets nothing. With no priorities set, priority slots are filled
  // from the same shuffle as random ones.
  const Case cases[] = {{4, 0, 4}, {0, 4, 4}, {2, 3, 5}, {0, 12, 10}, {12, 0, 10}, {0, 0, 0}};
  Variables m(10);
  for (const Case& c : cases) {
    Tarvik_Impl::seedGenerator(7);
    const std::vector<int> shuffle = shuffleOf(10);
    Tarvik_Impl::seedGenerator(7);
    const std::vector<int> got = m.env.selectVariables(c.nPriority, c.nRandom, false);
    // The result must be exactly the first `expected` entries of the shuffle that selectVariables
    // draws first.
    EXPECT_EQ(got, std::vector<int>(shuffle.begin(), shuffle.begin() + c.expected));
  }
}

TEST(SelectVariables, ShuffleMakesTheContainersDrawsWhateverPrefixItBuilds) {
  // Large enough that some outputs need the exact acceptance test and some
  // are rejected; small ones for the edges.
  Tarvik_Impl::SelectionState st;
  for (const int n : {0, 1, 2, 3, 17, 300000}) {
    for (const int head : {0, 1, 5, n}) {
      Tarvik_Impl::seedGenerator(static_cast<std::uint32_t>(n + head));
      const std::vector<int> expected = shuffleOf(n);
      // Copies the generator state after a full shuffle. The partial shuffle below must leave the
      // generator in that same state, so later draws do not depend on how much of the permutation
      // was built.
      const Tarvik_Impl::RandomEngine after = Tarvik_Impl::globalGenerator;
      Tarvik_Impl::seedGenerator(static_cast<std::uint32_t>(n + head));
      st.shuffle(n, head);
      EXPECT_TRUE(Tarvik_Impl::globalGenerator == after) << n << " head " << head;
      // Only the first min(head, n) entries are built; head 5 with n 3 builds all 3.
      const int built = std::min(head, n);
      EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + built, st.permutation.begin())) << n << " head " << head;
      // The same SelectionState serves every iteration, so restore must return all n entries, not
      // just the built head, to the identity before the next shuffle.
      st.restore(n, head);
      for (int k = 0; k < n; ++k) ASSERT_EQ(st.permutation[k], k) << n << " head " << head;
    }
  }
}

TEST(SelectVariables, BlockedVariablesAreNeverChosen) {
  Variables m(8);
  TermWrapper* on3 = m.block(3, true);
  // Variable 5 has a false and a true condition and is blocked; variable 6 has only a false one
  // and stays eligible. So 8 requested leaves 6: all but 3 and 5.
  m.block(5, false);
  m.block(5, true);  // two conditions: true when either is
  m.block(6, false);
  for (unsigned seed = 1; seed <= 50; ++seed) {
    Tarvik_Impl::seedGenerator(seed);
    const std::vector<int> got = m.env.selectVariables(0, 8, false);
    EXPECT_EQ(got.size(), 6u);
    EXPECT_TRUE(std::find(got.begin(), got.end(), 3) == got.end());
    EXPECT_TRUE(std::find(got.begin(), got.end(), 5) == got.end());
  }
  // Blocks are read when the selection runs.
  on3->term->setValue(Value(false));
  // The block condition is a term, so the new value has to be propagated before selectVariables
  // reads it; then only variable 5 is excluded, leaving 7.
  m.env.propagate();
  EXPECT_EQ(m.env.selectVariables(0, 8, false).size(), 7u);
  for (int k = 0; k < 8; ++k) m.block(k, true);
  m.env.choice.blockCount = 0;  // recorders reset the count
  // With every variable blocked, asking for 3 by priority and 3 at random returns nothing rather
  // than failing.
  EXPECT_TRUE(m.env.selectVariables(3, 3, false).empty());
}

// ---- Priorities ----

struct Draws {
  std::vector<int> shuffle;
  // Size of the candidate pool: the first `pool` entries of the shuffle.
  int pool;
  bool top;  // the top-priority branch (probability 0.2)
};

// The first draws selectVariables(p, 0) makes over n candidates.
Draws drawsOf(unsigned seed, int n) {
  Tarvik_Impl::seedGenerator(seed);
  Draws d;
  d.shuffle = shuffleOf(n);
  const double u = Tarvik_Impl::uniformReal();
  // For n = 10 and u = 0.5 this gives lround(5.5) = 6. As u runs over [0, 1), n = 10 yields pools
  // of 4 to 7, the set checked in the priority test.
  d.pool = static_cast<int>(std::lround((0.4 + 0.3 * u) * n));
  // One raw 32-bit draw; values above this threshold make up about a fifth of the range, matching
  // the 0.2 of the top branch.
  d.top = static_cast<std::uint32_t>(Tarvik_Impl::globalGenerator()) > 3435973836u;
  return d;
}

TEST(SelectVariables, PriorityChoiceStaysInAPoolOfFortyToSeventyPercent) {
  Variables m(10);
  // Priority k * 10 makes priority order equal index order, so sorting pool indices in descending
  // order ranks them by priority.
  for (int k = 0; k < 10; ++k) m.setPriority(k, k * 10.0);
  std::set<int> pools;
  int tops = 0, weighted = 0;
  for (unsigned seed = 1; seed <= 300; ++seed) {
    const Draws d = drawsOf(seed, 10);
    Tarvik_Impl::seedGenerator(seed);
    const std::vector<int> got = m.env.selectVariables(3, 0, false);
    ASSERT_EQ(got.size(), 3u);
    ASSERT_TRUE(distinct(got));
    pools.insert(d.pool);
    const std::vector<int> pool(d.shuffle.begin(), d.shuffle.begin() + d.pool);
    // Each chosen variable must come from the pool, whichever branch is taken.
    for (int v : got) ASSERT_TRUE(std::find(pool.begin(), pool.end(), v) != pool.end()) << "seed " << seed;
    if (d.top) {
      // The three highest priorities of the pool, highest first.
      std::vector<int> best = pool;
      std::sort(best.rbegin(), best.rend());
      // In the top branch the choice is deterministic: the three highest-priority pool members,
      // highest first.
      ASSERT_EQ(got, std::vector<int>(best.begin(), best.begin() + 3)) << "seed " << seed;
      ++tops;
    } else {
      ++weighted;
    }
  }
  EXPECT_EQ(pools, (std::set<int>{4, 5, 6, 7}));
  // Loose lower bounds: over 300 seeds about 60 top and about 240 weighted draws are expected.
  EXPECT_GT(tops, 30);
  EXPECT_GT(weighted, 150);
}

TEST(SelectVariables, MorePrioritiesThanThePoolTakeTheShuffleHead) {
  Variables m(10);
  // A single nonzero priority is enough to take the priority path; the request of 8 then exceeds
  // every pool of 4 to 7.
  m.setPriority(0, 1.0);
  int seen = 0;
  for (unsigned seed = 1; seed <= 100 && seen < 5; ++seed) {
    const Draws d = drawsOf(seed, 10);
    if (d.pool > 8) continue;
    ++seen;
    Tarvik_Impl::seedGenerator(seed);
    // When more are asked for than the pool holds, the result is simply the first 8 of the
    // shuffle, with priorities ignored.
    EXPECT_EQ(m.env.selectVariables(8, 0, false), std::vector<int>(d.shuffle.begin(), d.shuffle.begin() + 8));
  }
  // The loop must actually have checked five seeds.
  EXPECT_EQ(seen, 5);
}

TEST(SelectVariables, WeightedChoiceFavoursHighPriorities) {
  Variables m(20);
  // Ten variables with priority 0 and ten with 100, so each pool mixes both.
  for (int k = 0; k < 20; ++k) m.setPriority(k, k < 10 ? 0.0 : 100.0);
  int high = 0, low = 0;
  for (unsigned seed = 1; seed <= 400; ++seed) {
    const Draws d = drawsOf(seed, 20);
    // Top-branch seeds are skipped, so only the weighted choice is counted.
    if (d.top) continue;
    Tarvik_Impl::seedGenerator(seed);
    for (int v : m.env.selectVariables(2, 0, false)) (v < 10 ? low : high)++;
  }
  // Weights 101 against 1 inside each pool.
  EXPECT_GT(high, 10 * low);
  // Low-priority variables keep a nonzero weight and are still picked sometimes.
  EXPECT_GT(low, 0);
}

TEST(SelectVariables, PriorityAndRandomTogether) {
  Variables m(12);
  for (int k = 0; k < 12; ++k) m.setPriority(k, k);
  m.block(4, true);
  for (unsigned seed = 1; seed <= 50; ++seed) {
    Tarvik_Impl::seedGenerator(seed);
    // Two slots by priority and three at random must give five distinct variables, none of them
    // the blocked variable 4.
    const std::vector<int> got = m.env.selectVariables(2, 3, false);
    EXPECT_EQ(got.size(), 5u);
    EXPECT_TRUE(distinct(got));
    EXPECT_TRUE(std::find(got.begin(), got.end(), 4) == got.end());
  }
}

// Sums of several priorities follow their terms; the terms are rebuilt for
// the variables that remain after a freeze.
TEST(SelectVariables, PriorityTermsFollowTheVariables) {
  Variables m(4);
  m.setPriority(1, 2.0);
  m.setPriority(1, 3.0);
  m.setPriority(3, 7.0);
  // Each variable's priority is the sum of its list, and 0 when the list is empty.
  EXPECT_EQ(m.env.variablePriorities(false), (std::vector<double>{0, 5, 0, 7}));
  m.env.choice.priorityLists[m.env.variableTerms[1]][0]->term->setValue(Value(10.0));
  m.env.propagate();
  // Changing the first term of variable 1 from 2 to 10 and propagating gives 10 + 3 = 13.
  EXPECT_EQ(m.env.variablePriorities(false), (std::vector<double>{0, 13, 0, 7}));
  m.block(0, true);
  m.env.freezeTerm(m.vars[1]);
  // Blocked variable 0 reports -1e30. Frozen variable 1 has no slot, so the three entries belong
  // to variables 0, 2 and 3.
  EXPECT_EQ(m.env.variablePriorities(false), (std::vector<double>{-1e30, 0, 7}));
  // The retired sum no longer follows its operands.
  auto* frozen = static_cast<Tarvik_Impl::VariableTerm*>(m.vars[1]->term);
  m.env.choice.priorityLists[frozen][0]->term->setValue(Value(1.0));
  // The list is still reached through the frozen VariableTerm key, but changing its operand
  // schedules nothing.
  EXPECT_EQ(m.env.dirtyHeap.size(), 0);
}

// ---- Freezing ----

TEST(Freezing, FreezeAndReinstallRenumberTheVariables) {
  for (const bool stochastic : {false, true}) {
    SCOPED_TRACE(stochastic ? "stochastic" : "deterministic");
    Variables m(5, stochastic);
    // Freezing removes the variable from variables, variableTerms and variableOf. The rest keep
    // their relative order and close the gap.
    m.env.freezeTerm(m.vars[2]);
    EXPECT_EQ(m.order(), (std::vector<int>{0, 1, 3, 4}));
    EXPECT_EQ(m.env.variables.size(), 4u);
    EXPECT_EQ(m.env.variableOf.count(static_cast<Tarvik_Impl::VariableTerm*>(m.vars[2]->term)), 0u);
    if (stochastic) {
      EXPECT_EQ(m.env.twin->variableTerms.size(), 4u);
    }
    try {
      // A second freeze of the same variable is refused with a runtime_error carrying this
      // message.
      m.env.freezeTerm(m.vars[2]);
      ADD_FAILURE();
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "You cannot freeze the same variable multiple times!");
    }
    // Reinstalling appends at the end rather than at the old index, hence {0, 1, 3, 4, 2}.
    m.env.reinstallVariable(m.vars[2]);
    EXPECT_EQ(m.order(), (std::vector<int>{0, 1, 3, 4, 2}));
    // After renumbering, each record at index k must still wrap the term at variableTerms[k].
    for (std::size_t k = 0; k < 5; ++k) EXPECT_EQ(m.env.variables[k]->wrapper->term, m.env.variableTerms[k]);
    if (stochastic) {
      // In the stochastic case the twin gets the variable's scenario term back, also at the end.
      EXPECT_EQ(m.env.twin->variableTerms.back(), m.vars[2]->scenarioTerms[0]);
    }
    // Reinstalling clears prioritiesReady, so priorities are rebuilt for the new numbering.
    EXPECT_FALSE(m.env.choice.prioritiesReady);
  }
}

TEST(Freezing, RefusalsOfReinstall) {
  Variables m(2);
  TermWrapper* data = dataWrapper(m.env, Value(1L));
  const struct {
    TermWrapper* w;
    const char* message;
  } cases[] = {{data, "Cannot reinstantiate non-variable Term"},
               {m.vars[0], "Cannot reinstall variable that is currently installed!"}};
  for (const auto& c : cases) {
    try {
      m.env.reinstallVariable(c.w);
      ADD_FAILURE();
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // Both refusals leave the variable list unchanged.
  EXPECT_EQ(m.env.variables.size(), 2u);
}

// A frozen data term ignores new values; a frozen composite keeps its value;
// unfreezing a composite brings it up to date, also when it was built after
// the last prepare.
TEST(Freezing, DataAndCompositeTerms) {
  Variables m(1);
  // prepare runs before the difference is built, so the sum is a composite the last prepare did
  // not see.
  m.env.prepare();
  TermWrapper* data = dataWrapper(m.env, Value(2L));
  TermWrapper* sum = Tarvik_Impl::binaryOp(Tarvik_Impl::Binary::Difference, m.vars[0], data);  // x - d, after prepare
  auto* x = static_cast<Tarvik_Impl::VariableTerm*>(m.vars[0]->term);

  m.env.freezeTerm(data);
  data->term->setValue(Value(5L));
  // While frozen, the data term ignores setValue and keeps 2.
  EXPECT_EQ(data->term->current.toLong(), 2);
  m.env.unfreezeTerm(data);
  data->term->setValue(Value(5L));
  EXPECT_EQ(data->term->current.toLong(), 5);
  m.env.propagate();
  // The variable still starts at 0, so x - d = 0 - 5 = -5.
  EXPECT_DOUBLE_EQ(sum->term->current.toDouble(), -5.0);

  m.env.freezeTerm(sum);
  x->setValue(3.0);
  m.env.propagate();
  // The frozen composite keeps -5 although x is now 3.
  EXPECT_DOUBLE_EQ(sum->term->current.toDouble(), -5.0);
  const int parentsBefore = x->parents.count;
  m.env.unfreezeTerm(sum);
  // Unfreezing recomputes at once, without propagate: 3 - 5 = -2.
  EXPECT_DOUBLE_EQ(sum->term->current.toDouble(), -2.0);
  EXPECT_EQ(m.env.dirtyHeap.size(), 0);
  // The dirty set must have room for every composite, including the one built after prepare.
  EXPECT_GE(m.env.dirtySet->capacity(), static_cast<int>(m.env.composites.size()));
  // Unfreezing again links nothing twice.
  EXPECT_EQ(x->parents.count, parentsBefore + 1);
  m.env.unfreezeTerm(sum);
  EXPECT_EQ(x->parents.count, parentsBefore + 1);
  // A null wrapper and an empty wrapper must both be accepted without throwing.
  m.env.freezeTerm(nullptr);
  m.env.unfreezeTerm(new TermWrapper(&m.env));
}

// ---- Categorical removal ----

TEST(CategoricalRemoval, ConditionsAndTheTwoValueFloor) {
  Env env(nullptr, nullptr, false);
  // Values {1, 2, 3, 4}, bounds [0, 10], starting at 1.
  TermWrapper* c = env.newCategoricalVariable({1, 2, 3, 4}, 0.0, 10.0, 1.0);
  auto values = [&] { return env.variables[0]->variable.values; };
  TermWrapper* cond = dataWrapper(env, Value(0.51));
  env.recordCategoricalRemoval(cond, c, 2);
  // Removals are recorded now and applied on each call. A condition of 0.51 removes nothing, while
  // 0.5, 0 and false below all trigger removal.
  env.applyCategoricalRemovals();
  EXPECT_EQ(values(), (std::vector<std::int64_t>{1, 2, 3, 4}));
  cond->term->setValue(Value(0.5));
  // The recorded condition is read again on each apply, so raising it to 0.5 now removes 2.
  env.applyCategoricalRemovals();
  EXPECT_EQ(values(), (std::vector<std::int64_t>{1, 3, 4}));
  env.applyCategoricalRemovals();  // value gone: nothing more
  EXPECT_EQ(values(), (std::vector<std::int64_t>{1, 3, 4}));
  env.recordCategoricalRemoval(dataWrapper(env, Value(false)), c, 4);
  env.recordCategoricalRemoval(dataWrapper(env, Value(0L)), c, 1);
  // Records apply in order: 4 goes first, then removing 1 would leave only 3, so the two-value
  // floor keeps 1.
  env.applyCategoricalRemovals();
  // 4 goes; removing 1 as well would leave a single value.
  EXPECT_EQ(values(), (std::vector<std::int64_t>{1, 3}));
  // initialValues keeps the full original list, whatever has been removed.
  EXPECT_EQ(env.variables[0]->variable.initialValues, (std::vector<std::int64_t>{1, 2, 3, 4}));

  // A frozen variable keeps its records for later.
  env.recordCategoricalRemoval(dataWrapper(env, Value(false)), c, 3);
  env.freezeTerm(c);
  // Applying with the variable frozen must not throw.
  EXPECT_NO_THROW(env.applyCategoricalRemovals());
}

TEST(CategoricalRemoval, RefusedWhenRecorded) {
  Env env(nullptr, nullptr, false);
  TermWrapper* c = env.newCategoricalVariable({1, 2, 3}, 0.0, 10.0, 1.0);
  TermWrapper* cond = dataWrapper(env, Value(true));
  TermWrapper* empty = new TermWrapper(&env);
  const struct {
    TermWrapper* condition;
    TermWrapper* variable;
    const char* message;
  } cases[] = {{empty, c, "Error in 'getValue()' - Term is empty.\n"},
               {cond, empty, "Error in 'getValue()' - Term is empty.\n"},
               {cond, cond, "Error in Env::Remove_categorical!\nThe term is not a decision variable\n"}};
  for (const auto& k : cases) {
    try {
      env.recordCategoricalRemoval(k.condition, k.variable, 1);
      ADD_FAILURE();
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), k.message);
    }
  }
  // Every refusal leaves no removal recorded.
  EXPECT_TRUE(env.choice.categoricalRemovals.empty());
}

// ---- Permutation groups ----

TEST(PermutationFeasibility, PointsAndGroups) {
  Env env(nullptr, nullptr, false);
  // With no permutation group, any point, even null, is feasible.
  EXPECT_TRUE(env.isPermutationFeasible(nullptr));
  env.addVariable(0, true, 0.0, 5.0, 0.0);  // variable 0 is no position
  // A group of 3 positions with no initial order. Point entry 0 is the continuous variable, and
  // entries 1 to 3 are the positions.
  const auto group = Tarvik_Impl::buildPermutationGroup(env, 3, {}, 0.7);
  struct Case {
    const char* name;
    std::vector<double> point;
    bool feasible;
  };
  // Entries are truncated toward zero before the check, so 2.2 and 2.9 both become 2 and collide.
  // Values of 3 or more, negatives and NaN are infeasible.
  const Case cases[] = {
      {"a permutation", {9.0, 2.0, 0.0, 1.0}, true},
      {"fractions truncate", {9.0, 2.9, 0.5, 1.2}, true},
      {"2.2 and 2.9 collide", {9.0, 2.2, 0.0, 2.9}, false},
      {"beyond the group", {9.0, 3.0, 0.0, 1.0}, false},
      {"negative", {9.0, -1.0, 0.0, 1.0}, false},
      {"NaN", {9.0, NAN, 0.0, 1.0}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(env.isPermutationFeasible(c.point.data()), c.feasible) << c.name;
  EXPECT_EQ(env.permutationSizes(), std::vector<int>{3});
  env.freezeTerm(group.positions[1]);
  // With position 1 frozen, the point has one entry for the continuous variable and two for the
  // remaining positions.
  const double point[] = {9.0, 2.0, 1.0};
  EXPECT_FALSE(env.isPermutationFeasible(point));  // a frozen member is not in the point
}

TEST(PermutationFeasibility, GetPermutationsReadsTheTwin) {
  Env env(nullptr, nullptr, true);
  // A stochastic environment, so there is a twin, with the group starting at {1, 2, 0}.
  const auto group = Tarvik_Impl::buildPermutationGroup(env, 3, {1, 2, 0}, 0.7);
  env.search.score = Tarvik_Impl::makeConstant(&env, Value(0L));
  env.prepare();
  env.evaluateChange(0, -1, true, false, false, 0.0, 0.0);  // twin: (0, 2, 1)
  std::vector<std::vector<int>> positions, inverses;
  env.getPermutations(positions, inverses);
  EXPECT_EQ(positions, (std::vector<std::vector<int>>{{0, 2, 1}}));
  // (0, 2, 1) is its own inverse, so positions and inverses agree.
  EXPECT_EQ(inverses, (std::vector<std::vector<int>>{{0, 2, 1}}));
  EXPECT_EQ(group.positions[0]->term->current.toLong(), 1);  // the environment's own terms are untouched
}

}  // namespace
