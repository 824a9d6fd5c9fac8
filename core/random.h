// The process-wide random source and the order-statistics helpers built on it.
//
// Every random decision of the model and the search draws from one 32-bit
// Mersenne Twister, so a run is reproducible from its seed alone; the way the
// draws below consume generator outputs is part of that contract.
#pragma once

#include <cstdint>

namespace Tarvik_Impl {

// The 32-bit Mersenne Twister MT19937 of Matsumoto and Nishimura, seeded,
// stepped and tempered exactly as Boost.Random's mt19937 (the outputs of one
// seed are the same number for number). It tempers a whole block of 624
// outputs when it twists, so that a caller that consumes long runs of
// outputs can read them in place (pending / take) instead of one call each.
class Mt19937 {
 public:
  using result_type = std::uint32_t;
  static constexpr int stateSize = 624;

  explicit Mt19937(std::uint32_t value = 5489u) { seed(value); }

  // As mt19937::seed(value): the initialisation recurrence, the normalisation
  // of word 0 and the guard against an all-zero state; the next output
  // twists first.
  void seed(std::uint32_t value);

  static constexpr result_type min() { return 0u; }
  static constexpr result_type max() { return 0xFFFFFFFFu; }

  result_type operator()() {
    if (__builtin_expect(next_ == stateSize, 0)) refill();
    return output_[next_++];
  }

  // The next outputs, in order, as far as the current block holds them
  // (at least one); they are consumed only by take.
  const std::uint32_t* pending(int& count) {
    if (next_ == stateSize) refill();
    count = stateSize - next_;
    return output_ + next_;
  }
  // Consumes k outputs of pending(); k <= its count.
  void take(int k) { next_ += k; }
  // How many of the next outputs, up to `limit` and at least one when the
  // next output is at most `bound`, are at most `bound`; within the block
  // pending() shows, and consuming none.
  int leadingAtMost(std::uint32_t bound, int limit);

  // Equal when both will produce the same outputs from now on.
  friend bool operator==(const Mt19937& a, const Mt19937& b);
  friend bool operator!=(const Mt19937& a, const Mt19937& b) { return !(a == b); }

 private:
  // Twists the state and tempers the new block into output_.
  void refill();

  std::uint32_t state_[stateSize];
  std::uint32_t output_[stateSize];
  int next_ = stateSize;
};

using RandomEngine = Mt19937;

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

// The members in the order of a fresh DataStructures::IndexPermutation of
// their count, shuffled (the same draws): out[s] = members[perm[s]].
inline void shuffledMembers(const int* members, int count, int* out) {
  for (int s = 0; s < count; ++s) out[s] = s;
  for (int i = 0; i + 1 < count; ++i) {
    const int j = uniformInt(i, count - 1);
    if (j != i) {
      const int t = out[i];
      out[i] = out[j];
      out[j] = t;
    }
  }
  for (int s = 0; s < count; ++s) out[s] = members[out[s]];
}

// Functions over parallel arrays: values[i] and ids[i] always move together.
// Pivots are drawn from the process-wide generator. A pivot that nothing in
// its range is less than (a run of equal keys) is placed without a scan, so
// many equal keys cost linear work while draws and final order stay those of
// the plain Lomuto scheme.

namespace detail {
// Entries scanned by partitions so far; tests read it to bound the work.
inline std::uint64_t partitionedEntries = 0;
}  // namespace detail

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
