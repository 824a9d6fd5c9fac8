#include "search/predictors.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "core/env.h"

namespace Dialectic {

LP::LP(const double* block) { std::copy(block, block + featureCount + 1, weights.begin()); }

void LP::setFeatures(double* const* addresses) { std::copy(addresses, addresses + count, features.begin()); }

double LP::predict() const {
  double s = weights[featureCount];
  for (int i = 0; i < featureCount; ++i) s += weights[i] * *features[i];
  // exp overflows to +inf, which gives exactly 0; never NaN for finite s.
  return 100.0 / (1.0 + std::exp(s));
}

}  // namespace Dialectic

namespace Tarvik_Impl {

static_assert(std::tuple_size<decltype(Env::learners)>::value == ParameterTable::blockCount,
              "one predictor per parameter block");
static_assert(Dialectic::LP::featureCount == ParameterTable::featureCount, "one weight per learning feature");

void LearnerDeleter::operator()(Dialectic::LP* learner) const noexcept { delete learner; }

void Env::createLearners() {
  const auto& table = parameters.entries();
  for (int k = 0; k < ParameterTable::blockCount; ++k)
    learners[k].reset(new Dialectic::LP(table.data() + k * ParameterTable::blockSize));
}

void Env::deleteLearners() {
  for (auto& learner : learners) learner.reset();
}

}  // namespace Tarvik_Impl
