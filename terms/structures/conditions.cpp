/*
 * Condition terms that switch registered members of dynamic composite terms on and off. A switch
 * condition activates the rows registered under the case equal to its condition value, and an
 * interval condition activates the members whose [lower, upper] range contains a watched value. A
 * change reaches a member at once at the condition's aggregation level, and is otherwise queued as
 * a membership event for that member's level. Copies in a twin environment also queue the change
 * for their main term in the parent. Registrations are recorded with the environment so that
 * takeRowsBack and takeMembersBack can cut a failed build back. The builders classify and check
 * the terms, then make one main object plus one per twin copy.
 */
#include "terms/structures/conditions.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "core/collection_builders.h"
#include "core/data_terms.h"
#include "core/env.h"
#include "core/messages.h"
#include "core/variables.h"
#include "terms/messages.h"

namespace Tarvik_Impl {

using DataStructures::Value;

namespace {

void apply(DynamicCompositeTerm* member, int position, Delivery action) {
  switch (action) {
    case Delivery::Activate:
      member->activate(position);
      break;
    case Delivery::Deactivate:
      member->deactivate(position);
      break;
    case Delivery::Notify:
      // A notification carries no position: the member is only told that something changed.
      member->childChanged(-1);
      break;
  }
}

// Appends a membership event for `member` at aggregation level `level` and
// scenario slot `slot` of env; the complete evaluation replays it.
void queueEvent(Env& env, int level, int slot, DynamicCompositeTerm* member, int position, Delivery action) {
  auto& events = env.scenarios.membershipEvents;
  // A negative level is dropped. A level past the event lists but below levelCount grows them, and
  // one at levelCount or beyond is dropped. A slot outside the scenarios of that level is dropped
  // too.
  if (level < 0) return;
  if (static_cast<std::size_t>(level) >= events.size()) {
    if (level >= env.scenarios.levelCount) return;
    env.growAggregationLevels();
  }
  auto& perScenario = events[static_cast<std::size_t>(level)];
  if (slot < 0 || static_cast<std::size_t>(slot) >= perScenario.size()) return;
  perScenario[static_cast<std::size_t>(slot)].push_back(
      MembershipEvent{action == Delivery::Notify ? -1 : position, member, action == Delivery::Activate});
}

// A member of the condition's aggregation level hears at once; any other
// when its own level is evaluated.
void deliverInEnv(const EnvObject& condition, DynamicCompositeTerm* member, int position, Delivery action) {
  // Without an environment there is no event queue, so the member hears at once.
  if (member->aggregationLevel == condition.aggregationLevel || condition.env == nullptr) {
    apply(member, position, action);
    return;
  }
  queueEvent(*condition.env, member->aggregationLevel, condition.env->scenarios.currentScenario, member, position,
             action);
}

// The twin copy's main term and window position in the parent's twin map.
std::pair<Term*, int> twinEntry(Env* parent, Term* copy) {
  const auto& origin = parent->scenarios.twinOrigin;
  const auto it = origin.find(copy);
  // Every twin copy must have been entered in the parent's twin map; a missing one is an internal
  // error.
  if (it == origin.end()) internalError(TermInternalError::twinOperandMissing);
  return it->second;
}

// Room for one more entry, growing geometrically: a registration reserves
// every list first, so that a failed allocation leaves them in step.
template <class T>
void roomForOne(std::vector<T>& v) {
  // Example: capacity 0 grows to 1, and a full list of 4 grows to 9.
  if (v.size() == v.capacity()) v.reserve(2 * v.size() + 1);
}

// Integral constant values or integer variables within [0, limit] index a table.
constexpr long tableLimit = 10000;

// The terms of every wrapper: the main ones, or copy `copy` in the twin.
std::vector<Term*> termsOf(const std::vector<TermWrapper*>& wrappers, int copy) {
  std::vector<Term*> terms;
  terms.reserve(wrappers.size());
  for (const TermWrapper* w : wrappers)
    terms.push_back(copy < 0 ? w->term : w->scenarioTerm(static_cast<unsigned>(copy)));
  return terms;
}

// Refuses wrappers without a term or of another environment, and copies
// that do not match, before anything is built; returns the number of twin
// copies (0 without a twin).
int checkedCopyCount(Env& env, const std::vector<TermWrapper*>& wrappers) {
  requireOperandsOf(&env, wrappers);
  if (!env.twin) return 0;
  // All-deterministic operands need a single copy; otherwise there is one per window slot.
  const int copies = std::max(allDeterministic(wrappers) ? 1 : env.scenarios.windowSize, 0);
  if (copies > 0) requireCopies(wrappers, copies);
  // The level result is discarded: the call only makes sure every copy term is in the parent's
  // twin map.
  for (int i = 0; i < copies; ++i) twinOperandLevels(&env, termsOf(wrappers, i));
  return copies;
}

}  // namespace

std::pair<int, int> twinOperandLevels(Env* parent, const std::vector<Term*>& terms) {
  std::pair<int, int> result(0, 0);
  // Without a parent, or without a twin, the result is (0, 0). Otherwise it is the highest
  // aggregation level of the main terms and the highest window position among them.
  if (parent == nullptr || !parent->twin) return result;
  for (Term* t : terms) {
    const auto entry = twinEntry(parent, t);
    result.first = std::max(result.first, entry.first->aggregationLevel);
    result.second = std::max(result.second, entry.second);
  }
  return result;
}

// ---- SwitchConditional ----

SwitchConditional::SwitchConditional(Env* environment, std::vector<Term*> terms)
    : Function(environment, std::move(terms)) {
  // Only a condition built inside a twin has a parent, and its scenario position is the highest
  // window position of its operands.
  parentEnv = environment != nullptr ? environment->parentEnv : nullptr;
  hasParent = parentEnv != nullptr;
  if (hasParent) scenarioPosition = twinOperandLevels(parentEnv, operands).second;
  // The first update builds the groups.
  if (env != nullptr && index >= 0) env->markDirty(index);
}

bool SwitchConditional::addConditional(DynamicCompositeTerm* member, int position, int caseIndex) {
  // A negative case would index before the case lists.
  if (caseIndex < 0 || caseIndex >= caseLimit()) throw std::runtime_error(messages::caseBeyondConditionCases);
  const int row = static_cast<int>(rowMembers.size());
  // The row count is recorded before anything grows, so a failed build is cut back to it. State 0
  // says caseEnds_ did not exist yet, so takeRowsBack frees it again.
  if (env != nullptr)
    env->recordRows(this, &rowRecord_, &takeRowsBack, rowMembers.size(), caseEnds_.empty() ? 0U : 1U);
  // caseEnds_ holds two slots per case, the first and the last row of its chain, with -1 for an
  // empty case.
  if (caseEnds_.empty()) caseEnds_.assign(2 * static_cast<std::size_t>(cases_), -1);
  // Every list gets its room before any push, so the pushes below cannot fail between one list and
  // the next.
  roomForOne(rowMembers);
  roomForOne(rowLinks_);
  if (hasParent) roomForOne(rowOrigins);
  const std::size_t c = static_cast<std::size_t>(caseIndex);
  int& last = caseEnds_[2 * c + 1];
  if (last < 0)
    caseEnds_[2 * c] = row;
  else
    rowLinks_[static_cast<std::size_t>(last)].next = row;
  last = row;
  rowLinks_.push_back(RowLink{member, position, -1});
  rowMembers.push_back(member);
  if (hasParent) rowOrigins.emplace_back();
  // The member learns whether its case holds at registration, since no switch event has reached it
  // yet.
  return holdsNow(caseIndex);
}

void SwitchConditional::takeRowsBack(void* self, std::size_t rows, unsigned state) noexcept {
  auto& s = *static_cast<SwitchConditional*>(self);
  if (rows < s.rowLinks_.size()) {
    // A case's rows run in registration order: its chain ends at its last kept row.
    const int kept = static_cast<int>(rows);
    // Example: with 5 rows kept and the chain 1→4→7→9, the walk stops at 4, which becomes the last
    // row with no next. A chain wholly at or above 5 becomes empty, and one wholly below it is
    // kept as it is.
    for (std::size_t c = 0; 2 * c + 1 < s.caseEnds_.size(); ++c) {
      int& first = s.caseEnds_[2 * c];
      int& last = s.caseEnds_[2 * c + 1];
      if (last < kept) continue;
      if (first >= kept) {
        first = last = -1;
        continue;
      }
      int r = first;
      for (int next = s.rowLinks_[static_cast<std::size_t>(r)].next; next >= 0 && next < kept;
           next = s.rowLinks_[static_cast<std::size_t>(r)].next)
        r = next;
      s.rowLinks_[static_cast<std::size_t>(r)].next = -1;
      last = r;
    }
    s.rowLinks_.erase(s.rowLinks_.begin() + static_cast<std::ptrdiff_t>(rows), s.rowLinks_.end());
  }
  if (rows < s.rowMembers.size())
    s.rowMembers.erase(s.rowMembers.begin() + static_cast<std::ptrdiff_t>(rows), s.rowMembers.end());
  if (rows < s.rowOrigins.size())
    s.rowOrigins.erase(s.rowOrigins.begin() + static_cast<std::ptrdiff_t>(rows), s.rowOrigins.end());
  // State 0 means the case table was created during this build, so it is freed with the rows.
  if (state == 0U) std::vector<int>().swap(s.caseEnds_);
  // The memory of a long failed build goes back (a copy that cannot be made stays).
  if (s.rowLinks_.capacity() > 2 * rows + 64) {
    s.rowLinks_.shrink_to_fit();
    s.rowMembers.shrink_to_fit();
    s.rowOrigins.shrink_to_fit();
  }
}

Value SwitchConditional::recompute() {
  // The forced update sets every case, and each row is then notified as well.
  update(true);
  notifyRows();
  return Value(0L);
}

void SwitchConditional::notifyRows() {
  const int rows = static_cast<int>(rowMembers.size());
  for (int r = 0; r < rows; ++r) deliver(r, Delivery::Notify);
}

void SwitchConditional::switchCase(long caseNumber, bool readmit) {
  // Before any registration, or for a case number out of range, there are no rows to switch, so
  // the call does nothing.
  if (caseEnds_.empty() || caseNumber < 0 || caseNumber >= cases_) return;
  int row = caseEnds_[2 * static_cast<std::size_t>(caseNumber)];
  for (; row >= 0; row = rowLinks_[static_cast<std::size_t>(row)].next) readmit ? activateRow(row) : deactivateRow(row);
}

bool SwitchConditional::consumeReattachment() noexcept {
  // Returns true only once per re-attachment, so just one update takes the full path.
  if (refreshState != RefreshState::reattached) return false;
  refreshState = RefreshState::normal;
  return true;
}

void SwitchConditional::deliver(int row, Delivery what) {
  const RowLink& link = rowLinks_[static_cast<std::size_t>(row)];
  DynamicCompositeTerm* member = link.member;
  const int position = link.position;
  // A copy in the twin while the window does not cover every scenario: the
  // member hears at once, and its main term at its own level in the parent,
  // for the scenario this copy stands for.
  if (aggregationLevel <= 0 && hasParent && parentEnv->scenarios.windowSize < parentEnv->scenarios.scenarioCount) {
    apply(member, position, what);
    TwinOrigin& origin = rowOrigins[static_cast<std::size_t>(row)];
    if (!origin.resolved) {
      // A member the parent does not know has no main term to tell: nothing
      // throws in the middle of an evaluation.
      const auto& map = parentEnv->scenarios.twinOrigin;
      const auto it = map.find(member);
      if (it == map.end()) return;
      origin.main = dynamic_cast<DynamicCompositeTerm*>(it->second.first);
      // The later of the condition's and the member's window positions decides the slot. The
      // result is resolved once per row and cached in rowOrigins.
      origin.windowPosition = std::max(scenarioPosition, it->second.second);
      origin.resolved = true;
    }
    DynamicCompositeTerm* main = origin.main;
    // A main term at aggregation level 0, or one that is not a dynamic composite term, gets no
    // queued event.
    if (main == nullptr || main->aggregationLevel == 0) return;
    const auto& ids = parentEnv->scenarios.windowIds;
    if (static_cast<std::size_t>(origin.windowPosition) >= ids.size()) return;
    queueEvent(*parentEnv, main->aggregationLevel, ids[static_cast<std::size_t>(origin.windowPosition)], main,
               position, what);
    return;
  }
  deliverInEnv(*this, member, position, what);
}

// ---- ConstSwitchConditional ----

ConstSwitchConditional::ConstSwitchConditional(Env* environment, Term* condition, int valueRange)
    : SwitchConditional(environment, {condition}), valueRange_(valueRange) {
  setCaseCount(valueRange);
}

bool ConstSwitchConditional::holdsNow(int caseIndex) const {
  return std::fabs(static_cast<double>(caseIndex) - operands[0]->current.toDouble()) < epsilon;
}

Value ConstSwitchConditional::update(bool force) {
  const long now = TableKeys::key(operands[0]->current);
  // A full pass switches on only case `now` and switches every other case off. A key outside [0,
  // valueRange) switches nothing on.
  if (consumeReattachment() || force || firstUpdatePending_) {
    firstUpdatePending_ = false;
    for (long c = 0; c < valueRange_; ++c) switchCase(c, c == now);
  } else if (now != applied_) {
    switchCase(applied_, false);
    switchCase(now, true);
  }
  applied_ = now;
  changedPositions.clear();
  return Value(0L);
}

// ---- Keys ----

TableKeys::Key TableKeys::key(const Value& v) noexcept { return Value::rounded(v).toLong(); }

// Keys are compared within comparisonTolerance rather than by equality.
bool TolerantKeys::same(Key a, Key b) noexcept { return std::fabs(a - b) < comparisonTolerance; }

int TolerantKeys::find(Key k) const noexcept {
  if (std::isnan(k)) return -1;
  // This finds the lowest group key not below k - tolerance and accepts it if it is within k +
  // tolerance. If comparisonTolerance were 0.01 with keys {1.0, 2.0}, k = 1.005 finds 1.0, while k
  // = 1.5 finds 2.0 and rejects it.
  const auto it = groups.lower_bound(k - comparisonTolerance);
  if (it == groups.end() || !(k >= it->first - comparisonTolerance)) return -1;
  return it->second;
}

bool TolerantKeys::insert(Key k, int group) {
  if (std::isnan(k)) return false;
  // NaN gets no group. Any other key sets or replaces the entry.
  groups[k] = group;
  return true;
}

// ---- GroupedSwitchConditional ----

template <class Keys>
GroupedSwitchConditional<Keys>::GroupedSwitchConditional(Env* environment, std::vector<Term*> terms, int valueRange)
    : SwitchConditional(environment, std::move(terms)),
      caseCount_(static_cast<int>(operands.size()) - 1),
      keys_(valueRange) {
  // Operand 0 is the condition, and operands 1 to caseCount_ are the case values.
  setCaseCount(caseCount_);
}

template <class Keys>
bool GroupedSwitchConditional<Keys>::holdsNow(int caseIndex) const {
  // The rule of the updates, so that a member registered late starts as a
  // full evaluation would set it.
  const double tolerance = Keys::tolerant ? comparisonTolerance : epsilon;
  return std::fabs(operands[static_cast<std::size_t>(caseIndex) + 1]->current.toDouble() -
                   operands[0]->current.toDouble()) < tolerance;
}

template <class Keys>
bool GroupedSwitchConditional<Keys>::holdsFor(int c, Key condition) const noexcept {
  // A case outside any group never holds. A tolerant case is compared by its own key, because the
  // cases of a tolerant group may differ within the tolerance; other groups share one exact key.
  const int g = caseGroup_[static_cast<std::size_t>(c)];
  if (g < 0) return false;
  if constexpr (Keys::tolerant)
    return Keys::same(caseKey_[static_cast<std::size_t>(c)], condition);
  else
    return Keys::same(groupKey_[static_cast<std::size_t>(g)], condition);
}

template <class Keys>
void GroupedSwitchConditional<Keys>::switchExclusive(Key value, bool valid, Key other, bool otherValid,
                                                     bool readmit) {
  if (!valid) return;
  auto visit = [&](int g) {
    for (int c = groupHead_[static_cast<std::size_t>(g)]; c >= 0; c = nextCase_[static_cast<std::size_t>(c)])
      if (holdsFor(c, value) && !(otherValid && holdsFor(c, other))) switchCase(c, readmit);
  };
  if constexpr (Keys::tolerant) {
    // A case lies within the tolerance of its group's key, so every case
    // within the tolerance of `value` sits in a group within twice that.
    const double reach = 3.0 * comparisonTolerance;
    const auto& groups = keys_.groups;
    for (auto it = groups.lower_bound(value - reach); it != groups.end() && !(it->first > value + reach); ++it)
      visit(it->second);
  } else {
    // Without tolerance, all cases equal to `value` sit in the one group found for it.
    const int g = keys_.find(value);
    if (g >= 0) visit(g);
  }
}

// A case leaves as from a set: the group's last case takes its place.
template <class Keys>
void GroupedSwitchConditional<Keys>::leaveGroup(int c) {
  const std::size_t i = static_cast<std::size_t>(c);
  const int g = caseGroup_[i];
  if (g < 0) return;
  int& head = groupHead_[static_cast<std::size_t>(g)];
  int& tail = groupTail_[static_cast<std::size_t>(g)];
  // The tail is detached first and then takes c's place in the chain. Example: for group 3→5→8,
  // removing 3 leaves 8→5; an only case empties the group. The order within a group is not kept.
  const int last = tail;
  const int beforeLast = previousCase_[static_cast<std::size_t>(last)];
  if (beforeLast >= 0)
    nextCase_[static_cast<std::size_t>(beforeLast)] = -1;
  else
    head = -1;
  tail = beforeLast;
  if (last != c) {
    const int before = previousCase_[i];
    const int after = nextCase_[i];
    previousCase_[static_cast<std::size_t>(last)] = before;
    nextCase_[static_cast<std::size_t>(last)] = after;
    if (before >= 0)
      nextCase_[static_cast<std::size_t>(before)] = last;
    else
      head = last;
    if (after >= 0)
      previousCase_[static_cast<std::size_t>(after)] = last;
    else
      tail = last;
  }
  caseGroup_[i] = -1;
  // An emptied group gives back its key and returns its number to the free stack.
  if (head < 0) {
    keys_.erase(groupKey_[static_cast<std::size_t>(g)]);
    freeGroups_[static_cast<std::size_t>(freeCount_++)] = g;
  }
}

// A case joins at the end of its group.
template <class Keys>
void GroupedSwitchConditional<Keys>::joinGroup(int c, Key k) {
  int g = keys_.find(k);
  if (g < 0) {
    // At most one group per case, so a free one is always there.
    g = freeGroups_[static_cast<std::size_t>(freeCount_ - 1)];
    // A key that the keys refuse leaves the case outside any group, with caseGroup_ at -1, so it
    // never holds.
    if (!keys_.insert(k, g)) return;  // a value that cannot have a group
    --freeCount_;
    groupKey_[static_cast<std::size_t>(g)] = k;
    groupHead_[static_cast<std::size_t>(g)] = -1;
    groupTail_[static_cast<std::size_t>(g)] = -1;
  }
  const std::size_t i = static_cast<std::size_t>(c);
  int& tail = groupTail_[static_cast<std::size_t>(g)];
  previousCase_[i] = tail;
  nextCase_[i] = -1;
  if (tail >= 0)
    nextCase_[static_cast<std::size_t>(tail)] = c;
  else
    groupHead_[static_cast<std::size_t>(g)] = c;
  tail = c;
  caseGroup_[i] = g;
}

template <class Keys>
void GroupedSwitchConditional<Keys>::rebuild() {
  const std::size_t k = static_cast<std::size_t>(caseCount_);
  if (firstUpdatePending_) {
    // The first rebuild sizes the arrays to one group per case. Later rebuilds instead empty every
    // group, which also clears keys_.
    groupHead_.assign(k, -1);
    groupTail_.assign(k, -1);
    groupKey_.assign(k, Key{});
    caseGroup_.assign(k, -1);
    nextCase_.assign(k, -1);
    previousCase_.assign(k, -1);
    freeGroups_.assign(k, 0);
    if constexpr (Keys::tolerant) caseKey_.assign(k, Key{});
    firstUpdatePending_ = false;
  } else {
    for (int c = 0; c < caseCount_; ++c) leaveGroup(c);
  }
  // Group numbers are handed out from the back: case 0 takes group 0 first.
  freeCount_ = caseCount_;
  // The free stack runs caseCount_-1 down to 0 and is popped from the back.
  for (int g = 0; g < caseCount_; ++g) freeGroups_[static_cast<std::size_t>(g)] = caseCount_ - 1 - g;
  const Key now = Keys::key(operands[0]->current);
  applied_ = now;
  // An invalid condition key holds no case, and switchExclusive ignores it.
  appliedValid_ = keys_.valid(now);
  for (int c = 0; c < caseCount_; ++c) {
    const Key v = Keys::key(operands[static_cast<std::size_t>(c) + 1]->current);
    if constexpr (Keys::tolerant) caseKey_[static_cast<std::size_t>(c)] = v;
    joinGroup(c, v);
  }
  // Every case is then set to its current state, on or off.
  for (int c = 0; c < caseCount_; ++c) switchCase(c, holds(c));
}

template <class Keys>
void GroupedSwitchConditional<Keys>::conditionMoved(Key now) {
  const bool valid = keys_.valid(now);
  // Nothing changes while the validity stays the same and, if valid, the key is unchanged.
  if (valid == appliedValid_ && (!valid || now == applied_)) return;
  // First the cases that stop holding, then those that start.
  switchExclusive(applied_, appliedValid_, now, valid, false);
  switchExclusive(now, valid, applied_, appliedValid_, true);
  applied_ = now;
  appliedValid_ = valid;
}

template <class Keys>
void GroupedSwitchConditional<Keys>::caseMoved(int c) {
  const std::size_t i = static_cast<std::size_t>(c);
  const Key v = Keys::key(operands[i + 1]->current);
  const int g = caseGroup_[i];
  // A case stays in its group while its key matches the group's key, and the tolerant kind allows
  // the tolerance here.
  const bool stays = g >= 0 && Keys::same(groupKey_[static_cast<std::size_t>(g)], v);
  if constexpr (Keys::tolerant) {
    // Within its group a case may still cross the tolerance of the condition.
    if (stays && caseKey_[i] == v) return;
    caseKey_[i] = v;
  } else if (stays) {
    return;
  }
  if (!stays) {
    leaveGroup(c);
    joinGroup(c, v);
  }
  switchCase(c, holds(c));
}

template <class Keys>
Value GroupedSwitchConditional<Keys>::update(bool force) {
  // More than a third of the operands changed forces a rebuild: with 10 operands, 4 changes
  // rebuild.
  const std::size_t limit = operands.size() / 3;
  if (consumeReattachment() || firstUpdatePending_ || force || changedPositions.size() > limit) {
    rebuild();
  } else {
    bool conditionSeen = false;
    for (const int p : changedPositions) {
      if (p == 0) {
        // The condition is applied once, even when position 0 appears several times, and before
        // any case moves.
        if (!conditionSeen) conditionMoved(Keys::key(operands[0]->current));
        conditionSeen = true;
      }
    }
    for (const int p : changedPositions)
      if (p >= 1) caseMoved(p - 1);
  }
  changedPositions.clear();
  return Value(0L);
}

// The three key policies that the constructors of the derived kinds rely on.
template class GroupedSwitchConditional<TableKeys>;
template class GroupedSwitchConditional<MapKeys>;
template class GroupedSwitchConditional<TolerantKeys>;

// ---- Building switch conditions ----

SwitchClassification classifySwitch(const std::vector<Term*>& terms) {
  // terms[0] is the condition and terms[j] is case j-1. Constant needs cases that are exactly the
  // constants 0, 1, 2 and so on. MappedInteger needs every value in [0, tableLimit], and Integer
  // needs whole numbers.
  bool constantCases = true, mapped = true, integral = true;
  long m = 1;
  const std::size_t n = terms.size();
  for (std::size_t j = 0; j < n; ++j) {
    const Term* t = terms[j];
    if (const auto* constant = dynamic_cast<const ConstantData*>(t)) {
      // Rounded as a double: a constant beyond the integers of 64 bits is
      // general, one beyond the table an integer key.
      const double v = constant->current.toDouble();
      const double r = std::trunc(v < 0.0 ? v - 0.49999999999999994 : v + 0.49999999999999994);
      // Infinity, NaN, a fraction beyond epsilon or a magnitude of 9.2e18 or more makes the switch
      // General.
      if (!std::isfinite(v) || std::fabs(v - r) > epsilon || std::fabs(r) >= 9.2e18) {
        constantCases = mapped = integral = false;
      } else if (r < 0.0 || r > static_cast<double>(tableLimit)) {
        mapped = constantCases = false;
      } else {
        m = std::max(m, static_cast<long>(r));
        if (j >= 1 && static_cast<long>(r) != static_cast<long>(j) - 1) constantCases = false;
      }
    } else if (const auto* variable = dynamic_cast<const VariableTerm*>(t);
               variable != nullptr && (variable->kind == Dialectic::Variable::Ordinal ||
                                       variable->kind == Dialectic::Variable::Categorical ||
                                       variable->kind == Dialectic::Variable::PermutationPosition)) {
      if (j >= 1) constantCases = false;
      // An ordinal, categorical or permutation-position variable whose range leaves [0,
      // tableLimit] only lowers the kind to Integer.
      if (variable->lower < 0.0 || variable->upper > static_cast<double>(tableLimit))
        mapped = constantCases = false;
      else
        m = std::max(m, static_cast<long>(variable->upper) + 1);
    } else {
      constantCases = mapped = integral = false;
    }
  }
  // The range is one above the largest value seen, and m starts at 1, so it is at least 2.
  // Example: a variable on [0,3] with cases 0, 1, 2 and 3 gives m = 4, range 5, kind Constant; a
  // case constant 7 instead gives MappedInteger, and 2.5 gives General.
  const int range = static_cast<int>(m + 1);
  using Kind = SwitchConditional::Kind;
  const Kind kind = constantCases ? Kind::Constant : mapped ? Kind::MappedInteger : integral ? Kind::Integer : Kind::General;
  return SwitchClassification{kind, range};
}

namespace {

SwitchConditional* makeSwitch(Env* env, const SwitchClassification& how, std::vector<Term*> terms) {
  switch (how.kind) {
    case SwitchConditional::Kind::Constant:
      // Constant cases are implied by their positions, so only the condition term is kept.
      return new ConstSwitchConditional(env, terms.front(), how.valueRange);
    case SwitchConditional::Kind::MappedInteger:
      return new MapIntSwitchConditional(env, std::move(terms), how.valueRange);
    case SwitchConditional::Kind::Integer:
      return new IntSwitchConditional(env, std::move(terms));
    case SwitchConditional::Kind::General:
      break;
  }
  return new FullSwitchConditional(env, std::move(terms));
}

}  // namespace

SwitchConditionWrapper* switchCondition(Env& env, const std::vector<TermWrapper*>& wrappers) {
  if (wrappers.empty()) throw std::invalid_argument("switchCondition: no condition term");
  const int copyCount = checkedCopyCount(env, wrappers);
  // The classification of the main terms also decides every copy, so all copies share one kind and
  // one range.
  const SwitchClassification how = classifySwitch(termsOf(wrappers, -1));
  SwitchConditional* main = makeSwitch(&env, how, termsOf(wrappers, -1));
  std::vector<SwitchConditional*> copies;
  copies.reserve(static_cast<std::size_t>(copyCount));
  for (int i = 0; i < copyCount; ++i) copies.push_back(makeSwitch(env.twin.get(), how, termsOf(wrappers, i)));
  return new SwitchConditionWrapper(&env, main, std::move(copies));
}

// ---- IntervalConditional ----

IntervalConditional::IntervalConditional(Env* environment, Term* watched) : Function(environment, {watched}) {
  // The result is discarded: the call only checks that the watched term is in the parent's twin
  // map.
  if (environment != nullptr && environment->parentEnv != nullptr) twinOperandLevels(environment->parentEnv, operands);
  // The first update orders the members.
  if (env != nullptr && index >= 0) env->markDirty(index);
}

bool IntervalConditional::addMember(DynamicCompositeTerm* member, int position, const Value& lower,
                                    const Value& upper) {
  const double low = lower.toDouble(), high = upper.toDouble();
  // An interval with a NaN end holds nothing, as an empty one.
  if (Value::less(upper, lower) || std::isnan(low) || std::isnan(high)) return false;
  if (env != nullptr)
    env->recordRows(this, &rowRecord_, &takeMembersBack, members_.size(),
                    (firstUpdatePending_ ? 1U : 0U) | (index >= 0 && env->queued(index) ? 2U : 0U));
  roomForOne(members_);
  roomForOne(positions_);
  roomForOne(lower_);
  roomForOne(upper_);
  members_.push_back(member);
  positions_.push_back(position);
  lower_.push_back(low);
  upper_.push_back(high);
  // After the first update the orders and the active set no longer cover
  // every member: the next update rebuilds them.
  if (!firstUpdatePending_) {
    firstUpdatePending_ = true;
    if (env != nullptr && index >= 0) env->markDirty(index);
  }
  const Value& v = operands[0]->current;
  // The initial state follows the Value comparisons of the bounds, inclusive at both ends.
  return !Value::greater(v, upper) && !Value::less(v, lower);
}

void IntervalConditional::takeMembersBack(void* self, std::size_t rows, unsigned state) noexcept {
  auto& s = *static_cast<IntervalConditional*>(self);
  const auto cut = [rows](auto& list) {
    if (rows < list.size()) list.erase(list.begin() + static_cast<std::ptrdiff_t>(rows), list.end());
    if (list.capacity() > 2 * rows + 64) list.shrink_to_fit();
  };
  cut(s.members_);
  cut(s.positions_);
  cut(s.lower_);
  cut(s.upper_);
  // The orders still cover exactly the members kept unless an update ran
  // during the build: then the next update rebuilds them.
  if (s.lowerOrder_.size() > rows) {
    s.firstUpdatePending_ = true;
    return;
  }
  s.firstUpdatePending_ = (state & 1U) != 0;
  // A condition queued only by this build is taken off the queue again.
  if ((state & 2U) == 0 && s.env != nullptr && s.index >= 0 && s.env->queued(s.index)) s.env->unqueue(s.index);
}

void IntervalConditional::switchMember(int member, bool readmit) {
  if (readmit)
    activeMembers_->insert(member);
  else
    activeMembers_->remove(member);
  deliverInEnv(*this, members_[static_cast<std::size_t>(member)], positions_[static_cast<std::size_t>(member)],
               readmit ? Delivery::Activate : Delivery::Deactivate);
}

void IntervalConditional::rebuild() {
  const int n = memberCount();
  // The set is reallocated only when it has become too small for the member count.
  if (activeMembers_ == nullptr || activeMembers_->capacity() < n)
    activeMembers_ = std::make_unique<DataStructures::IndexSet>(n);
  else
    activeMembers_->clear();
  firstUpdatePending_ = false;
  const double v = operands[0]->current.toDouble();
  applied_ = v;
  for (int i = 0; i < n; ++i) {
    const std::size_t s = static_cast<std::size_t>(i);
    // Every member is switched on or off, so each one is told its state. A NaN value fails both
    // tests, so it turns every member off.
    switchMember(i, v >= lower_[s] && upper_[s] >= v);
  }
  lowerOrder_.resize(static_cast<std::size_t>(n));
  upperOrder_.resize(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) lowerOrder_[static_cast<std::size_t>(i)] = upperOrder_[static_cast<std::size_t>(i)] = i;
  std::stable_sort(lowerOrder_.begin(), lowerOrder_.end(),
                   [this](int a, int b) { return lower_[static_cast<std::size_t>(a)] < lower_[static_cast<std::size_t>(b)]; });
  std::stable_sort(upperOrder_.begin(), upperOrder_.end(),
                   [this](int a, int b) { return upper_[static_cast<std::size_t>(a)] < upper_[static_cast<std::size_t>(b)]; });
  // lowerPosition_ ends at the last slot, in lower order, whose bound is at most v, and
  // upperPosition_ at the first slot, in upper order, whose bound is at least v. Example: members
  // [0,3], [2,4] and [5,9] with v = 3 give 1 and 0, and the first two members are active.
  lowerPosition_ = -1;
  upperPosition_ = n;
  for (int s = 0; s < n; ++s) {
    if (v >= lower_[static_cast<std::size_t>(lowerOrder_[static_cast<std::size_t>(s)])]) lowerPosition_ = s;
    if (upperPosition_ == n && upper_[static_cast<std::size_t>(upperOrder_[static_cast<std::size_t>(s)])] >= v)
      upperPosition_ = s;
  }
}

// Moves the two positions across the bounds between the applied value and
// v; a member changes state only when the value crosses one of its bounds.
void IntervalConditional::walk(double v) {
  const int n = memberCount();
  auto low = [this](int s) { return lower_[static_cast<std::size_t>(lowerOrder_[static_cast<std::size_t>(s)])]; };
  auto high = [this](int s) { return upper_[static_cast<std::size_t>(upperOrder_[static_cast<std::size_t>(s)])]; };
  if (v < applied_) {
    // When v falls, members whose lower bound now exceeds v go off. In the example, v from 3 to 1
    // turns [2,4] off.
    for (; lowerPosition_ >= 0 && low(lowerPosition_) > v; --lowerPosition_) {
      const int m = lowerOrder_[static_cast<std::size_t>(lowerPosition_)];
      if (activeMembers_->contains(m)) switchMember(m, false);
    }
    // Members whose upper bound is again at or above v come on if their lower bound allows it.
    for (; upperPosition_ > 0 && high(upperPosition_ - 1) >= v; --upperPosition_) {
      const int m = upperOrder_[static_cast<std::size_t>(upperPosition_ - 1)];
      if (lower_[static_cast<std::size_t>(m)] <= v) switchMember(m, true);
    }
  } else {
    // When v rises, members whose lower bound is now reached come on if v is within their upper
    // bound. In the example, v from 3 to 6 turns [5,9] on.
    for (; lowerPosition_ + 1 < n && v >= low(lowerPosition_ + 1); ++lowerPosition_) {
      const int m = lowerOrder_[static_cast<std::size_t>(lowerPosition_ + 1)];
      if (v <= upper_[static_cast<std::size_t>(m)]) switchMember(m, true);
    }
    // Members whose upper bound v has now passed go off. In the example, [0,3] and [2,4] go off.
    // An unchanged v moves neither position.
    for (; upperPosition_ < n && v > high(upperPosition_); ++upperPosition_) {
      const int m = upperOrder_[static_cast<std::size_t>(upperPosition_)];
      if (activeMembers_->contains(m)) switchMember(m, false);
    }
  }
  applied_ = v;
}

Value IntervalConditional::update(bool /*force*/) {
  changedPositions.clear();
  const double v = operands[0]->current.toDouble();
  // A NaN value holds no member and leaves no order to walk from; after a
  // re-attachment the value may have moved unheard.
  const bool reattached = refreshState == RefreshState::reattached;
  if (reattached) refreshState = RefreshState::normal;
  // The force flag is ignored; a walk needs a valid applied value and orders covering every
  // member.
  if (reattached || firstUpdatePending_ || std::isnan(v) || std::isnan(applied_))
    rebuild();
  else
    walk(v);
  return Value(0L);
}

Value IntervalConditional::recompute() {
  changedPositions.clear();
  // After the rebuild every member is also notified, even those whose state did not change.
  rebuild();
  const int n = memberCount();
  for (int i = 0; i < n; ++i)
    deliverInEnv(*this, members_[static_cast<std::size_t>(i)], positions_[static_cast<std::size_t>(i)],
                 Delivery::Notify);
  return Value(0L);
}

IntervalConditionWrapper* intervalCondition(Env& env, TermWrapper* watched) {
  const std::vector<TermWrapper*> wrappers{watched};
  const int copyCount = checkedCopyCount(env, wrappers);
  auto* main = new IntervalConditional(&env, watched->term);
  std::vector<IntervalConditional*> copies;
  copies.reserve(static_cast<std::size_t>(copyCount));
  for (int i = 0; i < copyCount; ++i)
    copies.push_back(new IntervalConditional(env.twin.get(), watched->scenarioTerm(static_cast<unsigned>(i))));
  return new IntervalConditionWrapper(&env, main, std::move(copies));
}

}  // namespace Tarvik_Impl
