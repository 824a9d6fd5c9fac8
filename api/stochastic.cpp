// Distributions and the stochastic settings of the environment.
#include "api/stochastic.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "api/handles.h"
#include "api/messages.h"
#include "api/operand.h"
#include "core/codes.h"
#include "core/build_limits.h"
#include "core/env.h"
#include "terms/aggregates/distributions.h"
#include "terms/aggregates/scenario_statistic.h"
#include "terms/aggregates/threshold_index.h"

namespace Tarvik {

namespace {

// Active scenarios per unit of the window rule.
constexpr double fullWindow = 300.0;

// Integer weights are copied into a new list of doubles; double weights are passed through by
// reference without a copy.
std::vector<double> asReals(const std::vector<long>& weights) { return {weights.begin(), weights.end()}; }
const std::vector<double>& asReals(const std::vector<double>& weights) { return weights; }

// The target is resolved within the environment before the aggregate with the given code is built
// over it.
Term scenarioAggregate(const Env& env, int code, const Term& target, const char* where) {
  Tarvik_Impl::Env& e = env.impl(where);
  return Term(Tarvik_Impl::aggregateScenarios(e, env.own(target, where), code));
}

// A number threshold becomes a constant only once the target has passed.
Term relativeFrequency(const Env& env, int direction, const Term& target, const Operand& threshold,
                       const char* where) {
  // A term threshold is resolved like the target; a number threshold goes to the builder as the
  // Value held by the operand.
  Tarvik_Impl::Env& e = env.impl(where);
  Tarvik_Impl::TermWrapper* term = env.own(target, where);
  if (threshold.term != nullptr)
    return Term(Tarvik_Impl::relativeFrequency(e, env.own(*threshold.term, where), term, direction));
  return Term(Tarvik_Impl::relativeFrequency(e, threshold.constant, term, direction));
}

}  // namespace

void Env::set_stochastic_parameters(int n, double x) {
  Tarvik_Impl::Env& e = impl("Env::set_stochastic_parameters");
  // A NaN factor is refused because std::min(NaN, 1.0) returns NaN, ceil keeps it, and the window
  // > 0 test would then quietly give a window of 1.
  if (n < 1) messages::fail(messages::scenarioCountTooSmall);
  if (std::isnan(x)) messages::fail(messages::speedFactorNotANumber);
  // Existing stores and window copies were laid out for the old count and window.
  if (!e.scenarios.stores.empty() || !e.scenarios.windowCopies.empty()) messages::fail(messages::stochasticDataExist);
  // Every scenario takes two integers in the set of active scenarios and,
  // in any stochastic datum, a sample and a stored value: a count that
  // cannot hold one datum would fill memory for nothing.
  Tarvik_Impl::requireRoomFor(n, 2 * sizeof(int) + sizeof(double) + sizeof(DataStructures::Value),
                              "Env::set_stochastic_parameters", "the number of scenarios");
  // Worked values: x = 0.5 gives ceil(150) = 150; x = 0 or below gives 300, since 1 - x is capped
  // at 1; x = 1 or above gives 0 or less, which becomes 1 below; the window is further capped at
  // n, so n = 100 with x = 0 gives 100.
  const double window = std::ceil(fullWindow * std::min(1.0 - x, 1.0));
  const int w = std::min(n, window > 0.0 ? static_cast<int>(window) : 1);
  // The set is allocated before any field is assigned, so a failed allocation leaves the previous
  // settings in place.
  auto active = std::make_unique<DataStructures::IndexSet>(n);
  e.scenarios.scenarioCount = n;
  e.scenarios.windowSize = w;
  e.scenarios.windowIds.resize(static_cast<std::size_t>(w));
  // The window starts on the first w scenarios, ids 0 to w - 1.
  for (int k = 0; k < w; ++k) e.scenarios.windowIds[static_cast<std::size_t>(k)] = k;
  e.scenarios.activeScenarios = std::move(active);
}

// Each distribution resolves the environment under its own method name for messages and forwards
// its parameters unchanged to the builder.
Term Env::discrete_uniform(long low, long high) {
  return Term(Tarvik_Impl::discreteUniform(impl("Env::discrete_uniform"), low, high));
}

Term Env::continuous_uniform(double low, double high) {
  return Term(Tarvik_Impl::continuousUniform(impl("Env::continuous_uniform"), low, high));
}

Term Env::continuous_exponential(double lambda, double low, double high) {
  return Term(Tarvik_Impl::continuousExponential(impl("Env::continuous_exponential"), lambda, low, high));
}

Term Env::discrete_exponential(double lambda, double low, double high) {
  return Term(Tarvik_Impl::discreteExponential(impl("Env::discrete_exponential"), lambda, low, high));
}

Term Env::bernoulli(double p) { return Term(Tarvik_Impl::bernoulli(impl("Env::bernoulli"), p)); }

Term Env::binomial(double p, long trials) { return Term(Tarvik_Impl::binomial(impl("Env::binomial"), p, trials)); }

#define TARVIK_DEFINE_CATEGORICAL_FORM_(Weights, Values, unused)                                                  \
  Term Env::categorical_distribution(Weights weights, Values values) {                                           \
    return Term(Tarvik_Impl::categorical(impl("Env::categorical_distribution"), asReals(weights), values));      \
  }
// Expanded once per weight and value form; integer weights reach the builder as doubles through
// asReals.
TARVIK_CATEGORICAL_FORMS(TARVIK_DEFINE_CATEGORICAL_FORM_, ~)
#undef TARVIK_DEFINE_CATEGORICAL_FORM_

Term Env::poisson(double mean, double upper) { return Term(Tarvik_Impl::poisson(impl("Env::poisson"), mean, upper)); }

Term Env::normal(double mean, double stdev) { return Term(Tarvik_Impl::normal(impl("Env::normal"), mean, stdev)); }

// The four-argument form also forwards low and high to the same builder name.
Term Env::normal(double mean, double stdev, double low, double high) {
  return Term(Tarvik_Impl::normal(impl("Env::normal"), mean, stdev, low, high));
}

Term Env::gamma(double shape, double scale, double upper) {
  return Term(Tarvik_Impl::gamma(impl("Env::gamma"), shape, scale, upper));
}

Term Env::chi2(double dof) { return Term(Tarvik_Impl::chi2(impl("Env::chi2"), dof)); }

Term Env::triangular(double a, double b, double mode) {
  return Term(Tarvik_Impl::triangular(impl("Env::triangular"), a, b, mode));
}

#define TARVIK_DEFINE_SCENARIO_AGGREGATE_(name, code, doc) \
  Term Env::name(const Term& target) { return scenarioAggregate(*this, code, target, "Env::" #name); }
// Expanded once per scenario aggregate; the doc column is not used here, and each method passes
// its code to scenarioAggregate.
TARVIK_SCENARIO_AGGREGATES(TARVIK_DEFINE_SCENARIO_AGGREGATE_)
#undef TARVIK_DEFINE_SCENARIO_AGGREGATE_

#define TARVIK_DEFINE_RANKED_AGGREGATE_(name, builder, doc)                                 \
  Term Env::name(const Term& target, double ratio, bool largest) {                         \
    Tarvik_Impl::Env& e = impl("Env::" #name);                                              \
    return Term(builder(e, own(target, "Env::" #name), ratio, largest));                    \
  }
TARVIK_SCENARIO_RANKED(TARVIK_DEFINE_RANKED_AGGREGATE_)
#undef TARVIK_DEFINE_RANKED_AGGREGATE_

#define TARVIK_DEFINE_FREQUENCY_FORM_(Threshold, name, direction)                       \
  Term Env::name(const Term& target, Threshold threshold) {                           \
    return relativeFrequency(*this, direction, target, Operand(threshold), "Env::" #name); \
  }
#define TARVIK_DEFINE_FREQUENCY_(name, direction, doc) \
  TARVIK_THRESHOLD_FORMS(TARVIK_DEFINE_FREQUENCY_FORM_, name, direction)
TARVIK_RELATIVE_FREQUENCIES(TARVIK_DEFINE_FREQUENCY_)
#undef TARVIK_DEFINE_FREQUENCY_
#undef TARVIK_DEFINE_FREQUENCY_FORM_

}  // namespace Tarvik
