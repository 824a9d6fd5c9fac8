// Aggregates over operand lists whose members can be dropped and re-admitted:
// means, norms, the variance family and the extremes. Each keeps running sums of a
// per-operand contribution (the value, its magnitude or its square) and
// closes them into its value at every update.
//
// The incremental pass folds the changed positions and the membership
// changes since the last update into the sums; more than a third of the
// operands changed, a sum that is no longer finite, or rounding that may show
// starts a full pass instead. The value is undefined exactly while an active
// operand is undefined, as a full pass would find. Nothing here throws or
// allocates on the incremental path.
#pragma once

#include <vector>

#include "core/collections.h"
#include "core/term.h"
#include "core/term_wrapper.h"

namespace Tarvik_Impl {

class SwitchConditional;
class IntervalConditional;
class Partition;

// Rule: `needs` the number of active operands below which the value is a
// defined integer 0, `contribution(v)` the addend of one operand value,
// `squares` whether a second sum of squared values is kept,
// `close(total, totalSquares, k)` the value over k active operands (flags are
// set apart).
template <class Rule>
class RunningAggregate : public Collection {
 public:
  // Running sums of the active operands' contributions (and squares).
  DataStructures::Value total;
  DataStructures::Value totalSquares;
  // Net contributions of the operands activated minus those deactivated
  // since the last update.
  DataStructures::Value pending;
  DataStructures::Value pendingSquares;
  DataStructures::Value result;

  RunningAggregate(Env* environment, std::vector<Term*> operandList, bool attachAll = true);

  DataStructures::Value update(bool force) override;
  DataStructures::Value recompute() override;
  void deactivate(int position) override;
  void activate(int position) override;

 private:
  // Per position, the operand value folded into the sums (meaningful while
  // active): a second change before the next update overwrites the
  // operand's previous value, so the sums never rely on it.
  std::vector<DataStructures::Value> included;
  // Active operands flagged undefined, and those whose contribution is real.
  int undefinedCount = 0;
  int realCount = 0;
  // Sum of the magnitudes of the contributions (active and pending): what
  // the rounding error of the sums is measured against, with the sum of
  // squares, its own magnitude.
  double magnitude = 0.0;
  // Magnitudes of the operands and results of the real additions and
  // subtractions since the last full pass: bounds the rounding error of the
  // sums (see roundingMayShow). Integer sums are exact and add nothing.
  double rounding = 0.0;
  // Whether `pending` holds anything since the last update: most updates
  // follow value changes alone and skip folding it in.
  bool membershipChanged = false;

  void fold(const DataStructures::Value& v, int sign, DataStructures::Value& sum, DataStructures::Value& squares);
  void fullPass(bool positionOrder);
  bool repairable() const;
  void finish(bool notify);
};

namespace AggregateRules {
struct Mean;
struct AveAbsValue;
struct RMSV;
struct Norm1;
struct Norm2;
struct Variance;
struct SampleVariance;
struct StandardDeviation;
}  // namespace AggregateRules

// Arithmetic mean; a double with one active operand or more, integer 0 with none.
class Mean : public RunningAggregate<AggregateRules::Mean> {
 public:
  using RunningAggregate::RunningAggregate;
};
// Mean of the magnitudes.
class AveAbsValue : public RunningAggregate<AggregateRules::AveAbsValue> {
 public:
  using RunningAggregate::RunningAggregate;
};
// Root of the mean square.
class RMSV : public RunningAggregate<AggregateRules::RMSV> {
 public:
  using RunningAggregate::RunningAggregate;
};
// Sum of the magnitudes; integral while every active operand is.
class Norm1 : public RunningAggregate<AggregateRules::Norm1> {
 public:
  using RunningAggregate::RunningAggregate;
};
// Root of the sum of squares; always real.
class Norm2 : public RunningAggregate<AggregateRules::Norm2> {
 public:
  using RunningAggregate::RunningAggregate;
};
// Population variance, Q/k - (S/k)^2; integer 0 with no active operand.
class Variance : public RunningAggregate<AggregateRules::Variance> {
 public:
  using RunningAggregate::RunningAggregate;
};
// (Q - S^2/k) / (k - 1); integer 0 with fewer than two active operands.
class SampleVariance : public RunningAggregate<AggregateRules::SampleVariance> {
 public:
  using RunningAggregate::RunningAggregate;
};
// Root of the population variance, never negative.
class StandardDeviation : public RunningAggregate<AggregateRules::StandardDeviation> {
 public:
  using RunningAggregate::RunningAggregate;
};

// Geometric mean: the k-th root of the product of the k active operands
// while that product is positive (above 1e-7 when real); otherwise integer 0,
// defined. An even number of negative operands thus gives the geometric mean
// of the magnitudes.
class GeoMean : public Prod {
 public:
  GeoMean(Env* environment, std::vector<Term*> operandList, bool attachAll = true);

 protected:
  DataStructures::Value closed(const DataStructures::Value& p) const override;
};

// Largest active operand; undefined with value -1e20 when no operand is active.
class MaxTerm : public ExtremeTerm<ExtremeKind::Largest> {
 public:
  using ExtremeTerm::ExtremeTerm;
};
// Position of the largest active operand in the operand list, -1 when none.
class ArgmaxTerm : public ExtremeTerm<ExtremeKind::PositionOfLargest> {
 public:
  using ExtremeTerm::ExtremeTerm;
};
// Position of the least active operand in the operand list, -1 when none.
class ArgminTerm : public ExtremeTerm<ExtremeKind::PositionOfLeast> {
 public:
  using ExtremeTerm::ExtremeTerm;
};

// A new aggregate of env over every operand, by aggregator code (0 to 16:
// And, Max, Mean, Min, Norm_1, Average_Absolute_Value, Norm_2, RMSV, Or,
// Product, Sample_Variance, Geometric_Mean, STDEV, Sum, Variance, ArgMax,
// ArgMin). Any other code throws std::runtime_error before anything is built.
Collection* makeAggregate(long code, Env* env, const std::vector<Term*>& operands);

// Conditional forms: operand i counts only while its condition holds (case
// i, or the one case, of switch condition i; the value of interval condition
// i within [lower i, upper i] or the one interval; item i of the partition in
// `part`). The conditions then switch the operands in and out. Every case is
// checked against its condition, and the lengths against the operands,
// before anything is built or registered: a case outside a condition's cases
// throws the conditions' refusal, and a partition with more items than
// operands is refused. Extra operands beyond the partition's items never
// count.
Collection* makeSwitchAggregate(long code, Env* env, const std::vector<Term*>& operands,
                                const std::vector<SwitchConditional*>& conditions, const std::vector<int>& cases);
Collection* makeSwitchAggregate(long code, Env* env, const std::vector<Term*>& operands,
                                const std::vector<SwitchConditional*>& conditions, int caseIndex);
Collection* makeIntervalAggregate(long code, Env* env, const std::vector<Term*>& operands,
                                  const std::vector<IntervalConditional*>& conditions,
                                  const std::vector<double>& lower, const std::vector<double>& upper);
Collection* makeIntervalAggregate(long code, Env* env, const std::vector<Term*>& operands,
                                  const std::vector<IntervalConditional*>& conditions, double lower, double upper);
Collection* makePartitionAggregate(long code, Env* env, const std::vector<Term*>& operands, Partition* partition,
                                   int part);

// A new wrapper of env holding makeAggregate(code) over the wrappers' terms,
// in list order; in a stochastic env also its copies in the twin (one over
// deterministic operands, else one per active scenario over that scenario's
// copies) and registered. Everything is checked before anything is built.
TermWrapper* wrapAggregate(Env& env, long code, const std::vector<TermWrapper*>& wrappers);

}  // namespace Tarvik_Impl
