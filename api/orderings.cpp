// The environment's order statistics and CVaR.
#include "api/orderings.h"

#include "api/handles.h"
#include "core/env.h"
#include "terms/indexing/order_statistics.h"

namespace Tarvik {

using Tarvik_Impl::TermWrapper;

namespace {

std::vector<Term> valueAndPosition(const Tarvik_Impl::RankSelectionWrappers& built) {
  return {Term(built.value), Term(built.position)};
}

// The rank argument as a term or as a constant.
const Term* rankTerm(const Term& index) { return &index; }
const Term* rankTerm(long) { return nullptr; }
long rankConstant(const Term&) { return 0; }
long rankConstant(long index) { return index; }

}  // namespace

std::vector<Term> Env::ith_value(const Term* index, long constant, const std::vector<Term>& terms, bool largest,
                                 const char* where) {
  Tarvik_Impl::Env& e = impl(where);
  TermWrapper* rank = index != nullptr ? own(*index, where) : nullptr;
  const std::vector<TermWrapper*> wrappers = own(terms, where);
  if (rank != nullptr) return valueAndPosition(Tarvik_Impl::ithValue(e, rank, wrappers, largest));
  return valueAndPosition(Tarvik_Impl::ithValues(e, constant, wrappers, largest));
}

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
  const char* where = "Env::cvar";
  Tarvik_Impl::Env& e = impl(where);
  const std::vector<TermWrapper*> wrappers = own(terms, where);
  return valueAndPosition(Tarvik_Impl::cvar(e, wrappers, own(percent, where), maximize));
}

}  // namespace Tarvik
