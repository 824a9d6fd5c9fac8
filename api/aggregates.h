// The aggregates over lists of terms, one row each in registration order,
// in the two blocks the Python Env registers them in: the method, its
// aggregator code, and the phrase its conditional forms name in their
// docstrings. The handle class declares the methods, aggregates.cpp defines
// them and the Python binding registers them from these tables.
#pragma once

#define TARVIK_SUMS_AND_EXTREMES(ROW)                \
  ROW(sum, Tarvik::Sum, "the 'sum'")                 \
  ROW(prod, Tarvik::Product, "the 'prod'")           \
  ROW(min, Tarvik::Min, "the 'min'")                 \
  ROW(argmin, Tarvik::ArgMin, "the 'argmin'")        \
  ROW(max, Tarvik::Max, "the 'max'")                 \
  ROW(argmax, Tarvik::ArgMax, "the 'argmax'")

#define TARVIK_JUNCTIONS_AND_STATISTICS(ROW)                                           \
  ROW(and_, Tarvik::And, "Boolean 'and'")                                              \
  ROW(or_, Tarvik::Or, "Boolean 'or'")                                                 \
  ROW(sample_variance, Tarvik::Sample_Variance, "the sample variance")                 \
  ROW(standard_deviation, Tarvik::STDEV, "the standard deviation")                     \
  ROW(variance, Tarvik::Variance, "the variance")                                      \
  ROW(norm1, Tarvik::Norm_1, "the norm1")                                              \
  ROW(norm2, Tarvik::Norm_2, "the norm2")                                              \
  ROW(mean, Tarvik::Mean, "the mean")                                                  \
  ROW(geometric_mean, Tarvik::Geometric_Mean, "the geometric mean")                    \
  ROW(rmsv, Tarvik::RMSV, "the root mean square value")                                \
  ROW(average_absolute_value, Tarvik::Average_Absolute_Value, "the average absolute value")

#define TARVIK_AGGREGATES(ROW) TARVIK_SUMS_AND_EXTREMES(ROW) TARVIK_JUNCTIONS_AND_STATISTICS(ROW)
