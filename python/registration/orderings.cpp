// The class Sorting, and on Env the sortings, the order statistics and CVaR
// (the latter from the rows of the modelling API).
#include "python/registration/registration.h"

#include "python/dispatch/signals.h"

#include "api/orderings.h"

namespace py = pybind11;

namespace Tarvik::registration {

using Tarvik::Env;
using Tarvik::Sorting;
using Tarvik::Term;

// Sorting has two get forms. Without an argument it returns every Term and is wrapped in
// interruptible; with an int it returns one Term and is bound directly. The position lookups are
// bound directly too.
void registerSorting(py::module_& m) {
  BoundClass<Sorting>(m, "Sorting")
      .def("get", interruptible(static_cast<std::vector<Term> (Sorting::*)() const>(&Sorting::get)))
      .def("get", static_cast<Term (Sorting::*)(int) const>(&Sorting::get))
      .def("get_permutation", interruptible(&Sorting::get_permutation))
      .def("get_permutation_inverse", interruptible(&Sorting::get_permutation_inverse))
      .def("get_position", &Sorting::get_position)
      .def("get_original_position", &Sorting::get_original_position);
}

void addSortings(EnvClass& env) {
  env.def("int_sorting", interruptible(&Env::int_sorting));
  env.def("float_sorting", interruptible(&Env::float_sorting));
  env.def("partial_sorting", interruptible(&Env::partial_sorting), py::arg("terms"), py::arg("topNumber"),
          py::arg("maximize"));
}

void addOrderStatistics(EnvClass& env) {
// Each entry expands to a comma and then a Form; the void written before the expansion takes the
// leading comma, and Tail gives the forms after it.
#define TARVIK_INDEX_FORM_ENTRY_(Index, ...) , Form<Index, const std::vector<Term>&>
// The overloads object resolves each form's member pointer and wraps it in interruptible, so every
// index form of every order statistic is wrapped.
#define TARVIK_ORDER_STATISTIC_ROW_(name, largest)                                              \
  addForms(env, #name, [](auto... form) { return interruptible(TARVIK_OVERLOADS(Env, name)(form...)); },     \
           forms_detail::Tail<void TARVIK_ORDER_INDEX_FORMS(TARVIK_INDEX_FORM_ENTRY_, ~)>::type{}, \
           py::arg("index"), py::arg("terms"));
  TARVIK_ORDER_STATISTICS(TARVIK_ORDER_STATISTIC_ROW_)
#undef TARVIK_ORDER_STATISTIC_ROW_
#undef TARVIK_INDEX_FORM_ENTRY_
  env.def("cvar", interruptible(&Env::cvar), py::arg("terms"), py::arg("percent"), py::arg("maximize"));
}

}  // namespace Tarvik::registration
