// The environment's stochastic settings and distributions through the handles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>
#include <limits>
#include <string>
#include <vector>

#include "api/handles.h"
#include "api/messages.h"
#include "core/env.h"
#include "fixtures.h"
#include "terms/messages.h"

using test_fixtures::messageOf;

namespace {

TEST(StochasticSettings, ScenarioCountAndWindow) {
  struct Case {
    int n;
    double x;
    int window;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Observed windows: n = 1000 with 0.5 gives 150, 1 and 0.999 and +inf give 1, -2 and -inf give
  // 300, n = 50 with 0 gives 50, and n = 1 gives 1.
  for (const Case c : {Case{1000, 0.5, 150}, Case{1000, 1.0, 1}, Case{50, 0.0, 50}, Case{1000, -2.0, 300},
                       Case{1000, 0.999, 1}, Case{1000, inf, 1}, Case{1000, -inf, 300}, Case{1, 0.0, 1}}) {
    SCOPED_TRACE(std::to_string(c.n) + ", " + std::to_string(c.x));
    Tarvik::Env env(true);
    env.set_stochastic_parameters(c.n, c.x);
    const Tarvik_Impl::Env& e = env.impl();
    EXPECT_EQ(e.scenarios.scenarioCount, c.n);
    EXPECT_EQ(e.scenarios.windowSize, c.window);
    ASSERT_EQ(e.scenarios.windowIds.size(), static_cast<std::size_t>(c.window));
    // Window ids start as 0 to window - 1 in order.
    for (int k = 0; k < c.window; ++k) EXPECT_EQ(e.scenarios.windowIds[static_cast<std::size_t>(k)], k);
    // The active-scenario set can hold all n scenarios, but holds none until scenarios are drawn.
    EXPECT_EQ(e.scenarios.activeScenarios->capacity(), c.n);
    EXPECT_EQ(e.scenarios.activeScenarios->count(), 0);
    // The new count and window shape the next distribution.
    const Tarvik::Term t = env.normal(0.0, 1.0);
    // A distribution built after the setting gets one twin copy per window slot and one value per
    // scenario.
    EXPECT_EQ(t.wrapper()->scenarioTerms.size(), static_cast<std::size_t>(c.window));
    EXPECT_EQ(t.get_values().size(), static_cast<std::size_t>(c.n));
    env.end();
  }
}

// A refused setting leaves the environment as it was.
TEST(StochasticSettings, Refusals) {
  Tarvik::Env env(true);
  env.set_stochastic_parameters(500, 0.5);
  // A count below 1 is refused.
  for (const int n : {0, -1}) EXPECT_EQ(messageOf([&] { env.set_stochastic_parameters(n, 0.0); }),
                                        Tarvik::messages::scenarioCountTooSmall);
  EXPECT_EQ(messageOf([&] { env.set_stochastic_parameters(100, std::nan("")); }),
            Tarvik::messages::speedFactorNotANumber);
  env.bernoulli(0.5);
  // Once any distribution exists, the scenario count can no longer change. The 500/150 setup
  // stays.
  EXPECT_EQ(messageOf([&] { env.set_stochastic_parameters(100, 0.0); }), Tarvik::messages::stochasticDataExist);
  EXPECT_EQ(env.impl().scenarios.scenarioCount, 500);
  EXPECT_EQ(env.impl().scenarios.windowSize, 150);
  env.end();
  // An ended environment refuses the call.
  EXPECT_NE(messageOf([&] { env.set_stochastic_parameters(100, 0.0); }), "(no exception)");
}

TEST(Distributions, EveryMethodMakesStochasticData) {
  Tarvik::Env env(true);
  // 200 scenarios with 0.9 give a window of 30, which every term below must show.
  env.set_stochastic_parameters(200, 0.9);
  const std::vector<Tarvik::Term> terms = {
      env.discrete_uniform(0, 9),
      env.continuous_uniform(0.0, 1.0),
      env.continuous_exponential(1.0, 0.0, 5.0),
      env.discrete_exponential(1.0, 0.0, 5.0),
      env.bernoulli(0.3),
      env.binomial(0.5, 4),
      env.categorical_distribution(std::vector<double>{1, 1}, std::vector<double>{1.5, 2.5}),
      env.categorical_distribution(std::vector<double>{1, 1}, std::vector<long>{1, 2}),
      env.categorical_distribution(std::vector<long>{1, 1}, std::vector<double>{1.5, 2.5}),
      env.categorical_distribution(std::vector<long>{1, 1}, std::vector<long>{1, 2}),
      env.categorical_distribution(std::vector<double>{1, 1}, std::vector<bool>{true, false}),
      env.categorical_distribution(std::vector<long>{1, 1}, std::vector<bool>{true, false}),
      env.poisson(2.0, 10.0),
      env.normal(0.0, 1.0),
      env.normal(0.0, 1.0, -1.0, 1.0),
      env.gamma(2.0, 1.0, 100.0),
      env.chi2(3.0),
      env.triangular(0.0, 2.0, 1.0),
  };
  for (const Tarvik::Term& t : terms) {
    EXPECT_FALSE(t.is_deterministic());
    EXPECT_EQ(t.wrapper()->scenarioTerms.size(), 30u);
    EXPECT_EQ(t.get_values().size(), 200u);
  }
  env.end();

  Tarvik::Env plain;
  // An environment built without the `true` flag has no scenarios, so every distribution is
  // refused.
  EXPECT_EQ(messageOf([&] { plain.discrete_uniform(0, 9); }), Tarvik_Impl::messages::randomDataWithoutScenarios);
  plain.end();
}

// Each statistic method over a distribution's scenario values, with its one
// twin copy over the window.
TEST(ScenarioAggregates, EachMethodComputesItsStatistic) {
  Tarvik::Env env(true);
  env.set_stochastic_parameters(400, 0.5);
  const Tarvik::Term d = env.discrete_uniform(1, 9);
  // The expected statistics are computed directly from the 400 scenario values.
  const std::vector<double> v = d.get_values();
  const double n = static_cast<double>(v.size());
  const auto meanOf = [&](const std::function<double(double)>& f) {
    return std::accumulate(v.begin(), v.end(), 0.0, [&](double s, double x) { return s + f(x); }) / n;
  };
  const double mean = meanOf([](double x) { return x; });
  const double spread = meanOf([&](double x) { return (x - mean) * (x - mean); });
  using Method = Tarvik::Term (Tarvik::Env::*)(const Tarvik::Term&);
  struct Case {
    const char* name;
    Method method;
    double want;
  };
  const std::vector<Case> cases = {
      {"mean", &Tarvik::Env::aggregate_mean, mean},
      {"min", &Tarvik::Env::aggregate_min, *std::min_element(v.begin(), v.end())},
      {"max", &Tarvik::Env::aggregate_max, *std::max_element(v.begin(), v.end())},
      {"aav", &Tarvik::Env::aggregate_aav, mean},
      {"rmsv", &Tarvik::Env::aggregate_rmsv, std::sqrt(meanOf([](double x) { return x * x; }))},
      {"geometric mean", &Tarvik::Env::aggregate_geometric_mean,
       std::exp(meanOf([](double x) { return std::log(x); }))},
      {"variance", &Tarvik::Env::aggregate_variance, spread},
      {"sample variance", &Tarvik::Env::aggregate_sample_variance, spread * n / (n - 1)},
      {"stdev", &Tarvik::Env::aggregate_stdev, std::sqrt(spread)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Tarvik::Term a = (env.*c.method)(d);
    EXPECT_TRUE(a.is_deterministic());
    // The tolerance is relative to the expected value.
    EXPECT_NEAR(a.get_value(), c.want, 1e-9 * std::fabs(c.want));
    // A scenario aggregate sits on level 1 and has a single twin copy.
    EXPECT_EQ(a.wrapper()->term->aggregationLevel, 1);
    EXPECT_EQ(a.wrapper()->scenarioTerms.size(), 1u);
  }
  env.end();
}

// Every threshold form counts the same scenarios; a term threshold may move.
TEST(ScenarioAggregates, RelativeFrequencyForms) {
  Tarvik::Env env(true);
  env.set_stochastic_parameters(1000, 0.5);
  const Tarvik::Term d = env.discrete_uniform(0, 9);
  const std::vector<double> v = d.get_values();
  const auto share = [&](const std::function<bool(double)>& holds) {
    return static_cast<double>(std::count_if(v.begin(), v.end(), holds)) / static_cast<double>(v.size());
  };
  using Forms = std::vector<std::function<Tarvik::Term()>>;
  // The threshold 5 in five forms: a term, long, double, int and float. All of them must count the
  // same scenarios.
  const Tarvik::Term five(env, DataStructures::Value(5L));
  const Forms geq = {[&] { return env.aggregate_relative_frequency_geq(d, five); },
                     [&] { return env.aggregate_relative_frequency_geq(d, 5L); },
                     [&] { return env.aggregate_relative_frequency_geq(d, 5.0); },
                     [&] { return env.aggregate_relative_frequency_geq(d, 5); },
                     [&] { return env.aggregate_relative_frequency_geq(d, 5.0f); }};
  const Forms leq = {[&] { return env.aggregate_relative_frequency_leq(d, five); },
                     [&] { return env.aggregate_relative_frequency_leq(d, 5L); },
                     [&] { return env.aggregate_relative_frequency_leq(d, 5.0); },
                     [&] { return env.aggregate_relative_frequency_leq(d, 5); },
                     [&] { return env.aggregate_relative_frequency_leq(d, 5.0f); }};
  const Forms eq = {[&] { return env.aggregate_relative_frequency_eq(d, five); },
                    [&] { return env.aggregate_relative_frequency_eq(d, 5L); },
                    [&] { return env.aggregate_relative_frequency_eq(d, 5.0); },
                    [&] { return env.aggregate_relative_frequency_eq(d, 5); },
                    [&] { return env.aggregate_relative_frequency_eq(d, 5.0f); }};
  struct Case {
    const char* name;
    const Forms* forms;
    double want;
  };
  for (const Case& c : {Case{"geq", &geq, share([](double x) { return x >= 5; })},
                        Case{"leq", &leq, share([](double x) { return x <= 5; })},
                        Case{"eq", &eq, share([](double x) { return x == 5; })}}) {
    for (std::size_t k = 0; k < c.forms->size(); ++k) {
      SCOPED_TRACE(std::string(c.name) + ", form " + std::to_string(k));
      const Tarvik::Term f = (*c.forms)[k]();
      // For values 0 to 9 with equal weight, these shares come out near 0.5, 0.6 and 0.1. The test
      // compares them with the exact counts.
      EXPECT_DOUBLE_EQ(f.get_value(), c.want);
      EXPECT_TRUE(f.is_deterministic());
      EXPECT_EQ(f.wrapper()->scenarioTerms.size(), 1u);
    }
  }
  // Every value is at least 0, so the share is exactly 1.
  EXPECT_EQ(env.aggregate_relative_frequency_geq(d, 0).get_value(), 1.0);
  env.end();
}

// A refusal builds nothing, not even the constant of a number threshold.
TEST(ScenarioAggregates, RefusalsBuildNothing) {
  Tarvik::Env env(true);
  env.set_stochastic_parameters(100, 0.5);
  const Tarvik::Term d = env.continuous_uniform(0.0, 1.0);
  const Tarvik::Term x = env.continuous(0.0, 1.0);
  const Tarvik::Term mean = env.aggregate_mean(d);
  const std::string deterministic = Tarvik_Impl::messages::scenarioAggregatorOfDeterministicTerm;
  const std::string identical = Tarvik_Impl::messages::rankedAggregatorOfDeterministicTerm;
  const std::string ratio = Tarvik_Impl::messages::aggregationRatioRange;
  struct Case {
    const char* what;
    std::function<void()> call;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"mean of a variable", [&] { env.aggregate_mean(x); }, deterministic},
      {"stdev of a scenario aggregate", [&] { env.aggregate_stdev(mean); }, deterministic},
      {"number threshold, deterministic target", [&] { env.aggregate_relative_frequency_geq(x, 0.5); },
       deterministic},
      {"integer threshold, deterministic target", [&] { env.aggregate_relative_frequency_eq(mean, 1); },
       deterministic},
      {"stochastic threshold", [&] { env.aggregate_relative_frequency_leq(d, d); },
       Tarvik_Impl::messages::probabilisticThreshold},
      {"quantile of a variable", [&] { env.aggregate_quantile(x, 0.5, false); }, identical},
      {"cvar of a scenario aggregate, bad ratio too", [&] { env.aggregate_cvar(mean, 2.0, true); }, identical},
      {"quantile above 1", [&] { env.aggregate_quantile(d, 1.5, false); }, ratio},
      {"cvar below 0", [&] { env.aggregate_cvar(d, -1e-12, false); }, ratio},
      {"quantile at NaN", [&] { env.aggregate_quantile(d, std::nan(""), true); }, ratio},
      {"cvar at infinity", [&] { env.aggregate_cvar(d, std::numeric_limits<double>::infinity(), true); }, ratio},
  };
  const Tarvik_Impl::Env& e = env.impl();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Snapshots taken before each call prove that a refused call builds no object, no data term
    // and no new level.
    const std::size_t objects = e.ownedObjects.size(), data = e.dataTerms.size();
    const int levels = e.scenarios.levelCount;
    EXPECT_EQ(messageOf(c.call), c.message);
    EXPECT_EQ(e.ownedObjects.size(), objects);
    EXPECT_EQ(e.dataTerms.size(), data);
    EXPECT_EQ(e.scenarios.levelCount, levels);
  }
  Tarvik::Env other(true);
  // A term from `env` is refused by another environment.
  EXPECT_NE(messageOf([&] { other.aggregate_mean(d); }), "(no exception)");
  other.end();
  env.end();
  EXPECT_NE(messageOf([&] { env.aggregate_max(d); }), "(no exception)");
}

// The ranked aggregates over all scenarios, and their one twin copy: the
// same selection over the window at the window's rank.
TEST(ScenarioAggregates, QuantileAndCVaR) {
  Tarvik::Env env(true);
  env.set_stochastic_parameters(400, 0.5);  // a window of 150
  const Tarvik::Term d = env.continuous_uniform(0.0, 1.0);
  struct Case {
    bool cvar;
    double ratio;
    bool largest;
    // The quantile rank is floor(400 * ratio), capped at 399. For example, 0.25 gives 100 and
    // 0.999 gives 399.
    int rank;         // over the 400 scenarios
    int windowRank;   // over the 150 active ones
  };
  // CVaR: the mean of ranks 0 to max(k, 1), all values once that reaches n.
  const std::vector<Case> cases = {
      {false, 1.0, false, 399, 149}, {false, 1.0, true, 399, 149}, {false, 0.0, false, 0, 0},
      {false, 0.0, true, 0, 0},      {false, 0.25, false, 100, 37}, {false, 0.999, true, 399, 149},
      {true, 0.0, false, 1, 1},      {true, 0.0, true, 1, 1},       {true, 0.1, false, 40, 15},
      {true, 0.5, true, 200, 75},    {true, 1.0, false, 399, 149},
  };
  std::vector<Tarvik::Term> built;
  for (const Case& c : cases)
    built.push_back(c.cvar ? env.aggregate_cvar(d, c.ratio, c.largest) : env.aggregate_quantile(d, c.ratio, c.largest));
  Tarvik_Impl::Env& e = env.impl();
  // The values have to be computed before they are read. `prepare`, `resampleScenarios` and
  // `propagateScenarios` do this in that order.
  e.prepare();
  e.resampleScenarios();
  e.propagateScenarios(false);
  std::vector<double> all = d.get_values();
  std::vector<double> window;
  // The current values of the 150 twin copies are the window's scenario values.
  for (const Tarvik_Impl::Term* copy : d.wrapper()->scenarioTerms) window.push_back(copy->current.toDouble());
  ASSERT_EQ(window.size(), 150u);
  // The statistic of the case over values sorted from the side it counts from.
  const auto expected = [](const Case& c, std::vector<double> v, int rank) {
    if (c.largest) std::sort(v.rbegin(), v.rend()); else std::sort(v.begin(), v.end());
    if (!c.cvar) return v[static_cast<std::size_t>(rank)];
    return std::accumulate(v.begin(), v.begin() + rank + 1, 0.0) / (rank + 1);
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::string(c.cvar ? "cvar " : "quantile ") + std::to_string(c.ratio) + (c.largest ? " largest" : ""));
    const Tarvik::Term& a = built[i];
    EXPECT_TRUE(a.is_deterministic());
    EXPECT_EQ(a.wrapper()->term->aggregationLevel, 1);
    EXPECT_NEAR(a.get_value(), expected(c, all, c.rank), 1e-12);
    ASSERT_EQ(a.wrapper()->scenarioTerms.size(), 1u);
    const Tarvik_Impl::Term* copy = a.wrapper()->scenarioTerms.front();
    const auto* selection = dynamic_cast<const Tarvik_Impl::Composite*>(copy);
    ASSERT_NE(selection, nullptr);
    // The selection's first operand holds the raw floor(150 * ratio). At ratio 1 that is 150,
    // although the selected rank is 149, and 0.25 gives 37.
    EXPECT_EQ(selection->operands.front()->current.toDouble(), std::floor(150 * c.ratio));
    EXPECT_NEAR(copy->current.toDouble(), expected(c, window, c.windowRank), 1e-12);
  }
  const double top = *std::max_element(all.begin(), all.end());
  // The quantile at ratio 1 counted from the smallest is the maximum.
  EXPECT_EQ(built[0].get_value(), top);
  // A term that reads an aggregate sits one level up; its quantile two.
  const Tarvik::Term shifted = env.aggregate_quantile(d + built[0], 1.0, false);
  EXPECT_EQ(shifted.wrapper()->term->aggregationLevel, 2);
  EXPECT_EQ(e.scenarios.levelCount, 3);
  e.prepare();
  e.propagateScenarios(false);
  // Adding the constant `top` to each scenario shifts the maximum to top + top.
  EXPECT_NEAR(shifted.get_value(), 2 * top, 1e-12);
  env.end();
}

}  // namespace
