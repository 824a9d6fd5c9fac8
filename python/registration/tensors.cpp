// The classes Tensor and Canvas; Env.index and the matrix operations.
#include "python/registration/registration.h"

#include "python/dispatch/signals.h"

#include <string>
#include <vector>

#include "api/tensors.h"
#include "python/dispatch/tensors.h"

namespace py = pybind11;

namespace Tarvik::registration {

using Tarvik::Env;
using Tarvik::Term;

namespace {

// The three subscript forms of both classes, then get; `kind` names the
// class in the docstrings.
template <typename Class, typename Handle>
void addElementAccess(Class& cls, const std::string& kind, Term (*item)(const Handle&, const py::list&)) {
  // This prefix is shared by the docstrings of the two multi-index forms, which differ only in
  // their closing example.
  const std::string several = "Get an element using N-dimensional indexing with MyIndex objects (" + kind;
  // A single index is wrapped in a one-element list, so every subscript form ends in the same get.
  cls.def("__getitem__", [](const Handle& array, const Term& index) { return array.get({index}); },
          ("Get a single element using 1-dimensional indexing (" + kind + "[idx]).").c_str());
  cls.def("__getitem__", [](const Handle& array, const std::vector<Term>& indices) { return array.get(indices); },
          (several + "[idx1, idx2, ...]).").c_str());
  // The raw list form is registered last, so it is tried only after the Term and vector-of-Term
  // forms both fail to match.
  cls.def("__getitem__", item, (several + "[[idx1, idx2, ...]]).").c_str());
  // Exposing get lets callers pass the index list explicitly, without subscript syntax.
  cls.def("get", &Handle::get);
}

}  // namespace

void registerTensor(py::module_& m) {
  BoundClass<Tensor> tensor(m, "Tensor");
  addElementAccess(tensor, "Tensor", &dispatch::tensorItem);
}

void registerCanvas(py::module_& m) {
  BoundClass<Canvas> canvas(m, "Canvas");
// Each depth row adds one export method; for example, a row with D of 2 registers to_2d, bound to
// Canvas::to_2d.
#define TARVIK_EXPORT_ROW_(D, unused) canvas.def("to_" #D "d", interruptible(&Canvas::to_##D##d));
  TARVIK_DEPTHS(TARVIK_EXPORT_ROW_, ~)
#undef TARVIK_EXPORT_ROW_
  addElementAccess(canvas, "Canvas", &dispatch::canvasItem);
  canvas.def("slice", interruptible(&Canvas::slice));
}

void addMatrixOperations(EnvClass& env) {
  env.def("matrix_transpose", &Env::matrix_transpose);
  env.def("matrix_multiplication", interruptible(&Env::matrix_multiplication));
}

void addScalarProduct(EnvClass& env) { env.def("scalar_product", interruptible(&Env::scalar_product)); }

void addIndex(EnvClass& env) {
  // The two index forms differ only in their last parameter, so pybind11 picks one by whether a
  // Tensor or a Canvas is passed after the list of terms.
  env.def("index", static_cast<Term (*)(Env&, const std::vector<Term>&, const Tensor&)>(&dispatch::indexRedirected),
          "index");
  env.def("index", static_cast<Term (*)(Env&, const std::vector<Term>&, const Canvas&)>(&dispatch::indexRedirected),
          "index");
}

}  // namespace Tarvik::registration
