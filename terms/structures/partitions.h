// Partitions and packings: n items, each in one of p parts, each item a
// value-list decision variable over 0, ..., p-1 that the search moves. Per
// item a switch condition tells its members (conditional aggregates, Boolean
// terms) whether the item lies in a given part: case k of item i's
// condition holds while the item's variable equals k. A packing into s sets
// is a partition into s + 1 parts.
//
// For the consumers: register operand i on part k with
// itemConditions[i]->addConditional(member, i, k) (Boolean terms use the
// position -1); the partition's `level` and `aggregationLevel` are those a
// member raises its own above (level) and to (aggregation level).
#pragma once

#include <vector>

#include "core/term.h"
#include "core/term_wrapper.h"

namespace Tarvik_Impl {

class SwitchConditional;
class VariableTerm;

class Partition : public EnvObject {
 public:
  int parts;
  int items;
  // Per item, in item order.
  std::vector<SwitchConditional*> itemConditions;
  std::vector<VariableTerm*> itemVariables;

  // Builds the item conditions over the given item variables (of `environment`).
  Partition(Env* environment, int partCount, std::vector<VariableTerm*> variables);
  void attach(Env* environment) override;
};

// The partition of the model and its one copy in the twin (the items are
// decisions, the same in every scenario).
class PartitionWrapper : public EnvObject {
 public:
  Partition* partition;
  Partition* twinPartition;

  PartitionWrapper(Env* environment, Partition* main, Partition* twin);
  void attach(Env* environment) override;

  // New wrappers, one per item in item order, over the item variables (with
  // the twin's as their copy); the environment owns them.
  std::vector<TermWrapper*> variables() const;
  // One such wrapper, for an item in [0, items).
  TermWrapper* variable(int item) const;
};

// Items in `parts` parts, started in part 0 or at `initial` (one entry per
// item, each in [0, parts-1]). Every check runs before anything is built:
// the number of initial parts, their range, and at least two parts when
// there are items; a negative number of items, and one whose objects memory
// cannot hold, are refused. A long build answers the stop query (BuildPoll).
PartitionWrapper* partition(Env& env, int parts, int items, const std::vector<int>* initial);

// The number of parts when `term` is the variable of a partition's item (its
// item condition is a parent of it), else 0.
int partsOfItem(const Term* term);

}  // namespace Tarvik_Impl
