#include "terms/aggregates/distributions.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include <boost/random/binomial_distribution.hpp>
#include <boost/random/chi_squared_distribution.hpp>
#include <boost/random/gamma_distribution.hpp>
#include <boost/random/mersenne_twister.hpp>
#include <boost/random/normal_distribution.hpp>
#include <boost/random/poisson_distribution.hpp>

#include "core/binary.h"
#include "core/env.h"
#include "core/globals.h"
#include "core/random.h"
#include "core/stop_query.h"
#include "terms/aggregates/random_data.h"
#include "terms/messages.h"

namespace Tarvik_Impl {

namespace {

// j * step rounded to the nearest integer, halves up.
int boundary(int j, double step) { return static_cast<int>(j * step + 0.49999999999999994); }

// A fresh permutation of 0..n-1, shuffled on the process-wide generator with
// the draws of DataStructures::IndexPermutation (none for n < 2).
class Permutations {
 public:
  const int* draw(int n) {
    if (static_cast<int>(identity_.size()) < n) {
      const int from = static_cast<int>(identity_.size());
      identity_.resize(static_cast<std::size_t>(n));
      for (int i = from; i < n; ++i) identity_[static_cast<std::size_t>(i)] = i;
      permutation_.resize(static_cast<std::size_t>(n));
    }
    shuffledMembers(identity_.data(), n, permutation_.data());
    return permutation_.data();
  }

 private:
  std::vector<int> identity_;
  std::vector<int> permutation_;
};

int scenarioCount(const Env& env) { return env.scenarios.scenarioCount; }

// Candidates the builders draw: at least `least`, one per scenario beyond.
std::size_t candidateCount(const Env& env, int least) {
  requireRoomForScenarios(env);
  return static_cast<std::size_t>(std::max(scenarioCount(env), least));
}

// Sorted samples laid out over `count` scenarios (see stratifiedLayout);
// `at(p)` reads the sample at sorted position p.
template <class T, class At>
std::vector<T> layOut(const Env& env, int sampleCount, int count, At at) {
  const std::vector<int> layout = stratifiedLayout(sampleCount, count, env.scenarios.windowSize);
  std::vector<T> out(layout.size(), T());
  for (std::size_t i = 0; i < layout.size(); ++i)
    if (layout[i] >= 0) out[i] = at(layout[i]);
  return out;
}

int sampleCountOf(std::size_t size) {
  if (size > static_cast<std::size_t>(INT_MAX)) throw std::length_error(messages::tooManySamples);
  return static_cast<int>(size);
}

// Uniform on [0, range] from the process-wide generator. Ranges within 32
// bits take the draws of uniformInt; wider ones take two outputs (high word
// first) per try, rejected by buckets in the same way.
std::uint64_t drawUpTo64(std::uint64_t range) {
  if (range <= 0xFFFFFFFFu) return detail::drawUpTo(static_cast<std::uint32_t>(range));
  auto next = [] {
    const std::uint64_t high = static_cast<std::uint32_t>(globalGenerator());
    return (high << 32) | static_cast<std::uint32_t>(globalGenerator());
  };
  constexpr std::uint64_t outputMax = ~std::uint64_t{0};
  if (range == outputMax) return next();
  const std::uint64_t buckets = range + 1;
  std::uint64_t bucket = outputMax / buckets;
  if (outputMax % buckets == range) ++bucket;
  for (;;) {
    const std::uint64_t v = next() / bucket;
    if (v <= range) return v;
  }
}

// Finite parameters can still give values beyond the doubles (a huge
// standard deviation or scale): such real candidates are refused as
// non-finite parameters are, and the process-wide generator goes back to
// where the call found it.
template <class T>
void requireFiniteCandidates(const std::vector<T>& samples, const Mt19937& before, const char* name) {
  if constexpr (std::is_same_v<T, double>) {
    for (const double s : samples)
      if (!std::isfinite(s)) {
        globalGenerator = before;
        distributionValuesNotFinite(name);
      }
  }
}

// Candidates from a Mersenne Twister of the builder's own, seeded by one draw
// of the process-wide generator; `draw(generator)` gives one candidate.
template <class T, class Draw>
TermWrapper* ownGenerator(Env& env, const char* name, Draw draw) {
  const Mt19937 before = globalGenerator;
  const int seed = uniformInt(0, 1000000);
  boost::random::mt19937 generator(static_cast<std::uint32_t>(seed));
  std::vector<T> samples(candidateCount(env, 100));
  BuildPoll poll;
  for (T& s : samples) {
    poll.tick();
    s = draw(generator);
  }
  requireFiniteCandidates(samples, before, name);
  return randomData(env, drawSamples(env, std::move(samples), scenarioCount(env)));
}

// `least` candidates or more, each from `candidate()` on the process-wide generator.
template <class T, class Candidate>
TermWrapper* globalCandidates(Env& env, const char* name, int least, Candidate candidate) {
  const Mt19937 before = globalGenerator;
  std::vector<T> samples(candidateCount(env, least));
  BuildPoll poll;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    poll.tick();
    samples[i] = candidate();
  }
  requireFiniteCandidates(samples, before, name);
  return randomData(env, drawSamples(env, std::move(samples), scenarioCount(env)));
}

// Real to integer toward zero, saturating (NaN gives 0).
long toInteger(double x) {
  int flag = 0;
  return truncateChecked(x, flag);
}

}  // namespace

std::vector<int> stratifiedLayout(int sampleCount, int count, int window) {
  const int m = std::max(sampleCount, 0);
  const int n = count <= 0 ? m : count;
  const int k = std::max(window, 1);
  const double g = static_cast<double>(m) / k;
  const int q = m / k;
  std::vector<int> buffer(static_cast<std::size_t>(n), -1);
  Permutations permutations;
  int tail = 0;
  int blocks = 0;
  if (n >= m) {
    // Every sample is placed.
    blocks = q;
    tail = q * k;
    for (int j = 0; j < k; ++j) {
      const int first = boundary(j, g);
      const int size = boundary(j + 1, g) - first;
      const int* p = permutations.draw(size);
      for (int t = 0; t < q; ++t) buffer[static_cast<std::size_t>(j + t * k)] = first + p[t];
      if (size > q) buffer[static_cast<std::size_t>(tail++)] = first + p[q];
    }
  } else {
    // Thinned out: each stratum gives its share of n, taken from its top.
    const double h = static_cast<double>(n) / k;
    blocks = n / k;
    tail = blocks * k;
    for (int j = 0; j < k; ++j) {
      const int top = boundary(j + 1, g) - 1;
      const int size = boundary(j + 1, g) - boundary(j, g);
      const int share = boundary(j + 1, h) - boundary(j, h);
      const int* p = permutations.draw(std::max(size, share));
      for (int t = 0; t < blocks; ++t) buffer[static_cast<std::size_t>(j + t * k)] = top - p[t];
      if (share > blocks) buffer[static_cast<std::size_t>(tail++)] = top - p[blocks];
    }
  }
  std::vector<int> out(static_cast<std::size_t>(n));
  for (int t = 0; t < blocks; ++t) {
    const int* p = permutations.draw(k);
    for (int i = 0; i < k; ++i) out[static_cast<std::size_t>(t * k + i)] = buffer[static_cast<std::size_t>(t * k + p[i])];
  }
  const int start = blocks * k;
  const int* p = permutations.draw(n - start);
  for (int i = 0; i < n - start; ++i)
    out[static_cast<std::size_t>(start + i)] = buffer[static_cast<std::size_t>(start + p[i])];
  return out;
}

std::vector<long> drawSamples(const Env& env, std::vector<long> samples, int count) {
  std::sort(samples.begin(), samples.end());
  return layOut<long>(env, sampleCountOf(samples.size()), count, [&](int p) { return samples[p]; });
}

std::vector<double> drawSamples(const Env& env, std::vector<double> samples, int count) {
  // NaN sorts last, so that the order stays strict.
  std::sort(samples.begin(), samples.end(),
            [](double a, double b) { return a < b || (std::isnan(b) && !std::isnan(a)); });
  return layOut<double>(env, sampleCountOf(samples.size()), count, [&](int p) { return samples[p]; });
}

std::vector<bool> drawSamples(const Env& env, std::vector<bool> samples, int count) {
  // Sorted, the falses come first.
  const int falses = static_cast<int>(std::count(samples.begin(), samples.end(), false));
  const std::vector<char> values =
      layOut<char>(env, sampleCountOf(samples.size()), count, [&](int p) -> char { return p >= falses; });
  return std::vector<bool>(values.begin(), values.end());
}

// ---- Own generators ----

TermWrapper* normal(Env& env, double mean, double stdev) {
  if (!std::isfinite(mean) || !std::isfinite(stdev)) throw std::runtime_error(messages::normalParameters);
  boost::random::normal_distribution<double> z(0.0, 1.0);
  return ownGenerator<double>(env, "normal", [&](boost::random::mt19937& g) { return z(g) * stdev + mean; });
}

TermWrapper* normal(Env& env, double mean, double stdev, double low, double high) {
  if (!std::isfinite(mean) || !std::isfinite(stdev)) throw std::runtime_error(messages::normalParameters);
  // An infinite bound is no bound; NaN would pass every value unclamped.
  if (std::isnan(low) || std::isnan(high)) throw std::runtime_error(messages::normalBounds);
  boost::random::normal_distribution<double> z(0.0, 1.0);
  return ownGenerator<double>(env, "normal", [&](boost::random::mt19937& g) {
    return std::min(std::max(z(g) * stdev + mean, low), high);
  });
}

TermWrapper* poisson(Env& env, double mean, double upper) {
  // Counts near 2^63 would not fit; at that size the spread (the root of the
  // mean) is lost in the rounding of the mean anyway.
  constexpr double countLimit = 0x1p62;
  if (!std::isfinite(mean) || std::isnan(upper)) throw std::runtime_error(messages::poissonParameters);
  const double cap = std::floor(upper);
  if (!(mean > 0.0))
    return ownGenerator<double>(env, "Poisson", [&](boost::random::mt19937&) { return std::min(0.0, cap); });
  if (!(mean < countLimit))
    return ownGenerator<double>(env, "Poisson", [&](boost::random::mt19937&) { return std::min(mean, cap); });
  boost::random::poisson_distribution<long, double> counts(mean);
  return ownGenerator<double>(env, "Poisson", [&](boost::random::mt19937& g) {
    return std::min(static_cast<double>(counts(g)), cap);
  });
}

TermWrapper* chi2(Env& env, double dof) {
  if (!(dof > 0.0)) throw std::runtime_error(messages::chiSquareDegrees);
  if (!std::isfinite(dof)) throw std::runtime_error(messages::chiSquareFinite);
  boost::random::chi_squared_distribution<double> x(dof);
  return ownGenerator<double>(env, "chi-square", [&](boost::random::mt19937& g) { return x(g); });
}

TermWrapper* gamma(Env& env, double shape, double scale, double upper) {
  // A NaN is no positive number either.
  if (!(scale >= epsilon) || !(shape >= epsilon)) throw std::runtime_error(messages::gammaParameters);
  if (!std::isfinite(scale) || !std::isfinite(shape) || std::isnan(upper))
    throw std::runtime_error(messages::gammaFinite);
  boost::random::gamma_distribution<double> x(shape, 1.0);
  return ownGenerator<double>(env, "gamma",
                              [&](boost::random::mt19937& g) { return std::min(std::max(x(g) * scale, 0.0), upper); });
}

TermWrapper* binomial(Env& env, double p, long trials) {
  // The library's draws overflow at INT_MAX trials and never end.
  if (trials >= INT_MAX) throw std::runtime_error(messages::binomialTrials);
  if (std::isnan(p)) throw std::runtime_error(messages::binomialProbability);
  const int n = static_cast<int>(std::max(trials, 0L));
  if (!(p > 0.0) || n == 0) return ownGenerator<long>(env, "binomial", [](boost::random::mt19937&) { return 0L; });
  if (p >= 1.0)
    return ownGenerator<long>(env, "binomial", [&](boost::random::mt19937&) { return static_cast<long>(n); });
  boost::random::binomial_distribution<int, double> counts(n, p);
  return ownGenerator<long>(env, "binomial", [&](boost::random::mt19937& g) { return static_cast<long>(counts(g)); });
}

// ---- The process-wide generator ----

TermWrapper* discreteUniform(Env& env, long low, long high) {
  if (low >= high) return globalCandidates<long>(env, "discrete uniform", 100, [&] { return low; });
  const std::uint64_t range = static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low);
  return globalCandidates<long>(env, "discrete uniform", 100, [&] {
    return static_cast<long>(static_cast<std::uint64_t>(low) + drawUpTo64(range));
  });
}

TermWrapper* continuousUniform(Env& env, double low, double high) {
  // Values that far apart would overflow every sum of them in the model.
  if (!std::isfinite(high - low)) throw std::runtime_error(messages::uniformBounds);
  if (!(low < high)) return globalCandidates<double>(env, "continuous uniform", 100, [&] { return low; });
  return globalCandidates<double>(env, "continuous uniform", 100, [&] {
    double v = low + uniformReal() * (high - low);
    while (!(v < high)) v = low + uniformReal() * (high - low);
    return v;
  });
}

TermWrapper* continuousExponential(Env& env, double lambda, double low, double high) {
  if (!(lambda > epsilon)) throw std::runtime_error(messages::continuousExponentialRate);
  if (std::isnan(low) || std::isnan(high)) throw std::runtime_error(messages::exponentialBounds);
  return globalCandidates<double>(env, "continuous exponential", 1000, [&] {
    const double v = -std::log(1.0 - uniformReal()) / lambda;
    return std::min(std::max(v, low), high);
  });
}

TermWrapper* discreteExponential(Env& env, double lambda, double low, double high) {
  const double least = std::ceil(low), most = std::floor(high);
  if (!(lambda > epsilon)) throw std::runtime_error(messages::discreteExponentialRate);
  if (std::isnan(low) || std::isnan(high)) throw std::runtime_error(messages::exponentialBounds);
  return globalCandidates<long>(env, "discrete exponential", 1000, [&] {
    const double v = std::floor(-std::log(1.0 - uniformReal()) / lambda);
    return toInteger(std::min(std::max(v, least), most));
  });
}

TermWrapper* bernoulli(Env& env, double p) {
  if (!(p >= 0.0 && p <= 1.0)) throw std::runtime_error(messages::bernoulliProbability);
  return globalCandidates<long>(env, "Bernoulli", 100, [&] { return p > uniformReal() ? 1L : 0L; });
}

TermWrapper* triangular(Env& env, double a, double b, double mode) {
  if (!(a < b && a <= mode && mode <= b)) throw std::runtime_error(messages::triangularMode);
  if (!std::isfinite(b - a)) throw std::runtime_error(messages::triangularFinite);
  const double f = (mode - a) / (b - a);
  return globalCandidates<double>(env, "triangular", 100, [&] {
    const double u = uniformReal();
    if (f > u) return a + std::sqrt(u * (b - a) * (mode - a));
    return b - std::sqrt((1.0 - u) * (b - a) * (b - mode));
  });
}

namespace {

// Cumulative probabilities of the weights, after their checks.
std::vector<double> cumulative(const std::vector<double>& weights, std::size_t valueCount) {
  if (weights.empty()) throw std::runtime_error(messages::categoricalNoWeights);
  if (valueCount != weights.size()) throw std::runtime_error(messages::categoricalDimensions);
  double sum = 0.0;
  for (const double w : weights) {
    if (!(w >= 0.0)) throw std::runtime_error(messages::categoricalNegativeWeight);
    sum += w;
  }
  if (sum < epsilon) throw std::runtime_error(messages::categoricalSmallWeights);
  if (!std::isfinite(sum)) throw std::runtime_error(messages::categoricalWeightSum);
  std::vector<double> c(weights.size());
  c[0] = weights[0] / sum;
  const double inverse = 1.0 / sum;
  for (std::size_t i = 1; i < weights.size(); ++i) c[i] = c[i - 1] + weights[i] * inverse;
  return c;
}

// The first index whose cumulative probability exceeds one uniform draw,
// the last when none does.
std::size_t categoryOf(const std::vector<double>& c) {
  const double u = uniformReal();
  const std::size_t i = static_cast<std::size_t>(std::upper_bound(c.begin(), c.end(), u) - c.begin());
  return std::min(i, c.size() - 1);
}

// Integers and Booleans are always fit to be values; reals must be finite.
template <class Values>
void checkValues(const Values&) {}
void checkValues(const std::vector<double>& values) {
  for (const double v : values)
    if (!std::isfinite(v)) throw std::runtime_error(messages::categoricalValues);
}

template <class T, class Values>
TermWrapper* categoricalOf(Env& env, const std::vector<double>& weights, const Values& values) {
  const std::vector<double> c = cumulative(weights, values.size());
  checkValues(values);
  return globalCandidates<T>(env, "categorical", 100, [&] { return static_cast<T>(values[categoryOf(c)]); });
}

}  // namespace

TermWrapper* categorical(Env& env, const std::vector<double>& weights, const std::vector<long>& values) {
  return categoricalOf<long>(env, weights, values);
}

TermWrapper* categorical(Env& env, const std::vector<double>& weights, const std::vector<double>& values) {
  return categoricalOf<double>(env, weights, values);
}

TermWrapper* categorical(Env& env, const std::vector<double>& weights, const std::vector<bool>& values) {
  return categoricalOf<bool>(env, weights, values);
}

}  // namespace Tarvik_Impl
