/*
 * Builds the violation terms of relations and the score terms of objectives, posts them on an Env,
 * and reads back the total violation. makeRelation checks both sides and builds a violation term
 * through buildRelation. In a stochastic environment it also builds copies in the twin: one when
 * both sides are deterministic, otherwise one per scenario of the window. Objectives pair a score
 * term with a target term, with one twin copy of each, and append both to the search lists.
 * constraintViolation reads env.search.violationSum, while makeViolationSum builds a sum over the
 * posted constraints.
 */
#include "core/constraints.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "core/binary.h"
#include "core/collection_builders.h"
#include "core/env.h"
#include "core/messages.h"

namespace Tarvik_Impl {

using DataStructures::Value;

namespace {

// A side of a relation or an objective must be a term of this environment.
void requireOwnTerm(const Env* env, const TermWrapper* wrapper, const char* what) {
  // The null and missing-term test comes before the environment test, which dereferences the term.
  if (wrapper == nullptr || wrapper->term == nullptr) emptySide(what);
  if (wrapper->term->env != env) sideOfOtherEnvironment(what);
}

// Reads every copy a loop over n scenarios will read, so that a wrapper whose
// copies cannot serve them fails before anything is built.
void requireCopies(const TermWrapper* wrapper, int n) {
  // Only the last copy a loop would read is requested: n = 4 reads copy 3, and n = 0 (no twin)
  // reads nothing.
  if (n > 0) wrapper->scenarioTerm(static_cast<unsigned int>(n - 1));
}

// x minus strictShift, so that a strict relation can be checked as a non-strict one on the shifted
// side.
Term* shifted(Env* env, Term* x) {
  auto* shift = new ConstantData(env, Value(strictShift));
  return new Binary(env, Binary::Difference, x, shift);
}

// Refuses a non-deterministic objective. In a twin it reads the first copy before creating any
// wrapper, so a failing copy leaves nothing built.
void addObjective(Env& env, TermWrapper* objectiveWrapper, const Value& target, int code) {
  requireOwnTerm(&env, objectiveWrapper, messages::targetSide);
  if (!objectiveWrapper->term->deterministic) throw std::runtime_error(messages::fluctuatingObjective);
  if (env.twin) objectiveWrapper->firstScenarioTerm();
  auto* bound = new TermWrapper(&env);
  auto* scoreWrapper = new TermWrapper(&env);
  ObjectiveRecord record;
  buildObjectiveScore(record, &env, objectiveWrapper->term, target, code);
  scoreWrapper->term = record.score;
  bound->term = record.target;
  if (env.twin) {
    ObjectiveRecord copy;
    buildObjectiveScore(copy, env.twin.get(), objectiveWrapper->firstScenarioTerm(), target, code);
    scoreWrapper->scenarioTerms.push_back(copy.score);
    bound->scenarioTerms.push_back(copy.target);
    env.registerWrapper(scoreWrapper);
  }
  env.search.scoreTerms.push_back(scoreWrapper);
  env.search.boundTerms.push_back(bound);
  env.registerWrapper(bound);
}

}  // namespace

// The record is filled before the code check, so a refused code still leaves env, sides and a null
// violation in it.
void buildRelation(RelationRecord& record, Env* env, Term* lhs, Term* rhs, int code) {
  record.env = env;
  record.left = lhs;
  record.right = rhs;
  record.code = code;
  record.value = Value(0L);
  record.violation = nullptr;
  // The cast makes negative codes such as -1 compare as huge, so they are refused too.
  if (static_cast<unsigned int>(code) > 5u) internalError(InternalError::relationCode);
  Binary* violation = nullptr;
  switch (code) {
    case RelationLeq:
      violation = new Binary(env, Binary::ViolationLeq, lhs, rhs);
      break;
    case RelationEq:
      violation = new Binary(env, Binary::ViolationEq, lhs, rhs);
      break;
    case RelationGeq:
      // a >= b is checked as b <= a.
      violation = new Binary(env, Binary::ViolationLeq, rhs, lhs);
      break;
    case RelationNeq:
      violation = new Binary(env, Binary::ViolationNeq, lhs, rhs);
      break;
    case RelationLt:
      // a < b is checked as a <= b - strictShift, and record.right keeps the shifted term.
      record.right = shifted(env, rhs);
      violation = new Binary(env, Binary::ViolationLeq, lhs, record.right);
      break;
    default:  // RelationGt
      // a > b is checked as b <= a - strictShift, and record.left keeps the shifted term.
      record.left = shifted(env, lhs);
      violation = new Binary(env, Binary::ViolationLeq, rhs, record.left);
      break;
  }
  record.violation = violation;
}

void buildObjectiveScore(ObjectiveRecord& record, Env* env, Term* objective, const Value& target, int code) {
  record.env = env;
  record.objective = objective;
  record.code = code;
  record.targetValue = target;
  record.target = new MutableData(env, 0, target);
  // Maximizing puts the target first in the score and the objective second; minimizing reverses
  // them.
  if (code == ObjectiveMaximize)
    record.score = new Binary(env, Binary::ObjectiveScore, record.target, objective);
  else
    record.score = new Binary(env, Binary::ObjectiveScore, objective, record.target);
}

double constraintViolation(const Env& env, bool full) {
  if (env.search.violationSum == nullptr) return 0.0;
  // Reads the twin's first copy when asked for the full value or when the window covers every
  // scenario; otherwise it reads the environment's own sum.
  const Term* sum = env.twin && (full || env.scenarios.windowSize >= env.scenarios.scenarioCount)
                        ? env.search.violationSum->firstScenarioTerm()
                        : env.search.violationSum->term;
  const double v = sum->current.toDouble();
  // Totals below 0.0009999 are reported as 0.
  return v < 0.0009999 ? 0.0 : v;
}

// ---- Env ----

TermWrapper* Env::makeRelation(int code, TermWrapper* left, TermWrapper* right) {
  // Checked before the sides and before any wrapper exists, so a bad code builds nothing.
  if (static_cast<unsigned int>(code) > 5u) internalError(InternalError::relationCode);
  requireOwnTerm(this, left, messages::leftSide);
  requireOwnTerm(this, right, messages::rightSide);
  int n = 0;
  if (twin) {
    n = left->term->deterministic && right->term->deterministic ? 1 : scenarios.windowSize;
    // All copies are requested before the wrapper is created, right before left, as each loop step
    // reads them.
    requireCopies(right, n);
    requireCopies(left, n);
  }
  auto* wrapper = new TermWrapper(this);
  RelationRecord record;
  buildRelation(record, this, left->term, right->term, code);
  wrapper->term = record.violation;
  // Without a twin the wrapper is returned without being registered.
  if (!twin) return wrapper;
  for (int i = 0; i < n; ++i) {
    Term* rightCopy = right->scenarioTerm(static_cast<unsigned int>(i));
    Term* leftCopy = left->scenarioTerm(static_cast<unsigned int>(i));
    RelationRecord copy;
    buildRelation(copy, twin.get(), leftCopy, rightCopy, code);
    wrapper->scenarioTerms.push_back(copy.violation);
  }
  registerWrapper(wrapper);
  return wrapper;
}

void Env::postConstraint(TermWrapper* constraint, const std::string& name) {
  requireOwnTerm(this, constraint, messages::constraintSide);
  // An unnamed constraint is named by its index: the third one posted becomes "2".
  const std::string recorded = name.empty() ? std::to_string(posted.constraintNames.size()) : name;
  posted.constraints.push_back(constraint);
  posted.constraintNames.push_back(recorded);
}

void Env::enforceLeq(TermWrapper* left, TermWrapper* right, const std::string& name) {
  postConstraint(makeRelation(RelationLeq, left, right), name);
}

void Env::enforceLt(TermWrapper* left, TermWrapper* right, const std::string& name) {
  postConstraint(makeRelation(RelationLt, left, right), name);
}

void Env::enforceGeq(TermWrapper* left, TermWrapper* right, const std::string& name) {
  postConstraint(makeRelation(RelationGeq, left, right), name);
}

void Env::enforceGt(TermWrapper* left, TermWrapper* right, const std::string& name) {
  postConstraint(makeRelation(RelationGt, left, right), name);
}

void Env::enforceEq(TermWrapper* left, TermWrapper* right, const std::string& name) {
  postConstraint(makeRelation(RelationEq, left, right), name);
}

void Env::enforceNeq(TermWrapper* left, TermWrapper* right, const std::string& name) {
  postConstraint(makeRelation(RelationNeq, left, right), name);
}

void Env::addMinimizationObjective(TermWrapper* objectiveWrapper, const Value& target) {
  addObjective(*this, objectiveWrapper, target, ObjectiveMinimize);
}

void Env::addMaximizationObjective(TermWrapper* objectiveWrapper, const Value& target) {
  addObjective(*this, objectiveWrapper, target, ObjectiveMaximize);
}

TermWrapper* Env::makeViolationSum() {
  // makeSum refuses any constraint without a term or from another environment, and an empty list
  // gives the empty sum.
  const std::vector<TermWrapper*> violations(posted.constraints);
  return makeSum(this, violations);
}

std::vector<std::string> Env::infeasibleConstraintNames() {
  std::vector<std::string> names;
  // Outside an infeasible status the list is always empty.
  if (status != Tarvik::infeasibleSolution) return names;
  for (std::size_t i = 0; i < posted.constraints.size(); ++i) {
    const Value& v = posted.constraints[i]->term->current;
    // A real value counts as violated from 0.9999999, an integral one above 0: a real 0.5 is not
    // violated, while the integer 1 is.
    const bool violated = v.isDouble() ? v.getDouble() >= 0.9999999 : v.toDouble() > 0.0;
    if (violated) names.push_back(posted.constraintNames[i]);
  }
  return names;
}

}  // namespace Tarvik_Impl
