// The module body registers the Python API in a fixed order; each family
// of classes and methods has its own unit.
#pragma once

// Before anything binds an integer parameter (see the header).
#include "python/dispatch/casters.h"

#include <pybind11/pybind11.h>

#include "api/handles.h"

namespace Tarvik::registration {

using ConstraintClass = pybind11::class_<Tarvik::Constraint>;
using TermClass = pybind11::class_<Tarvik::Term>;
using EnvClass = pybind11::class_<Tarvik::Env>;

// Creates PyExp once per process and installs the translation of every
// std::runtime_error into it.
void installExceptionType(pybind11::module_& m);

void registerStatusType(pybind11::module_& m);
void registerAggregatorType(pybind11::module_& m);

// Constraint and Term (term.cpp); the operator dunders of Term come in two
// units, arithmetic first, then comparisons.
void registerConstraint(pybind11::module_& m);
void registerTerm(pybind11::module_& m);
void addArithmeticOperators(TermClass& term);
void addComparisonOperators(TermClass& term);

// Env (env.cpp) calls the blocks below in their order of registration.
void registerEnv(pybind11::module_& m);
// env_settings.cpp
void addCoordinationAndFreezing(EnvClass& env);
void addEvaluate(EnvClass& env);
void addParameters(EnvClass& env);
void addSearchSettings(EnvClass& env);
void addEvaluationCount(EnvClass& env);
void addReportAndEnd(EnvClass& env);
// env_variables.cpp
void addDecisionVariables(EnvClass& env);
// env_constraints.cpp
void addPosting(EnvClass& env);
void addConstraintObjects(EnvClass& env);
// env_optimize.cpp
void addOptimisation(EnvClass& env);

}  // namespace Tarvik::registration
