/*
 * Builds term views of a canvas. canvasToNested turns each position into a fresh wrapper: a
 * dereference of the cell, with twin copies, for a canvas of terms, or a constant otherwise. Nest
 * then nests that flat row-major list by the canvas shape. sliceCanvasData does the index
 * arithmetic of a slice for any element type. sliceCanvas applies it to the constant data, or to
 * the main data and every scenario entry of a canvas of terms, and wraps the result in a new
 * canvas.
 */
#include "terms/indexing/canvas_views.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "core/env.h"
#include "core/operators.h"
#include "core/stop_query.h"
#include "terms/messages.h"

namespace Tarvik_Impl {

namespace {

// The flat list nested along the shape, in row-major order.
template <int D>
struct Nest {
  // Builds shape[0] sub-lists of depth D-1 in order. The offset is shared by reference, so each
  // leaf continues where the previous one stopped: with shape {2,3}, the first row takes
  // flat[0..3) and the second flat[3..6).
  static Nested<TermWrapper*, D> make(const std::vector<TermWrapper*>& flat, const std::int32_t* shape,
                                      std::size_t& offset) {
    Nested<TermWrapper*, D> out;
    out.reserve(static_cast<std::size_t>(shape[0]));
    for (std::int32_t i = 0; i < shape[0]; ++i) out.push_back(Nest<D - 1>::make(flat, shape + 1, offset));
    return out;
  }
};
template <>
struct Nest<1> {
  static Nested<TermWrapper*, 1> make(const std::vector<TermWrapper*>& flat, const std::int32_t* shape,
                                      std::size_t& offset) {
    // A leaf copies the next shape[0] pointers of flat and moves offset past them.
    const auto begin = flat.begin() + static_cast<std::ptrdiff_t>(offset);
    offset += static_cast<std::size_t>(shape[0]);
    return Nested<TermWrapper*, 1>(begin, begin + shape[0]);
  }
};

// One dereference per cell. With a twin, a canvas that is not deterministic
// gets one copy per active scenario, each reading its own scenario's term
// through the cell; a deterministic one a copy per scenario entry.
std::vector<TermWrapper*> exportCells(CanvasWrapper* canvas) {
  Env* env = canvas->env;
  Env* twin = env->twin.get();
  const bool deterministic = canvas->readsDeterministic();
  const auto& cells = canvas->mainData->elements;
  const auto& entries = canvas->scenarioData;
  std::size_t copies = 0;
  // Without a twin, or with no scenario entries, copies stays 0 and each wrapper holds only its
  // main dereference.
  if (twin != nullptr && !entries.empty()) {
    // A stochastic canvas gets at least one copy per scenario of the window even when it has fewer
    // entries; 1 entry and a window of 4 give 4 copies.
    copies = deterministic ? entries.size()
                           : std::max(entries.size(), static_cast<std::size_t>(env->scenarios.windowSize));
    // Every copy's term must exist before the first dereference is built.
    for (const auto& entry : entries)
      for (const ReferenceTerm* cell : entry->elements) {
        const std::size_t n = cell->target->scenarioTerms.size();
        // A target holding exactly one scenario term is skipped, as one term serves every scenario
        // (see GenIndex::valueTermOf); others short of copies are asked for the last copy's term.
        if (n != 1 && n < copies) cell->target->scenarioTerm(static_cast<unsigned>(copies - 1));
      }
  }
  std::vector<TermWrapper*> wrappers;
  wrappers.reserve(cells.size());
  BuildPoll poll;
  for (std::size_t p = 0; p < cells.size(); ++p) {
    // One tick per dereference built: the main one plus one per copy.
    poll.tick(1 + copies);
    auto* w = new TermWrapper(env);
    w->term = new Deref(env, cells[p], deterministic, canvas->dataLevel + 1, canvas->dataAggregationLevel);
    for (std::size_t s = 0; s < copies; ++s) {
      // Copies past the last entry read the cells of entry 0 but keep their own scenario number;
      // with 1 entry and 4 copies, copies 1 to 3 use entry 0 with scenarios 1, 2 and 3.
      const auto& entry = s < entries.size() ? *entries[s] : *entries[0];
      w->scenarioTerms.push_back(new Deref(twin, entry.elements[p], deterministic, canvas->scenarioLevel + 1,
                                           canvas->scenarioAggregationLevel, static_cast<int>(s)));
    }
    wrappers.push_back(w);
  }
  // Only wrappers that have twin copies are registered with the environment.
  if (copies > 0)
    for (TermWrapper* w : wrappers) env->registerWrapper(w);
  return wrappers;
}

template <typename T>
std::vector<TermWrapper*> exportConstants(CanvasWrapper* canvas) {
  const auto& elements = canvas->constant<T>().elements;
  std::vector<TermWrapper*> wrappers;
  wrappers.reserve(elements.size());
  BuildPoll poll;
  for (std::size_t p = 0; p < elements.size(); ++p) {
    poll.tick();
    // The cast picks the Value constructor for T, so each element becomes a bool, integer or
    // double constant.
    wrappers.push_back(makeConstant(canvas->env, DataStructures::Value(static_cast<T>(elements[p]))));
  }
  return wrappers;
}

template <typename T>
CanvasWrapper* sliceConstant(CanvasWrapper* canvas, const std::vector<int>& dimensions,
                             const std::vector<int>& positions) {
  auto data = std::make_unique<TensorData<T>>();
  sliceCanvasData(*data, canvas->constant<T>(), dimensions, positions);
  // The new canvas's depth is the slice's rank: the source rank minus the fixed dimensions, 0 when
  // all are fixed.
  const int depth = static_cast<int>(data->shape.size());
  return new CanvasWrapper(canvas->env, std::move(data), depth);
}

}  // namespace

template <int D>
Nested<TermWrapper*, D> canvasToNested(CanvasWrapper* canvas) {
  const bool terms = canvas->dataType == CanvasWrapper::terms;
  // A canvas of terms takes its depth from its main data's shape, constant data from its
  // dimensions field.
  const int depth = terms ? static_cast<int>(canvas->mainData->shape.size()) : canvas->dimensions;
  if (depth != D) canvasExportDepth(D);
  std::vector<TermWrapper*> flat;
  switch (canvas->dataType) {
    case CanvasWrapper::terms:
      flat = exportCells(canvas);
      break;
    case CanvasWrapper::doubles:
      flat = exportConstants<double>(canvas);
      break;
    case CanvasWrapper::integers:
      flat = exportConstants<std::int64_t>(canvas);
      break;
    // Any data type other than terms, doubles and integers is read as bools.
    default:
      flat = exportConstants<bool>(canvas);
      break;
  }
  std::size_t offset = 0;
  // The flat list follows the row-major order of shapeData(), which the nesting relies on.
  return Nest<D>::make(flat, canvas->shapeData().shape.data(), offset);
}

// Only depths 1 to 6 are instantiated.
template Nested<TermWrapper*, 1> canvasToNested<1>(CanvasWrapper*);
template Nested<TermWrapper*, 2> canvasToNested<2>(CanvasWrapper*);
template Nested<TermWrapper*, 3> canvasToNested<3>(CanvasWrapper*);
template Nested<TermWrapper*, 4> canvasToNested<4>(CanvasWrapper*);
template Nested<TermWrapper*, 5> canvasToNested<5>(CanvasWrapper*);
template Nested<TermWrapper*, 6> canvasToNested<6>(CanvasWrapper*);

template <typename T>
void sliceCanvasData(TensorData<T>& result, const TensorData<T>& source, const std::vector<int>& dimensions,
                     const std::vector<int>& positions) {
  const std::size_t count = source.shape.size();
  if (dimensions.size() > count) throw std::runtime_error(messages::sliceDimensionOutOfBound);
  if (dimensions.size() != positions.size()) throw std::runtime_error(messages::sliceSizesDiffer);
  // Marks the fixed dimensions so that one listed twice is refused and the second pass can skip
  // them.
  std::vector<bool> fixed(count, false);
  std::int64_t offset = 0;
  for (std::size_t k = 0; k < dimensions.size(); ++k) {
    const int d = dimensions[k];
    if (d < 0 || static_cast<std::size_t>(d) >= count || fixed[static_cast<std::size_t>(d)])
      throw std::runtime_error(messages::sliceDimensionOutOfBound);
    const int p = positions[k];
    if (p < 0 || p >= source.shape[static_cast<std::size_t>(d)])
      throw std::runtime_error(messages::slicePositionOutOfBound);
    fixed[static_cast<std::size_t>(d)] = true;
    // The fixed coordinates sum to one base offset in the source; shape {2,3,4} with strides
    // {12,4,1}, fixing dimension 1 at 2, gives offset 8.
    offset += static_cast<std::int64_t>(p) * source.strides[static_cast<std::size_t>(d)];
  }
  const std::size_t kept = count - dimensions.size();
  std::vector<std::int32_t> shape(kept);
  std::vector<std::int64_t> strides(kept);
  std::vector<std::size_t> from(kept);
  std::int64_t running = 1;
  std::size_t j = kept;
  // Walks the source dimensions from last to first, giving the kept ones row-major strides of
  // their own; from records each kept dimension's source dimension. In the example: shape {2,4},
  // strides {4,1}, from {0,2}.
  for (std::size_t i = count; i-- > 0;) {
    if (fixed[i]) continue;
    --j;
    shape[j] = source.shape[i];
    strides[j] = running;
    from[j] = i;
    running *= shape[j];
  }
  // running ends as the element count: 1 when every dimension is fixed (one element, at the
  // offset), 0 when a kept dimension is empty.
  std::vector<T> elements(static_cast<std::size_t>(running));
  for (std::int64_t q = 0; q < running; ++q) {
    std::int64_t rest = q;
    std::int64_t position = offset;
    for (std::size_t k = 0; k < kept; ++k) {
      // Splits q into result coordinates by the new strides and maps them back through the source
      // strides; q=5 gives (1,1), so position 8 + 1*12 + 1*1 = 21, the source element (1,2,1).
      const std::int64_t index = rest / strides[k];
      rest -= index * strides[k];
      position += index * source.strides[from[k]];
    }
    // Reading through source.strides follows whatever layout the source has; the result's own
    // layout is row-major and contiguous.
    elements[static_cast<std::size_t>(q)] = source.elements[static_cast<std::size_t>(position)];
  }
  // result is written only after every check has passed, so a throw leaves it as it was.
  result.shape = std::move(shape);
  result.strides = std::move(strides);
  result.elements = std::move(elements);
}

// Instantiated for the four element kinds a canvas holds: cell references and the three constant
// types.
template void sliceCanvasData(TensorData<ReferenceTerm*>&, const TensorData<ReferenceTerm*>&, const std::vector<int>&,
                              const std::vector<int>&);
template void sliceCanvasData(TensorData<double>&, const TensorData<double>&, const std::vector<int>&,
                              const std::vector<int>&);
template void sliceCanvasData(TensorData<std::int64_t>&, const TensorData<std::int64_t>&, const std::vector<int>&,
                              const std::vector<int>&);
template void sliceCanvasData(TensorData<bool>&, const TensorData<bool>&, const std::vector<int>&,
                              const std::vector<int>&);

CanvasWrapper* sliceCanvas(CanvasWrapper* canvas, const std::vector<int>& dimensions,
                           const std::vector<int>& positions) {
  switch (canvas->dataType) {
    case CanvasWrapper::doubles:
      return sliceConstant<double>(canvas, dimensions, positions);
    case CanvasWrapper::integers:
      return sliceConstant<std::int64_t>(canvas, dimensions, positions);
    case CanvasWrapper::bools:
      return sliceConstant<bool>(canvas, dimensions, positions);
    default:
      break;
  }
  // Any other type is sliced as a canvas of terms: the main data, then each scenario entry with
  // the same dimensions and positions, so a position means the same cell in every entry.
  auto main = std::make_unique<TensorData<ReferenceTerm*>>();
  sliceCanvasData(*main, *canvas->mainData, dimensions, positions);
  // If any slice throws, the unique_ptrs free the slices made so far and no canvas is created.
  std::vector<std::unique_ptr<TensorData<ReferenceTerm*>>> entries;
  for (const auto& entry : canvas->scenarioData) {
    entries.push_back(std::make_unique<TensorData<ReferenceTerm*>>());
    sliceCanvasData(*entries.back(), *entry, dimensions, positions);
  }
  return new CanvasWrapper(canvas->env, std::move(main), std::move(entries));
}

}  // namespace Tarvik_Impl
