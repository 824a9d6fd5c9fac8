#include "python/registration/registration.h"

#include <pybind11/stl.h>

#include "python/dispatch/dispatch.h"

namespace py = pybind11;

namespace Tarvik::registration {

void registerConstraint(py::module_& m) {
  // Made by the environment's comparison methods and handed back to it;
  // Python can neither create nor inspect one.
  ConstraintClass(m, "Constraint");
}

void registerTerm(py::module_& m) {
  TermClass term(m, "Term");

  term.def(py::init<>());
  // Never matches from Python (no class is registered for the value type),
  // but it is part of the constructor's overloads.
  term.def(py::init<const Tarvik::Env&, const DataStructures::Value&>());

  addArithmeticOperators(term);
  addComparisonOperators(term);

  term.def("__bool__", &dispatch::termTruth);
  term.def("not_", &Tarvik::Term::not_);
  term.def("__neg__", static_cast<Tarvik::Term (Tarvik::Term::*)() const>(&Tarvik::Term::operator-));
  term.def("get_value", &Tarvik::Term::get_value);
  term.def("status_ok", &Tarvik::Term::status_ok);
  term.def("is_deterministic", &Tarvik::Term::is_deterministic);
  term.def("get_values", &Tarvik::Term::get_values);

  const char* setValueDoc = "Assign value to term, update other terms if evaluate=True";
  term.def("set_value", static_cast<void (*)(const Tarvik::Term&, double, bool)>(&dispatch::setValue),
           py::arg("value"), py::arg("evaluate") = true, setValueDoc);
  term.def("set_value", static_cast<void (*)(const Tarvik::Term&, long, bool)>(&dispatch::setValue),
           py::arg("value"), py::arg("evaluate") = true, setValueDoc);
  term.def("set_value", static_cast<void (*)(const Tarvik::Term&, bool, bool)>(&dispatch::setValue),
           py::arg("value"), py::arg("evaluate") = true, setValueDoc);
}

}  // namespace Tarvik::registration
