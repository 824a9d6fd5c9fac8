/*
 * Checks that the startup floating-point mode flushes denormal results and operands to zero,
 * restoring the saved MXCSR after each check, and that two global counters begin at one.
 */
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
  // Made under the restored mode, so the operand is truly denormal before the mode is set again.
  volatile double denormal = DBL_MIN / 4.0;
  ASSERT_NE(denormal, 0.0);
  Tarvik_Impl::setFloatingPointMode();
  volatile double doubled = denormal * 2.0;
  EXPECT_EQ(doubled, 0.0);
  _mm_setcsr(saved);
}

TEST(Startup, CountersStartAtOne) {
  EXPECT_EQ(Tarvik_Impl::nextEnvironmentId.load(), 1u);
  EXPECT_EQ(Tarvik_Impl::nextSearchNumber.load(), 1u);
}
