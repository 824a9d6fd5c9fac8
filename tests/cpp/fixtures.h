// Small helpers shared by the engine tests.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

#include "core/data_terms.h"
#include "core/env.h"
#include "core/term_wrapper.h"

namespace test_fixtures {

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

}  // namespace test_fixtures
