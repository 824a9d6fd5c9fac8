#include "core/stop_query.h"

namespace Dialectic {

namespace {

thread_local StopQuery activeQuery = nullptr;

}  // namespace

StopQueryScope::StopQueryScope(StopQuery query) : previous_(activeQuery) { activeQuery = query; }

StopQueryScope::~StopQueryScope() { activeQuery = previous_; }

StopQuery activeStopQuery() { return activeQuery; }

}  // namespace Dialectic

namespace Tarvik_Impl {

void BuildPoll::ask() {
  countdown_ = spacing;
  const Dialectic::StopQuery query = Dialectic::activeStopQuery();
  if (query != nullptr && query()) throw BuildInterrupted();
}

}  // namespace Tarvik_Impl
