// Builders of operator terms over wrapped operands (with their copies in the
// twin environment of a stochastic model), wrapped constants, and the term
// that shows whatever a reference currently designates.
#pragma once

#include "core/data_terms.h"
#include "core/term.h"
#include "core/term_wrapper.h"

namespace Tarvik_Impl {

// A Binary term of `op` over the two operands, with one twin copy per paired
// scenario. An operand without a term gives an empty wrapper. Operands of two
// environments, a missing or mismatched set of scenario copies throw
// std::runtime_error before anything is built.
TermWrapper* binaryOp(int op, TermWrapper* left, TermWrapper* right);
// The same with a constant on one side.
TermWrapper* binaryOpConstRight(int op, TermWrapper* left, const DataStructures::Value& right);
TermWrapper* binaryOpConstLeft(int op, const DataStructures::Value& left, TermWrapper* right);

// A Unary term of `code` over the operand and each of its scenario copies.
TermWrapper* unaryOp(int code, TermWrapper* operand);
// Natural logarithm, square root and positive part of the wrapped term.
TermWrapper* wrapperLog(TermWrapper* operand);
TermWrapper* wrapperSqrt(TermWrapper* operand);
TermWrapper* wrapperPositivePart(TermWrapper* operand);

// A wrapped constant; with a twin, one copy there.
TermWrapper* makeConstant(Env* env, const DataStructures::Value& value);

// Shows the value of the term that a reference designates (the wrapper's main
// term, or its scenario copy `scenario` in the twin). Operand 0 is that term,
// operand 1 the reference; operand 0 is exchanged when the reference moves.
class Deref : public CompositeTerm {
 public:
  ReferenceTerm* reference;
  // The wrapper designated at the last evaluation.
  TermWrapper* designated = nullptr;
  // -1 in the main environment; the scenario copy to read in the twin.
  int scenario = -1;
  DataStructures::Value result;

  // levelBound must be at or above the level of every term the reference can
  // designate. Twin copies pass their scenario index, so that the first link
  // already goes to the right copy. Throws std::runtime_error before anything
  // is built when the reference designates no term.
  Deref(Env* environment, ReferenceTerm* reference, bool deterministic, int levelBound, int aggregationBound,
        int scenarioIndex = -1);

  DataStructures::Value update(bool force) override;
  DataStructures::Value recompute() override;

 private:
  // The designated term for `wrapper`, or null when there is none.
  Term* targetOf(const TermWrapper* wrapper) const noexcept;
  // Moves operand 0 (and its parent link) to `target`.
  void retarget(Term* target);
  // Reads the reference, follows it, and stores the value.
  void refresh();
};

}  // namespace Tarvik_Impl
