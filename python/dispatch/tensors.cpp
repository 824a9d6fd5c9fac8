/*
 * Turns Python subscripts of tensors and canvases into lists of index terms, and builds index
 * terms with std::cout sent to sys.stdout. A key must be a list holding exactly one sequence of
 * terms. innerIndices checks it and hands the terms to get.
 */
#include "python/dispatch/tensors.h"

#include "python/binding.h"

#include <string>

#include "python/dispatch/redirect.h"
#include "python/messages.h"

namespace py = pybind11;

namespace Tarvik::dispatch {

namespace {

// The one inner list of the key as index terms. None among them makes the
// form not fit (TypeError); anything else that is no term fails the cast.
std::vector<Term> innerIndices(const py::list& key, const char* wrongShape) {
  // A key such as [a, b] instead of [[a, b]] raises IndexError with the shape message of the
  // caller.
  if (key.size() != 1) throw py::index_error(wrongShape);
  const py::handle inner = key[0];
  const auto refuse = [&inner]() {
    throw py::cast_error(python::messages::unableToCast(py::str(py::type::handle_of(inner)).cast<std::string>(),
                                                       py::type_id<std::vector<Term>>()));
  };
  // Strings and bytes are sequences too; refusing them keeps text from being iterated as
  // characters.
  if (!py::isinstance<py::sequence>(inner) || py::isinstance<py::str>(inner) || py::isinstance<py::bytes>(inner))
    refuse();
  std::vector<Term> indices;
  for (const py::handle element : py::reinterpret_borrow<py::sequence>(inner)) {
    // None raises TypeError through the Python error state, unlike the cast error that any other
    // non-term gets.
    if (element.is_none()) {
      PyErr_SetString(PyExc_TypeError, python::messages::noneIndexTerm);
      throw py::error_already_set();
    }
    if (!py::isinstance<Term>(element)) refuse();
    indices.push_back(element.cast<Term>());
  }
  return indices;
}

}  // namespace

Term tensorItem(const Tensor& tensor, const py::list& key) {
  return tensor.get(innerIndices(key, python::messages::tensorItemShape));
}

Term canvasItem(const Canvas& canvas, const py::list& key) {
  return canvas.get(innerIndices(key, python::messages::canvasItemShape));
}

// The redirection spans building the index term, so anything it prints reaches sys.stdout.
Term indexRedirected(Env& env, const std::vector<Term>& indices, const Tensor& tensor) {
  CoutToPython redirect;
  return env.index(indices, tensor);
}

Term indexRedirected(Env& env, const std::vector<Term>& indices, const Canvas& canvas) {
  CoutToPython redirect;
  return env.index(indices, canvas);
}

}  // namespace Tarvik::dispatch
