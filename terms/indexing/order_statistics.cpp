#include "terms/indexing/order_statistics.h"

#include <algorithm>
#include <stdexcept>

#include "core/binary.h"
#include "core/env.h"
#include "core/random.h"
#include "terms/messages.h"
#include "terms/structures/twin_copies.h"

namespace Tarvik_Impl {

using DataStructures::Value;

RankSelection::RankSelection(Env* environment, std::vector<Term*> operandList, bool largestFirst)
    : CompositeTerm(environment, std::move(operandList), Value(0L)),
      count(static_cast<int>(operands.size()) - 1),
      largest(largestFirst),
      position(new MutableData(*this, Value(0L))),
      values_(new double[count > 0 ? count : 0]),
      ids_(new int[count > 0 ? count : 0]),
      selected_(0L) {
  // A position that follows stochastic values varies by scenario too.
  position->deterministic = deterministic;
}

long RankSelection::requestedRank() const {
  int unused = 0;
  return roundChecked(operands[0]->current.toDouble(), unused);
}

void RankSelection::selectRank(int k) {
  for (int j = 0; j < count; ++j) {
    const double x = operands[static_cast<std::size_t>(j) + 1]->current.toDouble();
    values_[j] = largest ? -x : x;
    ids_[j] = j;
  }
  int id = 0;
  selectKth(values_.get(), count - 1, k, ids_.get(), id);
  selectedPosition = id;
  position->setValue(Value(static_cast<long>(id)));
}

Value RankSelection::publish(double v, bool initial) {
  changedPositions.clear();
  // Only reachable without the builders, which refuse an empty list.
  selected_.setDouble(v, count > 0 ? 0 : 1);
  storeValue(selected_);
  if (!initial) notifyChange();
  return current;
}

// ---- IthValue ----

IthValue::IthValue(Env* environment, std::vector<Term*> operandList, bool largestFirst)
    : RankSelection(environment, std::move(operandList), largestFirst), seen_(new double[count > 0 ? count : 0]) {
  initValue(update(true));
}

Value IthValue::evaluate(bool initial) {
  if (count == 0) return publish(0.0, initial);
  const long r = requestedRank();
  const int k = r <= 0 ? 0 : r >= count ? count - 1 : static_cast<int>(r);
  for (int j = 0; j < count; ++j) seen_[j] = operands[static_cast<std::size_t>(j) + 1]->current.toDouble();
  selectRank(k);
  return publish(largest ? -values_[k] : values_[k], initial);
}

Value IthValue::update(bool initial) {
  const bool reattached = refreshState == RefreshState::reattached;
  if (reattached) refreshState = RefreshState::normal;
  if (initial || reattached || changedPositions.size() > incrementalLimit || count == 0) return evaluate(initial);
  // The selected value keeps its rank when no changed operand is the rank
  // term or the selected one, none meets the selected value, and as many
  // crossed it upward as downward. The values last seen (not the operands'
  // previous values) are compared, so an operand changed twice since the
  // last update counts its net move once; the selected value too is the one
  // ranked, since a move below the notification threshold leaves its
  // operand's current value apart from it unannounced.
  const std::size_t selected = static_cast<std::size_t>(selectedPosition) + 1;
  const double s = seen_[selectedPosition];
  int crossings = 0;
  for (std::size_t i = 0; i < changedPositions.size(); ++i) {
    const int p = changedPositions[i];
    if (p == 0 || static_cast<std::size_t>(p) == selected) return evaluate(initial);
    // A position listed twice moved once.
    if (std::find(changedPositions.begin(), changedPositions.begin() + static_cast<std::ptrdiff_t>(i), p) !=
        changedPositions.begin() + static_cast<std::ptrdiff_t>(i))
      continue;
    const double before = seen_[p - 1];
    const double after = operands[static_cast<std::size_t>(p)]->current.toDouble();
    // Equal to s, or NaN: no side to tell.
    const bool beforeBelow = before < s, beforeAbove = before > s;
    const bool afterBelow = after < s, afterAbove = after > s;
    if (!(beforeBelow || beforeAbove) || !(afterBelow || afterAbove)) return evaluate(initial);
    crossings += static_cast<int>(beforeBelow && afterAbove) - static_cast<int>(beforeAbove && afterBelow);
  }
  if (crossings != 0) return evaluate(initial);
  for (const int p : changedPositions) seen_[p - 1] = operands[static_cast<std::size_t>(p)]->current.toDouble();
  changedPositions.clear();
  previous = current;
  return current;
}

Value IthValue::recompute() { return evaluate(false); }

// ---- CVAR ----

CVAR::CVAR(Env* environment, std::vector<Term*> operandList, bool largestFirst)
    : RankSelection(environment, std::move(operandList), largestFirst) {
  initValue(update(true));
}

Value CVAR::update(bool initial) {
  if (refreshState == RefreshState::reattached) refreshState = RefreshState::normal;
  if (count == 0) return publish(0.0, initial);
  // A tail of k + 1 values, k at least 1; all of them from k = n on.
  const long k = std::max(requestedRank(), 1L);
  const int rank = k >= count ? count - 1 : static_cast<int>(k);
  const int tail = k >= count ? count : rank + 1;
  selectRank(rank);
  double sum = 0.0;
  for (int i = 0; i < tail; ++i) sum += values_[i];
  return publish((largest ? -sum : sum) / tail, initial);
}

Value CVAR::recompute() { return update(false); }

// ---- Builders ----

namespace {

// Builds T over [first operand, the terms] in env and its twin copies, and
// wraps the term and its position term. first: given the environment, the
// first operand in it; firstWrapper: its wrapper when it is a term of the
// caller (null for a constant, which every copy makes for itself).
template <class T, class First>
RankSelectionWrappers build(Env& env, const std::vector<TermWrapper*>& terms, TermWrapper* firstWrapper,
                            bool largest, First first) {
  if (terms.empty()) throw std::runtime_error(messages::rankSelectionOverNothing);
  std::vector<TermWrapper*> wrappers;
  wrappers.reserve(terms.size() + 1);
  if (firstWrapper != nullptr) wrappers.push_back(firstWrapper);
  wrappers.insert(wrappers.end(), terms.begin(), terms.end());
  auto [main, copies] =
      buildWithTwinCopies<T>(env, std::move(wrappers), nullptr, [&](Env* e, std::vector<Term*> operands) {
        if (firstWrapper == nullptr) operands.insert(operands.begin(), first(e));
        return new T(e, std::move(operands), largest);
      });
  auto* value = new TermWrapper(&env);
  auto* position = new TermWrapper(&env);
  value->term = main;
  position->term = main->position;
  for (T* copy : copies) {
    value->scenarioTerms.push_back(copy);
    position->scenarioTerms.push_back(copy->position);
  }
  if (env.twin) {
    env.registerWrapper(value);
    env.registerWrapper(position);
  }
  return {value, position};
}

Term* noFirst(Env*) { return nullptr; }

}  // namespace

RankSelectionWrappers ithValues(Env& env, long index, const std::vector<TermWrapper*>& terms, bool largest) {
  return build<IthValue>(env, terms, nullptr, largest, [index](Env* e) { return new ConstantData(e, Value(index)); });
}

RankSelectionWrappers ithValue(Env& env, TermWrapper* index, const std::vector<TermWrapper*>& terms, bool largest) {
  return build<IthValue>(env, terms, index, largest, noFirst);
}

RankSelectionWrappers cvar(Env& env, const std::vector<TermWrapper*>& terms, TermWrapper* tail, bool largest) {
  return build<CVAR>(env, terms, tail, largest, noFirst);
}

}  // namespace Tarvik_Impl
