/*
 * Keeps the stop query and check of the calling thread in thread-local slots that scopes set and
 * restore; BuildPoll throws when the active query says stop.
 */
#include "core/stop_query.h"

namespace Dialectic {

namespace {

thread_local StopQuery activeQuery = nullptr;
thread_local InterruptionCheck activeCheck = nullptr;

}  // namespace

StopQueryScope::StopQueryScope(StopQuery query, InterruptionCheck check)
    : previous_(activeQuery), previousCheck_(activeCheck) {
  activeQuery = query;
  activeCheck = check;
}

StopQueryScope::~StopQueryScope() {
  activeQuery = previous_;
  activeCheck = previousCheck_;
}

StopQuery activeStopQuery() { return activeQuery; }

bool takeInterruption() { return activeCheck != nullptr && activeCheck(); }

}  // namespace Dialectic

namespace Tarvik_Impl {

void BuildPoll::ask() {
  // Reset first: after a no, the next ask comes only spacing items later.
  countdown_ = spacing;
  const Dialectic::StopQuery query = Dialectic::activeStopQuery();
  if (query != nullptr && query()) throw BuildInterrupted();
}

}  // namespace Tarvik_Impl
