/*
 * Builds weight vectors from fresh decision variables: either a convex combination (non-negative
 * weights summing to one) or an integer split of a fixed total. Each public entry point first
 * validates its arguments and checks the size against memory. It then takes start values, from
 * uniform draws or from the caller's initial vector, and passes them to buildConvex or buildSplit.
 * The result is a ConvexCombination whose fields (variables, intermediate, combination) hold the
 * wrappers built, all created in the given environment.
 */
#include "terms/structures/convex_combination.h"

#include <cmath>
#include <iostream>
#include <stdexcept>

#include "core/binary.h"
#include "core/build_limits.h"
#include "core/collection_builders.h"
#include "core/env.h"
#include "core/operators.h"
#include "core/random.h"
#include "core/stop_query.h"
#include "core/unary.h"
#include "core/variables.h"
#include "terms/indexing/if_term.h"
#include "terms/messages.h"

namespace Tarvik_Impl {

using DataStructures::Value;
using Dialectic::Variable;

ConvexCombination::ConvexCombination(Env* environment) { attach(environment); }

// Files the object in the environment's ownedObjects list; a null environment leaves env untouched
// and the object unfiled.
void ConvexCombination::attach(Env* environment) {
  if (environment == nullptr) return;
  env = environment;
  environment->ownedObjects.push_back(this);
}

namespace {

// A weight variable below this value counts as zero before normalising, so tiny weights vanish
// exactly.
constexpr double cutBelow = 1e-5;
// When the weights sum to no more than this, the normalised weights fall back to the uniform 1/n.
constexpr double vanishingSum = 1e-8;

// A weight takes a variable, its record, a wrapper and a term built on it at
// the least; a size that memory cannot hold is refused before anything is
// drawn or built.
void checkSize(int n, const char* where) {
  requireRoomFor(n, sizeof(VariableTerm) + sizeof(OrselVariable) + 2 * sizeof(TermWrapper), where);
}

std::vector<double> uniformDraws(int n) {
  // One draw per decision variable: n >= 3 has n, n = 2 has one.
  const int count = n >= 3 ? n : n == 2 ? 1 : 0;
  std::vector<double> draws;
  BuildPoll poll;
  for (int i = 0; i < count; ++i) {
    poll.tick();
    draws.push_back(uniformReal());
  }
  return draws;
}

std::vector<TermWrapper*> weightVariables(Env& env, const std::vector<double>& start) {
  const int n = static_cast<int>(start.size());
  std::vector<TermWrapper*> variables;
  BuildPoll poll;
  for (int i = 0; i < n; ++i) {
    poll.tick();
    variables.push_back(env.newConvexWeightVariable(n, i, start[static_cast<std::size_t>(i)]));
  }
  return variables;
}

// Each term divided by the sum of `parts`, or 1/n while that sum vanishes.
std::vector<TermWrapper*> normalised(Env& env, const std::vector<TermWrapper*>& terms,
                                     const std::vector<TermWrapper*>& parts) {
  TermWrapper* sum = makeSum(&env, parts);
  // Each output is an if term on this test: t / sum while the sum exceeds the threshold, else 1/n.
  // For example, parts 0.2 and 0.6 give 0.25 and 0.75.
  TermWrapper* positive = binaryOpConstRight(Binary::Greater, sum, Value(vanishingSum));
  TermWrapper* uniform = makeConstant(&env, Value(1.0 / static_cast<double>(terms.size())));
  std::vector<TermWrapper*> result;
  BuildPoll poll;
  for (TermWrapper* t : terms) {
    poll.tick();
    result.push_back(makeIf(&env, positive, binaryOp(Binary::Quotient, t, sum), uniform));
  }
  return result;
}

// start: the initial values of the variables (n of them for n >= 3, one for n = 2).
ConvexCombination* buildConvex(Env& env, int n, const std::vector<double>& start) {
  // For n = 0 no branch runs, so variables and combination stay empty.
  auto* c = new ConvexCombination(&env);
  c->size = n;
  if (n == 1) {
    c->combination = {makeConstant(&env, Value(1L))};
  } else if (n == 2) {
    TermWrapper* x = env.addVariable(Variable::Continuous, true, 0.0, 1.0, start[0]);
    c->variables = {x};
    // The second weight is 1 - x, so the pair sums to one with a single variable.
    c->combination = {x, binaryOpConstLeft(Binary::Difference, Value(1L), x)};
  } else if (n >= 3) {
    c->variables = weightVariables(env, start);
    TermWrapper* zero = makeConstant(&env, Value(0L));
    BuildPoll poll;
    for (TermWrapper* u : c->variables) {
      poll.tick();
      // Replaces u by zero while u < 1e-5, so 0.000003 contributes nothing to the sum or to its
      // own weight.
      c->intermediate.push_back(makeIf(&env, binaryOpConstRight(Binary::Less, u, Value(cutBelow)), zero, u));
    }
    c->combination = normalised(env, c->intermediate, c->intermediate);
  }
  return c;
}

// The nearest integer to total times the fraction.
TermWrapper* roundedShare(TermWrapper* total, TermWrapper* fraction) {
  // For example, total 10 and fraction 0.34 give round(3.4) = 3.
  return unaryOp(Unary::Round, wrapperTimes(total, fraction));
}

ConvexCombination* buildSplit(Env& env, int n, long totalValue, const std::vector<double>& start) {
  auto* c = new ConvexCombination(&env);
  c->size = n;
  TermWrapper* total = makeConstant(&env, Value(totalValue));
  if (n == 2) {
    TermWrapper* x = env.addVariable(Variable::Continuous, true, 0.0, 1.0, start[0]);
    c->variables = {x};
    TermWrapper* first = roundedShare(total, x);
    // The second part is total minus the first, so the two parts always sum to the total. For
    // example, total 7 and x = 0.3 give 2 and 5.
    c->combination = {first, binaryOp(Binary::Difference, total, first)};
    return c;
  }
  // For n = 1 no part is carved off, so the single part is the whole total.
  TermWrapper* remaining = total;
  if (n >= 3) {
    c->variables = weightVariables(env, start);
    c->intermediate = normalised(env, c->variables, c->variables);
    BuildPoll poll;
    for (int i = 0; i + 1 < n; ++i) {
      poll.tick();
      // Capping each part by what is left keeps every later remainder non-negative. For example,
      // total 10 with shares 0.36, 0.36, 0.28 gives 4, then 4, then the remaining 2.
      TermWrapper* part = makeMin(&env, {remaining, roundedShare(total, c->intermediate[static_cast<std::size_t>(i)])});
      c->combination.push_back(part);
      remaining = binaryOp(Binary::Difference, remaining, part);
    }
  }
  // The last part takes whatever is left, so the parts sum to the total exactly despite rounding.
  c->combination.push_back(remaining);
  return c;
}

}  // namespace

ConvexCombination* convexCombination(Env& env, int n) {
  // A negative size is refused before the size check or any draw.
  if (n < 0) throw std::runtime_error(messages::convexNegativeSize);
  checkSize(n, "Env::convex_combination");
  return buildConvex(env, n, uniformDraws(n));
}

ConvexCombination* convexCombination(Env& env, const std::vector<double>& init) {
  // Written so that a NaN fails both checks.
  double sum = 0.0;
  for (const double w : init) {
    if (!(w >= 0.0 && w <= 1.0)) {
      std::cout << "convex init val -> " << w << "\n";
      throw std::runtime_error(messages::convexInitRange);
    }
    sum += w;
  }
  // The weights may miss one by up to 0.001; a NaN sum fails here as well.
  if (!(std::fabs(sum - 1.0) <= 0.001)) {
    std::cout << "convex init sum -> " << sum << "\n";
    throw std::runtime_error(messages::convexInitSum);
  }
  const int n = static_cast<int>(init.size());
  checkSize(n, "Env::convex_combination");
  // With two weights only the first seeds the variable, since the second is built as 1 - x.
  return buildConvex(env, n, n == 2 ? std::vector<double>{init[0]} : init);
}

ConvexCombination* splitTotal(Env& env, int n, long total) {
  if (n < 0) throw std::runtime_error(messages::splitNegativeSize);
  if (total < 0) throw std::runtime_error(messages::splitNegativeTotal);
  checkSize(n, "Env::split_total");
  return buildSplit(env, n, total, uniformDraws(n));
}

ConvexCombination* splitTotal(Env& env, const std::vector<long>& init, long total) {
  // A 128-bit accumulator keeps the sum of many longs from overflowing before it is compared with
  // total.
  __int128 sum = 0;
  for (const long part : init) {
    if (part < 0 || part > total) throw std::runtime_error(messages::splitInitRange);
    sum += part;
  }
  if (sum != total) throw std::runtime_error(messages::splitInitSum);
  const int n = static_cast<int>(init.size());
  checkSize(n, "Env::split_total");
  std::vector<double> start;
  // Start fractions are part / total, or 1/n for a zero total to avoid dividing by zero. For
  // example, {3, 7} of 10 gives 0.3 and 0.7, cut to {0.3} when n = 2.
  for (const long part : init)
    start.push_back(total == 0 ? 1.0 / static_cast<double>(n) : static_cast<double>(part) / static_cast<double>(total));
  if (n == 2) start.resize(1);
  return buildSplit(env, n, total, start);
}

}  // namespace Tarvik_Impl
