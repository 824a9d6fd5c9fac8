// Env: decision variables.
#include "python/registration/registration.h"

#include <vector>

#include "python/dispatch/dispatch.h"

namespace py = pybind11;

namespace Tarvik::registration {

using Tarvik::Env;
using Tarvik::Term;

// pybind11 tries same-named overloads in registration order, so the order below decides which form
// a call reaches when several could accept it.
void addDecisionVariables(EnvClass& env) {
  using Range = Term (Env::*)(double, double);
  using RangeInit = Term (Env::*)(double, double, double);
  using Allowed = Term (Env::*)(double, double, const std::vector<long>&);
  using AllowedInit = Term (Env::*)(double, double, const std::vector<long>&, double);

  env.def("continuous", static_cast<Range>(&Env::continuous), py::arg("low"), py::arg("high"));
  env.def("categorical", static_cast<Range>(&Env::categorical), py::arg("low"), py::arg("high"));
  // The four-argument form requires allowed and init, so only calls with four arguments can match
  // it.
  env.def("categorical", static_cast<AllowedInit>(&Env::categorical), py::arg("low"), py::arg("high"),
          py::arg("allowed"), py::arg("init"));
  // The form above takes every call first; this one shows in the help text only.
  env.def("categorical", &dispatch::categoricalRedirected);
  // The allowed form comes before the three-argument init form at the end. Given categorical(0, 5,
  // 2), the 2 cannot become a list, so the call falls through to the init form.
  env.def("categorical", static_cast<Allowed>(&Env::categorical), py::arg("low"), py::arg("high"),
          py::arg("allowed"));
  env.def("ordinal", static_cast<Range>(&Env::ordinal), py::arg("low"), py::arg("high"));
  // The init forms come after every two-argument form, so a two-argument call never reaches them.
  env.def("continuous", static_cast<RangeInit>(&Env::continuous), py::arg("low"), py::arg("high"),
          py::arg("init"));
  env.def("categorical", static_cast<RangeInit>(&Env::categorical), py::arg("low"), py::arg("high"),
          py::arg("init"));
  env.def("ordinal", static_cast<RangeInit>(&Env::ordinal), py::arg("low"), py::arg("high"), py::arg("init"));
}

}  // namespace Tarvik::registration
