// Optimising one model many times, and searches that the caller stops: the
// model must come out of every call, however it ends, as it went in.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/binary.h"
#include "core/codes.h"
#include "core/collection_builders.h"
#include "core/env.h"
#include "core/operators.h"
#include "core/permutation_core.h"
#include "core/variables.h"
#include "search/optimize.h"
#include "search/predictors.h"
#include "search/stop_request.h"
#include "terms/aggregates/random_data.h"
#include "terms/aggregates/scenario_statistic.h"
#include "tests/cpp/fixtures.h"
#include "tests/cpp/search/search_fixture.h"

namespace {

using DataStructures::Value;
using Tarvik_Impl::Binary;
using Tarvik_Impl::Env;
using Tarvik_Impl::TermWrapper;

// Everything an optimisation could leave behind in the model's tables.
struct Footprint {
  std::vector<std::size_t> sizes;
  int objectiveParents = 0;
  bool operator==(const Footprint& o) const { return sizes == o.sizes && objectiveParents == o.objectiveParents; }
};

// Lets gtest print a Footprint when a comparison fails: the table sizes separated by spaces, then
// the objective's parent count.
std::ostream& operator<<(std::ostream& out, const Footprint& f) {
  for (std::size_t s : f.sizes) out << s << " ";
  return out << "parents " << f.objectiveParents;
}

// Sizes come in a fixed order, so two footprints of one environment taken at different times
// compare entry by entry. Transductions are kept per aggregation level and summed into one entry,
// so a copy left at any level changes it.
std::vector<std::size_t> tableSizes(const Env& e) {
  std::size_t transductions = 0;
  for (const auto& level : e.scenarios.levelTransductions) transductions += level.size();
  return {e.composites.size(),
          e.levels.size(),
          e.dataTerms.size(),
          e.ownedObjects.size(),
          e.scenarios.fullWindowWrappers.size(),
          e.scenarios.levelZeroWrappers.size(),
          e.scenarios.levelCopies.size(),
          transductions,
          e.scenarios.twinOrigin.size(),
          e.search.scoreTerms.size(),
          e.search.boundTerms.size(),
          e.callObjects.size()};
}

// Starts from the environment's own table sizes and the objective term's parent count.
Footprint footprintOf(const Env& env, const TermWrapper* objective) {
  Footprint f{tableSizes(env), objective->term->parents.count};
  // The twin has tables of its own, and entries left there count too. If a twin appears only after
  // the baseline was taken, the vector is longer and the comparison fails.
  if (env.twin) {
    const std::vector<std::size_t> twin = tableSizes(*env.twin);
    f.sizes.insert(f.sizes.end(), twin.begin(), twin.end());
  }
  return f;
}

// Builds a constant term in env, used for the constraint bounds below.
TermWrapper* constant(Env& env, double v) { return Tarvik_Impl::makeConstant(&env, Value(v)); }

// Standard output of the calls goes nowhere.
struct Quiet {
  std::ostringstream sink;
  // Member initialisers run in declaration order, so sink exists before cout is pointed at it. The
  // destructor restores the saved buffer, so output is silenced only while the Quiet lives.
  std::streambuf* old = std::cout.rdbuf(sink.rdbuf());
  ~Quiet() { std::cout.rdbuf(old); }
};

// min / max (x - 3)^2 + (y - 1)^2 over x, y in [0, 10] with x + y <= 8.
struct SmallModel {
  // The environment is initialised first because every member initialiser after it builds terms in
  // it.
  std::unique_ptr<Env> env = std::make_unique<Env>(nullptr, nullptr, false);
  // Both variables start at 5: the objective there is (5 - 3)^2 + (5 - 1)^2 = 20, and x + y = 10
  // breaks the constraint of 8 when it is added.
  TermWrapper* x = env->addVariable(0, true, 0.0, 10.0, 5.0);
  TermWrapper* y = env->addVariable(0, true, 0.0, 10.0, 5.0);
  // Minimum 0 at (3, 1), which satisfies the constraint since 3 + 1 = 4 ≤ 8.
  TermWrapper* objective =
      Tarvik_Impl::makeSum(env.get(), {Tarvik_Impl::binaryOpConstRight(Binary::SquaredDifference, x, Value(3.0)),
                                       Tarvik_Impl::binaryOpConstRight(Binary::SquaredDifference, y, Value(1.0))});

  explicit SmallModel(bool constrained) {
    // With an interval this large, no progress report falls due during these tests.
    env->reports.reportInterval = 1e12;
    // The constraint's terms are built in the constructor, so they are already part of any
    // footprint taken before a search.
    if (constrained) env->enforceLeq(Tarvik_Impl::makeSum(env.get(), {x, y}), constant(*env, 8.0), "total");
  }
  double value(const TermWrapper* w) const { return w->term->current.toDouble(); }
};

// ---- Repetition ----

TEST(RepeatedOptimisation, ModelTablesStayAsTheFirstCallLeftThem) {
  struct Case {
    const char* what;
    bool constrained;
    bool maximise;
  } cases[] = {
      {"constrained minimisation", true, false},
      {"constrained maximisation", true, true},
      {"unconstrained minimisation", false, false},
      {"unconstrained maximisation", false, true},
  };
  Quiet quiet;
  // Each case builds a fresh model, so footprints are only compared within one case.
  for (const Case& c : cases) {
    SmallModel m(c.constrained);
    const Footprint before = footprintOf(*m.env, m.objective);
    // A thousand short deterministic calls make any per-call leftover show as a size difference.
    // ASSERT ends the case at the first call that leaves something.
    for (int call = 0; call < 1000; ++call) {
      m.env->search.objective = m.objective;
      Dialectic::optimizeDet(*m.env, Value(c.maximise ? 1e20 : -1e20), c.maximise, 2.0);
      ASSERT_EQ(footprintOf(*m.env, m.objective), before) << c.what << ", call " << call;
    }
    // A timed call as well.
    m.env->search.objective = m.objective;
    // The timed entry point must clean up the same way as the stepped one.
    Dialectic::optimize(*m.env, Value(c.maximise ? 1e20 : -1e20), c.maximise, 0.01);
    EXPECT_EQ(footprintOf(*m.env, m.objective), before) << c.what;
    // After the search, both the score and the violation-sum pointers must be back to null.
    EXPECT_EQ(m.env->search.score, nullptr) << c.what;
    EXPECT_EQ(m.env->search.violationSum, nullptr) << c.what;
  }
}

TEST(RepeatedOptimisation, StochasticModelWithSeveralAggregationLevels) {
  // A scenario minimum (aggregation level 1) in the objective and in one
  // constraint, a plain constraint at level 0: the violation sum and the
  // objective's target are carried into level 1 by copies, which must go too.
  for (const int scenarios : {40, 10}) {  // a window of 10: part of the scenarios, and all of them
    Quiet quiet;
    auto env = std::make_unique<Env>(nullptr, nullptr, true);
    test_fixtures::setScenarios(*env, scenarios, 10);
    env->reports.reportInterval = 1e12;
    std::vector<double> samples;
    // Deterministic samples: (i * 7919) % 1009 lies in 0..1008, so values run from 0 to 10.08. For
    // example, i = 1 gives 7919 - 7 * 1009 = 856, which is 8.56.
    for (int i = 0; i < scenarios; ++i) samples.push_back(((i * 7919) % 1009) / 100.0);
    TermWrapper* data = Tarvik_Impl::randomData(*env, samples);
    TermWrapper* x = env->addVariable(0, true, 0.0, 10.0, 5.0);
    TermWrapper* y = env->addVariable(0, true, 0.0, 10.0, 5.0);
    // For each scenario the value is data * x - y, and the minimum is taken over the scenarios.
    TermWrapper* worst = Tarvik_Impl::aggregateScenarios(*env, 
        Tarvik_Impl::binaryOp(Binary::Difference, Tarvik_Impl::wrapperTimes(data, x), y), Tarvik::Min);
    // -3 ≤ worst means every scenario's data * x - y is at least -3.
    env->enforceLeq(constant(*env, -3.0), worst, "worst case");
    env->enforceLeq(Tarvik_Impl::makeSum(env.get(), {x, y}), constant(*env, 8.0), "total");
    TermWrapper* objective = Tarvik_Impl::binaryOp(Binary::Difference, worst, Tarvik_Impl::wrapperTimes(x, x));

    Footprint first;
    for (int call = 0; call < 20; ++call) {
      env->search.objective = objective;
      // Directions alternate, so each call starts from the point the previous call left, with the
      // opposite sense.
      const bool maximise = call % 2 == 0;
      const double o = Dialectic::optimizeDet(*env, Value(maximise ? 1e20 : -1e20), maximise, 300.0);
      // The returned value must equal the objective term's value after the call, so the point left
      // installed is the one whose objective was returned.
      EXPECT_DOUBLE_EQ(o, objective->term->current.toDouble());
      // The first call may leave lasting copies of the model's own terms.
      if (call == 0) first = footprintOf(*env, objective);
      // The baseline is taken after call 0, not before it. Every later call must leave exactly
      // what that call left.
      ASSERT_EQ(footprintOf(*env, objective), first) << scenarios << " scenarios, call " << call;
    }
  }
}

TEST(RepeatedOptimisation, FailedCallsLeaveNothingBehind) {
  Quiet quiet;
  SmallModel m(true);
  // Undefined at x = 0: the objective phase cannot start from the start point.
  TermWrapper* malformed = Tarvik_Impl::binaryOp(Binary::Quotient, constant(*m.env, 1.0), m.x);
  m.x->term->setValue(Value(0.0));
  // This propagates x = 0 through the model, so the stored values match the start point before the
  // baseline footprint is taken.
  m.env->evaluateScore(false, false, false, m.x->term);
  const Footprint before = footprintOf(*m.env, malformed);
  for (int call = 0; call < 3; ++call) {
    m.env->search.objective = malformed;
    // Each call must throw; messageOf yields "(no exception)" otherwise, which this comparison
    // relies on.
    EXPECT_NE(test_fixtures::messageOf([&] { Dialectic::optimizeDet(*m.env, Value(0.0), false, 100.0); }),
              "(no exception)");
    EXPECT_EQ(m.env->status, Tarvik::malformed);
    EXPECT_EQ(footprintOf(*m.env, malformed), before) << "call " << call;
  }
  // The model still optimises.
  m.env->search.objective = m.objective;
  // With the well-formed objective back in place, the search must still reach the minimum 0 at (3,
  // 1), to within 1e-3 of the objective.
  Dialectic::optimizeDet(*m.env, Value(0.0), false, 2000.0);
  EXPECT_LT(m.value(m.objective), 1e-3);
}

// ---- Stopping ----

int queriesBeforeStop = 0;
// Counts calls to either query function. Each test that reads it resets it first.
int queriesAsked = 0;

// Returns false for the first queriesBeforeStop calls and true from then on. With 15, the 16th
// call is the first to ask for a stop.
bool stopAfterSomeQueries() { return ++queriesAsked > queriesBeforeStop; }
// Counts its calls but never asks for a stop, so a test can see that the query was consulted
// without it changing the search.
bool neverStop() {
  ++queriesAsked;
  return false;
}

// Every budget here is endless, so only the stop query can end the search.
TEST(StoppedSearch, EndsAsABudgetEndWouldWithTheBestPointInstalled) {
  struct Case {
    const char* what;
    bool constrained;
    bool timed;
    double limit;
  } cases[] = {
      {"steps without end", true, false, 1e12},
      {"endless CPU time", true, true, std::numeric_limits<double>::infinity()},
      {"unconstrained, endless CPU time", false, true, std::numeric_limits<double>::infinity()},
  };
  Quiet quiet;
  for (const Case& c : cases) {
    SmallModel m(c.constrained);
    // A huge clean count means polishing would run on and on, so it too must end on the stop.
    m.env->search.cleanSolution = true;  // polishing stops as well
    m.env->search.cleanCount = 1000000;
    const Footprint before = footprintOf(*m.env, m.objective);
    queriesAsked = 0;
    queriesBeforeStop = 15;
    // The scope keeps the query active on this thread until the end of the loop body, which covers
    // the whole search.
    Dialectic::StopQueryScope scope(&stopAfterSomeQueries);
    m.env->search.objective = m.objective;
    const double o = c.timed ? Dialectic::optimize(*m.env, Value(-1.0), false, c.limit)
                             : Dialectic::optimizeDet(*m.env, Value(-1.0), false, c.limit);
    // More calls than the threshold show that the query actually asked for the stop.
    EXPECT_GT(queriesAsked, queriesBeforeStop) << c.what;
    // A stop must report the same status as a spent budget.
    EXPECT_EQ(m.env->status, Tarvik::timeout) << c.what;
    // The returned objective is the installed point's, and the point is good.
    EXPECT_DOUBLE_EQ(o, m.value(m.objective)) << c.what;
    // Even after a stop at the 16th query, the installed point must be within 1e-2 of the optimum
    // 0.
    EXPECT_LT(o, 1e-2) << c.what;
    // The installed point must keep x + y ≤ 8, up to 1e-9.
    EXPECT_LE(m.value(m.x) + m.value(m.y), 8.0 + 1e-9) << c.what;
    EXPECT_EQ(footprintOf(*m.env, m.objective), before) << c.what;
    // No Learners object may outlive the stopped search.
    EXPECT_EQ(Dialectic::Learners::liveCount(), 0) << c.what;
  }
}

TEST(StoppedSearch, PolishingStopsWithinTheItemsOfAPosition) {
  // Polishing tries every other item at a position: thousands of evaluations
  // for one variable of a large permutation, each a full recomputation when
  // precedences derive the order. A stop must end the scan, not wait for it.
  Quiet quiet;
  Env env(nullptr, nullptr, false);
  // This is large enough that a full scan of one position would cost thousands of evaluations.
  constexpr int n = 3000;
  const Tarvik_Impl::PermutationGroup group = Tarvik_Impl::buildPermutationGroup(env, n, {}, 0.7);
  std::vector<TermWrapper*> parts;
  // Every 100th position, 30 in all (i = 0, 100, ..., 2900), is pulled toward n - 1 - i; position
  // 0, for example, toward 2999.
  for (int i = 0; i < n; i += 100)
    parts.push_back(Tarvik_Impl::binaryOpConstRight(Binary::SquaredDifference, group.positions[i],
                                                    Value(static_cast<double>(n - 1 - i))));
  search_fixture::minimise(env, Tarvik_Impl::makeSum(&env, parts));
  search_fixture::ContextOver<> search(env);
  queriesAsked = 0;
  queriesBeforeStop = 3;
  Dialectic::StopQueryScope scope(&stopAfterSomeQueries);
  const std::int64_t before = env.evaluationCount();
  search->polish(1);
  EXPECT_TRUE(search->stopRequested);
  EXPECT_GT(queriesAsked, queriesBeforeStop);
  // The stop comes at the 4th query, so the evaluation count must stay far below the thousands a
  // full scan of one position would take.
  EXPECT_LT(env.evaluationCount() - before, 200);
  // The positions still hold a permutation.
  std::vector<bool> held(n, false);
  // Marks each held item. If an exchange were left half done, one item would be held twice and
  // another not at all, and the count would fall below n.
  for (const TermWrapper* p : group.positions) held[static_cast<std::size_t>(p->term->current.toLong())] = true;
  EXPECT_EQ(std::count(held.begin(), held.end(), true), n);
}

TEST(StoppedSearch, FeasibilityPhaseStopsAndListsTheViolatedConstraints) {
  SmallModel m(false);
  // x ≤ 1 together with x ≥ 2 cannot be met, so the search never leaves the feasibility phase.
  m.env->enforceLeq(m.x, constant(*m.env, 1.0), "low");
  m.env->enforceGeq(m.x, constant(*m.env, 2.0), "high");
  queriesAsked = 0;
  queriesBeforeStop = 20;
  Dialectic::StopQueryScope scope(&stopAfterSomeQueries);
  m.env->search.objective = m.objective;
  std::ostringstream out;
  // Output is captured here instead of through Quiet, because the test reads it.
  std::streambuf* old = std::cout.rdbuf(out.rdbuf());
  Dialectic::optimizeDet(*m.env, Value(0.0), false, 1e12);
  std::cout.rdbuf(old);
  // Stopping while still infeasible yields infeasibleSolution, not timeout.
  EXPECT_EQ(m.env->status, Tarvik::infeasibleSolution);
  EXPECT_NE(out.str().find("The following constraints are infeasible:\n"), std::string::npos) << out.str();
}

TEST(StoppedSearch, AQueryThatNeverStopsChangesNothing) {
  // Same seed, same model: the run with a query asked between evaluations
  // draws and ends exactly as the run without one.
  const auto runOnce = [](bool withQuery, std::string& output) {
    SmallModel m(true);
    // An interval of 100 makes progress lines appear, so the output comparison covers them.
    m.env->reports.reportInterval = 100;
    m.env->search.objective = m.objective;
    std::ostringstream out;
    std::streambuf* old = std::cout.rdbuf(out.rdbuf());
    std::unique_ptr<Dialectic::StopQueryScope> scope;
    if (withQuery) scope = std::make_unique<Dialectic::StopQueryScope>(&neverStop);
    const double o = Dialectic::optimizeDet(*m.env, Value(-1.0), false, 20000.0);
    std::cout.rdbuf(old);
    output = out.str();
    return std::vector<double>{o, m.value(m.x), m.value(m.y), static_cast<double>(m.env->evaluationCount())};
  };
  std::string plain, asked;
  queriesAsked = 0;
  const std::vector<double> without = runOnce(false, plain);
  // Without an active scope, the query is never consulted.
  EXPECT_EQ(queriesAsked, 0);
  const std::vector<double> with = runOnce(true, asked);
  EXPECT_GT(queriesAsked, 0);
  // Same objective, point and evaluation count: consulting the query must not change the draws or
  // add evaluations.
  EXPECT_EQ(with, without);
  EXPECT_EQ(asked, plain);
  // This ensures the output is not empty, which would make the equality above hold trivially.
  EXPECT_NE(plain.find("At step"), std::string::npos);
}

TEST(StoppedSearch, QueriesAreScopedToTheThreadAndNest) {
  EXPECT_EQ(Dialectic::activeStopQuery(), nullptr);
  {
    Dialectic::StopQueryScope outer(&neverStop);
    EXPECT_EQ(Dialectic::activeStopQuery(), &neverStop);
    {
      Dialectic::StopQueryScope inner(&stopAfterSomeQueries);
      EXPECT_EQ(Dialectic::activeStopQuery(), &stopAfterSomeQueries);
      // A search on another thread never calls this thread's query.
      Dialectic::StopQuery seen = &neverStop;
      // A new thread starts with no active query, even though this thread has two nested scopes.
      std::thread([&seen] { seen = Dialectic::activeStopQuery(); }).join();
      EXPECT_EQ(seen, nullptr);
    }
    // Leaving the inner scope restores the outer query rather than clearing it.
    EXPECT_EQ(Dialectic::activeStopQuery(), &neverStop);
  }
  EXPECT_EQ(Dialectic::activeStopQuery(), nullptr);
}

}  // namespace
