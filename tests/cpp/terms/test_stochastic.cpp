// Distributions, the stratified layout of samples over scenarios, scenario
// sampling from data, relative frequencies and the threshold index.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/codes.h"
#include "core/containers.h"
#include "core/env.h"
#include "core/random.h"
#include "terms/aggregates/distributions.h"
#include "terms/aggregates/random_data.h"
#include "terms/aggregates/sampling.h"
#include "terms/aggregates/threshold_index.h"
#include "terms/messages.h"
#include "tests/cpp/fixtures.h"

namespace {

using DataStructures::Value;
using Tarvik_Impl::Env;
using Tarvik_Impl::MutableData;
using Tarvik_Impl::StochasticStore;
using Tarvik_Impl::Term;
using Tarvik_Impl::TermWrapper;
using test_fixtures::messageOf;
using test_fixtures::setScenarios;

namespace messages = Tarvik_Impl::messages;

// Stratum boundary j of m samples in k strata, as the layout computes it.
int boundary(int j, int m, int k) {
  // Adding a value just below one half before truncating rounds the stratum edge to a nearby whole
  // position. For example, m = 10 and k = 3 give edges 0, 3, 7 and 10, so the strata hold 3, 4 and
  // 3 samples. The tests copy this formula so that their strata match the layout's strata exactly.
  return static_cast<int>(j * (static_cast<double>(m) / k) + 0.49999999999999994);
}

// Scans upward for the last stratum whose lower edge is at or below the position. The final
// stratum has no upper test, so it also takes every position beyond its edge. With m = 10 and k =
// 3, position 5 passes edge 3 and stops at edge 7, which gives stratum 1.
int stratumOf(int position, int m, int k) {
  int j = 0;
  while (j + 1 < k && boundary(j + 1, m, k) <= position) ++j;
  return j;
}

// ---- Stratified layout ----

TEST(StratifiedLayout, EveryBlockHoldsOneValueOfEveryStratum) {
  // m is the number of samples, n the number of scenarios and k the window, which is also the
  // block length and the number of strata.
  struct Case {
    int m, n, k;
  };
  // Spread (n >= m), thinned out (n < m), more scenarios than samples, a
  // window larger than the samples, one scenario.
  for (const Case c : {Case{100000, 100000, 300}, Case{100, 50, 7}, Case{1000, 333, 10}, Case{10, 25, 4},
                       Case{5, 5, 10}, Case{100, 1, 1}, Case{103, 103, 10}}) {
    // The trace names the case, so a failure inside the loops below can be told apart from the
    // other cases.
    SCOPED_TRACE(std::to_string(c.m) + " samples, " + std::to_string(c.n) + " scenarios, window " +
                 std::to_string(c.k));
    // Reseeding before each case makes the layout depend only on its three sizes.
    Tarvik_Impl::seedGenerator(7);
    // The layout maps each scenario to a sample position, or to -1 where no sample is placed.
    const std::vector<int> layout = Tarvik_Impl::stratifiedLayout(c.m, c.n, c.k);
    ASSERT_EQ(layout.size(), static_cast<std::size_t>(c.n));
    // Only whole blocks inside the filled part are checked. For example, m = 100, n = 50 and k = 7
    // give 7 blocks covering 49 scenarios, and the 50th scenario is left as tail. Case{5, 5, 10}
    // gives no whole block, so only the checks on uses below apply to it.
    const int blocks = std::min(c.m, c.n) / c.k;
    for (int b = 0; b < blocks; ++b) {
      std::set<int> strata;
      for (int i = b * c.k; i < (b + 1) * c.k; ++i) {
        const int p = layout[static_cast<std::size_t>(i)];
        // Inside a whole block no scenario may be empty; -1 is allowed only after the blocks.
        ASSERT_GE(p, 0);
        // A block holds one sample of each stratum exactly when its k positions fall into k
        // different strata.
        strata.insert(stratumOf(p, c.m, c.k));
      }
      // The set collapses repeated strata, so a size below k means some stratum appears twice in
      // this block.
      EXPECT_EQ(strata.size(), static_cast<std::size_t>(c.k)) << "block " << b;
    }
    // No sample twice; where n >= m every sample once and the rest -1, in the tail.
    std::map<int, int> uses;
    // This loop counts how often each sample is used and checks where the empty slots sit.
    for (int i = 0; i < c.n; ++i) {
      const int p = layout[static_cast<std::size_t>(i)];
      if (p < 0) {
        // Empty slots may only follow the last whole block. With Case{10, 25, 4} there are 2
        // blocks, so the 15 empty slots must sit at index 8 or later.
        EXPECT_GE(i, blocks * c.k);
        continue;
      }
      EXPECT_LT(p, c.m);
      // The count is pre-incremented, so any sample placed a second time reports 2 and fails here.
      EXPECT_EQ(++uses[p], 1) << "sample " << p;
    }
    // Exactly min(m, n) distinct samples are used. With n < m this means every scenario holds a
    // sample; with n >= m it means every sample appears once.
    EXPECT_EQ(uses.size(), static_cast<std::size_t>(std::min(c.m, c.n)));
  }
}

// 100000 = 300 × 333 + 100, so 333 whole blocks leave a tail of 100 scenarios. The edges make 100
// strata of 334 samples and 200 strata of 333.
TEST(StratifiedLayout, LargestCaseTailHoldsTheSurplusOfTheLargerStrata) {
  Tarvik_Impl::seedGenerator(3);
  const int m = 100000, k = 300;
  const std::vector<int> layout = Tarvik_Impl::stratifiedLayout(m, m, k);
  std::set<int> tailStrata;
  // The tail runs from scenario 99900 to scenario 99999.
  for (int i = 333 * k; i < m; ++i) tailStrata.insert(stratumOf(layout[static_cast<std::size_t>(i)], m, k));
  // Each tail scenario must come from a different stratum.
  EXPECT_EQ(tailStrata.size(), 100u);
  // Every stratum in the tail must be one of the larger strata, holding 334 samples, which is the
  // one sample above the 333 that the blocks consume.
  for (const int j : tailStrata) EXPECT_EQ(boundary(j + 1, m, k) - boundary(j, m, k), 334);
}

// The draws follow the stated order: one shuffle per stratum, one per block,
// one for the tail, each a fresh IndexPermutation.
TEST(StratifiedLayout, DrawsAsTheIndexPermutationsOfStrataBlocksAndTail) {
  // The cases cover one spread layout (n = m) and one thinned layout (n < m), both small enough to
  // rebuild by hand.
  struct Case {
    int m, n, k;
  };
  for (const Case c : {Case{7, 7, 2}, Case{11, 5, 2}}) {
    SCOPED_TRACE(c.m);
    // The same seed is given again before the reference is built. The reference's shuffles must
    // therefore consume the generator in exactly the order the layout does, or the final
    // comparison fails.
    Tarvik_Impl::seedGenerator(42);
    const std::vector<int> layout = Tarvik_Impl::stratifiedLayout(c.m, c.n, c.k);

    Tarvik_Impl::seedGenerator(42);
    const auto shuffled = [](int size) {
      DataStructures::IndexPermutation p(size);
      p.shuffle();
      return std::vector<int>(p.permutation(), p.permutation() + size);
    };
    // In the spread case every sample is placed; in the thinned case each stratum gives only its
    // share of the n scenarios.
    const bool spread = c.n >= c.m;
    // q is the number of whole blocks of k scenarios.
    const int q = (spread ? c.m : c.n) / c.k;
    // Slots that no stratum fills keep -1.
    std::vector<int> buffer(static_cast<std::size_t>(c.n), -1);
    // Surplus picks are written in stratum order, starting right after the whole blocks.
    int tail = q * c.k;
    for (int j = 0; j < c.k; ++j) {
      const int low = boundary(j, c.m, c.k), high = boundary(j + 1, c.m, c.k);
      // In the spread case the share is the stratum's size. In the thinned case it is stratum j's
      // part of n scenarios under the same edge formula.
      const int share = spread ? high - low : boundary(j + 1, c.n, c.k) - boundary(j, c.n, c.k);
      // One permutation per stratum, of whichever is larger, so it can index both the samples and
      // the share.
      const std::vector<int> p = shuffled(std::max(high - low, share));
      // The spread case counts picks up from the stratum's low edge. The thinned case counts them
      // down from its top position.
      const auto pick = [&](int t) { return spread ? low + p[t] : high - 1 - p[t]; };
      // The t-th pick of stratum j goes to slot j of block t. Before the block shuffle, each block
      // therefore lists its strata in order.
      for (int t = 0; t < q; ++t) buffer[static_cast<std::size_t>(j + t * c.k)] = pick(t);
      // A stratum whose share exceeds q gives one extra pick to the tail; shares never exceed q by
      // more than that one.
      if (share > q) buffer[static_cast<std::size_t>(tail++)] = pick(q);
    }
    std::vector<int> expected(static_cast<std::size_t>(c.n));
    for (int t = 0; t < q; ++t) {
      // Each block's k slots are then permuted by a fresh shuffle of size k, drawn after all the
      // stratum shuffles.
      const std::vector<int> p = shuffled(c.k);
      for (int i = 0; i < c.k; ++i) expected[t * c.k + i] = buffer[t * c.k + p[i]];
    }
    // The tail, n − q·k slots including any -1 entries, gets one last shuffle of its own.
    const std::vector<int> p = shuffled(c.n - q * c.k);
    for (int i = 0; i < c.n - q * c.k; ++i) expected[q * c.k + i] = buffer[q * c.k + p[i]];
    // Equality here fixes both the values and the number and order of generator draws.
    EXPECT_EQ(layout, expected);
  }
}

// ---- drawSamples ----

struct Stochastic {
  Env env{nullptr, nullptr, true};
  // The n scenarios and window w are what scenarioValues later checks against: one store value per
  // scenario and one scenario term per window slot.
  Stochastic(int n, int w) { setScenarios(env, n, w); }
};

TEST(DrawSamples, SortsEachFormAndKeepsItsKind) {
  // With 100 scenarios and a window of 2 there are 2 strata and 50 blocks of two.
  Stochastic s(100, 2);
  // Booleans: false sorts first, so every block of two holds one of each.
  std::vector<bool> flags(100, false);
  // Half the flags are true, so after sorting the false values fill the lower stratum and the true
  // values the upper one.
  for (int i = 0; i < 100; i += 2) flags[static_cast<std::size_t>(i)] = true;
  const std::vector<bool> laid = Tarvik_Impl::drawSamples(s.env, flags, 0);
  ASSERT_EQ(laid.size(), 100u);
  // Each block takes one sample from each stratum, so its two flags must differ.
  for (int b = 0; b < 50; ++b) EXPECT_NE(laid[2 * b], laid[2 * b + 1]) << "block " << b;

  // Integers sort as signed 64-bit numbers; reals put NaN last.
  std::vector<long> integers;
  // Even indices lie near LONG_MIN and odd ones near LONG_MAX. Only a signed 64-bit sort puts all
  // 50 negatives in the lower stratum, which makes every pair mix signs.
  for (long i = 0; i < 100; ++i) integers.push_back(i % 2 == 0 ? LONG_MIN + i : LONG_MAX - i);
  const std::vector<long> laidIntegers = Tarvik_Impl::drawSamples(s.env, integers, 100);
  for (int b = 0; b < 50; ++b) EXPECT_NE(laidIntegers[2 * b] < 0, laidIntegers[2 * b + 1] < 0);
  std::vector<double> reals(100, std::nan(""));
  // Indices 0, 2, … get 0 to 49, and the odd indices stay NaN. With NaN sorted last, the 50 finite
  // values form the lower stratum.
  for (int i = 0; i < 50; ++i) reals[static_cast<std::size_t>(2 * i)] = i;
  const std::vector<double> laidReals = Tarvik_Impl::drawSamples(s.env, reals, 100);
  for (int b = 0; b < 50; ++b) EXPECT_NE(std::isnan(laidReals[2 * b]), std::isnan(laidReals[2 * b + 1]));

  // Fewer samples than scenarios: the rest hold 0, in the tail.
  const std::vector<double> few = Tarvik_Impl::drawSamples(s.env, std::vector<double>{5.0, 6.0, 7.0}, 10);
  // Three samples for ten scenarios leave seven scenarios at 0.0.
  EXPECT_EQ(std::count(few.begin(), few.end(), 0.0), 7);
  // With no samples at all, every scenario holds 0.0.
  EXPECT_TRUE(Tarvik_Impl::drawSamples(s.env, std::vector<double>{}, 4) == std::vector<double>(4, 0.0));
}

// ---- Distribution builders ----

double mean(const std::vector<double>& v) {
  double s = 0.0;
  // Each term is divided before it is added, so the running sum stays within the scale of the
  // values. An empty vector gives 0.
  for (const double x : v) s += x / static_cast<double>(v.size());
  return s;
}

// The scenario values of a random-data term, and checks of its two faces.
std::vector<double> scenarioValues(Env& env, TermWrapper* w) {
  // The newest store belongs to the term just built.
  const StochasticStore& store = env.scenarios.stores.back();
  EXPECT_EQ(store.values.size(), static_cast<std::size_t>(env.scenarios.scenarioCount));
  EXPECT_EQ(w->scenarioTerms.size(), static_cast<std::size_t>(env.scenarios.windowSize));
  EXPECT_FALSE(w->term->deterministic);
  std::vector<double> values;
  for (const Value& v : store.values) values.push_back(v.toDouble());
  // Window slot i of the wrapper must show the same value as scenario i of the store.
  for (std::size_t i = 0; i < w->scenarioTerms.size(); ++i)
    EXPECT_EQ(w->scenarioTerms[i]->current.toDouble(), values[i]);
  // The main term's current value matches scenario 0.
  EXPECT_EQ(w->term->current.toDouble(), values[0]);
  return values;
}

TEST(Distributions, ValuesKindsAndMoments) {
  using Build = std::function<TermWrapper*(Env&)>;
  struct Case {
    const char* label;
    Build build;
    // integral says whether the store holds longs (true) or doubles (false); it is checked value
    // by value below.
    bool integral;
    // Every value must pass; the mean must lie within tolerance of `mean`.
    std::function<bool(double)> holds;
    double expectedMean;
    double tolerance;
  };
  const auto any = [](double) { return true; };
  // in(lo, hi) is a closed range, so in(x, x) requires every value to equal x exactly.
  const auto in = [](double lo, double hi) { return [=](double v) { return v >= lo && v <= hi; }; };
  const auto whole = [](double v) { return v == std::floor(v); };
  // Several expected values follow from the parameters. A bounded normal with low 3 above high 2
  // puts every value at 2. A Poisson of mean 30 capped at 2.5 gives 2, and a mean of -1 gives 0. A
  // discrete exponential on 0.5 to 3.7 stays in 1 to 3. A binomial with p = 1.5 gives 10, and a
  // discrete uniform from 7 to 3 gives 7. Categorical weights 1, 0, 1 over 10, 20, 30 never give
  // 20 and average 20. Weights 1 and 3 over 0.5 and 1.5 average 0.25·0.5 + 0.75·1.5 = 1.25.
  const std::vector<Case> cases = {
      {"normal", [](Env& e) { return Tarvik_Impl::normal(e, 10.0, 2.0); }, false, any, 10.0, 0.25},
      {"bounded normal", [](Env& e) { return Tarvik_Impl::normal(e, 0.0, 1.0, -0.5, 0.5); }, false, in(-0.5, 0.5), 0.0,
       0.06},
      {"bounded normal, low above high", [](Env& e) { return Tarvik_Impl::normal(e, 0.0, 1.0, 3.0, 2.0); }, false,
       in(2.0, 2.0), 2.0, 0.0},
      {"poisson", [](Env& e) { return Tarvik_Impl::poisson(e, 4.0, 1000.0); }, false, whole, 4.0, 0.25},
      {"poisson capped", [](Env& e) { return Tarvik_Impl::poisson(e, 30.0, 2.5); }, false, in(2.0, 2.0), 2.0, 0.0},
      {"poisson without a positive mean", [](Env& e) { return Tarvik_Impl::poisson(e, -1.0, 5.0); }, false,
       in(0.0, 0.0), 0.0, 0.0},
      {"poisson of a huge mean", [](Env& e) { return Tarvik_Impl::poisson(e, 1e300, 1e301); }, false,
       in(1e300, 1e300), 1e300, 1e286},
      {"chi2", [](Env& e) { return Tarvik_Impl::chi2(e, 4.0); }, false, in(0.0, 1e9), 4.0, 0.36},
      {"gamma", [](Env& e) { return Tarvik_Impl::gamma(e, 2.0, 3.0, 1e9); }, false, in(0.0, 1e9), 6.0, 0.55},
      {"gamma capped", [](Env& e) { return Tarvik_Impl::gamma(e, 2.0, 3.0, 1.0); }, false, in(0.0, 1.0), 0.97, 0.05},
      {"binomial", [](Env& e) { return Tarvik_Impl::binomial(e, 0.3, 10); }, true, in(0, 10), 3.0, 0.2},
      {"binomial, p 0", [](Env& e) { return Tarvik_Impl::binomial(e, 0.0, 10); }, true, in(0, 0), 0.0, 0.0},
      {"binomial, p above 1", [](Env& e) { return Tarvik_Impl::binomial(e, 1.5, 10); }, true, in(10, 10), 10.0, 0.0},
      {"discrete uniform", [](Env& e) { return Tarvik_Impl::discreteUniform(e, 0, 9); }, true, in(0, 9), 4.5, 0.36},
      {"discrete uniform, equal bounds", [](Env& e) { return Tarvik_Impl::discreteUniform(e, 5, 5); }, true,
       in(5, 5), 5.0, 0.0},
      {"discrete uniform, low above high", [](Env& e) { return Tarvik_Impl::discreteUniform(e, 7, 3); }, true,
       in(7, 7), 7.0, 0.0},
      {"continuous uniform", [](Env& e) { return Tarvik_Impl::continuousUniform(e, 0.0, 1.0); }, false,
       [](double v) { return v >= 0.0 && v < 1.0; }, 0.5, 0.04},
      {"continuous uniform, equal bounds", [](Env& e) { return Tarvik_Impl::continuousUniform(e, 2.0, 2.0); }, false,
       in(2.0, 2.0), 2.0, 0.0},
      {"continuous exponential", [](Env& e) { return Tarvik_Impl::continuousExponential(e, 2.0, 0.0, 1e9); }, false,
       in(0.0, 1e9), 0.5, 0.07},
      {"continuous exponential clamped", [](Env& e) { return Tarvik_Impl::continuousExponential(e, 1.0, 0.5, 0.7); },
       false, in(0.5, 0.7), 0.6, 0.1},
      {"discrete exponential", [](Env& e) { return Tarvik_Impl::discreteExponential(e, 0.5, 0.5, 3.7); }, true,
       in(1, 3), 2.0, 1.0},
      {"bernoulli", [](Env& e) { return Tarvik_Impl::bernoulli(e, 0.3); }, true, in(0, 1), 0.3, 0.06},
      {"bernoulli 0", [](Env& e) { return Tarvik_Impl::bernoulli(e, 0.0); }, true, in(0, 0), 0.0, 0.0},
      {"bernoulli 1", [](Env& e) { return Tarvik_Impl::bernoulli(e, 1.0); }, true, in(1, 1), 1.0, 0.0},
      {"triangular", [](Env& e) { return Tarvik_Impl::triangular(e, 0.0, 3.0, 1.5); }, false, in(0.0, 3.0), 1.5, 0.08},
      {"triangular, mode at the end", [](Env& e) { return Tarvik_Impl::triangular(e, 0.0, 1.0, 1.0); }, false,
       in(0.0, 1.0), 2.0 / 3.0, 0.04},
      {"categorical", [](Env& e) { return Tarvik_Impl::categorical(e, {1.0, 0.0, 1.0}, std::vector<long>{10, 20, 30}); },
       true, [](double v) { return v == 10 || v == 30; }, 20.0, 1.3},
      {"categorical reals", [](Env& e) { return Tarvik_Impl::categorical(e, {1.0, 3.0}, std::vector<double>{0.5, 1.5}); },
       false, [](double v) { return v == 0.5 || v == 1.5; }, 1.25, 0.06},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case uses 1000 scenarios with a window of 10, which makes 100 blocks.
    Stochastic s(1000, 10);
    TermWrapper* w = c.build(s.env);
    const std::vector<double> values = scenarioValues(s.env, w);
    // ASSERT stops the case at the first value outside its range and streams that value.
    for (const double v : values) ASSERT_TRUE(c.holds(v)) << v;
    // The tolerance floor of 1e-12 relative keeps the exact cases, whose tolerance is 0, from
    // failing on rounding in mean. For the 1e300 case the given 1e286 is the larger term and is
    // used.
    EXPECT_NEAR(mean(values), c.expectedMean, std::max(c.tolerance, 1e-12 * std::max(1.0, std::fabs(c.expectedMean))));
    // The kind is checked on the stored Value, since the double copies made above cannot tell a
    // long from a double.
    for (const Value& v : s.env.scenarios.stores.back().values) ASSERT_EQ(v.isLong(), c.integral);
  }
}

// Through a builder at the default scale: the store's values, ranked, fall
// into 300 strata, and every block of 300 scenarios holds one of each.
TEST(Distributions, DefaultScaleBlocksAreStratified) {
  // 100000 scenarios and a window of 300 make 333 whole blocks and a tail of 100.
  const int n = 100000, k = 300;
  Stochastic s(n, k);
  const std::vector<double> values = scenarioValues(s.env, Tarvik_Impl::normal(s.env, 0.0, 1.0));
  std::vector<int> byValue(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) byValue[static_cast<std::size_t>(i)] = i;
  // byValue lists scenarios from the smallest value to the largest, so a rank maps back to a
  // scenario.
  std::sort(byValue.begin(), byValue.end(), [&](int a, int b) { return values[a] < values[b]; });
  std::vector<int> stratum(static_cast<std::size_t>(n));
  for (int j = 0, r = 0; j < k; ++j)
    for (; r < boundary(j + 1, n, k); ++r) stratum[static_cast<std::size_t>(byValue[static_cast<std::size_t>(r)])] = j;
  // Only whole blocks are checked; the tail of 100 scenarios is not.
  for (int b = 0; b < n / k; ++b) {
    std::vector<int> seen(k, 0);
    for (int i = b * k; i < (b + 1) * k; ++i) ++seen[static_cast<std::size_t>(stratum[static_cast<std::size_t>(i)])];
    // All k strata must be seen exactly once, which means no stratum is missing and none is
    // doubled.
    ASSERT_EQ(std::count(seen.begin(), seen.end(), 1), k) << "block " << b;
  }
}

// Stratification makes the sample mean of a Bernoulli variable close to p.
TEST(Distributions, BernoulliMeanOverAThousandScenarios) {
  for (const std::uint32_t seed : {1u, 2u, 3u}) {
    Tarvik_Impl::seedGenerator(seed);
    // 1000 scenarios with a window of 300 hold 3 whole blocks, each with one sample per stratum.
    Stochastic s(1000, 300);
    const std::vector<double> values = scenarioValues(s.env, Tarvik_Impl::bernoulli(s.env, 0.3));
    EXPECT_NEAR(mean(values), 0.3, 0.05);
  }
}

TEST(Distributions, BooleanValuesAreIntegersBehindABooleanTerm) {
  Stochastic s(1000, 10);
  // Weight 1 goes to true and weight 3 to false, so true takes a quarter of the scenarios.
  TermWrapper* w = Tarvik_Impl::categorical(s.env, {1.0, 3.0}, std::vector<bool>{true, false});
  // The term's own value is neither a long nor a double, while the store below holds longs.
  EXPECT_FALSE(w->term->current.isLong() || w->term->current.isDouble());
  const std::vector<double> values = scenarioValues(s.env, w);
  // With true counted as 1, the mean is near 0.25.
  EXPECT_NEAR(mean(values), 0.25, 0.06);
  for (const Value& v : s.env.scenarios.stores.back().values) ASSERT_TRUE(v.isLong());
}

// Bounds beyond 32 bits are drawn in 64 bits, not cut to their low words.
TEST(Distributions, DiscreteUniformDrawsInSixtyFourBits) {
  struct Case {
    long low, high;
  };
  // The cases are ±2^62, the full long range, and a range one past the 32-bit limit.
  for (const Case c : {Case{-(1L << 62), 1L << 62}, Case{LONG_MIN, LONG_MAX}, Case{0, 1L << 32}}) {
    Stochastic s(1000, 10);
    Tarvik_Impl::discreteUniform(s.env, c.low, c.high);
    const std::vector<Value>& values = s.env.scenarios.stores.back().values;
    long least = LONG_MAX, most = LONG_MIN;
    for (const Value& v : values) {
      least = std::min(least, v.toLong());
      most = std::max(most, v.toLong());
    }
    EXPECT_GE(least, c.low);
    EXPECT_LE(most, c.high);
    // Spread over the range: the extremes lie in its outer tenths.
    const double span = static_cast<double>(c.high) - static_cast<double>(c.low);
    // If the 1000 draws were independent and uniform, missing a tenth would have probability
    // 0.9^1000, about 1.7e-46.
    EXPECT_LT(static_cast<double>(least) - static_cast<double>(c.low), span / 10);
    EXPECT_LT(static_cast<double>(c.high) - static_cast<double>(most), span / 10);
  }
}

TEST(Distributions, FewScenariosThinOutAHundredCandidates) {
  // With one scenario and a window of 1, the store and the window each hold a single value.
  Stochastic s(1, 1);
  TermWrapper* w = Tarvik_Impl::normal(s.env, 0.0, 1.0);
  EXPECT_EQ(s.env.scenarios.stores.back().values.size(), 1u);
  EXPECT_FALSE(s.env.scenarios.stores.back().perScenario);
  EXPECT_EQ(w->scenarioTerms.size(), 1u);

  // Seven of the hundred candidates, none twice.
  Stochastic few(7, 3);
  const std::vector<double> values = scenarioValues(few.env, Tarvik_Impl::continuousUniform(few.env, 0.0, 1.0));
  // Seven distinct values mean no candidate was placed twice.
  EXPECT_EQ(std::set<double>(values.begin(), values.end()).size(), 7u);
}

// Parameter errors come before any draw; the missing twin after them.
TEST(Distributions, RefusalsLeaveTheEnvironmentAsItWas) {
  using Call = std::function<void(Env&)>;
  constexpr double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* label;
    Call call;
    std::string message;
    bool draws;
  };
  // This message is expected only where no twin environment exists, in the loop after the cases.
  const std::string noTwin = messages::randomDataWithoutScenarios;
  // The cases are grouped as follows. The first group is plain parameter checks. The second is
  // non-finite numbers or NaN bounds and caps. The last is finite parameters that yield non-finite
  // values only once drawn, for which the message names the distribution.
  const std::vector<Case> cases = {
      {"chi2 0", [](Env& e) { Tarvik_Impl::chi2(e, 0.0); }, messages::chiSquareDegrees, false},
      {"chi2 NaN", [](Env& e) { Tarvik_Impl::chi2(e, std::nan("")); }, messages::chiSquareDegrees, false},
      {"gamma shape 0", [](Env& e) { Tarvik_Impl::gamma(e, 0.0, 1.0, 5.0); }, messages::gammaParameters, false},
      {"gamma scale NaN", [](Env& e) { Tarvik_Impl::gamma(e, 1.0, std::nan(""), 5.0); }, messages::gammaParameters,
       false},
      {"binomial beyond 32 bits", [](Env& e) { Tarvik_Impl::binomial(e, 0.5, 1L << 40); }, messages::binomialTrials,
       false},
      {"uniform to infinity",
       [](Env& e) { Tarvik_Impl::continuousUniform(e, 0.0, std::numeric_limits<double>::infinity()); },
       messages::uniformBounds, false},
      {"exponential rate 0", [](Env& e) { Tarvik_Impl::continuousExponential(e, 0.0, 0.0, 1.0); },
       messages::continuousExponentialRate, false},
      {"discrete exponential rate 1e-8", [](Env& e) { Tarvik_Impl::discreteExponential(e, 1e-8, 0.0, 1.0); },
       messages::discreteExponentialRate, false},
      {"bernoulli 1.5", [](Env& e) { Tarvik_Impl::bernoulli(e, 1.5); }, messages::bernoulliProbability, false},
      {"bernoulli NaN", [](Env& e) { Tarvik_Impl::bernoulli(e, std::nan("")); }, messages::bernoulliProbability, false},
      {"triangular a = b", [](Env& e) { Tarvik_Impl::triangular(e, 1.0, 1.0, 1.0); }, messages::triangularMode, false},
      {"triangular mode above b", [](Env& e) { Tarvik_Impl::triangular(e, 0.0, 1.0, 2.0); }, messages::triangularMode,
       false},
      {"categorical without weights", [](Env& e) { Tarvik_Impl::categorical(e, {}, std::vector<long>{1}); },
       messages::categoricalNoWeights, false},
      {"categorical dimensions", [](Env& e) { Tarvik_Impl::categorical(e, {1.0}, std::vector<long>{}); },
       messages::categoricalDimensions, false},
      {"categorical negative weight", [](Env& e) { Tarvik_Impl::categorical(e, {1.0, -1.0}, std::vector<double>{1, 2}); },
       messages::categoricalNegativeWeight, false},
      {"categorical zero weights", [](Env& e) { Tarvik_Impl::categorical(e, {0.0, 0.0}, std::vector<bool>{true, false}); },
       messages::categoricalSmallWeights, false},
      // Numbers that are not finite, or NaN where a bound or cap is meant.
      {"normal NaN mean", [](Env& e) { Tarvik_Impl::normal(e, nan, 1.0); }, messages::normalParameters, false},
      {"normal infinite stdev", [](Env& e) { Tarvik_Impl::normal(e, 0.0, inf, -1.0, 1.0); },
       messages::normalParameters, false},
      {"normal NaN bound", [](Env& e) { Tarvik_Impl::normal(e, 0.0, 1.0, nan, 1.0); }, messages::normalBounds, false},
      {"poisson infinite mean", [](Env& e) { Tarvik_Impl::poisson(e, inf, 5.0); }, messages::poissonParameters, false},
      {"poisson NaN cap", [](Env& e) { Tarvik_Impl::poisson(e, 5.0, nan); }, messages::poissonParameters, false},
      {"chi2 infinite", [](Env& e) { Tarvik_Impl::chi2(e, inf); }, messages::chiSquareFinite, false},
      {"gamma infinite shape", [](Env& e) { Tarvik_Impl::gamma(e, inf, 1.0, 5.0); }, messages::gammaFinite, false},
      {"gamma NaN cap", [](Env& e) { Tarvik_Impl::gamma(e, 1.0, 1.0, nan); }, messages::gammaFinite, false},
      {"binomial NaN probability", [](Env& e) { Tarvik_Impl::binomial(e, nan, 3); }, messages::binomialProbability,
       false},
      {"binomial 2^31 - 1 trials", [](Env& e) { Tarvik_Impl::binomial(e, 0.5, INT_MAX); }, messages::binomialTrials,
       false},
      {"uniform wider than the doubles", [](Env& e) { Tarvik_Impl::continuousUniform(e, -1e308, 1e308); },
       messages::uniformBounds, false},
      {"triangular over all numbers", [](Env& e) { Tarvik_Impl::triangular(e, -inf, inf, 0.0); },
       messages::triangularFinite, false},
      {"triangular wider than the doubles", [](Env& e) { Tarvik_Impl::triangular(e, -1e308, 1e308, 0.0); },
       messages::triangularFinite, false},
      {"exponential NaN bound", [](Env& e) { Tarvik_Impl::continuousExponential(e, 1.0, nan, 1.0); },
       messages::exponentialBounds, false},
      {"discrete exponential NaN bound", [](Env& e) { Tarvik_Impl::discreteExponential(e, 1.0, 0.0, nan); },
       messages::exponentialBounds, false},
      {"categorical NaN value", [](Env& e) { Tarvik_Impl::categorical(e, {1.0, 1.0}, std::vector<double>{1.0, nan}); },
       messages::categoricalValues, false},
      {"categorical infinite value", [](Env& e) { Tarvik_Impl::categorical(e, {1.0}, std::vector<double>{-inf}); },
       messages::categoricalValues, false},
      // Finite parameters whose values overflow: refused once drawn, the generator put back.
      {"normal beyond the doubles", [](Env& e) { Tarvik_Impl::normal(e, 0.0, 1e308); },
       "Creating normal distribution: its parameters give values that are not finite!\n", false},
      {"gamma beyond the doubles", [](Env& e) { Tarvik_Impl::gamma(e, 1.0, 1e308, inf); },
       "Creating gamma distribution: its parameters give values that are not finite!\n", false},
      {"triangular beyond the doubles", [](Env& e) { Tarvik_Impl::triangular(e, 0.0, 1e308, 1e308); },
       "Creating triangular distribution: its parameters give values that are not finite!\n", false},
      {"categorical infinite weight", [](Env& e) { Tarvik_Impl::categorical(e, {inf, 1.0}, std::vector<long>{1, 2}); },
       messages::categoricalWeightSum, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Stochastic s(200, 10);
    // A copy of the process-wide generator is taken so the test can show a refusal leaves its
    // state untouched, even where draws were made.
    const Tarvik_Impl::Mt19937 before = Tarvik_Impl::globalGenerator;
    // The counts of owned objects and stores must not grow on a refusal.
    const std::size_t wrappers = s.env.ownedObjects.size(), stores = s.env.scenarios.stores.size();
    EXPECT_EQ(messageOf([&] { c.call(s.env); }), c.message);
    EXPECT_TRUE(Tarvik_Impl::globalGenerator == before);
    EXPECT_EQ(s.env.ownedObjects.size(), wrappers);
    EXPECT_EQ(s.env.scenarios.stores.size(), stores);
  }
  // Without a twin the draws have happened, and nothing is registered.
  Env plain(nullptr, nullptr, false);
  for (const auto& call : std::vector<std::function<void()>>{[&] { Tarvik_Impl::bernoulli(plain, 0.5); },
                                                             [&] { Tarvik_Impl::normal(plain, 0.0, 1.0); }}) {
    const Tarvik_Impl::Mt19937 before = Tarvik_Impl::globalGenerator;
    EXPECT_EQ(messageOf(call), noTwin);
    // Here the generator must have moved, showing the draws happened before the refusal.
    EXPECT_FALSE(Tarvik_Impl::globalGenerator == before);
    EXPECT_TRUE(plain.scenarios.stores.empty());
  }
}

// ---- Scenario sampling from data ----

TEST(GaussianModel, ComponentsWeightsAndOrders) {
  using Data = std::vector<std::vector<double>>;
  // Empty, a single vector (no correlation to speak of), no variance.
  for (const Data& d : {Data{}, Data{{}}, Data{{1.0, 2.0}}, Data{{1.0, 2.0}, {1.0, 2.0}, {1.0, 2.0}}}) {
    // Empty data, an empty vector, a single vector and three identical vectors all yield no
    // components.
    const Tarvik_Impl::GaussianModel m = Tarvik_Impl::fitGaussianModel(d);
    EXPECT_TRUE(m.orders.empty());
    EXPECT_TRUE(m.weights.empty());
  }
  // Perfect correlation: one component, weight 1, ordered by the common value
  // (in the direction of the eigenvector's sign).
  const Tarvik_Impl::GaussianModel one = Tarvik_Impl::fitGaussianModel({{3, 30}, {1, 10}, {2, 20}, {5, 50}});
  ASSERT_EQ(one.weights.size(), 1u);
  // All the variance lies in the one component.
  EXPECT_NEAR(one.weights[0], 1.0, 1e-12);
  const std::vector<int> up{1, 2, 0, 3}, down{3, 0, 2, 1};
  EXPECT_TRUE(one.orders[0] == up || one.orders[0] == down);

  // Uncorrelated: every component, each with weight 1/d; a constant column
  // adds none and changes no order.
  const Data uncorrelated{{1, 1, 7}, {1, -1, 7}, {-1, 1, 7}, {-1, -1, 7}};
  // The third column is constant, so it adds no component and the two varying columns give weights
  // of 0.5 each.
  const Tarvik_Impl::GaussianModel two = Tarvik_Impl::fitGaussianModel(uncorrelated);
  ASSERT_EQ(two.weights.size(), 2u);
  for (const double w : two.weights) EXPECT_NEAR(w, 0.5, 1e-12);
  for (const std::vector<int>& order : two.orders) {
    ASSERT_EQ(order.size(), 4u);
    // Each order is a permutation of the four vectors.
    EXPECT_EQ(std::set<int>(order.begin(), order.end()).size(), 4u);
  }
  // The components lie along the axes, on each of which the vectors tie in
  // pairs: a tied pair keeps the vectors' order.
  for (const std::vector<int>& order : two.orders) {
    // Along the first column the order is 2, 3, 0, 1 ascending or 0, 1, 2, 3 descending. Along the
    // second it is 1, 3, 0, 2 or its reverse with pairs kept, so each tied pair stays in index
    // order.
    EXPECT_LT(order[0], order[1]);
    EXPECT_LT(order[2], order[3]);
  }
  // Non-finite data gives no NaN weights.
  const Tarvik_Impl::GaussianModel bad = Tarvik_Impl::fitGaussianModel({{1, std::nan("")}, {2, 3}, {3, 1}});
  // This checks only that the weights are finite, not how many there are.
  for (const double w : bad.weights) EXPECT_TRUE(std::isfinite(w));
}

TEST(GaussianModel, VectorsOfAnotherLengthAreRefused) {
  for (const std::vector<std::vector<double>>& d : std::vector<std::vector<std::vector<double>>>{
           {{1, 2}, {3, 4}, {5}}, {{1, 2}, {3, 4}, {5, 6, 7}}, {{1, 2}, {3}}}) {
    // Both shorter and longer vectors after the first are refused with the same message.
    EXPECT_EQ(messageOf([&] { Tarvik_Impl::fitGaussianModel(d); }), messages::differentVectorSizes);
  }
}

// ---- Threshold index ----

TEST(ThresholdIndex, ThresholdRelationAndValues) {
  struct Case {
    const char* label;
    Value threshold;
    std::vector<Value> copies;
    // direction 1 counts copies at or above the threshold, -1 at or below it, and 0 equal to it.
    int direction;
    // Positions count the threshold as 0, so the copies are 1 and up.
    std::vector<int> inactive;
    Value want;
  };
  // The tolerance cases work as follows. For "at or above", 0.99999995 counts but 0.9999998 does
  // not, while 2.0 counts, giving 2/3. For equality, 1.000000005 and 1L count but 1.00000002 does
  // not. Deactivating positions 1 and 2 gives the long 0, while all copies meeting the threshold
  // gives the real 1.0.
  const std::vector<Case> cases = {
      {"all at the threshold", Value(2L), {2L, 2L, 2L}, 1, {}, Value(1.0)},
      {"none active", Value(2L), {2L, 3L}, 1, {1, 2}, Value(0L)},
      {"geq with tolerance", Value(1.0), {0.99999995, 0.9999998, 2.0}, 1, {}, Value(2.0 / 3.0)},
      {"leq with tolerance", Value(1.0), {1.00000005, 1.0000002, 0.0}, -1, {}, Value(2.0 / 3.0)},
      {"eq within 1e-8", Value(1.0), {1.000000005, 1.00000002, 1L}, 0, {}, Value(2.0 / 3.0)},
      {"integers exactly", Value(5L), {4L, 5L, 6L, 7L}, 1, {}, Value(0.75)},
      {"the threshold does not count", Value(5L), {4L, 6L}, 1, {0}, Value(0.5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Env env(nullptr, nullptr, false);
    // The threshold value comes first, so it becomes operand 0 and the copies follow.
    std::vector<Value> values{c.threshold};
    values.insert(values.end(), c.copies.begin(), c.copies.end());
    const std::vector<MutableData*> leaves = test_fixtures::leavesOf(env, values);
    // The environment owns the index.
    auto* index = new Tarvik_Impl::ThresholdIndex(&env, test_fixtures::terms(leaves), c.direction);
    // Memberships are set before the single update that computes the value.
    for (const int p : c.inactive) index->deactivate(p);
    index->update(false);
    test_fixtures::expectSame(c.want, index->current);
  }
}

// Random copy and threshold changes, membership changes and freeze cycles:
// the incremental count equals a recount from scratch after each propagation.
TEST(ThresholdIndex, IncrementalEqualsRecount) {
  for (const int direction : {1, -1, 0}) {
    // Each direction gets its own fixed seed, so failures can be replayed.
    std::mt19937 g(17 + direction);
    // Values from 0 to 4 make ties with the threshold frequent, and these ties decide every
    // direction.
    std::uniform_int_distribution<int> small(0, 4), op(0, 9);
    Env env(nullptr, nullptr, false);
    std::vector<Value> start{Value(2L)};
    for (int i = 0; i < 30; ++i) start.emplace_back(static_cast<long>(small(g)));
    const std::vector<MutableData*> leaves = test_fixtures::leavesOf(env, start);
    std::vector<Term*> operands = test_fixtures::terms(leaves);
    auto* index = new Tarvik_Impl::ThresholdIndex(&env, operands, direction);
    // prepare runs once before the first propagate.
    env.prepare();
    const int n = static_cast<int>(operands.size());
    // The threshold is never dropped: nothing would report its changes then.
    std::uniform_int_distribution<int> leaf(0, n - 1), copy(1, n - 1);
    auto setLeaf = [&](int i) {
      const long old = leaves[i]->current.toLong();
      long v = small(g);
      while (v == old) v = small(g);
      leaves[i]->setValue(Value(v));
    };
    for (int step = 0; step < 2000; ++step) {
      const int o = op(g);
      SCOPED_TRACE("direction " + std::to_string(direction) + ", step " + std::to_string(step) + ", operation " +
                   std::to_string(o));
      test_fixtures::randomStep(
          o, step, *index, [&] { return leaf(g); }, setLeaf,
          [&](bool join) { join ? index->activate(copy(g)) : index->deactivate(copy(g)); });
      // The incremental value is read only after propagation.
      env.propagate();
      const Value before = index->current;
      long hits = 0, active = 0;
      // The recount covers active copies only and uses the library's own threshold test, so
      // tolerances agree.
      for (int p = 1; p < n; ++p) {
        if (!index->activeOperands.contains(p)) continue;
        ++active;
        if (Tarvik_Impl::meetsThreshold(leaves[p]->current, leaves[0]->current, direction)) ++hits;
      }
      // With no active copy the expected value is the long 0; otherwise it is the real share of
      // hits.
      const Value want = active == 0 ? Value(0L) : Value(static_cast<double>(hits) / static_cast<double>(active));
      test_fixtures::expectSame(want, before);
      // The test stops at the first failure instead of repeating it for the remaining steps.
      if (::testing::Test::HasFailure()) return;
    }
  }
}

TEST(ThresholdIndex, ThresholdChangeRecountsAndKeepsThePreviousValue) {
  Env env(nullptr, nullptr, false);
  // With threshold 2 and copies 1 to 6, five copies are at or above the threshold.
  const std::vector<MutableData*> leaves = test_fixtures::leavesOf(env, {Value(2L), 1L, 2L, 3L, 4L, 5L, 6L});
  auto* index = new Tarvik_Impl::ThresholdIndex(&env, test_fixtures::terms(leaves), 1);
  env.prepare();
  EXPECT_DOUBLE_EQ(index->current.toDouble(), 5.0 / 6.0);
  // A changed threshold and a changed copy: the recount sees both.
  leaves[0]->setValue(Value(5L));
  // With threshold 5 and copy 1 changed to 9, the copies 9, 2, 3, 4, 5 and 6 have three at or
  // above 5.
  leaves[1]->setValue(Value(9L));
  env.propagate();
  EXPECT_DOUBLE_EQ(index->current.toDouble(), 3.0 / 6.0);
  // previous keeps the value from before the last propagation.
  EXPECT_DOUBLE_EQ(index->previous.toDouble(), 5.0 / 6.0);
  // Dropping a counted copy lowers the count; re-admitting restores it.
  index->deactivate(6);
  env.propagate();
  EXPECT_DOUBLE_EQ(index->current.toDouble(), 2.0 / 5.0);
  index->activate(6);
  env.propagate();
  EXPECT_DOUBLE_EQ(index->current.toDouble(), 3.0 / 6.0);
}

// ---- Relative frequency ----

struct FrequencyModel {
  Env env{nullptr, nullptr, true};
  // data is the random term over the given values, with one scenario per value.
  TermWrapper* data;
  TermWrapper* threshold;
  // thresholdCopy is the threshold's first scenario term, so the window sees the threshold too.
  MutableData* thresholdCopy;

  FrequencyModel(const std::vector<long>& values, int w, long t) {
    setScenarios(env, static_cast<int>(values.size()), w);
    data = Tarvik_Impl::randomData(env, values);
    threshold = test_fixtures::dataWrapper(env, Value(t));
    thresholdCopy = static_cast<MutableData*>(threshold->scenarioTerms[0]);
  }
  // Both the main term and its copy are set, so the overall frequency and the window frequency
  // compare against the same threshold.
  void setThreshold(long t) {
    static_cast<MutableData*>(threshold->term)->setValue(Value(t));
    thresholdCopy->setValue(Value(t));
  }
};

TEST(RelativeFrequency, OverAllScenariosAndOverTheWindow) {
  // Ten values give ten scenarios with a window of 4 and threshold 3.
  FrequencyModel m({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 4, 3);
  TermWrapper* geq = Tarvik_Impl::relativeFrequency(m.env, m.threshold, m.data, 1);
  TermWrapper* leq = Tarvik_Impl::relativeFrequency(m.env, m.threshold, m.data, -1);
  TermWrapper* eq = Tarvik_Impl::relativeFrequency(m.env, m.threshold, m.data, 0);
  // The frequency sits at aggregation level 1.
  EXPECT_EQ(geq->term->aggregationLevel, 1);
  // The score is set to the at-or-above frequency before prepare, and evaluateScore computes it.
  m.env.search.score = geq;
  m.env.prepare();
  m.env.evaluateScore(false, false, false);
  // Over the ten scenarios, and over the window 1, 2, 3, 4.
  test_fixtures::expectSame(Value(0.8), geq->term->current);
  test_fixtures::expectSame(Value(0.3), leq->term->current);
  test_fixtures::expectSame(Value(0.1), eq->term->current);
  test_fixtures::expectSame(Value(0.5), geq->scenarioTerms[0]->current);
  test_fixtures::expectSame(Value(0.75), leq->scenarioTerms[0]->current);
  // Threshold 0 makes every value at least 0 and none at most 0.
  m.setThreshold(0);
  m.env.evaluateScore(false, false, false);
  // An exact share stays an integer over the store; the twin counts in reals.
  test_fixtures::expectSame(Value(1L), geq->term->current);
  test_fixtures::expectSame(Value(0L), leq->term->current);
  test_fixtures::expectSame(Value(1.0), geq->scenarioTerms[0]->current);
}

TEST(RelativeFrequency, RefusalsCreateNothing) {
  FrequencyModel m({1, 2, 3, 4}, 2, 3);
  // other is a deterministic term, so it cannot be aggregated over scenarios.
  TermWrapper* other = test_fixtures::dataWrapper(m.env, Value(1L));
  struct Case {
    TermWrapper* threshold;
    TermWrapper* term;
    int direction;
    std::string message;
  };
  // The cases are a deterministic term, a random threshold and direction 2, in that order.
  for (const Case& c : {Case{m.threshold, other, 1, messages::scenarioAggregatorOfDeterministicTerm},
                        Case{m.data, m.data, 1, messages::probabilisticThreshold},
                        Case{m.threshold, m.data, 2, messages::frequencyDirection}}) {
    const std::size_t wrappers = m.env.ownedObjects.size();
    // Neither owned objects nor aggregation levels may grow when a call is refused.
    const int levels = m.env.scenarios.levelCount;
    EXPECT_EQ(messageOf([&] { Tarvik_Impl::relativeFrequency(m.env, c.threshold, c.term, c.direction); }), c.message);
    EXPECT_EQ(m.env.ownedObjects.size(), wrappers);
    EXPECT_EQ(m.env.scenarios.levelCount, levels);
  }
}

TEST(ScenarioFrequency, IntegerWhenExact) {
  // The store holds 1 to 4.
  StochasticStore store(1, true);
  for (const long v : {1L, 2L, 3L, 4L}) store.append(Value(v));
  // All four values are at least 1, so the exact share is the long 1; none reaches 9, so that
  // share is the long 0.
  test_fixtures::expectSame(Value(1L), Tarvik_Impl::scenarioFrequency(Value(1L), store, 1));
  test_fixtures::expectSame(Value(0L), Tarvik_Impl::scenarioFrequency(Value(9L), store, 1));
  // Three of four values are at most 3, giving the real 0.75.
  test_fixtures::expectSame(Value(0.75), Tarvik_Impl::scenarioFrequency(Value(3L), store, -1));
  // 3.000000001 lies within the equality tolerance of 3, so only that one value matches, giving
  // 0.25.
  test_fixtures::expectSame(Value(0.25), Tarvik_Impl::scenarioFrequency(Value(3.000000001), store, 0));
}

}  // namespace
