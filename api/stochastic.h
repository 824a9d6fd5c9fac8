// The environment's distributions and stochastic settings. The handle class
// declares them, stochastic.cpp defines them and the Python binding
// registers them, the categorical forms from the table below.
#pragma once

#include <vector>

// The forms of categorical_distribution in registration order, FORM(Weights,
// Values, extra...): real weights before integer ones for each kind of
// values; integer values before real ones; Boolean values last.
#define TARVIK_CATEGORICAL_FORMS(FORM, ...)                                               \
  FORM(const std::vector<double>&, const std::vector<double>&, __VA_ARGS__)               \
  FORM(const std::vector<double>&, const std::vector<long>&, __VA_ARGS__)                 \
  FORM(const std::vector<long>&, const std::vector<double>&, __VA_ARGS__)                 \
  FORM(const std::vector<long>&, const std::vector<long>&, __VA_ARGS__)                   \
  FORM(const std::vector<double>&, const std::vector<bool>&, __VA_ARGS__)                 \
  FORM(const std::vector<long>&, const std::vector<bool>&, __VA_ARGS__)

// The scenario aggregates by aggregator code, ROW(method, code, docstring),
// in registration order: the mean comes first, apart from the others.
#define TARVIK_SCENARIO_MEAN(ROW) \
  ROW(aggregate_mean, Tarvik::Mean, "Computes the arithmetic mean over the uncertainty in the data")
#define TARVIK_SCENARIO_STATISTICS(ROW)                                                                         \
  ROW(aggregate_min, Tarvik::Min, "Computes the estimated minimum over the uncertain stochastic target")         \
  ROW(aggregate_max, Tarvik::Max, "Computes the estimated maximum over the uncertain stochastic target")         \
  ROW(aggregate_aav, Tarvik::Average_Absolute_Value,                                                            \
      "Computes the average absolute value  over the uncertain stochastic target")                              \
  ROW(aggregate_rmsv, Tarvik::RMSV, "Computes the root mean square value over the uncertain stochastic target")  \
  ROW(aggregate_geometric_mean, Tarvik::Geometric_Mean,                                                         \
      "Computes the geometric mean over the uncertain stochastic target")                                       \
  ROW(aggregate_variance, Tarvik::Variance,                                                                     \
      "Computes the biased variance estimate over the uncertain stochastic target")                             \
  ROW(aggregate_sample_variance, Tarvik::Sample_Variance,                                                       \
      "Computes the unbiased variance estimate over the uncertain stochastic target")                           \
  ROW(aggregate_stdev, Tarvik::STDEV,                                                                           \
      "Computes the biased standard deviation estimate over the uncertain stochastic target")
#define TARVIK_SCENARIO_AGGREGATES(ROW) TARVIK_SCENARIO_MEAN(ROW) TARVIK_SCENARIO_STATISTICS(ROW)

// The ranked scenario aggregates, ROW(method, builder, docstring): a target,
// a ratio in [0, 1] and the side the ranks count from.
#define TARVIK_SCENARIO_RANKED(ROW)                                                                              \
  ROW(aggregate_quantile, Tarvik_Impl::aggregateQuantile,                                                        \
      "Computes the quantile over the random term that corresponds to the given ratio. When the Boolean "         \
      "parameter is true, the largest quantile is determined, otherwise the smallest.")                          \
  ROW(aggregate_cvar, Tarvik_Impl::aggregateCVaR,                                                                \
      "Computes the conditional value at risk over the random term that corresponds to the given ratio. When "    \
      "the Boolean parameter is true, the largest quantile is determined, otherwise the smallest.")

// The relative frequencies, ROW(method, direction, docstring), and the
// threshold forms each is declared and registered with, in order,
// FORM(Threshold, extra...): a term, then the numbers, the wide types first.
#define TARVIK_RELATIVE_FREQUENCIES(ROW)                                                                    \
  ROW(aggregate_relative_frequency_geq, 1,                                                                  \
      "Computes the relative frequency of values greater or equal the given threshold over the random term") \
  ROW(aggregate_relative_frequency_leq, -1,                                                                 \
      "Computes the relative frequency of values lower or equal the given threshold over the random term")   \
  ROW(aggregate_relative_frequency_eq, 0,                                                                   \
      "Computes the relative frequency of values equal to the given threshold over the random term")
#define TARVIK_THRESHOLD_FORMS(FORM, ...)                                                                  \
  FORM(const Term&, __VA_ARGS__) FORM(long, __VA_ARGS__) FORM(double, __VA_ARGS__) FORM(int, __VA_ARGS__) \
      FORM(float, __VA_ARGS__)
