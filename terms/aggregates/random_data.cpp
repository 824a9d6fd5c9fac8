/*
 * Builds stochastic data terms. Each randomData form converts its samples to Values plus a main
 * value, and buildRandomData checks the environment, appends a new stochastic store of all
 * scenario values, and creates the environment's term and one twin copy per window position. It
 * then files the data position and store for loading at level 0.
 */
#include "terms/aggregates/random_data.h"

#include <stdexcept>

#include "core/build_limits.h"
#include "core/env.h"
#include "terms/messages.h"

namespace Tarvik_Impl {

using DataStructures::Value;

TermWrapper* buildRandomData(Env& env, const std::vector<Value>& values, const Value& mainValue) {
  if (!env.twin) throw std::runtime_error(messages::randomDataWithoutScenarios);
  const int n = env.scenarios.scenarioCount;
  const int w = env.scenarios.windowSize;
  // All checks run before any term or store is created. w <= n == values.size() also keeps the
  // values[k] reads of the copy loop in range.
  if (n < 1 || values.size() != static_cast<std::size_t>(n) || w < 1 || w > n)
    randomDataCount(values.size(), n, w);

  auto* wrapper = new TermWrapper(&env);
  // This is read before the main term is created, and is filed with the store index in
  // levelLoads[0].
  const int position = static_cast<int>(env.dataTerms.size());
  auto* main = new MutableData(&env, 0, mainValue);
  main->deterministic = false;
  const int store = static_cast<int>(env.scenarios.stores.size());
  // The store index is read before the append, so it names this new store. The reference taken
  // next stays valid only until stores grows again.
  env.scenarios.stores.emplace_back(0, n > 1);
  StochasticStore& data = env.scenarios.stores.back();
  data.values.reserve(n > 1 ? values.size() : 1u);
  for (const Value& v : values) data.append(v);
  std::vector<MutableData*> copies;
  copies.reserve(static_cast<std::size_t>(w));
  wrapper->scenarioTerms.reserve(static_cast<std::size_t>(w));
  // The copies start out with the values of scenarios 0 to w-1, the first window.
  for (int k = 0; k < w; ++k) {
    auto* copy = new MutableData(env.twin.get(), 0, values[static_cast<std::size_t>(k)]);
    copies.push_back(copy);
    wrapper->scenarioTerms.push_back(copy);
  }
  env.scenarios.levelLoads[0].emplace_back(position, store);
  env.scenarios.windowCopies.push_back(std::move(copies));
  wrapper->term = main;
  env.registerWrapper(wrapper);
  return wrapper;
}

void requireRoomForScenarios(const Env& env) {
  requireRoomFor(env.scenarios.scenarioCount, sizeof(double) + sizeof(Value), "stochastic data",
                 "the number of scenarios");
}

TermWrapper* randomData(Env& env, const std::vector<long>& values) {
  std::vector<Value> scenarioValues(values.begin(), values.end());
  // The first value stands for the environment's own term. An empty list gets 0 here, but the size
  // check in buildRandomData refuses it.
  const Value first = values.empty() ? Value(0L) : Value(values.front());
  return buildRandomData(env, scenarioValues, first);
}

TermWrapper* randomData(Env& env, const std::vector<double>& values) {
  std::vector<Value> scenarioValues(values.begin(), values.end());
  const Value first = values.empty() ? Value(0.0) : Value(values.front());
  return buildRandomData(env, scenarioValues, first);
}

// Scenario values are the integers 0 and 1; only the environment's own term
// holds a Boolean.
TermWrapper* randomData(Env& env, const std::vector<bool>& values) {
  std::vector<Value> scenarioValues;
  scenarioValues.reserve(values.size());
  for (const bool b : values) scenarioValues.emplace_back(b ? 1L : 0L);
  const Value first = values.empty() ? Value(false) : Value(static_cast<bool>(values.front()));
  return buildRandomData(env, scenarioValues, first);
}

}  // namespace Tarvik_Impl
