// The structure classes and the Env methods that build them.
#include "api/structures.h"

#include <vector>

#include "python/dispatch/signals.h"
#include "python/registration/registration.h"

namespace py = pybind11;

namespace Tarvik::registration {

using Tarvik::ConvexCombination;
using Tarvik::Env;
using Tarvik::Permutation;
using Tarvik::Term;

// get_permutation and get_permutation_inverse each come in two forms. With no argument they return
// the whole list; with an int they return one entry, and pybind11 tells the forms apart by
// argument count.
void registerPermutation(py::module_& m) {
  using List = std::vector<Term> (Permutation::*)() const;
  using Entry = Term (Permutation::*)(int) const;
  BoundClass<Permutation> permutation(m, "Permutation");
  permutation.def("get_permutation", static_cast<List>(&Permutation::get_permutation));
  permutation.def("get_permutation", static_cast<Entry>(&Permutation::get_permutation));
  permutation.def("get_variables", &Permutation::get_variables);
  permutation.def("get_variable", &Permutation::get_variable);
  permutation.def("get_permutation_inverse", static_cast<List>(&Permutation::get_permutation_inverse));
  permutation.def("get_permutation_inverse", static_cast<Entry>(&Permutation::get_permutation_inverse));
}

// Every form defaults transitionLevel to 0.7.
void addPermutations(EnvClass& env) {
  using Lists = const std::vector<std::vector<int>>&;
  using Order = const std::vector<int>&;
  // The int forms come before the list forms. For permutation(5), the int form matches. For
  // permutation([2, 0, 1]), the list cannot become an int, so the call falls through to the init
  // form. permutation(5, [[0, 1]]) fails at the double and reaches the precedences form.
  env.def("permutation", interruptible(static_cast<Permutation (Env::*)(int, double)>(&Env::permutation)),
          py::arg("numberOfPositions"), py::arg("transitionLevel") = 0.7);
  env.def("permutation", interruptible(static_cast<Permutation (Env::*)(Order, double)>(&Env::permutation)),
          py::arg("init"),
          py::arg("transitionLevel") = 0.7);
  env.def("permutation", interruptible(static_cast<Permutation (Env::*)(int, Lists, double)>(&Env::permutation)),
          py::arg("numberOfPositions"), py::arg("precedences"), py::arg("transitionLevel") = 0.7);
  env.def("permutation", interruptible(static_cast<Permutation (Env::*)(Order, Lists, double)>(&Env::permutation)),
          py::arg("init"),
          py::arg("precedences"), py::arg("transitionLevel") = 0.7);
}

// This follows the Permutation pattern: get_combination with no argument returns every term, and
// with an int it returns one.
void registerConvexCombination(py::module_& m) {
  BoundClass<ConvexCombination> combination(m, "ConvexCombination");
  combination.def("get_combination",
                  static_cast<std::vector<Term> (ConvexCombination::*)() const>(&ConvexCombination::get_combination));
  combination.def("get_combination",
                  static_cast<Term (ConvexCombination::*)(int) const>(&ConvexCombination::get_combination));
  combination.def("get_variables", &ConvexCombination::get_variables);
  combination.def("get_variable", &ConvexCombination::get_variable);
}

void addConvexCombinations(EnvClass& env) {
  // convex_combination(3) takes the size form; convex_combination([0.2, 0.3, 0.5]) fails the int
  // conversion and reaches the init form.
  env.def("convex_combination", interruptible(static_cast<ConvexCombination (Env::*)(int)>(&Env::convex_combination)),
          py::arg("size"));
  env.def("convex_combination",
          interruptible(static_cast<ConvexCombination (Env::*)(const std::vector<double>&)>(&Env::convex_combination)),
          py::arg("init"));
  // split_total(4, 100) takes the size form; split_total([10, 20, 70], 100) reaches the form with
  // initial parts. Both forms take total as a long.
  env.def("split_total", interruptible(static_cast<ConvexCombination (Env::*)(int, long)>(&Env::split_total)),
          py::arg("size"),
          py::arg("total"));
  env.def("split_total",
          interruptible(static_cast<ConvexCombination (Env::*)(const std::vector<long>&, long)>(&Env::split_total)),
          py::arg("init"), py::arg("total"));
}

}  // namespace Tarvik::registration
