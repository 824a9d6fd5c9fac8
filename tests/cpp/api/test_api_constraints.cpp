/*
 * Checks how relation builders, and_/or_, posting and infeasibility terms behave. Each Constraint
 * handle wraps a term whose current value is its violation, which is zero exactly when the
 * relation holds at the current values. Number overloads wrap the constant as a term on the side
 * where it was written. enforce and unenforce maintain the posted list and its names, and a
 * stochastic operand is refused before any object is created.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/handles.h"
#include "core/binary.h"
#include "core/collection_builders.h"
#include "core/collections.h"
#include "core/data_terms.h"
#include "core/env.h"
#include "core/variables.h"
#include "fixtures.h"
#include "terms/aggregates/random_data.h"

using test_fixtures::messageOf;
using Tarvik::Constraint;
using Tarvik::Term;

namespace {

// The result is meaningful only after a propagation. Creating a constraint from current values is
// enough, as the tests show.
double violation(const Constraint& c) { return c.wrapper()->term->current.toDouble(); }

// prepare must come before setValue and propagate after it, or dependent terms and violations keep
// their old values. The cast assumes the handle wraps a VariableTerm.
void setValue(Tarvik::Env& env, const Term& variable, double x) {
  env.impl().prepare();
  static_cast<Tarvik_Impl::VariableTerm*>(variable.wrapper()->term)->setValue(x);
  env.impl().propagate();
}

// Relation code by comparison method, with the violation at a few points.
TEST(ApiConstraints, ComparisonObjects) {
  Tarvik::Env env;
  Term t = env.continuous(0, 10, 3);
  Term u = env.continuous(0, 10, 3);
  struct Case {
    const char* name;
    Constraint c;
    bool holdsAtEqual;  // t == u == 3
    bool holdsBelow;    // t = 3 - 1e-7, u = 3
  };
  const std::vector<Case> cases = {
      {"leq", env.leq(t, u), true, true},  {"lt", env.lt(t, u), false, false}, {"geq", env.geq(t, u), true, false},
      {"gt", env.gt(t, u), false, false},  {"eq", env.eq(t, u), true, true},   {"neq", env.neq(t, u), false, true},
  };
  for (const Case& k : cases) EXPECT_EQ(violation(k.c) == 0.0, k.holdsAtEqual) << k.name;
  // At t = u = 3, neq reports exactly 3.0 and lt at least 3.0.
  EXPECT_EQ(violation(cases[5].c), 3.0);
  EXPECT_GE(violation(cases[1].c), 3.0);
  // With a gap of 1e-7, eq still holds and lt still fails, so small gaps count as equal.
  setValue(env, t, 3 - 1e-7);
  for (const Case& k : cases) EXPECT_EQ(violation(k.c) == 0.0, k.holdsBelow) << k.name;
  env.end();
}

// The constant keeps its side and its type in every form; nothing is posted.
TEST(ApiConstraints, NumberFormsKeepSideAndType) {
  Tarvik::Env env;
  Term t = env.continuous(0, 10, 4);
  struct Case {
    const char* name;
    // A factory is used so that each constraint is built, and checked, inside the loop.
    std::function<Constraint()> make;
    bool constantLeft;
    bool doubleConstant;
  };
  // int and long constants become long values. float and double constants become double values.
  const std::vector<Case> cases = {
      {"leq(t, 5L)", [&] { return env.leq(t, 5L); }, false, false},
      {"leq(5L, t)", [&] { return env.leq(5L, t); }, true, false},
      {"leq(t, 5)", [&] { return env.leq(t, 5); }, false, false},
      {"leq(5, t)", [&] { return env.leq(5, t); }, true, false},
      {"leq(t, 5.0)", [&] { return env.leq(t, 5.0); }, false, true},
      {"leq(5.0, t)", [&] { return env.leq(5.0, t); }, true, true},
      {"leq(t, 5.0f)", [&] { return env.leq(t, 5.0f); }, false, true},
      {"leq(5.0f, t)", [&] { return env.leq(5.0f, t); }, true, true},
  };
  for (const Case& k : cases) {
    Constraint c = k.make();
    // Every form becomes a Binary ViolationLeq, where operands[0] is the left side.
    auto* b = dynamic_cast<Tarvik_Impl::Binary*>(c.wrapper()->term);
    ASSERT_NE(b, nullptr) << k.name;
    EXPECT_EQ(b->op, Tarvik_Impl::Binary::ViolationLeq) << k.name;
    const Tarvik_Impl::Term* constant = b->operands[k.constantLeft ? 0 : 1];
    EXPECT_EQ(b->operands[k.constantLeft ? 1 : 0], t.wrapper()->term) << k.name;
    EXPECT_EQ(constant->current.isDouble(), k.doubleConstant) << k.name;
    EXPECT_EQ(constant->current.toDouble(), 5.0) << k.name;
    // t = 4: t <= 5 holds, 5 <= t does not.
    EXPECT_EQ(violation(c) == 0.0, !k.constantLeft) << k.name;
  }
  // Building constraints never posts them.
  EXPECT_EQ(env.get_number_constraints(), 0);
  env.end();
}

TEST(ApiConstraints, AndOr) {
  Tarvik::Env env;
  Term t = env.continuous(0, 10, 4);
  Constraint holds = env.leq(t, 5);
  Constraint fails = env.geq(t, 6);
  EXPECT_EQ(violation(env.and_({holds, holds})), 0.0);
  EXPECT_GT(violation(env.and_({holds, fails})), 0.0);
  EXPECT_EQ(violation(env.or_({holds, fails})), 0.0);
  EXPECT_GT(violation(env.or_({fails, fails})), 0.0);
  // and_ builds a Sum of violations and or_ a MinTerm, so a conjunction is zero only when all its
  // parts are zero, and a disjunction when any part is.
  EXPECT_NE(dynamic_cast<Tarvik_Impl::Sum*>(env.and_({holds}).wrapper()->term), nullptr);
  EXPECT_NE(dynamic_cast<Tarvik_Impl::MinTerm*>(env.or_({holds}).wrapper()->term), nullptr);
  // Nested, and over nothing: an empty conjunction holds, an empty disjunction is undefined.
  EXPECT_EQ(violation(env.or_({env.and_({holds, fails}), holds})), 0.0);
  EXPECT_EQ(violation(env.and_(std::vector<Tarvik::Constraint>{})), 0.0);
  EXPECT_EQ(env.or_(std::vector<Tarvik::Constraint>{}).wrapper()->term->current.undefined, 1);
  env.end();
}

TEST(ApiConstraints, PostingNamesAndWithdrawal) {
  Tarvik::Env env;
  Term t = env.continuous(0, 10, 4);
  // This is a reference, so it reflects every later posting.
  const auto& names = env.impl().posted.constraintNames;
  // Unnamed postings are named by the list size at posting time, so the third posting is named
  // "2".
  env.enforce_leq(t, 5);
  env.enforce_geq(t, 1.5, "lower");
  env.enforce_neq(3, t);
  EXPECT_EQ(names, (std::vector<std::string>{"0", "lower", "2"}));

  Tarvik::Env env2;
  Term x = env2.ordinal(0, 10);
  Constraint a = env2.leq(x, 3);
  Constraint b = env2.leq(x, 4);
  env2.enforce(a);
  env2.enforce(b);
  env2.unenforce(a);
  EXPECT_EQ(env2.impl().posted.constraintNames, (std::vector<std::string>{"1"}));
  EXPECT_EQ(env2.impl().posted.constraints[0], b.wrapper());
  // The list held only b, so a is named "1" again, and names can repeat.
  env2.enforce(a);
  EXPECT_EQ(env2.impl().posted.constraintNames, (std::vector<std::string>{"1", "1"}));
  // Twice posted counts twice; one withdrawal removes one; an unposted one changes nothing.
  env2.enforce(b, "again");
  EXPECT_EQ(env2.get_number_constraints(), 3);
  env2.unenforce(b);
  EXPECT_EQ(env2.get_number_constraints(), 2);
  env2.unenforce(env2.leq(x, 9));
  EXPECT_EQ(env2.get_number_constraints(), 2);
  // The last entry took the withdrawn one's place.
  EXPECT_EQ(env2.impl().posted.constraintNames, (std::vector<std::string>{"again", "1"}));
  EXPECT_EQ(env2.impl().posted.constraints, (std::vector<Tarvik_Impl::TermWrapper*>{b.wrapper(), a.wrapper()}));
  env.end();
  env2.end();
}

// With nothing posted, the total violation is 0 and the fulfilled flag is 1.
TEST(ApiConstraints, InfeasibilityTerms) {
  Tarvik::Env env;
  Term t = env.continuous(0, 10, 2);
  EXPECT_EQ(env.infeasbility().get_value(), 0.0);
  EXPECT_EQ(env.fulfills_all_constraints_posted_so_far().get_value(), 1.0);
  env.enforce_leq(t, 5);
  env.enforce_geq(t, 3, "too low");
  Term total = env.infeasbility();
  Term fulfilled = env.fulfills_all_constraints_posted_so_far();
  EXPECT_GE(total.get_value(), 3.0);
  EXPECT_EQ(fulfilled.get_value(), 0.0);
  // Later postings do not change a term built before them.
  env.enforce_leq(t, 0);
  // At t = 4 both original postings hold, so the earlier terms read 0 and 1. New terms include t
  // <= 0 and fail.
  setValue(env, t, 4);
  EXPECT_EQ(total.get_value(), 0.0);
  EXPECT_EQ(fulfilled.get_value(), 1.0);
  EXPECT_GE(env.infeasbility().get_value(), 3.0);
  EXPECT_EQ(env.fulfills_all_constraints_posted_so_far().get_value(), 0.0);
  env.end();
}

// A stochastic operand is refused before anything is built.
TEST(ApiConstraints, StochasticOperandsRefused) {
  Tarvik::Env env(true);
  Tarvik_Impl::Env& e = env.impl();
  test_fixtures::setScenarios(e, 4, 4);
  // One value per scenario makes s stochastic.
  Term s(Tarvik_Impl::randomData(e, std::vector<double>{1, 2, 3, 4}));
  Term x = env.continuous(0, 10);
  Constraint det = env.leq(x, 1);
  // This is built directly through makeSum, bypassing the API check, so and_ and or_ can be shown
  // refusing it.
  Constraint stochastic(Tarvik_Impl::makeSum(&e, {s.wrapper()}));
  const std::size_t owned = e.ownedObjects.size();
  const std::size_t data = e.dataTerms.size();
  const std::string refused = "Constraint arguments must be deterministic! Please aggregate first.";
  EXPECT_EQ(messageOf([&] { env.enforce_eq(s, 2.5); }), refused);
  EXPECT_EQ(messageOf([&] { env.enforce_leq(x, s); }), refused);
  EXPECT_EQ(messageOf([&] { env.lt(3L, s); }), refused);
  EXPECT_EQ(messageOf([&] { env.and_({det, stochastic}); }),
            "Error in Env::and_: All constraints must be deterministc!\n");
  EXPECT_EQ(messageOf([&] { env.or_({stochastic}); }), "Error in Env::or_: All constraints must be deterministc!\n");
  // Neither owned objects nor data terms grew, so the constant 2.5 was never created.
  EXPECT_EQ(e.ownedObjects.size(), owned);
  EXPECT_EQ(e.dataTerms.size(), data);
  EXPECT_EQ(env.get_number_constraints(), 0);
  // A deterministic relation in a stochastic environment has one copy in the twin.
  env.enforce_leq(x, 3);
  EXPECT_EQ(e.posted.constraints.back()->scenarioTerms.size(), 1u);
  env.end();
}

}  // namespace
