/*
 * Defines the Python class Env on the module by running every registration block on one EnvClass
 * object, in the fixed order below.
 */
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
  addUniformDistributions(env);
  addScenarioAggregates(env);
  addDataConversion(env);
  addParameters(env);
  addDecisionVariables(env);
  // Order decides which overload pybind11 tries first: the keyword form of enforce defined here
  // precedes the positional one that addConstraintObjects adds later, so it takes every call.
  addPosting(env);
  addMathematicalFunctions(env);
  addConditions(env);
  addTensorsAndCanvases(env);
  addPermutations(env);
  addLPTerms(env);
  addMatrixOperations(env);
  addSortings(env);
  addConvexCombinations(env);
  addOrderStatistics(env);
  addBooleanConversion(env);
  addIfThenElse(env);
  addScalarProduct(env);
  addSearchSettings(env);
  addOptimisation(env);
  addIndex(env);
  addSumsAndExtremes(env);
  addConstraintObjects(env);
  addJunctionsAndStatistics(env);
  addUserDefinedTerms(env);
  addDistributions(env);
  addUserDistributions(env);
  addUserDefinedStochasticTerms(env);
  addEvaluationCount(env);
  addReportAndEnd(env);
}

}  // namespace Tarvik::registration
