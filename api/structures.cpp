// Permutations, convex combinations and split totals, and their accessors.
#include "api/structures.h"

#include <vector>

#include "api/messages.h"
#include "core/env.h"
#include "terms/structures/convex_combination.h"
#include "terms/structures/permutations.h"

namespace Tarvik {

using Tarvik_Impl::TermWrapper;

namespace {

std::vector<Term> termsOf(const std::vector<TermWrapper*>& list) {
  std::vector<Term> terms;
  terms.reserve(list.size());
  for (TermWrapper* w : list) terms.emplace_back(w);
  return terms;
}

Term termAt(const std::vector<TermWrapper*>& list, int index, const char* where) {
  if (index < 0 || static_cast<std::size_t>(index) >= list.size())
    messages::failIn(where, messages::indexOutOfRange(index, list.size()));
  return Term(list[static_cast<std::size_t>(index)]);
}

std::vector<long> orderOf(const std::vector<int>& init) { return {init.begin(), init.end()}; }

}  // namespace

// ---- Permutations ----

Permutation Env::permutation(int numberOfPositions, double transitionLevel) {
  return Permutation(Tarvik_Impl::permutation(impl("Env::permutation"), numberOfPositions, {}, transitionLevel));
}

Permutation Env::permutation(const std::vector<int>& init, double transitionLevel) {
  return Permutation(Tarvik_Impl::permutation(impl("Env::permutation"), static_cast<int>(init.size()), orderOf(init),
                                              transitionLevel));
}

Permutation Env::permutation(int numberOfPositions, const std::vector<std::vector<int>>& precedences,
                             double transitionLevel) {
  return Permutation(
      Tarvik_Impl::permutation(impl("Env::permutation"), numberOfPositions, {}, precedences, transitionLevel));
}

Permutation Env::permutation(const std::vector<int>& init, const std::vector<std::vector<int>>& precedences,
                             double transitionLevel) {
  return Permutation(Tarvik_Impl::permutation(impl("Env::permutation"), static_cast<int>(init.size()), orderOf(init),
                                              precedences, transitionLevel));
}

std::vector<Term> Permutation::get_permutation() const {
  return termsOf(wrapper("Permutation::get_permutation")->permutation);
}

Term Permutation::get_permutation(int index) const {
  const char* where = "Permutation::get_permutation";
  return termAt(wrapper(where)->permutation, index, where);
}

std::vector<Term> Permutation::get_permutation_inverse() const {
  return termsOf(wrapper("Permutation::get_permutation_inverse")->inverse);
}

Term Permutation::get_permutation_inverse(int index) const {
  const char* where = "Permutation::get_permutation_inverse";
  return termAt(wrapper(where)->inverse, index, where);
}

std::vector<Term> Permutation::get_variables() const {
  return termsOf(wrapper("Permutation::get_variables")->variables);
}

Term Permutation::get_variable(int index) const {
  const char* where = "Permutation::get_variable";
  return termAt(wrapper(where)->variables, index, where);
}

// ---- Convex combinations and split totals ----

ConvexCombination Env::convex_combination(int size) {
  return ConvexCombination(Tarvik_Impl::convexCombination(impl("Env::convex_combination"), size));
}

ConvexCombination Env::convex_combination(const std::vector<double>& init) {
  return ConvexCombination(Tarvik_Impl::convexCombination(impl("Env::convex_combination"), init));
}

ConvexCombination Env::split_total(int size, long total) {
  return ConvexCombination(Tarvik_Impl::splitTotal(impl("Env::split_total"), size, total));
}

ConvexCombination Env::split_total(const std::vector<long>& init, long total) {
  return ConvexCombination(Tarvik_Impl::splitTotal(impl("Env::split_total"), init, total));
}

std::vector<Term> ConvexCombination::get_combination() const {
  return termsOf(wrapper("ConvexCombination::get_combination")->combination);
}

Term ConvexCombination::get_combination(int index) const {
  const char* where = "ConvexCombination::get_combination";
  return termAt(wrapper(where)->combination, index, where);
}

std::vector<Term> ConvexCombination::get_variables() const {
  return termsOf(wrapper("ConvexCombination::get_variables")->variables);
}

Term ConvexCombination::get_variable(int index) const {
  const char* where = "ConvexCombination::get_variable";
  return termAt(wrapper(where)->variables, index, where);
}

}  // namespace Tarvik
