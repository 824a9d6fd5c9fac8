// The aggregates over lists of terms, one row each in registration order,
// in the two blocks the Python Env registers them in: the method, its
// aggregator code, the phrase its conditional forms name in their
// docstrings, and the name of its conditional forms. The handle class
// declares the methods, aggregates.cpp defines them and the Python binding
// registers them from these tables.
#pragma once

#define TARVIK_SUMS_AND_EXTREMES(ROW)                                                      \
  ROW(sum, Tarvik::Sum, "the 'sum'", sum_if)                                               \
  ROW(prod, Tarvik::Product, "the 'prod'", prod_if)                                        \
  ROW(min, Tarvik::Min, "the 'min'", min_if)                                               \
  ROW(argmin, Tarvik::ArgMin, "the 'argmin'", argmin_if)                                   \
  ROW(max, Tarvik::Max, "the 'max'", max_if)                                               \
  ROW(argmax, Tarvik::ArgMax, "the 'argmax'", argmax_if)

#define TARVIK_JUNCTIONS_AND_STATISTICS(ROW)                                               \
  ROW(and_, Tarvik::And, "Boolean 'and'", and_if)                                          \
  ROW(or_, Tarvik::Or, "Boolean 'or'", or_if)                                              \
  ROW(sample_variance, Tarvik::Sample_Variance, "the sample variance", sample_variance_if) \
  ROW(standard_deviation, Tarvik::STDEV, "the standard deviation", standard_deviation_if)  \
  ROW(variance, Tarvik::Variance, "the variance", variance_if)                             \
  ROW(norm1, Tarvik::Norm_1, "the norm1", norm1_if)                                        \
  ROW(norm2, Tarvik::Norm_2, "the norm2", norm2_if)                                        \
  ROW(mean, Tarvik::Mean, "the mean", mean_if)                                             \
  ROW(geometric_mean, Tarvik::Geometric_Mean, "the geometric mean", geometric_mean_if)     \
  ROW(rmsv, Tarvik::RMSV, "the root mean square value", rmsv_if)                           \
  ROW(average_absolute_value, Tarvik::Average_Absolute_Value, "the average absolute value", average_absolute_value_if)

#define TARVIK_AGGREGATES(ROW) TARVIK_SUMS_AND_EXTREMES(ROW) TARVIK_JUNCTIONS_AND_STATISTICS(ROW)

// The conditional forms of every aggregate, in registration order: FORM(parameters after the term list, the arguments
// they pass on, the end of the docstring, extra...). An operand counts while
// item i of the partition lies in the part, while its switch condition holds
// case i (or the one case), or while its interval condition's value lies
// within [lower i, upper i] (or the one interval).
#define TARVIK_CONDITIONAL_FORMS(FORM, ...)                                                                  \
  FORM((const Partition& partition, int part), (partition, part), " conditioned on partition", __VA_ARGS__) \
  FORM((const std::vector<SwitchCondition>& conditions, const std::vector<int>& cases), (conditions, cases),  \
       " conditioned on switch conditions", __VA_ARGS__)                                                      \
  FORM((const std::vector<SwitchCondition>& conditions, int case_), (conditions, case_),                      \
       " conditioned on switch conditions", __VA_ARGS__)                                                      \
  FORM((const std::vector<IntervalCondition>& conditions, const std::vector<double>& lower,                   \
        const std::vector<double>& upper),                                                                    \
       (conditions, lower, upper), " conditioned on interval conditions", __VA_ARGS__)                        \
  FORM((const std::vector<IntervalCondition>& conditions, double lower, double upper), (conditions, lower, upper), \
       " conditioned on interval conditions", __VA_ARGS__)

// A parenthesised list without its parentheses.
#define TARVIK_UNWRAP_(...) __VA_ARGS__
