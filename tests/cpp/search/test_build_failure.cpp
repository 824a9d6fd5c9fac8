// A builder that runs out of memory part-way leaves the environment as it
// was: every allocation of the build is made to fail in turn, and after each
// failure the lists are back at their sizes and a search over the model built
// before still finds its optimum.
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/binary.h"
#include "core/collection_builders.h"
#include "core/env.h"
#include "core/operators.h"
#include "core/permutation_core.h"
#include "core/variables.h"
#include "failing_allocation.h"
#include "fixtures.h"
#include "search/optimize.h"

namespace {

using DataStructures::Value;
using Tarvik_Impl::Env;
using Tarvik_Impl::TermWrapper;
using test_fixtures::allocationsBeforeFailure;
using test_fixtures::footprint;

// Four positions whose items should run backwards: the optimum is 0.
void reversalModel(Env& env) {
  const Tarvik_Impl::PermutationGroup group = Tarvik_Impl::buildPermutationGroup(env, 4, {}, 0.7);
  std::vector<TermWrapper*> parts;
  for (int i = 0; i < 4; ++i)
    parts.push_back(Tarvik_Impl::binaryOpConstRight(Tarvik_Impl::Binary::SquaredDifference,
                                                    group.positions[static_cast<std::size_t>(i)],
                                                    Value(static_cast<double>(3 - i))));
  env.search.objective = Tarvik_Impl::makeSum(&env, parts);
}

double quietOptimum(Env& env) {
  std::ostringstream out;
  std::streambuf* old = std::cout.rdbuf(out.rdbuf());
  const double reached = Dialectic::optimizeDet(env, Value(0.0), false, 3000.0);
  std::cout.rdbuf(old);
  return reached;
}

struct Builder {
  const char* name;
  std::function<void(Env&)> build;
};

TEST(BuildFailure, EveryAllocationFailingLeavesTheModelAsItWasAndSearchable) {
  const std::vector<Builder> builders = {
      {"permutation", [](Env& e) { Tarvik_Impl::buildPermutationGroup(e, 6, {5, 4, 3, 2, 1, 0}, 0.5); }},
      {"categorical range", [](Env& e) { e.addVariable(2, true, 0.0, 9.0, 3.0); }},
      {"categorical list", [](Env& e) { e.newCategoricalVariable({1, 4, 9}, 0.0, 10.0, 4.0); }},
  };
  for (const bool stochastic : {false, true}) {
    for (const Builder& b : builders) {
      int failures = 0;
      for (long k = 0;; ++k) {
        Env env(nullptr, nullptr, stochastic);
        if (stochastic) test_fixtures::setScenarios(env, 4, 2);
        reversalModel(env);
        const std::vector<std::size_t> before = footprint(env);
        allocationsBeforeFailure = k;
        bool failed = false;
        try {
          b.build(env);
        } catch (const std::bad_alloc&) {
          failed = true;
        }
        allocationsBeforeFailure = -1;
        if (!failed) break;  // k passed the build's last allocation
        ++failures;
        const std::string where = std::string(b.name) + (stochastic ? " stochastic" : "") + " at " +
                                  std::to_string(k);
        ASSERT_EQ(footprint(env), before) << where;
        // A little search after every few failures keeps the run short.
        if (k % 7 == 0 || k < 8) {
          EXPECT_EQ(quietOptimum(env), 0.0) << where;
          EXPECT_EQ(env.variables.size(), 4u) << where;
        }
      }
      EXPECT_GT(failures, 3) << b.name;
    }
  }
}

}  // namespace
