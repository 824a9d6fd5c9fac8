// The search context's bookkeeping, the move predictors, progress lines and
// the solution-file writer.
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/binary.h"
#include "core/collection_builders.h"
#include "core/env.h"
#include "core/operators.h"
#include "core/permutation_core.h"
#include "core/variables.h"
#include "fixtures.h"
#include "search/predictors.h"
#include "search/progress.h"
#include "search/solution_file.h"
#include "search_fixture.h"

using Dialectic::Counter;

namespace {

using DataStructures::Value;
using Tarvik_Impl::Binary;
using Tarvik_Impl::Env;
using Tarvik_Impl::TermWrapper;

// sum of (v_i - c_i)^2 over the model's variables
TermWrapper* squaredDistance(Env& env, const std::vector<TermWrapper*>& vars, const std::vector<double>& centre) {
  // centre must have at least vars.size() entries. Each part is (v_i - c_i)^2, and the parts are
  // summed into one term.
  std::vector<TermWrapper*> parts;
  for (std::size_t i = 0; i < vars.size(); ++i)
    parts.push_back(Tarvik_Impl::binaryOpConstRight(Binary::SquaredDifference, vars[i], Value(centre[i])));
  return Tarvik_Impl::makeSum(&env, parts);
}

// ---- Predictors ----

TEST(MovePredictor, LogisticPercentageWithoutOverflow) {
  double f[11] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // LP reads features through these pointers, so a later change to f changes the next prediction
  // without another setFeatures.
  double* addresses[11];
  for (int i = 0; i < 11; ++i) addresses[i] = &f[i];
  struct Case {
    // From the cases: the percentage is 100 / (1 + e^(w·f + bias)). For example, weight0 = 2, bias
    // = -2 and f0 = 1 give e^0 = 1, so 50.
    double weight0, bias, expected;
  } cases[] = {
      {0.0, 0.0, 50.0},                              // all weights and bias 0
      {0.0, 100.0, 100.0 / (1.0 + std::exp(100.0))},  // probability 0: effectively never
      {0.0, -100.0, 100.0 / (1.0 + std::exp(-100.0))},
      {-800.0, 0.0, 100.0},                           // s = -800
      {800.0, 0.0, 0.0},                              // e^800 overflows: exactly 0
      {2.0, -2.0, 50.0},                              // the weight reads f0 = 1
  };
  for (const Case& c : cases) {
    // Eleven feature weights, then the bias at index 11.
    double block[12] = {c.weight0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, c.bias};
    Dialectic::LP lp(block);
    lp.setFeatures(addresses);
    const double p = lp.predict();
    // The overflowing exponent must yield 0, not NaN.
    EXPECT_FALSE(std::isnan(p));
    EXPECT_DOUBLE_EQ(p, c.expected) << "w0 " << c.weight0 << " bias " << c.bias;
  }
  // Weight 1 on f10 and no bias: once f10 = ln 3, the result is 100 / (1 + 3) = 25.
  double block[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1.0, 0};
  Dialectic::LP lp(block);
  lp.setFeatures(addresses);
  f[10] = std::log(3.0);  // read through the address at every call
  EXPECT_NEAR(lp.predict(), 25.0, 1e-12);
}

TEST(MovePredictor, LearnersCopyTheTableWhenCreated) {
  Env env(nullptr, nullptr, false);
  auto learners = std::make_unique<Dialectic::Learners>(env.search.parameters);
  double f[11] = {};
  double* addresses[11];
  for (int i = 0; i < 11; ++i) addresses[i] = &f[i];
  for (int k = 0; k < Dialectic::Learners::count; ++k) (*learners)[k].setFeatures(addresses);
  EXPECT_NEAR((*learners)[0].predict(), 15.0, 1e-9);  // default probability 0.15
  EXPECT_NEAR((*learners)[12].predict(), 0.1, 1e-9);
  // setBias changes only the parameters. The Learners built before keep their own copy, so learner
  // 0 still predicts 15.
  env.search.parameters.setBias(0, 0.5);  // a later change waits for the next optimisation
  EXPECT_NEAR((*learners)[0].predict(), 15.0, 1e-9);
  // Learners built now copy the changed parameter, so learner 0 predicts 50.
  learners = std::make_unique<Dialectic::Learners>(env.search.parameters);
  (*learners)[0].setFeatures(addresses);
  EXPECT_NEAR((*learners)[0].predict(), 50.0, 1e-9);
  learners.reset();
  // liveCount tracks existing Learners objects, so destroying the last one brings it to 0.
  EXPECT_EQ(Dialectic::Learners::liveCount(), 0);
}

// ---- Context ----

struct SmallModel : ::testing::Test {
  // x is continuous in [-5, 5] starting at 3; k is of kind 1 in [0, 5] starting at 4. So f starts
  // at (3 - 1)^2 + (4 - 2)^2 = 8.
  Env env{nullptr, nullptr, false};
  TermWrapper* x = env.addVariable(0, true, -5.0, 5.0, 3.0);
  TermWrapper* k = env.addVariable(1, true, 0.0, 5.0, 4.0);
  TermWrapper* f = squaredDistance(env, {x, k}, {1.0, 2.0});
  // Each test builds its contexts only after SetUp has set f as the objective to minimise.
  void SetUp() override { search_fixture::minimise(env, f); }
};

TEST_F(SmallModel, ConstructionAndStartUpEvaluation) {
  search_fixture::ContextOver<Dialectic::StepSearch> a(env);
  search_fixture::ContextOver<Dialectic::TimedSearch> b(env);
  EXPECT_EQ(b->searchNumber, a->searchNumber + 1);  // one counter for both kinds
  // The candidate starts at the variables' start values.
  EXPECT_EQ(a->candidate, (std::vector<double>{3.0, 4.0}));
  EXPECT_EQ(a->best, a->current);
  EXPECT_DOUBLE_EQ(a->bestCompleteScore, 8.0);
  EXPECT_DOUBLE_EQ(a->currentScore, 8.0);
  EXPECT_DOUBLE_EQ(a->bestObjective, 8.0);
  EXPECT_DOUBLE_EQ(a->restartImportTime, 0.0);
  EXPECT_DOUBLE_EQ(a->exchangeInterval, 16.0);
  // The predictors read the newest context's features.
  Dialectic::LP* learner = b->learners[0];
  learner->weights[0] = std::log(3.0);
  learner->weights[11] = 0.0;
  // Weight ln 3 on f0 = 1 with no bias gives 100 / (1 + 3) = 25.
  b->features[0] = 1.0;
  EXPECT_NEAR(learner->predict(), 25.0, 1e-12);
}

TEST_F(SmallModel, TimedFeatures) {
  search_fixture::ContextOver<Dialectic::TimedSearch> s(env);
  s->budget = 10.0;
  s->counter(Counter::newBests) = 3;
  s->counter(Counter::moves) = 500;
  s->counter(Counter::sweepUnits) = 4;
  // The start time is set two seconds in the past, so the elapsed time e is about 2.
  s->startTime = Dialectic::cpuSeconds() - 2.0;  // e = 2 and what the lines between take
  s->updateFeatures();
  // The projections follow the elapsed time the features read, whatever the
  // few lines between took on a slow build.
  const double e = s->features[0] * s->budget;
  EXPECT_NEAR(e, 2.0, 0.05);
  EXPECT_DOUBLE_EQ(s->features[1], 0.0);
  EXPECT_NEAR(s->features[2], 3.0 * e / 40.0, 1e-12);  // 0.15 at e = 2
  // f3 and f4 both equal e / budget, which is 0.2 at e = 2.
  EXPECT_NEAR(s->features[3], e / 10.0, 1e-12);
  EXPECT_NEAR(s->features[4], e / 10.0, 1e-12);
  // Moves are projected over the budget: 500 moves in e = 2 give 500 * 10 / 2 = 2500.
  EXPECT_NEAR(s->moveNormaliser, 500.0 * 10.0 / e, 1e-9);
  // Four sweep units in e = 2 project to 4 * 10 / 2 = 20.
  EXPECT_NEAR(s->sweepNormaliser, 4.0 * 10.0 / e, 1e-12);
  EXPECT_DOUBLE_EQ(s->returnNormaliser, 1.0);

  // Right at the start: nothing projected, the next moves leave f8..f10 at 0.
  s->startTime = Dialectic::cpuSeconds();
  s->budget = 0.001;  // below 0.01: f0 divides by 0.01
  s->updateFeatures();
  // With no elapsed time nothing is projected, and moveNormaliser falls back to 1.
  EXPECT_DOUBLE_EQ(s->features[3], 0.0);
  EXPECT_DOUBLE_EQ(s->moveNormaliser, 1.0);
  EXPECT_LT(s->features[0], 0.01);
  // countMove raises both the move total and the moves since the last new best.
  s->countMove();
  EXPECT_DOUBLE_EQ(s->counter(Counter::moves), 501.0);
  EXPECT_DOUBLE_EQ(s->counter(Counter::movesSinceNewBest), 1.0);
  EXPECT_DOUBLE_EQ(s->features[8], 0.0);

  // An endless budget: endless projections, features 0, never NaN (which
  // would close every gate).
  s->budget = std::numeric_limits<double>::infinity();
  s->startTime = Dialectic::cpuSeconds() - 2.0;
  // With no returns to best, the return normaliser stays at 1.
  s->counter(Counter::returnsToBest) = 0;
  s->updateFeatures();
  s->countSweepUnit();
  // Every feature must be exactly 0, including those that countSweepUnit recomputes.
  for (int k = 0; k < Dialectic::TimedSearch::featureCount; ++k) EXPECT_EQ(s->features[k], 0.0) << k;
  EXPECT_DOUBLE_EQ(s->returnNormaliser, 1.0);
  // The projection itself is endless, not NaN.
  EXPECT_EQ(s->moveNormaliser, std::numeric_limits<double>::infinity());
}

TEST_F(SmallModel, SteppedFeaturesAndCounterUpdates) {
  search_fixture::ContextOver<Dialectic::StepSearch> s(env);
  s->budget = 1000.0;
  s->counter(Counter::moves) = 99;  // below 100 steps: A = budget
  // In a stepped search the elapsed measure is the move count, so f0 = 99 / 1000 = 0.099.
  s->updateFeatures();
  EXPECT_DOUBLE_EQ(s->elapsed(), 99.0);
  EXPECT_DOUBLE_EQ(s->features[0], 0.099);
  EXPECT_DOUBLE_EQ(s->moveNormaliser, 1000.0);
  s->countMove();  // c3 = 100, c8 = 1: f8 = 1 / 1000
  EXPECT_DOUBLE_EQ(s->features[8], 0.001);
  s->counter(Counter::sweepUnits) = 4;
  s->countSweepUnit();  // c4 = 5, r = 10, B = 50; c5..c7 = 1
  EXPECT_DOUBLE_EQ(s->sweepNormaliser, 50.0);
  // f4 = 5 / 50 = 0.1.
  EXPECT_DOUBLE_EQ(s->features[4], 0.1);
  // f7 = 1 / 50 = 0.02.
  EXPECT_DOUBLE_EQ(s->features[7], 0.02);
  s->bestPublished = true;
  // noteNewBest must clear bestPublished, count the new best and restart the counters since the
  // last best.
  s->noteNewBest();
  EXPECT_FALSE(s->bestPublished);
  EXPECT_DOUBLE_EQ(s->counter(Counter::newBests), 1.0);
  EXPECT_DOUBLE_EQ(s->features[7], 0.0);
  EXPECT_DOUBLE_EQ(s->counter(Counter::movesSinceNewBest), 0.0);
  // f2 fits 1 new best over the same normaliser, 1 / 50.
  EXPECT_DOUBLE_EQ(s->features[2], 0.02);
  s->noteReturnToBest();
  EXPECT_DOUBLE_EQ(s->counter(Counter::returnsToBest), 1.0);
  EXPECT_DOUBLE_EQ(s->counter(Counter::sweepUnitsSinceReturn), 0.0);
  EXPECT_DOUBLE_EQ(s->features[9], 0.0);
  // noteImprovingWalk restarts the sweep and move counters since the last improving walk, and also
  // the moves since the last return.
  s->noteImprovingWalk();
  EXPECT_DOUBLE_EQ(s->counter(Counter::sweepUnitsSinceImprovingWalk), 0.0);
  EXPECT_DOUBLE_EQ(s->counter(Counter::movesSinceImprovingWalk), 0.0);
  EXPECT_DOUBLE_EQ(s->counter(Counter::movesSinceReturn), 0.0);
}

TEST_F(SmallModel, RecordBestRules) {
  search_fixture::ContextOver<Dialectic::StepSearch> s(env);
  // At (2, 2) the score is (2 - 1)^2 + (2 - 2)^2 = 1.
  s->current = {2.0, 2.0};  // score and objective 1
  // The cases show the rules. A point is taken only if its complete score is strictly below
  // bestCompleteScore and its window score is not above bestScore. When the best has violation 0,
  // the objective must also not be worse by more than a tolerance: 2e-8 worse is refused, 5e-9
  // worse is accepted. When the best has violation 0.02, the objective is not compared at all.
  struct Case {
    const char* what;
    double bestCompleteScore, bestScore, bestViolation, bestCompleteObjective;
    bool taken;
  } cases[] = {
      {"better complete, worse window score", 5.0, 0.5, 1.0, 5.0, false},
      {"equal window score, better complete", 5.0, 1.0, 1.0, 5.0, true},
      {"complete score not better", 1.0, 5.0, 1.0, 5.0, false},
      {"feasible best, objective worse by 2e-8", 5.0, 5.0, 0.0, 1.0 - 2e-8, false},
      {"feasible best, objective worse by 5e-9", 5.0, 5.0, 0.0, 1.0 - 5e-9, true},
      {"infeasible best: objective not compared", 5.0, 5.0, 0.02, 0.0, true},
  };
  for (const Case& c : cases) {
    s->best = {9.0, 9.0};
    s->bestCompleteScore = c.bestCompleteScore;
    s->bestScore = c.bestScore;
    s->bestViolation = c.bestViolation;
    s->bestCompleteObjective = c.bestCompleteObjective;
    // Seeding -7 shows that recordBest replaces currentScore with the point's score 1, even when
    // the point is refused.
    s->currentScore = -7.0;
    s->recordBest();
    EXPECT_DOUBLE_EQ(s->currentScore, 1.0) << c.what;  // window values are refreshed either way
    EXPECT_EQ(s->best == s->current, c.taken) << c.what;
    if (c.taken) {
      EXPECT_DOUBLE_EQ(s->bestCompleteScore, 1.0) << c.what;
      EXPECT_DOUBLE_EQ(s->bestScore, 1.0) << c.what;
      EXPECT_DOUBLE_EQ(s->bestCompleteObjective, 1.0) << c.what;
    }
  }
  // Maximising flips the objective comparison.
  env.search.minimize = false;
  s->best = {9.0, 9.0};
  s->bestCompleteScore = s->bestScore = 5.0;
  s->bestViolation = 0.0;
  s->bestCompleteObjective = 1.0 + 2e-8;  // the point's objective 1 is worse when maximising
  // The candidate path compares the same way, with the candidate standing in for the current
  // point.
  s->candidate = s->current;
  s->recordBestCandidate();
  EXPECT_NE(s->best, s->candidate);
  // candidateScore is refreshed even though the candidate is refused.
  EXPECT_DOUBLE_EQ(s->candidateScore, 1.0);
}

TEST(SearchContext, RoundToDomain) {
  Env env(nullptr, nullptr, false);
  auto* i = env.addVariable(1, true, 0.0, 5.0, 1.0);
  auto* c = env.addVariable(0, true, 0.0, 5.0, 1.0);
  auto* g = env.addVariable(1, true, -9.0, 9.0, 0.0);
  search_fixture::minimise(env, squaredDistance(env, {i, c, g}, {0, 0, 0}));
  search_fixture::ContextOver<Dialectic::StepSearch> s(env);
  // Only members 0 and 1 are rounded at first; index 2 is outside the set.
  DataStructures::IndexSet members(3);
  members.insert(0);
  members.insert(1);
  std::vector<double> p = {5.5, 5.5, 2.5};
  // i is of kind 1: 5.5 rounds to 6, above its upper bound 5, so it becomes 5.
  s->roundToDomain(members, p.data());
  EXPECT_EQ(p, (std::vector<double>{5.0, 5.5, 2.5}));  // clamped after rounding; continuous and non-members stay
  p = {-0.5, -0.5, -2.5};
  members.insert(2);
  // Now g is a member too. For i, -0.5 rounds to -1 and clamps to 0; for g, -2.5 rounds to -3,
  // which lies inside [-9, 9].
  s->roundToDomain(members, p.data());
  EXPECT_EQ(p, (std::vector<double>{0.0, -0.5, -3.0}));  // half away from zero
}

TEST(SearchContext, TrialsMatchFullEvaluation) {
  Env env(nullptr, nullptr, false);
  std::vector<TermWrapper*> vars;
  for (int i = 0; i < 3; ++i) vars.push_back(env.addVariable(0, true, -5.0, 5.0, 0.0));
  // The four positions follow the three continuous variables, so indices 3 to 6 are positions.
  const Tarvik_Impl::PermutationGroup group = Tarvik_Impl::buildPermutationGroup(env, 4, {}, 0.7);
  for (TermWrapper* p : group.positions) vars.push_back(p);
  // every position weighs its item differently, so each exchange changes the score
  const std::vector<double> centre = {1.0, -2.0, 3.0, 3.0, 0.0, 2.0, 1.0};
  search_fixture::minimise(env, squaredDistance(env, vars, centre));
  search_fixture::ContextOver<Dialectic::StepSearch> s(env);
  // Fills the context's position and inverse tables, which are read when a position trial is
  // turned into an exchange.
  env.getPermutations(s->groupPositions, s->groupInverse);

  auto expected = [&](const std::vector<double>& point) {
    double sum = 0;
    for (std::size_t i = 0; i < point.size(); ++i) sum += (point[i] - centre[i]) * (point[i] - centre[i]);
    return sum;
  };
  Dialectic::StepSearch::Trial t;
  std::vector<double> w = s->work;
  double score = s->tryValue(0, 2.0, t);  // in full
  // A trial evaluated in full leaves nothing pending.
  EXPECT_EQ(t.pending, 0);
  EXPECT_EQ(s->work, w);  // W restored
  w[0] = 2.0;
  EXPECT_DOUBLE_EQ(score, expected(w));
  score = s->tryValue(1, -1.0, t);  // incremental: undoes variable 0
  w[0] = 0.0;
  w[1] = -1.0;
  EXPECT_DOUBLE_EQ(score, expected(w));
  // The incremental score must equal a whole evaluation of the same point.
  EXPECT_DOUBLE_EQ(score, s->evaluatePoint(w.data(), true));

  // A permutation position tried in full exchanges with the holder of the item.
  Dialectic::StepSearch::Trial p;
  score = s->tryValue(3, 2.0, p);  // position 0 takes item 2 from position 2
  std::vector<double> q = s->work;
  // Position 0 (index 3) and position 2 (index 5) swap their items.
  std::swap(q[3], q[5]);
  EXPECT_DOUBLE_EQ(score, expected(q));
  score = s->tryValue(4, 3.0, p);  // undo, then position 1 takes item 3 from position 3
  q = s->work;
  // Positions 1 and 3 (indices 4 and 6) swap their items.
  std::swap(q[4], q[6]);
  EXPECT_DOUBLE_EQ(score, expected(q));
}

// Two copies of one model searched from one seed, one of them evaluating
// every whole point in full, and one whole point built by hand against the
// environment: the same points, scores, evaluation counts and term values.
TEST(SearchContext, WholePointsByChangeMatchWholeEvaluation) {
  struct Model {
    Env env{nullptr, nullptr, false};
    explicit Model(unsigned seed) {
      std::vector<TermWrapper*> vars, row;
      std::vector<double> centre;
      // There are 24 variables cycling through kinds 0, 1 and 2. Kind 0 is in [-3, 3] starting at
      // 2; kinds 1 and 2 are in [0, 7] and [0, 2], both starting at 1.
      for (int i = 0; i < 24; ++i) {
        const int kind = i % 3;
        vars.push_back(kind == 0 ? env.addVariable(0, true, -3.0, 3.0, 2.0)
                                 : env.addVariable(kind, true, 0.0, kind == 1 ? 7.0 : 2.0, 1.0));
        // Centres depend on the seed. For example, seed 1 and i = 0 give (7 % 9) * 0.37 - 1 =
        // 1.59.
        centre.push_back(static_cast<double>((seed * 7 + static_cast<unsigned>(i) * 5) % 9) * 0.37 - 1.0);
        // The row weights cycle 0.5, 0.6, 0.7, 0.8.
        row.push_back(Tarvik_Impl::sumProdConstLeft(1, Value(0.5 + 0.1 * (i % 4)), vars.back()));
      }
      TermWrapper* objective = squaredDistance(env, vars, centre);
      // A variable outside the score, whose term may turn undefined.
      Tarvik_Impl::binaryOpConstRight(Binary::SquaredDifference, env.addVariable(0, true, -1.0, 1.0, 0.0), Value(1.0));
      TermWrapper* load = Tarvik_Impl::makeSum(&env, row);
      // The score adds a real-valued penalty to the squares, so sums of reals
      // and of integers both move.
      TermWrapper* over = Tarvik_Impl::binaryOpConstRight(Binary::ViolationLeq, load, Value(4.0));
      search_fixture::minimise(env, Tarvik_Impl::makeSum(&env, {objective, Tarvik_Impl::sumProdConstLeft(1, Value(3.0), over)}));
    }
    // Produces one string per term, in composite order. It gives the value kind, the value to 17
    // significant digits and the undefined flag, so any difference between the two models shows,
    // down to the sign of a zero.
    std::vector<std::string> values() const {
      std::vector<std::string> out;
      for (const Tarvik_Impl::Composite* c : env.composites)
        if (const auto* t = dynamic_cast<const Tarvik_Impl::Term*>(c)) {
          std::ostringstream text;
          text.precision(17);
          text << t->current.which() << ':' << t->current.toDouble() << ':' << t->current.undefined;
          out.push_back(text.str());
        }
      return out;
    }
  };
  for (unsigned seed : {1u, 2u, 3u}) {
    Model byChange(seed), whole(seed);
    search_fixture::ContextOver<Dialectic::StepSearch> a(byChange.env), b(whole.env);
    // Evaluating points by change is the default. b is switched to whole evaluation and told its
    // held values are unknown.
    ASSERT_TRUE(a->pointsByChange);
    b->pointsByChange = false;
    b->heldKnown = false;
    // Both runs draw from the same seed, so any difference can only come from the evaluation path.
    Tarvik_Impl::seedGenerator(seed);
    const double ra = a->run(0, 1500, -1e30);
    Tarvik_Impl::seedGenerator(seed);
    const double rb = b->run(0, 1500, -1e30);
    EXPECT_EQ(ra, rb) << seed;
    EXPECT_EQ(a->best, b->best) << seed;
    EXPECT_EQ(a->current, b->current) << seed;
    EXPECT_EQ(byChange.env.evaluationCount(), whole.env.evaluationCount()) << seed;
    EXPECT_EQ(byChange.values(), whole.values()) << seed;

    // A point that differs in a few places, one of them only in the sign of
    // a zero, and one equal to the environment's.
    std::vector<double> p = a->best;
    // If p[0] is either zero, it becomes -0.0, otherwise 0.0; the first case makes a change only
    // in the sign of a zero.
    p[0] = p[0] == 0.0 ? -0.0 : 0.0;
    p[4] += 1.0;
    p[23] = 0.3;
    // Both flag values must give the same score on the two models.
    EXPECT_EQ(a->evaluatePoint(p.data(), true), b->evaluatePoint(p.data(), true)) << seed;
    EXPECT_EQ(a->evaluatePoint(p.data(), false), b->evaluatePoint(p.data(), false)) << seed;
    EXPECT_EQ(byChange.values(), whole.values()) << seed;
    EXPECT_EQ(byChange.env.evaluationCount(), whole.env.evaluationCount()) << seed;

    // Values that are not finite, given twice: the second time still reaches
    // the terms above them.
    for (const double x : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
      // Index 24 is the variable outside the score, added after the 24 in the row.
      p[24] = x;
      for (int twice = 0; twice < 2; ++twice) {
        EXPECT_EQ(a->evaluatePoint(p.data(), true), b->evaluatePoint(p.data(), true)) << seed;
        EXPECT_EQ(byChange.values(), whole.values()) << seed;
        EXPECT_EQ(byChange.env.evaluationCount(), whole.env.evaluationCount()) << seed;
      }
    }
  }
}

// ---- Progress lines ----

TEST(ProgressLine, Formats) {
  // From the cases: a stepped clock is printed as a whole step, so 999.5 gives 1000. A violation
  // of 0.001 still prints Feasible, while 4.5 with 2 constraints prints an infeasible score of
  // 75%.
  struct Case {
    bool stepped;
    double clock, objective, violation;
    int constraints;
    long evaluations;
    const char* line;
  } cases[] = {
      {false, 12.5, 104.25, 0.0, 0, 512, "At time 12.500000: Objective = 104.250000; Status = Feasible; Evaluations = 512\n"},
      {false, 1.0, -3.0, 0.001, 2, 7, "At time 1.000000: Objective = -3.000000; Status = Feasible; Evaluations = 7\n"},
      {false, 0.0, 0.0, 4.5, 2, 1,
       "At time 0.000000: Objective = 0.000000; Status = Infeasible (score = 75.000000%); Evaluations = 1\n"},
      {true, 999.5, 1.0, 0.0, 0, 3, "At step 1000: Objective = 1.000000; Status = Feasible; Evaluations = 3\n"},
      {true, 20000.0, 2.0, 0.0, 0, 3, "At step 20000: Objective = 2.000000; Status = Feasible; Evaluations = 3\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Dialectic::progressLine(c.stepped, c.clock, c.objective, c.violation, c.constraints, c.evaluations),
              c.line);
}

TEST_F(SmallModel, ReportProgressAddsTheOffsetAndTheReport) {
  env.setReport(1.0, {x}, {"x"});
  search_fixture::ContextOver<Dialectic::StepSearch> s(env);
  // 12 steps plus the offset of 300 print as step 312.
  s->reportTimeOffset = 300.0;
  std::ostringstream out;
  std::streambuf* old = std::cout.rdbuf(out.rdbuf());
  s->reportProgress(12.0);
  std::cout.rdbuf(old);
  const std::string expected = "At step 312: Objective = 8.000000; Status = Feasible; Evaluations = " +
                               std::to_string(env.evaluationCount()) + "\n\tx = 3.000000; \n";
  EXPECT_EQ(out.str(), expected);
}

// ---- Solution files ----

struct TempDir {
  std::string path;
  TempDir() {
    char name[] = "/tmp/uptarvik-solXXXXXX";
    // mkdtemp rewrites the X's in place, which is why the name is a writable array rather than a
    // literal pointer.
    path = ::mkdtemp(name);
  }
  ~TempDir() {
    // Deletes each entry files() lists, then sub, then the directory itself.
    for (const std::string& f : files()) std::remove((path + "/" + f).c_str());
    ::rmdir((path + "/sub").c_str());
    ::rmdir(path.c_str());
  }
  // readdir gives no order, so callers either sort the names or expect a single one.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(path.c_str())) {
      while (dirent* e = ::readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
      ::closedir(d);
    }
    return names;
  }
};

// Reads raw doubles in native byte order until a full 8-byte read fails; a trailing partial value
// is dropped.
std::vector<double> readDoubles(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<double> values;
  double v;
  while (in.read(reinterpret_cast<char*>(&v), sizeof v)) values.push_back(v);
  return values;
}

TEST(SolutionWriter, WritesAndReplacesWithoutLeavingTemporaries) {
  TempDir dir;
  const std::string target = dir.path + "/sol.bin";
  const double first[] = {1.5, -2.0, 3.25};
  Dialectic::writeDoublesAtomic(first, 3, target);
  EXPECT_EQ(readDoubles(target), (std::vector<double>{1.5, -2.0, 3.25}));
  const double second[] = {7.0};
  Dialectic::writeDoublesAtomic(second, 1, target);
  EXPECT_EQ(readDoubles(target), (std::vector<double>{7.0}));
  // Only the target remains; no temporary is left behind by either write.
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"sol.bin"}));
}

TEST(SolutionWriter, FailuresRaiseAndKeepTheOldFile) {
  TempDir dir;
  const std::string target = dir.path + "/sol.bin";
  const double old[] = {1.0, 2.0};
  Dialectic::writeDoublesAtomic(old, 2, target);
  const double data[] = {4.0, 5.0, 6.0};

  // Missing directory: nothing created.
  EXPECT_NE(test_fixtures::messageOf([&] { Dialectic::writeDoublesAtomic(data, 3, dir.path + "/none/sol.bin"); }),
            "(no exception)");
  // The target is a directory: the rename fails, the temporary goes.
  ASSERT_EQ(::mkdir((dir.path + "/sub").c_str(), 0700), 0);
  EXPECT_NE(test_fixtures::messageOf([&] { Dialectic::writeDoublesAtomic(data, 3, dir.path + "/sub"); }),
            "(no exception)");
  // A write that fails half-way (file size limit): the old file stays whole.
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  void (*previous)(int) = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Eight bytes hold exactly one double, so a three-double write fails part-way.
  small.rlim_cur = 8;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string message = test_fixtures::messageOf([&] { Dialectic::writeDoublesAtomic(data, 3, target); });
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous);
  EXPECT_NE(message.find("Cannot write the file " + target), std::string::npos) << message;

  EXPECT_EQ(readDoubles(target), (std::vector<double>{1.0, 2.0}));
  std::vector<std::string> left = dir.files();
  std::sort(left.begin(), left.end());
  // Only the old target and the sub directory from the earlier case remain.
  EXPECT_EQ(left, (std::vector<std::string>{"sol.bin", "sub"}));
  // An empty path must throw as well.
  EXPECT_NE(test_fixtures::messageOf([&] { Dialectic::writeDoublesAtomic(data, 3, ""); }), "(no exception)");
}

TEST(SolutionWriter, ModelValuesInSearchOrder) {
  TempDir dir;
  const std::string target = dir.path + "/model.sol";
  {
    Env empty(nullptr, nullptr, false);
    Dialectic::writeSolutionFile(empty, target);  // no decision variables: nothing
    EXPECT_TRUE(dir.files().empty());
  }
  Env env(nullptr, nullptr, false);
  env.addVariable(0, true, 0.0, 5.0, 2.5);
  env.addVariable(1, true, 0.0, 9.0, 7.0);
  env.addVariable(2, true, 0.0, 3.0, 1.0);
  Dialectic::writeSolutionFile(env, target);
  // One double per variable, in the order the variables were added, whatever their kind.
  EXPECT_EQ(readDoubles(target), (std::vector<double>{2.5, 7.0, 1.0}));
}

// ---- The scan of a whole point ----

// Every length and position the blocks of eight and four and the tail meet:
// a differing sign of zero, a new value, and values that are not finite
// even where their bits equal the held ones; scans that start mid-block.
TEST(WholePointScan, FindsEveryEntryToSet) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Change {
    const char* name;
    // An entry counts as already set only when point and held share a finite value with the same
    // bits. -0.0 against 0.0 differs in bits, and a NaN or an infinity must be set even when its
    // bits match.
    double point, held;
  } changes[] = {{"sign of zero", -0.0, 0.0}, {"new value", 2.5, 1.5}, {"NaN held", nan, nan},
                 {"infinity held", -inf, -inf}, {"NaN new", nan, 1.0}};
  // The lengths surround the block sizes 4 and 8 and some of their multiples, so every mix of
  // blocks and tail is covered.
  for (const int n : {1, 3, 4, 5, 7, 8, 9, 12, 16, 17, 31, 33}) {
    std::vector<double> held(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) held[k] = 0.25 * k - 1.0;
    // With identical arrays nothing needs setting, and the result is n.
    EXPECT_EQ(Dialectic::nextToSet(held.data(), held.data(), 0, n), n) << n;
    for (const Change& c : changes)
      for (int k = 0; k < n; ++k) {
        std::vector<double> point = held, before = held;
        point[k] = c.point;
        before[k] = c.held;
        // Scans that start at 0, mid-way and at k must all stop at k.
        for (const int from : {0, k / 2, k}) {
          EXPECT_EQ(Dialectic::nextToSet(point.data(), before.data(), from, n), k) << c.name << " n " << n << " at " << k;
        }
        // Starting just past k finds nothing, because only entry k differs.
        EXPECT_EQ(Dialectic::nextToSet(point.data(), before.data(), k + 1, n), n) << c.name << " n " << n << " at " << k;
      }
  }
}

}  // namespace

