// The restart, the sweep, the line search and the return to the best point,
// on small models through a step-counted search context.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/binary.h"
#include "core/collection_builders.h"
#include "core/operators.h"
#include "core/permutation_core.h"
#include "core/random.h"
#include "core/variables.h"
#include "fixtures.h"
#include "search/move_support.h"
#include "search/moves.h"
#include "search_fixture.h"

namespace {

using DataStructures::Value;
using Dialectic::Counter;
using Dialectic::Variable;
using Tarvik_Impl::Env;
using Tarvik_Impl::TermWrapper;
using Tarvik_Impl::globalGenerator;
using Tarvik_Impl::uniformInt;
using Context = search_fixture::ContextOver<Dialectic::StepSearch>;

// Every predictor at its default probability, with zero weights, except the
// given blocks.
void setProbabilities(Env& env, std::initializer_list<std::pair<int, double>> changes) {
  std::vector<double> p = {0.15, 1, 1, 0.1, 0.1, 0, 0.15, 0.5, 0.15, 0.25, 1, 0.1, 0.001, 0.01, 0.2};
  for (const auto& [block, probability] : changes) p[static_cast<std::size_t>(block)] = probability;
  env.search.parameters.setDefaultProbabilities(p);
}

// Minimises the sum of weight x (term - target)^2.
void minimiseSquares(Env& env, const std::vector<TermWrapper*>& terms, const std::vector<double>& targets,
                     const std::vector<double>& weights = {}) {
  std::vector<TermWrapper*> parts;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    TermWrapper* d = Tarvik_Impl::binaryOpConstRight(Tarvik_Impl::Binary::SquaredDifference, terms[i],
                                                     Value(targets[i]));
    if (!weights.empty())
      d = Tarvik_Impl::makeProduct(&env, {d, Tarvik_Impl::makeConstant(&env, Value(weights[i]))});
    parts.push_back(d);
  }
  search_fixture::minimise(env, Tarvik_Impl::makeSum(&env, parts));
}

std::uint32_t raw() { return static_cast<std::uint32_t>(globalGenerator()); }

std::vector<TermWrapper*> continuousVariables(Env& env, int count, double lower, double upper, double start) {
  std::vector<TermWrapper*> v;
  for (int i = 0; i < count; ++i) v.push_back(env.addVariable(0, true, lower, upper, start));
  return v;
}

int changedCount(const std::vector<double>& a, const std::vector<double>& b) {
  int changed = 0;
  for (std::size_t i = 0; i < a.size(); ++i) changed += a[i] != b[i];
  return changed;
}

bool isPermutation(std::vector<double> items) {
  std::sort(items.begin(), items.end());
  for (std::size_t i = 0; i < items.size(); ++i)
    if (items[i] != static_cast<double>(i)) return false;
  return true;
}

// ---------------------------------------------------------------- restart

// How many variables a restart changes: ordinal variables always take
// another value, so the count of changed entries of K is k.
TEST(Restart, SizeOfThePerturbation) {
  struct Case {
    int n;
    double low, high;
    int expectedLow, expectedHigh;
  };
  const Case cases[] = {
      {20, 0.0, 0.0, 1, 1},         // lo raised to 1
      {250, 30.0, 10.0, 30, 30},    // hi taken from the larger percentage
      {250, 100.0, 100.0, 100, 100},  // capped at 100 variables
      {250, 10.0, 20.0, 10, 20},    // drawn in [lo, hi]
  };
  for (const Case& c : cases) {
    Env env(nullptr, nullptr, false);
    std::vector<TermWrapper*> vars;
    for (int i = 0; i < c.n; ++i) vars.push_back(env.addVariable(1, true, 0.0, 10.0, 5.0));
    minimiseSquares(env, vars, std::vector<double>(static_cast<std::size_t>(c.n), 0.0));
    setProbabilities(env, {{7, 0.0}});
    Context s(env);
    s->restart(false, c.low, c.high);
    const int k = changedCount(s->candidate, s->current);
    EXPECT_GE(k, c.expectedLow) << c.n << " " << c.low << " " << c.high;
    EXPECT_LE(k, c.expectedHigh) << c.n << " " << c.low << " " << c.high;
    EXPECT_EQ(s->candidateScore, env.evaluate(s->candidate.data(), true, false, false));
  }
}

// Each kind's rule and the order of the draws, replayed from the generator's
// state before the call.
TEST(Restart, KindRulesAndDrawOrder) {
  Env env(nullptr, nullptr, false);
  std::vector<TermWrapper*> vars;
  vars.push_back(env.addVariable(0, true, -5.0, 5.0, 1.0));  // 0 continuous
  vars.push_back(env.addVariable(1, true, 0.0, 10.0, 0.0));  // 1 ordinal
  vars.push_back(env.addVariable(2, true, 0.0, 1.0, 0.0));   // 2 two values
  vars.push_back(env.addVariable(2, true, 0.0, 3.0, 2.0));   // 3 four values
  vars.push_back(env.newConvexWeightVariable(2, 0, 0.25));   // 4 weight
  const Tarvik_Impl::PermutationGroup group = Tarvik_Impl::buildPermutationGroup(env, 4, {}, 0.7);  // 5..8
  for (TermWrapper* p : group.positions) vars.push_back(p);
  minimiseSquares(env, vars, std::vector<double>(vars.size(), 0.0));
  setProbabilities(env, {{7, 0.0}});
  Context s(env);
  const int n = static_cast<int>(vars.size());
  ASSERT_EQ(n, 9);

  // The rules compare with W, not C: put W at the ends of two ranges.
  s->work[1] = 10.0;
  s->work[2] = 1.0;
  const std::vector<double> work = s->work;
  const Tarvik_Impl::RandomEngine before = globalGenerator;
  s->restart(false, 100.0, 100.0);
  const Tarvik_Impl::RandomEngine after = globalGenerator;

  globalGenerator = before;
  raw();  // selection coin; k = 9 needs no draw
  const std::vector<int> selection = env.selectVariables(0, n, false);
  ASSERT_EQ(static_cast<int>(selection.size()), n);
  std::vector<double> k = s->current;
  std::vector<int> pos = {0, 1, 2, 3}, inv = {0, 1, 2, 3};
  // Another list value: a draw over all but the last, stepping past W.
  const auto otherValue = [&](int i) {
    const Variable& r = env.variables[static_cast<std::size_t>(i)]->variable;
    const int c = static_cast<int>(r.values.size());
    const int d = c > 2 ? uniformInt(0, c - 2) : 0;
    return r.values[d] >= s->work[i] ? r.values[d + 1] : r.values[d];
  };
  for (const int i : selection) {
    const Variable& r = env.variables[static_cast<std::size_t>(i)]->variable;
    switch (r.kind) {
      case Variable::Continuous:
      case Variable::ConvexWeight: {
        const double a = uniformInt(0, 100000) * 0.00001;  // the fraction first, then the seed
        const double z = Dialectic::seededNormal();
        k[i] = std::clamp(r.lower + r.width * (a + 0.01 * z), r.lower, r.upper);
        break;
      }
      case Variable::Ordinal:
        k[i] = uniformInt(0, 9);  // W is the upper bound: no draw steps up
        break;
      case Variable::Categorical:
        k[i] = static_cast<double>(otherValue(i));
        break;
      default: {
        const int x = static_cast<int>(otherValue(i));
        const int p = r.position, q = inv[x], old = pos[p];
        std::swap(k[i], k[i - p + q]);
        std::swap(pos[p], pos[q]);
        std::swap(inv[x], inv[old]);
      }
    }
  }
  uniformInt(1, 10000);  // the improvement gate
  EXPECT_EQ(s->candidate, k);
  EXPECT_EQ(s->candidate[2], 0.0);  // two values, W at the second: always the first
  EXPECT_NE(s->candidate[1], 10.0);
  EXPECT_TRUE(isPermutation({s->candidate.begin() + 5, s->candidate.end()}));
  EXPECT_EQ(s->candidateScore, env.evaluate(s->candidate.data(), true, false, false));
  EXPECT_EQ(s->candidateObjective, env.objectiveValue(true));
  EXPECT_EQ(s->work, work);  // W is only read
  EXPECT_TRUE(globalGenerator == after);
}


// A list or a permutation position that has lost all but one value cannot
// take another: internal errors 233 and 207.
TEST(Restart, ListsOfOneValueAreInternalErrors) {
  for (const int kind : {2, 3}) {
    Env env(nullptr, nullptr, false);
    std::vector<TermWrapper*> vars;
    if (kind == 2) {
      vars.push_back(env.addVariable(2, true, 0.0, 3.0, 1.0));
    } else {
      for (TermWrapper* p : Tarvik_Impl::buildPermutationGroup(env, 3, {}, 0.7).positions) vars.push_back(p);
    }
    minimiseSquares(env, vars, std::vector<double>(vars.size(), 0.0));
    Context s(env);
    for (Variable* r : s->variables) r->values = std::vector<std::int64_t>{r->values[0]};
    const std::string expected = "Internal Error! Please report error code " + std::string(kind == 2 ? "233" : "207") +
                                 " to support@uptarvik.invalid\n";
    EXPECT_EQ(test_fixtures::messageOf([&] { s->restart(false, 100.0, 100.0); }), expected);
  }
}

// Every variable blocked: K keeps its contents and is evaluated again.
TEST(Restart, EmptySelectionReevaluatesTheCandidate) {
  Env env(nullptr, nullptr, false);
  std::vector<TermWrapper*> vars = continuousVariables(env, 3, -5.0, 5.0, 1.0);
  minimiseSquares(env, vars, {0.0, 0.0, 0.0});
  for (TermWrapper* v : vars)
    env.choice.blockLists[static_cast<Tarvik_Impl::VariableTerm*>(v->term)].push_back(
        Tarvik_Impl::makeConstant(&env, Value(true)));
  setProbabilities(env, {{7, 0.0}});
  Context s(env);
  s->candidate = {2.0, -1.0, 0.5};
  s->candidateScore = -999.0;
  s->restart(false, 50.0, 50.0);
  EXPECT_EQ(s->candidate, (std::vector<double>{2.0, -1.0, 0.5}));
  EXPECT_DOUBLE_EQ(s->candidateScore, 4.0 + 1.0 + 0.25);
}

// Without coordination an import restart draws its coin and the exchange's
// number, adopts nothing and perturbs as a plain restart would after them.
TEST(Restart, ImportWithoutCoordinationFallsThrough) {
  std::vector<double> plain, imported;
  for (const bool import : {false, true}) {
    Env env(nullptr, nullptr, false);
    std::vector<TermWrapper*> vars = continuousVariables(env, 6, -5.0, 5.0, 1.0);
    minimiseSquares(env, vars, std::vector<double>(6, 0.0));
    setProbabilities(env, {{7, 0.0}});
    Context s(env);
    Tarvik_Impl::seedGenerator(77);
    if (!import) {
      raw();
      raw();
    }
    s->restart(import, 20.0, 60.0);
    EXPECT_EQ(s->exchanged, import);
    (import ? imported : plain) = s->candidate;
  }
  EXPECT_EQ(imported, plain);
  EXPECT_GT(changedCount(imported, std::vector<double>(6, 1.0)), 0);
}

// Predictor 7 gates a coarse improvement loop on K; it leaves C alone.
TEST(Restart, GatedImprovementWorksOnTheCandidate) {
  std::vector<double> scores;
  for (const double gate : {0.0, 1.0}) {
    Env env(nullptr, nullptr, false);
    std::vector<TermWrapper*> vars = continuousVariables(env, 4, -5.0, 5.0, 3.0);
    minimiseSquares(env, vars, std::vector<double>(4, 0.0));
    setProbabilities(env, {{6, 1.0}, {7, gate}});
    Context s(env);
    Tarvik_Impl::seedGenerator(5);
    s->restart(false, 100.0, 100.0);
    EXPECT_EQ(s->current, std::vector<double>(4, 3.0));
    EXPECT_NEAR(s->candidateScore, env.evaluate(s->candidate.data(), true, false, false), 1e-12);
    scores.push_back(s->candidateScore);
  }
  EXPECT_LT(scores[1], scores[0]);
}

// ------------------------------------------------------------------ sweep

// A model over three continuous variables with its optimum at `targets`.
struct Quadratic {
  Env env{nullptr, nullptr, false};
  std::vector<TermWrapper*> vars;
  explicit Quadratic(std::vector<double> start, std::vector<double> targets,
                     std::initializer_list<std::pair<int, double>> probabilities = {}) {
    for (double x : start) vars.push_back(env.addVariable(0, true, -10.0, 10.0, x));
    minimiseSquares(env, vars, targets);
    setProbabilities(env, probabilities);
  }
};

TEST(Sweep, EqualPointsChangeNothingButCountASweepUnit) {
  Quadratic m({1.0, 2.0, 3.0}, {0.0, 0.0, 0.0});
  Context s(m.env);
  s->candidate = {1.0, 2.0, 3.0 + 1e-9};
  s->currentScore = -1.0;
  EXPECT_EQ(s->sweep(), 0);
  EXPECT_EQ(s->current, (std::vector<double>{1.0, 2.0, 3.0}));
  EXPECT_DOUBLE_EQ(s->currentScore, 14.0);
  EXPECT_EQ(s->counter(Counter::sweepUnits), 1.0);
  EXPECT_EQ(s->counter(Counter::sweepUnitsSinceReturn), 1.0);
  EXPECT_EQ(s->counter(Counter::sweepUnitsSinceNewBest), 1.0);
  EXPECT_EQ(s->counter(Counter::moves), 0.0);
}

// Outcomes of whole walks: accepted prefixes and the three results.
TEST(Sweep, AcceptsTheLongestPrefixNotWorseThanTheBest) {
  struct Case {
    const char* name;
    std::vector<double> start, candidate, targets;
    int result;
    std::vector<double> current;
  };
  const Case cases[] = {
      {"every step improves", {3.0, 3.0, 3.0}, {0.0, 1.0, 2.0}, {0.0, 1.0, 2.0}, 1, {0.0, 1.0, 2.0}},
      {"every step worsens", {0.0, 0.0, 0.0}, {1.0, 2.0, 3.0}, {0.0, 0.0, 0.0}, 0, {0.0, 0.0, 0.0}},
      {"improve, then worsen", {0.0, 0.0, 0.0}, {1.0, 0.0, 3.0}, {1.0, 0.0, 1.0}, 1, {1.0, 0.0, 0.0}},
  };
  for (const Case& c : cases) {
    Quadratic m(c.start, c.targets);
    Context s(m.env);
    s->candidate = c.candidate;
    EXPECT_EQ(s->sweep(), c.result) << c.name;
    EXPECT_EQ(s->current, c.current) << c.name;
    EXPECT_EQ(s->work, c.candidate) << c.name;  // W walked all the way
    EXPECT_DOUBLE_EQ(s->currentScore, m.env.evaluate(s->current.data(), true, false, false)) << c.name;
  }
}

// x - y squared: stepping x alone worsens, stepping y as well restores the
// start score, so the whole walk is accepted as a plateau move.
TEST(Sweep, PlateauMoveReturnsMinusOne) {
  Env env(nullptr, nullptr, false);
  TermWrapper* x = env.addVariable(0, true, -5.0, 5.0, 0.0);
  TermWrapper* y = env.addVariable(0, true, -5.0, 5.0, 0.0);
  search_fixture::minimise(env, Tarvik_Impl::binaryOp(Tarvik_Impl::Binary::SquaredDifference, x, y));
  Context s(env);
  s->candidate = {1.0, 1.0};
  EXPECT_EQ(s->sweep(), -1);
  EXPECT_EQ(s->current, s->candidate);
  EXPECT_EQ(s->currentScore, 0.0);
}

// The cost of a walk whose steps all worsen: a stage tries min(|D|, w)
// steps (w at least 2) and takes one; only the first trial is a full
// evaluation, and nothing is re-evaluated at the end.
TEST(Sweep, SampleWidthSetsTheTrialsPerStage) {
  struct Case {
    double probability;
    int evaluations;
  };
  // n = 5: w = max(2, round(5 x p)); the start evaluation adds 1.
  const Case cases[] = {{0.0, 1 + 4 * 3 + 2}, {0.5, 1 + 3 * 4 + 3 + 2}, {1.0, 1 + 6 + 5 + 4 + 3 + 2}};
  for (const Case& c : cases) {
    Quadratic m({0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {{4, c.probability}});
    Context s(m.env);
    s->candidate = {1, 2, 3, 4, 5};
    const std::int64_t before = m.env.evaluationCount();
    EXPECT_EQ(s->sweep(), 0);
    EXPECT_EQ(m.env.evaluationCount() - before, c.evaluations) << c.probability;
    EXPECT_EQ(s->counter(Counter::moves), 5.0);
    EXPECT_EQ(s->evaluationCounter, c.evaluations - 1 - 5);
  }
}

// An improving trial that becomes the stage's best ends the stage one time
// in five, saving the rest of its sample.
TEST(Sweep, ImprovingTrialsMayEndTheirStage) {
  std::int64_t fewest = 1000, most = 0;
  for (std::uint32_t seed = 1; seed <= 20; ++seed) {
    Quadratic m({5, 5, 5, 5, 5}, {0, 0, 0, 0, 0}, {{4, 1.0}});
    Context s(m.env);
    s->candidate = {0, 1, 2, 3, 4};
    Tarvik_Impl::seedGenerator(seed);
    const std::int64_t before = m.env.evaluationCount();
    EXPECT_EQ(s->sweep(), 1);
    EXPECT_EQ(s->current, s->candidate);
    const std::int64_t used = m.env.evaluationCount() - before;
    fewest = std::min(fewest, used);
    most = std::max(most, used);
  }
  EXPECT_EQ(most, 1 + 6 + 5 + 4 + 3 + 2 + 1);  // full samples, plus the final evaluation
  EXPECT_LT(fewest, most);
}

// A spent budget stops the walk before its first stage.
TEST(Sweep, SpentBudgetTakesNoStep) {
  Quadratic m({3.0, 3.0, 3.0}, {0.0, 0.0, 0.0});
  Context s(m.env, /*budget*/ 0.0);
  s->candidate = {0.0, 0.0, 0.0};
  EXPECT_EQ(s->sweep(), 0);
  EXPECT_EQ(s->current, (std::vector<double>{3.0, 3.0, 3.0}));
  EXPECT_EQ(s->counter(Counter::moves), 0.0);
  EXPECT_EQ(s->counter(Counter::sweepUnits), 1.0);
}

// Permutation steps exchange items; the accepted prefix is replayed on C as
// the same exchanges, and the arrays follow W.
TEST(Sweep, PermutationWalkReachesTheCandidate) {
  Env env(nullptr, nullptr, false);
  const Tarvik_Impl::PermutationGroup g = Tarvik_Impl::buildPermutationGroup(env, 5, {}, 0.7);
  const std::vector<double> target = {3.0, 0.0, 4.0, 1.0, 2.0};
  minimiseSquares(env, g.positions, target);
  Context s(env);
  s->candidate = target;
  EXPECT_EQ(s->sweep(), 1);
  EXPECT_EQ(s->current, target);
  EXPECT_EQ(s->currentScore, 0.0);
  EXPECT_EQ(s->groupPositions[0], (std::vector<int>{3, 0, 4, 1, 2}));
  EXPECT_EQ(s->groupInverse[0], (std::vector<int>{1, 3, 4, 0, 2}));
}

// ------------------------------------------------------------ line search

TEST(LineSearch, FindsTheMinimumOnTheSegment) {
  Quadratic m({0.0, 0.0, 2.0}, {0.3, 0.6, 2.0});
  Context s(m.env);
  s->candidate = {1.0, 2.0, 2.0};  // the third variable is not on the line
  const std::int64_t before = m.env.evaluationCount();
  EXPECT_EQ(s->lineSearch(), 1);
  // Along the segment (λ, 2λ) the minimum lies at λ = 0.3; the terms
  // pass on changes of 1e-8 or more, which limits the resolution there.
  EXPECT_NEAR(s->current[0], 0.3, 1e-4);
  EXPECT_NEAR(s->current[1], 0.6, 2e-4);
  EXPECT_LT(s->currentScore, 1e-8);
  EXPECT_EQ(s->current[2], 2.0);
  EXPECT_DOUBLE_EQ(s->currentScore, m.env.evaluate(s->current.data(), true, false, false));
  EXPECT_EQ(m.env.evaluationCount() - before - 1, 1 + 2 + 29);
  EXPECT_EQ(s->counter(Counter::moves), 29.0);
  EXPECT_EQ(s->counter(Counter::sweepUnits), 1.0);
}

TEST(LineSearch, ResultsAtTheEndsOfTheTolerance) {
  struct Case {
    const char* name;
    double start, candidate, target;
    int result;
    double low, high;  // where C ends
  };
  const Case cases[] = {
      // every point of the line is worse by 1e-8 or more: C stays
      {"worse", 0.0, 1.0, -1.0, 0, 0.0, 0.0},
      // worse by less than 1e-8: the line's best point is adopted
      {"flat", 0.0, 1e-5, 0.0, -1, 1e-12, 1e-5},
      // equal points: nothing to move, the score is unchanged
      {"equal", 0.5, 0.5, 0.0, -1, 0.5, 0.5},
  };
  for (const Case& c : cases) {
    Env env(nullptr, nullptr, false);
    TermWrapper* x = env.addVariable(0, true, -5.0, 5.0, c.start);
    search_fixture::minimise(env, Tarvik_Impl::binaryOpConstRight(Tarvik_Impl::Binary::SquaredDifference, x,
                                                                  Value(c.target)));
    Context s(env);
    s->candidate = {c.candidate};
    s->currentScore = -1.0;
    const std::int64_t before = env.evaluationCount();
    EXPECT_EQ(s->lineSearch(), c.result) << c.name;
    EXPECT_GE(s->current[0], c.low) << c.name;
    EXPECT_LE(s->current[0], c.high) << c.name;
    EXPECT_DOUBLE_EQ(s->currentScore, env.evaluate(s->current.data(), true, false, false)) << c.name;
    EXPECT_EQ(env.evaluationCount() - before - 1, 1 + 31 + (c.result == -1 ? 1 : 0)) << c.name;
  }
}

// Integer, value-list and permutation variables on the line: rounding, the
// jump halfway along, and exchanges that keep the group a permutation.
TEST(LineSearch, DiscreteKindsJump) {
  Env env(nullptr, nullptr, false);
  TermWrapper* x = env.addVariable(0, true, -5.0, 5.0, 0.0);
  TermWrapper* c = env.addVariable(2, true, 0.0, 1.0, 0.0);
  TermWrapper* k = env.addVariable(1, true, 0.0, 10.0, 0.0);
  // x wants λ = 0.6, c costs 10 once it jumps at λ = 0.5: the line's best
  // lies just below the jump, where k = round(10 λ) = 5.
  minimiseSquares(env, {x, c, k}, {0.6, 0.0, 5.0}, {1.0, 10.0, 1e-6});
  Context s(env);
  s->candidate = {1.0, 1.0, 10.0};
  EXPECT_EQ(s->lineSearch(), 1);
  EXPECT_NEAR(s->current[0], 0.5, 1e-5);
  EXPECT_EQ(s->current[1], 0.0);
  EXPECT_EQ(s->current[2], 5.0);

  Env perm(nullptr, nullptr, false);
  const Tarvik_Impl::PermutationGroup g = Tarvik_Impl::buildPermutationGroup(perm, 4, {}, 0.7);
  // From (0 1 2 3) towards (1 2 0 3), past halfway: position 0 takes item 1,
  // position 1 item 2, and position 2, whose candidate item is lower, takes
  // its own item 2 back: (1 0 2 3), the cheapest point.
  const std::vector<double> target = {1.0, 0.0, 2.0, 3.0};
  minimiseSquares(perm, g.positions, target);
  Context p(perm);
  p->candidate = {1.0, 2.0, 0.0, 3.0};
  EXPECT_EQ(p->lineSearch(), 1);
  EXPECT_EQ(p->current, target);
  EXPECT_EQ(p->currentScore, 0.0);
  EXPECT_TRUE(perm.isPermutationFeasible(p->work.data()));
  std::vector<int> items(p->work.begin(), p->work.end());
  EXPECT_EQ(p->groupPositions[0], items);  // the arrays describe W
}

// The periodic check: a spent budget ends the bracket steps at once, leaving
// the evaluation counter and the move count as they were.
TEST(LineSearch, PeriodicCheckStopsOnTheBudget) {
  Quadratic m({0.0, 0.0, 0.0}, {0.3, 0.0, 0.0});
  Context s(m.env, /*budget*/ 0.0);
  s->candidate = {1.0, 0.0, 0.0};
  s->evaluationCounter = 99;
  const std::int64_t before = m.env.evaluationCount();
  EXPECT_EQ(s->lineSearch(), 1);
  EXPECT_EQ(m.env.evaluationCount() - before, 1 + 2 + 1);
  EXPECT_EQ(s->evaluationCounter, 100);
  EXPECT_EQ(s->counter(Counter::moves), 0.0);
  EXPECT_EQ(s->counter(Counter::sweepUnits), 1.0);
  // The first bracket step (λ = 0.236...) was evaluated before the check.
  EXPECT_NEAR(s->current[0], 0.381966011 * 0.618033989, 1e-12);
}

// A progress line due at the periodic check first makes a better line point
// current and records it as the new best; the line goes on along the same
// segment, so x in [0, 1] never leaves its bounds however far the
// recorded point lies along it.
TEST(LineSearch, ReportRecordsTheLinesBestAndKeepsTheSegment) {
  Env env(nullptr, nullptr, false);
  TermWrapper* x = env.addVariable(0, true, 0.0, 1.0, 0.0);
  minimiseSquares(env, {x}, {2.0});
  Context s(env);
  s->reportInterval = 0.0;
  s->candidate = {1.0};
  s->evaluationCounter = 99;
  testing::internal::CaptureStdout();
  EXPECT_EQ(s->lineSearch(), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("At step ", 0), 0u) << out;
  // Recorded at the first bracket step, λ = 0.381966011 + 0.618033989².
  EXPECT_EQ(s->counter(Counter::newBests), 1.0);
  EXPECT_NEAR(s->best[0], 0.381966011 + 0.618033989 * 0.618033989, 1e-12);
  EXPECT_LE(s->current[0], 1.0);
  EXPECT_GT(s->current[0], 0.9999);
  EXPECT_LE(s->work[0], 1.0);
}

// ------------------------------------------------- return to the best point

// Seeds the generator, from `seed` on, so that the first uniformInt(0, 1)
// gives `coin`.
void seedForCoin(int coin, std::uint32_t seed = 1) {
  for (;; ++seed) {
    Tarvik_Impl::seedGenerator(seed);
    const Tarvik_Impl::RandomEngine kept = globalGenerator;
    const int drawn = uniformInt(0, 1);
    globalGenerator = kept;
    if (drawn == coin) return;
  }
}

TEST(ReturnToBest, CoinZeroTakesTheBestPointAsItIs) {
  Quadratic m({1.0, 1.0, 1.0}, {0.0, 0.0, 0.0}, {{2, 0.0}});
  Context s(m.env);
  s->best = {0.5, 0.5, 0.5};
  s->bestScore = 123.0;  // taken over without evaluation
  s->bestObjective = 7.0;
  s->improvedSinceSweep = true;
  seedForCoin(0);
  double nextExchange = 42.0;
  EXPECT_FALSE(s->returnToBest(nextExchange));
  EXPECT_EQ(s->current, s->best);
  EXPECT_EQ(s->currentScore, 123.0);
  EXPECT_EQ(s->currentObjective, 7.0);
  EXPECT_EQ(nextExchange, 42.0);
  EXPECT_EQ(s->counter(Counter::returnsToBest), 1.0);
  EXPECT_FALSE(s->improvedSinceSweep);
}

// Coin 1 perturbs k variables, k capped at 1000, and, after an exchange,
// reschedules the driver's next exchange.
TEST(ReturnToBest, PerturbationIsCappedAndReschedulesExchanges) {
  Env env(nullptr, nullptr, false);
  std::vector<TermWrapper*> vars = continuousVariables(env, 5000, 0.0, 10.0, 0.00005);
  search_fixture::minimise(env, Tarvik_Impl::makeSum(&env, vars));
  setProbabilities(env, {{2, 0.0}, {13, 1.0}, {14, 1.0}});
  Context s(env);
  s->exchanged = true;
  s->firstCoordination = 3.0;
  seedForCoin(1);
  double nextExchange = -1.0;
  EXPECT_FALSE(s->returnToBest(nextExchange));
  EXPECT_EQ(changedCount(s->current, s->best), 1000);
  EXPECT_DOUBLE_EQ(s->currentScore, env.evaluate(s->current.data(), true, false, false));
  EXPECT_FALSE(s->exchanged);
  EXPECT_EQ(s->restartImportTime, s->elapsed() + 3.0);
  EXPECT_GE(nextExchange, s->restartImportTime + 0.5 * 20000.0);
  EXPECT_LT(nextExchange, s->restartImportTime + 1.5 * 20000.0);
}

// Perturbed permutation positions take items by exchanges.
TEST(ReturnToBest, PermutationPerturbationKeepsAPermutation) {
  Env env(nullptr, nullptr, false);
  const Tarvik_Impl::PermutationGroup g = Tarvik_Impl::buildPermutationGroup(env, 6, {}, 0.7);
  minimiseSquares(env, g.positions, {0, 1, 2, 3, 4, 5});
  setProbabilities(env, {{2, 0.0}, {13, 1.0}, {14, 1.0}});
  Context s(env);
  for (std::uint32_t seed = 1; seed <= 20; ++seed) {
    seedForCoin(1, seed * 7919u);
    double nextExchange = 0.0;
    s->returnToBest(nextExchange);
    EXPECT_TRUE(isPermutation(s->current)) << seed;
    std::vector<int> items(s->current.begin(), s->current.end());
    EXPECT_EQ(s->groupPositions[0], items) << seed;
  }
}

// Predictor 2 gates an improvement loop on the returned point; a better
// point it finds becomes the best.
TEST(ReturnToBest, GatedImprovementRecordsANewBest) {
  Quadratic m({1.0, 1.0, 1.0}, {0.0, 0.0, 0.0}, {{0, 1.0}});
  Context s(m.env);
  seedForCoin(0);
  double nextExchange = 0.0;
  EXPECT_FALSE(s->returnToBest(nextExchange));
  EXPECT_TRUE(s->improvedSinceSweep);
  EXPECT_LT(s->bestScore, 3.0);
  EXPECT_EQ(s->best, s->current);
  EXPECT_EQ(s->counter(Counter::newBests), 1.0);
  EXPECT_FALSE(s->bestPublished);
}

TEST(ReturnToBest, BestAtTheTargetAsksForTheTargetExit) {
  Quadratic m({0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, {{2, 0.0}});
  Context s(m.env, 1e9, /*target*/ 0.0);
  double nextExchange = 0.0;
  EXPECT_TRUE(s->returnToBest(nextExchange));
  EXPECT_EQ(s->counter(Counter::returnsToBest), 0.0);  // returns before the features are counted
}

// ---------------------------------------------------------------- wide ranges

// Finite bounds whose distance overflows to infinity.
constexpr double largest = std::numeric_limits<double>::max();
const std::pair<double, double> wideRanges[] = {{-1e308, 1e308}, {-largest, largest}, {-1e307, 1.79e308}};

// Minimises the sum of 0.001 |x - 12345| over the variables: finite at every
// point of the ranges.
void minimiseDistances(Env& env, const std::vector<TermWrapper*>& vars) {
  std::vector<TermWrapper*> parts;
  for (TermWrapper* x : vars)
    parts.push_back(Tarvik_Impl::makeProduct(
        &env, {Tarvik_Impl::binaryOpConstRight(Tarvik_Impl::Binary::AbsoluteDifference, x, Value(12345.0)),
               Tarvik_Impl::makeConstant(&env, Value(0.001))}));
  search_fixture::minimise(env, Tarvik_Impl::makeSum(&env, parts));
}

// How many values lie strictly between the bounds; every one must be a
// number within them.
int inside(const std::vector<double>& values, double lower, double upper) {
  int count = 0;
  for (const double v : values) {
    EXPECT_TRUE(v >= lower && v <= upper) << v;
    count += v > lower && v < upper;
  }
  return count;
}

// A restart and a return to the best point draw a fraction of the width;
// over such a range they must land anywhere in it, not only on a bound (nor
// on NaN, where the fraction is 0).
TEST(WideRanges, RestartsAndReturnsDrawAcrossTheWholeRange) {
  for (const auto& [lower, upper] : wideRanges) {
    Env env(nullptr, nullptr, false);
    // A hundred variables: each restart and each return moves all of them.
    const std::vector<TermWrapper*> vars = continuousVariables(env, 100, lower, upper, 0.0);
    minimiseDistances(env, vars);
    // No improvement after the restart or the return.
    setProbabilities(env, {{7, 0.0}, {2, 0.0}, {13, 1.0}, {14, 1.0}});
    Context s(env);
    s->restart(false, 100.0, 100.0);
    EXPECT_EQ(changedCount(s->candidate, s->current), 100);
    EXPECT_GT(inside(s->candidate, lower, upper), 90) << lower << " " << upper;
    EXPECT_DOUBLE_EQ(s->candidateScore, env.evaluate(s->candidate.data(), true, false, false));

    seedForCoin(1);
    double nextExchange = 0.0;
    s->returnToBest(nextExchange);
    EXPECT_EQ(changedCount(s->current, s->best), 100);
    EXPECT_GT(inside(s->current, lower, upper), 95) << lower << " " << upper;
    EXPECT_DOUBLE_EQ(s->currentScore, env.evaluate(s->current.data(), true, false, false));
  }
}

// The segment from one bound to the other is walked through its inside, and
// the line's best lies near the target, as far as the tolerance of the
// segment's fraction allows (1e-6 of its length).
TEST(WideRanges, LineSearchWalksTheSegmentBetweenTheBounds) {
  for (const auto& [lower, upper] : wideRanges) {
    Env env(nullptr, nullptr, false);
    const std::vector<TermWrapper*> vars = continuousVariables(env, 1, lower, upper, lower);
    minimiseDistances(env, vars);
    Context s(env);
    s->candidate = {upper};
    EXPECT_EQ(s->lineSearch(), 1) << lower << " " << upper;
    EXPECT_LT(std::fabs(s->current[0] - 12345.0), 1e-5 * upper) << s->current[0];
    EXPECT_DOUBLE_EQ(s->currentScore, env.evaluate(s->current.data(), true, false, false));
  }
}

}  // namespace
