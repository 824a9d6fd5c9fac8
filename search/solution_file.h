// Files of doubles that leave the process (solution files, exchange records).
#pragma once

#include <cstddef>
#include <string>

namespace Tarvik_Impl {
class Env;
}

namespace Dialectic {

// Writes count doubles (host byte order) to path: first to a temporary file
// created exclusively beside it (path + ".help" + a unique suffix), every
// write and the close checked, then renamed over path. On failure the
// temporary file is removed, the previous file at path is untouched, and
// std::runtime_error is raised.
void writeDoublesAtomic(const double* data, std::size_t count, const std::string& path);

// The current value of every decision variable, in search order, as a
// solution file; nothing is written for a model without decision variables.
// Errors read "Cannot write the solution file <path>: <reason>".
void writeSolutionFile(Tarvik_Impl::Env& env, const std::string& path);

}  // namespace Dialectic
