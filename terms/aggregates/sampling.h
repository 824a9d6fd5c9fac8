// Scenarios drawn from data vectors with their correlation kept: the vectors
// are ordered along the principal components of their correlation matrix,
// and each component carries its share of the variance.
#pragma once

#include <vector>

namespace Tarvik_Impl {

// Per kept component, in decreasing order of variance: the indices of the
// data vectors by ascending score (equal scores by index), and the share of
// the variance (the shares sum to 1). No components: the data has no
// variance.
struct GaussianModel {
  std::vector<std::vector<int>> orders;
  std::vector<double> weights;
};

// The model of the data vectors (all of one length, else std::runtime_error).
// No vectors, an empty first vector, fewer than two vectors or data without
// variance give the empty model. Touches no environment and draws nothing.
GaussianModel fitGaussianModel(const std::vector<std::vector<double>>& data);

}  // namespace Tarvik_Impl
