// The module body registers the Python API in a fixed order. Each family of
// methods has its own unit, named as the family's unit of the modelling API
// (operators, constraints, variables, settings, optimize); env.cpp only calls
// the blocks of Env in their order.
#pragma once

#include "python/binding.h"

#include <string>
#include <utility>

#include "api/handles.h"
#include "api/operand_forms.h"
#include "python/dispatch/call_guard.h"
#include "python/messages.h"

namespace Tarvik::registration {

// Marks a method whose `self` must not be None. A member function bound
// without named arguments takes `self` as a pointer, and pybind11 would load
// None into it as a null pointer; with this mark the dispatcher refuses None
// before any conversion, as it does for methods with named arguments (the
// call then raises TypeError, or an operator returns NotImplemented).
struct SelfNeverNone {};

// An instance made by __new__ without __init__ holds no object. The binding
// library would allocate uninitialised storage for it the first time it
// loads it (as self or as any argument, also inside a list) through the
// class's operator_new; every class of the module (BoundClass, and the two
// enums) makes that raise TypeError instead.
template <typename Type>
void* refuseUninitialised(std::size_t) {
  const char* name = pybind11::detail::get_type_info(typeid(Type))->type->tp_name;
  PyErr_SetString(PyExc_TypeError, python::messages::uninitialisedInstance(name).c_str());
  throw pybind11::error_already_set();
}

template <typename Type>
void refuseUninitialisedInstances() {
  pybind11::detail::get_type_info(typeid(Type))->operator_new = &refuseUninitialised<Type>;
}

// Every class of the module is registered through this one: each method it
// defines carries the mark, so no class can let None through as `self`. That
// holds for the operator expressions (py::self + py::self) and for the rows
// of a family (addForms) too, which both define through it.
// (The enums' methods come from the binding library; enums.cpp guards the
// two of them that would take None.)
// Each method of a class with an environment also runs under the model-call
// guard (call_guard.h) unless it is marked AllowedWhileBusy.
template <typename Type, typename... Options>
class BoundClass : public pybind11::class_<Type, Options...> {
 public:
  using Base = pybind11::class_<Type, Options...>;
  template <typename... Extra>
  BoundClass(pybind11::handle scope, const char* name, const Extra&... extra) : Base(scope, name, extra...) {
    refuseUninitialisedInstances<Type>();
  }
  // Constructors and the other special forms of the base.
  using Base::def;

  template <typename Func, typename... Extra>
  BoundClass& def(const char* name, Func&& f, const Extra&... extra) {
    const std::string className = pybind11::str(this->attr("__name__"));
    Base::def(name, guardedCall<Type>(std::forward<Func>(f), className.c_str(), name, extra...), SelfNeverNone{},
              extra...);
    return *this;
  }

  // An operator expression: it defines its dunder through the def above.
  template <pybind11::detail::op_id id, pybind11::detail::op_type ot, typename L, typename R, typename... Extra>
  BoundClass& def(const pybind11::detail::op_<id, ot, L, R>& op, const Extra&... extra) {
    op.execute(*this, extra...);
    return *this;
  }
};

using ConstraintClass = BoundClass<Tarvik::Constraint>;
using TermClass = BoundClass<Tarvik::Term>;
using EnvClass = BoundClass<Tarvik::Env>;

// ---- Rows expanded into forms ----

template <typename T>
struct Type {
  using type = T;
};

// The overloads of a member function of the modelling API, as one object:
// called with the parameter types of one form (as Type tags), it gives the
// member function pointer of that overload.
#define TARVIK_OVERLOADS(Class, member)                                                                    \
  [](auto... parameter) {                                                                                  \
    using Result = decltype(std::declval<Class&>().member(std::declval<typename decltype(parameter)::type>()...)); \
    return static_cast<Result (Class::*)(typename decltype(parameter)::type...)>(&Class::member);           \
  }

template <typename Overloads, typename... Parameters>
auto overloadOf(Overloads overloads, Form<Parameters...>) {
  return overloads(Type<Parameters>{}...);
}

// One row of a family: `name` registered once per form of the list, in the
// list's order, each bound to the overload of that form and given `extra`
// (keywords, doc string).
template <typename Class, typename Overloads, typename... Forms, typename... Extra>
void addForms(Class& cls, const char* name, Overloads overloads, TypeList<Forms...>, const Extra&... extra) {
  (cls.def(name, overloadOf(overloads, Forms{}), extra...), ...);
}

// Calls visit(Type<T>{}) for each type of the list, in order.
template <typename Visit, typename... Types>
void forEachType(TypeList<Types...>, Visit&& visit) {
  (visit(Type<Types>{}), ...);
}

// ---- Module frame (exceptions.cpp, enums.cpp) ----

// Creates PyExp once per process and installs the translation of every
// std::runtime_error, and of memory exhaustion (std::bad_alloc,
// std::length_error), into it.
void installExceptionType(pybind11::module_& m);

void registerStatusType(pybind11::module_& m);
void registerAggregatorType(pybind11::module_& m);

// ---- Classes ----

// operators.cpp: Constraint, and Term with its operators and methods.
void registerConstraint(pybind11::module_& m);
void registerTerm(pybind11::module_& m);
// orderings.cpp: Sorting and its methods.
void registerSorting(pybind11::module_& m);

// env.cpp: Env, calling the blocks below in their order of registration.
void registerEnv(pybind11::module_& m);

// ---- The blocks of Env, by family ----

// settings.cpp
void addConstructors(EnvClass& env);
void addCoordinationAndFreezing(EnvClass& env);
void addEvaluate(EnvClass& env);
void addParameters(EnvClass& env);
void addSearchSettings(EnvClass& env);
void addEvaluationCount(EnvClass& env);
void addReportAndEnd(EnvClass& env);
// variables.cpp
void addDecisionVariables(EnvClass& env);
// constraints.cpp
void addPosting(EnvClass& env);
void addConstraintObjects(EnvClass& env);
// functions.cpp
void addMathematicalFunctions(EnvClass& env);
void addIfThenElse(EnvClass& env);
// optimize.cpp
void addOptimisation(EnvClass& env);
// stochastic.cpp
void addStochasticSettings(EnvClass& env);
void addUniformDistributions(EnvClass& env);
// The scenario aggregates: relative frequencies and statistics by code.
void addScenarioAggregates(EnvClass& env);
void addDistributions(EnvClass& env);
// aggregates.cpp
void addSumsAndExtremes(EnvClass& env);
void addJunctionsAndStatistics(EnvClass& env);
// conditions.cpp: the classes Partition, SwitchCondition, IntervalCondition;
// partition, packing, switch_condition, interval_condition; bool.
void registerConditionClasses(pybind11::module_& m);
void addConditions(EnvClass& env);
void addBooleanConversion(EnvClass& env);
// structures.cpp: the classes Permutation and ConvexCombination, and the
// blocks that build them.
void registerPermutation(pybind11::module_& m);
void registerConvexCombination(pybind11::module_& m);
void addPermutations(EnvClass& env);
// lp.cpp: the classes LP and EQSystem, and their builders on Env
void registerLPClasses(pybind11::module_& m);
void addLPTerms(EnvClass& env);
// tensors.cpp, tensors_arrays.cpp, tensors_convert.cpp: the classes Tensor
// and Canvas, and the blocks of Env.
void registerTensor(pybind11::module_& m);
void registerCanvas(pybind11::module_& m);
void addDataConversion(EnvClass& env);
void addTensorsAndCanvases(EnvClass& env);
void addIndex(EnvClass& env);
void addConvexCombinations(EnvClass& env);
void addMatrixOperations(EnvClass& env);
void addScalarProduct(EnvClass& env);
// orderings.cpp
void addSortings(EnvClass& env);
void addOrderStatistics(EnvClass& env);
// preferences.cpp: rows inside the settings blocks (settings.cpp calls them)
void addCategoricalRemovals(EnvClass& env);
void addVariablePreferences(EnvClass& env);
// user_terms.cpp: the user-defined terms and vectors; the subclassable
// interface classes, registered after Env.
void addUserDefinedTerms(EnvClass& env);
void addUserDefinedScenarioAggregate(EnvClass& env);
void addUserDistributions(EnvClass& env);
void addUserDefinedStochasticTerms(EnvClass& env);
void registerUserInterfaceClasses(pybind11::module_& m);

}  // namespace Tarvik::registration

namespace pybind11::detail {

// Adds the `self` record, with None refused, that named arguments would add.
template <>
struct process_attribute<Tarvik::registration::SelfNeverNone>
    : process_attribute_default<Tarvik::registration::SelfNeverNone> {
  static void init(const Tarvik::registration::SelfNeverNone&, function_record* r) { append_self_arg_if_needed(r); }
};

// A mark for the guard alone: nothing to record.
template <>
struct process_attribute<Tarvik::AllowedWhileBusy> : process_attribute_default<Tarvik::AllowedWhileBusy> {};

}  // namespace pybind11::detail
