// Constraint, and Term: its constructors, the 108 operator dunders and its
// methods.
#include "python/registration/registration.h"

#include <type_traits>
#include <utility>

#include "python/dispatch/dispatch.h"

namespace py = pybind11;

namespace Tarvik::registration {

using Tarvik::Term;

namespace {

// The forms of one operator for an operand type (a Type tag): with a term
// (py::self) the forward form; with a number, the forward form (term on the
// left, registered under the forward dunder) and the reflected form (number
// on the left, registered under the reflected dunder). pybind11 names the
// dunders: + gives __add__ and __radd__, <= gives __le__ and __ge__ (a
// reflected comparison keeps its relation: 3 <= t), == gives __eq__ twice.
#define TARVIK_OPERATOR(op)                                                \
  [](auto operand) {                                                       \
    using Operand = typename decltype(operand)::type;                      \
    return std::make_pair(py::self op Operand(), Operand() op py::self);   \
  }

// The number type, if any, whose forward form is registered before its
// reflected one; every other number type registers its reflected form first.
template <typename Number = void>
struct ForwardFirst {};

// One operator group: the forward form with a term, then each number type's
// two forms.
template <typename Operator, typename Number = void>
void addGroup(TermClass& term, Operator forms, ForwardFirst<Number> = {}) {
  term.def(forms(Type<py::detail::self_t>{}).first);
  forEachType(NumberTypes{}, [&](auto number) {
    const auto [forward, reflected] = forms(number);
    if constexpr (std::is_same_v<typename decltype(number)::type, Number>) {
      term.def(forward);
      term.def(reflected);
    } else {
      term.def(reflected);
      term.def(forward);
    }
  });
}

// The operator groups, one row each in registration order: the operator,
// and the number type registered forward form first.
void addOperators(TermClass& term) {
  addGroup(term, TARVIK_OPERATOR(+));
  addGroup(term, TARVIK_OPERATOR(-), ForwardFirst<long>{});
  addGroup(term, TARVIK_OPERATOR(*));
  addGroup(term, TARVIK_OPERATOR(/));
  addGroup(term, TARVIK_OPERATOR(%), ForwardFirst<double>{});
  addGroup(term, TARVIK_OPERATOR(^));  // Python's ^ raises to a power
  addGroup(term, TARVIK_OPERATOR(<=));
  addGroup(term, TARVIK_OPERATOR(<));
  addGroup(term, TARVIK_OPERATOR(>=));
  addGroup(term, TARVIK_OPERATOR(>));
  addGroup(term, TARVIK_OPERATOR(==));
  addGroup(term, TARVIK_OPERATOR(!=));
}

#undef TARVIK_OPERATOR

}  // namespace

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

  addOperators(term);

  // The reads run also while the environment is busy (call_guard.h).
  term.def("__bool__", &dispatch::termTruth, AllowedWhileBusy{});
  term.def("not_", &Term::not_);
  term.def("__neg__", static_cast<Term (Term::*)() const>(&Term::operator-));
  term.def("get_value", &Term::get_value, AllowedWhileBusy{});
  term.def("status_ok", &Term::status_ok, AllowedWhileBusy{});
  term.def("is_deterministic", &Term::is_deterministic, AllowedWhileBusy{});
  term.def("get_values", &Term::get_values, AllowedWhileBusy{});

  const char* setValueDoc = "Assign value to term, update other terms if evaluate=True";
  term.def("set_value", static_cast<void (*)(const Term&, double, bool)>(&dispatch::setValue), py::arg("value"),
           py::arg("evaluate") = true, setValueDoc);
  term.def("set_value", static_cast<void (*)(const Term&, long, bool)>(&dispatch::setValue), py::arg("value"),
           py::arg("evaluate") = true, setValueDoc);
  term.def("set_value", static_cast<void (*)(const Term&, bool, bool)>(&dispatch::setValue), py::arg("value"),
           py::arg("evaluate") = true, setValueDoc);
}

}  // namespace Tarvik::registration
