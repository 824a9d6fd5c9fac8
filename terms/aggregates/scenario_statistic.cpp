#include "terms/aggregates/scenario_statistic.h"

#include <cmath>
#include <stdexcept>
#include <utility>

#include "core/codes.h"
#include "core/collections.h"
#include "core/env.h"
#include "core/messages.h"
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
  result = new MutableData(env, level, Value(0L));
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

Value scenarioMin(const StochasticStore& store) {
  Value least(1e20);
  bool taken = false;
  for (const Value& v : store.values) {
    if (Value::less(v, least)) {
      least = v;
      taken = true;
    }
  }
  if (!taken) least.undefined = 1;
  return least;
}

Value scenarioOr(const StochasticStore& store) {
  for (const Value& v : store.values)
    if (v.toBool()) return Value(true);
  return Value(false);
}

// ---- The builder ----

namespace {

// Codes whose statistic and twin aggregate exist.
bool aggregatorAvailable(int code) { return code == Tarvik::Min || code == Tarvik::Or; }

ScenarioStatistic::StoreStatistic statisticOf(int code) { return code == Tarvik::Min ? scenarioMin : scenarioOr; }

Term* twinAggregateOf(int code, Env* twin, const std::vector<Term*>& copies) {
  if (code == Tarvik::Min) return new MinTerm(twin, copies);
  return new OrTerm(twin, copies);
}

}  // namespace

TermWrapper* aggregateScenarios(Env& env, TermWrapper* wrapper, int code) {
  // Every refusal comes before anything is created or levelCount moves.
  if (wrapper == nullptr || wrapper->term == nullptr) throw std::runtime_error(messages::emptyTerm);
  Term* term = wrapper->term;
  if (term->env != &env) throw std::runtime_error(messages::scenarioAggregatorOtherEnvironment);
  if (term->deterministic) throw std::runtime_error(messages::scenarioAggregatorOfDeterministicTerm);
  if (!aggregatorAvailable(code)) scenarioAggregatorCode(code);
  if (env.twin && wrapper->scenarioTerms.empty()) noScenarioTerms();
  const int level = term->aggregationLevel;
  if (level < 0) internalError("A stochastic term without an aggregation level.");

  if (level + 1 >= env.scenarios.levelCount) {
    env.scenarios.levelCount = level + 2;
    env.growAggregationLevels();
  }
  const int store = env.stochasticStore(term);
  auto* aggregator = new ScenarioStatistic(&env, level + 1, store, statisticOf(code));
  env.scenarios.levelAggregators[static_cast<std::size_t>(level + 1)].push_back(aggregator);
  auto* result = new TermWrapper(&env);
  result->term = aggregator->result;
  if (env.twin) result->scenarioTerms.push_back(twinAggregateOf(code, env.twin.get(), wrapper->scenarioTerms));
  env.registerWrapper(result);
  return result;
}

}  // namespace Tarvik_Impl
