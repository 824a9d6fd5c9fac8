// The improvement loop, the pair descent and the polishing, on small models,
// with the environment watched: every incremental evaluation must leave it
// holding the working point except for the variables the move is trying.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/binary.h"
#include "core/collection_builders.h"
#include "core/containers.h"
#include "core/data_terms.h"
#include "core/env.h"
#include "core/operators.h"
#include "core/permutation_core.h"
#include "core/random.h"
#include "core/variables.h"
#include "search/move_support.h"
#include "search/moves.h"
#include "search_fixture.h"

namespace {

using DataStructures::Value;
using Dialectic::Counter;
using Dialectic::Variable;
using Tarvik_Impl::Binary;
using Tarvik_Impl::Env;
using Tarvik_Impl::TermWrapper;

// Forwards to an environment, logs the search's calls, and checks after each
// incremental evaluation that the environment holds the context's working
// point W except where the move is trying something: the changed variable i
// (for a permutation position also the position W gives i's new item), the
// partner of a convex-combination split (the pair keeps its sum), and
// variables set since the last evaluation that still hold what they were set
// to. Shift steps of permutations (j = -2 on a position) are not checked:
// they walk an arrangement that differs from W on purpose.
class WatchedEval : public Dialectic::Eval {
 public:
  struct Call {
    char kind;  // 'E' evaluate, 'C' evaluateChange, 'S' setVariable
    int i, j;
    double vi, vj;
    std::vector<double> point;  // of an evaluate
  };

  explicit WatchedEval(Env& model) : env(model) {}

  Env& env;
  const std::vector<double>* work = nullptr;
  std::vector<Call> calls;
  // A move that makes more incremental evaluations than this is endless: the
  // next one throws.
  std::size_t changeLimit = 1000000;
  // From this call on every evaluation throws Interrupted, as Ctrl-C raised
  // in a user's term does.
  std::size_t interruptAt = std::numeric_limits<std::size_t>::max();
  struct Interrupted {};
  // The least score an evaluation gave.
  double leastScore = std::numeric_limits<double>::infinity();
  std::vector<std::vector<int>> selections;
  std::vector<std::pair<int, int>> selectionSizes;
  int violations = 0;
  std::string firstViolation;

  int count(char kind) const {
    return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const Call& c) { return c.kind == kind; }));
  }

  double evaluate(const double* p, bool full, bool check, bool includeMain) override {
    if (calls.size() >= interruptAt) throw Interrupted{};
    calls.push_back({'E', -1, -1, 0.0, 0.0, std::vector<double>(p, p + env.variables.size())});
    setSinceEvaluation.clear();
    const double s = env.evaluate(p, full, check, includeMain);
    leastScore = std::min(leastScore, s);
    return s;
  }
  void setVariable(int i, double value) override {
    calls.push_back({'S', i, -1, value, 0.0, {}});
    setSinceEvaluation.push_back({i, value});
    env.setVariable(i, value);
  }
  double evaluateChange(int i, int j, bool full, bool check, bool includeMain, double vi, double vj) override {
    if (calls.size() >= changeLimit) throw std::runtime_error("endless move");
    if (calls.size() >= interruptAt) throw Interrupted{};
    calls.push_back({'C', i, j, vi, vj, {}});
    const double s = env.evaluateChange(i, j, full, check, includeMain, vi, vj);
    leastScore = std::min(leastScore, s);
    if (work != nullptr && !(j == -2 && record(i).kind == Variable::PermutationPosition)) checkHolds(i, j, vi, vj);
    setSinceEvaluation.clear();
    return s;
  }
  const std::vector<int>& selectVariables(int nPriority, int nRandom, bool useMain) override {
    selectionSizes.push_back({nPriority, nRandom});
    selections.push_back(env.selectVariables(nPriority, nRandom, useMain));
    return selections.back();
  }

  void resampleScenarios() override { env.resampleScenarios(); }
  bool safeEvalcheck() override { return env.safeEvalcheck(); }
  int constraintCount() override { return env.constraintCount(); }
  std::vector<int> permutationSizes() override { return env.permutationSizes(); }
  void getPermutations(std::vector<std::vector<int>>& p, std::vector<std::vector<int>>& q) override {
    env.getPermutations(p, q);
  }
  bool isPermutationFeasible(const double* p) override { return env.isPermutationFeasible(p); }
  void printReport(const std::vector<double>& v) override { env.printReport(v); }
  std::int64_t evaluationCount() override { return env.evaluationCount(); }
  std::vector<double> reportValues() override { return env.reportValues(); }
  double objectiveValue(bool full) override { return env.objectiveValue(full); }
  double variableValue(int i) override { return env.variableValue(i); }
  const double* variableValues(bool& sinceLast) override { return env.variableValues(sinceLast); }
  bool isMaximization() override { return env.isMaximization(); }
  bool inFeasibilityPhase() override { return env.inFeasibilityPhase(); }
  double constraintViolation(bool full) override { return env.constraintViolation(full); }
  double exactViolation(const double* p) override {
    if (calls.size() >= interruptAt) throw Interrupted{};
    setSinceEvaluation.clear();
    return env.exactViolation(p);
  }
  void applyCategoricalRemovals() override { env.applyCategoricalRemovals(); }
  double evaluatePenalty(const double* p, bool check) override { return env.evaluatePenalty(p, check); }
  void updateConstraintWeights() override { env.updateConstraintWeights(); }
  void applyConstraintWeights() override { env.applyConstraintWeights(); }
  void addObjectiveToPenalty() override { env.addObjectiveToPenalty(); }
  bool buildWeightedPenalty() override { return env.buildWeightedPenalty(); }
  void halveConstraintWeights() override { env.halveConstraintWeights(); }
  bool isObjectiveInPenalty() override { return env.isObjectiveInPenalty(); }
  void resetConstraintWeights() override { env.resetConstraintWeights(); }
  bool isStochastic() override { return env.isStochastic(); }
  double randomValue(int i, bool useMain) override { return env.randomValue(i, useMain); }
  std::vector<double> variablePriorities(bool useMain) override { return env.variablePriorities(useMain); }

 private:
  std::vector<std::pair<int, double>> setSinceEvaluation;

  const Variable& record(int i) const { return env.variables[static_cast<std::size_t>(i)]->variable; }

  void checkHolds(int i, int j, double vi, double vj) {
    const std::vector<double>& w = *work;
    const Variable& ri = record(i);
    for (int x = 0; x < static_cast<int>(w.size()); ++x) {
      const double held = env.variables[static_cast<std::size_t>(x)]->term()->current.toDouble();
      if (std::fabs(held - w[x]) <= 1e-9 || x == i) continue;
      const Variable& rx = record(x);
      if (ri.kind == Variable::PermutationPosition && rx.kind == Variable::PermutationPosition &&
          rx.group == ri.group && std::fabs(w[x] - vi) < 1e-9)
        continue;
      if (x == j && ri.kind == Variable::ConvexWeight && rx.kind == Variable::ConvexWeight &&
          i - ri.position == x - rx.position && std::fabs(vi + vj - (w[i] + w[x])) < 1e-9)
        continue;
      const bool setThere = std::any_of(setSinceEvaluation.begin(), setSinceEvaluation.end(),
                                        [&](const auto& s) { return s.first == x && std::fabs(s.second - held) < 1e-12; });
      if (x != j && setThere) continue;
      if (violations++ == 0) {
        std::ostringstream text;
        text << "evaluateChange(" << i << ", " << j << ", " << vi << ", " << vj << "): variable " << x << " holds "
             << held << ", W has " << w[x];
        firstViolation = text.str();
      }
    }
  }
};

// A context over env whose evaluations go through a WatchedEval.
template <class Context = Dialectic::StepSearch>
struct Watched {
  search_fixture::ContextOver<Context> fixture;
  WatchedEval eval;
  Watched(Env& env, double budget = 1e9) : fixture(env, budget), eval(env) {
    fixture->env = &eval;
    eval.work = &fixture->work;
  }
  Context& operator*() { return *fixture; }
  Context* operator->() { return fixture.operator->(); }
  // Every whole point as one evaluate call, for tests that pin those calls
  // (by default a deterministic model without permutations is given only
  // the change of a whole point).
  void wholePoints() {
    fixture->pointsByChange = false;
    fixture->heldKnown = false;
  }
};

TermWrapper* squared(TermWrapper* x, double target) {
  return Tarvik_Impl::binaryOpConstRight(Binary::SquaredDifference, x, Value(target));
}

// Sum of (x_k - target_k)^2, minimised.
void minimiseDistance(Env& env, const std::vector<TermWrapper*>& xs, const std::vector<double>& targets) {
  std::vector<TermWrapper*> terms;
  for (std::size_t k = 0; k < xs.size(); ++k) terms.push_back(squared(xs[k], targets[k]));
  search_fixture::minimise(env, Tarvik_Impl::makeSum(&env, terms));
}

// A permutation of the given order; its cost is the squared distance of every
// position's item from the position, so the identity is the only optimum.
std::vector<TermWrapper*> sortingModel(Env& env, const std::vector<long>& order, double transitionLevel) {
  const auto group = Tarvik_Impl::buildPermutationGroup(env, static_cast<int>(order.size()), order, transitionLevel);
  std::vector<double> targets;
  for (std::size_t p = 0; p < order.size(); ++p) targets.push_back(static_cast<double>(p));
  minimiseDistance(env, group.positions, targets);
  return group.positions;
}

// The permutation arrays describe W.
template <class Context>
void expectArraysDescribeWork(Context& s) {
  for (std::size_t i = 0; i < s.work.size(); ++i) {
    const Variable& r = *s.variables[i];
    if (r.kind != Variable::PermutationPosition) continue;
    const int item = static_cast<int>(s.work[i]);
    EXPECT_EQ(s.groupPositions[r.group][r.position], item) << "position " << i;
    EXPECT_EQ(s.groupInverse[r.group][item], r.position) << "item " << item;
  }
}

// ---- Array operations and random helpers ----

TEST(MoveArrays, MoveValueShiftsTheEntriesBetween) {
  struct Case {
    int from, to;
    std::vector<double> expected;
  };
  for (const Case& c : std::vector<Case>{{1, 3, {0, 2, 3, 1, 4}}, {3, 0, {3, 0, 1, 2, 4}}, {2, 2, {0, 1, 2, 3, 4}}}) {
    std::vector<double> a{0, 1, 2, 3, 4};
    Dialectic::moveValue(a.data(), c.from, c.to);
    EXPECT_EQ(a, c.expected) << c.from << " -> " << c.to;
  }
}

TEST(MoveArrays, MoveWithInverseKeepsTheInverseAndRoundsTheMovedEntry) {
  for (const auto& [from, to] : std::vector<std::pair<int, int>>{{0, 3}, {3, 1}, {4, 0}}) {
    std::vector<double> values{3, 1, 4, 0, 2};
    values[from] += 0.4;  // the moved entry comes back rounded
    std::vector<int> ids{3, 1, 4, 0, 2}, inv(5);
    for (int p = 0; p < 5; ++p) inv[ids[p]] = p;
    std::vector<double> expected{3, 1, 4, 0, 2};
    Dialectic::moveValue(expected.data(), from, to);
    Dialectic::moveWithInverse(values.data(), ids.data(), inv.data(), from, to);
    EXPECT_EQ(values, expected);
    for (int p = 0; p < 5; ++p) {
      EXPECT_EQ(ids[p], static_cast<int>(expected[p]));
      EXPECT_EQ(inv[ids[p]], p);
    }
  }
}

TEST(MoveSupport, SamplesAndShufflesDrawLikeTheContainers) {
  for (const auto& [n, k] : std::vector<std::pair<int, int>>{{40, 10}, {26, 25}, {11, 10}, {1000, 25}, {3, 0}}) {
    Tarvik_Impl::seedGenerator(77u + static_cast<unsigned>(n));
    DataStructures::RandomSubset subset(n, k);
    subset.draw();
    const std::uint32_t after = static_cast<std::uint32_t>(Tarvik_Impl::globalGenerator());
    Tarvik_Impl::seedGenerator(77u + static_cast<unsigned>(n));
    int out[Dialectic::maxSample];
    Dialectic::sampleAscending(n, k, out);
    EXPECT_EQ(std::vector<int>(out, out + k), std::vector<int>(subset.chosen(), subset.chosen() + k)) << n << "/" << k;
    EXPECT_EQ(static_cast<std::uint32_t>(Tarvik_Impl::globalGenerator()), after);
  }
  const std::vector<int> members{7, 3, 9, 0, 5, 8};
  Tarvik_Impl::seedGenerator(5u);
  DataStructures::IndexPermutation perm(6);
  perm.shuffle();
  Tarvik_Impl::seedGenerator(5u);
  int out[6];
  Dialectic::shuffledMembers(members.data(), 6, out);
  for (int s = 0; s < 6; ++s) EXPECT_EQ(out[s], members[perm.permutation()[s]]);
}

// ---- Improvement loop ----

TEST(Improve, RepeatedCallsReachTheMinimumOfMixedKinds) {
  // One call ends at the first pass without a move, so the driver calls it
  // again and again; every call keeps P, W and S in step.
  for (unsigned seed : {1u, 2u, 3u}) {
    Env env(nullptr, nullptr, false);
    std::vector<TermWrapper*> xs{env.addVariable(0, true, -5.0, 5.0, 4.0), env.addVariable(0, true, -5.0, 5.0, -4.5),
                                 env.addVariable(1, true, 0.0, 20.0, 0.0),
                                 env.newCategoricalVariable({1, 4, 7, 9}, 0.0, 10.0, 1.0)};
    minimiseDistance(env, xs, {1.25, -0.5, 13.0, 7.0});
    Tarvik_Impl::seedGenerator(seed);
    Watched<> s(env);
    double previous = s->currentScore;
    for (int call = 0; call < 40; ++call) {
      s->improve(1000000, false, 100.0);
      EXPECT_LE(s->currentScore, previous + 1e-7);  // the start re-evaluates in full
      previous = s->currentScore;
      EXPECT_EQ(s->current, s->work);
      EXPECT_NEAR(s->currentScore, env.evaluate(s->current.data(), true, false, false), 1e-7);
      EXPECT_DOUBLE_EQ(s->currentObjective, s->currentScore);
    }
    EXPECT_EQ(s.eval.violations, 0) << s.eval.firstViolation;
    EXPECT_NEAR(s->current[0], 1.25, 1e-4);
    EXPECT_NEAR(s->current[1], -0.5, 1e-4);
    EXPECT_EQ(s->current[2], 13.0);
    EXPECT_EQ(s->current[3], 7.0);
    EXPECT_GT(s->counter(Counter::moves), 3.0);  // every commit is a move
  }
}

TEST(Improve, FromARestartImprovesTheCandidateOnly) {
  Env env(nullptr, nullptr, false);
  auto* x = env.addVariable(0, true, 0.0, 10.0, 9.0);
  minimiseDistance(env, {x}, {2.0});
  Tarvik_Impl::seedGenerator(4u);
  Watched<> s(env);
  s->candidate = {8.0};
  s->improve(100, true, 100.0);
  EXPECT_EQ(s->current, std::vector<double>{9.0});
  EXPECT_LT(s->candidate[0], 8.0);
  EXPECT_DOUBLE_EQ(s->candidateScore, (s->candidate[0] - 2.0) * (s->candidate[0] - 2.0));
  EXPECT_EQ(s->candidate, s->work);
}

TEST(Improve, TheLastMovedVariableWaitsOnePass) {
  // One variable: it moves in the first pass, is skipped in the second,
  // which then has no move and ends the call.
  Env env(nullptr, nullptr, false);
  minimiseDistance(env, {env.addVariable(0, true, 0.0, 10.0, 9.0)}, {2.0});
  Tarvik_Impl::seedGenerator(9u);
  Watched<> s(env);
  s->improve(1000000, false, 100.0);
  EXPECT_EQ(s->counter(Counter::moves), 1.0);
  EXPECT_EQ(s.eval.selections.size(), 2u);
}

TEST(Improve, ValueListTakesTheFirstImprovingValueInListOrder) {
  Env env(nullptr, nullptr, false);
  minimiseDistance(env, {env.newCategoricalVariable({1, 4, 7, 9}, 0.0, 10.0, 1.0)}, {7.0});
  Tarvik_Impl::seedGenerator(3u);
  Watched<> s(env);
  s->improve(1000000, false, 100.0);
  EXPECT_EQ(s->current[0], 4.0);  // 4 improves on 1 and comes before 7
  EXPECT_EQ(s->counter(Counter::moves), 1.0);
}

TEST(Improve, LongValueListsAreSampledWithTheDrawsOfTheCall) {
  // A list of 40 values at its optimum: k sampled values are tried in
  // ascending order, none taken. The draws: k, the selection coin, the sample.
  for (unsigned seed : {11u, 12u}) {
    Tarvik_Impl::seedGenerator(seed);
    const int k = Tarvik_Impl::uniformInt(10, 25);
    Tarvik_Impl::globalGenerator();
    DataStructures::RandomSubset subset(40, k);
    subset.draw();

    Env env(nullptr, nullptr, false);
    minimiseDistance(env, {env.addVariable(2, true, 0.0, 39.0, 20.0)}, {20.0});
    Tarvik_Impl::seedGenerator(seed);
    Watched<> s(env);
    s->improve(1000000, false, 100.0);
    std::vector<double> tried;
    for (std::size_t c = 1; c < s.eval.calls.size(); ++c) {
      const auto& call = s.eval.calls[c];
      tried.push_back(call.kind == 'E' ? call.point[0] : call.vi);
    }
    ASSERT_EQ(tried.size(), static_cast<std::size_t>(k));
    for (int t = 0; t < k; ++t) EXPECT_EQ(tried[t], subset.chosen()[t]);
    EXPECT_EQ(s->current[0], 20.0);
  }
}

TEST(Improve, SmallIntegerRangesStillSearchRadiusTwo) {
  // |0.25 z| x width is mostly below 1 for width 3; the radius of at least 2
  // lets one move from 0 reach 2 or 3. Every probe is an integer of the
  // domain.
  for (unsigned seed : {1u, 2u, 3u, 4u}) {
    Env env(nullptr, nullptr, false);
    minimiseDistance(env, {env.addVariable(1, true, 0.0, 3.0, 0.0)}, {3.0});
    Tarvik_Impl::seedGenerator(seed);
    Watched<> s(env);
    s->improve(1000000, false, 100.0);
    for (const auto& call : s.eval.calls)
      if (call.kind == 'C' && call.i == 0) {
        EXPECT_EQ(call.vi, std::round(call.vi));
        EXPECT_GE(call.vi, 0.0);
        EXPECT_LE(call.vi, 3.0);
      }
    EXPECT_GE(s->current[0], 2.0);
  }
}

TEST(Improve, FlatVariablesMoveTheBracketRightAndAreNeverTaken) {
  // x does not enter the score: equal scores move the bracket right, the
  // right point is the choice, and a gain of 0 is not taken. A fixed
  // variable (lower = upper) only probes its value.
  Env env(nullptr, nullptr, false);
  env.addVariable(0, true, 0.0, 10.0, 5.0);
  env.addVariable(0, true, 2.0, 2.0, 2.0);
  auto* y = env.addVariable(0, true, 0.0, 1.0, 0.5);
  minimiseDistance(env, {y}, {0.5});
  Tarvik_Impl::seedGenerator(21u);
  Watched<> s(env);
  s.wholePoints();
  s->improve(1000000, false, 100.0);
  std::vector<double> probes;
  for (const auto& call : s.eval.calls) {
    if (call.kind == 'C' && call.i == 0) probes.push_back(call.vi);
    if (call.kind == 'C' && call.i == 1) {
      EXPECT_EQ(call.vi, 2.0);
    }
  }
  ASSERT_GE(probes.size(), 4u);
  // After the first two points every probe lies further right; the last
  // evaluation repeats the choice.
  for (std::size_t t = 1; t + 1 < probes.size(); ++t) EXPECT_GT(probes[t], probes[t - 1]);
  EXPECT_EQ(probes.back(), probes[probes.size() - 2]);
  EXPECT_EQ(s->current, (std::vector<double>{5.0, 2.0, 0.5}));
  EXPECT_EQ(s->counter(Counter::moves), 0.0);
}

TEST(Improve, PassSizeFollowsThePercentageCappedAtOneHundred) {
  struct Case {
    int n;
    double percentage;
    int size;
  };
  for (const Case& c : std::vector<Case>{{150, 100.0, 100}, {150, 0.0, 1}, {20, 12.5, 3}, {20, 12.4, 2}}) {
    Env env(nullptr, nullptr, false);
    std::vector<TermWrapper*> xs;
    for (int k = 0; k < c.n; ++k) xs.push_back(env.addVariable(0, true, 0.0, 1.0, 0.5));
    minimiseDistance(env, xs, std::vector<double>(static_cast<std::size_t>(c.n), 0.5));
    Tarvik_Impl::seedGenerator(2u);
    Watched<> s(env);
    s->improve(1000000, false, c.percentage);
    ASSERT_FALSE(s.eval.selectionSizes.empty());
    for (const auto& [byPriority, atRandom] : s.eval.selectionSizes) EXPECT_EQ(byPriority + atRandom, c.size) << c.n;
  }
}

TEST(Improve, EmptySelectionReturnsAfterTheStartEvaluation) {
  Env env(nullptr, nullptr, false);
  auto* x = env.addVariable(0, true, 0.0, 10.0, 9.0);
  minimiseDistance(env, {x}, {2.0});
  env.choice.blockLists[env.variableTerms[0]].push_back(Tarvik_Impl::makeConstant(&env, Value(true)));
  Tarvik_Impl::seedGenerator(1u);
  Watched<> s(env);
  s->currentScore = -1.0;
  s->improve(1000000, false, 100.0);
  EXPECT_EQ(s.eval.calls.size(), 1u);
  EXPECT_EQ(s->current, std::vector<double>{9.0});
  EXPECT_EQ(s->currentScore, 49.0);
}

TEST(Improve, PeriodicCheckEndsAtTheStepBudgetOrTarget) {
  struct Case {
    double budget, target;
    bool ends;
  };
  for (const Case& c : std::vector<Case>{{0.0, -1e30, true}, {1e9, 100.0, true}, {1e9, -1e30, false}}) {
    Env env(nullptr, nullptr, false);
    minimiseDistance(env, {env.addVariable(0, true, 0.0, 10.0, 9.0)}, {2.0});
    Tarvik_Impl::seedGenerator(1u);
    Watched<> s(env, c.budget);
    s->targetScore = c.target;
    s->evaluationCounter = 99;  // the first visit is the 100th
    s->improve(1000000, false, 100.0);
    EXPECT_EQ(s->current[0] == 9.0, c.ends);
    EXPECT_EQ(s->evaluationCounter, c.ends ? 100 : 1);
  }
}

// Makes the next progress report due and the best record beatable.
template <class Context>
void reportDueWithAWorseBest(Context& s) {
  s.reportInterval = 0.0;
  s.bestScore = s.bestCompleteScore = s.bestCompleteObjective = 1e9;
}

TEST(Improve, AReportOffersTheImprovedPointAsTheNewBest) {
  for (bool fromRestart : {false, true}) {
    Env env(nullptr, nullptr, false);
    minimiseDistance(env, {env.addVariable(0, true, 0.0, 10.0, 9.0)}, {2.0});
    Tarvik_Impl::seedGenerator(1u);
    Watched<> s(env);
    s->candidate = {8.0};
    reportDueWithAWorseBest(*s);
    s->evaluationCounter = 99;
    testing::internal::CaptureStdout();
    s->improve(1000000, fromRestart, 100.0);
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("At step 0: Objective = ", 0), 0u);
    EXPECT_EQ(s->best, std::vector<double>{fromRestart ? 8.0 : 9.0});  // the point before its first move
    EXPECT_EQ(s->counter(Counter::newBests), 1.0);
    EXPECT_FALSE(s->bestPublished);
    EXPECT_LT((fromRestart ? s->candidate : s->current)[0], s->best[0]);
    EXPECT_EQ(s.eval.violations, 0) << s.eval.firstViolation;
  }
}

TEST(Improve, PermutationsAreSortedAndTheirArraysFollowTheMoves) {
  for (double level : {0.0, 0.7, 1.0}) {
    for (unsigned seed : {1u, 2u, 3u}) {
      Env env(nullptr, nullptr, false);
      sortingModel(env, {3, 5, 1, 0, 4, 2}, level);
      Tarvik_Impl::seedGenerator(seed);
      Watched<> s(env);
      s->improve(1000000, false, 100.0);
      EXPECT_EQ(s.eval.violations, 0) << s.eval.firstViolation;
      EXPECT_EQ(s->current, s->work);
      EXPECT_NEAR(s->currentScore, env.evaluate(s->current.data(), true, false, false), 1e-9);
      expectArraysDescribeWork(*s);
      EXPECT_EQ(s->currentScore, 0.0) << "level " << level << " seed " << seed;
    }
  }
}

TEST(Improve, WholeGroupShiftsRunAsExchangesJumpsAndSteps) {
  // At the optimum with shift moves only, one pass tries every shift of
  // every position and ends. Expected calls per position p (base 0): target
  // p + 1 as the exchange (in full when nothing is pending), the first target
  // of any other run as a jump (in full), every further one as a step; after
  // a last run ending at p - 1 the position itself is pending.
  Env env(nullptr, nullptr, false);
  const int m = 5;
  sortingModel(env, {0, 1, 2, 3, 4}, 0.0);
  Tarvik_Impl::seedGenerator(8u);
  Watched<> s(env);
  s->improve(1000000, false, 100.0);
  ASSERT_EQ(s.eval.selections.size(), 1u);

  std::vector<WatchedEval::Call> expected;
  int pending = -1;
  double undo = 0.0;
  for (const int v : s.eval.selections[0]) {
    const int p = v;
    const double item = p;
    const int firsts[2] = {p + 1, 0}, lasts[2] = {m - 1, p - 1};
    int last = -1;
    for (int run = 0; run < 2; ++run)
      for (int t = firsts[run]; t <= lasts[run]; ++t) {
        if (t == p + 1 && pending != -1)
          expected.push_back({'C', p + 1, pending, item, undo, {}});
        else if (t == p + 1 || t == firsts[run])
          expected.push_back({'E', -1, -1, 0.0, 0.0, {}});
        else
          expected.push_back({'C', t, -2, item, 0.0, {}});
        if (t == p + 1) pending = p + 1, undo = p + 1;
        last = t;
      }
    pending = last == p - 1 ? v : -1;
    undo = item;
  }
  ASSERT_EQ(s.eval.calls.size(), expected.size() + 1);
  for (std::size_t c = 0; c < expected.size(); ++c) {
    const auto& got = s.eval.calls[c + 1];
    EXPECT_EQ(got.kind, expected[c].kind) << "call " << c;
    if (got.kind != 'C') continue;
    EXPECT_EQ(got.i, expected[c].i) << "call " << c;
    EXPECT_EQ(got.j, expected[c].j) << "call " << c;
    EXPECT_EQ(got.vi, expected[c].vi) << "call " << c;
    if (got.j >= 0) {
      EXPECT_EQ(got.vj, expected[c].vj) << "call " << c;
    }
  }
  EXPECT_EQ(s.eval.violations, 0) << s.eval.firstViolation;
  EXPECT_EQ(s->current, (std::vector<double>{0, 1, 2, 3, 4}));
}

// ---- Convex-combination weights ----

// Splits whose rescaling also set the weight holding the pending trial (the
// j of the split's first evaluation, neither the split weight nor its
// partner): the rescaling runs of setVariable calls right before a change
// that resets one of them, when that change is not the partner taking its
// share (vj = vi x 0.618/0.382).
int rescaledUnderPendingTrial(const std::vector<WatchedEval::Call>& calls) {
  int found = 0;
  for (std::size_t c = 1; c < calls.size(); ++c) {
    const auto& call = calls[c];
    if (call.kind != 'C' || call.j < 0 || call.j == call.i || calls[c - 1].kind != 'S') continue;
    if (std::fabs(call.vj - call.vi * Dialectic::goldenRight / Dialectic::goldenLeft) < 1e-9) continue;
    bool reset = false;
    for (std::size_t b = c; b-- > 0 && calls[b].kind == 'S';) reset = reset || calls[b].i == call.j;
    if (reset) ++found;
  }
  return found;
}

// Four weights of one combination at 1 (sum 4) and a score that wants each
// at 1: every split renormalises the combination first.
TEST(ImproveSplit, RenormalisingKeepsThePendingTrialConsistent) {
  int renormalisedUnderPending = 0;
  for (unsigned seed = 1; seed <= 40; ++seed) {
    Env env(nullptr, nullptr, false);
    std::vector<TermWrapper*> ws;
    for (int k = 0; k < 4; ++k) ws.push_back(env.newConvexWeightVariable(4, k, 1.0));
    minimiseDistance(env, ws, {1.0, 1.0, 1.0, 1.0});
    Tarvik_Impl::seedGenerator(seed);
    Watched<> s(env);
    s->improve(1000000, false, 100.0);
    EXPECT_EQ(s.eval.violations, 0) << "seed " << seed << ": " << s.eval.firstViolation;
    renormalisedUnderPending += rescaledUnderPendingTrial(s.eval.calls);
  }
  EXPECT_GT(renormalisedUnderPending, 0);
}

TEST(ImproveSplit, OverfullOrEmptyCombinationsAreResetInWorkOnly) {
  // A score that ignores the weights: no split is taken, yet a split first
  // rescales an overfull combination to sum 1, or resets one whose total is
  // below 1e-5 to equal weights 1/q, in W and in the environment; the
  // improved point keeps its weights.
  for (double start : {0.9, 0.0}) {
    int rescaled = 0;
    for (unsigned seed = 1; seed <= 6; ++seed) {
      Env env(nullptr, nullptr, false);
      for (int k = 0; k < 3; ++k) env.newConvexWeightVariable(3, k, start);
      minimiseDistance(env, {env.addVariable(0, true, 0.0, 1.0, 0.5)}, {0.5});
      Tarvik_Impl::seedGenerator(seed);
      Watched<> s(env);
      s->improve(1000000, false, 100.0);
      EXPECT_EQ(s.eval.violations, 0) << s.eval.firstViolation;
      EXPECT_EQ(s->current, (std::vector<double>{start, start, start, 0.5}));
      if (s.eval.count('S') == 0) continue;
      ++rescaled;
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(s->work[k], 1.0 / 3.0, 1e-12) << "start " << start;
    }
    EXPECT_GT(rescaled, 0) << "start " << start;
  }
}

TEST(ImproveSplit, SplitsMoveWeightsTowardsTheScoresOptimum) {
  for (unsigned seed : {1u, 2u, 3u}) {
    Env env(nullptr, nullptr, false);
    std::vector<TermWrapper*> ws;
    for (int k = 0; k < 3; ++k) ws.push_back(env.newConvexWeightVariable(3, k, 1.0 / 3.0));
    minimiseDistance(env, ws, {0.6, 0.3, 0.1});
    Tarvik_Impl::seedGenerator(seed);
    Watched<> s(env);
    const double before = s->currentScore;
    for (int call = 0; call < 20; ++call) s->improve(1000000, false, 100.0);
    EXPECT_EQ(s.eval.violations, 0) << s.eval.firstViolation;
    EXPECT_LT(s->currentScore, before * 0.01);
  }
}

// ---- Interrupted moves ----

// An evaluation that throws in the middle of a move (Ctrl-C in a user's term)
// leaves the best point the move evaluated in the move's point, for the stop
// that follows: the improvement's golden-section searches and pair splits,
// the line search from C to K (also between its first two probes), the
// polishing's searches and value scans, the sweep's trials and the pair
// descent. A move takes a point only when it beats its own by more than
// 1e-8, and a term may lag by up to 1e-8.
TEST(InterruptedMoves, LeaveTheBestPointEvaluatedInTheirPoint) {
  using Search = Dialectic::StepSearch;
  struct Case {
    const char* name;
    void (*build)(Env&);
    void (*move)(Search&);
  };
  const auto distances = [](Env& env) {
    std::vector<TermWrapper*> xs{env.addVariable(0, true, -5.0, 5.0, 4.0), env.addVariable(0, true, -5.0, 5.0, -4.5),
                                 env.addVariable(1, true, 0.0, 20.0, 0.0)};
    minimiseDistance(env, xs, {1.25, -0.5, 13.0});
  };
  const Case cases[] = {
      {"improvement", distances, [](Search& s) { s.improve(1000000, false, 100.0); }},
      {"pair split",
       [](Env& env) {
         std::vector<TermWrapper*> ws;
         for (int k = 0; k < 3; ++k) ws.push_back(env.newConvexWeightVariable(3, k, 1.0 / 3.0));
         minimiseDistance(env, ws, {0.6, 0.3, 0.1});
       },
       [](Search& s) { s.improve(1000000, false, 100.0); }},
      {"line search", distances,
       [](Search& s) {
         s.candidate = {1.0, -1.0, 15.0};
         s.lineSearch();
       }},
      {"polish", distances, [](Search& s) { s.polish(10); }},
      {"sweep", distances,
       [](Search& s) {
         s.candidate = {1.0, -1.0, 15.0};
         s.sweep();
       }},
      {"pair descent", distances,
       [](Search& s) {
         const std::vector<double> guide{1.0, -1.0, 15.0};
         s.pairDescent(guide.data(), 100.0);
       }},
      {"polish of a value list",
       [](Env& env) {
         auto* c = env.newCategoricalVariable({1, 4, 7, 9, 12, 15, 17}, 0.0, 20.0, 1.0);
         minimiseDistance(env, {c}, {12.5});
       },
       [](Search& s) { s.polish(10); }},
  };
  for (const Case& c : cases) {
    int interrupted = 0;
    for (std::size_t at = 1;; ++at) {
      Env env(nullptr, nullptr, false);
      c.build(env);
      Tarvik_Impl::seedGenerator(5u);
      Watched<> s(env);
      s.eval.interruptAt = at;
      try {
        c.move(*s);
        break;
      } catch (const WatchedEval::Interrupted&) {
        ++interrupted;
      }
      const double kept = env.evaluate(s->current.data(), true, false, false);
      EXPECT_LE(kept, s.eval.leastScore + 3e-8) << c.name << ", interrupted at call " << at;
    }
    EXPECT_GT(interrupted, 5) << c.name;
  }
}

// ---- Pair descent ----

TEST(PairDescent, MovesEveryVariableToTheGuide) {
  Env env(nullptr, nullptr, false);
  std::vector<TermWrapper*> xs{env.addVariable(0, true, -5.0, 5.0, 4.0), env.addVariable(1, true, 0.0, 9.0, 0.0),
                               env.addVariable(2, true, 0.0, 3.0, 3.0)};
  minimiseDistance(env, xs, {1.5, 6.0, 1.0});
  Tarvik_Impl::seedGenerator(5u);
  Watched<> s(env);
  const std::vector<double> guide{1.5, 6.0, 1.0};
  s->pairDescent(guide.data(), 100.0);
  EXPECT_EQ(s.eval.violations, 0) << s.eval.firstViolation;
  EXPECT_EQ(s->current, guide);
  EXPECT_EQ(s->currentScore, 0.0);
  EXPECT_EQ(s->counter(Counter::moves), 3.0);
}

TEST(PairDescent, AGuideEqualToTheStartOrOnlyTyingMovesNothing) {
  for (bool tie : {false, true}) {
    Env env(nullptr, nullptr, false);
    env.addVariable(0, true, -5.0, 5.0, 4.0);  // not in the score
    minimiseDistance(env, {env.addVariable(0, true, -5.0, 5.0, 1.0)}, {0.0});
    Tarvik_Impl::seedGenerator(5u);
    Watched<> s(env);
    const std::vector<double> guide = tie ? std::vector<double>{-3.0, 1.0} : std::vector<double>{4.0, 1.0};
    s->pairDescent(guide.data(), 100.0);
    EXPECT_EQ(s->current, (std::vector<double>{4.0, 1.0}));
    EXPECT_EQ(s->counter(Counter::moves), 0.0);
    EXPECT_EQ(s.eval.selections.size(), 1u);
  }
}

TEST(PairDescent, AVariableAtTheGuideIsOfferedItsStartValue) {
  // score = 10 (y - 1)^2 + (x - 1)^2 + 5xy from (0, 0) towards (1, 1): when x
  // goes first (11 -> 10) and y follows (-> 5), x then moves back (-> 1).
  // With y first (-> 1) x stays. Both orders end at (0, 1).
  int movedBack = 0;
  for (unsigned seed = 1; seed <= 8; ++seed) {
    Env env(nullptr, nullptr, false);
    auto* x = env.addVariable(0, true, 0.0, 1.0, 0.0);
    auto* y = env.addVariable(0, true, 0.0, 1.0, 0.0);
    auto* tenY = Tarvik_Impl::sumProdConstLeft(1, Value(10.0), squared(y, 1.0));
    auto* fiveXY = Tarvik_Impl::sumProdConstLeft(1, Value(5.0), Tarvik_Impl::wrapperTimes(x, y));
    search_fixture::minimise(env, Tarvik_Impl::makeSum(&env, {tenY, squared(x, 1.0), fiveXY}));
    Tarvik_Impl::seedGenerator(seed);
    Watched<> s(env);
    const std::vector<double> guide{1.0, 1.0};
    s->pairDescent(guide.data(), 100.0);
    EXPECT_EQ(s->current, (std::vector<double>{0.0, 1.0}));
    EXPECT_DOUBLE_EQ(s->currentScore, 1.0);
    if (s->counter(Counter::moves) == 3.0) ++movedBack;
  }
  EXPECT_GT(movedBack, 0);
}

TEST(PairDescent, PermutationPositionsTakeTheGuidesItemByExchange) {
  Env env(nullptr, nullptr, false);
  sortingModel(env, {2, 0, 1, 3}, 0.7);
  Tarvik_Impl::seedGenerator(6u);
  Watched<> s(env);
  const std::vector<double> guide{0, 1, 2, 3};
  s->pairDescent(guide.data(), 100.0);
  EXPECT_EQ(s.eval.violations, 0) << s.eval.firstViolation;
  EXPECT_EQ(s->current, guide);
  expectArraysDescribeWork(*s);
}

TEST(PairDescent, EndingAtTheBudgetMidCallKeepsTheMovesMade) {
  // The first visit commits (a move, c3 = 1); the visit after it is the
  // 100th and finds the step budget of 1 spent.
  Env env(nullptr, nullptr, false);
  std::vector<TermWrapper*> xs{env.addVariable(0, true, 0.0, 1.0, 0.0), env.addVariable(0, true, 0.0, 1.0, 0.0)};
  minimiseDistance(env, xs, {1.0, 1.0});
  Tarvik_Impl::seedGenerator(7u);
  Watched<> s(env, 1.0);
  s->evaluationCounter = 98;
  const std::vector<double> guide{1.0, 1.0};
  s->pairDescent(guide.data(), 100.0);
  EXPECT_EQ(s->counter(Counter::moves), 1.0);
  EXPECT_EQ(s->current, s->work);
  EXPECT_EQ(s->current[0] + s->current[1], 1.0);
}

TEST(PairDescent, AReportOffersTheWorkingPointAsTheNewBest) {
  // The report comes at the second visit, after one variable has moved.
  Env env(nullptr, nullptr, false);
  std::vector<TermWrapper*> xs{env.addVariable(0, true, 0.0, 1.0, 0.0), env.addVariable(0, true, 0.0, 1.0, 0.0)};
  minimiseDistance(env, xs, {1.0, 1.0});
  Tarvik_Impl::seedGenerator(7u);
  Watched<> s(env);
  reportDueWithAWorseBest(*s);
  s->evaluationCounter = 98;
  const std::vector<double> guide{1.0, 1.0};
  testing::internal::CaptureStdout();
  s->pairDescent(guide.data(), 100.0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("At step 1: "), std::string::npos);
  EXPECT_EQ(s->best[0] + s->best[1], 1.0);
  EXPECT_EQ(s->current, guide);
  EXPECT_EQ(s->counter(Counter::newBests), 1.0);
}

// ---- Polishing ----

TEST(Polish, ZeroPassesOnlyRefreshesThePointsFromTheBest) {
  Env env(nullptr, nullptr, false);
  minimiseDistance(env, {env.addVariable(0, true, 0.0, 10.0, 9.0)}, {2.0});
  Tarvik_Impl::seedGenerator(1u);
  Watched<> s(env);
  s->current = s->work = {5.0};
  s->bestScore = 1e9;
  s->polish(0);
  EXPECT_EQ(s->current, std::vector<double>{9.0});
  EXPECT_EQ(s->work, std::vector<double>{9.0});
  EXPECT_EQ(s->best, std::vector<double>{9.0});
  EXPECT_EQ(s->bestScore, 49.0);
  EXPECT_EQ(s->currentScore, 49.0);
  EXPECT_EQ(s->counter(Counter::newBests), 0.0);
}

TEST(Polish, ImprovesEveryKindAndReplacesTheBest) {
  Env env(nullptr, nullptr, false);
  std::vector<TermWrapper*> xs{env.addVariable(0, true, 0.0, 10.0, 9.0), env.addVariable(1, true, 0.0, 50.0, 50.0),
                               env.newCategoricalVariable({1, 4, 7, 9}, 0.0, 10.0, 1.0)};
  const auto group = Tarvik_Impl::buildPermutationGroup(env, 4, {3, 2, 1, 0}, 0.7);
  std::vector<double> targets{2.0, 10.0, 7.0};
  for (int p = 0; p < 4; ++p) {
    xs.push_back(group.positions[static_cast<std::size_t>(p)]);
    targets.push_back(p);
  }
  minimiseDistance(env, xs, targets);
  Tarvik_Impl::seedGenerator(3u);
  Watched<> s(env, 0.0);  // spent budgets do not stop the polishing
  s->polish(20);
  EXPECT_EQ(s.eval.violations, 0) << s.eval.firstViolation;
  EXPECT_NEAR(s->best[0], 2.0, 1e-3);
  EXPECT_EQ(std::vector<double>(s->best.begin() + 1, s->best.end()), (std::vector<double>{10, 7, 0, 1, 2, 3}));
  EXPECT_EQ(s->current, s->best);
  EXPECT_LT(s->bestScore, 1e-5);
  EXPECT_EQ(s->counter(Counter::newBests), 1.0);
  EXPECT_EQ(s->counter(Counter::moves), 0.0);  // polishing counts no moves
  expectArraysDescribeWork(*s);
}

TEST(Polish, ValueTrialsSkipTheHeldValueAndTiesKeepTheEarlier) {
  // 4 and 7 tie for (c - 5.5)^2: the first pass takes 4; the second pass
  // finds only the tie and ends the polishing. The one-value list is never
  // tried.
  Env env(nullptr, nullptr, false);
  auto* c = env.newCategoricalVariable({1, 4, 7, 9}, 0.0, 10.0, 1.0);
  env.newCategoricalVariable({5}, 0.0, 10.0, 5.0);
  minimiseDistance(env, {c}, {5.5});
  Tarvik_Impl::seedGenerator(4u);
  Watched<> s(env);
  s->polish(10);
  EXPECT_EQ(s->best[0], 4.0);
  std::vector<double> tried;
  for (std::size_t k = 2; k < s.eval.calls.size(); ++k) {
    const auto& call = s.eval.calls[k];
    if (call.kind == 'C') {
      EXPECT_EQ(call.i, 0);
    }
    tried.push_back(call.kind == 'E' ? call.point[0] : call.vi);
  }
  // Pass 1 from 1: 4, 7, 9, then the commit of 4; pass 2 from 4: 1, 7, 9;
  // the offer of the new best evaluates 4 twice.
  EXPECT_EQ(tried, (std::vector<double>{4, 7, 9, 4, 1, 7, 9, 4, 4}));
}

TEST(Polish, VariablesThatDidNotMoveAreVisitedFirst) {
  // x sits at its optimum; y and z move in the first pass, so the second
  // pass starts with x.
  for (unsigned seed : {1u, 2u, 3u}) {
    Env env(nullptr, nullptr, false);
    std::vector<TermWrapper*> xs{env.addVariable(0, true, 0.0, 10.0, 3.0), env.addVariable(0, true, 0.0, 10.0, 0.0),
                                 env.addVariable(0, true, 0.0, 10.0, 0.0)};
    minimiseDistance(env, xs, {3.0, 10.0, 10.0});
    Tarvik_Impl::seedGenerator(seed);
    Watched<> s(env);
    s.wholePoints();
    s->polish(2);
    // The passes start with a full evaluation (nothing pending); the change
    // right after it is the first visit's.
    int fulls = 0;
    for (std::size_t k = 0; k < s.eval.calls.size(); ++k) {
      if (s.eval.calls[k].kind != 'E' || ++fulls != 4) continue;
      ASSERT_LT(k + 1, s.eval.calls.size());
      EXPECT_EQ(s.eval.calls[k + 1].i, 0) << "seed " << seed;
    }
    EXPECT_GE(fulls, 4);
  }
}

TEST(Polish, NothingAcceptedLeavesTheBestAlone) {
  Env env(nullptr, nullptr, false);
  minimiseDistance(env, {env.addVariable(0, true, 0.0, 10.0, 2.0), env.newCategoricalVariable({1, 4}, 0.0, 5.0, 4.0)},
                   {2.0, 4.0});
  Tarvik_Impl::seedGenerator(4u);
  Watched<> s(env);
  s.wholePoints();
  s->polish(5);
  EXPECT_EQ(s->best, (std::vector<double>{2.0, 4.0}));
  EXPECT_EQ(s->counter(Counter::newBests), 0.0);
  EXPECT_EQ(s.eval.count('E'), 3);  // the start's two, then the first trial of the one pass
}

}  // namespace

#include <boost/random/mersenne_twister.hpp>
#include <boost/random/normal_distribution.hpp>

namespace {

// The kept draws are those of a freshly seeded generator, first use or not.
TEST(SeededNormal, KeptDrawsEqualFreshGenerators) {
  for (int seed : {1, 2, 777, 54321, 100000}) {
    boost::random::mt19937 fresh(static_cast<std::uint32_t>(seed));
    boost::random::normal_distribution<double> normal(0.0, 1.0);
    const double expected = normal(fresh);
    EXPECT_EQ(Dialectic::normalOfSeed(seed), expected) << seed;
    EXPECT_EQ(Dialectic::normalOfSeed(seed), expected) << seed;
  }
}

// ---- The start-up of a later run ----

// A run that follows another run of the same search, with nothing done to
// the environment between them, starts by change from what the search left:
// no whole point at all, and the same result, points, evaluation count and
// variable values as a search that evaluates every whole point. When the
// environment reports that something else may have set its variables (here
// a value set between two calls), the start-up overwrites them with a whole
// point read afresh.
TEST(Startup, ALaterRunStartsFromWhatTheSearchLeft) {
  const auto build = [](Env& env) {
    std::vector<TermWrapper*> xs;
    std::vector<double> targets;
    for (int i = 0; i < 30; ++i) {
      const int kind = i % 3;
      xs.push_back(kind == 0 ? env.addVariable(0, true, -3.0, 3.0, 2.0)
                             : env.addVariable(kind, true, 0.0, kind == 1 ? 7.0 : 2.0, 1.0));
      targets.push_back(static_cast<double>(i * 7 % 9) * 0.37 - 1.0);
    }
    minimiseDistance(env, xs, targets);
  };
  const auto valuesOf = [](const Env& env) {
    std::vector<double> v;
    for (const auto* x : env.variables) v.push_back(x->term()->current.toDouble());
    return v;
  };
  for (const bool setBetween : {false, true}) {
    SCOPED_TRACE(setBetween ? "a value set between the runs" : "nothing between the runs");
    Env a(nullptr, nullptr, false), b(nullptr, nullptr, false);
    build(a);
    build(b);
    Watched<> byChange(a), whole(b);
    whole.wholePoints();
    // Whole runs: only the calls are watched.
    byChange.eval.work = whole.eval.work = nullptr;
    int wholePointsOfSecondRun = 0;
    double results[2];
    for (Watched<>* s : {&byChange, &whole}) {
      Env& env = s->eval.env;
      Tarvik_Impl::seedGenerator(11);
      (*s)->run(0, 700, -1e30);
      if (setBetween) {
        env.variables[4]->term()->setValue(-2.5);
        env.discardCallObjects();
      }
      const std::size_t before = s->eval.calls.size();
      results[s == &whole] = (*s)->run(1, 700, -1e30);
      if (s == &byChange)
        for (std::size_t k = before; k < s->eval.calls.size(); ++k) wholePointsOfSecondRun += s->eval.calls[k].kind == 'E';
    }
    EXPECT_EQ(wholePointsOfSecondRun, setBetween ? 1 : 0);
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(byChange->best, whole->best);
    EXPECT_EQ(byChange->current, whole->current);
    EXPECT_EQ(a.evaluationCount(), b.evaluationCount());
    EXPECT_EQ(valuesOf(a), valuesOf(b));
  }
}

// The same whole point again: one evaluation of what the environment holds,
// unless something may differ from it (a value that is not finite is set
// again, another point or a move since is evaluated as a whole point).
TEST(Startup, ThePointAgainIsOneEvaluation) {
  Env env(nullptr, nullptr, false);
  std::vector<TermWrapper*> xs;
  for (int i = 0; i < 12; ++i) xs.push_back(env.addVariable(0, true, -3.0, 3.0, 0.5));
  minimiseDistance(env, xs, std::vector<double>(12, 1.0));
  env.addVariable(0, true, -3.0, 3.0, 0.5);  // outside the score: it may hold a NaN
  Watched<> s(env);
  s.eval.work = nullptr;
  std::vector<double> p = s->current;
  p[7] = 2.0;
  s->evaluatePoint(p.data(), false);
  const auto lastCall = [&]() { return s.eval.calls.back(); };
  const std::size_t before = s.eval.calls.size();
  s->evaluatePointAgain(p.data(), true);
  ASSERT_EQ(s.eval.calls.size(), before + 1);
  EXPECT_EQ(lastCall().kind, 'C');
  EXPECT_EQ(lastCall().i, 0);
  EXPECT_EQ(lastCall().vi, p[0]);

  std::vector<double> q = p;
  q[3] = 1.5;  // another array: compared as a whole point
  s->evaluatePointAgain(q.data(), true);
  EXPECT_EQ(lastCall().i, 3);
  s->evaluateMove(5, -1, -1.0, 0.0);  // a move since: variable 5 is set back
  s->evaluatePointAgain(q.data(), true);
  EXPECT_EQ(lastCall().i, 5);

  q[12] = std::numeric_limits<double>::quiet_NaN();
  s->evaluatePoint(q.data(), true);
  s->evaluatePointAgain(q.data(), true);
  EXPECT_EQ(lastCall().i, 12);
  EXPECT_TRUE(std::isnan(lastCall().vi));
}

// ---- Golden sections over ranges wider than the largest double ----

// Minimises |x - 12345| for one continuous variable on [lower, upper],
// starting at `start`.
TermWrapper* distanceModel(Env& env, double lower, double upper, double start) {
  TermWrapper* x = env.addVariable(0, true, lower, upper, start);
  search_fixture::minimise(
      env, Tarvik_Impl::binaryOpConstRight(Binary::AbsoluteDifference, x, Value(12345.0)));
  return x;
}

// Bounds whose distance overflows, and some at the edges of the double range:
// the improvement loop and the polishing end, every probe is a number within
// the bounds, and the target is found.
TEST(GoldenSection, EndsWithinTheBoundsOfRangesAtTheEdgesOfTheDoubles) {
  constexpr double largest = std::numeric_limits<double>::max();
  struct Case {
    double lower, upper, start;
  };
  const Case cases[] = {
      {-1e308, 1e308, 0.0},  {-largest, largest, 0.0}, {-largest, largest, largest},
      {-1e307, 1.79e308, 0.0}, {0.0, largest, 0.0},      {-1e308, 1e308, -1e308},
  };
  for (const Case& c : cases) {
    for (const bool polishing : {false, true}) {
      Env env(nullptr, nullptr, false);
      distanceModel(env, c.lower, c.upper, c.start);
      Tarvik_Impl::seedGenerator(5u);
      Watched<> s(env);
      s.eval.changeLimit = 100000;
      if (polishing)
        EXPECT_NO_THROW(s->polish(3)) << c.lower << " " << c.upper;
      else
        EXPECT_NO_THROW(s->improve(1000000, false, 100.0)) << c.lower << " " << c.upper;
      for (const auto& call : s.eval.calls) {
        if (call.kind != 'C') continue;
        EXPECT_TRUE(call.vi >= c.lower && call.vi <= c.upper) << call.vi;
      }
      // A bracket spans at most a quarter of the largest double on each side:
      // from a start further away one move comes only closer.
      const double x = polishing ? s->best[0] : s->current[0];
      if (std::fabs(c.start) < 1e307)
        EXPECT_NEAR(x, 12345.0, 1e-3) << c.lower << " " << c.upper << (polishing ? " polish" : " improve");
      else
        EXPECT_LT(std::fabs(x - 12345.0), 0.8 * std::fabs(c.start)) << x;
    }
  }
}

// A stop request ends the bracket at once: the two first probes and the
// evaluation of the choice, not the thousand probes this range takes to
// shrink to 1e-8.
TEST(GoldenSection, AStopRequestEndsTheBracket) {
  Env env(nullptr, nullptr, false);
  distanceModel(env, 0.0, 1e300, 5.0);
  Watched<> s(env);
  s->stopRequested = true;
  Dialectic::StepSearch::Trial trial;
  trial.pending = -2;
  double score = 0.0;
  Dialectic::BestProbe probe;
  const double x = Dialectic::goldenSection(*s, 0, 2.0, 1e-8, trial, score, probe);
  EXPECT_EQ(s.eval.count('C'), 3);
  EXPECT_GE(x, 0.0);
  EXPECT_LE(x, 1e300);
  EXPECT_EQ(score, std::fabs(x - 12345.0));
  // The choice is the better of the two probes.
  EXPECT_EQ(probe.value, x);
  EXPECT_EQ(probe.score, score);
}

}  // namespace

