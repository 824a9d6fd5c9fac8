// An evaluator that works on its own environment while the environment
// optimises it: the engine refuses a second optimisation and any change to
// the decision variables, the running search ends with that error, and the
// model optimises again afterwards.
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/env.h"
#include "core/messages.h"
#include "core/variables.h"
#include "search/messages.h"
#include "search/optimize.h"
#include "terms/aggregates/user_terms.h"
#include "tests/cpp/fixtures.h"

namespace {

using DataStructures::Value;
using Tarvik_Impl::Env;
using Tarvik_Impl::TermWrapper;

// Sum of squares of the inputs; `during` runs once, at the first evaluation
// after it was set.
class Squares : public Tarvik::UserEvalTerm {
 public:
  std::function<void()> during;

  double evaluate(const std::vector<double>& values) override {
    if (during) {
      const std::function<void()> once = std::move(during);
      during = nullptr;
      once();
    }
    double total = 0.0;
    for (double v : values) total += (v - 1.0) * (v - 1.0);
    return total;
  }
  bool incremental() override { return false; }
};

struct Quiet {
  std::ostringstream sink;
  std::streambuf* old = std::cout.rdbuf(sink.rdbuf());
  ~Quiet() { std::cout.rdbuf(old); }
};

TEST(ReentrantCalls, RefusedWhileTheEnvironmentOptimises) {
  Quiet quiet;
  Env env(nullptr, nullptr, false);
  env.reports.reportInterval = 1e12;
  TermWrapper* x = env.addVariable(0, true, 0.0, 5.0, 3.0);
  TermWrapper* y = env.addVariable(0, true, 0.0, 5.0, 3.0);
  Squares squares;
  TermWrapper* u = Tarvik_Impl::userDefinedTerm(env, {x, y}, squares);

  const std::string nested = Dialectic::messages::optimizationInProgress;
  const std::string fixedVariables = Tarvik_Impl::messages::variablesFixedDuringSearch;
  struct Case {
    const char* what;
    std::function<void()> call;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"optimise again", [&] { Dialectic::optimizeDet(env, Value(0.0), false, 10.0); }, nested},
      {"optimise in time", [&] { Dialectic::optimize(env, Value(0.0), false, 0.05); }, nested},
      {"add a variable", [&] { env.addVariable(0, true, 0.0, 1.0, 0.5); }, fixedVariables},
      {"freeze a variable", [&] { env.freezeTerm(x); }, fixedVariables},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    squares.during = c.call;
    env.search.objective = u;
    // The refusal passes out of the evaluator and ends the search.
    EXPECT_EQ(c.message, test_fixtures::messageOf([&] { Dialectic::optimizeDet(env, Value(0.0), false, 300.0); }));
    EXPECT_EQ(2u, env.variables.size());
    EXPECT_FALSE(env.search.running);
  }
  // Refused inside a callback outside any search too.
  std::string inner;
  squares.during = [&] { inner = test_fixtures::messageOf([&] { Dialectic::requireIdle(env); }); };
  Tarvik_Impl::userDefinedTerm(env, {x}, squares);
  EXPECT_EQ(nested, inner);

  env.search.objective = u;
  Dialectic::optimizeDet(env, Value(0.0), false, 2000.0);
  EXPECT_LT(u->term->current.toDouble(), 1e-3);
}

}  // namespace
