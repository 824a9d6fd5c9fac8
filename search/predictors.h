// The learned move predictors: each turns the search's eleven learning
// features into a percentage with one block of the search-parameter table.
// The search only evaluates them; the weights never change during a call.
//
// The predictor class is LP; the search calls it MovePredictor, so that it
// never meets the LP term (Tarvik::LP) under one unqualified name.
#pragma once

#include <array>

namespace Dialectic {

class LearnParam {
 public:
  virtual ~LearnParam() = default;
  // Binds the addresses of the features f0 .. f10, which must stay put while
  // the predictor lives.
  virtual void setFeatures(double* const* addresses) = 0;
  // A percentage in [0, 100].
  virtual double predict() const = 0;
};

class LP : public LearnParam {
 public:
  static constexpr int featureCount = 11;

  // Copies one block: feature weights 0 .. 10, then the bias.
  explicit LP(const double* block);

  void setFeatures(double* const* addresses) override;
  // 100 / (1 + e^s), s = bias + sum of weight x feature; 0 when e^s
  // overflows, towards 100 for large negative s.
  double predict() const override;

  const int count = featureCount;
  std::array<double, featureCount + 1> weights;
  // Unset (null) until setFeatures.
  std::array<const double*, featureCount> features{};
};

using MovePredictor = LP;

}  // namespace Dialectic
