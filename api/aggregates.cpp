// The aggregates over lists of terms.
#include "api/aggregates.h"

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "api/conditions.h"
#include "api/handles.h"
#include "api/messages.h"
#include "core/codes.h"
#include "core/collection_builders.h"
#include "core/env.h"
#include "terms/aggregates/aggregates.h"
#include "terms/messages.h"
#include "terms/structures/conditions.h"
#include "terms/structures/partitions.h"

namespace Tarvik {

using Tarvik_Impl::TermWrapper;

// The generic entry point passes its own name as the where text, so any failure raised inside
// aggregateOf names Env::aggregate.
Term Env::aggregate(int code, const std::vector<Term>& terms) { return aggregateOf(code, terms, "Env::aggregate"); }

// The code check and the empty case come first. Then every operand is resolved and checked, and
// only after that does anything get built, so a refused operand leaves the environment unchanged.
// The named aggregates such as Env::sum reach this method through the macro below, each with its
// own where text.
Term Env::aggregateOf(int code, const std::vector<Term>& terms, const char* where) {
  Tarvik_Impl::Env& e = impl(where);
  // Valid codes lie in [0, ArgMin]. For example, -1 or ArgMin + 1 is handed to
  // unknownAggregatorCode.
  if (code < 0 || code > static_cast<int>(ArgMin)) Tarvik_Impl::unknownAggregatorCode(code);
  // An empty list prints the warning and returns the empty aggregate of this code without looking
  // at any operand, but impl has already been called above.
  if (terms.empty()) {
    // Written where the process writes, not to Python's stream: std::endl flushes it.
    std::cout << messages::emptyAggregateWarning(code) << std::endl;
    return Term(Tarvik_Impl::emptyAggregateTerm(&e, code));
  }
  // All wrappers are gathered before the build, so a foreign term found late in the list still
  // fails before any term exists.
  std::vector<TermWrapper*> wrappers;
  wrappers.reserve(terms.size());
  for (const Term& term : terms) {
    // wrapper runs before the environment check, so an empty handle raises from wrapper with this
    // method's where text rather than with the foreign-term message.
    TermWrapper* wrapper = term.wrapper(where);
    if (term.environmentId() != environmentId_) messages::fail(messages::aggregateOnForeignTerms);
    wrappers.push_back(wrapper);
  }
  // The term is built inside buildOrRollBack, as every builder in these files is.
  return Tarvik_Impl::buildOrRollBack(e, [&] { return Term(Tarvik_Impl::wrapAggregate(e, code, wrappers)); });
}

// Given one conditional form's parameter list and argument list, each in parentheses, this defines
// that overload of the row's conditional method (for example sum_if) as a forward to the matching
// aggregate_if with the row's code. The docstring argument is not used here.
#define TARVIK_DEFINE_CONDITIONAL_(parameters, arguments, doc, conditional, code) \
  Term Env::conditional(const std::vector<Term>& terms, TARVIK_UNWRAP_ parameters) {  \
    return aggregate_if(code, terms, TARVIK_UNWRAP_ arguments);                       \
  }
// Each row yields the plain method, whose where text is "Env::" plus its name, followed by the
// five conditional overloads. For example, the sum row defines Env::sum and five Env::sum_if
// overloads.
#define TARVIK_DEFINE_AGGREGATE_(name, code, phrase, conditional)                                     \
  Term Env::name(const std::vector<Term>& terms) { return aggregateOf(code, terms, "Env::" #name); } \
  TARVIK_CONDITIONAL_FORMS(TARVIK_DEFINE_CONDITIONAL_, conditional, code)
// Both blocks of rows are expanded, so all seventeen aggregates get six methods each.
TARVIK_AGGREGATES(TARVIK_DEFINE_AGGREGATE_)
#undef TARVIK_DEFINE_AGGREGATE_
#undef TARVIK_DEFINE_CONDITIONAL_

// ---- Conditional aggregates ----

namespace {

// Every conditional form reports under this one text, whichever named method (sum_if, max_if, ...)
// forwarded the call.
constexpr char conditionalWhere[] = "aggregate_if";

// This is marked noreturn, so the count checks in the forms below rely on it never returning.
[[noreturn]] void refuse(const char* suffix) { messages::fail(std::string(conditionalWhere) + suffix); }

// The wrappers of the terms, in list order; a term of another environment
// is refused with the form's text. Empty handles raise on their own.
std::vector<TermWrapper*> operandsOf(const std::vector<Term>& terms, int environmentId, const std::string& foreign) {
  std::vector<TermWrapper*> wrappers;
  wrappers.reserve(terms.size());
  for (const Term& term : terms) {
    // Here the environment check runs before wrapper, the reverse of aggregateOf, so an empty
    // handle skips it.
    if (!term.empty() && term.environmentId() != environmentId) messages::fail(foreign);
    wrappers.push_back(term.wrapper(conditionalWhere));
  }
  return wrappers;
}

// The condition wrappers, after the terms: each of the invoking environment.
template <class Handle>
auto conditionsOf(const std::vector<Handle>& handles, int environmentId) {
  // The element type is whatever wrapper() returns for this handle type. The front() call sits
  // inside decltype and is never evaluated, so an empty list is harmless here.
  std::vector<decltype(handles.front().wrapper())> wrappers;
  wrappers.reserve(handles.size());
  for (const Handle& handle : handles) {
    if (!handle.empty() && handle.environmentId() != environmentId)
      refuse(messages::conditionalForeignConditions);
    wrappers.push_back(handle.wrapper(conditionalWhere));
  }
  return wrappers;
}

// The conditions in the environment, or copy k of each in the twin (the
// first copy for a condition with fewer; k < 0 the environment's).
template <class Wrapper>
auto conditionsAt(const std::vector<Wrapper*>& wrappers, int k) {
  // The element type is taken from the wrapper's term member, for example a SwitchConditional
  // pointer. As above, decltype does not evaluate front().
  std::vector<decltype(wrappers.front()->term)> conditions;
  conditions.reserve(wrappers.size());
  for (const Wrapper* w : wrappers)
    conditions.push_back(k < 0 ? w->term : w->copies[static_cast<std::size_t>(k) < w->copies.size() ? k : 0]);
  return conditions;
}

// A single condition with more than one twin copy is enough to make the aggregate per scenario in
// withTwinCopies.
template <class Wrapper>
bool varyByScenario(const std::vector<Wrapper*>& wrappers) {
  for (const Wrapper* w : wrappers)
    if (w->copies.size() > 1) return true;
  return false;
}

// The new term make(environment, operand terms, k) and, in a stochastic
// environment, its copies in the twin: one over deterministic operands and
// conditions, else one per active scenario over that scenario's terms (k the
// copy, -1 in the environment itself).
template <class Make>
Term withTwinCopies(Tarvik_Impl::Env& env, const std::vector<TermWrapper*>& operands, bool conditionsVary,
                    Make make) {
  Tarvik_Impl::Env* twin = env.twin.get();
  // No twin gives no copies. Deterministic operands with conditions that don't vary give one copy.
  // Anything else gives one per scenario in the window. For example, with windowSize 8 and one
  // stochastic operand, copies k = 0..7 are made.
  const int copyCount =
      twin == nullptr ? 0 : (!conditionsVary && Tarvik_Impl::allDeterministic(operands)) ? 1 : env.scenarios.windowSize;
  // The copy count is checked against the operands before the main term is made.
  if (copyCount > 0) Tarvik_Impl::requireCopies(operands, copyCount);
  std::vector<Tarvik_Impl::Term*> terms;
  terms.reserve(operands.size());
  for (const TermWrapper* w : operands) terms.push_back(w->term);
  // k = -1 makes conditionsAt hand make the environment's own conditions.
  Tarvik_Impl::Term* main = make(&env, terms, -1);
  auto* wrapper = new TermWrapper(&env);
  wrapper->term = main;
  for (int k = 0; k < copyCount; ++k) {
    // The same terms vector is reused: each slot is overwritten with that operand's scenario term
    // k before copy k is made.
    for (std::size_t p = 0; p < operands.size(); ++p) terms[p] = operands[p]->scenarioTerm(static_cast<unsigned>(k));
    // Copy k is built in the twin, and its position in scenarioTerms is k.
    wrapper->scenarioTerms.push_back(make(twin, terms, k));
  }
  // The wrapper is registered only when a twin exists. In an environment without one it is just
  // returned, as in booleanTerm.
  if (twin != nullptr) env.registerWrapper(wrapper);
  return Term(wrapper);
}

// Every case within the cases of its condition and of the condition's twin
// copies, before anything is built.
template <class CaseOf>
void requireCases(const std::vector<Tarvik_Impl::SwitchConditionWrapper*>& conditions, CaseOf caseOf) {
  for (std::size_t i = 0; i < conditions.size(); ++i) {
    const int c = caseOf(i);
    // The limit is the smallest caseLimit of the condition and all its copies. For example, limits
    // 4, 4 and 3 give 3, so case 3 is refused and cases 0 to 2 pass.
    int limit = conditions[i]->term->caseLimit();
    for (const Tarvik_Impl::SwitchConditional* copy : conditions[i]->copies) limit = std::min(limit, copy->caseLimit());
    if (c < 0 || c >= limit) messages::fail(Tarvik_Impl::messages::caseBeyondConditionCases);
  }
}

// After the length checks of a switch or interval form: the terms, then the
// conditions, then check(condition wrappers); then make(environment, operand
// terms, conditions) in the environment and for each twin copy.
template <class Handle, class Check, class Make>
Term conditionalAggregate(Tarvik_Impl::Env& env, int environmentId, const std::vector<Term>& terms,
                          const std::vector<Handle>& conditions, const char* foreignTerms, Check check, Make make) {
  // Terms are checked before conditions, so a call with both foreign terms and foreign conditions
  // reports the terms.
  const std::vector<TermWrapper*> operands =
      operandsOf(terms, environmentId, std::string(conditionalWhere) + foreignTerms);
  const auto wrappers = conditionsOf(conditions, environmentId);
  // check runs outside buildOrRollBack, so a refused case fails before any term is made.
  check(wrappers);
  return Tarvik_Impl::buildOrRollBack(env, [&] {
    return withTwinCopies(env, operands, varyByScenario(wrappers),
                          [&](Tarvik_Impl::Env* in, const std::vector<Tarvik_Impl::Term*>& operandTerms, int k) {
                            // Each call hands make the conditions that belong to copy k, or the
                            // environment's own when k is -1.
                            return make(in, operandTerms, conditionsAt(wrappers, k));
                          });
  });
}

void requireCode(int code) {
  // This is the same range check as aggregateOf: [0, ArgMin].
  if (code < 0 || code > static_cast<int>(ArgMin)) Tarvik_Impl::unknownAggregatorCode(code);
}

// This no-op check is used by the interval forms, which have no per-condition case limit to test.
auto anyCondition = [](const auto&) {};

}  // namespace

Term Env::aggregate_if(int code, const std::vector<Term>& terms, const std::vector<SwitchCondition>& conditions,
                       const std::vector<int>& cases) {
  requireCode(code);
  Tarvik_Impl::Env& e = impl(conditionalWhere);
  // An empty list returns before the length checks and without the warning aggregateOf prints, so
  // empty terms with any number of conditions or cases are accepted.
  if (terms.empty()) return Term(Tarvik_Impl::emptyAggregateTerm(&e, code));
  // The lists must match in length: three terms need three conditions and three cases.
  if (conditions.size() != terms.size()) refuse(messages::conditionalSwitchCount);
  if (cases.size() != terms.size()) refuse(messages::conditionalCaseCount);
  return conditionalAggregate(
      e, environmentId_, terms, conditions, messages::conditionalForeignTerms,
      [&cases](const auto& w) { requireCases(w, [&cases](std::size_t i) { return cases[i]; }); },
      [&](Tarvik_Impl::Env* in, const auto& operands, const auto& c) {
        return Tarvik_Impl::makeSwitchAggregate(code, in, operands, c, cases);
      });
}

Term Env::aggregate_if(int code, const std::vector<Term>& terms, const std::vector<SwitchCondition>& conditions,
                       int case_) {
  requireCode(code);
  Tarvik_Impl::Env& e = impl(conditionalWhere);
  if (terms.empty()) return Term(Tarvik_Impl::emptyAggregateTerm(&e, code));
  if (conditions.size() != terms.size()) refuse(messages::conditionalSwitchCount);
  return conditionalAggregate(
      e, environmentId_, terms, conditions, messages::conditionalForeignTerms,
      [case_](const auto& w) { requireCases(w, [case_](std::size_t) { return case_; }); },
      [&](Tarvik_Impl::Env* in, const auto& operands, const auto& c) {
        return Tarvik_Impl::makeSwitchAggregate(code, in, operands, c, case_);
      });
}

Term Env::aggregate_if(int code, const std::vector<Term>& terms, const std::vector<IntervalCondition>& conditions,
                       const std::vector<double>& lower, const std::vector<double>& upper) {
  requireCode(code);
  Tarvik_Impl::Env& e = impl(conditionalWhere);
  if (terms.empty()) return Term(Tarvik_Impl::emptyAggregateTerm(&e, code));
  if (conditions.size() != terms.size()) refuse(messages::conditionalIntervalCount);
  if (lower.size() != terms.size()) refuse(messages::conditionalLowerCount);
  // upper is compared with lower, which by now has the length of terms, so all four lists match.
  if (upper.size() != lower.size()) refuse(messages::conditionalUpperCount);
  return conditionalAggregate(e, environmentId_, terms, conditions, messages::conditionalForeignTerms, anyCondition,
                              [&](Tarvik_Impl::Env* in, const auto& operands, const auto& c) {
                                return Tarvik_Impl::makeIntervalAggregate(code, in, operands, c, lower, upper);
                              });
}

Term Env::aggregate_if(int code, const std::vector<Term>& terms, const std::vector<IntervalCondition>& conditions,
                       double lower, double upper) {
  requireCode(code);
  Tarvik_Impl::Env& e = impl(conditionalWhere);
  if (terms.empty()) return Term(Tarvik_Impl::emptyAggregateTerm(&e, code));
  if (conditions.size() != terms.size()) refuse(messages::conditionalIntervalCount);
  // The single-interval form refuses foreign terms with its own text.
  return conditionalAggregate(e, environmentId_, terms, conditions, messages::conditionalForeignTermsOneInterval,
                              anyCondition, [&](Tarvik_Impl::Env* in, const auto& operands, const auto& c) {
                                return Tarvik_Impl::makeIntervalAggregate(code, in, operands, c, lower, upper);
                              });
}

// The partition is one object with one twin copy; it needs a term for each
// of its items and the part must be one of its parts.
Term Env::aggregate_if(int code, const std::vector<Term>& terms, const Partition& partition, int part) {
  requireCode(code);
  Tarvik_Impl::Env& e = impl(conditionalWhere);
  if (terms.empty()) return Term(Tarvik_Impl::emptyAggregateTerm(&e, code));
  // The terms are checked before the partition is resolved.
  const std::vector<TermWrapper*> operands = operandsOf(terms, environmentId_, messages::conditionalPartitionForeignTerms);
  const Tarvik_Impl::PartitionWrapper* p = own(partition, conditionalWhere);
  // There may be more terms than items but not fewer. For example, five items refuse four terms
  // and accept six.
  if (terms.size() < static_cast<std::size_t>(p->partition->items))
    messages::fail(Tarvik_Impl::messages::partitionAggregateOperands);
  // part must lie in [0, parts). A packing has one more part than it has sets.
  if (part < 0 || part >= p->partition->parts) messages::fail(Tarvik_Impl::messages::caseBeyondConditionCases);
  return Tarvik_Impl::buildOrRollBack(e, [&] {
    // false is passed because the partition has at most one twin copy, so the number of copies
    // depends on the operands alone.
    return withTwinCopies(e, operands, false, [&](Tarvik_Impl::Env* in, const auto& operandTerms, int k) {
      // The main term uses the partition, and every twin copy k uses the one twinPartition.
      return Tarvik_Impl::makePartitionAggregate(code, in, operandTerms, k < 0 ? p->partition : p->twinPartition,
                                                 part);
    });
  });
}

}  // namespace Tarvik
