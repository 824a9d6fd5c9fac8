// Env: the single-objective optimisation calls.
#include "python/registration/registration.h"

#include "python/dispatch/dispatch.h"

namespace py = pybind11;

namespace Tarvik::registration {

void addOptimisation(EnvClass& env) {
  env.def("minimize", &dispatch::minimize, py::arg("target"), py::arg("timeLimit"), py::arg("lowerBound") = -1e20,
          "Minimize target term");
  env.def("minimize_det", &dispatch::minimizeDet, py::arg("target"), py::arg("stepLimit"),
          py::arg("lowerBound") = -1e20, "Minimize target term deterministically");
  env.def("maximize", &dispatch::maximize, py::arg("target"), py::arg("timeLimit"), py::arg("upperBound") = 1e20,
          "Maximize target term");
  env.def("maximize_det", &dispatch::maximizeDet, py::arg("target"), py::arg("stepLimit"),
          py::arg("upperBound") = 1e20, "Maximize target term");
  // (multi_objective and multi_objective_det come with the multi-objective search)
}

}  // namespace Tarvik::registration
