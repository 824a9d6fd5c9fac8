#include "python/registration/registration.h"

namespace py = pybind11;

namespace Tarvik::registration {

void registerEnv(py::module_& m) {
  EnvClass env(m, "Env");

  // The blocks in their order of registration; the families of later issues
  // take their places between them.
  addConstructors(env);
  addCoordinationAndFreezing(env);
  addEvaluate(env);
  // (distributions and scenario aggregates; data conversion)
  addParameters(env);
  addDecisionVariables(env);
  addPosting(env);
  addMathematicalFunctions(env);
  // (structures; tensors and canvases)
  addSortings(env);
  // (convex combinations)
  addOrderStatistics(env);
  // (bool)
  addIfThenElse(env);
  // (scalar_product)
  addSearchSettings(env);
  addOptimisation(env);
  // (index; sum, prod, min, max and their _if forms)
  addConstraintObjects(env);
  // (aggregates over terms; user-defined terms; distributions)
  addEvaluationCount(env);
  addReportAndEnd(env);
}

}  // namespace Tarvik::registration
