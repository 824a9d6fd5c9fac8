// Process-wide numeric tolerances and counters shared by values, terms and the search.
#pragma once

#include <atomic>
#include <cstdint>

namespace Tarvik_Impl {

// Equality, truth of a double, change detection, in-place division guard.
inline constexpr double epsilon = 1e-8;
// Ordering with a double; guards of quotient, reciprocal and square root.
inline constexpr double comparisonTolerance = 1e-7;

// Next environment id and next search-context number; both start at 1.
extern std::atomic<std::uint32_t> nextEnvironmentId;
extern std::atomic<std::uint32_t> nextSearchNumber;

// Flush-to-zero and denormals-are-zero for the calling thread (MXCSR).
void setFloatingPointMode();

}  // namespace Tarvik_Impl
