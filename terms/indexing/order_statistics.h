// Terms that select by rank from a list of terms: the value of a given rank
// (IthValue) and the mean of the most extreme values up to a rank (CVAR).
// Each comes with a position term, a data leaf one level above it, that
// names the list position of the value at the selected rank.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "core/data_terms.h"
#include "core/term.h"
#include "core/term_wrapper.h"

namespace Tarvik_Impl {

// Layout, construction and the selection step shared by both terms.
// Operands: [rank term, x0, ..., x(n-1)]; n must be at least 1 (the
// builders refuse an empty list). The value is always a defined double.
class RankSelection : public CompositeTerm {
 public:
  int count;
  bool largest;
  // Position (0 to n-1) of the value at the selected rank.
  MutableData* position;
  int selectedPosition = 0;

 protected:
  RankSelection(Env* environment, std::vector<Term*> operandList, bool largestFirst);

  // The rank term's value rounded half away from zero (NaN reads as 0).
  long requestedRank() const;
  // Fills the scratch arrays and selects rank k (0 <= k < n, in the order
  // the flag gives); afterwards ranks 0..k of the scratch values hold the
  // k + 1 most extreme values, negated when largest is set. Publishes the
  // position of rank k.
  void selectRank(int k);
  // Stores v as the new value and tells the parents unless initial.
  DataStructures::Value publish(double v, bool initial);

  std::unique_ptr<double[]> values_;
  std::unique_ptr<int[]> ids_;
  DataStructures::Value selected_;
};

// The k-th smallest (or largest) value, k the rank term rounded and clamped
// into [0, n-1]. A change that cannot move the selected rank costs two
// reads per changed operand and no selection.
class IthValue : public RankSelection {
 public:
  IthValue(Env* environment, std::vector<Term*> operandList, bool largestFirst);

  DataStructures::Value update(bool initial) override;
  DataStructures::Value recompute() override;

  // Changes beyond which an update selects again without testing them.
  static constexpr std::size_t incrementalLimit = 4;

 private:
  DataStructures::Value evaluate(bool initial);

  // Each value as the last evaluation saw it.
  std::unique_ptr<double[]> seen_;
};

// The mean of the k + 1 smallest (or largest) values, k the rank term
// rounded and raised to at least 1; the mean of all values when k >= n.
// The position term names the boundary value of the tail.
class CVAR : public RankSelection {
 public:
  CVAR(Env* environment, std::vector<Term*> operandList, bool largestFirst);

  DataStructures::Value update(bool initial) override;
  DataStructures::Value recompute() override;
};

// The wrappers of a rank-selection term: its value and its position term,
// each with the copies in the twin.
struct RankSelectionWrappers {
  TermWrapper* value;
  TermWrapper* position;
};

// The order statistic of a constant rank or of a rank term over the
// wrappers' terms, and the CVaR at a tail term. In a stochastic environment
// also the copies in the twin (one over deterministic operands, else one per
// active scenario). An empty list, operands without a term or of another
// environment, and copies that cannot serve the window are refused before
// anything is built.
RankSelectionWrappers ithValues(Env& env, long index, const std::vector<TermWrapper*>& terms, bool largest);
RankSelectionWrappers ithValue(Env& env, TermWrapper* index, const std::vector<TermWrapper*>& terms, bool largest);
RankSelectionWrappers cvar(Env& env, const std::vector<TermWrapper*>& terms, TermWrapper* tail, bool largest);

}  // namespace Tarvik_Impl
