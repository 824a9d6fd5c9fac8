// The optimise entries: minimise or maximise an environment's objective,
// first driving the constraint violation below 0.001, then tightening the
// objective against a target moved after every improving run.
#pragma once

#include "core/env.h"
#include "core/value.h"

namespace Dialectic {

// Minimise (maximise) env's objective within `limit` process CPU seconds, or
// within `limit` search steps (optimizeDet); leaves the best point installed
// and env's status set, returns the objective value reached. The predictors
// and the search context live for exactly this call.
double optimize(Tarvik_Impl::Env& env, const DataStructures::Value& bound, bool maximize, double limit);
double optimizeDet(Tarvik_Impl::Env& env, const DataStructures::Value& bound, bool maximize, double limit);

// Raises when env (or its main environment) is optimising or inside a call
// into the user's code: a second search would discard the first one's
// score and objective. Callers that prepare an objective call it first.
void requireIdle(const Tarvik_Impl::Env& env);

}  // namespace Dialectic
