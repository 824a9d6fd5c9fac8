// The module body registers the Python API in a fixed order; each family
// of classes and methods has its own unit.
#pragma once

#include <pybind11/pybind11.h>

namespace Tarvik::registration {

// Creates PyExp once per process and installs the translation of every
// std::runtime_error into it.
void installExceptionType(pybind11::module_& m);

void registerStatusType(pybind11::module_& m);
void registerAggregatorType(pybind11::module_& m);

}  // namespace Tarvik::registration
