// Constraint objects, their combinations, and the list of posted constraints.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "api/handles.h"
#include "api/messages.h"
#include "core/binary.h"
#include "core/collection_builders.h"
#include "core/constraints.h"
#include "core/env.h"
#include "core/operators.h"

namespace Tarvik {

using DataStructures::Value;
using Tarvik_Impl::TermWrapper;

// A term, or a number that becomes a constant term on its side.
struct Env::Operand {
  const Term* term;
  Value constant;

  Operand(const Term& t) : term(&t) {}  // NOLINT: every form converts implicitly
  Operand(long c) : term(nullptr), constant(c) {}
  Operand(int c) : term(nullptr), constant(static_cast<long>(c)) {}
  Operand(double c) : term(nullptr), constant(c) {}
  Operand(float c) : term(nullptr), constant(static_cast<double>(c)) {}
};

namespace {

// A NaN constant would make the violation undefined and every later search
// fail; an infinite one makes it undefined or infinite. Both are refused, for
// all six relations alike.
void requireFiniteConstant(const Value& constant, const char* where) {
  if (!std::isfinite(constant.toDouble())) messages::failIn(where, messages::nonFiniteConstraintConstant);
}

}  // namespace

TermWrapper* Env::relation(int code, const Operand& a, const Operand& b, const char* where) {
  Tarvik_Impl::Env& e = impl(where);
  if (a.term == nullptr) requireFiniteConstant(a.constant, where);
  if (b.term == nullptr) requireFiniteConstant(b.constant, where);
  TermWrapper* left = a.term != nullptr ? own(*a.term, where) : nullptr;
  TermWrapper* right = b.term != nullptr ? own(*b.term, where) : nullptr;
  if ((left != nullptr && !left->term->deterministic) || (right != nullptr && !right->term->deterministic))
    messages::fail(messages::nonDeterministicConstraint);
  if (left == nullptr) left = Tarvik_Impl::makeConstant(&e, a.constant);
  if (right == nullptr) right = Tarvik_Impl::makeConstant(&e, b.constant);
  return e.makeRelation(code, left, right);
}

void Env::post(int code, const Operand& a, const Operand& b, const std::string& name, const char* where) {
  TermWrapper* violation = relation(code, a, b, where);
  impl_->postConstraint(violation, name);
}

// ---- Constraint objects ----

#define TARVIK_RELATION_FORMS(method, code)                                                                    \
  Constraint Env::method(const Term& a, const Term& b) { return Constraint(relation(code, a, b, "Env::" #method)); } \
  Constraint Env::method(const Term& a, long b) { return Constraint(relation(code, a, b, "Env::" #method)); }        \
  Constraint Env::method(long a, const Term& b) { return Constraint(relation(code, a, b, "Env::" #method)); }        \
  Constraint Env::method(const Term& a, int b) { return Constraint(relation(code, a, b, "Env::" #method)); }         \
  Constraint Env::method(int a, const Term& b) { return Constraint(relation(code, a, b, "Env::" #method)); }         \
  Constraint Env::method(const Term& a, double b) { return Constraint(relation(code, a, b, "Env::" #method)); }      \
  Constraint Env::method(double a, const Term& b) { return Constraint(relation(code, a, b, "Env::" #method)); }      \
  Constraint Env::method(const Term& a, float b) { return Constraint(relation(code, a, b, "Env::" #method)); }        \
  Constraint Env::method(float a, const Term& b) { return Constraint(relation(code, a, b, "Env::" #method)); }

TARVIK_RELATION_FORMS(leq, Tarvik_Impl::RelationLeq)
TARVIK_RELATION_FORMS(lt, Tarvik_Impl::RelationLt)
TARVIK_RELATION_FORMS(geq, Tarvik_Impl::RelationGeq)
TARVIK_RELATION_FORMS(gt, Tarvik_Impl::RelationGt)
TARVIK_RELATION_FORMS(eq, Tarvik_Impl::RelationEq)
TARVIK_RELATION_FORMS(neq, Tarvik_Impl::RelationNeq)
#undef TARVIK_RELATION_FORMS

Constraint Env::and_(std::vector<Constraint> constraints) { return combine(true, constraints); }

Constraint Env::or_(std::vector<Constraint> constraints) { return combine(false, constraints); }

Constraint Env::combine(bool conjunction, const std::vector<Constraint>& constraints) {
  const char* where = conjunction ? "Env::and_" : "Env::or_";
  Tarvik_Impl::Env& e = impl(where);
  const std::vector<TermWrapper*> violations = own(constraints, where);
  for (const TermWrapper* w : violations)
    if (!w->term->deterministic) messages::failIn(where, messages::nonDeterministicCombination);
  return Constraint(
      conjunction ? Tarvik_Impl::makeSum(&e, violations) : Tarvik_Impl::makeMin(&e, violations));
}

// ---- Posting ----

#define TARVIK_ENFORCE_FORMS(method, code)                                         \
  void Env::method(const Term& a, const Term& b, std::string name) {               \
    post(code, a, b, name, "Env::" #method);                                       \
  }                                                                                \
  void Env::method(const Term& a, long b, std::string name) { post(code, a, b, name, "Env::" #method); }   \
  void Env::method(long a, const Term& b, std::string name) { post(code, a, b, name, "Env::" #method); }   \
  void Env::method(const Term& a, int b, std::string name) { post(code, a, b, name, "Env::" #method); }    \
  void Env::method(int a, const Term& b, std::string name) { post(code, a, b, name, "Env::" #method); }    \
  void Env::method(const Term& a, double b, std::string name) { post(code, a, b, name, "Env::" #method); } \
  void Env::method(double a, const Term& b, std::string name) { post(code, a, b, name, "Env::" #method); } \
  void Env::method(const Term& a, float b, std::string name) { post(code, a, b, name, "Env::" #method); }  \
  void Env::method(float a, const Term& b, std::string name) { post(code, a, b, name, "Env::" #method); }

TARVIK_ENFORCE_FORMS(enforce_leq, Tarvik_Impl::RelationLeq)
TARVIK_ENFORCE_FORMS(enforce_lt, Tarvik_Impl::RelationLt)
TARVIK_ENFORCE_FORMS(enforce_geq, Tarvik_Impl::RelationGeq)
TARVIK_ENFORCE_FORMS(enforce_gt, Tarvik_Impl::RelationGt)
TARVIK_ENFORCE_FORMS(enforce_eq, Tarvik_Impl::RelationEq)
TARVIK_ENFORCE_FORMS(enforce_neq, Tarvik_Impl::RelationNeq)
#undef TARVIK_ENFORCE_FORMS

void Env::enforce(Constraint constraint, std::string name) {
  const char* where = "Env::enforce";
  Tarvik_Impl::Env& e = impl(where);
  e.postConstraint(own(constraint, where), name);
}

void Env::unenforce(Constraint constraint) {
  const char* where = "Env::unenforce";
  Tarvik_Impl::Env& e = impl(where);
  TermWrapper* w = own(constraint, where);
  const auto it = std::find(e.constraints.begin(), e.constraints.end(), w);
  if (it == e.constraints.end()) return;
  const std::size_t i = static_cast<std::size_t>(it - e.constraints.begin());
  // The last constraint takes the place of the withdrawn one.
  e.constraints[i] = e.constraints.back();
  e.constraintNames[i] = std::move(e.constraintNames.back());
  e.constraints.pop_back();
  e.constraintNames.pop_back();
}

Term Env::infeasbility() { return Term(impl("Env::infeasbility").makeViolationSum()); }

Term Env::fulfills_all_constraints_posted_so_far() {
  Tarvik_Impl::Env& e = impl("Env::fulfills_all_constraints_posted_so_far");
  return Term(Tarvik_Impl::binaryOpConstRight(Tarvik_Impl::Binary::LessEqual, e.makeViolationSum(), Value(0.5)));
}

}  // namespace Tarvik
