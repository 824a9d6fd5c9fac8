// N-ary terms over operand lists whose members can be dropped and re-admitted
// while the model runs: sum, product, minimum, conjunction, disjunction.
//
// Each keeps its value current incrementally: update() folds the changed
// positions and the membership changes since the last update into the stored
// value, and falls back to a full pass when more than a third of the operands
// changed or the stored value cannot be repaired from the changes alone.
// Nothing here throws or allocates on the incremental path.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/term.h"

namespace Tarvik_Impl {

// Membership bookkeeping shared by every collection and aggregate.
// leaveSet / joinSet move a position out of / into the active set and keep
// the operand links exact; they return true when the class's own rule for
// the change applies (the caller then folds in the contribution and queues).
bool leaveSet(Collection& c, int position);
bool joinSet(Collection& c, int position);
// Puts the collection on its environment's dirty queue.
void queue(Collection& c);
// Whether update() takes the full pass: forced, after reattachment (which it
// consumes), past a third of the operands changed, or by the class's trigger.
bool fullPassDue(Collection& c, bool force, bool classTrigger);

// Whether the rounding error of a running real sum may show: `rounding`
// adds up the magnitudes of the operands and results of its additions and
// subtractions since it was last summed afresh (each may be off by half an
// ulp of its result, and taking a value out may uncover what adding it had
// hidden), `magnitude` those of the values it holds. The error is weighed
// against the magnitudes, not the total: summing afresh knows a total that
// cancels to near 0 no better than they allow, and weighing it against the
// total would resum at nearly every change. Past about 1e-9 of them (a huge
// transient value gone again, or very many changes), or with magnitudes
// beyond the double range, it may show.
inline bool roundingMayShow(double rounding, double magnitude) {
  return !std::isfinite(magnitude) || rounding * 0x1p-52 > 1e-9 * std::max(1.0, magnitude);
}

// A running sum of finite reals with what roundingMayShow weighs: the sum of
// their magnitudes and the bound on its rounding error, which a full pass
// (that summed afresh) sets back to 0.
struct GuardedRealSum {
  double sum = 0.0;
  double magnitude = 0.0;
  double rounding = 0.0;

  void add(double x) {
    sum += x;
    magnitude += std::fabs(x);
    rounding += std::fabs(x) + std::fabs(sum);
  }
  void subtract(double x) {
    sum -= x;
    magnitude -= std::fabs(x);
    rounding += std::fabs(x) + std::fabs(sum);
  }
  // With nothing left in it the sum is exactly zero: drops the drift.
  void empty() { sum = magnitude = 0.0; }
  // Overflowed, or rounding error that may show: sum afresh.
  bool stale() const { return !std::isfinite(sum) || roundingMayShow(rounding, magnitude); }
  // After a full pass: what it summed afresh counts as exact.
  void summedAfresh() { rounding = 0.0; }
};

// Calls visit(p) for every active position: in ascending order when
// positionOrder (full recomputation), else in the active set's order.
template <class Visit>
void forEachActive(const Collection& c, bool positionOrder, Visit visit) {
  if (positionOrder) {
    const int n = static_cast<int>(c.operands.size());
    for (int p = 0; p < n; ++p)
      if (c.activeOperands.contains(p)) visit(p);
  } else {
    for (const int p : c.activeOperands) visit(p);
  }
}

// Sum of the active operands. Integer and real operands are accumulated
// apart, so the result is an integer exactly when every active operand is
// integral and the total fits in 64 bits (else it is real), and it is undefined exactly while an active operand is undefined
// (or the sum is not finite), as a full pass would find.
class Sum : public Collection {
 public:
  // The last result.
  DataStructures::Value total;

  // attachAll false: no operand active (conditional forms activate them).
  Sum(Env* environment, std::vector<Term*> operandList, bool attachAll = true);

  DataStructures::Value update(bool force) override;
  DataStructures::Value recompute() override;
  void deactivate(int position) override;
  void activate(int position) override;

 private:
  // Per position, the value that position currently contributes (meaningful
  // while it is active). Incremental passes read it instead of the operand's
  // previous value, which a second change before the next update overwrites.
  std::vector<DataStructures::Value> included;
  // Integral contributions, exact: 128 bits hold any sum of 64-bit
  // operands, so incremental subtraction undoes an addition exactly and a
  // total outside the 64-bit range turns real instead of wrapping.
  __int128 integerPart = 0;
  // Finite real contributions, guarded against rounding since the last full
  // pass (integral contributions are exact and never count), and how many
  // there are.
  GuardedRealSum real;
  int realCount = 0;
  // Non-finite real contributions, kept out of the real sum so that it stays
  // repairable: +inf, -inf and NaN.
  int positiveInfinities = 0;
  int negativeInfinities = 0;
  int notANumbers = 0;
  // Active operands flagged undefined.
  int undefinedCount = 0;

  void add(const DataStructures::Value& v);
  void subtract(const DataStructures::Value& v);
  void fullPass(bool positionOrder);
  void finish(bool notify);
};

// Product of the active operands. An active operand of magnitude below 1e-8
// makes it the integer 0, defined. Changes are folded in as ratios of the new
// to the included value; a ratio that is not an exact integer quotient turns
// an integral product into a real until the next full pass.
class Prod : public Collection {
 public:
  // Operands activated since the last update, divided by those deactivated.
  DataStructures::Value pendingFactor;
  DataStructures::Value product;

  Prod(Env* environment, std::vector<Term*> operandList, bool attachAll = true);

  DataStructures::Value update(bool force) override;
  DataStructures::Value recompute() override;
  void deactivate(int position) override;
  void activate(int position) override;

 protected:
  // The term's value from the product (aggregates built on the product
  // close it into their own value).
  virtual DataStructures::Value closed(const DataStructures::Value& p) const { return p; }

 private:
  // Per position, the value folded into the product.
  std::vector<DataStructures::Value> included;
  // Active operands flagged undefined.
  int undefinedCount = 0;
  // A membership change that a ratio cannot undo (an included value too
  // close to zero, or not finite): the next update is a full pass.
  bool fullPassNeeded = false;
  // The last pass met an active operand of magnitude below 1e-8.
  bool zeroOperand = false;

  void fullPass(bool positionOrder);
  // False when the pass met a change it cannot fold in.
  bool incrementalPass();
  void finish(bool notify);
};

// Extremes of the active operands: the least or the largest value, or the
// position of the largest or the least in the whole operand list. Values
// within 1e-7 of each other count as equal and the first one met keeps the
// place, except that a defined value displaces an undefined one. A value
// result carries the value, kind and flag of its witness and is undefined,
// at the start value, when no operand is active; a position result is a
// defined integer, -1 when none.
enum class ExtremeKind { Least, Largest, PositionOfLargest, PositionOfLeast };

template <ExtremeKind kind>
class ExtremeTerm : public Collection {
 public:
  static constexpr bool largest = kind == ExtremeKind::Largest || kind == ExtremeKind::PositionOfLargest;
  static constexpr bool givesPosition = kind == ExtremeKind::PositionOfLargest || kind == ExtremeKind::PositionOfLeast;

  // Best value among the operands activated since the last update.
  DataStructures::Value pendingExtreme;
  bool recomputeNeeded = false;
  // Position whose value is the extreme, -1 when none.
  int witness = -1;
  // Position that set pendingExtreme, -1 when none.
  int pendingWitness = -1;
  DataStructures::Value extreme;

  ExtremeTerm(Env* environment, std::vector<Term*> operandList, bool attachAll = true);

  void childChanged(int position) override;
  DataStructures::Value update(bool force) override;
  DataStructures::Value recompute() override;
  void deactivate(int position) override;
  void activate(int position) override;

 private:
  void fullPass();
  void finish(bool notify);
};

// Least active operand; undefined with value 1e20 when no operand is active.
class MinTerm : public ExtremeTerm<ExtremeKind::Least> {
 public:
  using ExtremeTerm::ExtremeTerm;
};

// Conjunction (decisive = false) and disjunction (decisive = true): the value
// is `decisive` as soon as one active operand has that truth value, and the
// other truth value otherwise; always a defined Boolean. A witness operand
// with the decisive truth value spares the scan of all operands.
template <bool decisive>
class Junction : public Collection {
 public:
  // An operand with the decisive truth value was activated since the last
  // update (the pending false of a conjunction, the pending true of a
  // disjunction).
  bool pendingDecisive = false;
  bool witnessChanged = false;
  // An active operand with the decisive truth value; -1 when there is none.
  std::int64_t witness = -1;
  std::int64_t pendingWitness = -1;
  DataStructures::Value value;

  Junction(Env* environment, std::vector<Term*> operandList, bool attachAll = true);

  void childChanged(int position) override;
  DataStructures::Value update(bool force) override;
  DataStructures::Value recompute() override;
  void deactivate(int position) override;
  void activate(int position) override;

 private:
  void fullPass();
  void incrementalPass();
  void finish(bool notify);
};

// True when every active operand is true.
class AndTerm : public Junction<false> {
 public:
  using Junction::Junction;
};

// True when some active operand is true.
class OrTerm : public Junction<true> {
 public:
  using Junction::Junction;
};

}  // namespace Tarvik_Impl
