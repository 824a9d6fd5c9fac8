// Builders of tensors and canvases from nested lists, and of the terms that
// select one of their elements by index terms, with the copies that a
// stochastic model needs in its twin environment. The callers have checked
// the wrappers they pass: present, holding a term, of the environment.
#pragma once

#include <vector>

#include "core/term_wrapper.h"
#include "terms/indexing/nested.h"
#include "terms/indexing/tensors.h"

namespace Tarvik_Impl {

// A tensor of the wrappers' terms. With a twin it gets one scenario entry
// per copy of the element with the most copies. A ragged list, and elements
// without twin copies, are refused before anything is filed.
template <int D>
TensorWrapper* makeTermTensor(Env* env, const Nested<TermWrapper*, D>& elements);

// A canvas of one reference cell per element, and with a twin one entry of
// cells there. Refusals come before the first cell is made.
template <int D>
CanvasWrapper* makeTermCanvas(Env* env, const Nested<TermWrapper*, D>& elements);

// The same from the wrappers already laid out flat.
CanvasWrapper* canvasOfWrappers(Env* env, const TensorData<TermWrapper*>& wrappers);

// Tensors and canvases of constant data (T: std::int64_t, double, bool).
template <typename T, int D>
TensorWrapper* makeDataTensor(Env* env, const Nested<T, D>& data);
template <typename T, int D>
CanvasWrapper* makeDataCanvas(Env* env, const Nested<T, D>& data);

// The canvas as terms at aggregation level `level` read it: itself when it
// lies at that level or above, or holds constant data; otherwise its copy at
// that level, made and registered on first use.
CanvasWrapper* canvasAtLevel(CanvasWrapper* canvas, int level);

// A canvas of constant data as a canvas of terms: one constant per element
// (bools as the integers 0 and 1).
CanvasWrapper* canvasOfConstants(CanvasWrapper* canvas);

// A term whose value is the element the index terms select, with its twin
// copies. The index count and the twin copies are checked before anything
// is built; an array without elements is refused.
TermWrapper* indexArray(Env* env, const std::vector<TermWrapper*>& indices, TensorWrapper* tensor);
TermWrapper* indexArray(Env* env, const std::vector<TermWrapper*>& indices, CanvasWrapper* canvas);

}  // namespace Tarvik_Impl
