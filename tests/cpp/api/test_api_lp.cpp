// The LP and equation-system handles: what the builders refuse and leave
// untouched, the empty condition, and what the accessors hand out (new
// wrappers over the term's own outputs, with the twin copies' outputs).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "api/handles.h"
#include "api/lp.h"
#include "core/env.h"
#include "core/term_wrapper.h"
#include "fixtures.h"
#include "terms/aggregates/random_data.h"
#include "terms/structures/eqsystem.h"
#include "terms/structures/lp.h"

using test_fixtures::messageOf;
using Tarvik::Term;

namespace {

// Used as the lower bound of the single row, far below any row sum x + y can reach in [0, 3] x [0,
// 3], so only the upper bound 4 constrains the row.
constexpr double inf = 1e20;

// Builds one new constant Term per value in env, in the given order, so two calls with the same
// values give distinct terms.
std::vector<Term> constants(const Tarvik::Env& env, const std::vector<double>& values) {
  std::vector<Term> terms;
  for (double v : values) terms.emplace_back(env, DataStructures::Value(v));
  return terms;
}

// max 2x + 3y with x + y <= 4 and x, y in [0, 3]: x = 1, y = 3, objective 11.
struct SmallLP {
  // columnBounds is flat, lower then upper per variable ({0, 3, 0, 3} for x and y); rowBounds is
  // the single pair for the one row; matrix holds one row of coefficients per row bound pair.
  std::vector<Term> cost, columnBounds, rowBounds;
  std::vector<std::vector<Term>> matrix;
  explicit SmallLP(const Tarvik::Env& env)
      : cost(constants(env, {2, 3})),
        columnBounds(constants(env, {0, 3, 0, 3})),
        rowBounds(constants(env, {-inf, 4})),
        matrix{constants(env, {1, 1})} {}
};

// Counts the environment's owned objects; together with the composites size this shows whether a
// refused call left anything behind.
std::size_t ownedCount(const Tarvik::Env& env) { return env.impl().ownedObjects.size(); }

// Every entry in the table must throw exactly its message and leave both the owned-object list and
// the composite list at their earlier sizes. The checks then move on to an ended foreign
// environment and finally to an ended own environment, each of which has its own message.
TEST(ApiLP, RefusedCallsBuildNothing) {
  Tarvik::Env env;
  Tarvik::Env other;
  const SmallLP p(env);
  const Term foreign(other, DataStructures::Value(1.0));
  // two matches the two variables of SmallLP; three is one short of the four column bounds and one
  // too long for the right-hand side of a 2 x 2 system, so it triggers the size refusals.
  const std::vector<Term> two = constants(env, {1, 1}), three = constants(env, {0, 3, 0});
  // Snapshot taken before any refused call, compared after each one.
  const std::size_t owned = ownedCount(env), composites = env.impl().composites.size();
  const std::string lpError = "Error when creating LP Term\n", eqError = "Error when creating EQSystem Term\n";
  // The LP cases cover bound count, matrix width, a foreign matrix entry, a foreign condition and
  // an empty operand. The equation-system cases cover non-square dense input, right-hand side
  // length, index list lengths, indices 2 and -1 outside [0, 1], a repeated (1, 0) entry, no
  // right-hand side and a foreign entry.
  const std::vector<std::pair<std::string, std::function<void()>>> calls = {
      {lpError + "You must specify lower and upper bound for each variable!\n",
       [&] { env.lp(p.cost, three, p.rowBounds, p.matrix, true); }},
      {lpError + "Matrix does not have the same number of columns as the objective!\n",
       [&] { env.lp(p.cost, p.columnBounds, p.rowBounds, {{two[0]}}, true); }},
      {"Error in Env::lp: Term belongs to another environment!\n",
       [&] { env.lp(p.cost, p.columnBounds, p.rowBounds, {{p.matrix[0][0], foreign}}, true); }},
      {"Error in Env::lp: Term belongs to another environment!\n",
       [&] { env.lp(p.cost, p.columnBounds, p.rowBounds, p.matrix, true, foreign); }},
      {"Error in Env::lp: Term is empty!\n",
       [&] { env.lp({p.cost[0], Term()}, p.columnBounds, p.rowBounds, p.matrix, true); }},
      {eqError + "Matrix is not square!\n", [&] { env.equation_system({two, {two[0]}}, {two}); }},
      {eqError + "Right hand side vectors must match matrix size!\n",
       [&] { env.equation_system({two, two}, {three}); }},
      {eqError + "Must specify row and column indices for each non-zero marix entry!\n",
       [&] { env.equation_system(two, {0, 1}, {0}, {two}); }},
      {eqError + "Row and column indices must lie between 0 and the dimension minus 1!\n",
       [&] { env.equation_system(two, {0, 2}, {0, 1}, {two}); }},
      {eqError + "Row and column indices must lie between 0 and the dimension minus 1!\n",
       [&] { env.equation_system(two, {0, -1}, {0, 1}, {two}); }},
      {eqError + "A matrix entry is listed more than once!\n",
       [&] { env.equation_system(two, {1, 1}, {0, 0}, {two}); }},
      {eqError + "Must provide at least one right-hand-side vector!\n",
       [&] { env.equation_system(two, {0, 1}, {0, 1}, {}); }},
      {"Error in Env::equation_system: Term belongs to another environment!\n",
       [&] { env.equation_system({two, two}, {{two[0], foreign}}); }},
  };
  // messageOf runs the call and hands back the message it threw.
  for (const auto& [message, call] : calls) {
    EXPECT_EQ(messageOf(call), message);
    // Streaming the message labels which table entry failed the count check.
    EXPECT_EQ(ownedCount(env), owned) << message;
    EXPECT_EQ(env.impl().composites.size(), composites) << message;
  }
  // Once other has ended, its term is reported as coming from an ended environment rather than
  // from another one.
  other.end();
  EXPECT_EQ(messageOf([&] { env.equation_system({two, two}, {two}, foreign); }),
            "Error in Env::equation_system: the Term's environment has ended!\n");
  // After env ends, even the valid SmallLP call is refused.
  env.end();
  EXPECT_EQ(messageOf([&] { env.lp(p.cost, p.columnBounds, p.rowBounds, p.matrix, true); }),
            "Error in Env::lp: the environment has ended!\n");
}

// The forms without a condition build none; an empty Term given as the
// condition is refused like any other empty operand, before anything is built.
TEST(ApiLP, AnEmptyConditionIsRefused) {
  Tarvik::Env env;
  const SmallLP p(env);
  // An integer constant used as the condition operand.
  const Term condition(env, DataStructures::Value(1L));
  EXPECT_FALSE(env.lp(p.cost, p.columnBounds, p.rowBounds, p.matrix, true).wrapper()->term->hasCondition);
  const Tarvik_Impl::LP* conditioned = env.lp(p.cost, p.columnBounds, p.rowBounds, p.matrix, true, condition)
                                           .wrapper()->term;
  EXPECT_TRUE(conditioned->hasCondition);
  // The condition is stored as the last operand of the LP term.
  EXPECT_EQ(conditioned->operands.back(), condition.wrapper()->term);
  // diag(2, 4) in both the sparse form (entries at (0, 0) and (1, 1)) and the dense form, so that
  // both equation-system overloads are covered.
  const std::vector<Term> rhs = constants(env, {2, 8});
  const std::vector<Term> diagonal = constants(env, {2, 4});
  const std::vector<std::vector<Term>> matrix = {constants(env, {2, 0}), constants(env, {0, 4})};
  EXPECT_FALSE(env.equation_system(diagonal, {0, 1}, {0, 1}, {rhs}).wrapper()->term->hasCondition);
  EXPECT_FALSE(env.equation_system(matrix, {rhs}).wrapper()->term->hasCondition);

  // Snapshot taken so that the three refusals below can be shown to add no composite.
  const std::size_t composites = env.impl().composites.size();
  EXPECT_EQ(messageOf([&] { env.lp(p.cost, p.columnBounds, p.rowBounds, p.matrix, true, Term()); }),
            "Error in Env::lp: Term is empty!\n");
  EXPECT_EQ(messageOf([&] { env.equation_system(diagonal, {0, 1}, {0, 1}, {rhs}, Term()); }),
            "Error in Env::equation_system: Term is empty!\n");
  EXPECT_EQ(messageOf([&] { env.equation_system(matrix, {rhs}, Term()); }),
            "Error in Env::equation_system: Term is empty!\n");
  EXPECT_EQ(env.impl().composites.size(), composites);
  env.end();
}

// Each call builds new wrappers over the term's own outputs, in list order.
TEST(ApiLP, AccessorsWrapTheTermsOwnOutputs) {
  Tarvik::Env env;
  const SmallLP p(env);
  const Tarvik::LP lp = env.lp(p.cost, p.columnBounds, p.rowBounds, p.matrix, true);
  const Tarvik_Impl::LP* term = lp.wrapper()->term;
  // Two calls give two distinct wrappers, both over the term's single objective output.
  const Term a = lp.get_objective(), b = lp.get_objective();
  EXPECT_NE(a.wrapper(), b.wrapper());
  EXPECT_EQ(a.wrapper()->term, term->objective);
  EXPECT_EQ(b.wrapper()->term, term->objective);
  EXPECT_EQ(lp.get_solution_status().wrapper()->term, term->solutionStatus);
  EXPECT_EQ(lp.get_dual_status().wrapper()->term, term->dualStatus);
  // Pairs each list accessor with the field its wrappers must point at, checked index by index so
  // that list order matters.
  const std::vector<std::pair<std::vector<Term>, std::vector<Tarvik_Impl::MutableData*>>> lists = {
      {lp.get_solution(), term->columnValues},
      {lp.get_column_duals(), term->columnDuals},
      {lp.get_row_duals(), term->rowDuals},
      {lp.get_row_sums(), term->rowActivities},
  };
  for (const auto& [terms, outputs] : lists) {
    ASSERT_EQ(terms.size(), outputs.size());
    for (std::size_t i = 0; i < terms.size(); ++i) EXPECT_EQ(terms[i].wrapper()->term, outputs[i]);
  }
  // The optimum is x = 1, y = 3: 2 * 1 + 3 * 3 = 11.
  EXPECT_DOUBLE_EQ(a.get_value(), 11);
  // In an environment built without the true flag the wrapper carries no scenario terms.
  EXPECT_TRUE(a.wrapper()->scenarioTerms.empty());

  // Right-hand sides [2, 8] and [4, 4] of diag(2, 4).
  const Tarvik::EQSystem system =
      env.equation_system(constants(env, {2, 4}), {0, 1}, {0, 1}, {constants(env, {2, 8}), constants(env, {4, 4})});
  // The handle's term is an LUFact whose solutions are indexed [right-hand side][variable].
  const Tarvik_Impl::LUFact* lu = system.wrapper()->term;
  const std::vector<std::vector<Term>> all = system.get_solutions();
  ASSERT_EQ(all.size(), 2u);
  for (std::size_t r = 0; r < 2; ++r) {
    // get_solution(r) wraps the same outputs as get_solutions()[r], but in its own new wrappers.
    const std::vector<Term> one = system.get_solution(static_cast<int>(r));
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(all[r][i].wrapper()->term, lu->solutions[r][i]);
      EXPECT_EQ(one[i].wrapper()->term, lu->solutions[r][i]);
      EXPECT_NE(one[i].wrapper(), all[r][i].wrapper());
    }
  }
  // The second right-hand side [4, 4] over diag(2, 4) gives x0 = 4 / 2 = 2 and x1 = 4 / 4 = 1.
  EXPECT_DOUBLE_EQ(all[1][0].get_value(), 2);
  EXPECT_EQ(system.get_solution_status().wrapper()->term, lu->status);
  // With two right-hand sides the valid indices are 0 and 1, so both -1 and 2 are refused.
  for (int index : {-1, 2})
    EXPECT_EQ(messageOf([&] { system.get_solution(index); }),
              "Error in EQSystem::get_solution: right-hand side index out of range!\n");
  // After end, accessors on handles that still exist are refused, and a default-constructed LP is
  // refused as empty.
  env.end();
  EXPECT_EQ(messageOf([&] { lp.get_objective(); }), "Error in LP::get_objective: the LP's environment has ended!\n");
  EXPECT_EQ(messageOf([&] { system.get_solutions(); }),
            "Error in EQSystem::get_solutions: the EQSystem's environment has ended!\n");
  EXPECT_EQ(messageOf([&] { Tarvik::LP().get_row_sums(); }), "Error in LP::get_row_sums: LP is empty!\n");
}

// In a stochastic environment each output wrapper gets the same output of
// every twin copy; an output of a term over stochastic data is not
// deterministic.
TEST(ApiLP, AccessorsCarryTheTwinCopiesOutputs) {
  // The true flag makes a stochastic environment whose terms can carry per-scenario copies.
  Tarvik::Env env(true);
  Tarvik_Impl::Env& e = env.impl();
  // Three scenarios are set up; the size checks of 3 below depend on this.
  test_fixtures::setScenarios(e, 3, 3);
  // Random data with one value per scenario: 4, 5 and 6.
  const Term r(Tarvik_Impl::randomData(e, std::vector<double>{4, 5, 6}));
  // max x with x in [0, 10] and x <= r.
  const std::vector<Term> one = constants(env, {1}), bounds = constants(env, {0, 10});
  const Term minusInf(env, DataStructures::Value(-inf));
  // The single row bounds x by r from above, so in scenario i the optimum is x = r = 4 + i.
  const Tarvik::LP varying = env.lp(one, bounds, {minusInf, r}, {one}, true);
  const Term objective = varying.get_objective();
  EXPECT_FALSE(objective.wrapper()->term->deterministic);
  ASSERT_EQ(objective.wrapper()->scenarioTerms.size(), 3u);
  const std::vector<Term> x = varying.get_solution();
  for (unsigned i = 0; i < 3; ++i) {
    // Wrapper scenario term i is copy i's objective, so the per-scenario values come from the twin
    // copies.
    EXPECT_EQ(objective.wrapper()->scenarioTerms[i], varying.wrapper()->copies[i]->objective);
    EXPECT_DOUBLE_EQ(x[0].wrapper()->scenarioTerm(i)->current.toDouble(), 4 + i);
  }
  EXPECT_EQ(objective.get_values(), (std::vector<double>{4, 5, 6}));

  // With the constant 10 as the row bound nothing is stochastic, so the outputs are deterministic
  // and wrap only copy 0.
  const Tarvik::LP fixed = env.lp(one, bounds, {minusInf, bounds[1]}, {one}, true);
  const Term status = fixed.get_solution_status();
  EXPECT_TRUE(status.wrapper()->term->deterministic);
  ASSERT_EQ(status.wrapper()->scenarioTerms.size(), 1u);
  EXPECT_EQ(status.wrapper()->scenarioTerms[0], fixed.wrapper()->copies[0]->solutionStatus);

  // 2x = r gives x = 4 / 2, 5 / 2 and 6 / 2, that is 2, 2.5 and 3.
  const Tarvik::EQSystem system = env.equation_system({constants(env, {2})}, {{r}});
  const std::vector<Term> solution = system.get_solution(0);
  EXPECT_FALSE(solution[0].wrapper()->term->deterministic);
  EXPECT_EQ(solution[0].get_values(), (std::vector<double>{2, 2.5, 3}));
  // The status also depends on r, so it carries one scenario term per scenario.
  EXPECT_EQ(system.get_solution_status().wrapper()->scenarioTerms.size(), 3u);
  env.end();
}

}  // namespace
