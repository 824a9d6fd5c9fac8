// Which variables a move may touch: priorities, block conditions, frozen
// variables and categorical removals. The operations are members of Env
// (core/env.h); these read the per-variable terms they build.
#pragma once

#include <cstdint>
#include <vector>

#include "core/containers.h"

namespace Tarvik_Impl {

class Env;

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

// Priority of installed variable i as a real: the value of its priority term
// in env itself when useMain is set or there is no twin, else in the twin's
// first copy. Requires buildPriorityTerms to have run.
double priorityValue(const Env& env, int i, bool useMain);

// True while installed variable i's block condition holds, read from the
// same side. A condition whose value is not a Boolean throws boost::bad_get.
// Requires buildFreezeTerms to have run.
bool isBlocked(const Env& env, int i, bool useMain);

}  // namespace Tarvik_Impl
