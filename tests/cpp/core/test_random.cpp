/*
 * Checks the shared random engine and everything that draws from it. The engine must give the
 * dependency's Mersenne Twister outputs one at a time and in blocks read through pending and take,
 * and two engines compare equal when they stand at the same place in the sequence. uniformInt,
 * uniformReal, shuffles and subsets are replayed on a reference engine, and the two engine states
 * are compared afterwards, so every draw is checked to use exactly the outputs the dependency's
 * distributions would use. The sort and selection helpers over parallel value and id arrays are
 * checked against std::sort and against a plain scheme, with a bound on partition work when many
 * keys are equal. Most tests reseed the global generator first because it is state shared by every
 * test.
 */
#include "core/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <cstdint>
#include <numeric>
#include <vector>

#include <boost/random/mersenne_twister.hpp>
#include <boost/random/uniform_int_distribution.hpp>

#include "core/containers.h"

namespace {

using Tarvik_Impl::globalGenerator;
using Tarvik_Impl::RandomEngine;
using Tarvik_Impl::seedGenerator;
using Tarvik_Impl::uniformInt;

// Taken while this file's statics are initialised, possibly before the
// engine's own translation units have run theirs.
const RandomEngine generatorAtStartup = globalGenerator;

// Number of outputs that lead from `before` to `after`, -1 beyond `limit`.
int outputsBetween(RandomEngine before, const RandomEngine& after, int limit = 10000) {
  // `before` is taken by value, so stepping it leaves the caller's engine alone; the comparison
  // comes before each step, so equal engines give 0.
  for (int n = 0; n <= limit; ++n) {
    if (before == after) return n;
    before();
  }
  return -1;
}

TEST(GlobalGenerator, IsSeededWith5489BeforeOtherStaticInitialisers) {
  // Other static initialisers may have drawn before the copy was taken, so any drift up to 1000
  // outputs is accepted, as long as the copy is on the seed-5489 sequence.
  EXPECT_GE(outputsBetween(RandomEngine(5489u), generatorAtStartup, 1000), 0);
}

TEST(GlobalGenerator, Seed5489GivesTheReferenceSequence) {
  seedGenerator(5489u);
  EXPECT_EQ(globalGenerator(), 3499211612u);
  // The first call made output 1; this loop makes outputs 2 through 9999, so the next call is the
  // 10000th output.
  for (int i = 2; i < 10000; ++i) globalGenerator();
  EXPECT_EQ(globalGenerator(), 4123659995u);
}

TEST(GlobalGenerator, OutputsAreThoseOfTheDependencysGenerator) {
  // Several refills, read one at a time and a block at a time, against the
  // dependency's own Mersenne Twister.
  for (std::uint32_t seed : {0u, 1u, 5489u, 12177u, 0xFFFFFFFFu}) {
    RandomEngine ours(seed);
    boost::random::mt19937 theirs(seed);
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(ours(), theirs()) << seed << " output " << i;
    int available = 0;
    // pending is expected to expose the buffered outputs without using them; after 2000 single
    // reads at least one must be waiting.
    const std::uint32_t* block = ours.pending(available);
    ASSERT_GE(available, 1);
    for (int i = 0; i < available; ++i) ASSERT_EQ(block[i], theirs()) << seed << " block output " << i;
    // After the whole block is taken, single reads must go on with the output that follows it.
    ours.take(available);
    for (int i = 0; i < 1500; ++i) ASSERT_EQ(ours(), theirs()) << seed << " after the block, output " << i;
  }
}

TEST(GlobalGenerator, EqualityIsPositionInTheSequence) {
  RandomEngine a(7u), b(7u);
  int available = 0;
  // b may now have refilled its buffer while a has not, yet both still stand at the start of the
  // sequence.
  b.pending(available);  // a refill consumes nothing
  EXPECT_TRUE(a == b);
  a();
  EXPECT_FALSE(a == b);
  b.take(1);
  EXPECT_TRUE(a == b);
}

TEST(GlobalGenerator, ReseedingReplaysTheSameDraws) {
  for (std::uint32_t seed : {0u, 1u, 12177u, 0x80000000u, 0xFFFFFFFFu}) {
    // Moves the generator forward first, so reseeding has to reset all of its state.
    globalGenerator();  // whatever came before must not matter
    seedGenerator(seed);
    // Equality with a freshly built engine shows the reseed leaves the generator exactly at the
    // start of the sequence.
    EXPECT_TRUE(globalGenerator == RandomEngine(seed)) << seed;
    std::vector<int> first;
    for (int i = 0; i < 50; ++i) first.push_back(uniformInt(-7, 1000));
    seedGenerator(seed);
    std::vector<int> second;
    for (int i = 0; i < 50; ++i) second.push_back(uniformInt(-7, 1000));
    EXPECT_EQ(first, second) << seed;
  }
  // A negative environment seed is taken as its unsigned bit pattern.
  seedGenerator(static_cast<std::uint32_t>(-5));
  // -5 as a 32-bit unsigned value is 2^32 - 5 = 0xFFFFFFFB.
  EXPECT_TRUE(globalGenerator == RandomEngine(0xFFFFFFFBu));
}

// Every draw must consume outputs exactly as the dependency's distribution.
TEST(UniformInt, MatchesBoostDistributionOutputForOutput) {
  struct Range {
    int a, b;
  };
  // Covers single values, tiny ranges, widths one below a power of two, and ranges whose width
  // does not fit in an int, where the unsigned arithmetic matters.
  const Range ranges[] = {
      {0, 0},         {5, 5},          {0, 1},             {0, 2},
      {-3, 2},        {0, 3},          {1, 5},             {0, 10000},
      {1, 10000},     {1, 100000},     {0, 1000000},       {0, 1023},
      {0, INT_MAX},   {-1, INT_MAX},   {INT_MIN, 0},       {INT_MIN, -1},
      {INT_MIN, INT_MAX}, {INT_MIN, INT_MIN + 2}, {-1000000000, 2000000000},
      {-1073741824, 2147483647},  // range 3 * 2^30 - 1: every fourth output rejected
      {-2000000000, 2000000000},
  };
  for (std::uint32_t seed : {5489u, 1u, 987654321u}) {
    for (const Range& r : ranges) {
      seedGenerator(seed);
      RandomEngine reference(seed);
      boost::random::uniform_int_distribution<int> dist(r.a, r.b);
      for (int i = 0; i < 500; ++i) {
        const int got = uniformInt(r.a, r.b);
        ASSERT_EQ(got, dist(reference)) << r.a << ".." << r.b << " seed " << seed << " draw " << i;
        // Equal engine states mean the same number of outputs was used, rejected ones included,
        // and not only the same value returned.
        ASSERT_TRUE(globalGenerator == reference) << r.a << ".." << r.b << " draw " << i;
        ASSERT_GE(got, r.a);
        ASSERT_LE(got, r.b);
      }
    }
  }
}

TEST(UniformInt, OneArgumentFormCoversZeroToN) {
  // n = -1 and n = -2 are read as unsigned ranges (the full one and one less).
  for (int n : {0, 1, 2, 3, 7, 99, 10000, 1 << 30, INT_MAX, -2, -1}) {
    seedGenerator(2024u);
    RandomEngine reference(2024u);
    boost::random::uniform_int_distribution<std::uint32_t> dist(0u, static_cast<std::uint32_t>(n));
    for (int i = 0; i < 500; ++i) {
      // The result is compared as unsigned because for n = -1 draws can exceed INT_MAX and come
      // back negative as an int.
      ASSERT_EQ(static_cast<std::uint32_t>(uniformInt(n)), dist(reference)) << n << " draw " << i;
      ASSERT_TRUE(globalGenerator == reference) << n << " draw " << i;
    }
  }
}

TEST(UniformInt, EmptyRangeDrawsNothing) {
  seedGenerator(77u);
  const RandomEngine before = globalGenerator;
  EXPECT_EQ(uniformInt(0), 0);
  EXPECT_EQ(uniformInt(5, 5), 5);
  EXPECT_EQ(uniformInt(INT_MIN, INT_MIN), INT_MIN);
  EXPECT_TRUE(globalGenerator == before);
}

TEST(UniformInt, RangeOneSplitsOutputsByTopBitWithoutRejection) {
  seedGenerator(31u);
  RandomEngine reference(31u);
  for (int i = 0; i < 1000; ++i) {
    // Two divides 2^32, so no output is rejected and the value is the top bit: for example, an
    // output of 3000000000 shifted right by 31 gives 1.
    ASSERT_EQ(uniformInt(1), static_cast<int>(reference() >> 31));
  }
  EXPECT_TRUE(globalGenerator == reference);
}

TEST(UniformInt, NegativeLowerBoundStaysInRangeAndReachesBothEnds) {
  seedGenerator(5u);
  bool seen[6] = {};
  for (int i = 0; i < 2000; ++i) {
    const int v = uniformInt(-3, 2);
    ASSERT_GE(v, -3);
    ASSERT_LE(v, 2);
    // v + 3 maps -3..2 onto 0..5; with 2000 draws over six values, every value must turn up.
    seen[v + 3] = true;
  }
  for (bool s : seen) EXPECT_TRUE(s);
}

TEST(UniformReal, IsOneOutputTimesTwoToMinus32) {
  seedGenerator(9u);
  RandomEngine reference(9u);
  for (int i = 0; i < 1000; ++i) {
    // Dividing by 2^32 maps the largest output, 4294967295, to 1 - 2^-32, which a double holds
    // exactly, so every result stays below 1.0.
    const double expected = static_cast<double>(reference()) / 4294967296.0;
    const double got = Tarvik_Impl::uniformReal();
    ASSERT_EQ(got, expected);
    ASSERT_GE(got, 0.0);
    ASSERT_LT(got, 1.0);
  }
  EXPECT_TRUE(globalGenerator == reference);
}

// Shuffles and subsets replayed with the dependency's distribution on a copy
// of the generator: same result and same outputs consumed.
TEST(IndexPermutation, ShuffleMakesExactlyNMinusOneDraws) {
  // n = 0 and n = 1 must make no draws, since the loop below never runs for them.
  for (int n : {0, 1, 2, 3, 10, 257}) {
    seedGenerator(static_cast<std::uint32_t>(1000 + n));
    RandomEngine reference = globalGenerator;
    std::vector<int> expected(n);
    std::iota(expected.begin(), expected.end(), 0);
    // Forward Fisher-Yates: position i swaps with a uniform j in [i, n-1] for i up to n-2. That
    // gives n-1 draws; for n = 3 they come from [0,2] and then [1,2].
    for (int i = 0; i + 1 < n; ++i) {
      const int j = boost::random::uniform_int_distribution<int>(i, n - 1)(reference);
      std::swap(expected[i], expected[j]);
    }

    DataStructures::IndexPermutation perm(n);
    perm.shuffle();
    EXPECT_TRUE(globalGenerator == reference) << n;
    // permutation() holds the shuffled order, while identity() must stay 0..n-1.
    EXPECT_EQ(std::vector<int>(perm.permutation(), perm.permutation() + n), expected) << n;
    for (int i = 0; i < n; ++i) EXPECT_EQ(perm.identity()[i], i);
  }
}

TEST(RandomSubset, DrawIsPartialFisherYatesDeliveredAscending) {
  struct Case {
    int n, k;
  };
  const Case cases[] = {{1, 1}, {2, 1}, {2, 2}, {5, 3}, {5, 5}, {100, 7}, {300, 300}};
  for (const Case& c : cases) {
    seedGenerator(static_cast<std::uint32_t>(c.n * 31 + c.k));
    RandomEngine reference = globalGenerator;
    std::vector<int> pool(c.n);
    std::iota(pool.begin(), pool.end(), 0);
    std::vector<int> expected;
    for (int i = 0; i < c.k; ++i) {
      // At the last index the range has one value, so no draw is made; the reference skips it so
      // both sides use the same outputs.
      const int j = i < c.n - 1 ? boost::random::uniform_int_distribution<int>(i, c.n - 1)(reference) : i;
      std::swap(pool[i], pool[j]);
      expected.push_back(pool[i]);
    }
    // chosen() is expected in ascending order, so the drawn members are sorted before the
    // comparison.
    std::sort(expected.begin(), expected.end());

    DataStructures::RandomSubset subset(c.n, c.k);
    subset.draw();
    EXPECT_TRUE(globalGenerator == reference) << c.n << "/" << c.k;
    EXPECT_EQ(std::vector<int>(subset.chosen(), subset.chosen() + c.k), expected);
    std::vector<int> mask(c.n, 0);
    for (int v : expected) mask[v] = 1;
    // After a draw, pool() is a 0/1 mask that marks the chosen members.
    EXPECT_EQ(std::vector<int>(subset.pool(), subset.pool() + c.n), mask);
  }
}

TEST(RandomSubset, OneOfOneAndNoneOfNDrawNothing) {
  seedGenerator(3u);
  const RandomEngine before = globalGenerator;
  DataStructures::RandomSubset one(1, 1);
  one.draw();
  EXPECT_EQ(one.chosen()[0], 0);
  EXPECT_EQ(one.pool()[0], 1);

  DataStructures::RandomSubset none(4, 0);
  none.draw();
  // With k = 0 nothing is chosen, so the whole mask stays zero and no output is used.
  EXPECT_EQ(std::vector<int>(none.pool(), none.pool() + 4), std::vector<int>(4, 0));
  EXPECT_TRUE(globalGenerator == before);
}

TEST(RandomSubset, RepeatedDrawsStayDistinctAndCoverThePopulation) {
  seedGenerator(11u);
  DataStructures::RandomSubset subset(20, 6);
  std::vector<int> hits(20, 0);
  for (int round = 0; round < 200; ++round) {
    subset.draw();
    // A strictly ascending order also proves the six chosen members are distinct.
    for (int s = 1; s < 6; ++s) ASSERT_LT(subset.chosen()[s - 1], subset.chosen()[s]);
    for (int s = 0; s < 6; ++s) ++hits[subset.chosen()[s]];
  }
  // 200 rounds of 6 out of 20 must hit every member at least once.
  for (int h : hits) EXPECT_GT(h, 0);
}

// ---- sorting and selection over parallel arrays ----

struct Entries {
  std::vector<double> values;
  std::vector<int> ids;
};

// Values with many ties; ids are the original positions.
Entries randomEntries(int n, int distinct, std::uint32_t seed) {
  // A private engine builds the inputs, so making test data never moves the global generator.
  RandomEngine rng(seed);
  Entries e;
  for (int i = 0; i < n; ++i) {
    // The result is an integer in [0, distinct) shifted down by distinct / 2: distinct 4 gives
    // -2..1, and distinct 1 gives all zeros.
    e.values.push_back(static_cast<double>(rng() % static_cast<std::uint32_t>(distinct)) - distinct / 2);
    e.ids.push_back(i);
  }
  return e;
}

// Every id still carries its original value and every id appears once.
void expectIdsTravelled(const Entries& original, const Entries& now) {
  std::vector<int> ids = now.ids;
  // Sorted ids must equal 0..size-1, which proves they are a permutation.
  std::sort(ids.begin(), ids.end());
  std::vector<int> all(original.ids.size());
  std::iota(all.begin(), all.end(), 0);
  ASSERT_EQ(ids, all);
  for (std::size_t i = 0; i < now.ids.size(); ++i) {
    // Each place must hold the original value of its id, so values and ids moved together.
    ASSERT_EQ(now.values[i], original.values[now.ids[i]]) << i;
  }
}

TEST(InsertionSortByValue, IsStable) {
  std::vector<double> values = {2, 1, 2, 1};
  // Character codes are used as ids so the expected order reads as the input labels.
  std::vector<int> ids = {'a', 'b', 'c', 'd'};
  Tarvik_Impl::insertionSortByValue(4, values.data(), ids.data());
  EXPECT_EQ(values, (std::vector<double>{1, 1, 2, 2}));
  // Equal values keep their input order: b before d and a before c.
  EXPECT_EQ(ids, (std::vector<int>{'b', 'd', 'a', 'c'}));

  std::vector<double> one = {3};
  std::vector<int> oneId = {7};
  Tarvik_Impl::insertionSortByValue(1, one.data(), oneId.data());
  // Lengths 0 and 1 must leave the data untouched.
  Tarvik_Impl::insertionSortByValue(0, one.data(), oneId.data());
  EXPECT_EQ(one[0], 3);
  EXPECT_EQ(oneId[0], 7);
}

TEST(PartitionByValue, LomutoAroundTheLastEntry) {
  std::vector<double> values = {5, 1, 4, 3};
  std::vector<int> ids = {0, 1, 2, 3};
  // The pivot is the last value, 3. Only 1 is smaller and moves to the front, giving {1,5,4,3};
  // the pivot then swaps into index 1, which is returned.
  EXPECT_EQ(Tarvik_Impl::partitionByValue(values.data(), 0, 3, ids.data()), 1);
  EXPECT_EQ(values, (std::vector<double>{1, 3, 4, 5}));
  EXPECT_EQ(ids, (std::vector<int>{1, 3, 2, 0}));

  // Equal entries stay right of the pivot.
  std::vector<double> equal = {2, 2, 1, 2};
  std::vector<int> equalIds = {0, 1, 2, 3};
  // Only 1 is below the pivot 2, so the pivot lands at index 1 and the other 2s stay to its right.
  EXPECT_EQ(Tarvik_Impl::partitionByValue(equal.data(), 0, 3, equalIds.data()), 1);
  EXPECT_EQ(equal, (std::vector<double>{1, 2, 2, 2}));
}

TEST(QuickSortByValue, AgreesWithStdSortAndLeavesTheRestAlone) {
  seedGenerator(4u);
  int trial = 0;
  // 11, 12 and 13 sit around the point where partitioning gives way to insertion sort.
  for (int n : {0, 1, 2, 11, 12, 13, 40, 500, 5000}) {
    for (int distinct : {1, 3, 1000000}) {
      const Entries original = randomEntries(n + 4, distinct, static_cast<std::uint32_t>(++trial));
      Entries e = original;
      // Sort only [2, n + 1]; two guard entries on each side.
      Tarvik_Impl::quickSortByValue(e.values.data(), 2, n + 1, e.ids.data());
      std::vector<double> expected(original.values.begin() + 2, original.values.begin() + 2 + n);
      std::sort(expected.begin(), expected.end());
      ASSERT_EQ(std::vector<double>(e.values.begin() + 2, e.values.begin() + 2 + n), expected)
          << n << " " << distinct;
      // Indices 0, 1, n+2 and n+3 are the guards and must keep their own ids.
      for (int g : {0, 1, n + 2, n + 3}) ASSERT_EQ(e.ids[g], g);
      expectIdsTravelled(original, e);
    }
  }
}

TEST(QuickSortByValue, OnlyRangesOfTwelveOrMoreArePartitioned) {
  for (int n : {11, 12}) {
    Entries e = randomEntries(n, 100, 8u);
    seedGenerator(1u);
    const RandomEngine before = globalGenerator;
    Tarvik_Impl::quickSortByValue(e.values.data(), 0, n - 1, e.ids.data());
    EXPECT_TRUE(std::is_sorted(e.values.begin(), e.values.end()));
    // For n = 11, hi - lo is 10, so insertion sort alone runs and nothing is drawn; for n = 12, hi
    // - lo is 11 and a pivot must be drawn.
    EXPECT_EQ(globalGenerator == before, n == 11) << n;
  }
}

TEST(SelectSmallest, LeadingPositionsHoldTheLeastValuesInOrder) {
  seedGenerator(6u);
  int trial = 0;
  for (int n : {1, 5, 11, 12, 30, 400}) {
    for (int distinct : {2, 7, 1000000}) {
      // k from lo (nothing to do) through both branches to hi + 1 (sort all).
      for (int need : {0, 1, 2, 9, 10, 11, 25, n - 1, n}) {
        // Values of need above n, such as 9 when n is 5, have no valid k and are skipped.
        if (need < 0 || need > n) continue;
        const Entries original = randomEntries(n + 2, distinct, static_cast<std::uint32_t>(++trial));
        Entries e = original;
        // k is an absolute index: positions lo..k-1 must end up holding the need least values.
        const int lo = 1, hi = n, k = lo + need;
        Tarvik_Impl::selectSmallest(e.values.data(), lo, hi, e.ids.data(), k);
        std::vector<double> sorted(original.values.begin() + lo, original.values.begin() + hi + 1);
        std::sort(sorted.begin(), sorted.end());
        for (int t = 0; t < need; ++t) {
          ASSERT_EQ(e.values[lo + t], sorted[t]) << n << " need " << need << " t " << t;
        }
        std::vector<double> range(e.values.begin() + lo, e.values.begin() + hi + 1);
        std::sort(range.begin(), range.end());
        // Whatever else moved, the range must still hold exactly its original values.
        ASSERT_EQ(range, sorted);
        ASSERT_EQ(e.ids[0], 0);
        // Indices 0 and n+1 lie outside [lo, hi] and must not move.
        ASSERT_EQ(e.ids[n + 1], n + 1);
        expectIdsTravelled(original, e);
      }
    }
  }
}

TEST(SelectSmallest, SelectionPicksTheFirstOfEqualLeastValues) {
  std::vector<double> values = {2, 1, 3, 1};
  std::vector<int> ids = {0, 1, 2, 3};
  // With k = 1 the selection scan uses a strict <, so the 1 at index 1 wins over the equal 1 at
  // index 3.
  Tarvik_Impl::selectSmallest(values.data(), 0, 3, ids.data(), 1);
  EXPECT_EQ(values[0], 1);
  EXPECT_EQ(ids[0], 1);
}

TEST(SelectKth, ReturnsEveryRankWithItsId) {
  seedGenerator(12u);
  int trial = 0;
  for (int n : {1, 2, 12, 100, 1000}) {
    for (int distinct : {1, 4, 1000000}) {
      const Entries original = randomEntries(n, distinct, static_cast<std::uint32_t>(++trial));
      std::vector<double> sorted = original.values;
      std::sort(sorted.begin(), sorted.end());
      // The step tests about 37 ranks per size; for n = 1000 the step is 27.
      const int step = std::max(1, n / 37);
      for (int k = 0; k < n; k += step) {
        Entries e = original;
        int id = -1;
        const double v = Tarvik_Impl::selectKth(e.values.data(), n - 1, k, e.ids.data(), id);
        ASSERT_EQ(v, sorted[k]) << n << " k " << k;
        // outId must name an entry whose original value is the returned one.
        ASSERT_EQ(original.values[id], v);
        expectIdsTravelled(original, e);
      }
    }
  }
}

TEST(SelectKth, SingleEntryDrawsNothing) {
  double value = 4.5;
  int id = 9, out = -1;
  seedGenerator(2u);
  const RandomEngine before = globalGenerator;
  // With hi = 0, lo equals hi, so the pivot is lo itself and no draw is made.
  EXPECT_EQ(Tarvik_Impl::selectKth(&value, 0, 0, &id, out), 4.5);
  EXPECT_EQ(out, 9);
  EXPECT_TRUE(globalGenerator == before);
}

// The plain scheme the helpers must match entry for entry and draw for draw:
// every pivot scans its whole range, equal keys included.
namespace plain {

void quickSort(double* values, int lo, int hi, int* ids) {
  // Same cutoff as the helpers: ranges of at most 11 entries are left to insertion sort.
  while (hi - lo > 10) {
    // The random pivot is moved to hi because partitionByValue pivots on the last entry.
    const int p = uniformInt(lo, hi);
    std::swap(values[p], values[hi]);
    std::swap(ids[p], ids[hi]);
    const int m = Tarvik_Impl::partitionByValue(values, lo, hi, ids);
    // Recurses on the left part and loops on the right part.
    quickSort(values, lo, m - 1, ids);
    lo = m + 1;
  }
  // The count is never negative: m lies in [lo, hi], so every subrange has hi >= lo - 1.
  Tarvik_Impl::insertionSortByValue(hi - lo + 1, values + lo, ids + lo);
}

void selectSmallest(double* values, int lo, int hi, int* ids, int k) {
  for (;;) {
    const int need = k - lo;
    if (need <= 0) return;
    if (need <= 9) {
      // At most hi - lo positions are selected, since once the rest is placed the last entry of
      // the range is already the largest.
      for (int pos = lo; pos < lo + std::min(need, hi - lo); ++pos) {
        int least = pos;
        for (int i = pos + 1; i <= hi; ++i) {
          if (values[i] < values[least]) least = i;
        }
        std::swap(values[pos], values[least]);
        std::swap(ids[pos], ids[least]);
      }
      return;
    }
    // Once need reaches 10, a range of at most 11 entries is sorted whole.
    if (hi - lo <= 10) {
      Tarvik_Impl::insertionSortByValue(hi - lo + 1, values + lo, ids + lo);
      return;
    }
    const int p = uniformInt(lo, hi);
    std::swap(values[p], values[hi]);
    std::swap(ids[p], ids[hi]);
    const int m = Tarvik_Impl::partitionByValue(values, lo, hi, ids);
    // If m >= k, every needed position lies in the left part just handled. Otherwise that left
    // part is wholly needed and sorted, and the loop goes on right of the pivot.
    selectSmallest(values, lo, m - 1, ids, k);
    if (m >= k) return;
    lo = m + 1;
  }
}

double selectKth(double* values, int hi, int k, int* ids, int& outId) {
  int lo = 0;
  for (;;) {
    // A range of one entry uses no draw.
    const int p = lo < hi ? uniformInt(lo, hi) : lo;
    std::swap(values[p], values[hi]);
    std::swap(ids[p], ids[hi]);
    const int m = Tarvik_Impl::partitionByValue(values, lo, hi, ids);
    // Only the side that holds rank k is kept; the loop stops once a pivot lands exactly at k.
    if (k < m) {
      hi = m - 1;
    } else if (k > m) {
      lo = m + 1;
    } else {
      break;
    }
  }
  outId = ids[k];
  return values[k];
}

}  // namespace plain

// Inputs heavy in equal keys: all equal, two values, runs around a middle
// value, NaN mixed in, and distinct values for contrast.
std::vector<std::pair<const char*, Entries>> keyTables(int n) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<std::pair<const char*, Entries>> tables;
  auto add = [&](const char* name, auto valueAt) {
    Entries e;
    // Each table gets a private engine seeded by its index plus 17, so the tables differ, can be
    // rebuilt the same way, and leave the global generator alone.
    RandomEngine rng(static_cast<std::uint32_t>(tables.size() + 17));
    for (int i = 0; i < n; ++i) {
      e.values.push_back(valueAt(i, rng()));
      e.ids.push_back(i);
    }
    tables.emplace_back(name, std::move(e));
  };
  add("all equal", [](int, std::uint32_t) { return 3.0; });
  add("zero/one", [](int, std::uint32_t r) { return static_cast<double>(r % 2); });
  add("mostly one", [](int, std::uint32_t r) { return r % 50 == 0 ? 0.0 : 1.0; });
  add("three values", [](int, std::uint32_t r) { return static_cast<double>(r % 3); });
  // 0.0 and -0.0 compare equal but differ in sign bit, so sameEntries catches any helper that
  // places them differently from the plain scheme.
  add("signed zeros", [](int i, std::uint32_t) { return i % 2 ? 0.0 : -0.0; });
  add("middle run", [](int i, std::uint32_t r) { return i % 10 == 0 ? static_cast<double>(r % 1000) : 500.0; });
  // NaN fails every < test, so partitioning never moves it in front of a pivot.
  add("with NaN", [nan](int, std::uint32_t r) { return r % 7 == 0 ? nan : static_cast<double>(r % 2); });
  add("all NaN", [nan](int, std::uint32_t) { return nan; });
  add("distinct", [](int, std::uint32_t r) { return static_cast<double>(r); });
  return tables;
}

bool sameEntries(const Entries& a, const Entries& b) {
  if (a.ids != b.ids) return false;
  for (std::size_t i = 0; i < a.values.size(); ++i) {
    const double x = a.values[i], y = b.values[i];
    // x != x holds only for NaN, so two NaNs count as equal; the signbit test keeps 0.0 and -0.0
    // apart.
    if (!(x == y || (x != x && y != y)) || std::signbit(x) != std::signbit(y)) return false;
  }
  return true;
}

// Same entries in the same places and the same generator outputs consumed as
// the plain scheme, on every kind of input.
TEST(EqualKeys, HelpersMatchThePlainSchemeEntryForEntry) {
  for (int n : {12, 40, 3000}) {
    for (const auto& [name, original] : keyTables(n)) {
      for (std::uint32_t seed : {1u, 2u, 3u}) {
        Entries mine = original, theirs = original;
        seedGenerator(seed);
        Tarvik_Impl::quickSortByValue(mine.values.data(), 0, n - 1, mine.ids.data());
        // The engine state is saved after the helper; equality after the plain run proves the same
        // number of draws.
        const RandomEngine after = globalGenerator;
        seedGenerator(seed);
        plain::quickSort(theirs.values.data(), 0, n - 1, theirs.ids.data());
        ASSERT_TRUE(sameEntries(mine, theirs)) << name << " sort n " << n;
        ASSERT_TRUE(after == globalGenerator) << name << " sort n " << n;

        // k covers nothing to do (0), the selection limit (9), the first partitioned case (10), a
        // middle rank, the last rank and sorting everything (n).
        for (int k : {0, 1, 9, 10, n / 2, n - 1, n}) {
          // The comma operator runs both resets before the next call.
          mine = original, theirs = original;
          seedGenerator(seed);
          Tarvik_Impl::selectSmallest(mine.values.data(), 0, n - 1, mine.ids.data(), k);
          const RandomEngine afterSmallest = globalGenerator;
          seedGenerator(seed);
          plain::selectSmallest(theirs.values.data(), 0, n - 1, theirs.ids.data(), k);
          ASSERT_TRUE(sameEntries(mine, theirs)) << name << " smallest n " << n << " k " << k;
          ASSERT_TRUE(afterSmallest == globalGenerator) << name << " smallest n " << n << " k " << k;
          // k == n is past the last rank that selectKth can return, since hi is n - 1.
          if (k == n) continue;

          mine = original, theirs = original;
          int myId = -1, theirId = -2;
          seedGenerator(seed);
          const double v = Tarvik_Impl::selectKth(mine.values.data(), n - 1, k, mine.ids.data(), myId);
          const RandomEngine afterKth = globalGenerator;
          seedGenerator(seed);
          const double w = plain::selectKth(theirs.values.data(), n - 1, k, theirs.ids.data(), theirId);
          ASSERT_TRUE(sameEntries(mine, theirs)) << name << " kth n " << n << " k " << k;
          ASSERT_TRUE(afterKth == globalGenerator) << name << " kth n " << n << " k " << k;
          ASSERT_EQ(myId, theirId) << name << " kth n " << n << " k " << k;
          // The two values must be equal, or both NaN.
          ASSERT_TRUE(v == w || (v != v && w != w)) << name;
        }
      }
    }
  }
}

// The plain scheme scans a whole range for every pivot of an equal-key run,
// about n^2 / 2 entries; the helpers must stay linear in n here.
TEST(EqualKeys, PartitionWorkStaysLinear) {
  const int n = 20000;
  for (const auto& [name, original] : keyTables(n)) {
    // Only the tables dominated by repeated keys are held to the linear bound.
    if (std::string(name) == "distinct" || std::string(name) == "middle run") continue;
    // Each run starts from a fresh copy and the same seed, so the measurements do not affect each
    // other.
    const auto scanned = [&](auto run) {
      Entries e = original;
      seedGenerator(5u);
      // partitionedEntries counts entries scanned while partitioning; the difference across the
      // call is the work done.
      const std::uint64_t before = Tarvik_Impl::detail::partitionedEntries;
      run(e);
      return Tarvik_Impl::detail::partitionedEntries - before;
    };
    // 5n is 100000 entries, against about 2 * 10^8 for the plain scheme on a run of 20000 equal
    // keys.
    const std::uint64_t bound = 5u * static_cast<std::uint64_t>(n);
    EXPECT_LE(scanned([&](Entries& e) { Tarvik_Impl::quickSortByValue(e.values.data(), 0, n - 1, e.ids.data()); }),
              bound)
        << name;
    EXPECT_LE(scanned([&](Entries& e) { Tarvik_Impl::selectSmallest(e.values.data(), 0, n - 1, e.ids.data(), n / 2); }),
              bound)
        << name;
    int id = -1;
    for (int k : {0, n / 2, n - 1}) {
      EXPECT_LE(scanned([&](Entries& e) { Tarvik_Impl::selectKth(e.values.data(), n - 1, k, e.ids.data(), id); }),
                bound)
          << name << " k " << k;
    }
  }
}

// The run of outputs at most a bound, against a plain count over the block:
// bounds that stop it at once, somewhere inside, or never; from positions
// and up to limits that cut blocks of 32, 16 and 4 at every offset.
TEST(GlobalGenerator, LeadingAtMostCountsTheRunOfSmallOutputs) {
  for (std::uint32_t seed : {3u, 12177u}) {
    // Bound 0 stops almost at once, 0xFFFFFFFF never stops, and the others stop somewhere inside
    // the block.
    for (const std::uint32_t bound : {0u, 0x7FFFFFFFu, 0xF0000000u, 0xFFFF0000u, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
      RandomEngine g(seed);
      for (int step = 0; step < 60; ++step) {
        int available = 0;
        const std::uint32_t* block = g.pending(available);
        // The limit runs from 1 to 700 in steps of 37 modulo 700: step 0 gives 1, step 1 gives 38,
        // and step 20 gives 40.
        const int limit = 1 + (step * 37) % 700;
        int expected = 0;
        while (expected < std::min(available, limit) && block[expected] <= bound) ++expected;
        // The count ends at the first output above the bound, at the limit or at the end of the
        // block, whichever comes first.
        ASSERT_EQ(g.leadingAtMost(bound, limit), expected) << seed << " bound " << bound << " step " << step;
        // Taking between 1 and 41 outputs moves the start of the block through many offsets.
        g.take(std::min(available, 1 + step % 41));
      }
    }
  }
}

}  // namespace

