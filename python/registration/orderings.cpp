// Env: the order statistics and CVaR, from the rows of the modelling API.
#include "python/registration/registration.h"

#include <pybind11/stl.h>

#include "api/orderings.h"

namespace py = pybind11;

namespace Tarvik::registration {

using Tarvik::Env;
using Tarvik::Term;

void addOrderStatistics(EnvClass& env) {
#define TARVIK_INDEX_FORM_ENTRY_(Index, ...) , Form<Index, const std::vector<Term>&>
#define TARVIK_ORDER_STATISTIC_ROW_(name, largest)                                              \
  addForms(env, #name, TARVIK_OVERLOADS(Env, name),                                             \
           forms_detail::Tail<void TARVIK_ORDER_INDEX_FORMS(TARVIK_INDEX_FORM_ENTRY_, ~)>::type{}, \
           py::arg("index"), py::arg("terms"));
  TARVIK_ORDER_STATISTICS(TARVIK_ORDER_STATISTIC_ROW_)
#undef TARVIK_ORDER_STATISTIC_ROW_
#undef TARVIK_INDEX_FORM_ENTRY_
  env.def("cvar", &Env::cvar, py::arg("terms"), py::arg("percent"), py::arg("maximize"));
}

}  // namespace Tarvik::registration
