// The LP term: known programmes against hand-solved answers, the status table
// and the publishing rules through a scripted backend, the shape checks, and
// how changes reach the solver (one by one, all at once, or held back while
// the condition is 0).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/env.h"
#include "core/messages.h"
#include "failing_allocation.h"
#include "fixtures.h"
#include "terms/messages.h"
#include "terms/aggregates/random_data.h"
#include "terms/structures/lp.h"

namespace {

using DataStructures::Value;
using Tarvik_Impl::ClpBackend;
using Tarvik_Impl::Env;
using Tarvik_Impl::LPBackend;
using Tarvik_Impl::LPModel;
using Tarvik_Impl::MutableData;
using Tarvik_Impl::Term;
using Tarvik_Impl::TermWrapper;
using test_fixtures::dataWrapper;
using test_fixtures::messageOf;
namespace messages = Tarvik_Impl::messages;

constexpr double inf = 1e20;

// The numbers of an LP: costs, (lower, upper) per column, per row, the matrix.
struct Programme {
  std::vector<double> cost;
  std::vector<double> columnBounds;
  std::vector<double> rowBounds;
  std::vector<std::vector<double>> matrix;
  bool maximize = false;
};

// Settable data terms laid out as the LP's operands.
struct Operands {
  std::vector<MutableData*> data;
  std::vector<Term*> terms() const { return {data.begin(), data.end()}; }
  void set(int position, double v) { data[static_cast<std::size_t>(position)]->setValue(Value(v)); }
};

Operands operandsOf(Env& env, const Programme& p, const double* condition = nullptr) {
  Operands o;
  auto add = [&](double v) { o.data.push_back(new MutableData(&env, 0, Value(v))); };
  for (double v : p.cost) add(v);
  for (double v : p.columnBounds) add(v);
  for (double v : p.rowBounds) add(v);
  for (const auto& row : p.matrix)
    for (double v : row) add(v);
  if (condition != nullptr) add(*condition);
  return o;
}

Tarvik_Impl::LP* buildLP(Env& env, const Programme& p, const Operands& o, std::unique_ptr<LPBackend> backend = nullptr,
                         bool condition = false) {
  return new Tarvik_Impl::LP(&env, o.terms(), static_cast<int>(p.cost.size()), static_cast<int>(p.rowBounds.size() / 2),
                             p.maximize, condition, std::move(backend));
}

std::vector<double> valuesOf(const std::vector<MutableData*>& outputs) {
  std::vector<double> v;
  for (const MutableData* d : outputs) v.push_back(d->current.toDouble());
  return v;
}

void expectNear(const std::vector<double>& actual, const std::vector<double>& expected, const std::string& what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (std::size_t k = 0; k < actual.size(); ++k) EXPECT_NEAR(actual[k], expected[k], 1e-9) << what << " " << k;
}

long statusOf(const Tarvik_Impl::LP* lp) { return lp->solutionStatus->current.toLong(); }

// ---- Known programmes ----

struct KnownCase {
  const char* name;
  Programme p;
  double objective;
  std::vector<double> x, activity, rowDual, reducedCost;
};

TEST(LPTerm, KnownProgrammesGiveHandSolvedOptimaAndDuals) {
  const std::vector<KnownCase> cases = {
      // x = 1.5, y = 0.5 where both rows bind; 1 = y1 + y2 and 2 = y1 - y2.
      {"min", {{1, 2}, {0, 10, 0, 10}, {2, inf, -inf, 1}, {{1, 1}, {1, -1}}, false}, 2.5, {1.5, 0.5}, {2, 1},
       {1.5, -0.5}, {0, 0}},
      // x = 1, y = 3 at its upper bound; with d = c - A^T y the row dual is 2
      // and y's reduced cost 3 - 2 = 1 in the maximising sense.
      {"max", {{2, 3}, {0, 3, 0, 3}, {-inf, 4}, {{1, 1}}, true}, 11, {1, 3}, {4}, {2}, {0, 1}},
      // The same as a minimisation of the negated costs.
      {"min negated", {{-2, -3}, {0, 3, 0, 3}, {-inf, 4}, {{1, 1}}, false}, -11, {1, 3}, {4}, {-2}, {0, -1}},
      // An equality row and a free column: 2x + z = 6 with z <= 2, max x + z.
      {"equality", {{1, 1}, {-inf, inf, 0, 2}, {6, 6}, {{2, 1}}, true}, 4, {2, 2}, {6}, {0.5}, {0, 0.5}},
  };
  for (const KnownCase& c : cases) {
    Env env(nullptr, nullptr, false);
    const Operands o = operandsOf(env, c.p);
    const auto* lp = buildLP(env, c.p, o);
    EXPECT_EQ(statusOf(lp), 1) << c.name;
    EXPECT_TRUE(lp->dualStatus->current.getBool()) << c.name;
    EXPECT_NEAR(lp->objective->current.toDouble(), c.objective, 1e-9) << c.name;
    expectNear(valuesOf(lp->columnValues), c.x, std::string(c.name) + " values");
    expectNear(valuesOf(lp->rowActivities), c.activity, std::string(c.name) + " activities");
    expectNear(valuesOf(lp->rowDuals), c.rowDual, std::string(c.name) + " row duals");
    expectNear(valuesOf(lp->columnDuals), c.reducedCost, std::string(c.name) + " reduced costs");
  }
}

TEST(LPTerm, OutputsSitOneLevelAboveInConstructionOrder) {
  Env env(nullptr, nullptr, false);
  const Programme p{{1, 2}, {0, 1, 0, 1}, {0, 1}, {{1, 1}}};
  const Operands o = operandsOf(env, p);
  const std::size_t before = env.dataTerms.size();
  const auto* lp = buildLP(env, p, o);
  ASSERT_EQ(env.dataTerms.size(), before + 3 + 2 * 2 + 2 * 1);
  const std::vector<const Term*> expected = {lp->objective,      lp->solutionStatus,  lp->dualStatus,
                                             lp->columnValues[0], lp->columnDuals[0], lp->columnValues[1],
                                             lp->columnDuals[1],  lp->rowDuals[0],    lp->rowActivities[0]};
  for (std::size_t k = 0; k < expected.size(); ++k) {
    EXPECT_EQ(env.dataTerms[before + k], expected[k]) << k;
    EXPECT_EQ(expected[k]->level, lp->level + 1);
    EXPECT_EQ(expected[k]->aggregationLevel, lp->aggregationLevel);
  }
}

// Clp prints nothing, whatever the outcome.
TEST(LPTerm, InfeasibleAndUnboundedProgrammes) {
  testing::internal::CaptureStdout();
  {
    // x + y >= 5 with x, y in [0, 2].
    Env env(nullptr, nullptr, false);
    const Programme p{{1, 1}, {0, 2, 0, 2}, {5, inf}, {{1, 1}}};
    const auto* lp = buildLP(env, p, operandsOf(env, p));
    EXPECT_EQ(statusOf(lp), 0);
  }
  {
    // max x + y with x - y <= 1: the primal simplex confirms it and leaves a
    // finite point, not the dual's meaningless numbers.
    Env env(nullptr, nullptr, false);
    const Programme p{{1, 1}, {0, inf, 0, inf}, {-inf, 1}, {{1, -1}}, true};
    const auto* lp = buildLP(env, p, operandsOf(env, p));
    EXPECT_EQ(statusOf(lp), 2);
    EXPECT_FALSE(lp->dualStatus->current.getBool());
    const std::vector<double> x = valuesOf(lp->columnValues);
    EXPECT_TRUE(std::isfinite(x[0]) && std::isfinite(x[1]) && x[0] < 1e10 && x[1] < 1e10);
    EXPECT_LE(x[0] - x[1], 1 + 1e-9);
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Infeasible with an unbounded ray at once: infeasible, in either direction,
// built so or reached by warm changes from an unbounded or an optimal LP.
TEST(LPTerm, ProgrammesBothInfeasibleAndUnboundedAreInfeasible) {
  for (bool maximize : {true, false}) {
    // Best x with x, y >= 0, y >= r (row 0) and y <= 0 (row 1); x has no
    // upper bound u, r is the lower bound of row 0.
    const double sense = maximize ? 1 : -1;
    const Programme both{{sense, 0}, {0, inf, 0, inf}, {1, inf, -inf, 0}, {{0, 1}, {0, 1}}, maximize};
    Env env(nullptr, nullptr, false);
    const auto* built = buildLP(env, both, operandsOf(env, both));
    EXPECT_EQ(statusOf(built), 0) << maximize;

    Programme p = both;
    p.columnBounds[1] = 5;
    p.rowBounds[0] = -inf;
    Operands o = operandsOf(env, p);
    auto* lp = buildLP(env, p, o);
    env.prepare();
    const int upper = 2 + 1, rowLower = 6;
    struct Step {
      int position;
      double value;
      long status;
    };
    for (const Step& step : {Step{upper, inf, 2}, Step{rowLower, 1, 0}, Step{rowLower, -inf, 2}, Step{upper, 5, 1},
                             Step{rowLower, 1, 0}, Step{upper, inf, 0}}) {
      o.set(step.position, step.value);
      env.propagate();
      EXPECT_EQ(statusOf(lp), step.status) << maximize << " " << step.position << " " << step.value;
    }
  }
}

// Two programmes, found by random search, on which Clp's dual simplex alone
// is wrong: it calls the first (feasible, unbounded) infeasible and the second
// (unbounded) optimal at its artificial bounds.
TEST(LPTerm, UnboundedProgrammesTheDualSimplexMisjudges) {
  const std::vector<Programme> cases = {
      {{0.3102241640009904, -4.4826009629224206, 1.0583243728842184, 2.7423154894809461, 0.64003663651732445,
        2.8988595952348737, -0.026063656026201976},
       {-0.53300728051251101, inf, -inf, inf, -inf, inf, -inf, inf, -0.56360219289618185, 1.4999231554870285, -inf,
        inf, -0.45547753186363771, inf},
       {2.9870187722517265, inf, -0.71868831351064388, inf},
       {{0.073519398701429539, 0.64926431897524983, 0.46711630022825301, -0.40259504813309388,
         -0.25871873844883164, -0.13728246079894235, -0.30708794302318287},
        {0.83214873104339548, -0.022329610933866761, -0.099354248543976231, 0.69719005891765051, -0.856623891203108,
         -0.18913618593557824, 0.85566435098044447}},
       true},
      {{-3.1917846227504962, 0.16708077175319502, 0.77536444099565927, -3.647609612794243, 1.8647888273482414},
       {-inf, inf, -inf, inf, -0.10163955220728316, 1.9388344898670384, -inf, inf, -inf, inf},
       {0.81571438737470547, inf, 4.0582888421029812, inf, -0.93458866363594195, 6.8260101811906964},
       {{0.44844712331351611, -0.985400990130615, -0.07864821781155551, -0.40254814631539892, -0.12678568697382175},
        {0.23695511729296626, 0.88288542116711288, -0.28521185091078516, 0.89482112617575171, -0.067193595301241915},
        {-0.21661956139990046, -0.87625702702002117, -0.5937398840042174, 0.86843766895371921,
         0.56919241464472448}},
       false},
  };
  for (std::size_t k = 0; k < cases.size(); ++k) {
    Env env(nullptr, nullptr, false);
    const auto* lp = buildLP(env, cases[k], operandsOf(env, cases[k]));
    EXPECT_EQ(statusOf(lp), 2) << k;
    EXPECT_FALSE(lp->dualStatus->current.getBool()) << k;
    // The point published is feasible.
    const std::vector<double> activity = valuesOf(lp->rowActivities);
    for (std::size_t i = 0; i < activity.size(); ++i) EXPECT_GE(activity[i], cases[k].rowBounds[2 * i] - 1e-7) << k;
  }
}

// ---- Pushing changes ----

// Clp behind a record of the calls the term makes.
class CountingBackend : public ClpBackend {
 public:
  struct Counts {
    int loads = 0, costs = 0, columnBounds = 0, rowBounds = 0, coefficients = 0, duals = 0;
    std::size_t loadedEntries = 0;
    std::vector<double> loadedColumnUpper, loadedRowLower;
    std::vector<double> lastColumnBounds;
    int changes() const { return costs + columnBounds + rowBounds + coefficients; }
  };
  Counts* counts;
  explicit CountingBackend(Counts* c) : counts(c) {}
  void load(const LPModel& m) override {
    ++counts->loads;
    counts->loadedEntries = m.value.size();
    counts->loadedColumnUpper = m.columnUpper;
    counts->loadedRowLower = m.rowLower;
    ClpBackend::load(m);
  }
  void setObjectiveCoefficient(int j, double c) override {
    ++counts->costs;
    ClpBackend::setObjectiveCoefficient(j, c);
  }
  void setColumnBounds(int j, double l, double u) override {
    ++counts->columnBounds;
    counts->lastColumnBounds = {static_cast<double>(j), l, u};
    ClpBackend::setColumnBounds(j, l, u);
  }
  void setRowBounds(int i, double l, double u) override {
    ++counts->rowBounds;
    ClpBackend::setRowBounds(i, l, u);
  }
  void modifyCoefficient(int i, int j, double v) override {
    ++counts->coefficients;
    ClpBackend::modifyCoefficient(i, j, v);
  }
  int dual() override {
    ++counts->duals;
    return ClpBackend::dual();
  }
};

// Bounds at 1e20 or beyond reach Clp as its own infinity, on a load and
// through the setters; Clp would keep 1e20 itself as a finite number.
TEST(LPTerm, BoundsOfMagnitude1e20AreInfinite) {
  constexpr double clpInfinity = std::numeric_limits<double>::max();
  Env env(nullptr, nullptr, false);
  // max x with x - y <= 0 and y <= 1e20: unbounded until y gets a bound.
  const Programme p{{1, 0}, {0, inf, 0, inf}, {-inf, 0}, {{1, -1}}, true};
  Operands o = operandsOf(env, p);
  CountingBackend::Counts counts;
  auto* lp = buildLP(env, p, o, std::make_unique<CountingBackend>(&counts));
  env.prepare();
  EXPECT_EQ(counts.loadedColumnUpper, (std::vector<double>{clpInfinity, clpInfinity}));
  EXPECT_EQ(counts.loadedRowLower, (std::vector<double>{-clpInfinity}));
  EXPECT_EQ(statusOf(lp), 2);
  o.set(5, 7);
  env.propagate();
  EXPECT_EQ(statusOf(lp), 1);
  EXPECT_NEAR(lp->objective->current.toDouble(), 7, 1e-9);
  o.set(5, 2e20);
  env.propagate();
  EXPECT_EQ(counts.lastColumnBounds, (std::vector<double>{1, 0, clpInfinity}));
  EXPECT_EQ(statusOf(lp), 2);
}

// Status, objective, column values and row duals.
std::vector<double> answerOf(const Tarvik_Impl::LP* lp) {
  std::vector<double> a = {static_cast<double>(statusOf(lp)), lp->objective->current.toDouble()};
  for (double v : valuesOf(lp->columnValues)) a.push_back(v);
  for (double v : valuesOf(lp->rowDuals)) a.push_back(v);
  return a;
}

// The same of a freshly built LP of p's shape over the operands' current values.
std::vector<double> freshAnswer(const Programme& p, const Operands& o) {
  Env env(nullptr, nullptr, false);
  Operands copy;
  for (const MutableData* d : o.data) copy.data.push_back(new MutableData(&env, 0, d->current));
  return answerOf(buildLP(env, p, copy));
}

// Programmes whose status is known, built so and reached by warm changes;
// each was misjudged once. Every status is also a fresh build's.
TEST(LPTerm, KnownStatusesColdAndWarm) {
  constexpr double I = 1e30;
  struct Step {
    std::vector<std::pair<int, double>> changes;
    long status;
  };
  struct Case {
    const char* name;
    Programme p;
    long built;
    std::vector<Step> steps;
  };
  // max -5 x2 with x0 >= -5, x1 in [0, 10], x2 <= 5 and 1 <= -x0 + a x1 <= 4
  // (a at position 12): x0 = -1, x1 = 0 is feasible whatever a, and the empty
  // column x2 falls without bound.
  auto threeColumns = [](double a) { return Programme{{0, 0, -5}, {-5, I, 0, 10, -I, 5}, {1, 4}, {{-1, a, 0}}, true}; };
  const std::vector<Case> cases = {
      {"optimal", {{2, 3}, {0, 3, 0, 3}, {-inf, 4}, {{1, 1}}, true}, 1, {{{{7, 7}}, 1}, {{{7, -1}}, 0}}},
      {"infeasible", {{1, 1}, {0, 2, 0, 2}, {5, inf}, {{1, 1}}}, 0, {{{{3, 3}}, 1}}},
      {"unbounded", {{1, 1}, {0, inf, 0, inf}, {-inf, 1}, {{1, -1}}, true}, 2, {{{{5, 4}}, 1}, {{{5, inf}}, 2}}},
      {"three columns at 4.25", threeColumns(4.25), 2,
       {{{{12, 1}}, 2}, {{{12, 0.5}}, 2}, {{{12, 2}}, 2}, {{{12, 4}}, 2}, {{{12, 3}}, 2}, {{{12, 0}, {3, 0}}, 0}}},
      {"three columns at 3", threeColumns(3), 2, {{{{12, 1}}, 2}}},
      {"three columns at 4", threeColumns(4), 2, {{{{12, 2}}, 2}}},
      {"three columns at 0.5", threeColumns(0.5), 2, {{{{12, 4.25}}, 2}}},
      // max y1 with y0 in [0, 10], y1 >= -5 and 1 <= a y0 <= 4.5 (a at 8).
      {"a y0 at -3", {{0, 1}, {0, 10, -5, I}, {1, 4.5}, {{-3, 0}}, true}, 0,
       {{{{8, 1}}, 2}, {{{8, -3}}, 0}, {{{8, 2}}, 2}, {{{5, 7}}, 1}}},
      // A row of no entries that excludes 0, in a matrix of none (at 8, 9).
      {"no entries", {{1, 1}, {0, 5, 0, 5}, {1, inf}, {{0, 0}}}, 0, {{{{8, 1}}, 1}, {{{8, 0}}, 0}}},
      // A free column at 0, not basic, then given a lower bound above the row.
      {"free column bounded", {{0}, {-I, I}, {-2, 3, -3, I, -I, I}, {{1}, {0}, {0}}, true}, 1, {{{{1, 5}}, 0}}},
      // Unbounded, then a free column gets a bound (Clp once wrote outside
      // its status array here).
      {"bound after unbounded", {{-1, 1, 1, -4}, {4, 7, 2, I, -I, I, -1, 3}, {2, I}, {{1, 0, 0, 0}}, true}, 2,
       {{{{8, 0}}, 2}, {{{7, 5}, {9, 1}}, 1}}},
      // An equality row, not basic, then loosened: x0 falls without bound.
      {"equality loosened", {{1, -1.5, 3, 0.75}, {-I, 5, -I, 8, 5, 5, -3, 1}, {4, 4}, {{-1, -2.5, 0, 0}}}, 1,
       {{{{12, -1}, {13, I}}, 2}}},
      // A coefficient fills the empty column x1 (at 17); x1 rises without bound.
      {"empty column filled", {{-1.25, 1, -4.75}, {-2, I, -4, I, -5, -2}, {-2, I, -I, 4}, {{0, 0, -1.5}, {3.5, 0, -0.75}},
        true}, 2, {{{{17, -3}}, 2}, {{{17, 0}}, 2}}},
      // x3 falls without bound; the dual simplex once called it optimal at its
      // artificial bounds.
      {"artificial bounds", {{3.25, 0, 0, -1}, {-I, I, 3, 7, -I, 6, -I, I}, {3, I, -I, 3}, {{0, 0, 0, -1}, {0.5, 0, 0, 1.25}},
        true}, 2, {}},
      {"artificial bounds warm", {{1, 1, 1.75, -1}, {-I, 0, 4, I, -5, 10, 5, 8}, {-5, -1}, {{0, 1, 1, 0}}}, 2,
       {{{{8, -I}, {12, -3}, {13, 9}}, 2}}},
      // Bounds that no number meets, one pair at a time: min x0 + x1 with
      // x1 in [0, 5] and a row x0 + x1 (bounds at 6, 7), crossed and uncrossed.
      {"column bounds crossed", {{1, 1}, {3, 1, 0, 5}, {-I, I}, {{1, 1}}}, 0,
       {{{{2, 0}}, 1}, {{{3, -1}}, 0}, {{{3, 4}, {2, 2}}, 1}, {{{2, 5}}, 0}, {{{2, 4}}, 1}}},
      {"row bounds crossed", {{1, 1}, {0, 5, 0, 5}, {4, 2}, {{1, 1}}}, 0,
       {{{{7, 6}}, 1}, {{{6, 7}}, 0}, {{{6, 3}}, 1}}},
      {"column lower at infinity", {{1, 1}, {I, I, 0, 5}, {-I, I}, {{1, 1}}}, 0,
       {{{{2, 1}}, 1}, {{{2, I}}, 0}, {{{2, 2}}, 1}, {{{2, inf}, {3, 9}}, 0}}},
      {"row upper at minus infinity", {{1, 1}, {1, 5, 2, 5}, {-I, -I}, {{1, 1}}}, 0,
       {{{{7, 4}}, 1}, {{{7, -inf}}, 0}, {{{7, I}}, 1}, {{{6, -I}, {7, -I}}, 0}, {{{7, 3}}, 1}}},
  };
  for (const Case& c : cases) {
    Env env(nullptr, nullptr, false);
    Operands o = operandsOf(env, c.p);
    auto* lp = buildLP(env, c.p, o);
    env.prepare();
    EXPECT_EQ(statusOf(lp), c.built) << c.name;
    for (std::size_t k = 0; k < c.steps.size(); ++k) {
      for (const auto& [position, value] : c.steps[k].changes) o.set(position, value);
      env.propagate();
      EXPECT_EQ(statusOf(lp), c.steps[k].status) << c.name << " step " << k;
      const std::vector<double> fresh = freshAnswer(c.p, o);
      EXPECT_EQ(fresh[0], static_cast<double>(c.steps[k].status)) << c.name << " step " << k << " fresh";
      if (c.steps[k].status == 1) {
        EXPECT_NEAR(lp->objective->current.toDouble(), fresh[1], 1e-9) << c.name << " step " << k;
      }
    }
  }
}

// Every entry of the matrix goes to 0 (or below what the simplex keeps)
// through the operands: each row's activity is then 0 and each column on its
// own, whatever programme came before and whether the condition held the
// change back. Every answer is also a fresh build's.
TEST(LPTerm, AMatrixGoneToZeroLeavesEachColumnOnItsOwn) {
  constexpr double I = 1e30;
  struct Case {
    const char* name;
    Programme p;
    long built, status;
    // The columns' values after the change.
    std::vector<double> x;
  };
  const std::vector<Case> cases = {
      // min x in [-3, -1] with 0 <= a x <= 4: infeasible at a = 1, then x = -3.
      {"infeasible to optimal", {{1}, {-3, -1}, {0, 4}, {{1}}}, 0, 1, {-3}},
      // min x in [-4, 5] with x >= 0: x = 0, then the column's own bound.
      {"optimal to optimal", {{1}, {-4, 5}, {0, I}, {{1}}}, 1, 1, {-4}},
      // max 2x + 0y + 3z, a cost-free column going to its finite bound.
      {"maximising", {{2, 0, 3}, {0, 3, -I, -2, -1, 1}, {-I, 4, -5, 5}, {{1, 0, 1}, {1, 1, -1}}, true}, 1, 1,
       {3, -2, 1}},
      // max x with x >= 0 and 1 <= x: unbounded, then the row excludes 0.
      {"unbounded to infeasible", {{1}, {0, I}, {1, I}, {{1}}, true}, 2, 0, {0}},
      // min x <= 5 with x >= -2: bounded by the row only, then unbounded.
      {"optimal to unbounded", {{1, 1}, {-I, 5, 0, 1}, {-2, I}, {{1, 0}}}, 1, 2, {5, 0}},
      // Still infeasible: the row 2 <= x excludes 0 too.
      {"infeasible to infeasible", {{-1}, {0, 1}, {2, 3}, {{1}}}, 0, 0, {1}},
      // A cost however small prefers its bound: the free column is unbounded.
      // A cost-free column between two bounds goes to the one nearer 0.
      {"tiny costs", {{1e-9, -1e-9, 0}, {-I, I, 2, 3, -4, 1}, {-1, 1}, {{1, 1, 1}}}, 1, 2, {0, 3, 1}},
  };
  for (const Case& c : cases) {
    const std::size_t n = c.p.cost.size(), m = c.p.rowBounds.size() / 2;
    const int matrixStart = static_cast<int>(3 * n + 2 * m);
    for (const double zero : {0.0, 1e-25})
      for (const bool conditioned : {false, true}) {
        const std::string name = std::string(c.name) + (zero == 0 ? "" : " tiny") + (conditioned ? " held" : "");
        Env env(nullptr, nullptr, false);
        const double on = 1;
        Operands o = operandsOf(env, c.p, conditioned ? &on : nullptr);
        auto* lp = buildLP(env, c.p, o, nullptr, conditioned);
        env.prepare();
        ASSERT_EQ(statusOf(lp), c.built) << name;
        const int condition = matrixStart + static_cast<int>(n * m);
        if (conditioned) o.set(condition, 0);
        for (std::size_t k = 0; k < n * m; ++k) o.set(matrixStart + static_cast<int>(k), zero);
        env.propagate();
        if (conditioned) {
          EXPECT_EQ(statusOf(lp), Tarvik_Impl::LP::notSolved) << name;
          o.set(condition, 1);
          env.propagate();
        }
        EXPECT_EQ(statusOf(lp), c.status) << name;
        // At every status the point published is a proper one.
        expectNear(valuesOf(lp->columnValues), c.x, name + " values");
        expectNear(valuesOf(lp->rowActivities), std::vector<double>(m, 0.0), name + " activities");
        double objective = 0;
        for (std::size_t j = 0; j < n; ++j) objective += c.p.cost[j] * c.x[j];
        EXPECT_NEAR(lp->objective->current.toDouble(), objective, 1e-9) << name;
        EXPECT_EQ(lp->dualStatus->current.getBool(), c.status == 1) << name;
        if (c.status == 1) {
          expectNear(valuesOf(lp->rowDuals), std::vector<double>(m, 0.0), name + " row duals");
          expectNear(valuesOf(lp->columnDuals), c.p.cost, name + " reduced costs");
        }
        Operands data = o;
        if (conditioned) data.data.pop_back();
        // Status, objective and values (duals stay from the last optimum).
        const std::vector<double> fresh = freshAnswer(c.p, data), answer = answerOf(lp);
        EXPECT_EQ(fresh[0], answer[0]) << name << " fresh";
        for (std::size_t k = 1; k < 2 + n; ++k) EXPECT_NEAR(fresh[k], answer[k], 1e-9) << name << " fresh " << k;
      }
  }
}

// n = 2, m = 1: up to n + m = 3 listed changes go one by one, 4 as one push of all.
TEST(LPTerm, ChangesGoOneByOneUpToColumnsPlusRowsThenAllAtOnce) {
  Env env(nullptr, nullptr, false);
  // max 2x + 3y with x + y <= 4, x, y in [0, 3]; the row bounds start at
  // position 6, the matrix at 8.
  const Programme p{{2, 3}, {0, 3, 0, 3}, {-inf, 4}, {{1, 1}}, true};
  Operands o = operandsOf(env, p);
  CountingBackend::Counts counts;
  auto* lp = buildLP(env, p, o, std::make_unique<CountingBackend>(&counts));
  env.prepare();
  EXPECT_EQ(counts.loads, 1);
  EXPECT_EQ(counts.changes(), 0);

  struct Step {
    const char* name;
    std::vector<std::pair<int, double>> changes;
    std::vector<int> calls;  // costs, column bounds, row bounds, coefficients
  };
  const std::vector<Step> steps = {
      // A cost, a column's lower bound alone, a coefficient: one call each.
      {"three changes", {{0, 5}, {4, 1}, {9, 2}}, {1, 1, 0, 1}},
      {"four changes push all", {{1, 1}, {2, 0.5}, {7, 5}, {8, 3}}, {2, 2, 1, 2}},
  };
  for (const Step& step : steps) {
    counts = {};
    for (const auto& [position, value] : step.changes) o.set(position, value);
    env.propagate();
    EXPECT_EQ(counts.loads, 0) << step.name;
    EXPECT_EQ((std::vector<int>{counts.costs, counts.columnBounds, counts.rowBounds, counts.coefficients}), step.calls)
        << step.name;
    EXPECT_EQ(answerOf(lp), freshAnswer(p, o)) << step.name;
    if (step.changes.size() == 3) {
      // The lower bound alone re-sends both bounds of its column.
      EXPECT_EQ(counts.lastColumnBounds, (std::vector<double>{1, 1, 3}));
    }
  }

  // recompute rebuilds from the operands.
  counts = {};
  lp->recompute();
  EXPECT_EQ(counts.loads, 1);
  EXPECT_EQ(counts.changes(), 0);
}

// Warm re-solves after long runs of mixed changes agree with an LP built
// afresh over the same numbers (the solver keeps its factorisation between
// solves and must notice every kind of edit).
TEST(LPTerm, WarmResolvesAgreeWithFreshLPsOverRandomChanges) {
  std::mt19937 random(15);
  auto uniform = [&](double low, double high) { return std::uniform_real_distribution<double>(low, high)(random); };
  for (const auto& [n, m] : {std::pair<int, int>{6, 4}, {15, 10}}) {
    for (bool maximize : {false, true}) {
      Env env(nullptr, nullptr, false);
      Programme p;
      p.maximize = maximize;
      for (int j = 0; j < n; ++j) {
        p.cost.push_back(uniform(-5, 5));
        p.columnBounds.insert(p.columnBounds.end(), {uniform(-1, 1), uniform(3, 6)});
      }
      for (int i = 0; i < m; ++i) {
        p.rowBounds.insert(p.rowBounds.end(), {-inf, uniform(1, 10)});
        p.matrix.emplace_back();
        for (int j = 0; j < n; ++j) p.matrix.back().push_back(uniform(-1, 2));
      }
      Operands o = operandsOf(env, p);
      auto* lp = buildLP(env, p, o);
      env.prepare();
      const int operandCount = 3 * n + 2 * m + n * m;
      for (int step = 0; step < 400; ++step) {
        // Beyond n + m changes everything is pushed. Rows now and then get a
        // lower bound (possibly infeasible); columns stay bounded (free
        // columns have a test of their own below).
        const int changes = 1 + step % (n + m + 2);
        for (int c = 0; c < changes; ++c) {
          const int position = std::uniform_int_distribution<int>(0, operandCount - 1)(random);
          double v;
          if (position < n)
            v = uniform(-5, 5);
          else if (position < 3 * n)
            v = (position - n) % 2 == 0 ? uniform(-1, 1) : uniform(3, 6);
          else if (position < 3 * n + 2 * m)
            v = (position - 3 * n) % 2 == 0 ? (step % 3 == 0 ? uniform(-20, 5) : -inf) : uniform(1, 10);
          else
            v = step % 5 == 0 ? 0.0 : uniform(-1, 2);
          o.set(position, v);
        }
        env.propagate();
        const std::vector<double> fresh = freshAnswer(p, o), warm = answerOf(lp);
        ASSERT_EQ(warm[0], fresh[0]) << n << "x" << m << " step " << step;
        if (fresh[0] == 1) {
          ASSERT_NEAR(warm[1], fresh[1], 1e-7 * (1 + std::fabs(fresh[1]))) << n << "x" << m << " step " << step;
        }
      }
    }
  }
}

// With free columns and rows that come and go, the warm status always agrees
// with an LP built afresh, and it is 0 exactly when the same rows and columns
// admit no point (the LP with all costs 0 is infeasible).
TEST(LPTerm, WarmStatusesWithFreeColumnsAgreeWithFreshLPsAndFeasibility) {
  std::mt19937 random(7);
  auto uniform = [&](double low, double high) { return std::uniform_real_distribution<double>(low, high)(random); };
  auto coin = [&] { return uniform(0, 1) < 0.5; };
  for (int trial = 0; trial < 120; ++trial) {
    const int n = 3 + trial % 9, m = 2 + trial % 7;
    Programme p;
    p.maximize = trial % 2 == 0;
    for (int j = 0; j < n; ++j) {
      p.cost.push_back(uniform(-5, 5));
      p.columnBounds.insert(p.columnBounds.end(), {j % 2 == 1 ? -inf : uniform(-1, 0), inf});
    }
    for (int i = 0; i < m; ++i) {
      p.rowBounds.insert(p.rowBounds.end(), {uniform(-3, 3), inf});
      p.matrix.emplace_back();
      for (int j = 0; j < n; ++j) p.matrix.back().push_back(uniform(-1, 1));
    }
    Env env(nullptr, nullptr, false);
    Operands o = operandsOf(env, p);
    auto* lp = buildLP(env, p, o);
    env.prepare();
    for (int step = 0; step < 30; ++step) {
      const int position = std::uniform_int_distribution<int>(0, static_cast<int>(o.data.size()) - 1)(random);
      double v;
      if (position < n)
        v = uniform(-5, 5);
      else if (position < 3 * n)
        v = (position - n) % 2 == 0 ? (coin() ? -inf : uniform(-1, 0)) : (coin() ? inf : uniform(1, 3));
      else if (position < 3 * n + 2 * m)
        v = (position - 3 * n) % 2 == 0 ? uniform(-3, 6) : (coin() ? inf : uniform(-2, 8));
      else
        v = uniform(-1, 1);
      o.set(position, v);
      env.propagate();
      const long warm = statusOf(lp);
      ASSERT_EQ(warm, static_cast<long>(freshAnswer(p, o)[0])) << "trial " << trial << " step " << step;
      Operands feasibility = o;
      for (int j = 0; j < n; ++j) feasibility.data[static_cast<std::size_t>(j)] = new MutableData(&env, 0, Value(0.0));
      const long feasible = static_cast<long>(freshAnswer(p, feasibility)[0]);
      if (warm != -1) {
        ASSERT_EQ(warm == 0, feasible == 0) << "trial " << trial << " step " << step;
      }
    }
  }
}

// One hour of a unit commitment: six units dispatched to meet the demand
// exactly, each between its least and most output while it is on and at 0
// while off. Units switched one at a time and a demand that moves make the LP
// infeasible time and again (too little output, or too much at the least),
// as a search that keeps to solved LPs meets it. Once every path has run
// (warm optima, set-ups afresh, infeasible verdicts and their checking runs),
// the same re-solves again allocate no block near the size of the solver's
// work areas or of a copy of the solver (Clp's factorisation alone takes
// some 80-320 KiB a block): those stay from one solve to the next. Clp's runs
// still take small blocks of their own (a few KiB at most here).
TEST(LPTerm, ResolvesAfterAWarmUpKeepTheSolversWorkAreas) {
  const std::vector<double> least = {150, 150, 20, 20, 25, 20}, most = {455, 455, 130, 130, 162, 80},
                            demands = {300, 550, 800, 1050, 1300};
  Programme p{{16.19, 17.26, 16.6, 16.5, 19.7, 22.26}, {}, {700, 700}, {{1, 1, 1, 1, 1, 1}}};
  for (std::size_t g = 0; g < least.size(); ++g) p.columnBounds.insert(p.columnBounds.end(), {least[g], most[g]});
  Env env(nullptr, nullptr, false);
  Operands o = operandsOf(env, p);
  auto* lp = buildLP(env, p, o);
  env.prepare();
  // Step k: the units on are the bits of the Gray code of k (one unit
  // switches per step); the period is 320 steps. Returns the status due.
  auto step = [&](int k) {
    const int on = (k % 64) ^ ((k % 64) >> 1);
    const double demand = demands[static_cast<std::size_t>(k % 5)];
    double low = 0, high = 0;
    for (int g = 0; g < 6; ++g) {
      const bool running = (on >> g & 1) != 0;
      o.set(6 + 2 * g, running ? least[static_cast<std::size_t>(g)] : 0);
      o.set(7 + 2 * g, running ? most[static_cast<std::size_t>(g)] : 0);
      low += running ? least[static_cast<std::size_t>(g)] : 0;
      high += running ? most[static_cast<std::size_t>(g)] : 0;
    }
    o.set(18, demand);
    o.set(19, demand);
    env.propagate();
    return low <= demand && demand <= high ? 1L : 0L;
  };
  for (int k = 0; k < 320; ++k) ASSERT_EQ(statusOf(lp), step(k)) << "warm-up step " << k;
  test_fixtures::allocationCount = 0;
  test_fixtures::largestAllocation = 0;
  long verdicts[2] = {0, 0};
  for (int k = 320; k < 960; ++k) {
    const long due = step(k);
    ASSERT_EQ(statusOf(lp), due) << "step " << k;
    ++verdicts[due];
  }
  EXPECT_GT(verdicts[0], 100);
  EXPECT_GT(verdicts[1], 100);
  EXPECT_LT(test_fixtures::largestAllocation, 16u * 1024)
      << test_fixtures::allocationCount << " allocations in 640 re-solves";
}

TEST(LPTerm, TinyCoefficientsStayOutOfAFullLoadButAChangeSetsThem) {
  Env env(nullptr, nullptr, false);
  // max x + y with x + 1e-8 y <= 1, y <= 1e6, then the coefficient becomes 1.
  const Programme p{{1, 1}, {0, inf, 0, 1e6}, {-inf, 1}, {{1, 1e-8}}, true};
  Operands o = operandsOf(env, p);
  CountingBackend::Counts counts;
  auto* lp = buildLP(env, p, o, std::make_unique<CountingBackend>(&counts));
  env.prepare();
  EXPECT_EQ(counts.loadedEntries, 1u);
  EXPECT_NEAR(lp->objective->current.toDouble(), 1 + 1e6, 1e-6);  // y is not held back by the row
  o.set(9, 1);
  env.propagate();
  EXPECT_EQ(counts.coefficients, 1);
  EXPECT_NEAR(lp->objective->current.toDouble(), 1, 1e-9);
  // Back to 0 and to 1 again: the solver follows each edit.
  o.set(9, 0);
  env.propagate();
  EXPECT_NEAR(lp->objective->current.toDouble(), 1 + 1e6, 1e-6);
  o.set(9, 1);
  env.propagate();
  EXPECT_NEAR(lp->objective->current.toDouble(), 1, 1e-9);
}

// ---- The condition ----

TEST(LPTerm, ConditionZeroHoldsChangesBackUntilItTurnsOn) {
  Env env(nullptr, nullptr, false);
  // max 2x + 3y with x + y <= 4, x, y in [0, 3]; the condition is operand 10.
  const Programme p{{2, 3}, {0, 3, 0, 3}, {-inf, 4}, {{1, 1}}, true};
  const double on = 1;
  Operands o = operandsOf(env, p, &on);
  CountingBackend::Counts counts;
  auto* lp = buildLP(env, p, o, std::make_unique<CountingBackend>(&counts), true);
  env.prepare();
  EXPECT_EQ(statusOf(lp), 1);
  const std::vector<double> before = answerOf(lp);

  counts = {};
  o.set(10, 0);
  o.set(0, 10);
  env.propagate();
  EXPECT_EQ(statusOf(lp), Tarvik_Impl::LP::notSolved);
  EXPECT_EQ(counts.duals, 0);
  EXPECT_EQ(counts.changes(), 0);
  EXPECT_DOUBLE_EQ(lp->objective->current.toDouble(), before[1]);
  EXPECT_EQ(lp->changedPositions.size(), 2u);  // the condition and the cost wait

  // Three listed positions (n + m): the cost goes alone.
  o.set(10, 1);
  env.propagate();
  EXPECT_EQ(counts.duals, 1);
  EXPECT_EQ(counts.costs, 1);
  EXPECT_EQ(counts.changes(), 1);
  EXPECT_EQ(counts.loads, 0);
  EXPECT_EQ(statusOf(lp), 1);
  EXPECT_NEAR(lp->objective->current.toDouble(), 10 * 3 + 3 * 1, 1e-9);  // x = 3, y = 1

  // A forced evaluation solves also with the condition at 0.
  o.set(10, 0);
  env.propagate();
  counts = {};
  lp->recompute();
  EXPECT_EQ(counts.loads, 1);
  EXPECT_EQ(statusOf(lp), 1);
}

TEST(LPTerm, MoreThanTheCapOfHeldChangesBecomesOnePushOfAll) {
  Env env(nullptr, nullptr, false);
  const Programme p{{2, 3}, {0, 3, 0, 3}, {-inf, 4}, {{1, 1}}, true};
  const double off = 0;
  Operands o = operandsOf(env, p, &off);
  CountingBackend::Counts counts;
  auto* lp = buildLP(env, p, o, std::make_unique<CountingBackend>(&counts), true);
  env.prepare();
  counts = {};
  for (std::size_t k = 0; k <= Tarvik_Impl::LP::pendingCap; ++k) o.set(0, k % 2 == 0 ? 1.0 : 2.0);
  env.propagate();
  EXPECT_TRUE(lp->changedPositions.empty());
  EXPECT_TRUE(lp->refreshPending);
  EXPECT_EQ(statusOf(lp), Tarvik_Impl::LP::notSolved);

  o.set(10, 1);
  env.propagate();
  EXPECT_FALSE(lp->refreshPending);
  EXPECT_EQ(counts.costs, 2);
  EXPECT_EQ(counts.coefficients, 2);
  EXPECT_EQ(counts.loads, 0);
  EXPECT_EQ(statusOf(lp), 1);
  EXPECT_NEAR(lp->objective->current.toDouble(), 1 + 3 * 3, 1e-9);  // cost of x is now 1
}

// ---- Data that cannot be solved ----

// Bad data fail the solve (-1); bounds that no number meets (crossed, or an
// infinite bound on the wrong side) make the programme infeasible (0). Either
// way no run is made, nothing is printed, and the values of the last good run
// stay until the data are good again.
TEST(LPTerm, BadDataAndBoundsNoNumberMeetsAreNotRun) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Bad {
    const char* name;
    int position;
    double value;
    long status;
  };
  // max 2x + 3y with x + y <= 4, x, y in [0, 3].
  const Programme p{{2, 3}, {0, 3, 0, 3}, {-inf, 4}, {{1, 1}}, true};
  for (const Bad& bad : {Bad{"NaN cost", 0, nan, -1}, Bad{"infinite cost", 1, 1.0 / 0.0, -1},
                         Bad{"NaN coefficient", 8, nan, -1}, Bad{"NaN bound", 3, nan, -1},
                         Bad{"column lower above upper", 2, 5, 0}, Bad{"column upper at minus infinity", 5, -inf, 0},
                         Bad{"row upper at minus infinity", 7, -inf, 0}, Bad{"row lower at infinity", 6, 1e30, 0},
                         Bad{"row lower above upper", 6, 4.5, 0}}) {
    Env env(nullptr, nullptr, false);
    Operands o = operandsOf(env, p);
    CountingBackend::Counts counts;
    auto* lp = buildLP(env, p, o, std::make_unique<CountingBackend>(&counts));
    env.prepare();
    const std::vector<double> good = answerOf(lp);
    const double old = o.data[static_cast<std::size_t>(bad.position)]->current.toDouble();

    // Pushed through a setter, and loaded by a full rebuild.
    for (bool rebuild : {false, true}) {
      counts = {};
      o.set(bad.position, bad.value);
      testing::internal::CaptureStdout();
      if (rebuild)
        lp->recompute();
      else
        env.propagate();
      EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << bad.name;
      EXPECT_EQ(statusOf(lp), bad.status) << bad.name;
      EXPECT_FALSE(lp->dualStatus->current.getBool()) << bad.name;
      EXPECT_EQ(counts.duals, 0) << bad.name;
      // Nothing stale is published as fresh: the values of the last good run stay.
      std::vector<double> now = answerOf(lp);
      now[0] = good[0];
      EXPECT_EQ(now, good) << bad.name;
      o.set(bad.position, old);
      env.propagate();
      EXPECT_EQ(answerOf(lp), good) << bad.name;
    }
  }
}

// An operand whose value is undefined (a domain error upstream) is no number
// to solve with: the LP fails as over NaN, and solves again once it is defined.
TEST(LPTerm, UndefinedOperandsAreNotSolvedWith) {
  const Programme p{{2, 3}, {0, 3, 0, 3}, {-inf, 4}, {{1, 1}}, true};
  for (const int position : {0, 3, 7, 9}) {
    Env env(nullptr, nullptr, false);
    Operands o = operandsOf(env, p);
    auto* lp = buildLP(env, p, o);
    env.prepare();
    const Value old = o.data[static_cast<std::size_t>(position)]->current;
    o.data[static_cast<std::size_t>(position)]->setValue(test_fixtures::undefinedValue(old));
    env.propagate();
    EXPECT_EQ(statusOf(lp), -1) << position;
    EXPECT_DOUBLE_EQ(lp->objective->current.toDouble(), 11) << position;
    o.data[static_cast<std::size_t>(position)]->setValue(old);
    env.propagate();
    EXPECT_EQ(statusOf(lp), 1) << position;
  }
}

// ---- The status table, through a scripted backend ----

// Answers each run with the scripted statuses and with values that tell the
// runs apart: run k publishes 100 k + 1, + 2, ... in a fixed order.
class ScriptedBackend : public LPBackend {
 public:
  int dualStatus = 0;
  int primalStatus = 0;
  int checkStatus = 0;
  int runs = 0;
  int primalRuns = 0;
  int checkRuns = 0;
  double x = 0, activity = 0, rowDual = 0, reducedCost = 0, objective = 0;

  void load(const LPModel&) override {}
  void setObjectiveCoefficient(int, double) override {}
  void setColumnBounds(int, double, double) override {}
  void setRowBounds(int, double, double) override {}
  void modifyCoefficient(int, int, double) override {}
  int dual() override {
    publish();
    return dualStatus;
  }
  int primal() override {
    ++primalRuns;
    publish();
    return primalStatus;
  }
  int checkingPrimal() override {
    ++checkRuns;
    publish();
    return checkStatus;
  }
  double objectiveValue() const override { return objective; }
  const double* primalColumnSolution() const override { return &x; }
  const double* primalRowSolution() const override { return &activity; }
  const double* dualRowSolution() const override { return &rowDual; }
  const double* dualColumnSolution() const override { return &reducedCost; }

 private:
  void publish() {
    const double base = 100.0 * ++runs;
    objective = base + 1;
    x = base + 2;
    activity = base + 3;
    rowDual = base + 4;
    reducedCost = base + 5;
  }
};

TEST(LPTerm, StatusTableAndWhatEachOutcomePublishes) {
  struct Case {
    int dual, primal, check;
    long status;
    bool primalRun, checkRun, values, duals, warning;
  };
  // Every infeasible or unbounded verdict of the dual simplex goes to the
  // primal simplex; an infeasible verdict that stands then goes to the
  // checking run, whose verdict is published with the point the backend then
  // holds, and which fails the solve where it cannot decide. An undecided
  // primal run leaves an unbounded verdict failed.
  const std::vector<Case> cases = {
      {0, 0, 0, 1, false, false, true, true, false},    {1, 1, 1, 0, true, true, true, false, false},
      {1, 1, 2, 2, true, true, true, false, false},     {1, 1, 0, 1, true, true, true, true, false},
      {1, 1, 3, -1, true, true, false, false, true},    {1, 1, -1, -1, true, true, false, false, true},
      {1, 0, 0, 1, true, false, true, true, false},     {1, 2, 0, 2, true, false, true, false, false},
      {1, 3, 1, 0, true, true, true, false, false},     {1, 3, 4, -1, true, true, false, false, true},
      {2, 2, 0, 2, true, false, true, false, false},    {2, 0, 0, 1, true, false, true, true, false},
      {2, 1, 1, 0, true, true, true, false, false},     {2, 1, 2, 2, true, true, true, false, false},
      {3, 0, 0, -1, false, false, false, false, true},  {4, 0, 0, -1, false, false, false, false, true},
      {5, 0, 0, -1, false, false, false, false, true},  {-1, 0, 0, -1, false, false, false, false, true},
      {2, 3, 0, -1, true, false, false, false, true},
  };
  const Programme p{{1}, {0, 1}, {0, 1}, {{1}}};
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.dual) + "/" + std::to_string(c.primal) + "/" + std::to_string(c.check);
    Env env(nullptr, nullptr, false);
    Operands o = operandsOf(env, p);
    auto backend = std::make_unique<ScriptedBackend>();
    ScriptedBackend* script = backend.get();
    auto* lp = buildLP(env, p, o, std::move(backend));
    env.prepare();
    ASSERT_EQ(script->runs, 1);  // run 1 published 101 .. 105

    script->dualStatus = c.dual;
    script->primalStatus = c.primal;
    script->checkStatus = c.check;
    o.set(0, 2);
    testing::internal::CaptureStdout();
    env.propagate();
    const std::string printed = testing::internal::GetCapturedStdout();
    const double fresh = 100.0 * script->runs;
    EXPECT_EQ(statusOf(lp), c.status) << name;
    EXPECT_EQ(script->primalRuns, c.primalRun ? 1 : 0) << name;
    EXPECT_EQ(script->checkRuns, c.checkRun ? 1 : 0) << name;
    EXPECT_EQ(lp->dualStatus->current.getBool(), c.duals) << name;
    EXPECT_EQ(printed, c.warning ? messages::lpRunFailed : "") << name;
    EXPECT_EQ(lp->objective->current.toDouble(), c.values ? fresh + 1 : 101) << name;
    EXPECT_EQ(lp->columnValues[0]->current.toDouble(), c.values ? fresh + 2 : 102) << name;
    EXPECT_EQ(lp->rowActivities[0]->current.toDouble(), c.values ? fresh + 3 : 103) << name;
    EXPECT_EQ(lp->rowDuals[0]->current.toDouble(), c.duals ? fresh + 4 : 104) << name;
    EXPECT_EQ(lp->columnDuals[0]->current.toDouble(), c.duals ? fresh + 5 : 105) << name;
  }
}

TEST(LPTerm, AnLPWithoutColumnsIsNotSolved) {
  Env env(nullptr, nullptr, false);
  auto backend = std::make_unique<ScriptedBackend>();
  ScriptedBackend* script = backend.get();
  testing::internal::CaptureStdout();
  auto* lp = new Tarvik_Impl::LP(&env, {}, 0, 0, false, false, std::move(backend));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(script->runs, 0);
  EXPECT_EQ(statusOf(lp), -1);
  EXPECT_FALSE(lp->dualStatus->current.getBool());
  EXPECT_GE(lp->objective->level, 1);
  EXPECT_EQ(lp->objective->aggregationLevel, 0);
  // Through the builder, with Clp.
  EXPECT_EQ(statusOf(Tarvik_Impl::lp(env, {}, {}, {}, {}, true, nullptr)->term), -1);
}

// ---- Shapes ----

TEST(LPBuilder, ShapeErrorsRefuseBeforeAnythingIsBuilt) {
  Env env(nullptr, nullptr, false);
  std::vector<TermWrapper*> w;
  for (int k = 0; k < 12; ++k) w.push_back(dataWrapper(env, Value(1.0)));
  auto take = [&](int count) { return std::vector<TermWrapper*>(w.begin(), w.begin() + count); };
  struct ShapeCase {
    int costs, columnBounds, rowBounds;
    std::vector<int> rowLengths;
    const char* message;
  };
  const std::vector<ShapeCase> cases = {
      {3, 5, 2, {3}, messages::lpColumnBounds},
      {3, 6, 3, {3}, messages::lpRowBounds},
      {3, 6, 4, {3}, messages::lpMatrixRows},
      {3, 6, 4, {3, 2}, messages::lpMatrixColumns},
      {3, 6, 2, {4}, messages::lpMatrixColumns},
  };
  for (const ShapeCase& c : cases) {
    std::vector<std::vector<TermWrapper*>> matrix;
    for (int length : c.rowLengths) matrix.push_back(take(length));
    const std::size_t composites = env.composites.size(), owned = env.ownedObjects.size(),
                      data = env.dataTerms.size();
    EXPECT_EQ(messageOf([&] { lp(env, take(c.costs), take(c.columnBounds), take(c.rowBounds), matrix, false, nullptr); }),
              c.message);
    EXPECT_EQ(env.composites.size(), composites);
    EXPECT_EQ(env.ownedObjects.size(), owned);
    EXPECT_EQ(env.dataTerms.size(), data);
  }
  // A wrong operand count at the term itself, and an empty operand.
  const std::size_t composites = env.composites.size();
  // One column and one row take 3 + 2 + 1 operands and the condition.
  std::vector<Term*> eight;
  for (int k = 0; k < 8; ++k) eight.push_back(w[static_cast<std::size_t>(k)]->term);
  EXPECT_EQ(messageOf([&] { new Tarvik_Impl::LP(&env, eight, 1, 1, false, true); }), messages::lpOperandCount);
  EXPECT_EQ(env.composites.size(), composites);
  auto* empty = new TermWrapper(&env);
  EXPECT_EQ(messageOf([&] { lp(env, {empty}, take(2), {}, {}, false, nullptr); }),
            Tarvik_Impl::messages::emptyTerm);
}

TEST(LPBuilder, BuildsTheTermOverTheWrappedOperandsAndCondition) {
  Env env(nullptr, nullptr, false);
  auto d = [&](double v) { return dataWrapper(env, Value(v)); };
  // max 2x + 3y with x + y <= 4, x, y in [0, 3], under a condition.
  TermWrapper* condition = d(1);
  auto* wrapper = lp(env, {d(2), d(3)}, {d(0), d(3), d(0), d(3)}, {d(-inf), d(4)}, {{d(1), d(1)}}, true, condition);
  ASSERT_NE(wrapper->term, nullptr);
  EXPECT_EQ(wrapper->env, &env);
  EXPECT_EQ(env.ownedObjects.back(), wrapper);
  EXPECT_TRUE(wrapper->copies.empty());
  EXPECT_TRUE(wrapper->term->hasCondition);
  EXPECT_EQ(wrapper->term->operands.back(), condition->term);
  EXPECT_NEAR(wrapper->term->objective->current.toDouble(), 11, 1e-9);
}

// In a stochastic environment the twin gets one copy over deterministic
// data, else one per active scenario over that scenario's values.
TEST(LPBuilder, TwinCopiesFollowTheDataNotTheCondition) {
  Env env(nullptr, nullptr, true);
  const int scenarios = 3;
  test_fixtures::setScenarios(env, scenarios, scenarios);
  auto d = [&](double v) { return dataWrapper(env, Value(v)); };
  TermWrapper* stochasticCondition = Tarvik_Impl::randomData(env, std::vector<double>{1, 1, 0});

  // max x with x in [0, 10] and x <= r.
  auto* fixed = lp(env, {d(1)}, {d(0), d(10)}, {d(-inf), d(4)}, {{d(1)}}, true, stochasticCondition);
  ASSERT_EQ(fixed->copies.size(), 1u);
  EXPECT_EQ(fixed->copies[0]->env, env.twin.get());
  EXPECT_NEAR(fixed->copies[0]->objective->current.toDouble(), 4, 1e-9);

  TermWrapper* r = Tarvik_Impl::randomData(env, std::vector<double>{4, 5, 6});
  auto* varying = lp(env, {d(1)}, {d(0), d(10)}, {d(-inf), r}, {{d(1)}}, true, nullptr);
  ASSERT_EQ(varying->copies.size(), 3u);
  for (int i = 0; i < scenarios; ++i) {
    const Tarvik_Impl::LP* copy = varying->copies[static_cast<std::size_t>(i)];
    EXPECT_EQ(copy->env, env.twin.get());
    EXPECT_EQ(copy->operands[4], r->scenarioTerm(static_cast<unsigned>(i)));
    EXPECT_NEAR(copy->objective->current.toDouble(), r->scenarioTerm(static_cast<unsigned>(i))->current.toDouble(),
                1e-9);
  }
}

}  // namespace
