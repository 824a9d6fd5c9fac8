// The sum of the pairwise products of two equally long lists of terms. It
// keeps one product per pair, so a change of a few operands costs a few
// multiplications instead of a pass over the lists.
#pragma once

#include <cstdint>
#include <vector>

#include "core/collections.h"
#include "core/term.h"
#include "core/term_wrapper.h"
#include "core/value.h"

namespace Tarvik_Impl {

class ScalarProduct : public CompositeTerm {
 public:
  // Operands: the first list, then the second.
  ScalarProduct(Env* environment, std::vector<Term*> operandList);

  // Incremental unless forced, re-attached, more than a third of the
  // operands changed, or the real products' sum went stale; notifies unless
  // forced.
  DataStructures::Value update(bool force) override;
  DataStructures::Value recompute() override;

  int pairCount() const { return static_cast<int>(products_.size()); }

 private:
  std::vector<DataStructures::Value> products_;
  // Pairs recomputed in the current update (marks and their list).
  std::vector<char> handled_;
  std::vector<int> handledPairs_;
  // The sum of the products, kept exactly for integral ones: undefined
  // products are counted instead of added, so the sum is defined again as
  // soon as its last undefined product is. The real ones are summed afresh
  // once their rounding error may show (a huge transient product gone
  // again, or very many changes), as a sum's are.
  int undefinedCount_ = 0;
  __int128 integerSum_ = 0;
  GuardedRealSum realSum_;
  int realCount_ = 0;

  DataStructures::Value productOf(int pair) const;
  // Adds (sign 1) or takes out (sign -1) one product.
  void account(const DataStructures::Value& product, int sign);
  DataStructures::Value total() const;
  void evaluateFully();
  // False when a non-finite product is met: the caller evaluates in full.
  bool evaluateChanges();
};

// The scalar product of the wrappers' terms, with one twin copy when every
// operand is deterministic and one per active scenario otherwise. The
// caller has checked the lists (same length, terms of env).
TermWrapper* makeScalarProduct(Env* env, const std::vector<TermWrapper*>& first,
                               const std::vector<TermWrapper*>& second);

}  // namespace Tarvik_Impl
