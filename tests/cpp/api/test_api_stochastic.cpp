// The environment's stochastic settings and distributions through the handles.
#include <gtest/gtest.h>

#include <cmath>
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
  for (const Case c : {Case{1000, 0.5, 150}, Case{1000, 1.0, 1}, Case{50, 0.0, 50}, Case{1000, -2.0, 300},
                       Case{1000, 0.999, 1}, Case{1000, inf, 1}, Case{1000, -inf, 300}, Case{1, 0.0, 1}}) {
    SCOPED_TRACE(std::to_string(c.n) + ", " + std::to_string(c.x));
    Tarvik::Env env(true);
    env.set_stochastic_parameters(c.n, c.x);
    const Tarvik_Impl::Env& e = env.impl();
    EXPECT_EQ(e.scenarios.scenarioCount, c.n);
    EXPECT_EQ(e.scenarios.windowSize, c.window);
    ASSERT_EQ(e.scenarios.windowIds.size(), static_cast<std::size_t>(c.window));
    for (int k = 0; k < c.window; ++k) EXPECT_EQ(e.scenarios.windowIds[static_cast<std::size_t>(k)], k);
    EXPECT_EQ(e.scenarios.activeScenarios->capacity(), c.n);
    EXPECT_EQ(e.scenarios.activeScenarios->count(), 0);
    // The new count and window shape the next distribution.
    const Tarvik::Term t = env.normal(0.0, 1.0);
    EXPECT_EQ(t.wrapper()->scenarioTerms.size(), static_cast<std::size_t>(c.window));
    EXPECT_EQ(t.get_values().size(), static_cast<std::size_t>(c.n));
    env.end();
  }
}

// A refused setting leaves the environment as it was.
TEST(StochasticSettings, Refusals) {
  Tarvik::Env env(true);
  env.set_stochastic_parameters(500, 0.5);
  for (const int n : {0, -1}) EXPECT_EQ(messageOf([&] { env.set_stochastic_parameters(n, 0.0); }),
                                        Tarvik::messages::scenarioCountTooSmall);
  EXPECT_EQ(messageOf([&] { env.set_stochastic_parameters(100, std::nan("")); }),
            Tarvik::messages::speedFactorNotANumber);
  env.bernoulli(0.5);
  EXPECT_EQ(messageOf([&] { env.set_stochastic_parameters(100, 0.0); }), Tarvik::messages::stochasticDataExist);
  EXPECT_EQ(env.impl().scenarios.scenarioCount, 500);
  EXPECT_EQ(env.impl().scenarios.windowSize, 150);
  env.end();
  EXPECT_NE(messageOf([&] { env.set_stochastic_parameters(100, 0.0); }), "(no exception)");
}

TEST(Distributions, EveryMethodMakesStochasticData) {
  Tarvik::Env env(true);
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
  EXPECT_EQ(messageOf([&] { plain.discrete_uniform(0, 9); }), Tarvik_Impl::messages::randomDataWithoutScenarios);
  plain.end();
}

}  // namespace
