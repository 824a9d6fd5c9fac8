#include "core/term.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/env.h"
#include "core/stop_query.h"

namespace Tarvik_Impl {

using DataStructures::Value;

// ---- EnvObject ----

void EnvObject::raiseLevel(int n) {
  if (n > level) level = n;
  if (index >= 0) env->levels[index] = level;
}

void EnvObject::raiseAggregationLevel(int n) {
  if (n > aggregationLevel) aggregationLevel = n;
  if (index >= 0) env->aggregationLevels[index] = aggregationLevel;
}

// ---- ParentList ----

void ParentList::grow(int s) {
  int newCapacity = capacity_;
  while (newCapacity <= s) newCapacity *= 2;
  std::unique_ptr<Slot[]> block(new Slot[static_cast<std::size_t>(newCapacity)]);
  std::copy(slots_, slots_ + capacity_, block.get());
  spilled_ = std::move(block);
  slots_ = spilled_.get();
  capacity_ = newCapacity;
}

// ---- Term ----

Term::Term(const Value& initial) : current(initial), previous(initial), announced(initial.toDouble()) {}

Term::~Term() {
  if (heldBackSlot >= 0 && env != nullptr) env->forgetHeldBack(this);
}

void Term::setValue(const Value& v) {
  storeValue(v);
  notifyChange();
}

void Term::noteIfUnannounced() noexcept {
  if (!lagsAnnounced()) return;
  unannounced = true;
  if (heldBackSlot < 0 && env != nullptr) env->noteHeldBack(this);
}

void Term::setFalse() {
  previous = current;
  current = Value(false);
}

void Term::setTrue() {
  current = Value(true);
  previous = current;
}

void Term::notifyChange() {
  // A change of the undefined flag or of integral against real must travel
  // too, or terms above keep a stale flag or kind.
  const double now = current.toDouble();
  if (std::fabs(now - announced) < epsilon && (current.undefined == 1) == (previous.undefined == 1) &&
      current.isDouble() == previous.isDouble() && !(env != nullptr && env->forceNotify)) {
    // Remembered, so that an exact evaluation pays for what lags, not for a
    // scan of the model.
    if (now != announced) noteIfUnannounced();
    return;
  }
  announced = now;
  // Told in full: a re-tell at the next check would hand the parents the
  // same change twice.
  unannounced = false;
  const ParentList& list = parents;
  for (int slot = list.next(0); slot != 0; slot = list.next(slot)) {
    const ParentList::Entry& entry = list.entries(slot);
    entry.parent->childChanged(entry.position);
  }
}

int Term::addParent(Term* term, Composite* parent, int position) {
  ParentList& list = term->parents;
  // A first parent reads the value as it is now.
  if (list.count == 0) {
    term->announced = term->current.toDouble();
    term->unannounced = false;
  }
  int slot;
  if (list.freeHead == 0) {
    slot = list.count + 1;  // no free slot: the live slots are 1 .. count
  } else {
    slot = list.freeHead;
    list.freeHead = list.prev(slot);
  }
  list.reserveSlot(slot);
  list.entries(slot) = ParentList::Entry{parent, position};
  const int head = list.next(0);
  list.next(slot) = head;
  list.prev(slot) = 0;
  list.prev(head) = slot;
  list.next(0) = slot;
  ++list.count;
  return slot;
}

void Term::removeParent(Term* term, int slot) {
  if (slot <= 0) return;
  ParentList& list = term->parents;
  list.next(list.prev(slot)) = list.next(slot);
  list.prev(list.next(slot)) = list.prev(slot);
  list.prev(slot) = list.freeHead;
  list.freeHead = slot;
  --list.count;
}

void Term::compactParents(Term* term) noexcept {
  ParentList& list = term->parents;
  if (!list.sparse()) return;
  // Every live link must be the slot its parent holds, or it cannot be moved.
  for (int slot = list.next(0); slot != 0; slot = list.next(slot)) {
    const ParentList::Entry& e = list.entries(slot);
    const auto at = static_cast<std::size_t>(e.position);
    if (e.position < 0 || at >= e.parent->parentSlots.size() || e.parent->parentSlots[at] != slot) return;
  }
  list.compact([](const ParentList::Entry& e, int slot) {
    e.parent->parentSlots[static_cast<std::size_t>(e.position)] = slot;
  });
}

// ---- Composite ----

namespace {
constexpr int longLinking = 1 << 16;
}  // namespace

Composite::Composite(Env* environment, std::vector<Term*> operandList, bool attachAll)
    : operands(std::move(operandList)),
      activeOperands(static_cast<int>(operands.size()), attachAll) {
  int highestLevel = -1;
  int highestAggregation = -1;
  for (const Term* operand : operands) {
    if (operand->level + 1 > highestLevel) highestLevel = operand->level + 1;
    if (operand->aggregationLevel > highestAggregation) highestAggregation = operand->aggregationLevel;
  }
  // Operand replacement comes before registration so that a failure leaves
  // nothing behind in the environment.
  if (environment != nullptr) {
    for (const Term* operand : operands) {
      if (operand->aggregationLevel != highestAggregation) {
        environment->transduce(operands, highestAggregation);
        break;
      }
    }
  }
  const int n = static_cast<int>(operands.size());
  parentSlots.assign(static_cast<std::size_t>(n), 0);
  if (environment != nullptr) {
    env = environment;
    registerInEnv();
  }
  raiseLevel(highestLevel);
  raiseAggregationLevel(highestAggregation);
  if (attachAll) {
    try {
      // One composite over millions of operands hears a stop request while
      // it links them, when its builder can roll back.
      const bool polled = n > longLinking && RollbackScope::active();
      BuildPoll poll;
      for (int i = 0; i < n; ++i) {
        if (polled) poll.tick();
        parentSlots[i] = Term::addParent(operands[i], this, i);
      }
    } catch (...) {
      // A parent list could not grow: nothing of this composite may stay linked or listed.
      if (env != nullptr) env->withdrawComposite(this);
      index = -1;
      throw;
    }
  }
}

Composite::~Composite() {
  if (env != nullptr && index >= 0 && static_cast<std::size_t>(index) < env->composites.size() &&
      env->composites[static_cast<std::size_t>(index)] == this)
    env->withdrawComposite(this);
}

void Composite::unlinkOperands() noexcept {
  const std::size_t n = std::min(parentSlots.size(), operands.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (parentSlots[i] >= 1) Term::removeParent(operands[i], parentSlots[i]);
    parentSlots[i] = -1;
  }
}

void Composite::childChanged(int position) {
  if (position >= 0) changedPositions.push_back(position);
  if (env != nullptr) env->markDirty(index);
}

void Composite::attach(Env* environment) {
  if (environment == nullptr) return;
  env = environment;
  registerInEnv();
}

int Composite::registerInEnv() {
  for (Term* operand : operands) {
    if (operand->env == nullptr) operand->attach(env);
  }
  // Room first, so that the three tables grow together or not at all.
  for (auto* table : {&env->levels, &env->aggregationLevels})
    if (table->size() == table->capacity()) table->reserve(std::max<std::size_t>(16, 2 * table->capacity()));
  if (env->composites.size() == env->composites.capacity())
    env->composites.reserve(std::max<std::size_t>(16, 2 * env->composites.capacity()));
  env->composites.push_back(this);
  env->levels.push_back(level);
  env->aggregationLevels.push_back(aggregationLevel);
  index = static_cast<int>(env->composites.size()) - 1;
  return index;
}

void Composite::detachOperands() {
  for (const int position : activeOperands) {
    if (parentSlots[position] >= 1) Term::removeParent(operands[position], parentSlots[position]);
    parentSlots[position] = -1;
  }
  refreshState = RefreshState::detached;
}

void Composite::attachOperands() {
  for (const int position : activeOperands)
    parentSlots[position] = Term::addParent(operands[position], this, position);
  refreshState = RefreshState::reattached;
  if (env != nullptr) env->markDirty(index);
}

// ---- Function and composite terms ----

namespace {

bool everyOperandDeterministic(const std::vector<Term*>& operands) {
  for (const Term* operand : operands)
    if (!operand->deterministic) return false;
  return true;
}

}  // namespace

Function::Function(Env* environment, std::vector<Term*> operandList)
    : Composite(environment, std::move(operandList), true) {
  deterministic = everyOperandDeterministic(operands);
}

CompositeTerm::CompositeTerm(Env* environment, std::vector<Term*> operandList, const Value& initial,
                             bool attachAll)
    : Composite(environment, std::move(operandList), attachAll), Term(initial) {
  deterministic = everyOperandDeterministic(operands);
}

DynamicCompositeTerm::DynamicCompositeTerm(Env* environment, std::vector<Term*> operandList,
                                           const Value& initial, bool attachAll)
    : CompositeTerm(environment, std::move(operandList), initial, attachAll) {}

Collection::Collection(Env* environment, std::vector<Term*> operandList, bool attachAll)
    : DynamicCompositeTerm(environment, std::move(operandList), Value(0L), attachAll) {
  // Over no operands there is nothing to take the levels from: stand where a
  // leaf stands, so that terms built over the collection find valid levels.
  if (operands.empty()) {
    raiseLevel(0);
    raiseAggregationLevel(0);
  }
}

void Collection::updateDeterministic(const std::vector<Function*>& objects) {
  for (const Function* object : objects) {
    if (!object->deterministic) {
      deterministic = false;
      return;
    }
  }
}

}  // namespace Tarvik_Impl
