#include "search/solution_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "core/env.h"
#include "core/variables.h"
#include "search/messages.h"

namespace Dialectic {

namespace {

// Writes all of [data, data + size), resuming after interruptions and short writes.
bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// The process's file-creation mask, read without changing it: setting it to
// read it back would briefly affect files other threads create.
mode_t currentUmask() {
  if (FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned int mask = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, status) != nullptr)
      found = std::sscanf(line, "Umask: %o", &mask) == 1;
    std::fclose(status);
    if (found) return static_cast<mode_t>(mask);
  }
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

// `what` names the file in the error ("file", "solution file").
void writeAtomic(const double* data, std::size_t count, const std::string& path, const char* what) {
  if (path.empty() || path.find('\0') != std::string::npos) invalidWritePath(what, path);

  // Only a regular file is ever replaced: the rename would turn a device or
  // a FIFO into a regular file. A symbolic link is replaced itself (lstat),
  // so the write never reaches through it to another file.
  struct stat target;
  const bool exists = ::lstat(path.c_str(), &target) == 0;
  if (!exists && errno != ENOENT) writeError(what, path, errno);
  if (exists && !S_ISREG(target.st_mode) && !S_ISLNK(target.st_mode)) writeTargetNotRegular(what, path);
  // A replaced file keeps its permission bits; a new one gets what any
  // program creating a file would.
  const mode_t mode =
      exists && S_ISREG(target.st_mode) ? (target.st_mode & 0777) : (static_cast<mode_t>(0666) & ~currentUmask());

  const std::string pattern = path + ".helpXXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');

  const int fd = ::mkstemp(name.data());
  if (fd < 0) writeError(what, path, errno);
  int error = ::fchmod(fd, mode) == 0 ? 0 : errno;
  if (error == 0 && !writeAll(fd, reinterpret_cast<const char*>(data), count * sizeof(double))) error = errno;
  // Linux releases the descriptor even when close fails; never retry it.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && std::rename(name.data(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(name.data());
    writeError(what, path, error);
  }
}

}  // namespace

void writeDoublesAtomic(const double* data, std::size_t count, const std::string& path) {
  writeAtomic(data, count, path, "file");
}

void writeSolutionFile(Tarvik_Impl::Env& env, const std::string& path) {
  const std::size_t n = env.variableTerms.size();
  if (n == 0) return;
  std::vector<double> values(n);
  for (std::size_t i = 0; i < n; ++i) values[i] = env.variableTerms[i]->current.toDouble();
  writeAtomic(values.data(), n, path, "solution file");
}

namespace {

DomainFault faultAgainst(const Variable& r, const ValueList& listed, double v, double tolerance) {
  if (!std::isfinite(v) || v > r.upper + tolerance || v < r.lower - tolerance) return DomainFault::outOfBounds;
  if (!Variable::isIntegerKind(r.kind)) return DomainFault::none;
  if (std::fabs(v - std::round(v)) > tolerance) return DomainFault::notIntegral;
  if (r.kind == Variable::Categorical &&
      std::none_of(listed.begin(), listed.end(),
                   [v, tolerance](std::int64_t a) { return std::fabs(static_cast<double>(a) - v) <= tolerance; }))
    return DomainFault::notListed;
  return DomainFault::none;
}

}  // namespace

DomainFault domainFault(const Variable& r, double v, double tolerance) {
  return faultAgainst(r, r.values, v, tolerance);
}

DomainFault builtDomainFault(const Variable& r, double v, double tolerance) {
  return faultAgainst(r, r.initialValues, v, tolerance);
}

}  // namespace Dialectic
