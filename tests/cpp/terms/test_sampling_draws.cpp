// Exact draws of the distributions with generators of their own, the choice
// of direction of a vector distribution, and the order of equal components
// of the data model, against references written here from the draws.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/random/binomial_distribution.hpp>
#include <boost/random/chi_squared_distribution.hpp>
#include <boost/random/gamma_distribution.hpp>
#include <boost/random/mersenne_twister.hpp>
#include <boost/random/normal_distribution.hpp>
#include <boost/random/poisson_distribution.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/env.h"
#include "core/random.h"
#include "terms/aggregates/distributions.h"
#include "terms/aggregates/sampling.h"
#include "terms/aggregates/user_terms.h"
#include "tests/cpp/fixtures.h"

namespace {

using DataStructures::Value;
using Tarvik_Impl::Env;
using Tarvik_Impl::TermWrapper;
using test_fixtures::setScenarios;

struct Stochastic {
  Env env{nullptr, nullptr, true};
  Stochastic(int n, int w) { setScenarios(env, n, w); }
};

// A uniform integer in [0, n] from raw outputs: buckets of equal width,
// an output past the last whole bucket drawn again.
std::uint32_t uniformUpTo(boost::random::mt19937& outputs, std::uint32_t n) {
  const std::uint32_t all = 0xFFFFFFFFu;
  const std::uint32_t bucket = all / (n + 1) + (all % (n + 1) == n ? 1 : 0);
  for (;;) {
    const std::uint32_t v = outputs() / bucket;
    if (v <= n) return v;
  }
}

std::vector<double> sortedStore(const Env& env) {
  std::vector<double> values;
  for (const Value& v : env.scenarios.stores.back().values) values.push_back(v.toDouble());
  std::sort(values.begin(), values.end());
  return values;
}

// With as many scenarios as candidates (1000), every candidate lands in one
// scenario: the sorted store is the sorted candidates.
TEST(OwnGenerators, SeededByOneDrawOfTheProcessWideGenerator) {
  constexpr int n = 1000;
  using Sampler = std::function<double(boost::random::mt19937&)>;
  struct Case {
    std::string name;
    std::function<TermWrapper*(Env&)> build;
    Sampler sample;
  };
  boost::random::normal_distribution<double> z(0.0, 1.0);
  boost::random::poisson_distribution<long, double> counts(3.5);
  boost::random::chi_squared_distribution<double> chi(4.0);
  boost::random::gamma_distribution<double> shape(2.5, 1.0);
  boost::random::binomial_distribution<int, double> trials(12, 0.35);
  const std::vector<Case> cases{
      {"normal", [](Env& e) { return Tarvik_Impl::normal(e, 10.0, 2.0); },
       [&](boost::random::mt19937& g) { return z(g) * 2.0 + 10.0; }},
      {"bounded normal", [](Env& e) { return Tarvik_Impl::normal(e, 0.0, 1.0, -0.5, 1.25); },
       [&](boost::random::mt19937& g) { return std::min(std::max(z(g), -0.5), 1.25); }},
      {"poisson", [](Env& e) { return Tarvik_Impl::poisson(e, 3.5, 6.7); },
       [&](boost::random::mt19937& g) { return std::min(static_cast<double>(counts(g)), 6.0); }},
      {"chi2", [](Env& e) { return Tarvik_Impl::chi2(e, 4.0); }, [&](boost::random::mt19937& g) { return chi(g); }},
      {"gamma", [](Env& e) { return Tarvik_Impl::gamma(e, 2.5, 1.5, 6.0); },
       [&](boost::random::mt19937& g) { return std::min(std::max(shape(g) * 1.5, 0.0), 6.0); }},
      {"binomial", [](Env& e) { return Tarvik_Impl::binomial(e, 0.35, 12); },
       [&](boost::random::mt19937& g) { return static_cast<double>(trials(g)); }},
  };
  std::uint32_t seed = 900;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++seed;
    Stochastic s(n, 300);
    Tarvik_Impl::seedGenerator(seed);
    c.build(s.env);

    boost::random::mt19937 processWide(seed);
    boost::random::mt19937 own(uniformUpTo(processWide, 1000000));
    z.reset();
    counts.reset();
    chi.reset();
    shape.reset();
    trials.reset();
    std::vector<double> expected;
    for (int i = 0; i < n; ++i) expected.push_back(c.sample(own));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sortedStore(s.env), expected);
  }
}

// ---- Vector distributions ----

// Vector i: (a, b, a - 2b) with a and b spread independently; a 1e-6 i in
// the first component tells the vectors apart.
class Mixed : public Tarvik::UserVectorDistribution {
 public:
  std::vector<std::vector<double>> sample_n(int n) override {
    std::vector<std::vector<double>> rows;
    for (int i = 0; i < n; ++i) {
      const double a = (i * 37) % 101 + 1e-6 * i, b = (i * 53) % 89;
      rows.push_back({a, b, a - 2 * b});
    }
    return rows;
  }
};

int boundary(int j, int m, int k) { return static_cast<int>(j * (static_cast<double>(m) / k) + 0.49999999999999994); }

// Whether every block of k scenarios holds one sample of each stratum of
// `order` (scenario s holds sample taken[s]).
bool stratifiedAlong(const std::vector<int>& order, const std::vector<int>& taken, int k) {
  const int m = static_cast<int>(order.size());
  std::vector<int> stratum(order.size());
  for (int j = 0, r = 0; j < k; ++j)
    for (; r < boundary(j + 1, m, k); ++r) stratum[static_cast<std::size_t>(order[static_cast<std::size_t>(r)])] = j;
  for (std::size_t b = 0; b + static_cast<std::size_t>(k) <= taken.size(); b += static_cast<std::size_t>(k)) {
    std::set<int> seen;
    for (std::size_t i = b; i < b + static_cast<std::size_t>(k); ++i)
      seen.insert(stratum[static_cast<std::size_t>(taken[i])]);
    if (static_cast<int>(seen.size()) != k) return false;
  }
  return true;
}

TEST(VectorDistribution, OneDrawChoosesTheDirectionByItsWeight) {
  constexpr int n = 1000, k = 50;
  Mixed data;
  const std::vector<std::vector<double>> samples = data.sample_n(n);
  const Tarvik_Impl::GaussianModel model = Tarvik_Impl::fitGaussianModel(samples);
  ASSERT_EQ(model.weights.size(), 2u);
  ASSERT_GT(model.weights[1], 0.2);
  std::map<double, int> sampleOf;
  for (int i = 0; i < n; ++i) sampleOf[samples[static_cast<std::size_t>(i)][0]] = i;

  std::set<int> chosen;
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    Stochastic s(n, k);
    Tarvik_Impl::seedGenerator(seed);
    const std::vector<TermWrapper*> terms = Tarvik_Impl::userVectorDistribution(s.env, data);
    ASSERT_EQ(terms.size(), 3u);

    boost::random::mt19937 processWide(seed);
    const double u = static_cast<double>(processWide()) * 0x1p-32;
    const int direction = u <= model.weights[0] ? 0 : 1;
    chosen.insert(direction);

    // The first component's store names each scenario's sample; the other
    // components come from the same sample.
    std::vector<int> taken;
    const auto& stores = s.env.scenarios.stores;
    const std::size_t first = stores.size() - 3;
    for (int sc = 0; sc < n; ++sc) {
      const int i = sampleOf.at(stores[first].values[static_cast<std::size_t>(sc)].toDouble());
      taken.push_back(i);
      for (std::size_t j = 1; j < 3; ++j)
        ASSERT_EQ(stores[first + j].values[static_cast<std::size_t>(sc)].toDouble(),
                  samples[static_cast<std::size_t>(i)][j]);
    }
    EXPECT_TRUE(stratifiedAlong(model.orders[static_cast<std::size_t>(direction)], taken, k));
    EXPECT_FALSE(stratifiedAlong(model.orders[static_cast<std::size_t>(1 - direction)], taken, k));
  }
  // The seeds reach both directions.
  EXPECT_EQ(chosen.size(), 2u);
}

// Exactly uncorrelated columns of unit sample deviation: the correlation
// matrix is the identity, both eigenvalues are 1, and the component of the
// larger solver index (the second column) comes first.
TEST(GaussianModel, EqualEigenvaluesTakeTheLargerSolverIndexFirst) {
  const Tarvik_Impl::GaussianModel m =
      Tarvik_Impl::fitGaussianModel({{-1, 1}, {1, 1}, {0, 0}, {1, -1}, {-1, -1}});
  ASSERT_EQ(m.weights.size(), 2u);
  EXPECT_EQ(m.weights[0], 0.5);
  EXPECT_EQ(m.weights[1], 0.5);
  // Along a column, in either direction of the solver's sign; ties by index.
  const std::vector<std::vector<int>> bySecond{{3, 4, 2, 0, 1}, {0, 1, 2, 3, 4}};
  const std::vector<std::vector<int>> byFirst{{0, 4, 2, 1, 3}, {1, 3, 2, 0, 4}};
  EXPECT_NE(std::find(bySecond.begin(), bySecond.end(), m.orders[0]), bySecond.end());
  EXPECT_NE(std::find(byFirst.begin(), byFirst.end(), m.orders[1]), byFirst.end());
}

}  // namespace
