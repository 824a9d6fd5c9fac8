// Small helpers shared by the engine tests.
#pragma once

#include <cmath>
#include <functional>
#include <memory>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/data_terms.h"
#include "core/env.h"
#include "core/term_wrapper.h"

namespace test_fixtures {

// The scenario set-up a stochastic environment gets from its settings: n
// scenarios, the first w of them in the window.
inline void setScenarios(Tarvik_Impl::Env& env, int n, int w) {
  env.scenarios.scenarioCount = n;
  env.scenarios.windowSize = w;
  env.scenarios.windowIds.resize(static_cast<std::size_t>(w));
  for (int k = 0; k < w; ++k) env.scenarios.windowIds[static_cast<std::size_t>(k)] = k;
  env.scenarios.activeScenarios = std::make_unique<DataStructures::IndexSet>(n);
}

// A settable data term, with one copy in the twin of a stochastic environment.
inline Tarvik_Impl::TermWrapper* dataWrapper(Tarvik_Impl::Env& env, const DataStructures::Value& v) {
  auto* w = new Tarvik_Impl::TermWrapper(&env);
  w->term = new Tarvik_Impl::MutableData(&env, 0, v);
  if (env.twin) {
    w->scenarioTerms.push_back(new Tarvik_Impl::MutableData(env.twin.get(), 0, v));
    env.registerWrapper(w);
  }
  return w;
}

// A stochastic operand with n copies in the twin holding base, base + 1, ...
inline Tarvik_Impl::TermWrapper* stochasticWrapper(Tarvik_Impl::Env& env, int n, long base) {
  auto* w = new Tarvik_Impl::TermWrapper(&env);
  auto* t = new Tarvik_Impl::MutableData(&env, 0, DataStructures::Value(base));
  t->deterministic = false;
  w->term = t;
  for (int i = 0; i < n; ++i) {
    auto* copy = new Tarvik_Impl::MutableData(env.twin.get(), 0, DataStructures::Value(base + i));
    copy->deterministic = false;
    w->scenarioTerms.push_back(copy);
  }
  return w;
}

// The message of the std::runtime_error the call throws.
inline std::string messageOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "(no exception)";
}

inline DataStructures::Value undefinedValue(DataStructures::Value v) {
  v.undefined = 1;
  return v;
}

// Kind, number and flag, with a readable failure message.
inline void expectSame(const DataStructures::Value& expected, const DataStructures::Value& actual,
                       double relativeTolerance = 0.0, bool sameKind = true) {
  if (sameKind) {
    EXPECT_EQ(expected.which(), actual.which()) << "expected " << expected << ", got " << actual;
  }
  EXPECT_EQ(expected.undefined == 1, actual.undefined == 1) << "expected " << expected << ", got " << actual;
  const double x = expected.toDouble(), y = actual.toDouble();
  if (std::isnan(x)) {
    EXPECT_TRUE(std::isnan(y)) << actual;
  } else {
    EXPECT_NEAR(x, y, relativeTolerance * std::fabs(x)) << "expected " << expected << ", got " << actual;
  }
}

// One data leaf per value, and the same leaves as operand terms.
inline std::vector<Tarvik_Impl::MutableData*> leavesOf(Tarvik_Impl::Env& env,
                                                       const std::vector<DataStructures::Value>& values) {
  std::vector<Tarvik_Impl::MutableData*> leaves;
  for (const DataStructures::Value& v : values) leaves.push_back(new Tarvik_Impl::MutableData(&env, 0, v));
  return leaves;
}

inline std::vector<Tarvik_Impl::Term*> terms(const std::vector<Tarvik_Impl::MutableData*>& leaves) {
  return {leaves.begin(), leaves.end()};
}

// One random step of the agreement tests, by operation code o (0 to 9): leaf
// changes (one leaf, two, one leaf twice), membership changes and a
// freeze/unfreeze cycle of `frozen` with changes on both sides of it.
// randomLeaf draws a leaf, setLeaf gives it a new value, membership(join)
// moves a random position in or out.
inline void randomStep(int o, int step, Tarvik_Impl::Composite& frozen, const std::function<int()>& randomLeaf,
                       const std::function<void(int)>& setLeaf, const std::function<void(bool)>& membership) {
  if (o <= 2) {
    setLeaf(randomLeaf());
  } else if (o == 3) {
    setLeaf(randomLeaf());
    setLeaf(randomLeaf());
  } else if (o == 4) {
    const int i = randomLeaf();
    setLeaf(i);
    setLeaf(i);
  } else if (o == 5 || o == 6) {
    membership(false);
  } else if (o == 7) {
    membership(true);
  } else if (o == 8) {
    frozen.detachOperands();
    setLeaf(randomLeaf());
    membership(step % 2 == 0);
    frozen.attachOperands();
    membership(step % 3 == 0);  // while a full pass is due
    setLeaf(randomLeaf());
  } else {
    membership(true);
    setLeaf(randomLeaf());
    membership(false);
  }
}

}  // namespace test_fixtures
