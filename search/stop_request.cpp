#include "search/stop_request.h"

#include <algorithm>
#include <cmath>

#include "search/context.h"

namespace Dialectic {

namespace {

constexpr double queryInterval = 0.01;

}  // namespace

bool StopPoller::ask() {
  const double now = cpuSeconds();
  if (lastQuery_ >= 0.0) {
    const double gap = now - lastQuery_;
    // At most doubling per query, so that one fast stretch cannot push the
    // next query far out.
    const double wanted = gap > 0.0 ? spacing_ * (queryInterval / gap) : 2.0 * spacing_;
    spacing_ = static_cast<int>(std::clamp(std::min(wanted, 2.0 * spacing_), 1.0, static_cast<double>(largestSpacing)));
  }
  lastQuery_ = now;
  countdown_ = spacing_;
  const StopQuery query = activeStopQuery();
  return query != nullptr && query();
}

}  // namespace Dialectic
