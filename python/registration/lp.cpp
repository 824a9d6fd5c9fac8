// The classes LP and EQSystem, and the Env methods that build them.
#include "python/registration/registration.h"

#include <vector>

#include "api/lp.h"

namespace py = pybind11;

namespace Tarvik::registration {

using Tarvik::Env;
using Tarvik::Term;
using Terms = std::vector<Term>;
using TermRows = std::vector<std::vector<Term>>;
using Indices = std::vector<int>;

// LP gets one method per row of TARVIK_LP_OUTPUTS, named after its row and bound to the LP member
// of that name; EQSystem's three reads are listed by hand.
void registerLPClasses(py::module_& m) {
  BoundClass<Tarvik::LP> lp(m, "LP");
#define TARVIK_LP_OUTPUT_ROW_(name, Result, output) lp.def(#name, &Tarvik::LP::name);
  TARVIK_LP_OUTPUTS(TARVIK_LP_OUTPUT_ROW_)
#undef TARVIK_LP_OUTPUT_ROW_

  BoundClass<Tarvik::EQSystem> system(m, "EQSystem");
  system.def("get_solutions", &Tarvik::EQSystem::get_solutions);
  system.def("get_solution", &Tarvik::EQSystem::get_solution);
  system.def("get_solution_status", &Tarvik::EQSystem::get_solution_status);
}

// Each alias names one overload of Env::lp or Env::equation_system, so the static_cast can pick it
// out of the overload set.
void addLPTerms(EnvClass& env) {
  using LPWithCondition = Tarvik::LP (Env::*)(const Terms&, const Terms&, const Terms&, const TermRows&, bool,
                                              const Term&);
  using LPPlain = Tarvik::LP (Env::*)(const Terms&, const Terms&, const Terms&, const TermRows&, bool);
  using DenseWithCondition = Tarvik::EQSystem (Env::*)(const TermRows&, const TermRows&, const Term&);
  using Dense = Tarvik::EQSystem (Env::*)(const TermRows&, const TermRows&);
  using SparseWithCondition =
      Tarvik::EQSystem (Env::*)(const Terms&, const Indices&, const Indices&, const TermRows&, const Term&);
  using Sparse = Tarvik::EQSystem (Env::*)(const Terms&, const Indices&, const Indices&, const TermRows&);

  // The form with a condition is registered before the one without. They differ in argument count,
  // so a call with five arguments reaches the plain form and one with six reaches the conditioned
  // form.
  env.def("lp", static_cast<LPWithCondition>(&Env::lp), py::arg("objective"), py::arg("varBounds"),
          py::arg("rowBounds"), py::arg("matrix"), py::arg("maximize"), py::arg("condition"));
  env.def("lp", static_cast<LPPlain>(&Env::lp), py::arg("objective"), py::arg("varBounds"), py::arg("rowBounds"),
          py::arg("matrix"), py::arg("maximize"));
  // Dense and sparse systems share the name equation_system. Dense takes the matrix and rhs as
  // rows of terms; sparse takes the nonzero terms with their row and column indices.
  env.def("equation_system", static_cast<DenseWithCondition>(&Env::equation_system), py::arg("matrix"),
          py::arg("rhs"), py::arg("condition"));
  env.def("equation_system", static_cast<Dense>(&Env::equation_system), py::arg("matrix"), py::arg("rhs"));
  // The row indices are `row` with a condition and `rows` without.
  env.def("equation_system", static_cast<SparseWithCondition>(&Env::equation_system), py::arg("nonzeros"),
          py::arg("row"), py::arg("columns"), py::arg("rhs"), py::arg("condition"));
  env.def("equation_system", static_cast<Sparse>(&Env::equation_system), py::arg("nonzeros"), py::arg("rows"),
          py::arg("columns"), py::arg("rhs"));
}

}  // namespace Tarvik::registration
