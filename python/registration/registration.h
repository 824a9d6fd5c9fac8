// The module body registers the Python API in a fixed order; each family
// of classes and methods has its own unit.
#pragma once

// Before anything binds an integer parameter (see the header).
#include "python/dispatch/casters.h"

#include <pybind11/pybind11.h>

#include <utility>

#include "api/handles.h"

namespace Tarvik::registration {

// Marks a method whose `self` must not be None. A member function bound
// without named arguments takes `self` as a pointer, and pybind11 would load
// None into it as a null pointer; with this mark the dispatcher refuses None
// before any conversion, as it does for methods with named arguments (the
// call then raises TypeError, or an operator returns NotImplemented).
struct SelfNeverNone {};

// Every class of the module is registered through this one: each method it
// defines carries the mark, so no class can let None through as `self`.
// (The enums' methods come from the binding library; enums.cpp guards the
// two of them that would take None.)
template <typename Type, typename... Options>
class BoundClass : public pybind11::class_<Type, Options...> {
 public:
  using Base = pybind11::class_<Type, Options...>;
  using Base::Base;
  // Constructors and the other special forms of the base.
  using Base::def;

  template <typename Func, typename... Extra>
  BoundClass& def(const char* name, Func&& f, const Extra&... extra) {
    Base::def(name, std::forward<Func>(f), SelfNeverNone{}, extra...);
    return *this;
  }
};

using ConstraintClass = BoundClass<Tarvik::Constraint>;
using TermClass = BoundClass<Tarvik::Term>;
using EnvClass = BoundClass<Tarvik::Env>;

// Creates PyExp once per process and installs the translation of every
// std::runtime_error, and of memory exhaustion (std::bad_alloc,
// std::length_error), into it.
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

namespace pybind11::detail {

// Adds the `self` record, with None refused, that named arguments would add.
template <>
struct process_attribute<Tarvik::registration::SelfNeverNone>
    : process_attribute_default<Tarvik::registration::SelfNeverNone> {
  static void init(const Tarvik::registration::SelfNeverNone&, function_record* r) { append_self_arg_if_needed(r); }
};

}  // namespace pybind11::detail
