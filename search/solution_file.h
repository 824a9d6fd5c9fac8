// Files of doubles that leave the process (solution files, exchange records),
// and the domain check of the points they carry.
#pragma once

#include <cstddef>
#include <string>

namespace Tarvik_Impl {
class Env;
}

namespace Dialectic {

struct Variable;

// Writes count doubles (host byte order) to path: first to a temporary file
// created exclusively beside it (path + ".help" + a unique suffix), every
// write and the close checked, then renamed over path. A path that exists
// and is neither a regular file nor a symbolic link (a directory, a device,
// a FIFO) is refused before anything is created. A symbolic link at path is
// replaced by the new file; what it pointed to is left alone. The new file
// keeps the permission bits of the regular file it replaces; any other new
// file (one in place of a link too) gets 0666 less the umask. On failure
// the temporary file is removed, the previous file at path is untouched,
// and std::runtime_error is raised.
void writeDoublesAtomic(const double* data, std::size_t count, const std::string& path);

// The current value of every decision variable, in search order, as a
// solution file; nothing is written for a model without decision variables.
// Errors read "Cannot write the solution file <path>: <reason>".
void writeSolutionFile(Tarvik_Impl::Env& env, const std::string& path);

// Why the value v lies outside the variable's domain, with bounds and
// integrality checked up to the tolerance: none, out of bounds or not
// finite, not integral (integer kinds), or not one of the listed values
// (categorical variables).
enum class DomainFault { none, outOfBounds, notIntegral, notListed };
DomainFault domainFault(const Variable& variable, double v, double tolerance);
// The same, with a categorical value checked against the list as the
// variable was built (initialValues) rather than what removals left of it.
DomainFault builtDomainFault(const Variable& variable, double v, double tolerance);

}  // namespace Dialectic
