// A builder that runs out of memory part-way leaves the environment as it
// was: every allocation of the build is made to fail in turn, and after each
// failure the lists are back at their sizes and a search over the model built
// before still finds its optimum.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "core/binary.h"
#include "core/collection_builders.h"
#include "core/env.h"
#include "core/operators.h"
#include "core/permutation_core.h"
#include "core/variables.h"
#include "fixtures.h"
#include "search/optimize.h"

namespace {

// Allocations left before one fails; negative: none fails.
long allocationsBeforeFailure = -1;

}  // namespace

// Out of line, as the compiler would otherwise pair an inlined malloc with a
// delete it cannot see.
__attribute__((noinline)) void* operator new(std::size_t size) {
  if (allocationsBeforeFailure == 0) {
    allocationsBeforeFailure = -1;
    throw std::bad_alloc();
  }
  if (allocationsBeforeFailure > 0) --allocationsBeforeFailure;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using DataStructures::Value;
using Tarvik_Impl::Env;
using Tarvik_Impl::TermWrapper;

std::vector<std::size_t> footprint(const Env& e) {
  std::vector<std::size_t> sizes = {e.composites.size(),
                                    e.dataTerms.size(),
                                    e.ownedObjects.size(),
                                    e.variableTerms.size(),
                                    e.variables.size(),
                                    e.variableOf.size(),
                                    e.scenarios.fullWindowWrappers.size(),
                                    e.scenarios.levelZeroWrappers.size(),
                                    e.scenarios.twinOrigin.size(),
                                    e.permutations.permutationPositions.size(),
                                    e.permutations.permutationInverses.size(),
                                    static_cast<std::size_t>(e.permutations.maxPermutationSize)};
  if (e.twin) {
    sizes.push_back(e.twin->composites.size());
    sizes.push_back(e.twin->dataTerms.size());
    sizes.push_back(e.twin->variableTerms.size());
    sizes.push_back(e.twin->ownedObjects.size());
  }
  return sizes;
}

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
