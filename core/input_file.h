// Files named by the user and read by the engine (solution and parameter
// files). A FIFO or a device at such a path must neither block the call nor
// feed it without end, so the path is opened without waiting and anything
// but a regular file is refused before a byte is read.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace Tarvik_Impl {

class InputFile {
 public:
  enum class State { cannotOpen, notRegular, open };

  // Opens path for reading. Whatever is not a regular file is not opened
  // at all when the path shows it, and closed again when the open
  // descriptor shows it (the path may have changed in between).
  explicit InputFile(const char* path);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  State state() const { return state_; }
  // errno of the failure, for cannotOpen.
  int error() const { return error_; }
  // The size the file had when it was opened.
  std::uint64_t size() const { return size_; }

  // Reads up to count bytes, resuming after interruptions; 0 at the end of
  // the file, -1 with errno set on an error.
  ssize_t read(char* buffer, std::size_t count);

 private:
  int fd_ = -1;
  State state_ = State::cannotOpen;
  int error_ = 0;
  std::uint64_t size_ = 0;
};

}  // namespace Tarvik_Impl
