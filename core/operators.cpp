#include "core/operators.h"

#include <algorithm>
#include <stdexcept>

#include "core/binary.h"
#include "core/env.h"
#include "core/messages.h"
#include "core/unary.h"

namespace Tarvik_Impl {

using DataStructures::Value;

namespace {

// The result of an operator over an operand without a term.
TermWrapper* emptyWrapper(const TermWrapper* a, const TermWrapper* b = nullptr) {
  Env* env = a->env;
  if (env == nullptr && b != nullptr) env = b->env;
  return new TermWrapper(env);
}

// A wrapped constant and, with a twin, its one copy there; not registered.
TermWrapper* constantWrapper(Env* env, const Value& value) {
  auto* wrapper = new TermWrapper(env);
  wrapper->term = new ConstantData(env, value);
  if (Env* twin = env->twin.get()) wrapper->scenarioTerms.push_back(new ConstantData(twin, value));
  return wrapper;
}

// In a stochastic environment every operand needs its copies in the twin.
void requireScenarioTerms(const TermWrapper* operand) {
  const Env* env = operand->term->env;
  if (env != nullptr && env->twin && operand->scenarioTerms.empty()) noScenarioTerms();
}

// The term a reference shows: the wrapper's main term (scenario -1) or its
// scenario copy; null when there is none.
Term* designatedTerm(const TermWrapper* wrapper, int scenario) noexcept {
  if (wrapper == nullptr) return nullptr;
  if (scenario < 0) return wrapper->term;
  const std::size_t n = wrapper->scenarioTerms.size();
  if (static_cast<std::size_t>(scenario) < n) return wrapper->scenarioTerms[static_cast<std::size_t>(scenario)];
  if (n == 1) return wrapper->scenarioTerms[0];
  return nullptr;
}

// Checked before the Deref's composite is built and registered.
Env* checkDerefArguments(Env* environment, const ReferenceTerm* reference, int scenario) {
  if (reference == nullptr) internalError("A reference term is missing.");
  if (designatedTerm(reference->target, scenario) == nullptr) internalError("A reference designates no term.");
  return environment;
}

}  // namespace

// ---- Two-operand builders ----

TermWrapper* binaryOp(int op, TermWrapper* left, TermWrapper* right) {
  Env* env = nullptr;
  Env* twin = nullptr;
  // Throws on misuse before anything is built.
  const int pairing = TermWrapper::pairScenarios(left, right, env, twin);
  if (pairing == -1) return emptyWrapper(left, right);
  auto* wrapper = new TermWrapper(env);
  wrapper->term = new Binary(env, op, left->term, right->term);
  if (pairing == 0) return wrapper;
  // A single copy on one side pairs with every copy on the other.
  const std::size_t nl = left->scenarioTerms.size();
  const std::size_t nr = right->scenarioTerms.size();
  const std::size_t n = std::max(nl, nr);
  wrapper->scenarioTerms.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    Term* a = left->scenarioTerms[nl == 1 ? 0 : i];
    Term* b = right->scenarioTerms[nr == 1 ? 0 : i];
    wrapper->scenarioTerms.push_back(new Binary(twin, op, a, b));
  }
  env->registerWrapper(wrapper);
  return wrapper;
}

// The constant forms register their result once (inside binaryOp); every
// twin copy is then in twinOrigin, and the wrapper is evaluated once per scenario.
TermWrapper* binaryOpConstRight(int op, TermWrapper* left, const Value& right) {
  if (left->term == nullptr) return emptyWrapper(left);
  requireScenarioTerms(left);
  return binaryOp(op, left, constantWrapper(left->term->env, right));
}

TermWrapper* binaryOpConstLeft(int op, const Value& left, TermWrapper* right) {
  if (right->term == nullptr) return emptyWrapper(right);
  requireScenarioTerms(right);
  return binaryOp(op, constantWrapper(right->term->env, left), right);
}

// ---- One-operand builders ----

TermWrapper* unaryOp(int code, TermWrapper* operand) {
  if (operand->term == nullptr) return emptyWrapper(operand);
  requireScenarioTerms(operand);
  Env* env = operand->term->env;
  auto* wrapper = new TermWrapper(env);
  wrapper->term = new Unary(env, code, operand->term);
  if (Env* twin = env->twin.get()) {
    wrapper->scenarioTerms.reserve(operand->scenarioTerms.size());
    for (Term* copy : operand->scenarioTerms) wrapper->scenarioTerms.push_back(new Unary(twin, code, copy));
    env->registerWrapper(wrapper);
  }
  return wrapper;
}

TermWrapper* wrapperLog(TermWrapper* operand) { return unaryOp(Unary::Log, operand); }

TermWrapper* wrapperSqrt(TermWrapper* operand) { return unaryOp(Unary::SquareRoot, operand); }

TermWrapper* wrapperPositivePart(TermWrapper* operand) { return unaryOp(Unary::PositivePart, operand); }

TermWrapper* makeConstant(Env* env, const Value& value) {
  if (env == nullptr) throw std::invalid_argument("A term wrapper needs an environment.");
  TermWrapper* wrapper = constantWrapper(env, value);
  if (env->twin) env->registerWrapper(wrapper);
  return wrapper;
}

// ---- Deref ----

Deref::Deref(Env* environment, ReferenceTerm* referenceTerm, bool deterministicFlag, int levelBound,
             int aggregationBound, int scenarioIndex)
    : CompositeTerm(checkDerefArguments(environment, referenceTerm, scenarioIndex), {}, Value(0L)),
      reference(referenceTerm),
      scenario(scenarioIndex),
      result(0L) {
  raiseLevel(std::max(reference->level, levelBound) + 1);
  raiseAggregationLevel(aggregationBound);
  deterministic = deterministicFlag;
  designated = reference->target;
  Term* target = designatedTerm(designated, scenario);
  operands = {target, reference};
  activeOperands = DataStructures::IndexSet(2, true);
  parentSlots = {Term::addParent(target, this, 0), Term::addParent(reference, this, 1)};
  result = target->current;
  if (reference->current.undefined == 1) result.undefined = 1;
  initValue(result);
}

Term* Deref::targetOf(const TermWrapper* wrapper) const noexcept { return designatedTerm(wrapper, scenario); }

void Deref::retarget(Term* target) {
  if (target == operands[0]) return;
  if (parentSlots[0] >= 1) {
    Term::removeParent(operands[0], parentSlots[0]);
    parentSlots[0] = Term::addParent(target, this, 0);
  }
  // Detached (frozen): attachOperands links the new target later.
  operands[0] = target;
}

void Deref::refresh() {
  const bool referenceUndefined = reference->current.undefined == 1;
  designated = reference->target;
  Term* target = targetOf(designated);
  if (target != nullptr) retarget(target);
  result = operands[0]->current;
  // No term to show: keep the old link, but do not pass its value off as current.
  if (referenceUndefined || target == nullptr) result.undefined = 1;
  changedPositions.clear();
  storeValue(result);
}

Value Deref::update(bool force) {
  if (force || refreshState == RefreshState::reattached) {
    if (refreshState == RefreshState::reattached) refreshState = RefreshState::normal;
    refresh();
    if (!force) notifyChange();
    return current;
  }
  bool referenceChanged = false, targetChanged = false;
  for (const int position : changedPositions) {
    if (position == 1)
      referenceChanged = true;
    else if (position == 0)
      targetChanged = true;
  }
  bool referenceUndefined = false, retargeted = false, missing = false;
  if (referenceChanged) {
    referenceUndefined = reference->current.undefined == 1;
    if (reference->target != designated) {
      designated = reference->target;
      Term* target = targetOf(designated);
      if (target != nullptr)
        retarget(target);
      else
        missing = true;
      retargeted = true;
    }
  }
  if (!retargeted && targetChanged) {
    Term* target = targetOf(reference->target);
    if (target != nullptr)
      retarget(target);
    else
      missing = true;
  }
  result = operands[0]->current;
  if (referenceUndefined || missing) result.undefined = 1;
  changedPositions.clear();
  storeValue(result);
  notifyChange();
  return current;
}

Value Deref::recompute() {
  refresh();
  notifyChange();
  return current;
}

}  // namespace Tarvik_Impl
