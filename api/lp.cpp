// The LP and equation-system terms: their builders on the environment and
// the accessors of their handles.
#include "api/lp.h"

#include <cstddef>

#include "api/handles.h"
#include "api/messages.h"
#include "core/env.h"
#include "core/term_wrapper.h"
#include "terms/structures/eqsystem.h"
#include "terms/structures/lp.h"

namespace Tarvik {

using Tarvik_Impl::FunctionWrapper;
using Tarvik_Impl::MutableData;
using Tarvik_Impl::TermWrapper;

namespace {

// A new wrapper around one output of the term, with the same output of each
// twin copy as its scenario terms. An output of a term over stochastic data
// is not deterministic, so that terms built over it get copies per scenario.
template <class T, class Select>
Term outputTerm(const FunctionWrapper<T>& w, Select select) {
  // The new wrapper holds the selected output of the main term. Only in the twin does it get
  // per-scenario data: the non-deterministic flag is carried over from the source term, and one
  // scenario term is taken from each copy in the order of w.copies. Only then is it registered
  // with the environment.
  Tarvik_Impl::Env* env = w.env;
  auto* out = new TermWrapper(env);
  out->term = select(*w.term);
  if (env->twin) {
    // This only ever lowers the flag. A deterministic source leaves the output's flag as the
    // selected term already has it.
    if (!w.term->deterministic) out->term->deterministic = false;
    // Copy k gives scenario term k, so the scenario terms of every output of one term line up with
    // each other.
    for (const T* copy : w.copies) out->scenarioTerms.push_back(select(*copy));
    env->registerWrapper(out);
  }
  return Term(out);
}

// One new wrapper per output of a list, in list order.
template <class T, class List>
std::vector<Term> outputTerms(const FunctionWrapper<T>& w, List list) {
  // The count comes from the main term's list, and each copy is indexed with the same i. For
  // example, a list of 3 outputs gives 3 Terms, and the k-th of them wraps element k of the main
  // term and element k of every copy.
  const std::size_t size = list(*w.term).size();
  std::vector<Term> terms;
  terms.reserve(size);
  for (std::size_t i = 0; i < size; ++i)
    terms.push_back(outputTerm(w, [&list, i](const T& t) { return list(t)[i]; }));
  return terms;
}

using LPWrapper = FunctionWrapper<Tarvik_Impl::LP>;
using LUFactWrapper = FunctionWrapper<Tarvik_Impl::LUFact>;

// output picks which single MutableData* member of the LP is read. This lets one helper serve
// every single-term row of TARVIK_LP_OUTPUTS, such as solutionStatus or objective.
Term outputsOf(const LPWrapper& w, MutableData* Tarvik_Impl::LP::*output) {
  return outputTerm(w, [output](const Tarvik_Impl::LP& lp) { return lp.*output; });
}

// This is the list form, for members such as columnValues or rowDuals. It gives one Term per
// element, in the order of the member's vector.
std::vector<Term> outputsOf(const LPWrapper& w, std::vector<MutableData*> Tarvik_Impl::LP::*output) {
  // The explicit reference return type stops the lambda from copying the whole vector each time
  // outputTerms takes one element from it.
  return outputTerms(w, [output](const Tarvik_Impl::LP& lp) -> const std::vector<MutableData*>& { return lp.*output; });
}

// r selects one right-hand side, and the result has one Term per entry of solutions[r]. The index
// is not checked here, so callers keep it inside [0, b).
std::vector<Term> solutionOf(const LUFactWrapper& w, int index) {
  const auto r = static_cast<std::size_t>(index);
  return outputTerms(
      w, [r](const Tarvik_Impl::LUFact& system) -> const std::vector<MutableData*>& { return system.solutions[r]; });
}

// The builders with a condition (null: the forms without one). A condition
// given is checked like every other operand: an empty Term is refused.

const char lpWhere[] = "Env::lp";
// These names are passed as where to every impl and own call, so a refused operand reads, for
// example, "Error in Env::equation_system: ...".
const char systemWhere[] = "Env::equation_system";

LP buildLP(const Env& env, const std::vector<Term>& objective, const std::vector<Term>& varBounds,
           const std::vector<Term>& rowBounds, const std::vector<std::vector<Term>>& matrix, bool maximize,
           const Term* condition) {
  Tarvik_Impl::Env& e = env.impl(lpWhere);
  // The condition is resolved before the other operands. The own calls below sit in one argument
  // list, and C++ leaves its evaluation order unspecified, so when several operands are bad, which
  // refusal comes first is not fixed.
  TermWrapper* c = condition == nullptr ? nullptr : env.own(*condition, lpWhere);
  return LP(Tarvik_Impl::lp(e, env.own(objective, lpWhere), env.own(varBounds, lpWhere), env.own(rowBounds, lpWhere),
                            env.own(matrix, lpWhere), maximize, c));
}

EQSystem buildSystem(const Env& env, const std::vector<std::vector<Term>>& matrix,
                     const std::vector<std::vector<Term>>& rhs, const Term* condition) {
  Tarvik_Impl::Env& e = env.impl(systemWhere);
  TermWrapper* c = condition == nullptr ? nullptr : env.own(*condition, systemWhere);
  return EQSystem(Tarvik_Impl::equationSystem(e, env.own(matrix, systemWhere), env.own(rhs, systemWhere), c));
}

// This is the sparse form: nonzero k sits at rows[k] and columns[k]. The index vectors are passed
// on to the core unchanged.
EQSystem buildSystem(const Env& env, const std::vector<Term>& nonzeros, const std::vector<int>& rows,
                     const std::vector<int>& columns, const std::vector<std::vector<Term>>& rhs,
                     const Term* condition) {
  Tarvik_Impl::Env& e = env.impl(systemWhere);
  TermWrapper* c = condition == nullptr ? nullptr : env.own(*condition, systemWhere);
  return EQSystem(
      Tarvik_Impl::equationSystem(e, env.own(nonzeros, systemWhere), rows, columns, env.own(rhs, systemWhere), c));
}

}  // namespace

// ---- Env: the builders ----

LP Env::lp(const std::vector<Term>& objective, const std::vector<Term>& varBounds, const std::vector<Term>& rowBounds,
           const std::vector<std::vector<Term>>& matrix, bool maximize, const Term& condition) {
  // The address of a reference is never null, so these overloads always take the path with a
  // condition.
  return buildLP(*this, objective, varBounds, rowBounds, matrix, maximize, &condition);
}

LP Env::lp(const std::vector<Term>& objective, const std::vector<Term>& varBounds, const std::vector<Term>& rowBounds,
           const std::vector<std::vector<Term>>& matrix, bool maximize) {
  return buildLP(*this, objective, varBounds, rowBounds, matrix, maximize, nullptr);
}

EQSystem Env::equation_system(const std::vector<std::vector<Term>>& matrix, const std::vector<std::vector<Term>>& rhs,
                              const Term& condition) {
  return buildSystem(*this, matrix, rhs, &condition);
}

EQSystem Env::equation_system(const std::vector<std::vector<Term>>& matrix, const std::vector<std::vector<Term>>& rhs) {
  return buildSystem(*this, matrix, rhs, nullptr);
}

EQSystem Env::equation_system(const std::vector<Term>& nonzeros, const std::vector<int>& rows,
                              const std::vector<int>& columns, const std::vector<std::vector<Term>>& rhs,
                              const Term& condition) {
  return buildSystem(*this, nonzeros, rows, columns, rhs, &condition);
}

EQSystem Env::equation_system(const std::vector<Term>& nonzeros, const std::vector<int>& rows,
                              const std::vector<int>& columns, const std::vector<std::vector<Term>>& rhs) {
  return buildSystem(*this, nonzeros, rows, columns, rhs, nullptr);
}

// ---- LP ----

#define TARVIK_DEFINE_LP_OUTPUT_(name, Result, output) \
  Result LP::name() const { return outputsOf(*wrapper("LP::" #name), &Tarvik_Impl::LP::output); }
// This expands to one definition per row of TARVIK_LP_OUTPUTS. The type of the member pointer
// picks the outputsOf overload: get_solution reads columnValues through the list form, and
// get_objective reads objective through the single-term form.
TARVIK_LP_OUTPUTS(TARVIK_DEFINE_LP_OUTPUT_)
#undef TARVIK_DEFINE_LP_OUTPUT_

// ---- EQSystem ----

std::vector<std::vector<Term>> EQSystem::get_solutions() const {
  const LUFactWrapper& w = *wrapper("EQSystem::get_solutions");
  std::vector<std::vector<Term>> solutions;
  solutions.reserve(static_cast<std::size_t>(w.term->b));
  // Each right-hand side gives one inner vector, in index order. When b is 0 the result is empty.
  for (int r = 0; r < w.term->b; ++r) solutions.push_back(solutionOf(w, r));
  return solutions;
}

std::vector<Term> EQSystem::get_solution(int index) const {
  const char* where = "EQSystem::get_solution";
  const LUFactWrapper& w = *wrapper(where);
  // This check is needed because solutionOf indexes solutions without one. For example, with b
  // equal to 2, indices 0 and 1 pass, while -1 or 2 raise "Error in EQSystem::get_solution:
  // right-hand side index out of range!".
  if (index < 0 || index >= w.term->b) messages::failIn(where, messages::rightHandSideIndexOutOfRange);
  return solutionOf(w, index);
}

Term EQSystem::get_solution_status() const {
  return outputTerm(*wrapper("EQSystem::get_solution_status"),
                    [](const Tarvik_Impl::LUFact& system) { return system.status; });
}

}  // namespace Tarvik
