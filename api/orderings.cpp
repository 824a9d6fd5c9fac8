// The environment's sortings, order statistics and CVaR, and the
// accessors of the sorting handle.
#include "api/orderings.h"

#include "api/handles.h"
#include "api/messages.h"
#include "core/env.h"
#include "core/stop_query.h"
#include "terms/indexing/order_statistics.h"
#include "terms/structures/sortings.h"

namespace Tarvik {

using Tarvik_Impl::MutableData;
using Tarvik_Impl::SortingFunction;
using Tarvik_Impl::SortingWrapper;
using Tarvik_Impl::TermWrapper;

namespace {

// Wraps a rank selection's two wrappers as a two-entry list, the value first and the position
// second; ith_value and cvar both return this shape.
std::vector<Term> valueAndPosition(const Tarvik_Impl::RankSelectionWrappers& built) {
  return {Term(built.value), Term(built.position)};
}

// One of a sorting's three output lists.
using OutputList = std::vector<MutableData*> SortingFunction::*;

// A new wrapper around output i of the list, with the same output of every
// twin copy.
Term outputTerm(SortingWrapper* sorting, OutputList list, int i) {
  // The new wrapper reads output i from the sorting itself and, in scenarioTerms, output i of each
  // copy in the order of sorting->copies; it is registered with the environment only when a twin
  // exists.
  Tarvik_Impl::Env* env = sorting->env;
  auto* wrapper = new TermWrapper(env);
  // Both callers keep i within [0, n), outputTerms by its loop and outputTermAt by its range
  // check, so the conversion to size_t cannot wrap.
  const auto at = static_cast<std::size_t>(i);
  wrapper->term = (sorting->term->*list)[at];
  wrapper->scenarioTerms.reserve(sorting->copies.size());
  for (SortingFunction* copy : sorting->copies) wrapper->scenarioTerms.push_back((copy->*list)[at]);
  if (env->twin) env->registerWrapper(wrapper);
  return Term(wrapper);
}

// Each output ticks the poll by one plus the number of copies, the count of outputs the new
// wrapper refers to: with 3 copies and n = 4 the poll gets four ticks of 4.
std::vector<Term> outputTerms(const Sorting& handle, OutputList list, const char* where) {
  SortingWrapper* sorting = handle.wrapper(where);
  return Tarvik_Impl::buildOrRollBack(*sorting->env, [&] {
    Tarvik_Impl::BuildPoll poll;
    std::vector<Term> terms;
    terms.reserve(static_cast<std::size_t>(sorting->term->n));
    for (int i = 0; i < sorting->term->n; ++i) {
      poll.tick(1 + sorting->copies.size());
      terms.push_back(outputTerm(sorting, list, i));
    }
    return terms;
  });
}

Term outputTermAt(const Sorting& handle, OutputList list, int index, const char* where) {
  SortingWrapper* sorting = handle.wrapper(where);
  // The index must lie in [0, n): with n = 5, indexes 0 to 4 pass and 5 or -1 is refused before
  // anything is built.
  if (index < 0 || index >= sorting->term->n)
    messages::failIn(where, messages::sortingIndexOutOfRange(index, sorting->term->n));
  return Tarvik_Impl::buildOrRollBack(*sorting->env, [&] { return outputTerm(sorting, list, index); });
}

// The rank argument as a term or as a constant.
const Term* rankTerm(const Term& index) { return &index; }
// A constant rank has no term, so ith_value takes the constant branch; a term rank passes 0 as a
// constant that is never read.
const Term* rankTerm(long) { return nullptr; }
long rankConstant(const Term&) { return 0; }
long rankConstant(long index) { return index; }

}  // namespace

// int_sorting and float_sorting pass a top number of 0 and false; only partial_sorting forwards
// its own top number and direction.
Sorting Env::sorting(int kind, const std::vector<Term>& terms, int topNumber, bool maximize, const char* where) {
  Tarvik_Impl::Env& e = impl(where);
  // The handles are resolved to wrappers before the builder runs, so a refused handle stops the
  // call before any sorting is made.
  const std::vector<TermWrapper*> wrappers = own(terms, where);
  return Tarvik_Impl::buildOrRollBack(e, [&] {
    return Sorting(
        Tarvik_Impl::makeSorting(e, static_cast<Tarvik_Impl::SortingKind>(kind), wrappers, topNumber, maximize));
  });
}

Sorting Env::int_sorting(const std::vector<Term>& terms) {
  return sorting(static_cast<int>(Tarvik_Impl::SortingKind::integer), terms, 0, false, "Env::int_sorting");
}

Sorting Env::float_sorting(const std::vector<Term>& terms) {
  return sorting(static_cast<int>(Tarvik_Impl::SortingKind::real), terms, 0, false, "Env::float_sorting");
}

Sorting Env::partial_sorting(const std::vector<Term>& terms, int topNumber, bool maximize) {
  return sorting(static_cast<int>(Tarvik_Impl::SortingKind::partial), terms, topNumber, maximize,
                 "Env::partial_sorting");
}

std::vector<Term> Sorting::get() const { return outputTerms(*this, &SortingFunction::values, "Sorting::get"); }

Term Sorting::get(int index) const {
  return outputTermAt(*this, &SortingFunction::values, index, "Sorting::get");
}

// The permutation is the sorting's positions list and its inverse the ranks list;
// get_original_position and get_position read one entry of the same lists.
std::vector<Term> Sorting::get_permutation() const {
  return outputTerms(*this, &SortingFunction::positions, "Sorting::get_permutation");
}

Term Sorting::get_original_position(int index) const {
  return outputTermAt(*this, &SortingFunction::positions, index, "Sorting::get_original_position");
}

std::vector<Term> Sorting::get_permutation_inverse() const {
  return outputTerms(*this, &SortingFunction::ranks, "Sorting::get_permutation_inverse");
}

Term Sorting::get_position(int index) const {
  return outputTermAt(*this, &SortingFunction::ranks, index, "Sorting::get_position");
}

std::vector<Term> Env::ith_value(const Term* index, long constant, const std::vector<Term>& terms, bool largest,
                                 const char* where) {
  Tarvik_Impl::Env& e = impl(where);
  TermWrapper* rank = index != nullptr ? own(*index, where) : nullptr;
  const std::vector<TermWrapper*> wrappers = own(terms, where);
  return Tarvik_Impl::buildOrRollBack(e, [&] {
    // A term rank goes to ithValue and a constant rank to ithValues; both give a value term and a
    // position term.
    if (rank != nullptr) return valueAndPosition(Tarvik_Impl::ithValue(e, rank, wrappers, largest));
    return valueAndPosition(Tarvik_Impl::ithValues(e, constant, wrappers, largest));
  });
}

// Expanded for each rank form (term, long, int) of each order statistic, giving six methods that
// differ only in the rank form and the largest flag.
#define TARVIK_DEFINE_ORDER_STATISTIC_FORM_(Index, name, largest)                       \
  std::vector<Term> Env::name(Index index, const std::vector<Term>& terms) {           \
    return ith_value(rankTerm(index), rankConstant(index), terms, largest, "Env::" #name); \
  }
#define TARVIK_DEFINE_ORDER_STATISTIC_(name, largest) \
  TARVIK_ORDER_INDEX_FORMS(TARVIK_DEFINE_ORDER_STATISTIC_FORM_, name, largest)
TARVIK_ORDER_STATISTICS(TARVIK_DEFINE_ORDER_STATISTIC_)
#undef TARVIK_DEFINE_ORDER_STATISTIC_
#undef TARVIK_DEFINE_ORDER_STATISTIC_FORM_

std::vector<Term> Env::cvar(const std::vector<Term>& terms, const Term& percent, bool maximize) {
  // The percent is a term resolved like the list, and the result is the same value-position pair
  // as an order statistic.
  const char* where = "Env::cvar";
  Tarvik_Impl::Env& e = impl(where);
  const std::vector<TermWrapper*> wrappers = own(terms, where);
  TermWrapper* tail = own(percent, where);
  return Tarvik_Impl::buildOrRollBack(
      e, [&] { return valueAndPosition(Tarvik_Impl::cvar(e, wrappers, tail, maximize)); });
}

}  // namespace Tarvik
