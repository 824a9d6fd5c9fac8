#include <gtest/gtest.h>

#include <cfloat>
#include <xmmintrin.h>

#include "core/globals.h"

// Flush-to-zero and denormals-are-zero: a denormal result becomes 0, and a
// denormal operand is read as 0.
TEST(Startup, FloatingPointModeFlushesDenormals) {
  unsigned int saved = _mm_getcsr();
  Tarvik_Impl::setFloatingPointMode();
  volatile double tiny = DBL_MIN;
  volatile double half = tiny / 2.0;
  EXPECT_EQ(half, 0.0);
  _mm_setcsr(saved);
  volatile double denormal = DBL_MIN / 4.0;
  ASSERT_NE(denormal, 0.0);
  Tarvik_Impl::setFloatingPointMode();
  volatile double doubled = denormal * 2.0;
  EXPECT_EQ(doubled, 0.0);
  _mm_setcsr(saved);
}

// Read before main runs: later tests in this process take ids.
const std::uint32_t environmentIdAtLoad = Tarvik_Impl::nextEnvironmentId.load();
const std::uint32_t searchNumberAtLoad = Tarvik_Impl::nextSearchNumber.load();

TEST(Startup, CountersStartAtOne) {
  EXPECT_EQ(environmentIdAtLoad, 1u);
  EXPECT_EQ(searchNumberAtLoad, 1u);
}
