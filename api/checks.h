// Argument checks shared by the API sources. Every method runs them before it
// builds anything, so that a refused call leaves the environment as it was.
#pragma once

#include <string>
#include <vector>

#include "api/handles.h"
#include "core/value.h"

namespace Tarvik_Impl {
class Env;
class TermWrapper;
}  // namespace Tarvik_Impl

namespace Tarvik::checks {

// The wrappers of a list of terms of env, all checked (in list order).
std::vector<Tarvik_Impl::TermWrapper*> ownTerms(const Env& env, const std::vector<Term>& terms, const char* where);

}  // namespace Tarvik::checks
