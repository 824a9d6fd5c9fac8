// The search-parameter table: 15 blocks of 11 feature weights and a bias, one
// block per learned move predictor, plus its list and file forms.
#pragma once

#include <array>
#include <cassert>
#include <iosfwd>
#include <string>
#include <vector>

namespace Tarvik_Impl {

// ln(1/p - 1), clamped to 100 below epsilon and to -100 above 1 - epsilon.
double clampedLogit(double p);

// Appends the pieces of `line` between delimiters to `out`. A trailing
// delimiter adds no empty piece; an empty line adds nothing.
void split(const std::string& line, char delimiter, std::vector<std::string>& out);

class ParameterTable {
 public:
  static constexpr int blockCount = 15;
  static constexpr int blockSize = 12;
  static constexpr int featureCount = 11;
  static constexpr int parameterCount = blockCount * blockSize;  // 180
  static constexpr int scaledListSize = parameterCount + featureCount;  // 191

  // The blocks in table order, one per learned move predictor, each named
  // after the decision its predictor serves: a gate (does a move run?) or a
  // size percentage.
  enum class Block : int {
    improvementSize,          // pass size of the improvement loop of the driver and after a return
    improvement,              // gate of the driver's improvement loop
    improvementAfterReturn,   // gate of the improvement loop after a return to the best point
    pairDescentSize,          // percentage handed to the pair descent
    sweepSize,                // sample width of a sweep
    pairDescent,              // gate of the pair descent
    restartImprovementSize,   // pass size of the improvement loop a restart runs
    restartImprovement,       // gate of that improvement loop
    restartPerturbationLow,   // lower and upper size of a restart's perturbation
    restartPerturbationHigh,
    sweep,                    // gate of the sweep
    lineSearch,               // gate of the driver's line search
    returnToBest,             // gate of the return to the best point
    returnPerturbationLow,    // lower and upper size of the perturbation after a return
    returnPerturbationHigh,
  };
  static_assert(static_cast<int>(Block::returnPerturbationHigh) == blockCount - 1, "one name per block");

  // Starts with the defaults.
  ParameterTable();

  // Count 191: the scaled list form (weights scaled by thousandths, 12th
  // values turned into biases, 0 into the bias of probability 1); any other
  // count: the defaults. Throws std::runtime_error, leaving the table as it
  // was, when a value, a scaled weight or a bias would not be finite, when a
  // 12th value is negative, or when count is 191 with no values.
  void setParameters(int count, const double* values);

  // The list form of the public setter: 0 values restore the defaults, 180
  // finite values replace the table as they stand, 191 go to setParameters;
  // any other length throws "Error in Parameter Structure!\n" and changes
  // nothing, as does a value that is not finite.
  void setFromList(const std::vector<double>& values);

  // Reads a text file of exactly 191 comma- or line-separated integers.
  // Throws std::runtime_error and changes nothing when the file cannot be
  // opened, is not a regular file (a FIFO or a device is refused without
  // waiting on it), cannot be read or holds any other number of values.
  void readParameterFile(const std::string& path);

  // Every weight 0, block k's bias the clamped logit of probabilities[k].
  // Throws std::runtime_error unless exactly 15 probabilities are given.
  void setDefaultProbabilities(const std::vector<double>& probabilities);

  // Block's bias := clamped logit of the probability.
  void setBias(int block, double probability) {
    assert(block >= 0 && block < blockCount);
    table_[block * blockSize + featureCount] = clampedLogit(probability);
  }

  double weight(int block, int feature) const {
    assert(block >= 0 && block < blockCount && feature >= 0 && feature < featureCount);
    return table_[block * blockSize + feature];
  }
  double bias(int block) const {
    assert(block >= 0 && block < blockCount);
    return table_[block * blockSize + featureCount];
  }
  const std::array<double, parameterCount>& entries() const { return table_; }

  // What the public getter returns: 0 per weight, and per bias the
  // probability it encodes in the 12th-value scale (0 .. 1000).
  std::vector<double> reportedParameters() const;
  // The line the public getter prints: "entry:value(bias,probability) " per
  // bias, then a newline.
  void writeReport(std::ostream& out) const;

 private:
  std::array<double, parameterCount> table_;
};

}  // namespace Tarvik_Impl
