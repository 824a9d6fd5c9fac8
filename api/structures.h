// The handles of structured decisions: a permutation's three lists of terms,
// and the weights or parts of a convex combination or split total. The
// environment's builders are declared with Env (handles.h) and defined in
// structures.cpp. An accessor's index must name an entry of its list.
#pragma once

#include <vector>

#include "api/handles.h"

namespace Tarvik_Impl {
class EfficientPermutationWrapper;
class ConvexCombination;
}  // namespace Tarvik_Impl

namespace Tarvik {

class Permutation : public Handle<Tarvik_Impl::EfficientPermutationWrapper, messages::permutationKind> {
 public:
  using Handle::Handle;

  std::vector<Term> get_permutation() const;
  Term get_permutation(int index) const;
  std::vector<Term> get_permutation_inverse() const;
  Term get_permutation_inverse(int index) const;
  std::vector<Term> get_variables() const;
  Term get_variable(int index) const;
};

// Made by convex_combination and by split_total.
class ConvexCombination : public Handle<Tarvik_Impl::ConvexCombination, messages::convexCombinationKind> {
 public:
  using Handle::Handle;

  std::vector<Term> get_combination() const;
  Term get_combination(int index) const;
  std::vector<Term> get_variables() const;
  Term get_variable(int index) const;
};

}  // namespace Tarvik
