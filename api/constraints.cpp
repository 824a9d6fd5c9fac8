// Constraint objects, their combinations, and the list of posted constraints.
#include "api/constraints.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "api/handles.h"
#include "api/messages.h"
#include "api/operand.h"
#include "core/binary.h"
#include "core/collection_builders.h"
#include "core/constraints.h"
#include "core/env.h"
#include "core/operators.h"

namespace Tarvik {

using DataStructures::Value;
using Tarvik_Impl::TermWrapper;

namespace {

// A NaN constant would make the violation undefined and every later search
// fail; an infinite one makes it undefined or infinite. Both are refused, for
// all six relations alike.
void requireFiniteConstant(const Value& constant, const char* where) {
  // The constant is tested through its double value, so NaN and both infinities fail.
  if (!std::isfinite(constant.toDouble())) messages::failIn(where, messages::nonFiniteConstraintConstant);
}

}  // namespace

TermWrapper* Env::relation(int code, const Operand& a, const Operand& b, const char* where) {
  Tarvik_Impl::Env& e = impl(where);
  // Constants are checked before any term is resolved, so a non-finite constant is reported ahead
  // of a foreign or empty term.
  if (a.term == nullptr) requireFiniteConstant(a.constant, where);
  if (b.term == nullptr) requireFiniteConstant(b.constant, where);
  TermWrapper* left = a.term != nullptr ? own(*a.term, where) : nullptr;
  TermWrapper* right = b.term != nullptr ? own(*b.term, where) : nullptr;
  // A stochastic term on either side is refused before any constant is made, so a refused relation
  // adds nothing to the environment.
  if ((left != nullptr && !left->term->deterministic) || (right != nullptr && !right->term->deterministic))
    messages::fail(messages::nonDeterministicConstraint);
  // A constant side becomes a constant term only after all checks have passed.
  if (left == nullptr) left = Tarvik_Impl::makeConstant(&e, a.constant);
  if (right == nullptr) right = Tarvik_Impl::makeConstant(&e, b.constant);
  return e.makeRelation(code, left, right);
}

void Env::post(int code, const Operand& a, const Operand& b, const std::string& name, const char* where) {
  // impl_ is used directly below because relation has already resolved the environment through
  // impl.
  TermWrapper* violation = relation(code, a, b, where);
  impl_->postConstraint(violation, name);
}

// ---- The relation forms: a Constraint object, or the relation posted at once ----

#define TARVIK_DEFINE_COMPARISON_(Left, Right, method, code) \
  Constraint Env::method(Left a, Right b) { return Constraint(relation(code, a, b, "Env::" #method)); }
#define TARVIK_DEFINE_POSTING_(Left, Right, method, code) \
  void Env::method(Left a, Right b, std::string name) { post(code, a, b, name, "Env::" #method); }
// Each row yields nine operand forms of its comparison method, which return a Constraint, and nine
// of its posting method, which post at once under the given name.
#define TARVIK_DEFINE_RELATION_(comparison, posting, code)      \
  TARVIK_OPERAND_FORMS(TARVIK_DEFINE_COMPARISON_, comparison, code) \
  TARVIK_OPERAND_FORMS(TARVIK_DEFINE_POSTING_, posting, code)
TARVIK_RELATIONS(TARVIK_DEFINE_RELATION_)
#undef TARVIK_DEFINE_RELATION_
#undef TARVIK_DEFINE_POSTING_
#undef TARVIK_DEFINE_COMPARISON_

// ---- Combining and posting constraint objects ----

Constraint Env::and_(std::vector<Constraint> constraints) { return combine(true, constraints); }

Constraint Env::or_(std::vector<Constraint> constraints) { return combine(false, constraints); }

Constraint Env::combine(bool conjunction, const std::vector<Constraint>& constraints) {
  const char* where = conjunction ? "Env::and_" : "Env::or_";
  Tarvik_Impl::Env& e = impl(where);
  // All constraints are resolved first, and then every one must be deterministic before the
  // combination is built.
  const std::vector<TermWrapper*> violations = own(constraints, where);
  for (const TermWrapper* w : violations)
    if (!w->term->deterministic) messages::failIn(where, messages::nonDeterministicCombination);
  return Constraint(
      conjunction ? Tarvik_Impl::makeSum(&e, violations) : Tarvik_Impl::makeMin(&e, violations));
}

void Env::enforce(Constraint constraint, std::string name) {
  const char* where = "Env::enforce";
  Tarvik_Impl::Env& e = impl(where);
  e.postConstraint(own(constraint, where), name);
}

void Env::unenforce(Constraint constraint) {
  const char* where = "Env::unenforce";
  Tarvik_Impl::Env& e = impl(where);
  TermWrapper* w = own(constraint, where);
  // The search is linear. A constraint that is not posted is ignored without error.
  const auto it = std::find(e.posted.constraints.begin(), e.posted.constraints.end(), w);
  if (it == e.posted.constraints.end()) return;
  const std::size_t i = static_cast<std::size_t>(it - e.posted.constraints.begin());
  // The last constraint takes the place of the withdrawn one.
  e.posted.constraints[i] = e.posted.constraints.back();
  e.posted.constraintNames[i] = std::move(e.posted.constraintNames.back());
  e.posted.constraints.pop_back();
  e.posted.constraintNames.pop_back();
}

// This returns the environment's sum of posted violations as a term.
Term Env::infeasbility() { return Term(impl("Env::infeasbility").makeViolationSum()); }

Term Env::fulfills_all_constraints_posted_so_far() {
  Tarvik_Impl::Env& e = impl("Env::fulfills_all_constraints_posted_so_far");
  // The term holds while the violation sum is at most 0.5.
  return Term(Tarvik_Impl::binaryOpConstRight(Tarvik_Impl::Binary::LessEqual, e.makeViolationSum(), Value(0.5)));
}

}  // namespace Tarvik
