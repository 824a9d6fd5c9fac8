#include "core/random.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "core/containers.h"

namespace Tarvik_Impl {

// ---- Mt19937 ----

namespace {

constexpr int middleWord = 397;
constexpr std::uint32_t matrixA = 0x9908B0DFu;
constexpr std::uint32_t upperMask = 0x80000000u;
constexpr std::uint32_t lowerMask = 0x7FFFFFFFu;

inline std::uint32_t twisted(std::uint32_t far, std::uint32_t word, std::uint32_t next) {
  const std::uint32_t y = (word & upperMask) | (next & lowerMask);
  return far ^ (y >> 1) ^ ((next & 1u) * matrixA);
}

inline std::uint32_t tempered(std::uint32_t z) {
  z ^= z >> 11;
  z ^= (z << 7) & 0x9D2C5680u;
  z ^= (z << 15) & 0xEFC60000u;
  return z ^ (z >> 18);
}

}  // namespace

void Mt19937::seed(std::uint32_t value) {
  constexpr int n = stateSize;
  state_[0] = value;
  for (int i = 1; i < n; ++i)
    state_[i] = 1812433253u * (state_[i - 1] ^ (state_[i - 1] >> 30)) + static_cast<std::uint32_t>(i);
  // Word 0 takes the low bits that make the state consistent with a
  // previous twist; they never reach an output.
  std::uint32_t y0 = state_[middleWord - 1] ^ state_[n - 1];
  y0 = (y0 & 0x80000000u) ? ((y0 ^ matrixA) << 1) | 1u : y0 << 1;
  state_[0] = (state_[0] & upperMask) | (y0 & lowerMask);
  bool allZero = true;
  for (const std::uint32_t w : state_) allZero = allZero && w == 0u;
  if (allZero) state_[0] = upperMask;
  next_ = n;
}

void Mt19937::refill() {
  constexpr int n = stateSize;
  constexpr int m = middleWord;
  for (int j = 0; j < n - m; ++j) state_[j] = twisted(state_[j + m], state_[j], state_[j + 1]);
  for (int j = n - m; j < n - 1; ++j) state_[j] = twisted(state_[j - (n - m)], state_[j], state_[j + 1]);
  state_[n - 1] = twisted(state_[m - 1], state_[n - 1], state_[0]);
  for (int j = 0; j < n; ++j) output_[j] = tempered(state_[j]);
  next_ = 0;
}

bool operator==(const Mt19937& a, const Mt19937& b) {
  // A spent block and its refill are the same position in the sequence.
  Mt19937 x = a, y = b;
  if (x.next_ == Mt19937::stateSize) x.refill();
  if (y.next_ == Mt19937::stateSize) y.refill();
  return x.next_ == y.next_ && std::equal(std::begin(x.state_), std::end(x.state_), std::begin(y.state_));
}

void seedGenerator(std::uint32_t seed) { globalGenerator.seed(seed); }

namespace {

inline void swapEntries(double* values, int* ids, int i, int j) {
  std::swap(values[i], values[j]);
  std::swap(ids[i], ids[j]);
}

// Random pivot moved to hi, then a Lomuto partition: one draw per range.
inline int partitionAtRandomPivot(double* values, int lo, int hi, int* ids) {
  swapEntries(values, ids, uniformInt(lo, hi), hi);
  return partitionByValue(values, lo, hi, ids);
}

}  // namespace

void insertionSortByValue(int count, double* values, int* ids) {
  for (int i = 1; i < count; ++i) {
    const double value = values[i];
    const int id = ids[i];
    int j = i;
    for (; j > 0 && values[j - 1] > value; --j) {
      values[j] = values[j - 1];
      ids[j] = ids[j - 1];
    }
    values[j] = value;
    ids[j] = id;
  }
}

int partitionByValue(double* values, int lo, int hi, int* ids) {
  const double pivot = values[hi];
  int s = lo;
  for (int i = lo; i <= hi; ++i) {
    if (values[i] < pivot) swapEntries(values, ids, i, s++);
  }
  swapEntries(values, ids, s, hi);
  return s;
}

void quickSortByValue(double* values, int lo, int hi, int* ids) {
  // Recurse into the left part, loop on the right one; short ranges are
  // finished by insertion.
  while (hi - lo > 10) {
    const int m = partitionAtRandomPivot(values, lo, hi, ids);
    quickSortByValue(values, lo, m - 1, ids);
    lo = m + 1;
  }
  insertionSortByValue(hi - lo + 1, values + lo, ids + lo);
}

void selectSmallest(double* values, int lo, int hi, int* ids, int k) {
  for (;;) {
    const int need = k - lo;
    if (need <= 0) return;
    if (need <= 9) {
      // A few leading positions: plain selection, first of equal least wins.
      const int end = lo + std::min(need, hi - lo);
      for (int pos = lo; pos < end; ++pos) {
        int least = pos;
        for (int i = pos + 1; i <= hi; ++i) {
          if (values[i] < values[least]) least = i;
        }
        swapEntries(values, ids, pos, least);
      }
      return;
    }
    if (hi - lo <= 10) {
      insertionSortByValue(hi - lo + 1, values + lo, ids + lo);
      return;
    }
    const int m = partitionAtRandomPivot(values, lo, hi, ids);
    selectSmallest(values, lo, m - 1, ids, k);
    if (m >= k) return;
    lo = m + 1;
  }
}

double selectKth(double* values, int hi, int k, int* ids, int& outId) {
  int lo = 0;
  for (;;) {
    const int p = lo < hi ? uniformInt(lo, hi) : lo;
    swapEntries(values, ids, p, hi);
    const int m = partitionByValue(values, lo, hi, ids);
    if (m == k) {
      outId = ids[k];
      return values[k];
    }
    if (k > m) {
      lo = m + 1;
    } else {
      hi = m - 1;
    }
  }
}

}  // namespace Tarvik_Impl

namespace DataStructures {

void RandomSubset::draw() {
  const int n = populationSize_;
  const int k = drawCount_;
  int* pool = pool_.get();
  int* chosen = chosen_.get();
  // Partial Fisher-Yates: min(k, n - 1) draws in increasing i.
  for (int i = 0; i < n; ++i) pool[i] = i;
  for (int i = 0; i < k; ++i) {
    const int j = i < n - 1 ? Tarvik_Impl::uniformInt(i, n - 1) : i;
    std::swap(pool[i], pool[j]);
    chosen[i] = pool[i];
  }
  // Deliver in ascending order through the membership mask.
  for (int i = 0; i < n; ++i) pool[i] = 0;
  for (int s = 0; s < k; ++s) pool[chosen[s]] = 1;
  int next = 0;
  for (int i = 0; i < n && next < k; ++i) {
    if (pool[i] == 1) chosen[next++] = i;
  }
}

}  // namespace DataStructures
