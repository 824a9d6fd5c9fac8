// Terms whose value is one element of a tensor, chosen by one index term per
// dimension. A term-valued index keeps a parent link to the element it
// selects and moves it when the indices move, so a change of any other
// element costs nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "core/term.h"
#include "core/value.h"
#include "terms/indexing/tensors.h"

namespace Tarvik_Impl {

// The frame of the index terms: operands 0 to d-1 are the index terms, all
// active and linked.
class IndexTerm : public CompositeTerm {
 public:
  // Shape, strides and elements; not owned.
  const TensorShape* data;
  int dimensionCount;
  // The position last selected, per dimension, after rounding and clamping.
  std::vector<std::int32_t> indexValues;
  std::vector<std::int32_t> shapeCopy;
  DataStructures::Value selected;

  // Refuses an index count other than the data's dimensions before anything
  // is linked or registered.
  IndexTerm(Env* environment, const std::vector<Term*>& indices, const TensorShape& tensor);

  // Freezing cuts the links to the selected element as well as those to the
  // indices, so that a frozen term keeps its value; unfreezing restores both
  // and the next update evaluates in full.
  void detachOperands() override;
  void attachOperands() override;

 protected:
  // Rounds each index half away from zero and clamps it (an index out of
  // range, not a number or undefined reads 0); returns the flat position and
  // sets `undefined` when an index term is undefined.
  std::int64_t selectPosition(bool& undefined);
  // Stores the selected value and notifies unless initial.
  DataStructures::Value publish(bool initial);
  // Appends a linked operand that is not an index (not in the active set).
  void appendLinked(Term* term);
  // Moves operand `position` and its parent link (none while frozen) to `term`.
  void relink(int position, Term* term);
};

// An element of constant data; T is bool, std::int64_t or double.
template <typename T>
class ConstGenIndex : public IndexTerm {
 public:
  ConstGenIndex(Env* environment, const std::vector<Term*>& indices, const TensorData<T>& tensor);

  DataStructures::Value update(bool initial) override;
  DataStructures::Value recompute() override { return update(false); }
};

// An element term of a tensor of terms; operand d is the selected element.
class GenIndexTensor : public IndexTerm {
 public:
  GenIndexTensor(Env* environment, const std::vector<Term*>& indices, const TensorData<Term*>& tensor,
                 int tensorLevel, int tensorAggregationLevel, bool tensorDeterministic);

  DataStructures::Value update(bool initial) override;
  DataStructures::Value recompute() override { return update(false); }
};

// The term a cell of a canvas of terms currently stands for. Operand d is
// that term (the wrapper's main term, or its per-scenario term in a twin
// copy), operand d+1 the selected cell.
class GenIndex : public IndexTerm {
 public:
  // -1 in the main environment; the scenario that a twin copy serves.
  int scenarioIndex;
  ReferenceTerm* selectedCell = nullptr;
  TermWrapper* selectedWrapper = nullptr;

  // A twin copy refuses, before it is built, a canvas with a cell whose
  // wrapper has no per-scenario term for its scenario.
  GenIndex(Env* environment, const std::vector<Term*>& indices, const TensorData<ReferenceTerm*>& canvas,
           bool canvasDeterministic, int canvasLevel, int canvasAggregationLevel, int scenario);

  DataStructures::Value update(bool initial) override;
  DataStructures::Value recompute() override { return evaluateFully(false); }

 private:
  bool indicesUndefined = false;
  // The selected wrapper holds no term to show (a redirected cell).
  bool valueMissing = false;

  DataStructures::Value evaluateFully(bool initial);
  // The term to show for `wrapper`, or null when there is none.
  Term* valueTermOf(const TermWrapper* wrapper) const noexcept;
  // Takes the value term from the wrapper the selected cell names.
  void followCell();
  ReferenceTerm* cellAt(std::int64_t position) const {
    return static_cast<const TensorData<ReferenceTerm*>*>(data)->elements[position];
  }
};

}  // namespace Tarvik_Impl
