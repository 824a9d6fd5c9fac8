#include "core/build_limits.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace Tarvik_Impl {

double memoryLimitBytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGE_SIZE);
  double limit = pages > 0 && pageSize > 0 ? static_cast<double>(pages) * static_cast<double>(pageSize) : 1e300;
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    struct rlimit r;
    if (::getrlimit(resource, &r) == 0 && r.rlim_cur != RLIM_INFINITY)
      limit = std::min(limit, static_cast<double>(r.rlim_cur));
  }
  return limit;
}

void requireRoomFor(double count, double bytesEach, const char* where, const char* what) {
  // Small builds skip the system calls: they are the common case, and one
  // that fails on memory all the same is rolled back.
  constexpr double small = 64.0 * 1024 * 1024;
  const double need = count * bytesEach;
  if (!(need > small) || !(need > memoryLimitBytes())) return;
  std::ostringstream message;
  message.precision(15);
  message << "Error in " << where << ": " << what << " (" << count
          << ") needs more memory than this machine offers!\n";
  throw std::runtime_error(message.str());
}

}  // namespace Tarvik_Impl
