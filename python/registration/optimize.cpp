// Env: the single-objective optimisation calls.
#include "python/registration/registration.h"

#include <vector>

#include "python/dispatch/dispatch.h"

namespace py = pybind11;

namespace Tarvik::registration {

using Tarvik::Env;
using Tarvik::Term;

// The bound functions come from dispatch, not from Env; as the multi_objective aliases show, their
// first parameter is the Env& that receives self.
void addOptimisation(EnvClass& env) {
  // The timed forms take timeLimit and the _det forms take stepLimit; an omitted bound is -1e20
  // when minimising and 1e20 when maximising.
  env.def("minimize", &dispatch::minimize, py::arg("target"), py::arg("timeLimit"), py::arg("lowerBound") = -1e20,
          "Minimize target term");
  env.def("minimize_det", &dispatch::minimizeDet, py::arg("target"), py::arg("stepLimit"),
          py::arg("lowerBound") = -1e20, "Minimize target term deterministically");
  env.def("maximize", &dispatch::maximize, py::arg("target"), py::arg("timeLimit"), py::arg("upperBound") = 1e20,
          "Maximize target term");
  env.def("maximize_det", &dispatch::maximizeDet, py::arg("target"), py::arg("stepLimit"),
          py::arg("upperBound") = 1e20, "Maximize target term");
  using Plain = double (*)(Env&, std::vector<Term>, std::vector<double>, std::vector<double>, std::vector<bool>,
                           double);
  using PlainDet = double (*)(Env&, std::vector<Term>, std::vector<double>, std::vector<double>, std::vector<bool>,
                              long);
  using Weighted = double (*)(Env&, std::vector<Term>, std::vector<double>, std::vector<double>, std::vector<bool>,
                              std::vector<double>, double);
  using WeightedDet = double (*)(Env&, std::vector<Term>, std::vector<double>, std::vector<double>,
                                 std::vector<bool>, std::vector<double>, long);
  // The plain and weighted forms share a name and differ by the factors list before the limit.
  // multi_objective(objs, fair, excellent, dirs, 10.0) has five arguments and reaches Plain;
  // adding factors makes six and reaches Weighted.
  env.def("multi_objective", static_cast<Plain>(&dispatch::multiObjective), py::arg("objectives"), py::arg("fair"),
          py::arg("excellent"), py::arg("directionMax"), py::arg("timeLimit"), "Optimize target objectives");
  // The _det forms take the limit as a long stepLimit, where the timed forms take a double
  // timeLimit.
  env.def("multi_objective_det", static_cast<PlainDet>(&dispatch::multiObjectiveDet), py::arg("objectives"),
          py::arg("fair"), py::arg("excellent"), py::arg("directionMax"), py::arg("stepLimit"),
          "Optimize target objectives");
  // Every list argument is taken as a std::vector by value, converted from the Python sequence on
  // each call.
  env.def("multi_objective", static_cast<Weighted>(&dispatch::multiObjective), py::arg("objectives"),
          py::arg("fair"), py::arg("excellent"), py::arg("directionMax"), py::arg("factors"), py::arg("timeLimit"),
          "Optimize weighted target objectives");
  env.def("multi_objective_det", static_cast<WeightedDet>(&dispatch::multiObjectiveDet), py::arg("objectives"),
          py::arg("fair"), py::arg("excellent"), py::arg("directionMax"), py::arg("factors"), py::arg("stepLimit"),
          "Optimize weighted target objectives");
}

}  // namespace Tarvik::registration
