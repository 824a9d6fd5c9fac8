#include "search/move_support.h"

#include <cmath>
#include <limits>
#include <vector>

#include <boost/random/mersenne_twister.hpp>
#include <boost/random/normal_distribution.hpp>

namespace Dialectic {

namespace {

constexpr int largestSeed = 100000;

double firstNormalDraw(int seed) {
  boost::random::mt19937 own(static_cast<std::uint32_t>(seed));
  boost::random::normal_distribution<double> normal(0.0, 1.0);
  return normal(own);
}

}  // namespace

double normalOfSeed(int seed) {
  if (seed < 1 || seed > largestSeed) return firstNormalDraw(seed);
  // NaN marks a seed not met yet; a normal draw is never NaN.
  static std::vector<double> known(largestSeed + 1, std::numeric_limits<double>::quiet_NaN());
  double& v = known[static_cast<std::size_t>(seed)];
  if (std::isnan(v)) v = firstNormalDraw(seed);
  return v;
}

}  // namespace Dialectic
