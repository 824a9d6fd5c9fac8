/*
 * Measures how often a stochastic term's values meet a deterministic threshold. Over a store,
 * scenarioFrequency counts the values that meet it. Over twin copies, a ThresholdIndex keeps a
 * per-copy verdict in `counted` and a running `count`, and activate and deactivate fold their
 * verdict changes into `pending`. update then adds `pending` and rechecks only the reported
 * positions, unless a full pass is due, and finish divides by the active copies and stores the
 * result. relativeFrequency runs every check first and then files both forms through
 * fileScenarioAggregate.
 */
#include "terms/aggregates/threshold_index.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "core/collections.h"
#include "core/env.h"
#include "core/globals.h"
#include "core/messages.h"
#include "core/operators.h"
#include "terms/aggregates/scenario_statistic.h"
#include "terms/messages.h"

namespace Tarvik_Impl {

using DataStructures::Value;

bool meetsThreshold(const Value& v, const Value& t, int direction) {
  if (direction > 0) return !Value::less(v, t);
  if (direction < 0) return !Value::greater(v, t);
  // Both sides are read as doubles here, so integers of different kinds still compare by number.
  return std::fabs(v.toDouble() - t.toDouble()) < epsilon;
}

ThresholdIndex::ThresholdIndex(Env* environment, std::vector<Term*> operandList, int relation)
    : Collection(environment, std::move(operandList)), direction(relation), frequency(0L), counted(operands.size()) {
  // Because `thresholdChanged` starts true, the first update recounts, and finish(!force) sends no
  // notification during construction.
  initValue(update(true));
}

void ThresholdIndex::childChanged(int position) {
  // A new threshold makes every stored verdict stale, so the next update must recount.
  if (position == 0) thresholdChanged = true;
  Composite::childChanged(position);
}

void ThresholdIndex::fullPass() {
  count = 0;
  for (const int p : activeOperands) {
    if (p == 0) continue;
    // Inactive copies keep stale verdicts, which is harmless because activate rewrites the verdict
    // on re-admission.
    counted[p] = meets(p) ? 1 : 0;
    count += counted[p];
  }
}

void ThresholdIndex::finish(bool notify) {
  // The threshold is not a copy: with 5 active positions including 0 there are 4 copies, and a
  // count of 3 gives 0.75.
  const int copies = activeOperands.count() - (activeOperands.contains(0) ? 1 : 0);
  frequency = copies == 0 ? Value(0L) : Value(static_cast<double>(count) / static_cast<double>(copies));
  pending = 0;
  thresholdChanged = false;
  changedPositions.clear();
  storeValue(frequency);
  if (notify) notifyChange();
}

Value ThresholdIndex::recompute() {
  fullPass();
  finish(true);
  return current;
}

Value ThresholdIndex::update(bool force) {
  if (fullPassDue(*this, force, thresholdChanged)) {
    fullPass();
  } else {
    // `pending` already matches the verdicts that activate and deactivate wrote into `counted`.
    count += pending;
    for (const int p : changedPositions) {
      // A copy that left the set had its verdict removed through `pending`, so it is not counted
      // again.
      if (p == 0 || !activeOperands.contains(p)) continue;
      const char now = meets(p) ? 1 : 0;
      count += now - counted[p];
      counted[p] = now;
    }
  }
  finish(!force);
  return current;
}

void ThresholdIndex::deactivate(int position) {
  if (!leaveSet(*this, position)) return;
  if (position == 0) thresholdChanged = true;
  else pending -= counted[position];
  queue(*this);
}

void ThresholdIndex::activate(int position) {
  if (!joinSet(*this, position)) return;
  if (position == 0) {
    thresholdChanged = true;
  } else {
    // The verdict is taken from the current value, because the old slot may describe an earlier
    // value.
    counted[position] = meets(position) ? 1 : 0;
    pending += counted[position];
  }
  queue(*this);
}

Value scenarioFrequency(const Value& threshold, const StochasticStore& store, int direction) {
  long hits = 0;
  for (const Value& v : store.values)
    if (meetsThreshold(v, threshold, direction)) ++hits;
  Value r(hits);
  r /= Value(static_cast<long>(store.values.size()));
  return r;
}

namespace {

// Every refusal of a relative frequency; a null threshold stands for a
// constant still to be made.
void checkFrequency(const Env& env, const TermWrapper* threshold, const TermWrapper* term, int direction) {
  for (const TermWrapper* w : {threshold, term}) {
    // A null threshold is passed over only in its own slot; a null term is still refused.
    if (w == threshold && w == nullptr) continue;
    if (w == nullptr || w->term == nullptr) throw std::runtime_error(messages::emptyTerm);
    if (w->term->env != &env) throw std::runtime_error(messages::scenarioAggregatorOtherEnvironment);
  }
  if (term->term->deterministic) throw std::runtime_error(messages::scenarioAggregatorOfDeterministicTerm);
  if (threshold != nullptr && !threshold->term->deterministic) throw std::runtime_error(messages::probabilisticThreshold);
  if (direction < -1 || direction > 1) throw std::runtime_error(messages::frequencyDirection);
  if (env.twin && (term->scenarioTerms.empty() || (threshold != nullptr && threshold->scenarioTerms.empty())))
    noScenarioTerms();
}

}  // namespace

TermWrapper* relativeFrequency(Env& env, const Value& threshold, TermWrapper* term, int direction) {
  checkFrequency(env, nullptr, term, direction);
  // A NaN threshold is refused before any constant term exists.
  if (threshold.isDouble() && std::isnan(threshold.toDouble())) throw std::runtime_error(messages::frequencyThreshold);
  return relativeFrequency(env, makeConstant(&env, threshold), term, direction);
}

TermWrapper* relativeFrequency(Env& env, TermWrapper* threshold, TermWrapper* term, int direction) {
  // Every refusal comes before anything is created or levelCount moves.
  checkFrequency(env, threshold, term, direction);
  // The result sits above both operands, so its level comes from the higher of the two.
  const int level = std::max(term->term->aggregationLevel, threshold->term->aggregationLevel);
  if (level < 0) stochasticTermWithoutLevel();
  return fileScenarioAggregate(
      env, term->term, level,
      [&](int aggregation, int store) {
        return new ScenarioStatistic(&env, aggregation, store,
                                     ScenarioStatistic::ThresholdStatistic(scenarioFrequency), threshold->term,
                                     direction);
      },
      [&](Env* twin) {
        // The operand order matches ThresholdIndex: the threshold's first scenario copy at
        // position 0, then the term's window copies.
        std::vector<Term*> operands{threshold->scenarioTerms.front()};
        operands.insert(operands.end(), term->scenarioTerms.begin(), term->scenarioTerms.end());
        return new ThresholdIndex(twin, std::move(operands), direction);
      });
}

}  // namespace Tarvik_Impl
