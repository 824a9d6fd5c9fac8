// Env: the user-defined terms and vectors; the subclassable interface
// classes whose Python subclasses compute them.
#include "python/registration/registration.h"

#include "api/messages.h"
#include "python/dispatch/user_objects.h"

namespace py = pybind11;

namespace Tarvik::registration {

namespace {

// The evaluator (or factory) of a call, kept by the environment from the
// call on, also when the call then fails.
template <class Interface>
py::handle pythonObjectOf(Interface& object) {
  return py::cast(&object, py::return_value_policy::reference).release();
}

template <class Interface, class Build>
auto keepingArgument(const Env& env, Interface& object, const char* where, Build build) {
  const py::object argument = py::reinterpret_steal<py::object>(pythonObjectOf(object));
  HoldScope hold(env, argument, where);
  return build();
}

// The engine asks every evaluator whether it is incremental: a subclass that
// does not say lands here, and is told what it lacks.
[[noreturn]] void missingIncremental(py::handle self, const char* qualifiedName) {
  const std::string base = std::string(qualifiedName).substr(0, std::string(qualifiedName).find(':'));
  const std::string type = py::str(py::type::handle_of(self).attr("__name__"));
  if (type == base) pureCall(qualifiedName);
  py::pybind11_fail(std::string("Tried to call pure virtual function \"") + qualifiedName + "\": the class " + type +
                    " must define incremental()");
}

template <class Source>
Term userTerm(Env& env, const std::vector<Term>& inputs, Source& source) {
  return keepingArgument(env, source, "Env::user_defined_term",
                         [&] { return env.user_defined_term(inputs, source); });
}

template <class Source>
std::vector<Term> userVector(Env& env, const std::vector<Term>& inputs, Source& source, int size) {
  return keepingArgument(env, source, "Env::user_defined_vector",
                         [&] { return env.user_defined_vector(inputs, source, size); });
}

// None or an object that cannot be called is refused before anything is
// built; the engine would otherwise fail in the middle of its first call.
Term userAggregate(Env& env, const Term& target, const ScenarioCallable& callable, UserEvalTerm& evaluator) {
  constexpr char where[] = "Env::aggregate_user_defined";
  if (!PyCallable_Check(callable.object.ptr()))
    messages::failIn(where, python::messages::notCallable(py::str(py::type::handle_of(callable.object))));
  ScenarioFunction function = callable.object.cast<ScenarioFunction>();
  return keepingArgument(env, evaluator, where,
                         [&] { return env.aggregate_user_defined(target, std::move(function), evaluator); });
}

// Python's caller gets the evaluator the Python method made, which its own
// reference keeps alive.
EvaluatorObject createEvaluator(UserTermFactory& factory) {
  if (auto* python = dynamic_cast<PyUserTermFactory*>(&factory)) return {python->evaluatorObject()};
  return {py::cast(factory.create_user_evaluator(), py::return_value_policy::reference)};
}

template <class Interface, class Trampoline>
using InterfaceClass = BoundClass<Interface, Trampoline>;

}  // namespace

void addUserDefinedTerms(EnvClass& env) {
  env.def("user_defined_term", &userTerm<UserEvalTerm>);
  env.def("user_defined_term", &userTerm<UserTermFactory>);
  env.def("user_defined_vector", &userVector<UserEvalVector>);
  env.def("user_defined_vector", &userVector<UserVectorFactory>);
}

void addUserDefinedScenarioAggregate(EnvClass& env) {
  env.def("aggregate_user_defined", &userAggregate,
          "Computes the user-defined function over the uncertainty in the data");
}

void addUserDistributions(EnvClass& env) {
  env.def("user_distribution", &Env::user_distribution);
  env.def("user_vector_distribution", &Env::user_vector_distribution);
}

void addUserDefinedStochasticTerms(EnvClass& env) {
  env.def("user_defined_stochastic_term", [](Env& self, const std::vector<Term>& features, UserStochTerm& sampler) {
    return keepingArgument(self, sampler, "Env::user_defined_stochastic_term",
                           [&] { return self.user_defined_stochastic_term(features, sampler); });
  });
  env.def("user_defined_stochastic_vector",
          [](Env& self, const std::vector<Term>& features, UserStochVector& sampler, int size) {
            return keepingArgument(self, sampler, "Env::user_defined_stochastic_vector",
                                   [&] { return self.user_defined_stochastic_vector(features, sampler, size); });
          });
}

void registerUserInterfaceClasses(py::module_& m) {
  // Each class is a variable: the constructor's def returns the base class,
  // whose defs would not refuse None as self.
  InterfaceClass<UserStochVector, PyUserStochVector> stochVector(m, "UserStochVector");
  stochVector.def(py::init<>());
  stochVector.def("sample_n", &UserStochVector::sample_n);
  InterfaceClass<UserStochTerm, PyUserStochTerm> stochTerm(m, "UserStochTerm");
  stochTerm.def(py::init<>());
  stochTerm.def("sample_n", &UserStochTerm::sample_n);
  InterfaceClass<UserVectorDistribution, PyUserVectorDistribution> vectorDistribution(m, "UserVectorDistribution");
  vectorDistribution.def(py::init<>());
  vectorDistribution.def("sample_n", &UserVectorDistribution::sample_n);
  InterfaceClass<UserDistribution, PyUserDistribution> distribution(m, "UserDistribution");
  distribution.def(py::init<>());
  distribution.def("sample_n", &UserDistribution::sample_n);
  InterfaceClass<UserTermFactory, PyUserTermFactory> factory(m, "UserTermFactory");
  factory.def(py::init<>());
  factory.def("create_user_evaluator", &createEvaluator);
  // The defaults of the incremental methods are reached only from Python:
  // the engine calls the trampoline, which refuses an evaluator without them.
  // Every Python evaluator is a trampoline, so the pure methods raise here
  // rather than calling back into it.
  InterfaceClass<UserEvalTerm, PyUserEvalTerm> evalTerm(m, "UserEvalTerm");
  evalTerm.def(py::init<>());
  evalTerm.def("evaluate", [](UserEvalTerm&, const std::vector<double>&) -> double {
    pureCall("UserEvalTerm::evaluate");
  });
  evalTerm.def("inc_evaluate", [](UserEvalTerm& self, const std::vector<int>& indices,
                                  const std::vector<double>& oldValues, const std::vector<double>& newValues) {
    return self.UserEvalTerm::inc_evaluate(indices, oldValues, newValues);
  });
  evalTerm.def("incremental", [](UserEvalTerm& self) -> bool {
    missingIncremental(py::cast(&self, py::return_value_policy::reference), "UserEvalTerm::incremental");
  });
  InterfaceClass<UserEvalVector, PyUserEvalVector> evalVector(m, "UserEvalVector");
  evalVector.def(py::init<>());
  evalVector.def("recompute", [](UserEvalVector&, const std::vector<double>&) -> std::vector<double> {
    pureCall("UserEvalVector::recompute");
  });
  evalVector.def("inc_recompute", [](UserEvalVector& self, const std::vector<int>& indices,
                                     const std::vector<double>& oldValues, const std::vector<double>& newValues) {
    return self.UserEvalVector::inc_recompute(indices, oldValues, newValues);
  });
  evalVector.def("incremental", [](UserEvalVector& self) -> bool {
    missingIncremental(py::cast(&self, py::return_value_policy::reference), "UserEvalVector::incremental");
  });
}

}  // namespace Tarvik::registration
