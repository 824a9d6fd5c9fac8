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

// Wraps each wrapper pointer in a Term handle, keeping list order. An empty list gives an empty
// vector. Reserving first means the vector is allocated once.
std::vector<Term> termsOf(const std::vector<TermWrapper*>& list) {
  std::vector<Term> terms;
  terms.reserve(list.size());
  for (TermWrapper* w : list) terms.emplace_back(w);
  return terms;
}

// Both ends are tested before the cast. A negative index cast to size_t would otherwise become a
// huge value that passes as a position. For example, -1 or 3 against a list of 3 reaches
// messages::failIn, which is given the accessor's name.
Term termAt(const std::vector<TermWrapper*>& list, int index, const char* where) {
  if (index < 0 || static_cast<std::size_t>(index) >= list.size())
    messages::failIn(where, messages::indexOutOfRange(index, list.size()));
  return Term(list[static_cast<std::size_t>(index)]);
}

// Widens each int position to long for the builder, keeping the order: {2, 0, 1} becomes {2L, 0L,
// 1L}.
std::vector<long> orderOf(const std::vector<int>& init) { return {init.begin(), init.end()}; }

// ---- Permutations ----

// Builds, with the handle, so that a failure part-way leaves the environment as it was.
template <class Handle, class Build>
Handle built(Tarvik_Impl::Env& env, Build build) {
  // The handle is constructed inside the lambda, so making the handle is also covered by
  // buildOrRollBack.
  return Tarvik_Impl::buildOrRollBack(env, [&] { return Handle(build()); });
}

}  // namespace

// The empty braces pass no starting order, so only the count of positions is given.
Permutation Env::permutation(int numberOfPositions, double transitionLevel) {
  Tarvik_Impl::Env& e = impl("Env::permutation");
  return built<Permutation>(e, [&] { return Tarvik_Impl::permutation(e, numberOfPositions, {}, transitionLevel); });
}

// The size of init gives the number of positions: {2, 0, 1} builds a permutation of 3.
Permutation Env::permutation(const std::vector<int>& init, double transitionLevel) {
  Tarvik_Impl::Env& e = impl("Env::permutation");
  return built<Permutation>(
      e, [&] { return Tarvik_Impl::permutation(e, static_cast<int>(init.size()), orderOf(init), transitionLevel); });
}

Permutation Env::permutation(int numberOfPositions, const std::vector<std::vector<int>>& precedences,
                             double transitionLevel) {
  Tarvik_Impl::Env& e = impl("Env::permutation");
  return built<Permutation>(
      e, [&] { return Tarvik_Impl::permutation(e, numberOfPositions, {}, precedences, transitionLevel); });
}

Permutation Env::permutation(const std::vector<int>& init, const std::vector<std::vector<int>>& precedences,
                             double transitionLevel) {
  Tarvik_Impl::Env& e = impl("Env::permutation");
  return built<Permutation>(e, [&] {
    return Tarvik_Impl::permutation(e, static_cast<int>(init.size()), orderOf(init), precedences, transitionLevel);
  });
}

// wrapper is given the method's name so that a refused handle reports it.
std::vector<Term> Permutation::get_permutation() const {
  return termsOf(wrapper("Permutation::get_permutation")->permutation);
}

Term Permutation::get_permutation(int index) const {
  // The name is held once, so the handle check and the index check report the same method.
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
  // impl is fetched before building, and the same reference is captured for the builder.
  Tarvik_Impl::Env& e = impl("Env::convex_combination");
  return built<ConvexCombination>(e, [&] { return Tarvik_Impl::convexCombination(e, size); });
}

ConvexCombination Env::convex_combination(const std::vector<double>& init) {
  Tarvik_Impl::Env& e = impl("Env::convex_combination");
  return built<ConvexCombination>(e, [&] { return Tarvik_Impl::convexCombination(e, init); });
}

// Builds the same ConvexCombination handle type as convex_combination, with the total handed to
// splitTotal.
ConvexCombination Env::split_total(int size, long total) {
  Tarvik_Impl::Env& e = impl("Env::split_total");
  return built<ConvexCombination>(e, [&] { return Tarvik_Impl::splitTotal(e, size, total); });
}

// The initial parts and the total go unchanged to splitTotal.
ConvexCombination Env::split_total(const std::vector<long>& init, long total) {
  Tarvik_Impl::Env& e = impl("Env::split_total");
  return built<ConvexCombination>(e, [&] { return Tarvik_Impl::splitTotal(e, init, total); });
}

std::vector<Term> ConvexCombination::get_combination() const {
  return termsOf(wrapper("ConvexCombination::get_combination")->combination);
}

// Checks the handle, then the index against the combination's length.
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
