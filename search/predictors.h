// The learned move predictors: each turns the search's eleven learning
// features into a percentage with one block of the search-parameter table.
// The search only evaluates them; the weights never change during a call.
//
// The predictor class is LP; the search calls it MovePredictor, so that it
// never meets the LP term (Tarvik::LP) under one unqualified name.
#pragma once

#include <array>
#include <vector>

namespace Tarvik_Impl {
class ParameterTable;
}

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

// The 15 predictors of one optimisation, predictor k built from block k of
// the search-parameter table as it is when the optimisation starts (a later
// change of the table reaches the next optimisation). The optimise entry owns
// them for the length of its call; its search contexts borrow them.
class Learners {
 public:
  static constexpr int count = 15;

  explicit Learners(const Tarvik_Impl::ParameterTable& table);
  Learners(const Learners&) = delete;
  Learners& operator=(const Learners&) = delete;
  ~Learners();

  // The predictors in block order, as the search contexts take them.
  LP* const* data() const { return addresses_.data(); }
  LP& operator[](int k) { return *addresses_[static_cast<std::size_t>(k)]; }

  // Predictor sets alive in the process: none outside an optimisation.
  static int liveCount() { return live_; }

 private:
  std::vector<LP> predictors_;
  std::array<LP*, count> addresses_{};
  static int live_;
};

using MovePredictor = LP;

}  // namespace Dialectic
