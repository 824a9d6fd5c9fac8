// Reading a canvas as a whole: its export as nested lists of terms, one new
// term per position, and its slices, which fix some dimensions at given
// positions and keep the others.
#pragma once

#include <vector>

#include "core/term_wrapper.h"
#include "terms/indexing/nested.h"
#include "terms/indexing/tensors.h"

namespace Tarvik_Impl {

// One new wrapper per position, nested D deep: a dereference of the cell
// for a canvas of terms, a constant for constant data. A canvas of another
// number of dimensions is refused before anything is built.
template <int D>
Nested<TermWrapper*, D> canvasToNested(CanvasWrapper* canvas);

// The part of `source` with dimension dimensions[k] fixed at positions[k];
// the other dimensions keep their order. Refuses lists of other lengths, a
// dimension or position out of range, a dimension listed twice and more
// dimensions than the source has, before anything is filled.
template <typename T>
void sliceCanvasData(TensorData<T>& result, const TensorData<T>& source, const std::vector<int>& dimensions,
                     const std::vector<int>& positions);

// A new canvas of the slice: sharing the source's cells for a canvas of
// terms, copying the numbers of constant data.
CanvasWrapper* sliceCanvas(CanvasWrapper* canvas, const std::vector<int>& dimensions,
                           const std::vector<int>& positions);

}  // namespace Tarvik_Impl
