#include "core/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace Tarvik_Impl {

InputFile::InputFile(const char* path) {
  struct stat info;
  if (path == nullptr) {
    error_ = EINVAL;
    return;
  }
  // A path that shows a FIFO or a device is not even opened: opening some
  // devices has effects of its own.
  if (::stat(path, &info) == 0 && !S_ISREG(info.st_mode)) {
    state_ = State::notRegular;
    return;
  }
  // O_NONBLOCK keeps the open from waiting for a FIFO's writer, should one
  // have taken the file's place since.
  fd_ = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    error_ = errno;
    return;
  }
  if (::fstat(fd_, &info) != 0) {
    error_ = errno;
    ::close(fd_);
    fd_ = -1;
    return;
  }
  if (!S_ISREG(info.st_mode)) {
    state_ = State::notRegular;
    ::close(fd_);
    fd_ = -1;
    return;
  }
  state_ = State::open;
  size_ = static_cast<std::uint64_t>(info.st_size);
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

ssize_t InputFile::read(char* buffer, std::size_t count) {
  if (fd_ < 0) {
    errno = EBADF;
    return -1;
  }
  ssize_t got;
  do got = ::read(fd_, buffer, count);
  while (got < 0 && errno == EINTR);
  return got;
}

}  // namespace Tarvik_Impl
