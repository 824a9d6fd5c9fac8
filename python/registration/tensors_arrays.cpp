// Env.tensor and Env.canvas: the data forms by depth (int, float, bool),
// then the forms of terms. The order decides which element type a Python
// list becomes. Then Env.assignment.
#include "python/registration/registration.h"

#include "python/dispatch/signals.h"

#include "api/tensors.h"

namespace py = pybind11;

namespace Tarvik::registration {

using Tarvik::Env;

void addTensorsAndCanvases(EnvClass& env) {
#define TARVIK_DATA_FORM_(T, D, Result, name) \
  env.def(#name, interruptible(static_cast<Result (Env::*)(const Nested<T, D>&)>(&Env::name)), py::arg("data"));
#define TARVIK_DATA_FORMS_(D, Result, name) TARVIK_ARRAY_DATA_TYPES(TARVIK_DATA_FORM_, D, Result, name)
#define TARVIK_TERM_FORM_(D, Result, name) \
  env.def(#name, interruptible(static_cast<Result (Env::*)(const Nested<Term, D>&)>(&Env::name)), py::arg("terms"));
  TARVIK_DEPTHS(TARVIK_DATA_FORMS_, Tensor, tensor)
  TARVIK_DEPTHS(TARVIK_TERM_FORM_, Tensor, tensor)
  TARVIK_DEPTHS(TARVIK_DATA_FORMS_, Canvas, canvas)
  TARVIK_DEPTHS(TARVIK_TERM_FORM_, Canvas, canvas)
  env.def("assignment", interruptible(&Env::assignment));
#undef TARVIK_TERM_FORM_
#undef TARVIK_DATA_FORMS_
#undef TARVIK_DATA_FORM_
}

}  // namespace Tarvik::registration
