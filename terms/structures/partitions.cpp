/*
 * Builds partitions, in which each item is a categorical variable over the part numbers.
 * `partition()` checks every argument, adds one variable per item (and reads its twin copy when
 * the environment has a twin), then builds the main `Partition` and, over the twin's variables,
 * its copy, and wraps both in a `PartitionWrapper`. A `Partition` keeps one switch condition per
 * item and sets its own level above all of them. `partsOfItem` finds an item's partition through
 * the item condition among the variable's parents.
 */
#include "terms/structures/partitions.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "core/build_limits.h"
#include "core/env.h"
#include "core/messages.h"
#include "core/stop_query.h"
#include "core/variables.h"
#include "terms/messages.h"
#include "terms/structures/conditions.h"

namespace Tarvik_Impl {

namespace {

// Members of a part are evaluated after the item conditions.
constexpr int partitionLevel = 3;

}  // namespace

Partition::Partition(Env* environment, int partCount, std::vector<VariableTerm*> variables)
    : parts(partCount), items(static_cast<int>(variables.size())), itemVariables(std::move(variables)) {
  // Level 3 is only the floor; the loop below lifts the level above each item condition, so a
  // member that raises its level above the partition's also ends above every condition.
  raiseLevel(partitionLevel);
  raiseAggregationLevel(0);
  itemConditions.reserve(itemVariables.size());
  // Files values as a table would while it stays small.
  const auto kind = parts <= 10001 ? SwitchConditional::Kind::MappedInteger : SwitchConditional::Kind::Integer;
  BuildPoll poll;
  for (VariableTerm* variable : itemVariables) {
    poll.tick();
    SwitchConditional* condition = new PartItemSwitchConditional(environment, variable, parts, kind);
    itemConditions.push_back(condition);
    raiseLevel(condition->level + 1);
  }
  // The partition is registered only after every condition exists; with a null environment,
  // `attach` adds it to no `ownedObjects` list.
  attach(environment);
}

void Partition::attach(Env* environment) {
  if (environment == nullptr) return;
  env = environment;
  environment->ownedObjects.push_back(this);
}

PartitionWrapper::PartitionWrapper(Env* environment, Partition* main, Partition* twin)
    : partition(main), twinPartition(twin) {
  attach(environment);
}

void PartitionWrapper::attach(Env* environment) {
  if (environment == nullptr) return;
  env = environment;
  environment->ownedObjects.push_back(this);
}

TermWrapper* PartitionWrapper::variable(int item) const {
  const std::size_t i = static_cast<std::size_t>(item);
  auto* wrapper = new TermWrapper(env);
  // `at()` throws `std::out_of_range` for an item outside [0, items); a negative item becomes a
  // huge index and is refused the same way.
  wrapper->term = partition->itemVariables.at(i);
  // Without a twin, the wrapper carries no scenario term and is not registered.
  if (twinPartition != nullptr) {
    wrapper->scenarioTerms.push_back(twinPartition->itemVariables.at(i));
    env->registerWrapper(wrapper);
  }
  return wrapper;
}

std::vector<TermWrapper*> PartitionWrapper::variables() const {
  std::vector<TermWrapper*> wrappers;
  wrappers.reserve(static_cast<std::size_t>(partition->items));
  BuildPoll poll;
  for (int i = 0; i < partition->items; ++i) {
    poll.tick();
    wrappers.push_back(variable(i));
  }
  return wrappers;
}

PartitionWrapper* partition(Env& env, int parts, int items, const std::vector<int>* initial) {
  if (items < 0) throw std::runtime_error(messages::partitionNegativeItems);
  const int n = items;
  // An item takes a variable, its record, a wrapper and its condition at the least.
  requireRoomFor(
      n, sizeof(VariableTerm) + sizeof(OrselVariable) + sizeof(TermWrapper) + sizeof(PartItemSwitchConditional),
      "Env::partition");
  if (initial != nullptr) {
    if (initial->size() != static_cast<std::size_t>(n)) throw std::runtime_error(messages::partitionInitialCount);
    // The range check runs before the two-part check. For example, parts 1, items 2, initial {0,
    // 0} passes the range check and then fails the two-part check.
    for (const int v : *initial)
      if (v < 0 || v >= parts) throw std::runtime_error(messages::partitionInitialRange);
  }
  // An item needs two parts to choose from.
  if (n > 0 && parts < 2) throw std::runtime_error(messages::noRange);
  // Here `parts` is at least 2 whenever there are items; with no items, a negative count is
  // clamped, so parts -3 and items 0 give a `Partition` of 0 parts.
  const int p = std::max(parts, 0);

  Env* twin = env.twin.get();
  std::vector<VariableTerm*> variables, twinVariables;
  // A size that memory cannot hold fails here, before anything is built.
  if (n > 0) {
    variables.reserve(static_cast<std::size_t>(n));
    if (twin != nullptr) twinVariables.reserve(static_cast<std::size_t>(n));
  }
  // Every item chooses among the same parts: one list serves them all.
  const Dialectic::ValueList partNumbers = Dialectic::ValueList::upTo(n > 0 ? p : 0);
  BuildPoll poll;
  for (int i = 0; i < n; ++i) {
    poll.tick();
    const bool started = initial != nullptr;
    const double start = started ? static_cast<double>((*initial)[static_cast<std::size_t>(i)]) : 0.0;
    // Without an initial list, every item starts in part 0 and the started flag stays false.
    const TermWrapper* item =
        env.addVariable(Dialectic::Variable::Categorical, started, 0.0, static_cast<double>(p - 1), start);
    // The record is taken as the last entry of `env.variables`, so nothing may add a variable
    // between `addVariable` and this line.
    Dialectic::Variable& record = env.variables.back()->variable;
    record.values = partNumbers;
    record.initialValues = partNumbers;
    variables.push_back(static_cast<VariableTerm*>(item->term));
    // The twin's copy of the item is the wrapper's first scenario term.
    if (twin != nullptr) twinVariables.push_back(static_cast<VariableTerm*>(item->firstScenarioTerm()));
  }
  auto* main = new Partition(&env, p, std::move(variables));
  // The copy lives in the twin environment and is built over the twin's variables.
  Partition* copy = twin != nullptr ? new Partition(twin, p, std::move(twinVariables)) : nullptr;
  return new PartitionWrapper(&env, main, copy);
}

int partsOfItem(const Term* term) {
  const ParentList& parents = term->parents;
  // Walks the parent list from slot `next(0)` until it returns to slot 0; the first parent that is
  // an item condition answers with its case limit.
  for (int slot = parents.next(0); slot != 0; slot = parents.next(slot))
    if (const auto* c = dynamic_cast<const PartItemSwitchConditional*>(parents.entries(slot).parent))
      return c->caseLimit();
  return 0;
}

}  // namespace Tarvik_Impl
