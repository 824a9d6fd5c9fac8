// Which variables a move may touch: priorities, block conditions, frozen
// variables and categorical removals. The operations are members of Env
// (core/env.h); these read the per-variable terms they build.
#pragma once

namespace Tarvik_Impl {

class Env;

// Priority of installed variable i as a real: the value of its priority term
// in env itself when useMain is set or there is no twin, else in the twin's
// first copy. Requires buildPriorityTerms to have run.
double priorityValue(const Env& env, int i, bool useMain);

// True while installed variable i's block condition holds, read from the
// same side. A condition whose value is not a Boolean throws boost::bad_get.
// Requires buildFreezeTerms to have run.
bool isBlocked(const Env& env, int i, bool useMain);

}  // namespace Tarvik_Impl
