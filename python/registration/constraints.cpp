// Env: posting constraints, constraint objects and comparisons.
#include "python/registration/registration.h"

#include <string>

#include "api/constraints.h"

namespace py = pybind11;

namespace Tarvik::registration {

using Tarvik::Env;

void addPosting(EnvClass& env) {
  env.def("enforce", &Env::enforce, py::arg("constraint"), py::arg("name") = "");
  env.def("unenforce", &Env::unenforce, py::arg("constraint"));
  // Each relation's posting method in the nine operand forms, keywords and
  // the constraint's name after the operands.
#define TARVIK_POSTING_ROW_(comparison, posting, code)                                                \
  addForms(env, #posting, TARVIK_OVERLOADS(Env, posting), OperandForms<std::string>{}, py::arg("term_a"), \
           py::arg("term_b"), py::arg("name") = "");
  TARVIK_RELATIONS(TARVIK_POSTING_ROW_)
#undef TARVIK_POSTING_ROW_
}

void addConstraintObjects(EnvClass& env) {
  using Combination = Tarvik::Constraint (Env::*)(std::vector<Tarvik::Constraint>);
  env.def("and_", static_cast<Combination>(&Env::and_), "Create conjunctive constraint");
  env.def("or_", static_cast<Combination>(&Env::or_), "Create disjunctive constraint");
  env.def("infeasbility", &Env::infeasbility);
  env.def("fulfills_all_constraints_posted_so_far", &Env::fulfills_all_constraints_posted_so_far);
  // Each relation's Constraint builder in the nine operand forms, positional only.
#define TARVIK_COMPARISON_ROW_(comparison, posting, code) \
  addForms(env, #comparison, TARVIK_OVERLOADS(Env, comparison), OperandForms<>{});
  TARVIK_RELATIONS(TARVIK_COMPARISON_ROW_)
#undef TARVIK_COMPARISON_ROW_
  // A second form of enforce, without keywords; the first form takes every call.
  env.def("enforce", &Env::enforce);
}

}  // namespace Tarvik::registration
