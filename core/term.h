// Base classes of the term graph: every model object, terms with a value and
// parent list, composites with operands, and the dynamic composites whose
// operands can be switched off and on while the model runs.
//
// Ownership: the environment owns every object through its lists. Operand
// pointers, parent entries and wrapper pointers never own, and destructors
// release only the object's own containers, so an environment may delete its
// objects in any order.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "core/containers.h"
#include "core/value.h"

namespace Tarvik_Impl {

class Env;
class Composite;
class Function;

// Root of everything an environment owns. Terms and composites inherit it
// virtually, so a composite term has one environment, index and pair of levels.
class EnvObject {
 public:
  // Owning environment; null until attached.
  Env* env = nullptr;
  // Position in Env::composites; -1 for objects not in that table.
  int index = -1;
  // Evaluation level; an object is evaluated after everything of lower level.
  int level = -1;
  // 0 for plain and per-scenario terms, k + 1 above a level-k scenario aggregate.
  int aggregationLevel = -1;

  EnvObject() = default;
  EnvObject(const EnvObject&) = delete;
  EnvObject& operator=(const EnvObject&) = delete;
  virtual ~EnvObject() = default;

  // Hands the object to an environment that it did not know at construction.
  virtual void attach(Env* environment) = 0;

  // Levels only grow; a registered object mirrors them into the env's tables.
  void raiseLevel(int n);
  void raiseAggregationLevel(int n);
};

// The composites that use a term, each with its operand position. Slots are
// numbered from 1 (slot 0 is the sentinel of the live list); the live slots
// form a doubly linked list with the newest at the head, and freed slots are
// reused last-in first-out, so links come and go in constant time. The first
// few slots live inside the term itself: most terms have one or two parents,
// and a change then reads its parents without leaving the term's cache lines.
class ParentList {
 public:
  struct Entry {
    Composite* parent;
    int position;
  };

  // Number of live parents.
  int count = 0;
  // First free slot, 0 when none; the free slots are chained through prev.
  int freeHead = 0;

  ParentList() : slots_(local_) {
    local_[0].next = 0;
    local_[0].prev = 0;
  }
  ParentList(const ParentList&) = delete;
  ParentList& operator=(const ParentList&) = delete;

  // Slot s of the three parallel arrays; s must be below capacity().
  Entry& entries(int s) { return slots_[s].entry; }
  const Entry& entries(int s) const { return slots_[s].entry; }
  int& next(int s) { return slots_[s].next; }
  int next(int s) const { return slots_[s].next; }
  int& prev(int s) { return slots_[s].prev; }
  int prev(int s) const { return slots_[s].prev; }

  int capacity() const { return capacity_; }
  // Doubles the storage until slot s fits.
  void reserveSlot(int s) {
    if (__builtin_expect(s >= capacity_, 0)) grow(s);
  }

  // The storage is far larger than the live links need: a rolled-back build
  // let go of most of them.
  bool sparse() const { return capacity_ > 64 && capacity_ > 4 * (count + 1); }
  // Moves the live links, in list order, to slots 1..count of a block sized
  // to them; relink(entry, slot) tells each parent its new slot. The block is
  // allocated without throwing: when that fails nothing changes.
  template <class Relink>
  void compact(Relink relink) noexcept;

 private:
  struct Slot {
    Entry entry;
    int next;
    int prev;
  };
  static constexpr int localSlots = 3;  // the sentinel and two parents

  void grow(int s);

  Slot local_[localSlots];
  std::unique_ptr<Slot[]> spilled_;
  Slot* slots_;
  int capacity_ = localSlots;

 public:
  // Set by a rollback on the operands of what it unlinks, and cleared when
  // it compacts the list: an operand that many of the gone composites
  // shared is compacted (and its live links walked) once.
  bool compactionDue = false;
};

template <class Relink>
void ParentList::compact(Relink relink) noexcept {
  int newCapacity = localSlots;
  while (newCapacity <= 2 * count + 1) newCapacity *= 2;
  if (newCapacity >= capacity_) return;
  std::unique_ptr<Slot[]> block;
  Slot* to = local_;
  if (newCapacity > localSlots) {
    block.reset(new (std::nothrow) Slot[static_cast<std::size_t>(newCapacity)]);
    if (!block) return;
    to = block.get();
  }
  int n = 0;
  for (int s = slots_[0].next; s != 0; s = slots_[s].next) {
    ++n;
    to[n].entry = slots_[s].entry;
    to[n].prev = n - 1;
    to[n].next = 0;
    to[n - 1].next = n;
    relink(to[n].entry, n);
  }
  to[0].prev = n;
  if (n == 0) to[0].next = 0;
  freeHead = 0;
  spilled_ = std::move(block);
  slots_ = to;
  capacity_ = newCapacity;
}

// A node of the graph with one value.
class Term : public virtual EnvObject {
 public:
  DataStructures::Value current;
  // The value before the latest change; incremental parents read the delta.
  DataStructures::Value previous;
  // The number the parents were last told (at linking or notification).
  // Changes are measured against it, so a value drifting away in steps
  // below the threshold still reaches its parents once the drift adds up.
  double announced;
  // False when the value depends on stochastic data.
  bool deterministic = true;
  // Position in the environment's list of terms whose number the parents
  // were not told (a change below the threshold); -1 when not listed.
  int heldBackSlot = -1;
  // Set by a change held back apart from the announced number, cleared when
  // the parents are told in full. A parent evaluated meanwhile may have read
  // the unannounced value, so while it is set the term tells its parents
  // again even once back at the number they were told; once cleared, a
  // listed term has nothing to tell (its entry is dropped at the next pass).
  bool unannounced = false;
  ParentList parents;

  explicit Term(const DataStructures::Value& initial = DataStructures::Value());
  // Leaves the environment's list of held-back terms.
  ~Term() override;

  // previous := current, current := v; no notification.
  void storeValue(const DataStructures::Value& v) {
    const DataStructures::Value copy = v;  // v may be our own current value
    previous = current;
    current = copy;
  }
  // Sets both values, so that the first evaluation is not a change.
  void initValue(const DataStructures::Value& v) {
    current = v;
    previous = current;
    announced = current.toDouble();
  }
  // storeValue, then notifyChange. A frozen data leaf ignores it.
  virtual void setValue(const DataStructures::Value& v);
  // Neutral start values of conditional disjunctions and conjunctions.
  void setFalse();
  void setTrue();

  // Tells every parent, newest first, unless the value is within epsilon of
  // the announced number with the flag and the kind of the previous value;
  // a number held back that way is listed with the environment.
  void notifyChange();
  // Lists the term with the environment when a parent may hold another
  // number than its value (for a value stored without notification).
  void noteIfUnannounced() noexcept;
  // True when a parent may hold another number than the current value.
  bool lagsAnnounced() const noexcept {
    const double now = current.toDouble();
    return unannounced || (now != announced && !(now != now && announced != announced));
  }

  // Links parent at the operand position; returns the slot (1 or more).
  static int addParent(Term* term, Composite* parent, int position);
  // Frees the slot; slots of 0 or less are ignored.
  static void removeParent(Term* term, int slot);
  // A sparse parent list moves to a block sized to its live links (each
  // parent learns its new slot); called after a rolled-back build.
  static void compactParents(Term* term) noexcept;
  // compactParents when the list's compaction is due, which it then no longer is.
  static void compactParentsOnce(Term* term) noexcept {
    if (!term->parents.compactionDue) return;
    term->parents.compactionDue = false;
    compactParents(term);
  }
};

// Something computed from operand terms. Concrete classes implement update and
// recompute; the environment calls them in ascending level order.
class Composite : public virtual EnvObject {
 public:
  // The operand at each position; never null.
  std::vector<Term*> operands;
  // Per position, this composite's slot in the operand's parent list:
  // 0 never linked, -1 after detachOperands.
  std::vector<int> parentSlots;
  // Positions reported changed since the last update, in arrival order
  // (repeats possible). update and recompute read and clear it.
  std::vector<int> changedPositions;
  // Positions that take part in the value and hold a parent link.
  DataStructures::IndexSet activeOperands;
  // How the composite stands to its operands (the values are those of the
  // signed 32-bit field it was).
  enum class RefreshState : std::int32_t {
    normal = 0,
    // After attachOperands: queued, and the next update recomputes from every
    // active operand.
    reattached = 1,
    // After detachOperands: cut off from the operands.
    detached = 2,
  };
  RefreshState refreshState = RefreshState::normal;

  // Registers with the environment when one is given, raises the levels above
  // the operands and, with attachAll, links every operand. Operands of another
  // aggregation level are replaced by their copies at this composite's level.
  Composite(Env* environment, std::vector<Term*> operandList, bool attachAll);
  // Still listed at its index, the composite was never completed (a derived
  // constructor failed): it withdraws from its operands and the tables.
  ~Composite() override;

  // An operand's value moved: record the position (when >= 0) and queue.
  virtual void childChanged(int position);
  // A null environment is ignored.
  void attach(Env* environment) override;
  // Unlinks every active operand (slot -1); refreshState detached.
  virtual void detachOperands();
  // Relinks every active operand; refreshState reattached; queues this composite.
  virtual void attachOperands();
  // Frees every parent link this composite holds (slot -1), without
  // allocating: for teardown of a composite that is going away.
  void unlinkOperands() noexcept;
  // Incremental evaluation (force: evaluate even without changes and do not
  // notify). Composite terms return their new value.
  virtual DataStructures::Value update(bool force) = 0;
  // Full evaluation from all active operands, then notification.
  virtual DataStructures::Value recompute() = 0;

  // Attaches operands that have no environment yet, then appends this
  // composite to the environment's tables; returns the new index.
  int registerInEnv();
  // The composite as a term, for a pass over the table that must not pay a
  // dynamic_cast per entry; null for a function object.
  virtual Term* asTerm() noexcept { return nullptr; }
};

// A function object with several outputs, published through data leaves one
// level above it.
class Function : public Composite {
 public:
  bool deterministic = true;

  Function(Env* environment, std::vector<Term*> operandList);
};

// A composite with one value.
class CompositeTerm : public Composite, public Term {
 public:
  CompositeTerm(Env* environment, std::vector<Term*> operandList, const DataStructures::Value& initial,
                bool attachAll = true);
  Term* asTerm() noexcept override { return this; }
};

// What the switch and interval conditions call on their members.
class DynamicObject {
 public:
  virtual ~DynamicObject() = default;
  virtual void activate(int /*position*/) {}
  virtual void deactivate(int /*position*/) {}
};

// A composite term whose operands can be dropped and re-admitted.
class DynamicCompositeTerm : public CompositeTerm, public DynamicObject {
 public:
  DynamicCompositeTerm(Env* environment, std::vector<Term*> operandList, const DataStructures::Value& initial,
                       bool attachAll = true);
};

// Base of sums, products, minima, conjunctions, disjunctions and aggregates.
class Collection : public DynamicCompositeTerm {
 public:
  // attachAll true: every operand active and linked. attachAll false (the
  // conditional aggregates): none until the constructor activates them.
  // The start value is the integer 0.
  Collection(Env* environment, std::vector<Term*> operandList, bool attachAll = true);

  // Lifts the levels above the given objects (the conditions of a
  // conditional aggregate); an empty list changes nothing.
  template <class T>
  void updateLevels(const std::vector<T*>& objects) {
    if (objects.empty()) return;
    int highestLevel = objects.front()->level;
    int highestAggregation = objects.front()->aggregationLevel;
    for (const T* object : objects) {
      if (object->level > highestLevel) highestLevel = object->level;
      if (object->aggregationLevel > highestAggregation) highestAggregation = object->aggregationLevel;
    }
    raiseLevel(highestLevel + 1);
    raiseAggregationLevel(highestAggregation);
  }

  // Not deterministic as soon as one of the function objects is not.
  void updateDeterministic(const std::vector<Function*>& objects);
};

}  // namespace Tarvik_Impl
