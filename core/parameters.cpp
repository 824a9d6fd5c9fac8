#include "core/parameters.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <stdexcept>

#include "core/globals.h"
#include "core/input_file.h"
#include "core/messages.h"

namespace Tarvik_Impl {

namespace {

// In block order.
constexpr std::array<double, ParameterTable::blockCount> defaultProbabilities = {
    0.15, 1, 1, 0.1, 0.1, 0, 0.15, 0.5, 0.15, 0.25, 1, 0.1, 0.001, 0.01, 0.2};

using Table = std::array<double, ParameterTable::parameterCount>;

void fillDefaults(Table& table) {
  table.fill(0.0);
  for (int k = 0; k < ParameterTable::blockCount; ++k)
    table[k * ParameterTable::blockSize + ParameterTable::featureCount] =
        clampedLogit(defaultProbabilities[k]);
}

// Leading white space, an optional sign, then digits up to the first other
// character; the result wraps to a signed 32-bit value. Unsigned arithmetic
// keeps the wrap well defined however long the digit run is.
double parseField(const std::string& field) {
  std::size_t i = 0;
  const std::size_t n = field.size();
  while (i < n && std::isspace(static_cast<unsigned char>(field[i]))) ++i;
  bool negative = false;
  if (i < n && (field[i] == '+' || field[i] == '-')) {
    negative = field[i] == '-';
    ++i;
  }
  std::uint32_t bits = 0;
  for (; i < n && field[i] >= '0' && field[i] <= '9'; ++i)
    bits = bits * 10u + static_cast<std::uint32_t>(field[i] - '0');
  if (negative) bits = 0u - bits;
  std::int64_t value = bits;
  if (value > INT32_MAX) value -= std::int64_t{1} << 32;
  return static_cast<double>(value);
}

// A NaN or an infinity in the table would leave the search without a
// finite move probability.
void requireFiniteValues(const double* values, int count) {
  for (int i = 0; i < count; ++i)
    if (!std::isfinite(values[i])) parameterNotFinite(i + 1, values[i]);
}

}  // namespace

double clampedLogit(double p) {
  if (p < epsilon) return 100.0;
  if (p > 1.0 - epsilon) return -100.0;
  return std::log(1.0 / p - 1.0);
}

void split(const std::string& line, char delimiter, std::vector<std::string>& out) {
  std::size_t start = 0;
  while (start < line.size()) {
    const std::size_t end = line.find(delimiter, start);
    if (end == std::string::npos) {
      out.emplace_back(line, start);
      return;
    }
    out.emplace_back(line, start, end - start);
    start = end + 1;
  }
}

ParameterTable::ParameterTable() { fillDefaults(table_); }

void ParameterTable::setParameters(int count, const double* values) {
  if (count != scaledListSize) {
    fillDefaults(table_);
    return;
  }
  if (values == nullptr) throw std::runtime_error(messages::parameterListMissing);

  // Everything is computed and checked before anything is written: a
  // half-written table would mix two lists, and a weight or bias that is not
  // finite would keep a step-limited search from ever ending.
  requireFiniteValues(values, scaledListSize);
  std::array<double, parameterCount> scaled;
  for (int k = 0; k < blockCount; ++k) {
    const int entry = k * blockSize + featureCount;
    for (int i = 0; i < featureCount; ++i) {
      const double w = values[parameterCount + i] * 0.001 * values[k * blockSize + i];
      if (!std::isfinite(w)) scaledWeightNotFinite(k * blockSize + i + 1, i, k);
      scaled[k * blockSize + i] = w;
    }
    // The 12th value v stands for the probability 10^(-v/250). v = 0 is what
    // the getter reports for a certain move (probability 1): it gets the bias
    // of certainty, as the clamped logit gives it, as does any v too small
    // for the logarithm below to stay finite.
    // A negative v (a probability above 1) gives NaN, a huge one infinity.
    const double v = values[entry];
    const double bias = std::log(std::pow(10.0, 0.004 * v) - 1.0);
    if (std::isfinite(bias)) {
      scaled[entry] = bias;
    } else if (bias < 0.0) {
      scaled[entry] = clampedLogit(1.0);
    } else {
      biasOutOfReach(entry + 1, k, v);
    }
  }
  table_ = scaled;
}

void ParameterTable::setFromList(const std::vector<double>& values) {
  switch (values.size()) {
    case 0:
      setParameters(0, nullptr);
      return;
    case parameterCount:
      requireFiniteValues(values.data(), parameterCount);
      std::copy(values.begin(), values.end(), table_.begin());
      return;
    case scaledListSize:
      setParameters(scaledListSize, values.data());
      return;
    default:
      throw std::runtime_error(messages::parameterStructure);
  }
}

void ParameterTable::readParameterFile(const std::string& path) {
  InputFile file(path.c_str());
  if (file.state() == InputFile::State::cannotOpen) parameterFileUnopened(path);
  if (file.state() == InputFile::State::notRegular) parameterFileNotRegular(path);

  // Only the first 191 values are kept; the rest are counted for the message.
  std::array<double, scaledListSize> values;
  std::size_t count = 0;
  std::vector<std::string> fields;
  auto takeLine = [&](const std::string& line) {
    fields.clear();
    split(line, ',', fields);
    for (const std::string& field : fields) {
      if (count < values.size()) values[count] = parseField(field);
      ++count;
    }
  };
  // Lines end at '\n'; a last line without one counts as well. No more than
  // the size the file had when it was opened is read, should it grow.
  std::string line;
  std::vector<char> chunk(65536);
  std::uint64_t left = file.size();
  while (left > 0) {
    const ssize_t got = file.read(chunk.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size())));
    if (got < 0) parameterFileUnread(path);
    if (got == 0) break;
    left -= static_cast<std::uint64_t>(got);
    for (const char* c = chunk.data(); c != chunk.data() + got; ++c) {
      if (*c != '\n') {
        line.push_back(*c);
        continue;
      }
      takeLine(line);
      line.clear();
    }
  }
  takeLine(line);
  if (count != values.size()) parameterFileCount(path, count, scaledListSize);

  // The scales are in tenths; the 12th value of a block is a probability in
  // thousandths. File values are integers, so every bias is finite.
  for (int k = 0; k < blockCount; ++k) {
    double* block = &table_[k * blockSize];
    for (int i = 0; i < featureCount; ++i)
      block[i] = values[k * blockSize + i] * (values[parameterCount + i] * 0.1);
    const double v = values[k * blockSize + featureCount];
    const double x = 0.001 * v;
    if (x < epsilon)
      block[featureCount] = 100.0;
    else if (x > 1.0 - epsilon)
      block[featureCount] = -100.0;
    else
      block[featureCount] = std::log(1000.0 / v - 1.0);
  }
}

void ParameterTable::setDefaultProbabilities(const std::vector<double>& probabilities) {
  if (probabilities.size() != static_cast<std::size_t>(blockCount))
    defaultProbabilityCount(probabilities.size(), blockCount);
  table_.fill(0.0);
  for (int k = 0; k < blockCount; ++k)
    table_[k * blockSize + featureCount] = clampedLogit(probabilities[k]);
}

namespace {

// 250 log10(e^b + 1), rounded half away from zero, within 0 .. 1000.
double reportedBias(double b) {
  double r = std::round(250.0 * std::log10(std::exp(b) + 1.0));
  if (!(r > 0.0)) return 0.0;
  return r > 1000.0 ? 1000.0 : r;
}

}  // namespace

std::vector<double> ParameterTable::reportedParameters() const {
  std::vector<double> reported(parameterCount, 0.0);
  for (int k = 0; k < blockCount; ++k) {
    const int entry = k * blockSize + featureCount;
    reported[entry] = reportedBias(table_[entry]);
  }
  return reported;
}

void ParameterTable::writeReport(std::ostream& out) const {
  for (int k = 0; k < blockCount; ++k) {
    const int entry = k * blockSize + featureCount;
    const double b = table_[entry];
    out << entry << ":" << reportedBias(b) << "(" << b << "," << 1.0 / (std::exp(b) + 1.0) << ") ";
  }
  out << "\n";
}

}  // namespace Tarvik_Impl
