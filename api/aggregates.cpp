// The aggregates over lists of terms.
#include "api/aggregates.h"

#include <iostream>
#include <vector>

#include "api/handles.h"
#include "api/messages.h"
#include "core/codes.h"
#include "core/collection_builders.h"
#include "core/env.h"
#include "terms/aggregates/aggregates.h"
#include "terms/messages.h"

namespace Tarvik {

using Tarvik_Impl::TermWrapper;

Term Env::aggregate(int code, const std::vector<Term>& terms) { return aggregateOf(code, terms, "Env::aggregate"); }

Term Env::aggregateOf(int code, const std::vector<Term>& terms, const char* where) {
  Tarvik_Impl::Env& e = impl(where);
  if (code < 0 || code > static_cast<int>(ArgMin)) Tarvik_Impl::unknownAggregatorCode(code);
  if (terms.empty()) {
    // Written where the process writes, not to Python's stream: std::endl flushes it.
    std::cout << messages::emptyAggregateWarning(code) << std::endl;
    return Term(Tarvik_Impl::emptyAggregateTerm(&e, code));
  }
  std::vector<TermWrapper*> wrappers;
  wrappers.reserve(terms.size());
  for (const Term& term : terms) {
    TermWrapper* wrapper = term.wrapper(where);
    if (term.environmentId() != environmentId_) messages::fail(messages::aggregateOnForeignTerms);
    wrappers.push_back(wrapper);
  }
  return Term(Tarvik_Impl::wrapAggregate(e, code, wrappers));
}

#define TARVIK_DEFINE_AGGREGATE_(name, code, phrase) \
  Term Env::name(const std::vector<Term>& terms) { return aggregateOf(code, terms, "Env::" #name); }
TARVIK_AGGREGATES(TARVIK_DEFINE_AGGREGATE_)
#undef TARVIK_DEFINE_AGGREGATE_

}  // namespace Tarvik
