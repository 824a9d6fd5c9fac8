// Scalar decision variables: continuous, ordinal and categorical.
#include <algorithm>
#include <cmath>
#include <cstdint>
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

}  // namespace

Term Env::continuous(double low, double high) {
  Tarvik_Impl::Env& e = impl("Env::continuous");
  requireNumbers(Continuous, low, high);
  if (low > high) messages::failCreatingVariable(Continuous, messages::emptyInterval);
  requireFiniteRange(Continuous, low, high);
  if (low == high) return constant(e, Value(low));
  return variable(e, Continuous, false, low, high, 0.0);
}

Term Env::continuous(double low, double high, double init) {
  Tarvik_Impl::Env& e = impl("Env::continuous");
  requireNumbers(Continuous, low, high, init);
  if (low > high) messages::failCreatingVariable(Continuous, messages::emptyInterval);
  if (init < low || init > high) messages::failCreatingVariable(Continuous, messages::initialOutsideInterval);
  requireFiniteRange(Continuous, low, high);
  if (low == high) return constant(e, Value(low));
  return variable(e, Continuous, true, low, high, init);
}

Term Env::ordinal(double low, double high) {
  Tarvik_Impl::Env& e = impl("Env::ordinal");
  requireNumbers(Ordinal, low, high);
  const auto [lower, upper] = integerRange(Ordinal, low, high);
  requireFiniteRange(Ordinal, lower, upper);
  if (lower == upper) return constant(e, Value(lower));
  return variable(e, Ordinal, false, lower, upper, 0.0);
}

Term Env::ordinal(double low, double high, double init) {
  Tarvik_Impl::Env& e = impl("Env::ordinal");
  requireNumbers(Ordinal, low, high, init);
  const auto [lower, upper] = integerRange(Ordinal, low, high);
  requireFiniteRange(Ordinal, lower, upper);
  if (lower == upper) return constant(e, Value(lower));
  const double start = std::min(std::max(roundInit(init), lower), upper);
  return variable(e, Ordinal, true, lower, upper, start);
}

Term Env::categorical(double low, double high) {
  Tarvik_Impl::Env& e = impl("Env::categorical");
  requireNumbers(Categorical, low, high);
  const auto [lower, upper] = integerRange(Categorical, low, high);
  requireListableRange(lower, upper);
  if (lower == upper) return constant(e, Value(lower));
  return variable(e, Categorical, false, lower, upper, 0.0);
}

Term Env::categorical(double low, double high, double init) {
  Tarvik_Impl::Env& e = impl("Env::categorical");
  requireNumbers(Categorical, low, high, init);
  const auto [lower, upper] = integerRange(Categorical, low, high);
  const double start = roundInit(init);
  if (start < lower || start > upper) messages::failCreatingVariable(Categorical, messages::initialNotFeasible);
  requireListableRange(lower, upper);
  if (lower == upper) return constant(e, Value(lower));
  return variable(e, Categorical, true, lower, upper, start);
}

Term Env::categorical(double low, double high, const std::vector<long>& allowed) {
  Tarvik_Impl::Env& e = impl("Env::categorical");
  requireNumbers(Categorical, low, high);
  const double lower = roundUp(low);
  const double upper = roundDown(high);
  const std::vector<std::int64_t> values = allowedValues(allowed, lower, upper);
  if (values.empty()) messages::failCreatingVariable(Categorical, messages::noAllowedValue);
  if (values.size() == 1) return constant(e, Value(static_cast<long>(values.front())));
  return Term(e.newCategoricalVariable(values, lower, upper, static_cast<double>(values.front())));
}

Term Env::categorical(double low, double high, const std::vector<long>& allowed, double init) {
  Tarvik_Impl::Env& e = impl("Env::categorical");
  requireNumbers(Categorical, low, high, init);
  const double lower = roundUp(low);
  const double upper = roundDown(high);
  const double start = roundInit(init);
  const std::vector<std::int64_t> values = allowedValues(allowed, lower, upper);
  if (values.empty()) messages::failCreatingVariable(Categorical, messages::noAllowedValue);
  const bool feasible = std::any_of(values.begin(), values.end(),
                                    [start](std::int64_t v) { return static_cast<double>(v) == start; });
  if (!feasible) messages::failCreatingVariable(Categorical, messages::initialNotAllowed);
  if (values.size() == 1) return constant(e, Value(start));
  return Term(e.newCategoricalVariable(values, lower, upper, start));
}

}  // namespace Tarvik
