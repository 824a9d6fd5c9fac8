/*
 * Implements the element-selecting terms. IndexTerm turns the index operands into a flat position
 * and manages the operands past the indices, linking, moving and detaching them. ConstGenIndex
 * reads a constant there, and GenIndexTensor links the selected term as operand d. GenIndex links
 * the selected canvas cell as operand d+1 and the term its wrapper holds as operand d, then redoes
 * only what the changed positions show to be stale. Each constructor takes its first value from
 * update(true), which links without notifying.
 */
#include "terms/indexing/index_terms.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <type_traits>

#include "core/env.h"
#include "terms/messages.h"

namespace Tarvik_Impl {

using DataStructures::Value;

namespace {

// Runs inside the base-class initializer, so a wrong index count throws before CompositeTerm is
// constructed.
Env* checkIndexCount(Env* environment, const std::vector<Term*>& indices, const TensorShape& tensor) {
  if (indices.size() != tensor.shape.size()) throw std::runtime_error(messages::indexCountMismatch);
  return environment;
}

}  // namespace

IndexTerm::IndexTerm(Env* environment, const std::vector<Term*>& indices, const TensorShape& tensor)
    : CompositeTerm(checkIndexCount(environment, indices, tensor), indices, Value(0L)),
      data(&tensor),
      dimensionCount(static_cast<int>(indices.size())),
      indexValues(indices.size(), 0),
      shapeCopy(tensor.shape),
      selected(0L) {}

std::int64_t IndexTerm::selectPosition(bool& undefined) {
  undefined = false;
  std::int64_t position = 0;
  for (int k = 0; k < dimensionCount; ++k) {
    const Value& v = operands[k]->current;
    const double x = v.toDouble();
    // Nearest integer, halves away from zero; compared as a double so that
    // NaN, infinities and huge values clamp instead of overflowing.
    const double rounded = std::trunc(x + std::copysign(0.49999999999999994, x));
    // An index out of range, NaN or undefined reads 0, not the nearest bound: 2.5 rounds to 3, and
    // with a dimension of size 3 that reads 0, as does -2.5.
    std::int32_t index = 0;
    if (v.undefined == 1)
      undefined = true;
    else if (rounded >= 0.0 && rounded < static_cast<double>(shapeCopy[k]))
      index = static_cast<std::int32_t>(rounded);
    indexValues[k] = index;
    // With strides {4,1}, indices 1.6 and 2.2 give (2,2) and position 10.
    position += static_cast<std::int64_t>(index) * data->strides[k];
  }
  return position;
}

Value IndexTerm::publish(bool initial) {
  changedPositions.clear();
  storeValue(selected);
  if (!initial) notifyChange();
  return current;
}

void IndexTerm::appendLinked(Term* term) {
  const int position = static_cast<int>(operands.size());
  // Room first: a link whose slot went unrecorded would outlive the term.
  operands.reserve(operands.size() + 1);
  parentSlots.reserve(parentSlots.size() + 1);
  const int slot = Term::addParent(term, this, position);
  operands.push_back(term);
  parentSlots.push_back(slot);
}

// The element links sit past the indices, outside the active-operand set.
void IndexTerm::detachOperands() {
  Composite::detachOperands();
  for (std::size_t p = static_cast<std::size_t>(dimensionCount); p < operands.size(); ++p) {
    Term::removeParent(operands[p], parentSlots[p]);
    parentSlots[p] = -1;
  }
}

// Element links are restored before the base relinks the indices, mirroring detachOperands.
void IndexTerm::attachOperands() {
  for (std::size_t p = static_cast<std::size_t>(dimensionCount); p < operands.size(); ++p)
    parentSlots[p] = Term::addParent(operands[p], this, static_cast<int>(p));
  Composite::attachOperands();
}

void IndexTerm::relink(int position, Term* term) {
  // The same term keeps its operand, link and slot unchanged.
  if (term == operands[position]) return;
  // Cut off (frozen): attachOperands links the new element later.
  if (parentSlots[position] >= 1) {
    Term::removeParent(operands[position], parentSlots[position]);
    parentSlots[position] = Term::addParent(term, this, position);
  }
  operands[position] = term;
}

// ---- Constant data ----

template <typename T>
ConstGenIndex<T>::ConstGenIndex(Env* environment, const std::vector<Term*>& indices, const TensorData<T>& tensor)
    : IndexTerm(environment, indices, tensor) {
  // The initial update does not notify; its result seeds the term's value.
  initValue(update(true));
}

template <typename T>
Value ConstGenIndex<T>::update(bool initial) {
  bool undefined = false;
  const std::int64_t position = selectPosition(undefined);
  const auto& elements = static_cast<const TensorData<T>*>(data)->elements;
  // The element is converted by T: bool and double directly, std::int64_t through long.
  if constexpr (std::is_same_v<T, bool>)
    selected = Value(static_cast<bool>(elements[position]));
  else if constexpr (std::is_same_v<T, double>)
    selected = Value(elements[position]);
  else
    selected = Value(static_cast<long>(elements[position]));
  // An undefined index marks the value undefined even though an element, at index 0, was read.
  selected.undefined = undefined ? 1 : 0;
  return publish(initial);
}

template class ConstGenIndex<bool>;
template class ConstGenIndex<std::int64_t>;
template class ConstGenIndex<double>;

// ---- Tensors of terms ----

GenIndexTensor::GenIndexTensor(Env* environment, const std::vector<Term*>& indices,
                               const TensorData<Term*>& tensor, int tensorLevel, int tensorAggregationLevel,
                               bool tensorDeterministic)
    : IndexTerm(environment, indices, tensor) {
  raiseLevel(tensorLevel);
  raiseAggregationLevel(tensorAggregationLevel);
  // The deterministic flag set by the base is kept only when the tensor is deterministic too.
  deterministic = deterministic && tensorDeterministic;
  initValue(update(true));
}

Value GenIndexTensor::update(bool initial) {
  bool undefined = false;
  Term* element = static_cast<const TensorData<Term*>*>(data)->elements[selectPosition(undefined)];
  const int d = dimensionCount;
  // The first update appends the element as operand d; later ones move that operand.
  if (initial)
    appendLinked(element);
  else
    relink(d, element);
  selected = element->current;
  // The element's own undefined flag is kept; an undefined index can only add to it.
  if (undefined) selected.undefined = 1;
  return publish(initial);
}

// ---- Canvases of terms ----

namespace {

const TensorData<ReferenceTerm*>& checkCanvasCopies(const TensorData<ReferenceTerm*>& canvas, int scenario) {
  // Asking each cell's wrapper for the scenario's term inside the base initializer makes a missing
  // one throw before any link exists; the main term (scenario -1) skips this.
  if (scenario >= 0)
    for (const ReferenceTerm* cell : canvas.elements) cell->target->scenarioTerm(static_cast<unsigned>(scenario));
  return canvas;
}

}  // namespace

GenIndex::GenIndex(Env* environment, const std::vector<Term*>& indices, const TensorData<ReferenceTerm*>& canvas,
                   bool canvasDeterministic, int canvasLevel, int canvasAggregationLevel, int scenario)
    : IndexTerm(environment, indices, checkCanvasCopies(canvas, scenario)), scenarioIndex(scenario) {
  int top = canvasLevel;
  for (const ReferenceTerm* cell : canvas.elements) top = std::max(top, cell->level);
  // The level is one above the canvas and above every cell: canvas level 2 with cells at 1 and 4
  // gives 5.
  raiseLevel(top + 1);
  raiseAggregationLevel(canvasAggregationLevel);
  deterministic = deterministic && canvasDeterministic;
  initValue(update(true));
}

Term* GenIndex::valueTermOf(const TermWrapper* wrapper) const noexcept {
  if (wrapper == nullptr) return nullptr;
  if (scenarioIndex < 0) return wrapper->term;
  // scenarioTerm's rule, without its exception: evaluation must not throw.
  const std::size_t n = wrapper->scenarioTerms.size();
  const auto i = static_cast<std::size_t>(scenarioIndex);
  // Past the copies, a single term serves every scenario, otherwise there is none; with 3 terms
  // and scenario 5 the result is null.
  return i < n ? wrapper->scenarioTerms[i] : n == 1 ? wrapper->scenarioTerms[0] : nullptr;
}

void GenIndex::followCell() {
  selectedWrapper = selectedCell->target;
  Term* valueTerm = valueTermOf(selectedWrapper);
  // Nothing to show: keep the old link, but do not pass its value off as current.
  valueMissing = valueTerm == nullptr;
  if (!valueMissing) relink(dimensionCount, valueTerm);
}

Value GenIndex::evaluateFully(bool initial) {
  selectedCell = cellAt(selectPosition(indicesUndefined));
  const int d = dimensionCount;
  if (initial) {
    selectedWrapper = selectedCell->target;
    Term* valueTerm = valueTermOf(selectedWrapper);
    valueMissing = valueTerm == nullptr;
    // With no value term, the cell stands in as operand d so that operands d and d+1 both exist;
    // valueMissing then marks the value undefined.
    appendLinked(valueMissing ? selectedCell : valueTerm);
    appendLinked(selectedCell);
  } else {
    relink(d + 1, selectedCell);
    followCell();
  }
  selected = operands[d]->current;
  if (indicesUndefined || valueMissing) selected.undefined = 1;
  return publish(initial);
}

Value GenIndex::update(bool initial) {
  if (refreshState == RefreshState::reattached) {
    refreshState = RefreshState::normal;
    return evaluateFully(initial);
  }
  if (initial) return evaluateFully(true);
  const int d = dimensionCount;
  bool indexChanged = false, valueChanged = false, cellChanged = false;
  // Changed positions fall into three kinds: below d an index, d the shown term, above d the cell
  // itself.
  for (const int p : changedPositions) {
    if (p < d)
      indexChanged = true;
    else if (p == d)
      valueChanged = true;
    else
      cellChanged = true;
  }
  // Only a changed index recomputes the position; landing on another cell counts as a cell change.
  if (indexChanged) {
    selectedCell = cellAt(selectPosition(indicesUndefined));
    if (selectedCell != operands[d + 1]) {
      relink(d + 1, selectedCell);
      cellChanged = true;
    }
  }
  // The value term is fetched again when the cell now names another wrapper, or when the shown
  // term changed, which also refreshes valueMissing; a changed cell still naming the same wrapper
  // keeps its link.
  if ((cellChanged && selectedCell->target != selectedWrapper) || valueChanged) followCell();
  selected = operands[d]->current;
  if (indicesUndefined || valueMissing) selected.undefined = 1;
  return publish(false);
}

}  // namespace Tarvik_Impl
