// The equation-system term: known sparse and dense systems, singular systems,
// how much work a change costs (analyses, factorisations, solves), the
// condition, and the builders' checks.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/env.h"
#include "core/messages.h"
#include "fixtures.h"
#include "terms/aggregates/random_data.h"
#include "terms/messages.h"
#include "terms/structures/eqsystem.h"

namespace {

using DataStructures::Value;
using Tarvik_Impl::Env;
using Tarvik_Impl::LUFact;
using Tarvik_Impl::MutableData;
using Tarvik_Impl::Term;
using Tarvik_Impl::TermWrapper;
using test_fixtures::dataWrapper;
using test_fixtures::messageOf;
using test_fixtures::setScenarios;
namespace messages = Tarvik_Impl::messages;

using Matrix = std::vector<std::vector<double>>;

// A system as data terms: matrix operands (listed entries or n n), the
// right-hand sides, then the condition when given.
struct System {
  std::vector<MutableData*> data;
  LUFact* term = nullptr;
  void set(int position, const Value& v) { data[static_cast<std::size_t>(position)]->setValue(v); }
};

System build(Env& env, const std::vector<double>& matrix, const Matrix& rhs, bool sparse,
             const std::vector<int>& rows = {}, const std::vector<int>& columns = {},
             const Value* condition = nullptr) {
  System s;
  auto add = [&](const Value& v) { s.data.push_back(new MutableData(&env, 0, v)); };
  for (double v : matrix) add(Value(v));
  for (const auto& r : rhs)
    for (double v : r) add(Value(v));
  if (condition != nullptr) add(*condition);
  const int n = sparse ? (rhs.empty() ? 0 : static_cast<int>(rhs[0].size())) : [&] {
    int d = 0;
    while (d * d < static_cast<int>(matrix.size())) ++d;
    return d;
  }();
  s.term = new LUFact(&env, {s.data.begin(), s.data.end()}, n, static_cast<int>(rhs.size()), condition != nullptr,
                      sparse, rows, columns);
  return s;
}

long statusOf(const LUFact* t) { return t->status->current.toLong(); }

Matrix solutionsOf(const LUFact* t) {
  Matrix m;
  for (const auto& list : t->solutions) {
    m.emplace_back();
    for (const MutableData* d : list) m.back().push_back(d->current.toDouble());
  }
  return m;
}

void expectSolutions(const LUFact* t, const Matrix& expected, const std::string& what) {
  const Matrix actual = solutionsOf(t);
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (std::size_t r = 0; r < actual.size(); ++r) {
    ASSERT_EQ(actual[r].size(), expected[r].size()) << what;
    for (std::size_t i = 0; i < actual[r].size(); ++i) EXPECT_NEAR(actual[r][i], expected[r][i], 1e-9) << what;
  }
}

TEST(EQSystem, KnownSystemsInBothForms) {
  struct Case {
    const char* name;
    bool sparse;
    std::vector<double> matrix;
    std::vector<int> rows, columns;
    Matrix rhs, expected;
  };
  const std::vector<Case> cases = {
      {"dense diagonal", false, {2, 0, 0, 4}, {}, {}, {{2, 8}}, {{1, 2}}},
      // 2x + y = 5, x + 3y = 10: x = 1, y = 3; second rhs 3, 4: x = 1, y = 1.
      {"dense two rhs", false, {2, 1, 1, 3}, {}, {}, {{5, 10}, {3, 4}}, {{1, 3}, {1, 1}}},
      {"sparse identity", true, {1, 1}, {0, 1}, {0, 1}, {{3, 4}, {5, 6}}, {{3, 4}, {5, 6}}},
      // x + 2z = 7, 3y = 6, x + z = 4 (entries listed out of order): x = 1, y = 2, z = 3.
      {"sparse 3x3", true, {3, 1, 2, 1, 1}, {1, 0, 0, 2, 2}, {1, 0, 2, 0, 2}, {{7, 6, 4}}, {{1, 2, 3}}},
      {"dense without rhs", false, {1, 2, 3, 4}, {}, {}, {}, {}},
      // The empty system is solved in both forms.
      {"dense empty", false, {}, {}, {}, {}, {}},
      {"sparse empty", true, {}, {}, {}, {{}}, {{}}},
  };
  for (const Case& c : cases) {
    Env env(nullptr, nullptr, false);
    const System s = build(env, c.matrix, c.rhs, c.sparse, c.rows, c.columns);
    EXPECT_EQ(statusOf(s.term), LUFact::solved) << c.name;
    expectSolutions(s.term, c.expected, c.name);
    for (const auto& list : s.term->solutions)
      for (const MutableData* d : list) EXPECT_EQ(d->level, s.term->level + 1) << c.name;
  }
}

// A singular system reports 0 and leaves the last solutions in place; a
// sparse system without entries is all-zero, not the dense form.
TEST(EQSystem, SingularSystemsKeepTheLastSolutions) {
  struct Case {
    const char* name;
    bool sparse;
    std::vector<double> matrix;
    std::vector<int> rows, columns;
    int entry;      // set to `value` to make the matrix singular
    double value;
  };
  const std::vector<Case> cases = {
      // [[1, 2], [2, 4]] from [[1, 2], [2, 5]].
      {"dense", false, {1, 2, 2, 5}, {}, {}, 3, 4},
      {"sparse", true, {1, 2, 2, 5}, {0, 0, 1, 1}, {0, 1, 0, 1}, 3, 4},
      {"sparse zero column", true, {1, 2}, {0, 1}, {0, 1}, 1, 0},
  };
  for (const Case& c : cases) {
    Env env(nullptr, nullptr, false);
    System s = build(env, c.matrix, {{1, 2}}, c.sparse, c.rows, c.columns);
    env.prepare();
    ASSERT_EQ(statusOf(s.term), LUFact::solved) << c.name;
    const Matrix before = solutionsOf(s.term);
    s.set(c.entry, Value(c.value));
    env.propagate();
    EXPECT_EQ(statusOf(s.term), LUFact::singular) << c.name;
    expectSolutions(s.term, before, c.name);
    // A right-hand-side change alone does not refactorise; still singular.
    const long factorisations = s.term->factorisations;
    s.set(static_cast<int>(c.matrix.size()), Value(9.0));
    env.propagate();
    EXPECT_EQ(statusOf(s.term), LUFact::singular) << c.name;
    EXPECT_EQ(s.term->factorisations, factorisations) << c.name;
  }

  Env env(nullptr, nullptr, false);
  const System empty = build(env, {}, {{3, 4}}, true);
  EXPECT_EQ(statusOf(empty.term), LUFact::singular);
  expectSolutions(empty.term, {{0, 0}}, "no entries");
}

TEST(EQSystem, SparseWorkFollowsWhatChanged) {
  Env env(nullptr, nullptr, false);
  // [[2, 1], [0, 4]] with rhs [3, 4] and [5, 8]; operands 0..2 entries, 3..6 rhs.
  System s = build(env, {2, 1, 4}, {{3, 4}, {5, 8}}, true, {0, 0, 1}, {0, 1, 1});
  env.prepare();
  expectSolutions(s.term, {{1, 1}, {1.5, 2}}, "initial");
  EXPECT_EQ(s.term->analyses, 1);
  EXPECT_EQ(s.term->factorisations, 1);

  // One component of the second rhs: one solve, nothing factorised.
  long solves = s.term->solves;
  s.set(6, Value(4.0));
  env.propagate();
  EXPECT_EQ(s.term->factorisations, 1);
  EXPECT_EQ(s.term->solves, solves + 1);
  expectSolutions(s.term, {{1, 1}, {2, 1}}, "rhs");

  // A non-zero entry turning another non-zero value: refactorise, no analysis.
  solves = s.term->solves;
  s.set(0, Value(1.0));
  env.propagate();
  EXPECT_EQ(s.term->analyses, 1);
  EXPECT_EQ(s.term->factorisations, 2);
  EXPECT_EQ(s.term->solves, solves + 2);
  expectSolutions(s.term, {{2, 1}, {4, 1}}, "value");

  // Zero and back: a new analysis each time.
  s.set(1, Value(0.0));
  env.propagate();
  EXPECT_EQ(s.term->analyses, 2);
  expectSolutions(s.term, {{3, 1}, {5, 1}}, "to zero");
  s.set(1, Value(2L));
  env.propagate();
  EXPECT_EQ(s.term->analyses, 3);
  EXPECT_EQ(s.term->factorisations, 4);
  expectSolutions(s.term, {{1, 1}, {3, 1}}, "from zero");
  EXPECT_EQ(statusOf(s.term), LUFact::solved);
}

TEST(EQSystem, DenseWorkFollowsWhatChanged) {
  Env env(nullptr, nullptr, false);
  System s = build(env, {2, 0, 0, 4}, {{2, 8}, {4, 4}}, false);
  env.prepare();
  EXPECT_EQ(s.term->factorisations, 1);
  long solves = s.term->solves;
  s.set(4, Value(6.0));
  env.propagate();
  EXPECT_EQ(s.term->factorisations, 1);
  EXPECT_EQ(s.term->solves, solves + 1);
  expectSolutions(s.term, {{3, 2}, {2, 1}}, "rhs");
  solves = s.term->solves;
  s.set(1, Value(4.0));  // [[2, 4], [0, 4]]
  env.propagate();
  EXPECT_EQ(s.term->factorisations, 2);
  EXPECT_EQ(s.term->solves, solves + 2);
  expectSolutions(s.term, {{-1, 2}, {0, 1}}, "matrix");
}

// Any number serves as the condition, read by the value's truth rule; while
// it is false changes wait, and the first true evaluation solves them.
TEST(EQSystem, ConditionHoldsWorkBackWithoutThrowing) {
  for (const bool sparse : {false, true}) {
    Env env(nullptr, nullptr, false);
    const Value on(2L);
    System s = sparse ? build(env, {2, 4}, {{2, 8}}, true, {0, 1}, {0, 1}, &on)
                      : build(env, {2, 0, 0, 4}, {{2, 8}}, false, {}, {}, &on);
    const int condition = static_cast<int>(s.data.size()) - 1;
    env.prepare();
    EXPECT_EQ(statusOf(s.term), LUFact::solved);
    const long factorisations = s.term->factorisations, solves = s.term->solves;

    s.set(condition, Value(0L));
    s.set(0, Value(1.0));
    s.set(condition - 1, Value(4.0));
    EXPECT_NO_THROW(env.propagate());
    EXPECT_EQ(statusOf(s.term), LUFact::notSolved);
    EXPECT_EQ(s.term->factorisations, factorisations);
    EXPECT_EQ(s.term->solves, solves);
    expectSolutions(s.term, {{1, 2}}, "held");

    s.set(condition, Value(0.5));
    env.propagate();
    EXPECT_EQ(statusOf(s.term), LUFact::solved);
    EXPECT_EQ(s.term->factorisations, factorisations + 1);
    expectSolutions(s.term, {{2, 1}}, "released");
  }
}

TEST(EQSystemBuilder, ChecksRefuseBeforeAnythingIsBuilt) {
  Env env(nullptr, nullptr, false);
  std::vector<TermWrapper*> w;
  for (int i = 0; i < 9; ++i) w.push_back(dataWrapper(env, Value(1.0)));
  auto take = [&](int count) { return std::vector<TermWrapper*>(w.begin(), w.begin() + count); };
  auto* empty = new TermWrapper(&env);
  using Lists = std::vector<std::vector<TermWrapper*>>;
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"index count", [&] { equationSystem(env, take(2), {0, 1}, {0}, Lists{take(2)}, nullptr); },
       messages::eqSystemIndexCount},
      {"no rhs", [&] { equationSystem(env, take(2), {0, 1}, {0, 1}, Lists{}, nullptr); },
       messages::eqSystemNoRightHandSide},
      {"rhs lengths", [&] { equationSystem(env, take(2), {0, 1}, {0, 1}, Lists{take(2), take(3)}, nullptr); },
       messages::eqSystemRightHandSideLengths},
      {"row out of range", [&] { equationSystem(env, take(2), {0, 2}, {0, 1}, Lists{take(2)}, nullptr); },
       messages::eqSystemIndexRange},
      {"negative column", [&] { equationSystem(env, take(2), {0, 1}, {0, -1}, Lists{take(2)}, nullptr); },
       messages::eqSystemIndexRange},
      {"entry twice", [&] { equationSystem(env, take(3), {0, 1, 0}, {1, 1, 1}, Lists{take(2)}, nullptr); },
       messages::eqSystemDuplicateEntry},
      {"not square", [&] { equationSystem(env, Lists{take(2), take(3)}, Lists{take(2)}, nullptr); },
       messages::eqSystemNotSquare},
      {"rhs size", [&] { equationSystem(env, Lists{take(2), take(2)}, Lists{take(3)}, nullptr); },
       messages::eqSystemRightHandSideSize},
      {"empty operand", [&] { equationSystem(env, Lists{{empty}}, Lists{take(1)}, nullptr); },
       messages::emptyTerm},
  };
  for (const Case& c : cases) {
    const std::size_t composites = env.composites.size(), owned = env.ownedObjects.size(),
                      data = env.dataTerms.size();
    EXPECT_EQ(messageOf(c.call), c.message) << c.name;
    EXPECT_EQ(env.composites.size(), composites) << c.name;
    EXPECT_EQ(env.ownedObjects.size(), owned) << c.name;
    EXPECT_EQ(env.dataTerms.size(), data) << c.name;
  }
  // The term itself refuses a wrong operand count and bad indices.
  std::vector<Term*> three;
  for (int i = 0; i < 3; ++i) three.push_back(w[static_cast<std::size_t>(i)]->term);
  EXPECT_EQ(messageOf([&] { new LUFact(&env, three, 1, 1, false, false); }), messages::eqSystemOperandCount);
  EXPECT_EQ(messageOf([&] { new LUFact(&env, three, 1, 1, false, true, {0, 1}, {0, 0}); }),
            messages::eqSystemIndexRange);
}

TEST(EQSystemBuilder, BuildsBothFormsOverTheWrappedOperands) {
  Env env(nullptr, nullptr, false);
  auto d = [&](double v) { return dataWrapper(env, Value(v)); };
  TermWrapper* condition = d(1);
  auto* dense = equationSystem(env, {{d(2), d(0)}, {d(0), d(4)}}, {{d(2), d(8)}}, condition);
  EXPECT_EQ(env.ownedObjects.back(), dense);
  EXPECT_EQ(dense->env, &env);
  EXPECT_FALSE(dense->term->sparse);
  EXPECT_TRUE(dense->term->hasCondition);
  EXPECT_EQ(dense->term->operands.back(), condition->term);
  expectSolutions(dense->term, {{1, 2}}, "dense");

  auto* sparse = equationSystem(env, {d(2), d(4)}, {1, 0}, {1, 0}, {{d(8), d(2)}}, nullptr);
  EXPECT_TRUE(sparse->term->sparse);
  EXPECT_TRUE(sparse->copies.empty());
  expectSolutions(sparse->term, {{2, 1}}, "sparse");
}

}  // namespace

namespace {

// In a stochastic environment the twin gets one copy over deterministic
// data, else one per active scenario over that scenario's values.
TEST(EQSystemBuilder, TwinCopiesFollowTheDataNotTheCondition) {
  Env env(nullptr, nullptr, true);
  const int scenarios = 3;
  setScenarios(env, scenarios, scenarios);
  auto d = [&](double v) { return dataWrapper(env, Value(v)); };
  TermWrapper* stochasticCondition = Tarvik_Impl::randomData(env, std::vector<double>{1, 1, 0});

  auto* fixed = equationSystem(env, {{d(2)}}, {{d(4)}}, stochasticCondition);
  ASSERT_EQ(fixed->copies.size(), 1u);
  EXPECT_EQ(fixed->copies[0]->env, env.twin.get());
  expectSolutions(fixed->copies[0], {{2}}, "fixed");

  TermWrapper* r = Tarvik_Impl::randomData(env, std::vector<double>{4, 6, 8});
  auto* varying = equationSystem(env, {d(2)}, {0}, {0}, {{r}}, nullptr);
  ASSERT_EQ(varying->copies.size(), 3u);
  for (int i = 0; i < scenarios; ++i) {
    const LUFact* copy = varying->copies[static_cast<std::size_t>(i)];
    EXPECT_EQ(copy->operands[1], r->scenarioTerm(static_cast<unsigned>(i)));
    EXPECT_EQ(copy->rows, std::vector<int>{0});
    expectSolutions(copy, {{2.0 + i}}, "varying");
  }
}

// NaN and infinite data neither throw nor crash, and the system solves again
// once the entry is finite.
TEST(EQSystem, NonFiniteDataDoNotThrow) {
  for (const bool sparse : {false, true}) {
    for (const double bad : {std::nan(""), HUGE_VAL}) {
      Env env(nullptr, nullptr, false);
      System s =
          sparse ? build(env, {2, 4}, {{2, 8}}, true, {0, 1}, {0, 1}) : build(env, {2, 0, 0, 4}, {{2, 8}}, false);
      env.prepare();
      s.set(0, Value(bad));
      EXPECT_NO_THROW(env.propagate());
      const long status = statusOf(s.term);
      // A NaN is never reported as solved.
      if (std::isnan(bad))
        EXPECT_EQ(status, LUFact::singular);
      else
        EXPECT_TRUE(status == LUFact::singular || status == LUFact::solved) << status;
      s.set(0, Value(2.0));
      env.propagate();
      EXPECT_EQ(statusOf(s.term), LUFact::solved);
      expectSolutions(s.term, {{1, 2}}, "recovered");
    }
    // An undefined entry (a domain error upstream) counts as NaN, not as the
    // number it happens to hold.
    Env env(nullptr, nullptr, false);
    System s = sparse ? build(env, {2, 4}, {{2, 8}}, true, {0, 1}, {0, 1}) : build(env, {2, 0, 0, 4}, {{2, 8}}, false);
    env.prepare();
    s.set(0, test_fixtures::undefinedValue(Value(2.0)));
    env.propagate();
    EXPECT_EQ(statusOf(s.term), LUFact::singular);
    expectSolutions(s.term, {{1, 2}}, "kept");
  }
  // A non-finite right-hand side is not solved: its last solution stays, the
  // other right-hand sides are solved, and it is solved once it is finite.
  for (const bool sparse : {false, true}) {
    for (const Value& bad : {Value(std::nan("")), Value(HUGE_VAL), test_fixtures::undefinedValue(Value(2.0))}) {
      Env env(nullptr, nullptr, false);
      System s = sparse ? build(env, {2, 4}, {{2, 8}, {4, 4}}, true, {0, 1}, {0, 1})
                        : build(env, {2, 0, 0, 4}, {{2, 8}, {4, 4}}, false);
      env.prepare();
      const int first = sparse ? 2 : 4;  // the first right-hand side's first entry
      s.set(first, bad);
      s.set(first + 3, Value(8.0));
      env.propagate();
      EXPECT_EQ(statusOf(s.term), LUFact::singular) << bad;
      expectSolutions(s.term, {{1, 2}, {2, 2}}, "first kept");
      // A change elsewhere leaves it unsolved.
      s.set(first + 3, Value(4.0));
      env.propagate();
      EXPECT_EQ(statusOf(s.term), LUFact::singular) << bad;
      expectSolutions(s.term, {{1, 2}, {2, 1}}, "first kept");
      s.set(first, Value(4.0));
      env.propagate();
      EXPECT_EQ(statusOf(s.term), LUFact::solved) << bad;
      expectSolutions(s.term, {{2, 2}, {2, 1}}, "recovered");
    }
  }
}

}  // namespace
