// Convex combinations and split totals: n weights that are never negative
// and always sum to 1, or n integer parts that are never negative and always
// sum to a total. The search sees independent variables in [0, 1]; the model
// reads terms built from them with ordinary operators (small variables cut
// to 0, the rest divided by their sum, a uniform fallback when the sum
// vanishes; parts rounded and capped by what is left of the total, the last
// part the remainder), so every value the search gives them is feasible.
#pragma once

#include <vector>

#include "core/term.h"
#include "core/term_wrapper.h"

namespace Tarvik_Impl {

// The public handle's object of both kinds; owned by its environment.
class ConvexCombination : public EnvObject {
 public:
  int size = 0;
  // The n weights or parts, in order.
  std::vector<TermWrapper*> combination;
  // For n >= 3: the cut values (weights) or the normalised fractions (parts).
  std::vector<TermWrapper*> intermediate;
  // The decision variables in creation order.
  std::vector<TermWrapper*> variables;

  explicit ConvexCombination(Env* environment);
  void attach(Env* environment) override;
};

// The builders check their arguments before anything is built and throw
// std::runtime_error with the initialisation texts: a negative size or total
// is refused, as is a size whose objects memory cannot hold. A size of 0
// gives no weights, or the single part total. A long build answers the stop
// query (BuildPoll).
// n weights, each variable starting at a uniform draw in [0, 1).
ConvexCombination* convexCombination(Env& env, int n);
// Weights starting at init: each in [0, 1], summing to 1 within 0.001.
ConvexCombination* convexCombination(Env& env, const std::vector<double>& init);
// n parts of total, each variable starting at a uniform draw in [0, 1).
ConvexCombination* splitTotal(Env& env, int n, long total);
// Parts starting at init: each in [0, total], summing exactly to total. A
// total of 0 starts from equal fractions.
ConvexCombination* splitTotal(Env& env, const std::vector<long>& init, long total);

}  // namespace Tarvik_Impl
