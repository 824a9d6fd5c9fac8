// Sends std::cout to Python's sys.stdout for the lifetime of one call.
#pragma once

#include "python/binding.h"

namespace Tarvik {

// sys.stdout is looked up when the guard is made, so a replaced stream is
// honoured; the buffered text is written out when the guard goes away,
// also while an exception leaves the call.
class CoutToPython {
 public:
  CoutToPython() : redirect_(std::cout, pybind11::module_::import("sys").attr("stdout")) {}
  CoutToPython(const CoutToPython&) = delete;
  CoutToPython& operator=(const CoutToPython&) = delete;

 private:
  pybind11::scoped_ostream_redirect redirect_;
};

}  // namespace Tarvik
