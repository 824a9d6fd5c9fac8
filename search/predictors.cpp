/*
 * Builds one optimisation's predictors from the parameter table and evaluates each as a logistic
 * of a weighted feature sum; the features must be bound with setFeatures before predict is called.
 */
#include "search/predictors.h"

#include <algorithm>
#include <cmath>

#include "core/parameters.h"

namespace Dialectic {

LP::LP(const double* block) { std::copy(block, block + featureCount + 1, weights.begin()); }

void LP::setFeatures(double* const* addresses) { std::copy(addresses, addresses + count, features.begin()); }

double LP::predict() const {
  double s = weights[featureCount];
  for (int i = 0; i < featureCount; ++i) s += weights[i] * *features[i];
  // exp overflows to +inf, which gives exactly 0; never NaN for finite s.
  return 100.0 / (1.0 + std::exp(s));
}

static_assert(Learners::count == Tarvik_Impl::ParameterTable::blockCount, "one predictor per parameter block");
static_assert(LP::featureCount == Tarvik_Impl::ParameterTable::featureCount, "one weight per learning feature");

int Learners::live_ = 0;

Learners::Learners(const Tarvik_Impl::ParameterTable& table) {
  const auto& entries = table.entries();
  // The reserve keeps the vector from reallocating, so the addresses taken below stay valid.
  predictors_.reserve(count);
  for (int k = 0; k < count; ++k) {
    // Predictor k reads its weights from offset k times blockSize in the table.
    predictors_.emplace_back(entries.data() + k * Tarvik_Impl::ParameterTable::blockSize);
    addresses_[static_cast<std::size_t>(k)] = &predictors_.back();
  }
  ++live_;
}

Learners::~Learners() { --live_; }

}  // namespace Dialectic

