#include "core/collections.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "core/env.h"
#include "core/globals.h"

namespace Tarvik_Impl {

using DataStructures::Value;
using RefreshState = Composite::RefreshState;

namespace {

// Bounds the incremental work by the cost of a full pass.
bool tooManyChanges(const Composite& c) { return c.changedPositions.size() > c.operands.size() / 3; }

bool isUndefined(const Value& v) { return v.undefined == 1; }

}  // namespace

void queue(Collection& c) {
  if (c.env != nullptr) c.env->markDirty(c.index);
}

// Membership changes share their bookkeeping. While the operands are
// detached only the set changes: attachOperands links the members it finds.
// After attachOperands (reattached) links are kept exact and the term is
// queued, but the class rule is skipped because the next update is a full
// pass (a recompute in between leaves it due).
// Returns true when the class rule applies; the caller then queues.
bool leaveSet(Collection& c, int position) {
  if (!c.activeOperands.remove(position)) return false;
  if (c.refreshState == RefreshState::detached) return false;
  Term::removeParent(c.operands[position], c.parentSlots[position]);
  c.parentSlots[position] = 0;
  if (c.refreshState == RefreshState::normal) return true;
  queue(c);
  return false;
}

bool joinSet(Collection& c, int position) {
  if (!c.activeOperands.insert(position)) return false;
  if (c.refreshState == RefreshState::detached) return false;
  c.parentSlots[position] = Term::addParent(c.operands[position], &c, position);
  if (c.refreshState == RefreshState::normal) return true;
  queue(c);
  return false;
}

// Decides the pass of update(); a due refresh is consumed by the full pass.
bool fullPassDue(Collection& c, bool force, bool classTrigger) {
  const bool full = force || c.refreshState == RefreshState::reattached || tooManyChanges(c) || classTrigger;
  if (full && c.refreshState == RefreshState::reattached) c.refreshState = RefreshState::normal;
  return full;
}

// ---- Sum ----

Sum::Sum(Env* environment, std::vector<Term*> operandList, bool attachAll)
    : Collection(environment, std::move(operandList), attachAll), total(0L), included(operands.size()) {
  initValue(update(true));
}

void Sum::add(const Value& v) {
  if (isUndefined(v)) ++undefinedCount;
  if (!v.isDouble()) {
    integerPart += v.toLong();
    return;
  }
  const double x = v.toDouble();
  if (std::isfinite(x)) {
    real.add(x);
    ++realCount;
  } else if (std::isnan(x)) {
    ++notANumbers;
  } else if (x > 0) {
    ++positiveInfinities;
  } else {
    ++negativeInfinities;
  }
}

void Sum::subtract(const Value& v) {
  if (isUndefined(v)) --undefinedCount;
  if (!v.isDouble()) {
    integerPart -= v.toLong();
    return;
  }
  const double x = v.toDouble();
  if (std::isfinite(x)) {
    real.subtract(x);
    if (--realCount == 0) real.empty();
  } else if (std::isnan(x)) {
    --notANumbers;
  } else if (x > 0) {
    --positiveInfinities;
  } else {
    --negativeInfinities;
  }
}

void Sum::fullPass(bool positionOrder) {
  integerPart = 0;
  real.empty();
  realCount = positiveInfinities = negativeInfinities = notANumbers = undefinedCount = 0;
  forEachActive(*this, positionOrder, [&](int p) {
    included[p] = operands[p]->current;
    add(included[p]);
  });
  real.summedAfresh();
}

void Sum::finish(bool notify) {
  const bool fits = integerPart >= std::numeric_limits<long>::min() && integerPart <= std::numeric_limits<long>::max();
  if (fits && realCount == 0 && positiveInfinities == 0 && negativeInfinities == 0 && notANumbers == 0) {
    total = Value(static_cast<long>(integerPart));
    total.undefined = undefinedCount > 0 ? 1 : 0;
  } else {
    double x = static_cast<double>(integerPart) + real.sum;
    if (notANumbers > 0 || (positiveInfinities > 0 && negativeInfinities > 0))
      x = std::numeric_limits<double>::quiet_NaN();
    else if (positiveInfinities > 0)
      x = std::numeric_limits<double>::infinity();
    else if (negativeInfinities > 0)
      x = -std::numeric_limits<double>::infinity();
    total = Value(x);
    total.undefined = (undefinedCount > 0 || !std::isfinite(x)) ? 1 : 0;
  }
  changedPositions.clear();
  storeValue(total);
  if (notify) notifyChange();
}

Value Sum::update(bool force) {
  // An overflowed real part cannot be repaired by subtraction.
  if (fullPassDue(*this, force, !std::isfinite(real.sum))) {
    fullPass(false);
  } else {
    for (const int p : changedPositions) {
      // A position deactivated after its change gave back its contribution then.
      if (!activeOperands.contains(p)) continue;
      Value& old = included[p];
      const Value& now = operands[p]->current;
      subtract(old);
      add(now);
      old = now;
    }
    if (real.stale()) fullPass(false);
  }
  finish(!force);
  return current;
}

Value Sum::recompute() {
  fullPass(true);
  finish(true);
  return current;
}

void Sum::deactivate(int position) {
  if (!leaveSet(*this, position)) return;
  subtract(included[position]);
  queue(*this);
}

void Sum::activate(int position) {
  if (!joinSet(*this, position)) return;
  included[position] = operands[position]->current;
  add(included[position]);
  queue(*this);
}

// ---- Prod ----

Prod::Prod(Env* environment, std::vector<Term*> operandList, bool attachAll)
    : Collection(environment, std::move(operandList), attachAll), pendingFactor(1L), product(0L), included(operands.size()) {
  initValue(update(true));
}

namespace {

// A factor that a later ratio cannot divide out reliably.
bool unsafeDivisor(const Value& v) {
  const double x = v.toDouble();
  return !(std::fabs(x) >= comparisonTolerance) || !std::isfinite(x);
}

}  // namespace

void Prod::fullPass(bool positionOrder) {
  product = Value(1L);
  undefinedCount = 0;
  zeroOperand = false;
  auto visit = [&](int p) {
    const Value& v = operands[p]->current;
    included[p] = v;
    if (isUndefined(v)) ++undefinedCount;
    if (zeroOperand) return;
    if (std::fabs(v.toDouble()) < epsilon)
      zeroOperand = true;
    else
      product *= v;
  };
  forEachActive(*this, positionOrder, visit);
}

bool Prod::incrementalPass() {
  zeroOperand = false;
  for (const int p : changedPositions) {
    if (!activeOperands.contains(p)) continue;  // divided out at deactivation
    const Value& now = operands[p]->current;
    if (std::fabs(now.toDouble()) < epsilon) {
      // The next update sees the zero product and makes a full pass.
      zeroOperand = true;
      return true;
    }
    Value& old = included[p];
    if (unsafeDivisor(old) || !std::isfinite(now.toDouble())) return false;
    product *= Value::quotient(now, old);
    undefinedCount += (isUndefined(now) ? 1 : 0) - (isUndefined(old) ? 1 : 0);
    old = now;
  }
  product *= pendingFactor;
  const double x = product.toDouble();
  // A product that left the safe range is rebuilt from the operands.
  return std::isfinite(x) && std::fabs(x) >= epsilon;
}

void Prod::finish(bool notify) {
  if (zeroOperand) {
    product = Value(0L);  // zero and defined whatever the other operands hold
  } else {
    const double x = product.toDouble();
    product.undefined = (undefinedCount > 0 || !std::isfinite(x)) ? 1 : 0;
  }
  pendingFactor = Value(1L);
  fullPassNeeded = false;
  changedPositions.clear();
  storeValue(closed(product));
  if (notify) notifyChange();
}

Value Prod::update(bool force) {
  const double stored = product.toDouble();
  const bool trigger = !(std::fabs(stored) >= epsilon) || !std::isfinite(stored) || fullPassNeeded;
  if (fullPassDue(*this, force, trigger) || !incrementalPass()) fullPass(false);
  finish(!force);
  return current;
}

Value Prod::recompute() {
  fullPass(true);
  finish(true);
  return current;
}

void Prod::deactivate(int position) {
  if (!leaveSet(*this, position)) return;
  const Value& v = included[position];
  if (isUndefined(v)) --undefinedCount;
  if (unsafeDivisor(v))
    fullPassNeeded = true;
  else
    pendingFactor /= v;
  queue(*this);
}

void Prod::activate(int position) {
  if (!joinSet(*this, position)) return;
  const Value& v = operands[position]->current;
  included[position] = v;
  if (isUndefined(v)) ++undefinedCount;
  // A zero or non-finite factor ends in a full pass, which gives the integer 0
  // for a zero (and keeps later ratios away from it).
  const double x = v.toDouble();
  if (std::fabs(x) < epsilon || !std::isfinite(x))
    fullPassNeeded = true;
  else
    pendingFactor *= v;
  queue(*this);
}

// ---- Extremes ----

namespace {

template <bool largest>
Value startExtreme() {
  return Value(largest ? -1e20 : 1e20);
}

// The witness has moved away from the extreme (or lost its number): the
// stored extreme may no longer be the best value.
template <bool largest>
bool movedAway(const Value& now, const Value& reference) {
  const double x = now.toDouble();
  const bool worse = largest ? x < reference.toDouble() : x > reference.toDouble();
  return std::isnan(x) || worse || (now.undefined == 1 && reference.undefined != 1);
}

// v takes the place of the extreme m. Among operands within 1e-7 of each
// other the first met keeps it, except that a defined one displaces an
// undefined one: the flag must not depend on the order of arrival.
template <bool largest>
bool replaces(const Value& v, const Value& m) {
  const bool better = largest ? Value::greater(v, m) : Value::less(v, m);
  const bool worse = largest ? Value::less(v, m) : Value::greater(v, m);
  return better || (m.undefined == 1 && v.undefined != 1 && !worse);
}

}  // namespace

template <ExtremeKind kind>
ExtremeTerm<kind>::ExtremeTerm(Env* environment, std::vector<Term*> operandList, bool attachAll)
    : Collection(environment, std::move(operandList), attachAll), pendingExtreme(startExtreme<largest>()), extreme(0L) {
  initValue(update(true));
}

template <ExtremeKind kind>
void ExtremeTerm<kind>::childChanged(int position) {
  if (position >= 0) {
    const Value& now = operands[position]->current;
    if ((position == witness && movedAway<largest>(now, extreme)) ||
        (position == pendingWitness && movedAway<largest>(now, pendingExtreme)))
      recomputeNeeded = true;
  }
  Composite::childChanged(position);
}

template <ExtremeKind kind>
void ExtremeTerm<kind>::fullPass() {
  extreme = startExtreme<largest>();
  witness = -1;
  for (const int p : activeOperands) {
    const Value& v = operands[p]->current;
    if (replaces<largest>(v, extreme)) {
      extreme = v;
      witness = p;
    }
  }
  if (witness == -1) extreme.undefined = 1;
}

template <ExtremeKind kind>
void ExtremeTerm<kind>::finish(bool notify) {
  pendingExtreme = startExtreme<largest>();
  recomputeNeeded = false;
  pendingWitness = -1;
  if (activeOperands.count() == 0) extreme.undefined = 1;
  changedPositions.clear();
  storeValue(givesPosition ? Value(static_cast<long>(witness)) : extreme);
  if (notify) notifyChange();
}

template <ExtremeKind kind>
Value ExtremeTerm<kind>::update(bool force) {
  if (fullPassDue(*this, force, recomputeNeeded)) {
    fullPass();
  } else {
    // Without a witness the extreme is the start value, which counts as
    // defined here as in a full pass: an operand merely equal to it does not
    // take its place.
    if (witness < 0) extreme = startExtreme<largest>();
    if (pendingWitness >= 0 && replaces<largest>(pendingExtreme, extreme)) {
      extreme = pendingExtreme;
      witness = pendingWitness;
    }
    for (const int p : changedPositions) {
      if (!activeOperands.contains(p)) continue;
      const Value& v = operands[p]->current;
      // A witness that moved away forced a full pass; one that moved further
      // out is still the extreme and the extreme follows it exactly.
      if (p == witness || replaces<largest>(v, extreme)) {
        extreme = v;
        witness = p;
      }
    }
    if (witness < 0) extreme.undefined = 1;
  }
  finish(!force);
  return current;
}

template <ExtremeKind kind>
Value ExtremeTerm<kind>::recompute() {
  fullPass();
  finish(true);
  return current;
}

template <ExtremeKind kind>
void ExtremeTerm<kind>::deactivate(int position) {
  if (!leaveSet(*this, position)) return;
  if (position == witness || position == pendingWitness) recomputeNeeded = true;
  queue(*this);
}

template <ExtremeKind kind>
void ExtremeTerm<kind>::activate(int position) {
  if (!joinSet(*this, position)) return;
  const Value& v = operands[position]->current;
  if (pendingWitness < 0 || replaces<largest>(v, pendingExtreme)) {
    pendingExtreme = v;
    pendingWitness = position;
  }
  queue(*this);
}

template class ExtremeTerm<ExtremeKind::Least>;
template class ExtremeTerm<ExtremeKind::Largest>;
template class ExtremeTerm<ExtremeKind::PositionOfLargest>;
template class ExtremeTerm<ExtremeKind::PositionOfLeast>;

// ---- AndTerm and OrTerm ----

template <bool decisive>
Junction<decisive>::Junction(Env* environment, std::vector<Term*> operandList, bool attachAll)
    : Collection(environment, std::move(operandList), attachAll), value(!decisive) {
  initValue(update(true));
}

template <bool decisive>
void Junction<decisive>::fullPass() {
  value = Value(!decisive);
  witness = -1;
  for (const int p : activeOperands) {
    if (operands[p]->current.toBool() == decisive) {
      value = Value(decisive);
      witness = p;
      return;
    }
  }
}

template <bool decisive>
void Junction<decisive>::incrementalPass() {
  if (pendingDecisive) {
    value = Value(decisive);
    witness = pendingWitness;
    return;
  }
  for (const int p : changedPositions) {
    if (!activeOperands.contains(p)) continue;
    if (operands[p]->current.toBool() == decisive) {
      value = Value(decisive);
      witness = p;
      return;
    }
  }
}

template <bool decisive>
void Junction<decisive>::finish(bool notify) {
  pendingDecisive = false;
  if (value.toBool() != decisive) witness = -1;
  pendingWitness = -1;
  witnessChanged = false;
  changedPositions.clear();
  storeValue(value);
  if (notify) notifyChange();
}

// The witness (or the pending one) no longer decides.
template <bool decisive>
void Junction<decisive>::childChanged(int position) {
  if (position >= 0 && (position == witness || position == pendingWitness) &&
      operands[position]->current.toBool() != decisive)
    witnessChanged = true;
  Composite::childChanged(position);
}

template <bool decisive>
Value Junction<decisive>::update(bool force) {
  if (fullPassDue(*this, force, witnessChanged))
    fullPass();
  else
    incrementalPass();
  finish(!force);
  return current;
}

template <bool decisive>
Value Junction<decisive>::recompute() {
  fullPass();
  finish(true);
  return current;
}

template <bool decisive>
void Junction<decisive>::deactivate(int position) {
  if (!leaveSet(*this, position)) return;
  if (position == witness || position == pendingWitness) witnessChanged = true;
  queue(*this);
}

template <bool decisive>
void Junction<decisive>::activate(int position) {
  if (!joinSet(*this, position)) return;
  if (operands[position]->current.toBool() == decisive) {
    pendingDecisive = true;
    pendingWitness = position;
  }
  queue(*this);
}

template class Junction<false>;
template class Junction<true>;

}  // namespace Tarvik_Impl
