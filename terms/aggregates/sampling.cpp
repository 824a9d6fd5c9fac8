/*
 * Fits an ordering model to data vectors. Each column is centred and scaled to unit sample
 * deviation, and the correlation matrix is split into eigenvectors. Components with enough
 * variance are kept by decreasing eigenvalue, and each kept one yields its share of the variance
 * and the vector indices ranked by their projection on it.
 */
#include "terms/aggregates/sampling.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <utility>

#include "terms/messages.h"

namespace Tarvik_Impl {

namespace {

// Components with less variance carry no information worth ordering by.
constexpr double leastEigenvalue = 1e-5;
// A constant column centres to zeros, so dividing by this floor instead of by 0 keeps it zero
// rather than NaN.
constexpr double leastDeviation = 1e-9;

// Ascending, NaN last: a strict order even for non-finite data.
bool before(double a, double b) { return a < b || (std::isnan(b) && !std::isnan(a)); }

}  // namespace

GaussianModel fitGaussianModel(const std::vector<std::vector<double>>& data) {
  GaussianModel model;
  if (data.empty() || data.front().empty()) return model;
  const Eigen::Index n = static_cast<Eigen::Index>(data.size());
  const Eigen::Index d = static_cast<Eigen::Index>(data.front().size());
  for (const std::vector<double>& v : data)
    if (static_cast<Eigen::Index>(v.size()) != d) throw std::runtime_error(messages::differentVectorSizes);
  // One vector has no correlation: its matrix would be 0/0 throughout.
  if (n < 2) return model;

  Eigen::MatrixXd z(n, d);
  for (Eigen::Index i = 0; i < n; ++i)
    for (Eigen::Index j = 0; j < d; ++j) z(i, j) = data[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
  for (Eigen::Index j = 0; j < d; ++j) {
    auto column = z.col(j);
    column.array() -= column.mean();
    // This is the sample deviation over n - 1: a column 1, 3 centres to -1, 1 and gets sqrt(2 /
    // 1).
    double deviation = std::sqrt(column.squaredNorm() / static_cast<double>(n - 1));
    if (!(deviation >= leastDeviation)) deviation = leastDeviation;
    column /= deviation;
  }
  // With the columns standardized, the diagonal is 1 except for constant columns, where it is 0.
  const Eigen::MatrixXd correlation = (z.transpose() * z) / static_cast<double>(n - 1);
  const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(correlation);
  const Eigen::VectorXd& eigenvalues = solver.eigenvalues();

  // Decreasing eigenvalues, equal ones by decreasing index; a NaN (from
  // non-finite data) goes last and is never kept.
  std::vector<Eigen::Index> components(static_cast<std::size_t>(d));
  std::iota(components.begin(), components.end(), Eigen::Index{0});
  std::sort(components.begin(), components.end(), [&](Eigen::Index a, Eigen::Index b) {
    const double x = eigenvalues(a), y = eigenvalues(b);
    if (before(y, x)) return true;
    if (before(x, y)) return false;
    return a > b;
  });
  std::size_t kept = 0;
  double total = 0.0;
  // The eigenvalues come in decreasing order, so the loop stops at the first one below the floor
  // and every kept component passes it. A NaN fails the test.
  while (kept < components.size() && eigenvalues(components[kept]) >= leastEigenvalue)
    total += eigenvalues(components[kept++]);
  if (kept == 0) return model;

  Eigen::MatrixXd directions(d, static_cast<Eigen::Index>(kept));
  for (std::size_t r = 0; r < kept; ++r) {
    directions.col(static_cast<Eigen::Index>(r)) = solver.eigenvectors().col(components[r]);
    // Eigenvalues 1.5 and 0.5 give the shares 0.75 and 0.25.
    model.weights.push_back(eigenvalues(components[r]) / total);
  }
  const Eigen::MatrixXd scores = z * directions;
  model.orders.resize(kept);
  for (std::size_t r = 0; r < kept; ++r) {
    std::vector<int>& order = model.orders[r];
    order.resize(static_cast<std::size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    const auto score = scores.col(static_cast<Eigen::Index>(r));
    // The sort is stable, so vectors with equal scores stay in index order.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return before(score(a), score(b)); });
  }
  return model;
}

}  // namespace Tarvik_Impl
