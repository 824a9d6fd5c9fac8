// Env: the mathematical functions and if_, from the rows of the modelling API.
#include "python/registration/registration.h"

#include "api/functions.h"

namespace py = pybind11;

namespace Tarvik::registration {

using Tarvik::Env;
using Tarvik::Term;

namespace {

#define TARVIK_FORM_ENTRY_(Left, Right, ...) , Form<Left, Right>
#define TARVIK_IF_FORM_ENTRY_(Then, Otherwise, ...) , Form<const Term&, Then, Otherwise>

// Registers every form of one name, with the two keyword names when it has them.
template <typename Overloads, typename Forms>
void addFunction(EnvClass& env, const char* name, Overloads overloads, Forms forms, const char* first,
                 const char* second) {
  if (first != nullptr)
    addForms(env, name, overloads, forms, py::arg(first), py::arg(second));
  else
    addForms(env, name, overloads, forms);
}

}  // namespace

void addMathematicalFunctions(EnvClass& env) {
  // The one-operand functions first: abs then takes one term before two operands.
#define TARVIK_UNARY_ROW_(name, code) env.def(#name, static_cast<Term (Env::*)(const Term&)>(&Env::name));
  TARVIK_UNARY_FUNCTIONS(TARVIK_UNARY_ROW_)
#undef TARVIK_UNARY_ROW_
#define TARVIK_BINARY_ROW_(name, code, FORMS, first, second)                                          \
  addFunction(env, #name, TARVIK_OVERLOADS(Env, name),                                                \
              typename forms_detail::Tail<void FORMS(TARVIK_FORM_ENTRY_, ~)>::type{}, first, second);
  TARVIK_BINARY_FUNCTIONS(TARVIK_BINARY_ROW_)
#undef TARVIK_BINARY_ROW_
}

void addIfThenElse(EnvClass& env) {
  addForms(env, "if_", TARVIK_OVERLOADS(Env, if_),
           forms_detail::Tail<void TARVIK_IF_FORMS(TARVIK_IF_FORM_ENTRY_, ~)>::type{}, py::arg("condition"),
           py::arg("then"), py::arg("otherwise"));
}

#undef TARVIK_IF_FORM_ENTRY_
#undef TARVIK_FORM_ENTRY_

}  // namespace Tarvik::registration
