// Partitions, packings, switch and interval conditions, and the Boolean
// terms over them.
#include "api/conditions.h"

#include <climits>
#include <cstddef>

#include "api/messages.h"
#include "core/binary.h"
#include "core/build_limits.h"
#include "core/data_terms.h"
#include "core/env.h"
#include "core/operators.h"
#include "core/stop_query.h"
#include "terms/messages.h"
#include "terms/structures/conditions.h"
#include "terms/structures/partitions.h"

namespace Tarvik {

using Tarvik_Impl::TermWrapper;

namespace {

// parts arrives as a long so that packing's numberOfSets + 1 cannot overflow int. For example,
// packing(INT_MAX, n) gives parts INT_MAX + 1, which clamps to INT_MAX here.
Partition buildPartition(Tarvik_Impl::Env& env, long parts, int items, const std::vector<int>* init) {
  // More parts than an int holds cannot be built anyway; the builder then
  // fails on memory before it builds anything.
  const int p = parts > INT_MAX ? INT_MAX : static_cast<int>(parts);
  return Tarvik_Impl::buildOrRollBack(env, [&] { return Partition(Tarvik_Impl::partition(env, p, items, init)); });
}

// The structure's wrapper: alive, and of the invoking environment.
template <typename Handle>
auto structureOf(const Handle& handle, int environmentId, const char* where) {
  // wrapper runs first, so an empty handle raises with the where text before the foreign-structure
  // check.
  auto* wrapper = handle.wrapper(where);
  if (handle.environmentId() != environmentId) messages::fail(messages::boolOnForeignStructure);
  return wrapper;
}

// A case the condition does not have raises before anything is built.
void requireCase(const Tarvik_Impl::SwitchConditional& condition, int index) {
  // Valid indices are [0, caseLimit). For example, a limit of 3 accepts 0, 1 and 2.
  if (index < 0 || index >= condition.caseLimit()) messages::fail(Tarvik_Impl::messages::caseBeyondConditionCases);
}

// A Boolean term over the condition, and one over each of its twin copies:
// make(environment, condition) builds one. A failure part-way takes the
// terms and their rows on the condition back.
template <typename Condition, typename Make>
Term booleanTerm(Tarvik_Impl::Env& env, Condition* main, const std::vector<Condition*>& copies, Make make) {
  return Tarvik_Impl::buildOrRollBack(env, [&] {
    auto* wrapper = new TermWrapper(&env);
    // The main term is made first, in the environment itself.
    wrapper->term = make(&env, main);
    // Without a twin the wrapper is returned unregistered and the copies are ignored.
    if (!env.twin) return Term(wrapper);
    wrapper->scenarioTerms.reserve(copies.size());
    // One term is made per copy in the twin, in the order of copies.
    for (Condition* copy : copies) wrapper->scenarioTerms.push_back(make(env.twin.get(), copy));
    env.registerWrapper(wrapper);
    return Term(wrapper);
  });
}

}  // namespace

// ---- Partitions and packings ----

Partition Env::partition(int numberOfPartitions, int numberOfItems, const std::vector<int>& init) {
  // The number of parts is exactly numberOfPartitions, widened to long.
  return buildPartition(impl("Env::partition"), numberOfPartitions, numberOfItems, &init);
}

Partition Env::partition(int numberOfPartitions, int numberOfItems) {
  return buildPartition(impl("Env::partition"), numberOfPartitions, numberOfItems, nullptr);
}

Partition Env::packing(int numberOfSets, int numberOfItems, const std::vector<int>& init) {
  // A packing gets one part more than its sets. For example, 3 sets give 4 parts.
  return buildPartition(impl("Env::packing"), static_cast<long>(numberOfSets) + 1, numberOfItems, &init);
}

Partition Env::packing(int numberOfSets, int numberOfItems) {
  return buildPartition(impl("Env::packing"), static_cast<long>(numberOfSets) + 1, numberOfItems, nullptr);
}

std::vector<Term> Partition::get_variables() const {
  const Tarvik_Impl::PartitionWrapper* w = wrapper("Partition::get_variables");
  // This is built in the partition's own environment, so it takes no environment check.
  return Tarvik_Impl::buildOrRollBack(*w->env, [&] {
    std::vector<Term> terms;
    for (TermWrapper* v : w->variables()) terms.emplace_back(v);
    return terms;
  });
}

Term Partition::get_variable(int index) const {
  const Tarvik_Impl::PartitionWrapper* w = wrapper("Partition::get_variable");
  // index must lie in [0, items).
  if (index < 0 || index >= w->partition->items) messages::fail(messages::partitionVariableOutOfRange);
  return Tarvik_Impl::buildOrRollBack(*w->env, [&] { return Term(w->variable(index)); });
}

// ---- Conditions ----

SwitchCondition Env::switch_condition(const Term& condition, const std::vector<Term>& matches) {
  const char* where = "Env::switch_condition";
  Tarvik_Impl::Env& e = impl(where);
  // The condition goes first and the matches follow in list order, so wrappers[0] is always the
  // condition.
  std::vector<TermWrapper*> wrappers{own(condition, where)};
  wrappers.reserve(matches.size() + 1);
  for (const Term& match : matches) wrappers.push_back(own(match, where));
  return Tarvik_Impl::buildOrRollBack(e, [&] { return SwitchCondition(Tarvik_Impl::switchCondition(e, wrappers)); });
}

SwitchCondition Env::switch_condition(const Term& condition, int match_index) {
  const char* where = "Env::switch_condition";
  Tarvik_Impl::Env& e = impl(where);
  std::vector<TermWrapper*> wrappers{own(condition, where)};
  // Each case takes a constant and its wrapper at the least.
  Tarvik_Impl::requireRoomFor(match_index, sizeof(Tarvik_Impl::ConstantData) + sizeof(TermWrapper), where);
  return Tarvik_Impl::buildOrRollBack(e, [&] {
    // A match_index of zero or less reserves nothing and makes no constants, leaving only the
    // condition in wrappers.
    if (match_index > 0) wrappers.reserve(static_cast<std::size_t>(match_index) + 1);
    Tarvik_Impl::BuildPoll poll;
    for (long i = 0; i < match_index; ++i) {
      poll.tick();
      // The cases become the constants 0 to match_index - 1. For example, 3 gives 0, 1 and 2, and
      // four wrappers in all.
      wrappers.push_back(Tarvik_Impl::makeConstant(&e, DataStructures::Value(i)));
    }
    return SwitchCondition(Tarvik_Impl::switchCondition(e, wrappers));
  });
}

IntervalCondition Env::interval_condition(const Term& term) {
  const char* where = "Env::interval_condition";
  Tarvik_Impl::Env& e = impl(where);
  TermWrapper* watched = own(term, where);
  return Tarvik_Impl::buildOrRollBack(e,
                                      [&] { return IntervalCondition(Tarvik_Impl::intervalCondition(e, watched)); });
}

// ---- Boolean conversion ----

Term Env::bool_(const Partition& partition, int item, int index) {
  const char* where = "Env::bool";
  Tarvik_Impl::Env& e = impl(where);
  const Tarvik_Impl::PartitionWrapper* w = structureOf(partition, environmentId_, where);
  // The item is checked before its case, and the case is checked against that item's own
  // condition.
  if (item < 0 || item >= w->partition->items) messages::fail(messages::partitionItemOutOfRange);
  requireCase(*w->partition->itemConditions[static_cast<std::size_t>(item)], index);
  std::vector<Tarvik_Impl::Partition*> copies;
  // copies holds the twin partition only when there is one, so booleanTerm makes at most one copy.
  if (w->twinPartition != nullptr) copies.push_back(w->twinPartition);
  return booleanTerm(e, w->partition, copies, [&](Tarvik_Impl::Env* env, Tarvik_Impl::Partition* p) {
    return new Tarvik_Impl::Boolean(env, p, item, index);
  });
}

Term Env::bool_(const SwitchCondition& switchCondition, int index) {
  const char* where = "Env::bool";
  Tarvik_Impl::Env& e = impl(where);
  const auto* w = structureOf(switchCondition, environmentId_, where);
  requireCase(*w->term, index);
  return booleanTerm(e, w->term, w->copies, [&](Tarvik_Impl::Env* env, Tarvik_Impl::SwitchConditional* c) {
    return new Tarvik_Impl::Boolean(env, c, index);
  });
}

Term Env::bool_(const IntervalCondition& intervalCondition, double low, double high) {
  const char* where = "Env::bool";
  Tarvik_Impl::Env& e = impl(where);
  const auto* w = structureOf(intervalCondition, environmentId_, where);
  return booleanTerm(e, w->term, w->copies, [&](Tarvik_Impl::Env* env, Tarvik_Impl::IntervalConditional* c) {
    // Each term made, main or copy, gets its own Value of low and high.
    return new Tarvik_Impl::Boolean(env, c, DataStructures::Value(low), DataStructures::Value(high));
  });
}

}  // namespace Tarvik
