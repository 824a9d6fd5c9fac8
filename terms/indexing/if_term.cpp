/*
 * Implements the if-then-else term and its builder. The constructor and update keep parent links
 * to only the condition and the selected branch, and select moves the branch link when the
 * condition flips. makeIf validates the three wrappers, then builds the main term and, with a twin
 * environment, its per-scenario copies from the operands' scenario terms.
 */
#include "terms/indexing/if_term.h"

#include <algorithm>
#include <stdexcept>

#include "core/env.h"
#include "core/messages.h"

namespace Tarvik_Impl {

using DataStructures::Value;

IfTerm::IfTerm(Env* environment, Term* condition, Term* thenBranch, Term* elseBranch)
    : CompositeTerm(environment, {condition, thenBranch, elseBranch}, Value(0L), false), selected_(0L) {
  // The condition is linked first because its current value decides which branch gets linked; the
  // other branch's slot is set to -1, meaning no link.
  parentSlots[Condition] = Term::addParent(operands[Condition], this, Condition);
  activeOperands.insert(Condition);
  thenSelected_ = operands[Condition]->current.toBool();
  const int branch = thenSelected_ ? Then : Else;
  parentSlots[branch] = Term::addParent(operands[branch], this, branch);
  parentSlots[thenSelected_ ? Else : Then] = -1;
  activeOperands.insert(branch);
  selected_ = operands[branch]->current;
  initValue(selected_);
}

void IfTerm::select(bool then) {
  const int from = thenSelected_ ? Then : Else;
  const int to = then ? Then : Else;
  activeOperands.remove(from);
  activeOperands.insert(to);
  thenSelected_ = then;
  // Cut off (frozen): attachOperands links the active branch later.
  if (refreshState == RefreshState::detached) return;
  // Only a recorded link (slot 1 or above) is removed; the slot is then cleared before the new
  // branch is linked.
  if (parentSlots[from] >= 1) Term::removeParent(operands[from], parentSlots[from]);
  parentSlots[from] = -1;
  parentSlots[to] = Term::addParent(operands[to], this, to);
}

Value IfTerm::update(bool force) {
  if (refreshState == RefreshState::reattached) refreshState = RefreshState::normal;
  const bool then = operands[Condition]->current.toBool();
  if (then != thenSelected_) select(then);
  selected_ = operands[then ? Then : Else]->current;
  changedPositions.clear();
  storeValue(selected_);
  // The flag named force suppresses notification; recompute passes false, so it notifies.
  if (!force) notifyChange();
  return current;
}

Value IfTerm::recompute() { return update(false); }

TermWrapper* makeIf(Env* env, TermWrapper* condition, TermWrapper* thenBranch, TermWrapper* elseBranch) {
  const TermWrapper* operands[] = {condition, thenBranch, elseBranch};
  for (const TermWrapper* operand : operands) {
    if (operand->term == nullptr) throw std::runtime_error(messages::emptyTerm);
    if (operand->term->env != env) throw std::runtime_error(messages::differentEnvironments);
  }
  Env* twin = env->twin.get();
  // The copies are counted and checked before anything is built.
  std::size_t copies = 0;
  if (twin != nullptr) {
    const bool deterministic =
        condition->term->deterministic && thenBranch->term->deterministic && elseBranch->term->deterministic;
    for (const TermWrapper* operand : operands) {
      // Every operand needs at least one scenario term, and each count must be 1 or the largest:
      // {1,4,4} gives 4 copies, {1,3,4} throws.
      if (operand->scenarioTerms.empty()) noScenarioTerms();
      copies = std::max(copies, operand->scenarioTerms.size());
    }
    for (const TermWrapper* operand : operands)
      if (operand->scenarioTerms.size() != 1 && operand->scenarioTerms.size() != copies)
        throw std::runtime_error(messages::differingScenarioCounts);
    // Deterministic operands collapse to a single copy, but only after the counts have been
    // checked.
    if (deterministic) copies = 1;
  }
  auto* wrapper = new TermWrapper(env);
  wrapper->term = new IfTerm(env, condition->term, thenBranch->term, elseBranch->term);
  // Without a twin the wrapper holds only its main term and is not registered.
  if (twin == nullptr) return wrapper;
  wrapper->scenarioTerms.reserve(copies);
  for (std::size_t i = 0; i < copies; ++i) {
    const auto s = static_cast<unsigned int>(i);
    wrapper->scenarioTerms.push_back(
        new IfTerm(twin, condition->scenarioTerm(s), thenBranch->scenarioTerm(s), elseBranch->scenarioTerm(s)));
  }
  env->registerWrapper(wrapper);
  return wrapper;
}

}  // namespace Tarvik_Impl
