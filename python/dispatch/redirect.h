// Sends std::cout to Python's sys.stdout for the lifetime of one call.
#pragma once

#include <streambuf>

namespace Tarvik {

// While a guard lives, std::cout writes into one process-wide buffer. Its
// text goes to whatever sys.stdout is when the buffer is flushed (a flush of
// std::cout, a full buffer, the end of the call, also while an exception
// leaves it), so a stream replaced at any time is honoured; a call that
// prints nothing touches nothing of Python. Guards nest, also across Python
// threads: std::cout gets its own buffer back when the last guard ends.
class CoutToPython {
 public:
  CoutToPython();
  ~CoutToPython();
  CoutToPython(const CoutToPython&) = delete;
  CoutToPython& operator=(const CoutToPython&) = delete;
};

}  // namespace Tarvik
