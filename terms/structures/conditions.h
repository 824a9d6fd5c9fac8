// Switch and interval conditions: objects without a value of their own that
// switch the operands of their members (conditional aggregates, Boolean
// indicator terms) off and on as the watched terms move.
//
// For the consumers (conditional aggregates, Boolean terms):
//  - Register while constructing, before the first evaluation or after it:
//      SwitchConditional::addConditional(member, position, case)
//      IntervalConditional::addMember(member, position, lower, upper)
//    Each returns whether the operand is to start active; the member starts it
//    so. Position -1 stands for the member as a whole (a Boolean term).
//    A switch case outside [0, caseLimit()) throws before anything is
//    recorded; call caseLimit() first to validate a batch of registrations.
//    Inside a builder that rolls back (buildOrRollBack), the condition files
//    its row count with the environment before its first row of the build:
//    a failed build takes its rows back, and the condition is as before.
//  - From then on the condition calls member->activate(position) and
//    member->deactivate(position) whenever the operand's case starts or stops
//    holding (with no regard to the operand's present state: both must be
//    idempotent), and member->childChanged(-1) at every full evaluation.
//    A member of another aggregation level receives them later, through the
//    environment's membership events of its level.
//  - The member evaluates after the condition: it raises its own level above
//    the condition's `level` (and its aggregation level to at least the
//    condition's), as Collection::updateLevels does.
//  - `deterministic` is false when a watched term depends on scenario data.
//  - In a stochastic model the wrapper holds the condition's copies in the
//    twin environment (one, or one per active scenario); a member built in
//    the twin registers on the copy of its own scenario position.
#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "core/containers.h"
#include "core/term.h"
#include "core/term_wrapper.h"
#include "core/value.h"
#include "terms/structures/twin_copies.h"

namespace Tarvik_Impl {

// What a condition tells one member about one operand.
enum class Delivery { Activate, Deactivate, Notify };

// ---- Switch conditions ----

// Case c holds while the value of the condition (operand 0) equals that of
// case term c. Rows are registrations: (member, operand position) on a case.
class SwitchConditional : public Function {
 public:
  enum class Kind { Constant, MappedInteger, Integer, General };

  // In a twin environment: the model's environment, else null.
  Env* parentEnv = nullptr;
  bool hasParent = false;
  // In a twin: the largest window position among the operands' copies.
  int scenarioPosition = 0;
  // Per row, in registration order.
  std::vector<DynamicCompositeTerm*> rowMembers;
  // In a twin: per row, the member's main term and window position, looked
  // up at the first delivery (the member is filed after it registers).
  struct TwinOrigin {
    DynamicCompositeTerm* main = nullptr;
    int windowPosition = -1;
    bool resolved = false;
  };
  std::vector<TwinOrigin> rowOrigins;

  ~SwitchConditional() override = default;

  virtual Kind kind() const noexcept = 0;
  // Cases accepted by addConditional are 0, ..., caseLimit() - 1.
  virtual int caseLimit() const noexcept = 0;

  // Records a row on the case and answers whether the case holds now.
  // A case outside [0, caseLimit()) throws std::runtime_error, recording nothing.
  bool addConditional(DynamicCompositeTerm* member, int position, int caseIndex);

  // Brings every row in line with the current values; returns the integer 0.
  DataStructures::Value update(bool force) override = 0;
  // update(true), then childChanged(-1) to every row.
  DataStructures::Value recompute() override;

 protected:
  // Operands: [condition, case terms...] or [condition] (constant cases).
  SwitchConditional(Env* environment, std::vector<Term*> terms);

  void activateRow(int row) { deliver(row, Delivery::Activate); }
  void deactivateRow(int row) { deliver(row, Delivery::Deactivate); }
  void notifyRows();
  // Every row of the case (none for a case number out of range).
  void switchCase(long caseNumber, bool readmit);
  // True once after the condition was cut off from its operands and
  // re-attached: changes may have gone unheard, so the update rebuilds.
  bool consumeReattachment() noexcept;
  // Whether the case holds for the current values (registration answer).
  virtual bool holdsNow(int caseIndex) const = 0;

  void setCaseCount(int cases) noexcept { cases_ = cases > 0 ? cases : 0; }

 private:
  void deliver(int row, Delivery what);
  // A rollback: keeps the first `rows` rows (state: whether the case ends
  // were made before the build).
  static void takeRowsBack(void* self, std::size_t rows, unsigned state) noexcept;

  // Per row, its member, operand position and the next row of its case (-1
  // ends the chain): the rows of a case in registration order. The member is
  // kept here as well as in rowMembers, so a switch reads one line per row.
  struct RowLink {
    DynamicCompositeTerm* member;
    int position;
    int next;
  };
  int cases_ = 0;
  // Per case, its first and last row (-1: none), side by side in one block
  // made at the first registration: a condition nobody registered on, as an
  // item of an unused partition, holds nothing per case.
  std::vector<int> caseEnds_;
  std::vector<RowLink> rowLinks_;
  // Where the environment keeps this condition's record of a build.
  std::size_t rowRecord_ = 0;
};

// The cases are the constants 0, ..., m - 1: the condition's rounded value is
// the number of the case that holds.
class ConstSwitchConditional : public SwitchConditional {
 public:
  ConstSwitchConditional(Env* environment, Term* condition, int valueRange);

  Kind kind() const noexcept override { return Kind::Constant; }
  int caseLimit() const noexcept override { return valueRange_; }
  DataStructures::Value update(bool force) override;

 protected:
  bool holdsNow(int caseIndex) const override;

 private:
  int valueRange_;
  // The first update sets every row, whatever moved since registration.
  bool firstUpdatePending_ = true;
  // The case number applied by the last update.
  long applied_ = -1;
};

// An item of a partition: case k holds while the item lies in part k. It
// answers as the condition over the part numbers would (a mapped integer one,
// or an integer one beyond the table), but watches the item alone: the part
// numbers never move, so neither operands nor groups are kept for them.
class PartItemSwitchConditional final : public ConstSwitchConditional {
 public:
  PartItemSwitchConditional(Env* environment, Term* item, int parts, Kind filed)
      : ConstSwitchConditional(environment, item, parts), filed_(filed) {}

  Kind kind() const noexcept override { return filed_; }

 private:
  Kind filed_;
};

// How the grouped kinds file values: the key of a value, whether two keys
// stand for the same value, and the lookup from key to group.
// Rounded integers in a table over [0, m).
struct TableKeys {
  using Key = long;
  static constexpr bool tolerant = false;
  explicit TableKeys(int valueRange) : groupOfValue(static_cast<std::size_t>(valueRange), -1) {}
  static Key key(const DataStructures::Value& v) noexcept;
  static bool same(Key a, Key b) noexcept { return a == b; }
  bool valid(Key k) const noexcept { return k >= 0 && k < static_cast<Key>(groupOfValue.size()); }
  int find(Key k) const noexcept {
    return k >= 0 && k < static_cast<Key>(groupOfValue.size()) ? groupOfValue[static_cast<std::size_t>(k)] : -1;
  }
  // False when the key cannot have a group (outside the table).
  bool insert(Key k, int group) noexcept {
    if (k < 0 || k >= static_cast<Key>(groupOfValue.size())) return false;
    groupOfValue[static_cast<std::size_t>(k)] = group;
    return true;
  }
  void erase(Key k) noexcept {
    if (k >= 0 && k < static_cast<Key>(groupOfValue.size())) groupOfValue[static_cast<std::size_t>(k)] = -1;
  }
  std::vector<int> groupOfValue;
};

// Rounded integers in an ordered map.
struct MapKeys {
  using Key = long;
  static constexpr bool tolerant = false;
  explicit MapKeys(int) {}
  static Key key(const DataStructures::Value& v) noexcept { return TableKeys::key(v); }
  static bool same(Key a, Key b) noexcept { return a == b; }
  static bool valid(Key) noexcept { return true; }
  int find(Key k) const noexcept {
    const auto it = groups.find(k);
    return it == groups.end() ? -1 : it->second;
  }
  bool insert(Key k, int group) {
    groups[k] = group;
    return true;
  }
  void erase(Key k) noexcept { groups.erase(k); }
  std::map<Key, int> groups;
};

// Reals within the comparison tolerance of a group's key share the group;
// NaN has none. The groups only narrow the search: a case holds when its own
// value lies within the tolerance of the condition's, whatever its group's
// key, so the answer does not depend on which value opened the group.
struct TolerantKeys {
  using Key = double;
  static constexpr bool tolerant = true;
  explicit TolerantKeys(int) {}
  static Key key(const DataStructures::Value& v) noexcept { return v.toDouble(); }
  static bool same(Key a, Key b) noexcept;
  static bool valid(Key k) noexcept { return !std::isnan(k); }
  int find(Key k) const noexcept;
  bool insert(Key k, int group);
  void erase(Key k) noexcept { groups.erase(k); }
  std::map<Key, int> groups;
};

// The kinds whose cases are terms: cases of equal value form a group, so a
// change of the condition touches only the cases of its old and its new
// value. More changed operands than a third of them rebuild every group.
// A group keeps its cases in set order (a case joins at the end; one that
// leaves gives its place to the last), ascending after a rebuild, and its
// cases are switched in that order: a member that breaks ties by the order
// of admission sees the lowest case first.
template <class Keys>
class GroupedSwitchConditional : public SwitchConditional {
 public:
  using Key = typename Keys::Key;

  GroupedSwitchConditional(Env* environment, std::vector<Term*> terms, int valueRange);

  int caseLimit() const noexcept override { return caseCount_; }
  DataStructures::Value update(bool force) override;

 protected:
  bool holdsNow(int caseIndex) const override;

 private:
  // Whether filed case c holds for the condition key `condition` (valid).
  bool holdsFor(int c, Key condition) const noexcept;
  bool holds(int c) const noexcept { return appliedValid_ && holdsFor(c, applied_); }
  // Switches the cases that hold for the condition key `value` but not for
  // `other` (an invalid key holds nothing), group by group in key order,
  // each group's cases in set order.
  void switchExclusive(Key value, bool valid, Key other, bool otherValid, bool readmit);
  void leaveGroup(int c);
  void joinGroup(int c, Key k);
  void rebuild();
  void conditionMoved(Key now);
  void caseMoved(int c);

  int caseCount_;
  bool firstUpdatePending_ = true;
  Keys keys_;
  // Groups are intrusive lists of cases; free group numbers form a stack.
  std::vector<int> groupHead_;
  std::vector<int> groupTail_;
  std::vector<Key> groupKey_;
  std::vector<int> caseGroup_;  // -1: the case's value has no group
  // Tolerant keys only: the value each case was filed with.
  std::vector<Key> caseKey_;
  std::vector<int> nextCase_;
  std::vector<int> previousCase_;
  std::vector<int> freeGroups_;
  int freeCount_ = 0;
  // The condition key applied by the last update, and whether it is valid.
  Key applied_{};
  bool appliedValid_ = false;
};

class MapIntSwitchConditional final : public GroupedSwitchConditional<TableKeys> {
 public:
  MapIntSwitchConditional(Env* environment, std::vector<Term*> terms, int valueRange)
      : GroupedSwitchConditional(environment, std::move(terms), valueRange) {}
  Kind kind() const noexcept override { return Kind::MappedInteger; }
};

class IntSwitchConditional final : public GroupedSwitchConditional<MapKeys> {
 public:
  IntSwitchConditional(Env* environment, std::vector<Term*> terms)
      : GroupedSwitchConditional(environment, std::move(terms), 0) {}
  Kind kind() const noexcept override { return Kind::Integer; }
};

class FullSwitchConditional final : public GroupedSwitchConditional<TolerantKeys> {
 public:
  FullSwitchConditional(Env* environment, std::vector<Term*> terms)
      : GroupedSwitchConditional(environment, std::move(terms), 0) {}
  Kind kind() const noexcept override { return Kind::General; }
};

// The kind and value range the builder chooses for [condition, case terms...]
// (a null term or one of an unknown class is general).
struct SwitchClassification {
  SwitchConditional::Kind kind;
  int valueRange;
};
SwitchClassification classifySwitch(const std::vector<Term*>& terms);

// The condition in its environment (`term`) and its copies in the twin.
using SwitchConditionWrapper = FunctionWrapper<SwitchConditional>;

// Builds the condition over [condition, case 0, ..., case k-1] and its twin
// copies. Wrappers without a term, of another environment, or with copies
// that do not match are refused before anything is built.
SwitchConditionWrapper* switchCondition(Env& env, const std::vector<TermWrapper*>& wrappers);

// ---- Interval conditions ----

// Members registered with a closed interval are active while the watched
// term's value lies in it. Two orders of the members (by lower and by upper
// bound) and a position in each let a move of the value touch only the
// members whose bounds it crosses.
class IntervalConditional final : public Function {
 public:
  IntervalConditional(Env* environment, Term* watched);

  // Registers the operand with [lower, upper] and answers whether it is to
  // start active. An empty interval records nothing and answers false.
  // A member registered after the first update takes part from the next one.
  bool addMember(DynamicCompositeTerm* member, int position, const DataStructures::Value& lower,
                 const DataStructures::Value& upper);

  DataStructures::Value update(bool force) override;
  DataStructures::Value recompute() override;

  int memberCount() const noexcept { return static_cast<int>(members_.size()); }
  bool isActive(int member) const noexcept {
    return activeMembers_ != nullptr && member < activeMembers_->capacity() && activeMembers_->contains(member);
  }

 private:
  void rebuild();
  void walk(double v);
  void switchMember(int member, bool readmit);
  // A rollback: keeps the first `rows` members and restores the pending
  // first update and the place in the queue the build changed.
  static void takeMembersBack(void* self, std::size_t rows, unsigned state) noexcept;

  bool firstUpdatePending_ = true;
  std::size_t rowRecord_ = 0;
  std::vector<DynamicCompositeTerm*> members_;
  std::vector<int> positions_;
  std::vector<double> lower_;
  std::vector<double> upper_;
  std::unique_ptr<DataStructures::IndexSet> activeMembers_;
  int lowerPosition_ = -1;
  int upperPosition_ = 0;
  std::vector<int> lowerOrder_;
  std::vector<int> upperOrder_;
  // The value applied by the last update.
  double applied_ = 0.0;
};

using IntervalConditionWrapper = FunctionWrapper<IntervalConditional>;

// Builds the condition over the wrapper's term and its twin copies; a
// wrapper without a term or of another environment is refused first.
IntervalConditionWrapper* intervalCondition(Env& env, TermWrapper* watched);

// ---- Twin bookkeeping ----

// In a twin: the largest aggregation level of the terms' main terms and the
// largest window position of the copies (both 0 without a twin). A term
// unknown to the parent's twin map is internal error 135.
std::pair<int, int> twinOperandLevels(Env* parent, const std::vector<Term*>& terms);

}  // namespace Tarvik_Impl
