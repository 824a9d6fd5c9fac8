// Dispatchers of the element access of tensors and canvases.
#pragma once

#include "python/binding.h"

#include <vector>

#include "api/handles.h"

namespace Tarvik::dispatch {

// The subscript form holding one inner list of index terms (a[[i, j]]); the
// inner list is converted here, so that its failures carry their own texts.
Term tensorItem(const Tensor& tensor, const pybind11::list& key);
Term canvasItem(const Canvas& canvas, const pybind11::list& key);
// Env.index, with std::cout sent to sys.stdout.
Term indexRedirected(Env& env, const std::vector<Term>& indices, const Tensor& tensor);
Term indexRedirected(Env& env, const std::vector<Term>& indices, const Canvas& canvas);

}  // namespace Tarvik::dispatch
