// Tensors and canvases: arrays of one to six dimensions held in an
// environment, whose elements are terms or constant data. A tensor of terms
// holds its element terms and never changes; a canvas of terms holds one
// reference cell per position, which can be pointed at another term wrapper.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "core/data_terms.h"
#include "core/term.h"
#include "core/term_wrapper.h"
#include "terms/indexing/nested.h"

namespace Tarvik_Impl {

class Env;

// Shape and row-major strides of an array; readers find position
// (i0, ..., iN-1) as the dot product of the indices and the strides.
struct TensorShape {
  std::vector<std::int32_t> shape;
  std::vector<std::int64_t> strides;
  virtual ~TensorShape() = default;
};

// The flat elements, the last index varying fastest. For bool the vector is
// the packed bit array: entry p is bit p.
template <typename T>
struct TensorData : TensorShape {
  std::vector<T> elements;
};

// Fills shape, strides and elements from a nested list, or throws the
// orthotope message and leaves `out` empty. The shape is read along the first
// entries; a list on that path that is empty above the innermost level leaves
// an extent unreadable and is refused the same way.
template <typename T, int D>
void flattenNested(TensorData<T>& out, const Nested<T, D>& list);

// The flattening of a canvas of terms, before the cells are made.
template <int D>
void buildCanvasData(TensorData<TermWrapper*>& out, const Nested<TermWrapper*, D>& list) {
  flattenNested<TermWrapper*, D>(out, list);
}

// The element types of constant data.
template <typename T>
inline constexpr bool isConstantElement =
    std::is_same_v<T, double> || std::is_same_v<T, std::int64_t> || std::is_same_v<T, bool>;

// The layout shared by tensors and canvases. Each wrapper owns its arrays
// and releases them once, in its destructor; a copy of a canvas at another
// aggregation level owns arrays of its own. A wrapper is never entered in
// the environment's level tables: index and both base levels stay -1.
template <typename Element>
class ArrayWrapper : public EnvObject {
 public:
  enum DataType : std::uint8_t { terms = 0, doubles = 1, integers = 2, bools = 3 };

  // Set only for data types 1 to 3: TensorData<double>, <int64_t> or <bool>.
  std::unique_ptr<TensorShape> constantData;
  std::uint8_t dataType = terms;
  // Set only for data type 0; its elements live in the wrapper's environment.
  std::unique_ptr<TensorData<Element>> mainData;
  // Data type 0 in an environment with a twin: arrays of the twin's terms.
  std::vector<std::unique_ptr<TensorData<Element>>> scenarioData;
  std::int32_t dimensions = 0;
  // Tensor: every element term is deterministic. Canvas: the scenario data
  // hold at most one entry.
  bool firstFlag = true;
  // Canvas only: every cell names a deterministic term.
  bool secondFlag = true;
  // One above the highest level of the terms the main data holds or names.
  std::int32_t dataLevel = 0;
  std::int32_t scenarioLevel = 0;
  std::int32_t dataAggregationLevel = 0;
  std::int32_t scenarioAggregationLevel = 0;

  ArrayWrapper() = default;

  template <typename T>
  const TensorData<T>& constant() const {
    return static_cast<const TensorData<T>&>(*constantData);
  }
  const TensorShape& shapeData() const {
    return mainData ? static_cast<const TensorShape&>(*mainData) : *constantData;
  }

  // Sets the owning environment and files the wrapper with its owned objects.
  void attach(Env* environment) override;

 protected:
  // Constant data of data type 1, 2 or 3: all levels 0, both flags set;
  // filed in the environment.
  void fileConstant(Env* environment, std::uint8_t type, std::unique_ptr<TensorShape> data, int depth);
};

class TensorWrapper : public ArrayWrapper<Term*> {
 public:
  // A tensor of terms from nested lists of depth D, with one scenario entry
  // per scenario list (each of its own shape). The wrapper is filed in the
  // environment only when the construction succeeded.
  template <typename List>
  TensorWrapper(Env* environment, const List& main, const std::vector<List>& scenarios, bool deterministic);
  // A tensor of constant data, filed in the environment.
  template <typename T, typename = std::enable_if_t<isConstantElement<T>>>
  TensorWrapper(Env* environment, std::unique_ptr<TensorData<T>> data, int depth);

  bool deterministic() const { return firstFlag; }

  // Sets the four levels and transduces the elements in place.
  void updateLevels();

 private:
  void finishTerms(Env* environment);
};

class CanvasWrapper : public ArrayWrapper<ReferenceTerm*> {
 public:
  // A canvas of terms from prepared arrays: takes the main data and the
  // scenario entries over. Checks, levels, files, then registers; a failure
  // leaves nothing filed or registered.
  CanvasWrapper(Env* environment, std::unique_ptr<TensorData<ReferenceTerm*>> main,
                std::vector<std::unique_ptr<TensorData<ReferenceTerm*>>> scenarios);
  // A canvas of constant data, filed in the environment.
  template <typename T, typename = std::enable_if_t<isConstantElement<T>>>
  CanvasWrapper(Env* environment, std::unique_ptr<TensorData<T>> data, int depth);
  // The copy of a canvas of terms at a higher aggregation level: arrays of
  // its own, its cells transduced to that level; filed and registered under
  // (source, level).
  CanvasWrapper(const CanvasWrapper& source, int aggregationLevel);

  bool singleDataSet() const { return firstFlag; }
  bool deterministic() const { return secondFlag; }
  // What a term reading the canvas counts as deterministic.
  bool readsDeterministic() const { return firstFlag && secondFlag; }

  // Sets the four levels and transduces the main cells in place. Every
  // refusal comes before the first cell is replaced.
  void updateLevels();
  // Throws when a main cell is missing, names an empty wrapper, or names a
  // term of another environment.
  void checkEnvironments() const;
};

}  // namespace Tarvik_Impl
