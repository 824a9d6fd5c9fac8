// Scalar decision variables: continuous, ordinal and categorical.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/handles.h"
#include "api/messages.h"
#include "core/env.h"
#include "core/operators.h"
#include "core/variables.h"

namespace Tarvik {

namespace {

using DataStructures::Value;

// Doubles of this magnitude are integral already.
constexpr double integralMagnitude = 4503599627370496.0;  // 2^52

double roundUp(double x) { return std::fabs(x) < integralMagnitude ? std::ceil(x) : x; }
double roundDown(double x) { return std::fabs(x) < integralMagnitude ? std::floor(x) : x; }

// Half away from zero.
double roundInit(double x) {
  if (!(std::fabs(x) < integralMagnitude)) return x;
  const double r = std::floor(std::fabs(x) + 0.49999999999999994);
  return x < 0 ? -r : r;
}

enum Kind { Continuous = 0, Ordinal = 1, Categorical = 2 };

// The integers of [low, high] as their least and greatest; refused when none.
std::pair<double, double> integerRange(Kind kind, double low, double high) {
  const double lower = roundUp(low);
  const double upper = roundDown(high);
  if (lower > upper) messages::failCreatingVariable(kind, messages::noIntegerValues);
  return {lower, upper};
}

// A NaN passes every comparison of the checks below unnoticed.
void requireNumbers(Kind kind, double low, double high, double init = 0.0) {
  if (std::isnan(low) || std::isnan(high) || std::isnan(init))
    messages::failCreatingVariable(kind, messages::boundsNotNumbers);
}

// The search moves a variable between its bounds, and a categorical range
// is listed value by value: an infinite bound has no meaning for either.
void requireFiniteRange(Kind kind, double lower, double upper) {
  if (!std::isfinite(lower) || !std::isfinite(upper)) messages::failCreatingVariable(kind, messages::intervalNotFinite);
}

// The search counts the values of a categorical variable in an int.
constexpr double maxCategoricalValues = 2147483647.0;

void requireListableRange(double lower, double upper) {
  requireFiniteRange(Categorical, lower, upper);
  if (upper - lower + 1.0 > maxCategoricalValues)
    messages::failCreatingVariable(Categorical, messages::tooManyCategoricalValues);
}

Term constant(Tarvik_Impl::Env& e, const Value& v) { return Term(Tarvik_Impl::makeConstant(&e, v)); }

Term variable(Tarvik_Impl::Env& e, int kind, bool hasInitial, double lower, double upper, double init) {
  return Term(e.addVariable(kind, hasInitial, lower, upper, init));
}

// The listed values inside [lower, upper], each passed through a double,
// sorted and without repeats.
std::vector<std::int64_t> allowedValues(const std::vector<long>& allowed, double lower, double upper) {
  std::vector<std::int64_t> kept;
  kept.reserve(allowed.size());
  for (long v : allowed) {
    const double d = static_cast<double>(v);
    if (lower <= d && d <= upper) kept.push_back(static_cast<std::int64_t>(d));
  }
  std::sort(kept.begin(), kept.end());
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  return kept;
}

// Each kind has a form without and one with a start value; both share one
// body, `init` empty for the first.

Term continuousVariable(Tarvik_Impl::Env& e, double low, double high, std::optional<double> init) {
  requireNumbers(Continuous, low, high, init.value_or(0.0));
  if (low > high) messages::failCreatingVariable(Continuous, messages::emptyInterval);
  if (init && (*init < low || *init > high))
    messages::failCreatingVariable(Continuous, messages::initialOutsideInterval);
  requireFiniteRange(Continuous, low, high);
  if (low == high) return constant(e, Value(low));
  return variable(e, Continuous, init.has_value(), low, high, init.value_or(0.0));
}

Term ordinalVariable(Tarvik_Impl::Env& e, double low, double high, std::optional<double> init) {
  requireNumbers(Ordinal, low, high, init.value_or(0.0));
  const auto [lower, upper] = integerRange(Ordinal, low, high);
  requireFiniteRange(Ordinal, lower, upper);
  if (lower == upper) return constant(e, Value(lower));
  const double start = init ? std::min(std::max(roundInit(*init), lower), upper) : 0.0;
  return variable(e, Ordinal, init.has_value(), lower, upper, start);
}

Term categoricalVariable(Tarvik_Impl::Env& e, double low, double high, std::optional<double> init) {
  requireNumbers(Categorical, low, high, init.value_or(0.0));
  const auto [lower, upper] = integerRange(Categorical, low, high);
  const double start = init ? roundInit(*init) : 0.0;
  if (init && (start < lower || start > upper))
    messages::failCreatingVariable(Categorical, messages::initialNotFeasible);
  requireListableRange(lower, upper);
  if (lower == upper) return constant(e, Value(lower));
  return variable(e, Categorical, init.has_value(), lower, upper, start);
}

Term categoricalVariable(Tarvik_Impl::Env& e, double low, double high, const std::vector<long>& allowed,
                         std::optional<double> init) {
  requireNumbers(Categorical, low, high, init.value_or(0.0));
  const double lower = roundUp(low);
  const double upper = roundDown(high);
  const std::vector<std::int64_t> values = allowedValues(allowed, lower, upper);
  if (values.empty()) messages::failCreatingVariable(Categorical, messages::noAllowedValue);
  // Without a start value the least allowed value is the start.
  const double start = init ? roundInit(*init) : static_cast<double>(values.front());
  const bool feasible = std::any_of(values.begin(), values.end(),
                                    [start](std::int64_t v) { return static_cast<double>(v) == start; });
  if (init && !feasible) messages::failCreatingVariable(Categorical, messages::initialNotAllowed);
  if (values.size() == 1) return constant(e, init ? Value(start) : Value(static_cast<long>(values.front())));
  return Term(e.newCategoricalVariable(values, lower, upper, start));
}

}  // namespace

Term Env::continuous(double low, double high) { return continuousVariable(impl("Env::continuous"), low, high, {}); }

Term Env::continuous(double low, double high, double init) {
  return continuousVariable(impl("Env::continuous"), low, high, init);
}

Term Env::ordinal(double low, double high) { return ordinalVariable(impl("Env::ordinal"), low, high, {}); }

Term Env::ordinal(double low, double high, double init) {
  return ordinalVariable(impl("Env::ordinal"), low, high, init);
}

Term Env::categorical(double low, double high) {
  return categoricalVariable(impl("Env::categorical"), low, high, {});
}

Term Env::categorical(double low, double high, double init) {
  return categoricalVariable(impl("Env::categorical"), low, high, init);
}

Term Env::categorical(double low, double high, const std::vector<long>& allowed) {
  return categoricalVariable(impl("Env::categorical"), low, high, allowed, {});
}

Term Env::categorical(double low, double high, const std::vector<long>& allowed, double init) {
  return categoricalVariable(impl("Env::categorical"), low, high, allowed, init);
}

}  // namespace Tarvik
