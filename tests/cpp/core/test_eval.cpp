// The search's evaluation interface: points, one- and two-variable moves,
// permutation exchanges, and the reading slots.
#include <gtest/gtest.h>
#include <typeinfo>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/binary.h"
#include "core/collection_builders.h"
#include "core/collections.h"
#include "core/env.h"
#include "core/operators.h"
#include "core/permutation_core.h"
#include "core/unary.h"
#include "core/variables.h"
#include "terms/aggregates/random_data.h"
#include "fixtures.h"

namespace {

using DataStructures::Value;
using Dialectic::Variable;
using Tarvik_Impl::Env;
using Tarvik_Impl::Term;
using Tarvik_Impl::TermWrapper;

// ---- A random model over variables of every kind ----

// Search order of the variables every random model has.
constexpr int kGroup0 = 9;   // positions 9 .. 13: a permutation of 5
constexpr int kGroup1 = 14;  // positions 14 .. 17: a permutation of 4
constexpr int kVariables = 18;

// Draws a value of variable i's domain (an item for a permutation position).
double drawValue(const Env& env, int i, std::mt19937& rng) {
  const Variable& r = env.variables[i]->variable;
  switch (r.kind) {
    case Variable::Continuous:
      return std::uniform_real_distribution<double>(r.lower, r.upper)(rng);
    case Variable::ConvexWeight:
      return std::uniform_real_distribution<double>(0.0, 1.0)(rng);
    case Variable::Ordinal:
      return std::uniform_int_distribution<int>(static_cast<int>(r.lower), static_cast<int>(r.upper))(rng);
    default:
      return static_cast<double>(r.values[std::uniform_int_distribution<std::size_t>(0, r.values.size() - 1)(rng)]);
  }
}

std::vector<double> randomStart(std::mt19937& rng) {
  std::vector<double> p(kVariables);
  std::uniform_real_distribution<double> c(-3.0, 3.0);
  p[0] = c(rng);
  p[1] = c(rng);
  p[2] = std::uniform_int_distribution<int>(0, 6)(rng);
  p[3] = std::uniform_int_distribution<int>(-4, 4)(rng);
  p[4] = std::uniform_int_distribution<int>(0, 4)(rng);
  const long listed[] = {1, 4, 7, 9};
  p[5] = static_cast<double>(listed[std::uniform_int_distribution<int>(0, 3)(rng)]);
  for (int k = 6; k < 9; ++k) p[k] = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
  std::vector<int> a = {0, 1, 2, 3, 4}, b = {0, 1, 2, 3};
  std::shuffle(a.begin(), a.end(), rng);
  std::shuffle(b.begin(), b.end(), rng);
  for (int k = 0; k < 5; ++k) p[kGroup0 + k] = a[k];
  for (int k = 0; k < 4; ++k) p[kGroup1 + k] = b[k];
  return p;
}

// A conjunction or disjunction with its twin copies (one, or one per window
// position over stochastic operands).
template <class C>
TermWrapper* logical(Env& env, const std::vector<TermWrapper*>& ops) {
  std::vector<Term*> main;
  for (TermWrapper* w : ops) main.push_back(w->term);
  auto* w = new TermWrapper(&env);
  w->term = new C(&env, main);
  if (env.twin) {
    const int copies = Tarvik_Impl::allDeterministic(ops) ? 1 : env.scenarios.windowSize;
    for (int k = 0; k < copies; ++k) {
      std::vector<Term*> operands;
      for (TermWrapper* o : ops) operands.push_back(o->scenarioTerm(static_cast<unsigned>(k)));
      w->scenarioTerms.push_back(new C(env.twin.get(), operands));
    }
    env.registerWrapper(w);
  }
  return w;
}

// Builds the variables at `point` and a random term graph over them; the
// graph depends on the seed only, so two builds with one seed line up term
// for term. The score sums the terms that stay defined and bounded.
void buildModel(Env& env, unsigned seed, const std::vector<double>& point) {
  std::mt19937 rng(seed);
  struct Entry {
    TermWrapper* w;
    bool safe;
    double bound;
  };
  std::vector<Entry> pool;
  const auto var = [&](TermWrapper* w, double bound) { pool.push_back({w, true, bound}); };
  var(env.addVariable(0, true, -3.0, 3.0, point[0]), 3);
  var(env.addVariable(0, true, -3.0, 3.0, point[1]), 3);
  var(env.addVariable(1, true, 0.0, 6.0, point[2]), 6);
  var(env.addVariable(1, true, -4.0, 4.0, point[3]), 4);
  var(env.addVariable(2, true, 0.0, 4.0, point[4]), 4);
  var(env.newCategoricalVariable({1, 4, 7, 9}, 0.0, 10.0, point[5]), 9);
  for (int k = 0; k < 3; ++k) var(env.newConvexWeightVariable(3, k, point[6 + k]), 1);
  for (int g = 0; g < 2; ++g) {
    const int first = g == 0 ? kGroup0 : kGroup1, n = g == 0 ? 5 : 4;
    std::vector<long> order;
    for (int k = 0; k < n; ++k) order.push_back(static_cast<long>(point[first + k]));
    const Tarvik_Impl::PermutationGroup group = Tarvik_Impl::buildPermutationGroup(env, n, order, 0.7);
    for (TermWrapper* w : group.positions) var(w, n);
    for (TermWrapper* w : group.inverses) var(w, n);
  }
  if (env.twin) {
    // Scenario data: 8 scenarios, a window of 3.
    test_fixtures::setScenarios(env, 8, 3);
    std::vector<double> reals;
    std::vector<long> integers;
    for (int k = 0; k < 8; ++k) {
      reals.push_back(std::uniform_real_distribution<double>(-2.0, 2.0)(rng));
      integers.push_back(std::uniform_int_distribution<long>(-2, 2)(rng));
    }
    pool.push_back({Tarvik_Impl::randomData(env, reals), true, 2});
    pool.push_back({Tarvik_Impl::randomData(env, integers), true, 2});
  }
  pool.push_back({Tarvik_Impl::makeConstant(&env, Value(2L)), true, 2});
  pool.push_back({Tarvik_Impl::makeConstant(&env, Value(0.5)), true, 1});
  pool.push_back({Tarvik_Impl::makeConstant(&env, Value(true)), true, 1});

  const auto pick = [&]() -> Entry& { return pool[std::uniform_int_distribution<std::size_t>(0, pool.size() - 1)(rng)]; };
  const auto some = [&](int lo, int hi, std::vector<TermWrapper*>& ws, bool& safe, std::vector<double>& bounds) {
    const int n = std::uniform_int_distribution<int>(lo, hi)(rng);
    for (int k = 0; k < n; ++k) {
      const Entry& e = pick();
      ws.push_back(e.w);
      safe = safe && e.safe;
      bounds.push_back(e.bound);
    }
  };
  for (int t = 0; t < 70; ++t) {
    const int family = std::uniform_int_distribution<int>(0, 7)(rng);
    std::vector<TermWrapper*> ws;
    std::vector<double> bounds;
    bool safe = true;
    double bound = 1;
    TermWrapper* made = nullptr;
    if (family <= 2) {
      const int code = std::uniform_int_distribution<int>(0, 19)(rng);
      some(2, 2, ws, safe, bounds);
      made = Tarvik_Impl::binaryOp(code, ws[0], ws[1]);
      const double a = bounds[0], b = bounds[1];
      if (code == 0 || code == 8) bound = a + b;
      else if (code == 9) bound = (a + b) * (a + b);
      else if (code >= 10 && code <= 15) bound = 1;
      else safe = false;
    } else if (family <= 4) {
      const int code = std::uniform_int_distribution<int>(0, 17)(rng);
      some(1, 1, ws, safe, bounds);
      made = Tarvik_Impl::unaryOp(code, ws[0]);
      const double a = bounds[0];
      switch (code) {
        case 0: case 1: case 4: case 5: bound = a; break;
        case 6: case 7: case 8: case 9: bound = a + 1; break;
        case 10: case 11: case 14: case 15: case 16: bound = 1; break;
        case 12: bound = a * a; break;
        default: safe = false;
      }
    } else if (family == 5) {
      some(2, 4, ws, safe, bounds);
      const int which = std::uniform_int_distribution<int>(0, 2)(rng);
      if (which == 0) {
        made = Tarvik_Impl::makeSum(&env, ws);
        bound = 0;
        for (double b : bounds) bound += b;
      } else if (which == 1) {
        made = Tarvik_Impl::makeProduct(&env, ws);
        for (double b : bounds) bound *= b;
      } else {
        made = Tarvik_Impl::makeMin(&env, ws);
        bound = *std::max_element(bounds.begin(), bounds.end());
      }
    } else {
      some(2, 3, ws, safe, bounds);
      made = family == 6 ? logical<Tarvik_Impl::AndTerm>(env, ws) : logical<Tarvik_Impl::OrTerm>(env, ws);
    }
    pool.push_back({made, safe && bound < 1e6, bound});
  }
  std::vector<TermWrapper*> scored;
  for (std::size_t k = 0; k < pool.size(); ++k)
    if (pool[k].safe) scored.push_back(pool[k].w);
  env.search.score = Tarvik_Impl::makeSum(&env, scored);
  env.search.objective = env.search.score;
  env.prepare();
}

// The point that the variables of one side hold.
std::vector<double> pointOf(const Env& env, bool twinSide) {
  std::vector<double> p;
  for (const auto* v : env.variables)
    p.push_back((twinSide ? v->wrapper->scenarioTerms[0] : v->wrapper->term)->current.toDouble());
  return p;
}

// Every group is a permutation and every inverse term holds its item's position.
void expectPermutationsConsistent(const Env& env, bool twinSide) {
  for (std::size_t g = 0; g < env.permutations.permutationPositions.size(); ++g) {
    const auto& positions = env.permutations.permutationPositions[g];
    const long n = static_cast<long>(positions.size());
    std::vector<int> seen(static_cast<std::size_t>(n), 0);
    for (long k = 0; k < n; ++k) {
      const TermWrapper* w = positions[k];
      const long item = (twinSide ? w->scenarioTerms[0] : w->term)->current.toLong();
      ASSERT_GE(item, 0);
      ASSERT_LT(item, n);
      ASSERT_EQ(seen[item]++, 0) << "item " << item << " twice in group " << g;
      const TermWrapper* inv = env.permutations.permutationInverses[g][item];
      ASSERT_EQ((twinSide ? inv->scenarioTerms[0] : inv->term)->current.toLong(), k) << "inverse of item " << item;
    }
  }
}

bool close(double a, double b) { return std::fabs(a - b) <= 1e-7 * std::max({1.0, std::fabs(a), std::fabs(b)}); }

// Every composite of `a` has the value of its counterpart in `b`.
void expectSameValues(const Env& a, const Env& b) {
  ASSERT_EQ(a.composites.size(), b.composites.size());
  for (std::size_t k = 0; k < a.composites.size(); ++k) {
    const auto* x = dynamic_cast<const Term*>(a.composites[k]);
    const auto* y = dynamic_cast<const Term*>(b.composites[k]);
    ASSERT_NE(x, nullptr);
    ASSERT_NE(y, nullptr);
    ASSERT_EQ(x->current.undefined == 1, y->current.undefined == 1)
        << "composite " << k << " (" << typeid(*x).name() << "): " << x->current << " vs " << y->current;
    if (x->current.undefined != 1) {
      ASSERT_TRUE(close(x->current.toDouble(), y->current.toDouble()))
          << "composite " << k << ": " << x->current << " vs " << y->current;
    }
  }
}

// What a move means, on a plain point: set j, then i; a permutation position
// exchanges items with the position that holds the new item.
void referenceSet(const Env& env, std::vector<double>& point, int i, double value) {
  const Variable& r = env.variables[i]->variable;
  if (r.kind != Variable::PermutationPosition) {
    point[i] = Variable::isIntegerKind(r.kind) ? std::round(value) : value;
    return;
  }
  const int first = i - r.position;
  const int n = static_cast<int>(env.permutations.permutationPositions[r.group].size());
  const double item = std::trunc(value);
  for (int k = first; k < first + n; ++k)
    if (point[k] == item) point[k] = point[i];
  point[i] = item;
}

struct Mode {
  const char* name;
  bool stochastic;
  bool full;
};
void PrintTo(const Mode& m, std::ostream* os) { *os << m.name; }

class IncrementalAgreement : public ::testing::TestWithParam<Mode> {};

// Random sequences of one- and two-variable moves (exchanges included) leave
// the environment exactly where a full evaluation of the resulting point,
// and a model built afresh at that point, would be.
TEST_P(IncrementalAgreement, EvaluateChangeMatchesFullEvaluation) {
  const Mode mode = GetParam();
  const bool twinSide = mode.stochastic && mode.full;
  for (unsigned seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(1000 + seed);
    const std::vector<double> start = randomStart(rng);
    Env moved(nullptr, nullptr, mode.stochastic), evaluated(nullptr, nullptr, mode.stochastic);
    buildModel(moved, seed, start);
    buildModel(evaluated, seed, start);
    std::vector<double> expected = start;
    int exchanges = 0;
    for (int step = 1; step <= 300; ++step) {
      const int i = std::uniform_int_distribution<int>(0, kVariables - 1)(rng);
      const double vi = drawValue(moved, i, rng);
      int j = -1;
      double vj = 0.0;
      switch (std::uniform_int_distribution<int>(0, 4)(rng)) {
        case 0: break;
        case 1: j = -2; break;
        case 2: j = i; vj = drawValue(moved, i, rng); break;
        case 3:  // another position of the same group when i is one
          if (i >= kGroup0) {
            const int first = i < kGroup1 ? kGroup0 : kGroup1, n = i < kGroup1 ? 5 : 4;
            j = first + std::uniform_int_distribution<int>(0, n - 1)(rng);
            vj = drawValue(moved, j, rng);
            break;
          }
          [[fallthrough]];
        default:
          j = std::uniform_int_distribution<int>(0, kVariables - 1)(rng);
          vj = drawValue(moved, j, rng);
      }
      if (i >= kGroup0 || j >= kGroup0) ++exchanges;
      const double score = moved.evaluateChange(i, j, mode.full, false, false, vi, vj);
      ASSERT_NO_FATAL_FAILURE(expectPermutationsConsistent(moved, twinSide)) << "step " << step;
      const std::vector<double> point = pointOf(moved, twinSide);
      if (j >= 0) referenceSet(moved, expected, j, vj);
      referenceSet(moved, expected, i, vi);
      ASSERT_EQ(point, expected) << "step " << step << ": move (" << i << ", " << j << ")";
      ASSERT_TRUE(close(score, evaluated.evaluate(point.data(), mode.full, false, false))) << "step " << step;
      if (step % 50 == 0) {
        Env fresh(nullptr, nullptr, mode.stochastic);
        buildModel(fresh, seed, point);
        const Term* freshScore = twinSide ? fresh.search.score->scenarioTerms[0] : fresh.search.score->term;
        ASSERT_TRUE(close(score, freshScore->current.toDouble())) << "step " << step;
        if (twinSide) {
          ASSERT_NO_FATAL_FAILURE(expectSameValues(*moved.twin, *fresh.twin)) << "step " << step;
        } else {
          ASSERT_NO_FATAL_FAILURE(expectSameValues(moved, fresh)) << "step " << step;
          if (mode.stochastic) {
            ASSERT_NO_FATAL_FAILURE(expectSameValues(*moved.twin, *fresh.twin));
          }
        }
        ASSERT_NO_FATAL_FAILURE(expectSameValues(moved, evaluated));
      }
    }
    EXPECT_GT(exchanges, 50);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, IncrementalAgreement,
                         ::testing::Values(Mode{"Deterministic", false, true}, Mode{"TwinWindow", true, true},
                                           Mode{"TwinComplete", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Permutation exchanges ----

struct PermutationFixture {
  Env env{nullptr, nullptr, false};
  Tarvik_Impl::PermutationGroup group;
  PermutationFixture() {
    group = Tarvik_Impl::buildPermutationGroup(env, 4, {}, 0.7);
    env.search.score = Tarvik_Impl::makeConstant(&env, Value(0L));
    env.prepare();
  }
  std::vector<long> positions() const {
    std::vector<long> r;
    for (const TermWrapper* w : group.positions) r.push_back(w->term->current.toLong());
    return r;
  }
  std::vector<long> inverses() const {
    std::vector<long> r;
    for (const TermWrapper* w : group.inverses) r.push_back(w->term->current.toLong());
    return r;
  }
};

TEST(PermutationMove, ExchangesKeepThePermutationAndItsInverse) {
  struct Case {
    const char* name;
    int i, j;
    double vi, vj;
    std::vector<long> positions, inverses;
  };
  const Case cases[] = {
      {"position 0 takes item 2", 0, -1, 2, 0, {2, 1, 0, 3}, {2, 1, 0, 3}},
      {"an item a position holds already", 1, -1, 1, 0, {0, 1, 2, 3}, {0, 1, 2, 3}},
      {"pending exchange, then a second one", 0, 1, 1, 3, {1, 3, 2, 0}, {3, 0, 2, 1}},
      {"one position twice: the second wins", 0, 0, 3, 2, {3, 1, 0, 2}, {2, 1, 3, 0}},
      {"undo then a value the position already has", 0, 1, 1, 0, {1, 0, 2, 3}, {1, 0, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PermutationFixture f;
    f.env.evaluateChange(c.i, c.j, true, false, false, c.vi, c.vj);
    EXPECT_EQ(f.positions(), c.positions);
    EXPECT_EQ(f.inverses(), c.inverses);
  }
}

TEST(PermutationMove, EvaluateRebuildsTheInverse) {
  PermutationFixture f;
  const double point[] = {3, 0, 2, 1};
  f.env.evaluate(point, true, false, false);
  EXPECT_EQ(f.inverses(), (std::vector<long>{1, 3, 2, 0}));
}

// A refused move is refused before anything changes.
TEST(PermutationMove, RefusedMovesChangeNothing) {
  struct Case {
    const char* name;
    int i, j;
    double vi, vj;
  };
  const Case cases[] = {
      {"item beyond the group", 0, -1, 4, 0}, {"negative item", 1, -1, -1, 0},  {"NaN item", 2, -1, NAN, 0},
      {"bad second item", 0, 1, 2, 7},        {"no variable i", 9, -1, 0, 0},   {"no variable j", 0, 4, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PermutationFixture f;
    f.env.evaluateChange(0, -1, true, false, false, 2, 0);
    EXPECT_THROW(f.env.evaluateChange(c.i, c.j, true, false, false, c.vi, c.vj), std::out_of_range);
    EXPECT_EQ(f.positions(), (std::vector<long>{2, 1, 0, 3}));
    EXPECT_EQ(f.inverses(), (std::vector<long>{2, 1, 0, 3}));
    EXPECT_EQ(f.env.dirtyHeap.size(), 0);
  }
}

// A point or a value that puts a position outside its group is refused
// before anything is set: later exchanges index by the items held.
TEST(PermutationMove, PointsOutsideTheGroupAreRefused) {
  PermutationFixture f;
  const double beyond[] = {0, 1, 2, 4}, negative[] = {0, -0.6, 2, 3};
  EXPECT_THROW(f.env.evaluate(beyond, true, false, false), std::out_of_range);
  EXPECT_THROW(f.env.evaluate(negative, true, false, false), std::out_of_range);
  EXPECT_THROW(f.env.setVariable(2, 3.5), std::out_of_range);
  EXPECT_EQ(f.positions(), (std::vector<long>{0, 1, 2, 3}));
  EXPECT_EQ(f.env.dirtyHeap.size(), 0);
  const double rounded[] = {0.4, 2.6, 1.2, 2.2};
  f.env.evaluate(rounded, true, false, false);
  EXPECT_EQ(f.positions(), (std::vector<long>{0, 3, 1, 2}));
  EXPECT_EQ(f.inverses(), (std::vector<long>{0, 2, 3, 1}));
}

TEST(PermutationBuilder, ChecksTheInitialOrderBeforeBuilding) {
  struct Case {
    int n;
    std::vector<long> order;
    const char* message;
  };
  const Case cases[] = {
      {3, {0, 0, 1}, "Permutation initialization fails!\nInitialization does nor define a permutation\n"},
      {3, {0, 3, 1}, "Permutation initialization fails!\nAll values must be between 0 and n-1\n"},
      {3, {0, 1}, "Permutation initialization fails!\nMust specify n values\n"},
  };
  for (const Case& c : cases) {
    Env env(nullptr, nullptr, false);
    try {
      Tarvik_Impl::buildPermutationGroup(env, c.n, c.order, 0.7);
      ADD_FAILURE() << "accepted " << c.message;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_TRUE(env.variables.empty());
    EXPECT_TRUE(env.dataTerms.empty());
    EXPECT_TRUE(env.permutations.permutationPositions.empty());
    EXPECT_EQ(env.permutations.maxPermutationSize, 0);
  }
  Env env(nullptr, nullptr, true);
  const auto g = Tarvik_Impl::buildPermutationGroup(env, 3, {2, 0, 1}, 0.5);
  EXPECT_EQ(g.group, 0);
  EXPECT_EQ(env.permutations.maxPermutationSize, 3);
  EXPECT_EQ(env.variables[2]->variable.position, 2);
  EXPECT_EQ(env.variables[2]->variable.transitionLevel, 0.5);
  // Item 2 stands at position 0.
  EXPECT_EQ(g.inverses[2]->term->current.toLong(), 0);
  EXPECT_EQ(g.inverses[2]->scenarioTerms[0]->current.toLong(), 0);
  EXPECT_EQ(Tarvik_Impl::buildPermutationGroup(env, 1, {}, 0.7).group, -1);
}

// ---- Reading slots and flags ----

struct TwinFixture {
  Env env{nullptr, nullptr, true};
  TermWrapper* x;
  TermWrapper* y;
  TwinFixture() {
    x = env.addVariable(0, true, -10.0, 10.0, 1.0);
    y = env.addVariable(1, true, 0.0, 10.0, 2.0);
    env.search.score = Tarvik_Impl::binaryOp(Tarvik_Impl::Binary::Difference, x, y);
    env.search.objective = env.search.score;
    env.prepare();
  }
};

TEST(EvaluateFlags, WindowEvaluationTouchesOnlyTheTwin) {
  TwinFixture f;
  const double point[] = {5.0, 3.0};
  EXPECT_DOUBLE_EQ(f.env.evaluate(point, true, false, false), 2.0);
  EXPECT_DOUBLE_EQ(f.x->term->current.toDouble(), 1.0);
  EXPECT_DOUBLE_EQ(f.env.objectiveValue(true), 2.0);
  EXPECT_DOUBLE_EQ(f.env.objectiveValue(false), -1.0);
  EXPECT_DOUBLE_EQ(f.env.evaluate(point, false, false, false), 2.0);
  EXPECT_DOUBLE_EQ(f.env.objectiveValue(false), 2.0);
  EXPECT_EQ(f.env.evaluationCount(), 2);  // the twin's own passes read a term: not counted
  EXPECT_TRUE(f.env.isStochastic());
}

TEST(EvaluateFlags, SetVariableWaitsForTheNextEvaluation) {
  TwinFixture f;
  f.env.setVariable(0, 4.0);
  EXPECT_EQ(f.env.dirtyHeap.size(), 1);
  EXPECT_DOUBLE_EQ(f.env.search.score->term->current.toDouble(), -1.0);
  EXPECT_DOUBLE_EQ(f.env.evaluateChange(1, -1, true, false, false, 1.0, 0.0), 3.0);
  EXPECT_THROW(f.env.setVariable(2, 0.0), std::out_of_range);
}

TEST(EvaluateFlags, CheckReadsTheWeightedPenalty) {
  Env env(nullptr, nullptr, false);
  TermWrapper* x = env.addVariable(0, true, -10.0, 10.0, 1.0);
  env.search.score = x;
  env.prepare();
  const double point[] = {2.0};
  EXPECT_DOUBLE_EQ(env.evaluate(point, false, true, true), 2.0);  // no penalty term: unchanged
  auto* penalty = new TermWrapper(&env);
  penalty->term = new Tarvik_Impl::MutableData(&env, 0, Value(1.0));
  env.penalty.weightedPenalty = penalty;
  EXPECT_DOUBLE_EQ(env.evaluate(point, false, true, true), 2.0);
  penalty->term->current.undefined = 1;
  EXPECT_DOUBLE_EQ(env.evaluate(point, false, false, true), 2.0);
  EXPECT_EQ(env.status, 0);
  EXPECT_DOUBLE_EQ(env.evaluate(point, false, true, true), 3.0);
  EXPECT_EQ(env.status, 1);
}

TEST(ReadingSlots, UndefinedObjectiveAndVariable) {
  Env env(nullptr, nullptr, false);
  TermWrapper* x = env.addVariable(0, true, -10.0, 10.0, 1.5);
  env.search.objective = x;
  env.search.minimize = false;
  EXPECT_TRUE(env.isMaximization());
  EXPECT_FALSE(env.isStochastic());
  EXPECT_FALSE(env.isObjectiveInPenalty());
  x->term->current.undefined = 1;
  try {
    env.objectiveValue(true);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("S1: Term value is undefined!\n", 0), 0u);
  }
  EXPECT_EQ(env.status, 1);
  ::testing::internal::CaptureStderr();
  EXPECT_DOUBLE_EQ(env.variableValue(0), 1.5);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "CAREFUL! Term has undefined value!\n");
}

// ---- Reads of every variable ----

// Between reads the environment is given whole points, moves (exchanges
// included) and single values through the interface, in random order: every
// read hands out what variableValue gives, bit for bit. A read follows the
// last one only while every change came through the interface and no
// exchange or twin was involved; a value set from outside counts once the
// environment is told (as at the end of a call), and then the read is whole.
TEST(VariableReads, FollowTheInterfaceAndNothingElse) {
  const auto bitsOf = [](const Env& env, const double* values) {
    std::vector<std::uint64_t> held, read;
    const auto bits = [](double x) {
      std::uint64_t b;
      std::memcpy(&b, &x, sizeof b);
      return b;
    };
    for (std::size_t i = 0; i < env.variables.size(); ++i) {
      held.push_back(bits(env.variables[i]->term()->current.toDouble()));
      read.push_back(bits(values[i]));
    }
    return std::make_pair(held, read);
  };
  for (const bool stochastic : {false, true}) {
    int followed = 0;
    for (unsigned seed = 1; seed <= 8; ++seed) {
      SCOPED_TRACE("seed " + std::to_string(seed) + (stochastic ? " stochastic" : ""));
      std::mt19937 rng(500 + seed);
      Env env(nullptr, nullptr, stochastic);
      buildModel(env, seed, randomStart(rng));
      bool sinceLast = true;
      env.variableValues(sinceLast);
      EXPECT_FALSE(sinceLast);
      bool follows = !stochastic;
      for (int step = 0; step < 200; ++step) {
        const int i = std::uniform_int_distribution<int>(0, kGroup0 - 1)(rng);
        const int what = std::uniform_int_distribution<int>(0, 5)(rng);
        if (what == 0) {
          std::vector<double> p = pointOf(env, false);
          p[i] = drawValue(env, i, rng);
          env.evaluate(p.data(), std::uniform_int_distribution<int>(0, 1)(rng) == 1, false, false);
        } else if (what == 1) {
          env.setVariable(i, drawValue(env, i, rng));
        } else if (what == 2) {
          const int j = std::uniform_int_distribution<int>(0, kGroup0 - 1)(rng);
          env.evaluateChange(i, j, false, false, false, drawValue(env, i, rng), drawValue(env, j, rng));
        } else if (what == 3) {
          const int p = kGroup0 + std::uniform_int_distribution<int>(0, 4)(rng);
          env.evaluateChange(p, -1, false, false, false, std::uniform_int_distribution<int>(0, 4)(rng), 0.0);
          follows = false;
        } else if (what == 4) {
          // Set from outside; the environment learns of it only at the end of a call.
          env.variables[i]->term()->Tarvik_Impl::Term::setValue(Value(drawValue(env, i, rng) + 0.25));
          env.discardCallObjects();
          follows = false;
        } else {
          const double* values = env.variableValues(sinceLast);
          EXPECT_EQ(sinceLast, follows) << "step " << step;
          followed += sinceLast ? 1 : 0;
          const auto [held, read] = bitsOf(env, values);
          ASSERT_EQ(read, held) << "step " << step;
          follows = !stochastic;
        }
      }
    }
    if (!stochastic) {
      EXPECT_GT(followed, 50);
    }
  }
}

// An undefined variable is reported at every read, also at one that would
// otherwise follow the last.
TEST(VariableReads, AnUndefinedVariableIsReportedEveryTime) {
  Env env(nullptr, nullptr, false);
  TermWrapper* x = env.addVariable(0, true, -10.0, 10.0, 1.5);
  env.addVariable(0, true, -10.0, 10.0, 2.5);
  x->term->current.undefined = 1;
  for (int read = 0; read < 2; ++read) {
    ::testing::internal::CaptureStderr();
    bool sinceLast = true;
    const double* values = env.variableValues(sinceLast);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "CAREFUL! Term has undefined value!\n");
    EXPECT_FALSE(sinceLast);
    EXPECT_EQ(values[0], 1.5);
    EXPECT_EQ(values[1], 2.5);
  }
}

// Freezing a variable and installing it again moves it to the end of the
// search order: the next read reads every variable in the new order.
TEST(VariableReads, ANewSearchOrderIsReadWhole) {
  Env env(nullptr, nullptr, false);
  std::vector<TermWrapper*> xs;
  for (int i = 0; i < 4; ++i) xs.push_back(env.addVariable(0, true, -10.0, 10.0, 1.0 + i));
  bool sinceLast = true;
  env.variableValues(sinceLast);
  env.freezeTerm(xs[1]);
  env.reinstallVariable(xs[1]);
  const double* values = env.variableValues(sinceLast);
  EXPECT_FALSE(sinceLast);
  EXPECT_EQ(std::vector<double>(values, values + 4), (std::vector<double>{1.0, 3.0, 4.0, 2.0}));
}

}  // namespace


namespace {

// CPU seconds of this process.
double processSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

}  // namespace

// The search's check of a kept point on exact values pays for what lagged,
// not for a pass over terms no move reaches: 10^5 of them over a frozen
// variable cost the check next to nothing beside an evaluation.
TEST(ExactViolation, CostsWhatLaggedNotTheModelsSize) {
  Env env(nullptr, nullptr, false);
  std::vector<TermWrapper*> squares;
  for (int i = 0; i < 10; ++i) {
    TermWrapper* x = env.addVariable(0, true, -10.0, 10.0, 0.0);
    squares.push_back(Tarvik_Impl::binaryOpConstRight(Tarvik_Impl::Binary::SquaredDifference, x, Value(0.5 * i)));
  }
  TermWrapper* frozen = env.addVariable(0, true, 0.0, 1.0, 0.5);
  for (int k = 0; k < 100000; ++k)
    Tarvik_Impl::binaryOpConstRight(Tarvik_Impl::Binary::Difference, frozen, Value(static_cast<double>(k)));
  // A change below the threshold, left for the check to pass on.
  frozen->term->setValue(Value(0.5 + 9e-9));
  env.freezeTerm(frozen);
  env.search.score = Tarvik_Impl::makeSum(&env, squares);
  env.search.objective = env.search.score;
  env.prepare();

  std::vector<double> a(10, 1.0), b(10, 2.0);
  // The first check passes the lag on to the 10^5 terms, once (tens of
  // milliseconds, more on a loaded machine); what is timed is every check after.
  EXPECT_EQ(env.exactViolation(b.data()), 0.0);
  double evaluating = 0.0, checking = 0.0;
  for (int round = 0; round < 4; ++round) {
    double start = processSeconds();
    for (int k = 0; k < 500; ++k) env.evaluate(k % 2 == 0 ? a.data() : b.data(), false, false, true);
    evaluating += processSeconds() - start;
    start = processSeconds();
    for (int k = 0; k < 500; ++k) EXPECT_EQ(env.exactViolation(k % 2 == 0 ? a.data() : b.data()), 0.0);
    checking += processSeconds() - start;
  }
  double atB = 0.0;
  for (int i = 0; i < 10; ++i) atB += (2.0 - 0.5 * i) * (2.0 - 0.5 * i);
  EXPECT_DOUBLE_EQ(env.objectiveValue(false), atB);
  // A pass over 10^5 terms at every check would cost some hundred
  // evaluations of this model each.
  EXPECT_LT(checking, 10.0 * evaluating + 0.05) << "evaluations " << evaluating << " s, checks " << checking << " s";
}

// A term listed because a change of it was held back, whose later change
// told its parents in full, is not told again at the next check: that would
// hand them the same change twice. One whose parent read the unannounced
// number, and which then went back to the number it had told, is told again.
TEST(ExactViolation, ATermToldInFullIsNotToldAgainAtTheCheck) {
  Env env(nullptr, nullptr, false);
  TermWrapper* x = env.addVariable(0, true, -10.0, 10.0, 1.0);
  TermWrapper* y = env.addVariable(0, true, -10.0, 10.0, 3.0);
  TermWrapper* sum = Tarvik_Impl::makeSum(&env, {x, y});
  auto* parent = dynamic_cast<Tarvik_Impl::Composite*>(sum->term);
  ASSERT_NE(parent, nullptr);
  env.prepare();

  x->term->setValue(Value(1.0 + 5e-9));
  EXPECT_GE(x->term->heldBackSlot, 0);
  EXPECT_TRUE(parent->changedPositions.empty());
  env.propagate();
  x->term->setValue(Value(2.0));
  EXPECT_EQ(parent->changedPositions, std::vector<int>{0});
  env.passOnHeldBack();
  EXPECT_EQ(parent->changedPositions, std::vector<int>{0});
  env.propagate();
  EXPECT_DOUBLE_EQ(sum->term->current.toDouble(), 5.0);

  // The sum reads x's unannounced number when y moves; x then goes back.
  x->term->setValue(Value(2.0 + 5e-9));
  y->term->setValue(Value(4.0));
  env.propagate();
  EXPECT_DOUBLE_EQ(sum->term->current.toDouble(), 6.0 + 5e-9);
  x->term->setValue(Value(2.0));
  EXPECT_GE(x->term->heldBackSlot, 0);
  env.passOnHeldBack();
  EXPECT_EQ(parent->changedPositions, std::vector<int>{0});
  env.propagate();
  EXPECT_DOUBLE_EQ(sum->term->current.toDouble(), 6.0);
}
