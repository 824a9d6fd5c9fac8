// The if-then-else term: the value of the then-branch while the condition
// holds, else that of the else-branch. It stays linked only to the condition
// and to the selected branch, so a change of the unselected branch never
// reaches it; a flip of the condition moves the link.
#pragma once

#include <vector>

#include "core/term.h"
#include "core/term_wrapper.h"

namespace Tarvik_Impl {

class IfTerm : public CompositeTerm {
 public:
  // Operand positions.
  enum Position : int { Condition = 0, Then = 1, Else = 2 };

  // Links the condition and the branch it selects and takes that branch's
  // value; the first value is not a change and nobody is notified.
  IfTerm(Env* environment, Term* condition, Term* thenBranch, Term* elseBranch);

  // The selected branch's value, kind and undefined flag included. A flip
  // of the condition moves the branch link in the same call.
  DataStructures::Value update(bool force) override;
  DataStructures::Value recompute() override;

  bool thenSelected() const noexcept { return thenSelected_; }

 private:
  void select(bool then);

  DataStructures::Value selected_;
  bool thenSelected_ = false;
};

// An if-then-else term over (condition, then, else) and, in a stochastic
// environment, its copies in the twin: one when all three operands are
// deterministic, else one per copy of the stochastic operands. Operands of
// two environments or with mismatched copies throw before anything is built.
TermWrapper* makeIf(Env* env, TermWrapper* condition, TermWrapper* thenBranch, TermWrapper* elseBranch);

}  // namespace Tarvik_Impl
