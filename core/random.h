// The process-wide random source and the order-statistics helpers built on it.
//
// Every random decision of the model and the search draws from one 32-bit
// Mersenne Twister, so a run is reproducible from its seed alone; the way the
// draws below consume generator outputs is part of that contract.
#pragma once

#include <cstdint>

#include <boost/random/mersenne_twister.hpp>

namespace Tarvik_Impl {

using RandomEngine = boost::random::mt19937;

// The process-wide generator, seeded with 5489 before first use.
//
// An inline variable has partially-ordered initialisation: it is initialised
// before any ordinary static defined after this header in the same
// translation unit, so static initialisers elsewhere may already draw from it.
// Access is a plain global (no guard on the hot path). globalGenerator()
// yields one raw 32-bit output.
inline RandomEngine globalGenerator{5489u};

// Reseeds exactly as mt19937::seed(seed); nothing else is drawn or changed.
void seedGenerator(std::uint32_t seed);

namespace detail {

// Uniform on [0, range] (range taken as unsigned): one output divided by a
// bucket size, results above the range rejected. Range 0 draws nothing.
inline std::uint32_t drawUpTo(std::uint32_t range) {
  constexpr std::uint32_t outputMax = 0xFFFFFFFFu;
  if (range == 0) return 0;
  if (range == outputMax) return static_cast<std::uint32_t>(globalGenerator());
  const std::uint32_t buckets = range + 1;
  std::uint32_t bucket = outputMax / buckets;
  if (outputMax % buckets == range) ++bucket;
  for (;;) {
    const std::uint32_t v = static_cast<std::uint32_t>(globalGenerator()) / bucket;
    if (v <= range) return v;
  }
}

}  // namespace detail

// Uniform on [0, n]. n = -1 (all bits set) returns one raw output as an int.
inline int uniformInt(int n) {
  return static_cast<int>(detail::drawUpTo(static_cast<std::uint32_t>(n)));
}

// Uniform on [a, b] for a <= b, in 32-bit wrap-around arithmetic; a == b
// draws nothing.
inline int uniformInt(int a, int b) {
  const std::uint32_t range = static_cast<std::uint32_t>(b) - static_cast<std::uint32_t>(a);
  return static_cast<int>(static_cast<std::uint32_t>(a) + detail::drawUpTo(range));
}

// Uniform double in [0, 1): one raw output times 2^-32 (0 possible, 1 not).
inline double uniformReal() {
  return static_cast<double>(static_cast<std::uint32_t>(globalGenerator())) * 0x1p-32;
}

// Functions over parallel arrays: values[i] and ids[i] always move together.
// Pivots are drawn from the process-wide generator.

// Stable sort of the first count entries by ascending value.
void insertionSortByValue(int count, double* values, int* ids);

// Lomuto partition of values[lo..hi] around values[hi]; returns the pivot's
// final position. Entries equal to the pivot end on its right.
int partitionByValue(double* values, int lo, int hi, int* ids);

// Sorts values[lo..hi] ascending.
void quickSortByValue(double* values, int lo, int hi, int* ids);

// Puts the k - lo least values of values[lo..hi] at lo..k-1 in ascending
// order; the rest of the range holds the other values in no order.
// Requires lo <= k <= hi + 1.
void selectSmallest(double* values, int lo, int hi, int* ids, int k);

// The value of rank k (0 = least) among values[0..hi]; its id goes to outId.
// Reorders both arrays. Requires 0 <= k <= hi.
double selectKth(double* values, int hi, int k, int* ids, int& outId);

}  // namespace Tarvik_Impl
