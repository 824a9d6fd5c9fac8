#include "terms/aggregates/scenario_statistic.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "core/codes.h"
#include "core/collections.h"
#include "core/env.h"
#include "core/messages.h"
#include "core/random.h"
#include "terms/aggregates/aggregates.h"
#include "terms/indexing/order_statistics.h"
#include "terms/messages.h"

namespace Tarvik_Impl {

using DataStructures::Value;

namespace {

const StochasticStore& storeOf(const Env& env, int index) {
  return env.scenarios.stores[static_cast<std::size_t>(index)];
}

}  // namespace

// ---- ScenarioStatistic ----

ScenarioStatistic::ScenarioStatistic(Env* env, int level, int storeIndex, StoreStatistic function)
    : store(storeIndex), statistic(std::move(function)) {
  result = new MutableData(env, level, compute(*env));
}

ScenarioStatistic::ScenarioStatistic(Env* env, int level, int storeIndex, RankedStatistic function, int rankParameter,
                                     bool sideParameter)
    : store(storeIndex), ranked(std::move(function)), rank(rankParameter), side(sideParameter) {
  // A store that an earlier aggregate had filled is not filled again before
  // the next evaluation: the statistic must be right from the start.
  result = new MutableData(env, level, compute(*env));
}

ScenarioStatistic::ScenarioStatistic(Env* env, int level, int storeIndex, ThresholdStatistic function,
                                     Term* thresholdParameter, int directionParameter)
    : store(storeIndex),
      threshold(std::move(function)),
      thresholdTerm(thresholdParameter),
      direction(directionParameter) {
  result = new MutableData(env, level, compute(*env));
}

ScenarioStatistic::ScenarioStatistic(Env* env, int level, int storeIndex, UserStatistic function)
    : store(storeIndex), user(std::move(function)) {
  result = new MutableData(env, level, compute(*env));
}

ScenarioStatistic::~ScenarioStatistic() {
  user = nullptr;
  statistic = nullptr;
  ranked = nullptr;
  threshold = nullptr;
}

void ScenarioStatistic::refresh(const Env& env) { result->setValue(compute(env)); }

Value ScenarioStatistic::compute(const Env& env) const {
  const StochasticStore& values = storeOf(env, store);
  if (statistic) return statistic(values);
  if (ranked) return ranked(rank, values, side);
  if (threshold) return threshold(thresholdTerm != nullptr ? thresholdTerm->current : Value(0L), values, direction);
  Value r(0L);
  r.undefined = 1;
  if (!user) return r;
  std::vector<double> numbers;
  numbers.reserve(values.values.size());
  for (const Value& v : values.values) numbers.push_back(v.toDouble());
  const double x = user(numbers);
  if (!std::isfinite(x)) {
    r.setDouble(x);  // overflow or a domain error of the user's function
    return r;
  }
  return Value(x);
}

// ---- Statistics ----

namespace {

// The first value that no later one beats by more than the tolerance
// (integers: at all); `start` flagged undefined when the store is empty.
template <bool largest>
Value extreme(const StochasticStore& store, double start) {
  Value best(start);
  bool taken = false;
  for (const Value& v : store.values) {
    if (largest ? Value::greater(v, best) : Value::less(v, best)) {
      best = v;
      taken = true;
    }
  }
  if (!taken) best.undefined = 1;
  return best;
}

// A real result, undefined when `undefined` is.
Value real(double x, bool undefined) {
  Value r(x);
  r.undefined = undefined ? 1 : 0;
  return r;
}

// Sum of f(v) over the values as a double over n, with the flags met.
template <class F>
Value meanOf(const StochasticStore& store, F f) {
  const std::size_t n = store.values.size();
  if (n == 0) return Value(0L);
  double total = 0.0;
  bool undefined = false;
  for (const Value& v : store.values) {
    total += f(v.toDouble());
    undefined |= v.undefined == 1;
  }
  return real(total / static_cast<double>(n), undefined);
}

// The squared deviations from the mean summed, with n and the flags met.
struct Spread {
  double squares = 0.0;
  std::size_t n = 0;
  bool undefined = false;

  explicit Spread(const StochasticStore& store) : n(store.values.size()) {
    double total = 0.0;
    for (const Value& v : store.values) {
      total += v.toDouble();
      undefined |= v.undefined == 1;
    }
    const double m = total / static_cast<double>(n);
    for (const Value& v : store.values) {
      const double d = v.toDouble() - m;
      squares += d * d;
    }
  }
};

// The spread over n - shift, closed by `close`; the integer 0 below two values.
template <class Close>
Value spreadOf(const StochasticStore& store, std::size_t shift, Close close) {
  if (store.values.size() < 2) return Value(0L);
  const Spread s(store);
  return real(close(s.squares / static_cast<double>(s.n - shift)), s.undefined);
}

}  // namespace

Value scenarioMin(const StochasticStore& store) { return extreme<false>(store, 1e20); }

Value scenarioMax(const StochasticStore& store) { return extreme<true>(store, -1e20); }

Value scenarioOr(const StochasticStore& store) {
  for (const Value& v : store.values)
    if (v.toBool()) return Value(true);
  return Value(false);
}

Value scenarioMean(const StochasticStore& store) {
  // The sum keeps its kind until the division, as a sum of the values would.
  if (store.values.empty()) return Value(0L);
  Value total(0L);
  for (const Value& v : store.values) total += v;
  return real(total.toDouble() / static_cast<double>(store.values.size()), total.undefined == 1);
}

Value scenarioAveAbsValue(const StochasticStore& store) {
  return meanOf(store, [](double x) { return std::fabs(x); });
}

Value scenarioRMSV(const StochasticStore& store) {
  Value r = meanOf(store, [](double x) { return x * x; });
  if (r.isDouble()) r.setDouble(std::sqrt(r.toDouble()));
  return r;
}

Value scenarioGeoMean(const StochasticStore& store) {
  bool tiny = false;
  Value r = meanOf(store, [&tiny](double x) {
    if (x >= comparisonTolerance) return std::log(x);
    tiny = true;
    return -1.0 / epsilon;
  });
  if (!r.isDouble()) return r;
  r.setDouble(std::exp(r.toDouble()));
  if (tiny) r.undefined = 1;
  return r;
}

Value scenarioVariance(const StochasticStore& store) {
  return spreadOf(store, 0, [](double v) { return v; });
}

Value scenarioSampleVariance(const StochasticStore& store) {
  return spreadOf(store, 1, [](double v) { return v; });
}

Value scenarioStdev(const StochasticStore& store) {
  return spreadOf(store, 0, [](double v) { return std::sqrt(v); });
}

// ---- Ranked statistics ----

namespace {

// Working arrays of the selections, kept between recomputations so that a
// statistic over a large store allocates once.
struct RankedWork {
  std::vector<double> values;
  std::vector<int> ids;
};

// The store's values in w, negated when counting from the largest; their count.
int loadRanked(const StochasticStore& store, bool side, RankedWork& w) {
  const std::size_t n = store.values.size();
  w.values.resize(n);
  w.ids.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double x = store.values[i].toDouble();
    w.values[i] = side ? -x : x;
    w.ids[i] = static_cast<int>(i);
  }
  return static_cast<int>(n);
}

RankedWork& rankedWork() {
  thread_local RankedWork work;
  return work;
}

Value emptyRanked() { return real(0.0, true); }

}  // namespace

Value scenarioQuantile(int k, const StochasticStore& store, bool side) {
  RankedWork& w = rankedWork();
  const int n = loadRanked(store, side, w);
  if (n == 0) return emptyRanked();
  int id = 0;
  const double x = selectKth(w.values.data(), n - 1, std::clamp(k, 0, n - 1), w.ids.data(), id);
  return Value(side ? -x : x);
}

Value scenarioCVaR(int k, const StochasticStore& store, bool side) {
  RankedWork& w = rankedWork();
  const int n = loadRanked(store, side, w);
  if (n == 0) return emptyRanked();
  const int t = std::min(std::max(k, 1), n - 1);
  int id = 0;
  // Afterwards ranks 0 to t hold the t + 1 least values.
  selectKth(w.values.data(), n - 1, t, w.ids.data(), id);
  double total = 0.0;
  for (int i = 0; i <= t; ++i) total += w.values[static_cast<std::size_t>(i)];
  const double mean = total / static_cast<double>(t + 1);
  return Value(side ? -mean : mean);
}

// ---- The builder ----

namespace {

using Statistic = Value (*)(const StochasticStore&);

// The statistic of a code that has one, else null.
Statistic statisticOf(int code) {
  switch (code) {
    case Tarvik::Max: return scenarioMax;
    case Tarvik::Mean: return scenarioMean;
    case Tarvik::Min: return scenarioMin;
    case Tarvik::Average_Absolute_Value: return scenarioAveAbsValue;
    case Tarvik::RMSV: return scenarioRMSV;
    case Tarvik::Or: return scenarioOr;
    case Tarvik::Sample_Variance: return scenarioSampleVariance;
    case Tarvik::Geometric_Mean: return scenarioGeoMean;
    case Tarvik::STDEV: return scenarioStdev;
    case Tarvik::Variance: return scenarioVariance;
    default: return nullptr;
  }
}

// The refusals every scenario aggregate shares, made before anything is
// created; `deterministic` is the text for an operand without scenarios.
Term* aggregatedTerm(const Env& env, const TermWrapper* wrapper, const char* deterministic) {
  if (wrapper == nullptr || wrapper->term == nullptr) throw std::runtime_error(messages::emptyTerm);
  Term* term = wrapper->term;
  if (term->env != &env) throw std::runtime_error(messages::scenarioAggregatorOtherEnvironment);
  if (term->deterministic) throw std::runtime_error(deterministic);
  if (env.twin && wrapper->scenarioTerms.empty()) noScenarioTerms();
  if (term->aggregationLevel < 0) stochasticTermWithoutLevel();
  return term;
}

// The ranked aggregates: `statistic` over all scenarios at rank floor(N r),
// `Selection` over the window copies at rank floor(W r).
template <class Selection>
TermWrapper* rankedAggregate(Env& env, TermWrapper* wrapper, double ratio, bool largest,
                             ScenarioStatistic::RankedStatistic statistic) {
  Term* term = aggregatedTerm(env, wrapper, messages::rankedAggregatorOfDeterministicTerm);
  // Written so that NaN fails too: it has no rank.
  if (!(ratio >= 0.0 && ratio <= 1.0)) throw std::runtime_error(messages::aggregationRatioRange);
  const int rank = static_cast<int>(std::floor(env.scenarios.scenarioCount * ratio));
  const long windowRank = static_cast<long>(std::floor(env.scenarios.windowSize * ratio));
  return fileScenarioAggregate(
      env, term, term->aggregationLevel,
      [&](int level, int store) {
        return new ScenarioStatistic(&env, level, store, std::move(statistic), rank, largest);
      },
      [&](Env* twin) {
        std::vector<Term*> operands;
        operands.reserve(wrapper->scenarioTerms.size() + 1);
        operands.push_back(new ConstantData(twin, Value(windowRank)));
        operands.insert(operands.end(), wrapper->scenarioTerms.begin(), wrapper->scenarioTerms.end());
        return new Selection(twin, std::move(operands), largest);
      });
}

}  // namespace

TermWrapper* fileScenarioAggregate(Env& env, Term* term, int level,
                                   const std::function<ScenarioStatistic*(int level, int store)>& make,
                                   const std::function<Term*(Env* twin)>& copy) {
  if (level + 1 >= env.scenarios.levelCount) {
    env.scenarios.levelCount = level + 2;
    env.growAggregationLevels();
  }
  ScenarioStatistic* aggregator = make(level + 1, env.stochasticStore(term));
  env.scenarios.levelAggregators[static_cast<std::size_t>(level + 1)].push_back(aggregator);
  auto* result = new TermWrapper(&env);
  result->term = aggregator->result;
  if (env.twin) result->scenarioTerms.push_back(copy(env.twin.get()));
  env.registerWrapper(result);
  return result;
}

TermWrapper* aggregateScenarios(Env& env, TermWrapper* wrapper, int code) {
  Term* term = aggregatedTerm(env, wrapper, messages::scenarioAggregatorOfDeterministicTerm);
  const Statistic statistic = statisticOf(code);
  if (statistic == nullptr) scenarioAggregatorCode(code);
  return fileScenarioAggregate(
      env, term, term->aggregationLevel,
      [&](int level, int store) { return new ScenarioStatistic(&env, level, store, statistic); },
      [&](Env* twin) { return makeAggregate(code, twin, wrapper->scenarioTerms); });
}

TermWrapper* aggregateQuantile(Env& env, TermWrapper* wrapper, double ratio, bool largest) {
  return rankedAggregate<IthValue>(env, wrapper, ratio, largest, scenarioQuantile);
}

TermWrapper* aggregateCVaR(Env& env, TermWrapper* wrapper, double ratio, bool largest) {
  return rankedAggregate<CVAR>(env, wrapper, ratio, largest, scenarioCVaR);
}

}  // namespace Tarvik_Impl
