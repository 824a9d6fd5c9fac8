/*
 * Checks the lifecycle and validation of Env, Term and Constraint handles. Every refused call
 * raises with a message naming the method, such as "Error in Env::enforce", and a reason. A
 * ModelSize snapshot taken through sizeOf, compared before and after, shows that a refusal left
 * the model's collections unchanged. Freezing removes variables from the installed list,
 * unfreezing appends them again, and both refuse whole lists when any entry is invalid.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "api/handles.h"
#include "core/env.h"
#include "core/variables.h"
#include "fixtures.h"

using test_fixtures::messageOf;
using Tarvik::Constraint;
using Tarvik::Term;

namespace {

// What a refused call must leave untouched.
struct ModelSize {
  // These counts come from composites, data terms, owned objects, installed variables and posted
  // constraints.
  std::size_t composites, data, owned, variables, constraints;
  bool operator==(const ModelSize& o) const {
    return composites == o.composites && data == o.data && owned == o.owned && variables == o.variables &&
           constraints == o.constraints;
  }
};

ModelSize sizeOf(const Tarvik::Env& env) {
  const Tarvik_Impl::Env& e = env.impl();
  return {e.composites.size(), e.dataTerms.size(), e.ownedObjects.size(), e.variableTerms.size(),
          e.posted.constraints.size()};
}

// A fresh Env is unoptimized and empty. Its coordination IDs are -1 and 0, and it has no twin. The
// version string is exactly 30 characters long.
TEST(ApiLifecycle, FreshEnvironment) {
  Tarvik::Env env;
  EXPECT_EQ(env.version(), "Quindarel Tarvik Version 2.2.0");
  EXPECT_EQ(env.version().size(), 30u);
  EXPECT_EQ(env.get_status(), Tarvik::unoptimized);
  EXPECT_EQ(env.get_number_variables(), 0);
  EXPECT_EQ(env.get_number_constraints(), 0);
  EXPECT_EQ(env.impl().coordination.processID, -1);
  EXPECT_EQ(env.impl().coordination.runID, 0);
  EXPECT_FALSE(env.impl().twin);
  env.end();
}

// Env(0, 1, true) sets processID 0 and runID 1 and, being stochastic, creates a twin. The twin
// keeps the default IDs -1 and 0.
TEST(ApiLifecycle, CoordinatedAndStochasticConstruction) {
  Tarvik::Env env(0, 1, true);
  ASSERT_TRUE(env.impl().twin);
  EXPECT_EQ(env.impl().coordination.processID, 0);
  EXPECT_EQ(env.impl().coordination.runID, 1);
  EXPECT_EQ(env.impl().twin->coordination.processID, -1);
  EXPECT_EQ(env.impl().twin->coordination.runID, 0);
  env.end();
}

// Every handle of an ended environment raises instead of reading freed memory.
TEST(ApiLifecycle, EveryHandleOfAnEndedEnvironmentRaises) {
  Tarvik::Env env;
  Tarvik::Env other;
  Term x = env.continuous(0, 10);
  Term y = other.continuous(0, 10);
  Constraint c = env.leq(x, 5);
  // The copy shares the same implementation, so ending env also ends it for the copy.
  Tarvik::Env copy = env;
  env.end();
  EXPECT_TRUE(env.empty());

  // The method name comes before these suffixes. Terms and constraints report their own
  // environment's end, even when they are passed to a live one.
  const std::string envEnded = ": the environment has ended!\n";
  const std::string termEnded = ": the Term's environment has ended!\n";
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"ended handle", [&] { env.continuous(0, 1); }, "Error in Env::continuous" + envEnded},
      {"copy of the handle", [&] { copy.get_number_variables(); }, "Error in Env::get_number_variables" + envEnded},
      {"version on a copy", [&] { copy.version(); }, "Error in Env::version" + envEnded},
      {"term value", [&] { x.get_value(); }, "Error in Term::get_value" + termEnded},
      {"term status", [&] { x.status_ok(); }, "Error in Term::status_ok" + termEnded},
      {"operator", [&] { (void)(x + 1); }, "Error in Term::operator+" + termEnded},
      {"operator, right side", [&] { (void)(y * x); }, "Error in Term::operator*" + termEnded},
      {"unary", [&] { x.not_(); }, "Error in Term::not_" + termEnded},
      {"term in a live environment", [&] { other.enforce_leq(x, 3); }, "Error in Env::enforce_leq" + termEnded},
      {"constraint in a live environment", [&] { other.enforce(c); },
       "Error in Env::enforce: the Constraint's environment has ended!\n"},
      {"report of a live environment", [&] { other.set_report(1.0, {x}, {"x"}); },
       "Error in Env::set_report" + termEnded},
  };
  for (const Case& k : cases) EXPECT_EQ(messageOf(k.call), k.expected) << k.name;

  // The other environment is untouched; ending the copy or the empty handle again is harmless.
  EXPECT_EQ(y.get_value(), 0.0);
  // A second end on an already ended handle, whether the copy or env itself, does not raise.
  copy.end();
  env.end();
  EXPECT_TRUE(copy.empty());
  other.end();
  // Once other has ended too, its term raises like every other handle.
  EXPECT_EQ(messageOf([&] { y.get_value(); }), "Error in Term::get_value" + termEnded);
}

// An empty Term() or Constraint() raises wherever a term or constraint is needed.
TEST(ApiHandles, EmptyHandlesRaise) {
  Tarvik::Env env;
  Term t = env.continuous(0, 10);
  Term none;
  Constraint noConstraint;
  const ModelSize before = sizeOf(env);

  struct Case {
    std::function<void()> call;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {[&] { (void)(none + t); }, "Error in Term::operator+: Term is empty!\n"},
      {[&] { (void)(t - none); }, "Error in Term::operator-: Term is empty!\n"},
      {[&] { (void)(none * 3); }, "Error in Term::operator*: Term is empty!\n"},
      {[&] { (void)(5.0 <= none); }, "Error in Term::operator<=: Term is empty!\n"},
      {[&] { (void)-none; }, "Error in Term::operator-: Term is empty!\n"},
      {[&] { none.not_(); }, "Error in Term::not_: Term is empty!\n"},
      {[&] { none.get_value(); }, "Error in Term::get_value: Term is empty!\n"},
      {[&] { none.is_deterministic(); }, "Error in Term::is_deterministic: Term is empty!\n"},
      {[&] { env.enforce_leq(t, none); }, "Error in Env::enforce_leq: Term is empty!\n"},
      {[&] { env.geq(none, 2L); }, "Error in Env::geq: Term is empty!\n"},
      {[&] { env.freeze_terms({t, none}); }, "Error in Env::freeze_terms: Term is empty!\n"},
      {[&] { env.set_report(1.0, {none}, {"n"}); }, "Error in Env::set_report: Term is empty!\n"},
      {[&] { env.enforce(noConstraint); }, "Error in Env::enforce: Constraint is empty!\n"},
      {[&] { env.unenforce(noConstraint); }, "Error in Env::unenforce: Constraint is empty!\n"},
      {[&] { env.and_({env.leq(t, 1), noConstraint}); }, "Error in Env::and_: Constraint is empty!\n"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(messageOf(cases[i].call), cases[i].expected) << i;
  // The one constraint object built inside the and_ case is all that was added.
  ModelSize after = sizeOf(env);
  EXPECT_EQ(after.constraints, before.constraints);
  EXPECT_EQ(after.variables, before.variables);
  // t came first in freeze_terms, yet it was not frozen, so the list was rejected as a whole.
  EXPECT_EQ(env.impl().choice.frozenVariables.size(), 0u);
  env.end();
}

TEST(ApiHandles, TermsOfAnotherEnvironment) {
  Tarvik::Env a;
  Tarvik::Env b;
  Term x = a.continuous(0, 10);
  Term y = b.continuous(0, 10);
  Constraint own = a.leq(x, 1);
  Constraint foreign = b.leq(y, 1);
  const ModelSize before = sizeOf(a);
  // The foreign term is found before any constraint is built or posted.
  EXPECT_EQ(messageOf([&] { a.enforce_leq(x, y); }), "Error in Env::enforce_leq: Term belongs to another environment!\n");
  // A list is checked whole before anything is done with its first entries.
  EXPECT_EQ(messageOf([&] { a.freeze_terms({x, y}); }),
            "Error in Env::freeze_terms: Term belongs to another environment!\n");
  EXPECT_EQ(messageOf([&] { a.and_({own, foreign}); }),
            "Error in Env::and_: Constraint belongs to another environment!\n");
  // The constant must not be built before the foreign term is found.
  EXPECT_EQ(messageOf([&] { a.leq(3, y); }), "Error in Env::leq: Term belongs to another environment!\n");
  EXPECT_EQ(messageOf([&] { a.freeze_term(y); }), "Error in Env::freeze_term: Term belongs to another environment!\n");
  EXPECT_EQ(messageOf([&] { a.enforce(foreign); }),
            "Error in Env::enforce: Constraint belongs to another environment!\n");
  EXPECT_TRUE(sizeOf(a) == before);
  EXPECT_EQ(a.impl().choice.frozenVariables.size(), 0u);
  // Operators on terms from different environments use this message instead of one that names a
  // method. They too add nothing to a.
  EXPECT_EQ(messageOf([&] { (void)(x + y); }),
            "Created operator on two terms that do not belong to the same enviornment.\n");
  EXPECT_EQ(messageOf([&] { (void)(x ^ y); }),
            "Created operator on two terms that do not belong to the same enviornment.\n");
  EXPECT_TRUE(sizeOf(a) == before);
  a.end();
  b.end();
}

TEST(ApiHandles, ConstantTermThroughTheConstructor) {
  Tarvik::Env env;
  // The Value keeps its long type. get_value reports it as the double 7.0.
  Term c(env, DataStructures::Value(7L));
  EXPECT_EQ(c.get_value(), 7.0);
  EXPECT_TRUE(c.wrapper()->term->current.isLong());
  env.end();
}

TEST(ApiFreezing, VariablesLeaveAndReturn) {
  Tarvik::Env env;
  Term x = env.continuous(0, 10, 4);
  Term y = env.ordinal(0, 10);
  env.categorical(0, 3);
  EXPECT_EQ(env.get_number_variables(), 3);
  env.freeze_term(x);
  EXPECT_EQ(env.get_number_variables(), 2);
  // Freezing an already frozen variable raises, and so does unfreezing an installed one.
  EXPECT_EQ(messageOf([&] { env.freeze_term(x); }), "You cannot freeze the same variable multiple times!");
  EXPECT_EQ(messageOf([&] { env.unfreeze_term(y); }), "Cannot reinstall variable that is currently installed!");
  env.unfreeze_term(x);
  EXPECT_EQ(env.get_number_variables(), 3);
  // Back at the end of the list (and of the solution file).
  EXPECT_EQ(static_cast<Tarvik_Impl::Term*>(env.impl().variableTerms.back()), x.wrapper()->term);
  EXPECT_EQ(x.get_value(), 4.0);
  env.end();
}

// A refused list changes nothing, even when its first entries were fine.
TEST(ApiFreezing, RefusedListsChangeNothing) {
  Tarvik::Env env;
  Term x = env.continuous(0, 10);
  Term y = env.continuous(0, 10);
  // The second x makes the whole list fail, so neither x nor y is frozen and the count stays 2.
  EXPECT_EQ(messageOf([&] { env.freeze_terms({x, y, x}); }), "You cannot freeze the same variable multiple times!");
  EXPECT_EQ(env.get_number_variables(), 2);
  env.freeze_terms({x, y});
  EXPECT_EQ(env.get_number_variables(), 0);
  // The repeated y makes the list fail, and no variable is reinstalled.
  EXPECT_EQ(messageOf([&] { env.unfreeze_terms({y, x, y}); }),
            "Cannot reinstall variable that is currently installed!");
  EXPECT_EQ(env.get_number_variables(), 0);
  env.unfreeze_terms({y, x});
  EXPECT_EQ(env.get_number_variables(), 2);
  // Variables are reinstalled in list order, so y comes before x.
  EXPECT_EQ(static_cast<Tarvik_Impl::Term*>(env.impl().variableTerms[0]), y.wrapper()->term);
  env.end();
}

TEST(ApiFreezing, FrozenCompositeKeepsItsValue) {
  Tarvik::Env env;
  Term x = env.continuous(0, 10, 1);
  Term s = x + 1;
  // s = 1 + 1 = 2 when frozen, and this value is held while frozen even after x changes to 5.
  env.freeze_term(s);
  auto* v = static_cast<Tarvik_Impl::VariableTerm*>(x.wrapper()->term);
  env.impl().prepare();
  v->setValue(5.0);
  env.impl().propagate();
  EXPECT_EQ(s.get_value(), 2.0);
  env.unfreeze_term(s);
  // Unfreezing recomputes s from the current x: 5 + 1 = 6.
  EXPECT_EQ(s.get_value(), 6.0);
  env.end();
}

}  // namespace
