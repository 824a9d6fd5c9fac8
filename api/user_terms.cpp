// The environment's user-defined terms and vectors.
#include "api/user_terms.h"

#include <utility>
#include <vector>

#include "api/handles.h"
#include "api/messages.h"
#include "core/env.h"
#include "terms/aggregates/user_terms.h"

namespace Tarvik {

namespace {

// The vector forms leave empty handles out of the inputs.
std::vector<Term> presentTerms(const std::vector<Term>& terms) {
  // Order is kept: inputs {x, empty, y} give {x, y}. The single-term forms pass their inputs
  // through unfiltered, so an empty handle reaches own() there.
  std::vector<Term> present;
  for (const Term& t : terms)
    if (!t.empty()) present.push_back(t);
  return present;
}

// Gives one Term per returned wrapper, in the engine's order.
std::vector<Term> handlesOf(const std::vector<Tarvik_Impl::TermWrapper*>& wrappers) {
  return {wrappers.begin(), wrappers.end()};
}

}  // namespace

// The environment is resolved in its own statement before the inputs go through own() with where
// and the foreign-terms message.
Term Env::user_defined_term(const std::vector<Term>& inputs, UserEvalTerm& evaluator) {
  constexpr char where[] = "Env::user_defined_term";
  Tarvik_Impl::Env& e = impl(where);
  return Term(Tarvik_Impl::userDefinedTerm(e, own(inputs, where, messages::userDefinedForeignTerms), evaluator));
}

// Runs the same steps as the evaluator form; only the userDefinedTerm overload it calls differs.
Term Env::user_defined_term(const std::vector<Term>& inputs, UserTermFactory& factory) {
  constexpr char where[] = "Env::user_defined_term";
  Tarvik_Impl::Env& e = impl(where);
  return Term(Tarvik_Impl::userDefinedTerm(e, own(inputs, where, messages::userDefinedForeignTerms), factory));
}

// Empty handles are dropped before own() sees the inputs, and size is passed unchanged to the
// engine.
std::vector<Term> Env::user_defined_vector(const std::vector<Term>& inputs, UserEvalVector& evaluator, int size) {
  constexpr char where[] = "Env::user_defined_vector";
  Tarvik_Impl::Env& e = impl(where);
  const auto operands = own(presentTerms(inputs), where, messages::userDefinedForeignTerms);
  return handlesOf(Tarvik_Impl::userDefinedVector(e, operands, evaluator, size));
}

std::vector<Term> Env::user_defined_vector(const std::vector<Term>& inputs, UserVectorFactory& factory, int size) {
  constexpr char where[] = "Env::user_defined_vector";
  Tarvik_Impl::Env& e = impl(where);
  const auto operands = own(presentTerms(inputs), where, messages::userDefinedForeignTerms);
  return handlesOf(Tarvik_Impl::userDefinedVector(e, operands, factory, size));
}

// Takes no operands, so resolving the environment is the only check.
Term Env::user_distribution(UserDistribution& distribution) {
  return Term(Tarvik_Impl::userDistribution(impl("Env::user_distribution"), distribution));
}

std::vector<Term> Env::user_vector_distribution(UserVectorDistribution& distribution) {
  return handlesOf(Tarvik_Impl::userVectorDistribution(impl("Env::user_vector_distribution"), distribution));
}

// The single target goes through the form of own() that takes no message, and the function, taken
// by value, is moved on.
Term Env::aggregate_user_defined(const Term& target, ScenarioFunction function, UserEvalTerm& evaluator) {
  constexpr char where[] = "Env::aggregate_user_defined";
  Tarvik_Impl::Env& e = impl(where);
  return Term(Tarvik_Impl::aggregateUserDefined(e, own(target, where), std::move(function), evaluator));
}

// Unlike the vector forms, this form does not drop empty features, and it passes the stochastic
// foreign-terms message.
Term Env::user_defined_stochastic_term(const std::vector<Term>& features, UserStochTerm& sampler) {
  constexpr char where[] = "Env::user_defined_stochastic_term";
  Tarvik_Impl::Env& e = impl(where);
  const auto operands = own(features, where, messages::userDefinedStochasticForeignTerms);
  return Term(Tarvik_Impl::userDefinedStochasticTerm(e, operands, sampler));
}

// Drops empty features the same way the other vector forms do, while the single stochastic form
// does not.
std::vector<Term> Env::user_defined_stochastic_vector(const std::vector<Term>& features, UserStochVector& sampler,
                                                      int size) {
  constexpr char where[] = "Env::user_defined_stochastic_vector";
  Tarvik_Impl::Env& e = impl(where);
  // The vector form keeps the text of the non-stochastic forms.
  const auto operands = own(presentTerms(features), where, messages::userDefinedForeignTerms);
  // Returns one handle per wrapper that userDefinedStochasticVector returns.
  return handlesOf(Tarvik_Impl::userDefinedStochasticVector(e, operands, sampler, size));
}

}  // namespace Tarvik
