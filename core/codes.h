// Public code tables shared by the engine and the Python API.
#pragma once

namespace Tarvik {

// Result status of an optimisation.
enum StatusType : unsigned int {
  unoptimized = 0,
  malformed = 1,
  infeasibleProblem = 2,
  infeasibleSolution = 3,
  timeout = 4,
  bounded = 5,
  optimal = 6,
};

// Aggregator codes understood by every aggregate factory.
enum AggregatorType : unsigned int {
  And = 0,
  Max = 1,
  Mean = 2,
  Min = 3,
  Norm_1 = 4,
  Average_Absolute_Value = 5,
  Norm_2 = 6,
  RMSV = 7,
  Or = 8,
  Product = 9,
  Sample_Variance = 10,
  Geometric_Mean = 11,
  STDEV = 12,
  Sum = 13,
  Variance = 14,
  ArgMax = 15,
  ArgMin = 16,
};

}  // namespace Tarvik
