// Permutation groups as the environment keeps them: one decision variable per
// position (its value is the item at that position) and one data term per
// item (its value is the position that holds the item). Moves exchange items
// between positions, so every group stays a permutation and the inverse data
// terms stay its inverse.
#pragma once

#include <memory>
#include <vector>

#include "core/containers.h"
#include "core/term_wrapper.h"

namespace Tarvik_Impl {

class Env;

// The permutation groups of one environment and the scratch of the moves
// that exchange their items (sized by Env::prepare).
struct PermutationRegistry {
  // Per group: the position-variable wrappers in position order, and the
  // inverse data wrappers in item order (item x holds its position).
  std::vector<std::vector<TermWrapper*>> permutationPositions;
  std::vector<std::vector<TermWrapper*>> permutationInverses;
  int maxPermutationSize = 0;
  std::vector<int> pendingPositionValue;
  std::vector<int> pendingInverseValue;
  std::unique_ptr<DataStructures::IndexSet> pendingPositions;
  std::unique_ptr<DataStructures::IndexSet> pendingValues;
  std::unique_ptr<DataStructures::IndexSet> movedPositions;
  std::unique_ptr<DataStructures::IndexSet> movedValues;
};

struct PermutationGroup {
  // -1 when no group was recorded (fewer than two positions).
  int group = -1;
  // Position-variable wrappers in position order.
  std::vector<TermWrapper*> positions;
  // Inverse data wrappers in item order.
  std::vector<TermWrapper*> inverses;
};

// Checks an initial order for a permutation of n positions (empty: the
// identity). Throws std::runtime_error with the initialisation texts.
void checkPermutationOrder(int n, const std::vector<long>& initialOrder);

// Builds a permutation of n >= 2 positions as the next group of env: the
// inverse data terms and the position variables (with their twin copies),
// recorded in env's permutation registry, whose maxPermutationSize it
// raises. For n < 2 nothing is built or recorded. Everything is checked
// before anything is created; a failure part-way (out of memory) takes out
// again everything the build created. The positions share one list of items.
PermutationGroup buildPermutationGroup(Env& env, int n, const std::vector<long>& initialOrder,
                                       double transitionLevel);

}  // namespace Tarvik_Impl
