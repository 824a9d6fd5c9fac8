// Scenario aggregators in the environment: a statistic of a stochastic
// term's values over all scenarios, recomputed by the complete evaluation and
// published through a data term one aggregation level above the term.
// aggregateScenarios, aggregateQuantile and aggregateCVaR build them.
#pragma once

#include <functional>
#include <vector>

#include "core/data_terms.h"
#include "core/scenarios.h"
#include "core/term_wrapper.h"
#include "core/value.h"

namespace Tarvik_Impl {

class Env;

class ScenarioStatistic : public ScenarioAggregator {
 public:
  using StoreStatistic = std::function<DataStructures::Value(const StochasticStore&)>;
  using RankedStatistic = std::function<DataStructures::Value(int rank, const StochasticStore&, bool side)>;
  using ThresholdStatistic =
      std::function<DataStructures::Value(const DataStructures::Value& threshold, const StochasticStore&, int)>;
  using UserStatistic = std::function<double(const std::vector<double>&)>;

  // The data term that carries the statistic (owned by the environment).
  MutableData* result = nullptr;
  // Index of the aggregated term's store.
  int store = -1;
  // Exactly one of the four is set.
  UserStatistic user;
  StoreStatistic statistic;
  RankedStatistic ranked;
  ThresholdStatistic threshold;
  int rank = 0;
  bool side = false;
  Term* thresholdTerm = nullptr;
  int direction = 0;

  // Each creates its result data term in env at aggregation level `level`,
  // starting with the statistic of the store's current values.
  ScenarioStatistic(Env* env, int level, int storeIndex, StoreStatistic function);
  ScenarioStatistic(Env* env, int level, int storeIndex, RankedStatistic function, int rankParameter,
                    bool sideParameter);
  ScenarioStatistic(Env* env, int level, int storeIndex, ThresholdStatistic function, Term* thresholdParameter,
                    int directionParameter);
  ScenarioStatistic(Env* env, int level, int storeIndex, UserStatistic function);
  ScenarioStatistic(const ScenarioStatistic&) = delete;
  ScenarioStatistic& operator=(const ScenarioStatistic&) = delete;
  // The functions go first (they may hold objects of the host).
  ~ScenarioStatistic() override;

  // The statistic over the store as it is now. A non-finite user result is
  // undefined.
  DataStructures::Value compute(const Env& env) const;
  // Publishes compute(env) through `result`.
  void refresh(const Env& env) override;
};

// The statistics of the scenario aggregates, by aggregator code. Except
// where said, a result is undefined when a value read is.
//
// Least value (values within 1e-7 count as equal, the first one kept), with
// its own flag; 1e20 flagged undefined for an empty store.
DataStructures::Value scenarioMin(const StochasticStore& store);
// The mirror image: greatest value, -1e20 flagged undefined for an empty store.
DataStructures::Value scenarioMax(const StochasticStore& store);
// A defined Boolean: some value is true (undefined flags ignored).
DataStructures::Value scenarioOr(const StochasticStore& store);
// Mean, mean magnitude and root mean square: reals (an empty store gives
// the integer 0).
DataStructures::Value scenarioMean(const StochasticStore& store);
DataStructures::Value scenarioAveAbsValue(const StochasticStore& store);
DataStructures::Value scenarioRMSV(const StochasticStore& store);
// exp of the mean logarithm; a value below 1e-7 counts -1e8 towards the sum
// of logarithms and makes the result undefined.
DataStructures::Value scenarioGeoMean(const StochasticStore& store);
// Population and sample variance and standard deviation about the mean;
// the integer 0 for fewer than two values.
DataStructures::Value scenarioVariance(const StochasticStore& store);
DataStructures::Value scenarioSampleVariance(const StochasticStore& store);
DataStructures::Value scenarioStdev(const StochasticStore& store);

// The ranked statistics read the values as doubles, ignore undefined flags
// and give a defined double (0.0 flagged undefined for an empty store).
// With side set they count from the largest value down.
//
// The value of rank k, k clamped into [0, n - 1].
DataStructures::Value scenarioQuantile(int k, const StochasticStore& store, bool side);
// The mean of the t + 1 values of rank 0 to t, t = max(k, 1) lowered to
// n - 1: at least two values when there are two, all of them when k >= n.
DataStructures::Value scenarioCVaR(int k, const StochasticStore& store, bool side);

// Files the statistic that make(level + 1, store) creates over term's store
// at aggregation level level + 1 (raising the environment's level count when
// needed), and wraps its result term, with the one twin copy that copy(twin)
// builds when env has a twin. level: the highest aggregation level of the
// aggregate's operands. The caller has refused whatever it refuses.
TermWrapper* fileScenarioAggregate(Env& env, Term* term, int level,
                                   const std::function<ScenarioStatistic*(int level, int store)>& make,
                                   const std::function<Term*(Env* twin)>& copy);

// A scenario aggregate of a stochastic term of env: a statistic over the
// term's store in env, an aggregate over its window copies in the twin.
// Codes of Tarvik::AggregatorType; refused before anything is built.
TermWrapper* aggregateScenarios(Env& env, TermWrapper* wrapper, int code);

// The quantile and the CVaR of a stochastic term at a ratio r in [0, 1]:
// in env the ranked statistic at rank floor(N r), in the twin an IthValue or
// CVAR at rank floor(W r) over the window copies. With `largest` the ranks count from the
// largest value. Refused before anything is built.
TermWrapper* aggregateQuantile(Env& env, TermWrapper* wrapper, double ratio, bool largest);
TermWrapper* aggregateCVaR(Env& env, TermWrapper* wrapper, double ratio, bool largest);

}  // namespace Tarvik_Impl
