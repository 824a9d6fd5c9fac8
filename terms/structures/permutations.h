// Permutation variables as a model reads them: the permutation (position to
// item), its inverse (item to position) and the position variables the
// search exchanges. With precedences the position variables stay a free
// permutation, and the model reads a derived order instead: the topological
// order of the successor lists that stays closest to the current positions.
#pragma once

#include <utility>
#include <vector>

#include "core/data_terms.h"
#include "core/term.h"
#include "core/term_wrapper.h"

namespace Tarvik_Impl {

// The public handle's object of a permutation; owned by its environment.
class EfficientPermutationWrapper : public EnvObject {
 public:
  // Entry i: the item at position i.
  std::vector<TermWrapper*> permutation;
  // Entry j: the position of item j.
  std::vector<TermWrapper*> inverse;
  // The decision variables, in position order.
  std::vector<TermWrapper*> variables;

  EfficientPermutationWrapper(Env* environment, std::vector<TermWrapper*> permutationTerms,
                              std::vector<TermWrapper*> inverseTerms, std::vector<TermWrapper*> variableTerms);
  void attach(Env* environment) override;
};

// Derives, from the items the position variables hold, the greedy
// topological order of the successor lists: of the items whose predecessors
// are all placed, the one standing earliest comes next. Every evaluation
// recomputes the whole order; outputs that keep their value do not notify.
class PrecedencePermutation : public Function {
 public:
  int n;
  // successors[a]: the items that must come after item a.
  std::vector<std::vector<int>> successors;
  // Output k: the item at position k of the derived order.
  std::vector<MutableData*> permutationOutputs;
  // Output j: the position of item j in the derived order.
  std::vector<MutableData*> inverseOutputs;

  // The successor lists must have passed checkSuccessorLists.
  PrecedencePermutation(Env* environment, std::vector<Term*> positionTerms, std::vector<std::vector<int>> lists);

  DataStructures::Value update(bool force) override;
  DataStructures::Value recompute() override;

 private:
  // Scratch, sized once: the position holding each item, the number of
  // predecessors of each item and of those not yet placed, and the heap of
  // available items as (position, item).
  std::vector<int> holder_;
  std::vector<int> predecessorCounts_;
  std::vector<int> remaining_;
  std::vector<std::pair<int, int>> available_;
};

// Refuses successor lists that a permutation of n items cannot follow: a
// list count other than n (no lists at all means no precedences), an item
// outside [0, n-1], or a cycle. Throws std::runtime_error.
void checkSuccessorLists(int n, const std::vector<std::vector<int>>& successors);

// Refuses a transition level outside [0, 1] (NaN too): it is the share of
// the search's permutation moves that exchange items.
void checkTransitionLevel(double transitionLevel);

// A permutation of n positions starting at initialOrder (empty: the
// identity). n = 1 gives the constant 0 as permutation and inverse and no
// variable; n = 0 three empty lists. A negative n, and one whose objects
// memory cannot hold, are refused; these and the order are checked before
// anything is built. A long build answers the stop query (BuildPoll).
EfficientPermutationWrapper* permutation(Env& env, int n, const std::vector<long>& initialOrder,
                                         double transitionLevel);
// The same with precedences: the model reads the derived order of a
// PrecedencePermutation (with its twin copy in a stochastic environment).
// Lists without a single successor build the plain permutation.
// The order and the successor lists are checked before anything is built.
EfficientPermutationWrapper* permutation(Env& env, int n, const std::vector<long>& initialOrder,
                                         const std::vector<std::vector<int>>& successors, double transitionLevel);

}  // namespace Tarvik_Impl
