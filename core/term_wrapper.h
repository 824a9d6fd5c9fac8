// What the public Term handle points to: a term of one environment and, in a
// stochastic environment, its copies in the twin (one when the term is the
// same in every scenario, else one per active scenario).
#pragma once

#include <vector>

#include "core/term.h"

namespace Tarvik_Impl {

class TermWrapper : public EnvObject {
 public:
  // The main term; null for the empty wrapper of an operator over an empty
  // operand. Not owned.
  Term* term = nullptr;
  // Copies in the twin environment. Not owned.
  std::vector<Term*> scenarioTerms;

  // Joins the environment's owned objects, which delete it at teardown.
  explicit TermWrapper(Env* environment);

  void attach(Env* environment) override;

  // Copy for active scenario i; a single copy serves every scenario.
  // Otherwise prints "i <> n" and throws internal error 501.
  Term* scenarioTerm(unsigned int i) const;
  // Copy 0; with no copy prints "0 <> 0" and throws internal error 501.
  Term* firstScenarioTerm() const;
  // Current value of the main term; throws when the wrapper holds no term.
  const DataStructures::Value& getValue() const;

  // Classifies two operands before an operator is built over them and its
  // twin copies: -1 an operand holds no term; 0 no twin; 1 one copy each;
  // 2 several on the left, one on the right; 3 the reverse; 4 the same number
  // on both sides. env and twin receive the operands' environment and twin.
  // Throws (and builds nothing) for operands of two environments, an operand
  // without copies in a stochastic environment, or differing copy counts.
  static int pairScenarios(const TermWrapper* left, const TermWrapper* right, Env*& env, Env*& twin);
};

// True when the term of every wrapper is deterministic (an empty list is).
bool allDeterministic(const std::vector<TermWrapper*>& wrappers);
bool allDeterministic(const std::vector<std::vector<TermWrapper*>>& wrapperLists);

}  // namespace Tarvik_Impl
