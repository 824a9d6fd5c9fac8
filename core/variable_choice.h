// Which variables a move may touch: priorities, block conditions, frozen
// variables and categorical removals. The operations are members of Env
// (core/env.h); these read the per-variable terms they build.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "core/containers.h"

namespace Tarvik_Impl {

class Env;
class OrselVariable;
class TermWrapper;
class VariableTerm;

// The working memory of Env::selectVariables, kept by the environment so that
// a selection allocates nothing once the buffers have grown to the model.
// Between selections `permutation` is the identity.
struct SelectionState {
  // Entry k is k between calls; a selection shuffles a prefix and restores it.
  std::vector<int> permutation;
  // Per shuffle step, the position its draw exchanged with the step's own.
  std::vector<int> displaced;
  // Entry m: ceil(2^64 / bucket) for the draw of a uniform integer among m
  // (uniformInt(i, i + m - 1)), so that an output divided by the bucket is
  // one multiplication. Grows with the largest model seen; entries 0, 1 unused.
  std::vector<std::uint64_t> reciprocals;
  std::vector<int> candidates;
  DataStructures::IndexSet open;
  std::vector<int> result;
  std::vector<int> mixed;
  std::vector<double> values;
  std::vector<int> ids;
  std::vector<int> keyAt;
  DataStructures::IndexedHeap<double> heap{0};

  // Consumes exactly the draws of DataStructures::IndexPermutation(n).shuffle()
  // and leaves its result in permutation[0 .. head - 1] (the rest of the
  // permutation is not built). Requires the identity on entry.
  void shuffle(int n, int head);
  // Back to the identity after shuffle(n, head).
  void restore(int n, int head);
};

// Drops `value` from the categorical variable's allowed values when the
// condition's value is not above 0.5.
struct CategoricalRemoval {
  long value;
  TermWrapper* variable;
  TermWrapper* condition;
};

// What the environment keeps for the choice of variables: the recorded
// priorities, block conditions and preferences, the per-variable terms built
// from them, frozen variables, categorical removals and the selection buffers.
struct VariableChoiceState {
  // Removal records, tested at every improvement of the best point.
  std::vector<CategoricalRemoval> categoricalRemovals;
  // Priority wrappers recorded per variable; priorities are in use as soon
  // as this has an entry.
  std::map<VariableTerm*, std::vector<TermWrapper*>> priorityLists;
  // Frozen variable term -> its variable (an entry may hold none).
  std::map<VariableTerm*, OrselVariable*> frozenVariables;
  // Per installed variable: the wrapper whose value is its priority.
  std::vector<TermWrapper*> priorityTerms;
  // Block conditions recorded per variable; blocks are in use as soon as
  // this has an entry.
  std::map<VariableTerm*, std::vector<TermWrapper*>> blockLists;
  // Per installed variable: the wrapper whose true value keeps it out of moves.
  std::vector<TermWrapper*> blockTerms;
  // Number of installed variables priorityTerms / blockTerms were built for;
  // 0 means stale.
  int priorityCount = 0;
  std::map<VariableTerm*, std::vector<TermWrapper*>> preferenceValues;
  std::map<VariableTerm*, std::vector<TermWrapper*>> preferenceConditions;
  int blockCount = 0;
  bool blocksReady = false;
  // Cleared by every new variable term, so that the preference and priority
  // recorders give it an entry.
  bool preferencesReady = false;
  bool prioritiesReady = false;
  // Sums and disjunctions built for priorityTerms / blockTerms (retired at
  // the next rebuild), and the shared constants of variables without any.
  std::vector<TermWrapper*> builtPriorityTerms;
  std::vector<TermWrapper*> builtBlockTerms;
  TermWrapper* noPriority = nullptr;
  TermWrapper* noBlock = nullptr;
  // Buffers of selectVariables, reused by every call.
  SelectionState selection;
};

// Priority of installed variable i as a real: the value of its priority term
// in env itself when useMain is set or there is no twin, else in the twin's
// first copy. Requires buildPriorityTerms to have run.
double priorityValue(const Env& env, int i, bool useMain);

// True while installed variable i's block condition holds, read from the
// same side. A condition that is a number holds when it is not zero.
// Requires buildFreezeTerms to have run.
bool isBlocked(const Env& env, int i, bool useMain);

}  // namespace Tarvik_Impl
