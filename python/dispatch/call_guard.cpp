/*
 * Marks an environment busy with one call for the guard's lifetime, and refuses the call when
 * another is in progress or userCallDepth is above zero.
 */
#include "python/dispatch/call_guard.h"

#include <stdexcept>

#include "core/env.h"
#include "python/messages.h"

namespace Tarvik {

ModelCallGuard::ModelCallGuard(int environmentId, const char* call)
    : environmentId_(environmentId), env_(liveness::environment(environmentId)) {
  // A null environment has ended; the call goes ahead unmarked and raises its own message.
  if (env_ == nullptr) return;
  if (env_->callInProgress != nullptr || env_->userCallDepth > 0)
    throw std::runtime_error(python::messages::environmentBusy(call, env_->callInProgress));
  env_->callInProgress = call;
}

ModelCallGuard::~ModelCallGuard() {
  // The call may have ended the environment.
  if (env_ != nullptr && liveness::environment(environmentId_) == env_) env_->callInProgress = nullptr;
}

}  // namespace Tarvik
