#include "core/random.h"

#include <algorithm>
#include <iterator>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define TARVIK_AVX2_REFILL 1
#endif

#include "core/containers.h"
#include "core/processor.h"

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

#if defined(__SSE2__)

namespace {

// Four words of the twist at once: word j from j, j + 1 and the far word.
inline __m128i twisted4(__m128i far, __m128i word, __m128i next) {
  const __m128i y = _mm_or_si128(_mm_and_si128(word, _mm_set1_epi32(static_cast<int>(upperMask))),
                                 _mm_and_si128(next, _mm_set1_epi32(static_cast<int>(lowerMask))));
  const __m128i odd = _mm_cmpeq_epi32(_mm_and_si128(next, _mm_set1_epi32(1)), _mm_set1_epi32(1));
  return _mm_xor_si128(_mm_xor_si128(far, _mm_srli_epi32(y, 1)),
                       _mm_and_si128(odd, _mm_set1_epi32(static_cast<int>(matrixA))));
}

inline __m128i tempered4(__m128i z) {
  z = _mm_xor_si128(z, _mm_srli_epi32(z, 11));
  z = _mm_xor_si128(z, _mm_and_si128(_mm_slli_epi32(z, 7), _mm_set1_epi32(static_cast<int>(0x9D2C5680u))));
  z = _mm_xor_si128(z, _mm_and_si128(_mm_slli_epi32(z, 15), _mm_set1_epi32(static_cast<int>(0xEFC60000u))));
  return _mm_xor_si128(z, _mm_srli_epi32(z, 18));
}

inline __m128i load4(const std::uint32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store4(std::uint32_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

}  // namespace

#endif

#if defined(TARVIK_AVX2_REFILL)

namespace {

// The refill below, eight words at a time, on processors that have AVX2.
#define TARVIK_AVX2 __attribute__((target("avx2")))

TARVIK_AVX2 inline __m256i load8(const std::uint32_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

TARVIK_AVX2 inline void store8(std::uint32_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

TARVIK_AVX2 inline __m256i twisted8(__m256i far, __m256i word, __m256i next) {
  const __m256i y = _mm256_or_si256(_mm256_and_si256(word, _mm256_set1_epi32(static_cast<int>(upperMask))),
                                    _mm256_and_si256(next, _mm256_set1_epi32(static_cast<int>(lowerMask))));
  const __m256i odd = _mm256_cmpeq_epi32(_mm256_and_si256(next, _mm256_set1_epi32(1)), _mm256_set1_epi32(1));
  return _mm256_xor_si256(_mm256_xor_si256(far, _mm256_srli_epi32(y, 1)),
                          _mm256_and_si256(odd, _mm256_set1_epi32(static_cast<int>(matrixA))));
}

TARVIK_AVX2 inline __m256i tempered8(__m256i z) {
  z = _mm256_xor_si256(z, _mm256_srli_epi32(z, 11));
  z = _mm256_xor_si256(z, _mm256_and_si256(_mm256_slli_epi32(z, 7), _mm256_set1_epi32(static_cast<int>(0x9D2C5680u))));
  z = _mm256_xor_si256(z, _mm256_and_si256(_mm256_slli_epi32(z, 15), _mm256_set1_epi32(static_cast<int>(0xEFC60000u))));
  return _mm256_xor_si256(z, _mm256_srli_epi32(z, 18));
}

TARVIK_AVX2 void refillEight(std::uint32_t* x, std::uint32_t* out) {
  constexpr int n = Mt19937::stateSize;
  constexpr int m = middleWord;
  int j = 0;
  for (; j + 8 <= n - m; j += 8) store8(x + j, twisted8(load8(x + j + m), load8(x + j), load8(x + j + 1)));
  for (; j < n - m; ++j) x[j] = twisted(x[j + m], x[j], x[j + 1]);
  for (; j + 8 <= n - 1; j += 8) store8(x + j, twisted8(load8(x + j - (n - m)), load8(x + j), load8(x + j + 1)));
  for (; j < n - 1; ++j) x[j] = twisted(x[j - (n - m)], x[j], x[j + 1]);
  x[n - 1] = twisted(x[m - 1], x[n - 1], x[0]);
  for (j = 0; j + 8 <= n; j += 8) store8(out + j, tempered8(load8(x + j)));
  for (; j < n; ++j) out[j] = tempered(x[j]);
}

// How far from k the outputs stay at most `bound`, in whole blocks of 32.
TARVIK_AVX2 int atMostBlocksEnd(const std::uint32_t* out, std::uint32_t bound, int k, int count) {
  const __m256i top = _mm256_set1_epi32(static_cast<int>(bound));
  for (; k + 32 <= count; k += 32) {
    // The largest of the 32, unsigned, against the bound.
    const __m256i largest = _mm256_max_epu32(_mm256_max_epu32(load8(out + k), load8(out + k + 8)),
                                             _mm256_max_epu32(load8(out + k + 16), load8(out + k + 24)));
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_max_epu32(largest, top), top)) != -1) break;
  }
  return k;
}

#undef TARVIK_AVX2

}  // namespace

#endif

// The twist in place: word j reads j + 1 (not yet renewed) and the far word
// (j + 397, not yet renewed, or j - 227, already renewed). Four (or eight)
// words at a time keep both reads on the right side of the writes.
void Mt19937::refill() {
  constexpr int n = stateSize;
  constexpr int m = middleWord;
  std::uint32_t* x = state_;
#if defined(TARVIK_AVX2_REFILL)
  if (avx2Available()) {
    refillEight(x, output_);
    next_ = 0;
    return;
  }
#endif
  int j = 0;
#if defined(__SSE2__)
  for (; j + 4 <= n - m; j += 4) store4(x + j, twisted4(load4(x + j + m), load4(x + j), load4(x + j + 1)));
#endif
  for (; j < n - m; ++j) x[j] = twisted(x[j + m], x[j], x[j + 1]);
#if defined(__SSE2__)
  for (; j + 4 <= n - 1; j += 4) store4(x + j, twisted4(load4(x + j - (n - m)), load4(x + j), load4(x + j + 1)));
#endif
  for (; j < n - 1; ++j) x[j] = twisted(x[j - (n - m)], x[j], x[j + 1]);
  x[n - 1] = twisted(x[m - 1], x[n - 1], x[0]);
  j = 0;
#if defined(__SSE2__)
  for (; j + 4 <= n; j += 4) store4(output_ + j, tempered4(load4(x + j)));
#endif
  for (; j < n; ++j) output_[j] = tempered(x[j]);
  next_ = 0;
}

int Mt19937::leadingAtMost(std::uint32_t bound, int limit) {
  int available;
  const std::uint32_t* out = pending(available);
  const int count = std::min(available, limit);
  int k = 0;
#if defined(TARVIK_AVX2_REFILL)
  if (avx2Available()) k = atMostBlocksEnd(out, bound, k, count);
#endif
#if defined(__SSE2__)
  // Unsigned comparison through the signed one, with the sign bit flipped.
  const __m128i flip = _mm_set1_epi32(static_cast<int>(0x80000000u));
  const __m128i top = _mm_set1_epi32(static_cast<int>(bound ^ 0x80000000u));
  for (; k + 16 <= count; k += 16) {
    const auto above = [&](int at) { return _mm_cmpgt_epi32(_mm_xor_si128(load4(out + at), flip), top); };
    const __m128i any = _mm_or_si128(_mm_or_si128(above(k), above(k + 4)), _mm_or_si128(above(k + 8), above(k + 12)));
    if (_mm_movemask_epi8(any) != 0) break;
  }
#endif
  while (k < count && out[k] <= bound) ++k;
  return k;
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

// The Lomuto partition, also counting the other entries equal to the pivot
// (they all end right of it).
inline int partitionCounting(double* values, int lo, int hi, int* ids, int& equal) {
  detail::partitionedEntries += static_cast<std::uint64_t>(hi - lo + 1);
  const double pivot = values[hi];
  int s = lo;
  int same = 0;
  for (int i = lo; i < hi; ++i) {
    const double v = values[i];
    if (v < pivot) {
      swapEntries(values, ids, i, s++);
    } else if (v == pivot) {
      ++same;
    }
  }
  swapEntries(values, ids, s, hi);
  equal = same;
  return s;
}

// The least non-NaN value of a range and how many entries hold it; count 0
// when not known.
struct LeastRun {
  double value = 0;
  int count = 0;
};

// partitionByValue with the pivot already at hi, given what is known of the
// range's least value. When nothing can be less than the pivot (it is NaN, or
// it is the known least value) the scan would only exchange lo and hi, so
// only that is done: a run of equal keys costs constant work per pivot
// instead of a scan, and the entries end exactly where the scan puts them.
// On return `least` describes the part right of the pivot, `leftLeast` the
// part left of it.
int partitionKnowingLeast(double* values, int lo, int hi, int* ids, LeastRun& least, LeastRun& leftLeast) {
  const double pivot = values[hi];
  leftLeast = LeastRun{};
  if (pivot != pivot || (least.count > 0 && pivot == least.value)) {
    swapEntries(values, ids, lo, hi);
    if (pivot == pivot) --least.count;
    return lo;
  }
  // The pivot is above a known least value, so all of its entries go left.
  leftLeast = least;
  int equal = 0;
  const int m = partitionCounting(values, lo, hi, ids, equal);
  least = equal > 0 ? LeastRun{pivot, equal} : LeastRun{};
  return m;
}

// Random pivot moved to hi, then the partition: one draw per range.
inline int partitionAtRandomPivot(double* values, int lo, int hi, int* ids, LeastRun& least, LeastRun& leftLeast) {
  swapEntries(values, ids, uniformInt(lo, hi), hi);
  return partitionKnowingLeast(values, lo, hi, ids, least, leftLeast);
}

void quickSortKnowingLeast(double* values, int lo, int hi, int* ids, LeastRun least) {
  // Recurse into the left part, loop on the right one; short ranges are
  // finished by insertion.
  while (hi - lo > 10) {
    LeastRun leftLeast;
    const int m = partitionAtRandomPivot(values, lo, hi, ids, least, leftLeast);
    quickSortKnowingLeast(values, lo, m - 1, ids, leftLeast);
    lo = m + 1;
  }
  insertionSortByValue(hi - lo + 1, values + lo, ids + lo);
}

void selectSmallestKnowingLeast(double* values, int lo, int hi, int* ids, int k, LeastRun least) {
  for (;;) {
    const int need = k - lo;
    if (need <= 0) return;
    if (need <= 9) {
      // A few leading positions: plain selection, first of equal least wins.
      const int end = lo + std::min(need, hi - lo);
      for (int pos = lo; pos < end; ++pos) {
        int best = pos;
        for (int i = pos + 1; i <= hi; ++i) {
          if (values[i] < values[best]) best = i;
        }
        swapEntries(values, ids, pos, best);
      }
      return;
    }
    if (hi - lo <= 10) {
      insertionSortByValue(hi - lo + 1, values + lo, ids + lo);
      return;
    }
    LeastRun leftLeast;
    const int m = partitionAtRandomPivot(values, lo, hi, ids, least, leftLeast);
    selectSmallestKnowingLeast(values, lo, m - 1, ids, k, leftLeast);
    if (m >= k) return;
    lo = m + 1;
  }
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
  int equal = 0;
  return partitionCounting(values, lo, hi, ids, equal);
}

void quickSortByValue(double* values, int lo, int hi, int* ids) {
  quickSortKnowingLeast(values, lo, hi, ids, LeastRun{});
}

void selectSmallest(double* values, int lo, int hi, int* ids, int k) {
  selectSmallestKnowingLeast(values, lo, hi, ids, k, LeastRun{});
}

double selectKth(double* values, int hi, int k, int* ids, int& outId) {
  int lo = 0;
  LeastRun least;
  for (;;) {
    const int p = lo < hi ? uniformInt(lo, hi) : lo;
    swapEntries(values, ids, p, hi);
    LeastRun leftLeast;
    const int m = partitionKnowingLeast(values, lo, hi, ids, least, leftLeast);
    if (m == k) {
      outId = ids[k];
      return values[k];
    }
    if (k > m) {
      lo = m + 1;
    } else {
      hi = m - 1;
      least = leftLeast;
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
