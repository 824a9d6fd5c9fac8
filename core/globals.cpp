/*
 * Defines the two process-wide counters, both starting at 1, and sets flush-to-zero and
 * denormals-are-zero for the calling thread only.
 */
#include "core/globals.h"

#include <xmmintrin.h>
#include <pmmintrin.h>

namespace Tarvik_Impl {

std::atomic<std::uint32_t> nextEnvironmentId{1};
std::atomic<std::uint32_t> nextSearchNumber{1};

void setFloatingPointMode() {
  _MM_SET_FLUSH_ZERO_MODE(_MM_FLUSH_ZERO_ON);
  _MM_SET_DENORMALS_ZERO_MODE(_MM_DENORMALS_ZERO_ON);
}

}  // namespace Tarvik_Impl
