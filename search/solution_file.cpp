#include "search/solution_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "core/env.h"
#include "core/variables.h"

namespace Dialectic {

namespace {

[[noreturn]] void writeError(const char* what, const std::string& path, int error) {
  throw std::runtime_error(std::string("Cannot write the ") + what + " " + path + ": " + std::strerror(error) + "\n");
}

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

// `what` names the file in the error ("file", "solution file").
void writeAtomic(const double* data, std::size_t count, const std::string& path, const char* what) {
  if (path.empty() || path.find('\0') != std::string::npos)
    throw std::runtime_error(std::string("Cannot write the ") + what + " \"" + path + "\": not a valid path\n");
  const std::string pattern = path + ".helpXXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');

  const int fd = ::mkstemp(name.data());
  if (fd < 0) writeError(what, path, errno);
  const bool written = writeAll(fd, reinterpret_cast<const char*>(data), count * sizeof(double));
  int error = written ? 0 : errno;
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

}  // namespace Dialectic
