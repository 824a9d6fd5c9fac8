/*
 * Builds a canvas of reference cells, each naming either the target of the matching input cell or
 * the value of an assignment whose index terms select that cell. AssignmentObject records the flat
 * cell each assignment selects now (targetOf_), and for each cell how many assignments select it
 * and which one owns it (the lowest-numbered). Changed cells are marked and only those are
 * redirected. recompute resets this state and takes every assignment again, while update releases
 * and re-takes only the assignments whose index operands moved. makeAssignment refuses duplicate
 * positions, builds one object for the main environment and one per twin copy, and hands their
 * result canvases to a new CanvasWrapper.
 */
#include "terms/structures/assignment.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/data_terms.h"
#include "core/env.h"
#include "core/stop_query.h"
#include "terms/indexing/tensor_builders.h"
#include "terms/messages.h"

namespace Tarvik_Impl {

using DataStructures::Value;

namespace {

// A term's value as an index: integers as they are, bools as 0 or 1, a
// double rounded half away from zero; the undefined flag is not looked at.
// False for NaN and for magnitudes no canvas position can reach.
bool indexValue(const Value& v, std::int64_t& index) {
  constexpr double reach = 2147483648.0;
  const double x = v.toDouble();
  const double r = v.isDouble() ? std::trunc(x + std::copysign(0.49999999999999994, x)) : x;
  if (!(std::fabs(r) <= reach)) return false;
  index = static_cast<std::int64_t>(r);
  return true;
}

// The largest level, or aggregation level, among the value terms and all their scenario copies; 0
// for an empty list.
int highestLevel(const std::vector<TermWrapper*>& values, bool aggregation) {
  int top = 0;
  for (const TermWrapper* w : values) {
    top = std::max(top, aggregation ? w->term->aggregationLevel : w->term->level);
    for (const Term* copy : w->scenarioTerms) top = std::max(top, aggregation ? copy->aggregationLevel : copy->level);
  }
  return top;
}

}  // namespace

std::int64_t AssignmentObject::flatPosition(const std::vector<Term*>& indices, const TensorShape& shape,
                                            std::size_t cells) {
  // Only the flat position counts: an index beyond its own extent carries
  // into the next dimension.
  std::int64_t f = 0;
  // Example: shape 3x4 with strides {4,1}, indices (1,5) give 4+5 = 9, the cell (2,1); indices
  // (2,4) give 12, outside 12 cells, so -1. Indices (1,-1) give 3, which is still selected. No
  // indices at all give 0.
  for (std::size_t k = 0; k < indices.size(); ++k) {
    std::int64_t i = 0;
    if (!indexValue(indices[k]->current, i)) return -1;
    f += i * shape.strides[k];
  }
  return f >= 0 && static_cast<std::size_t>(f) < cells ? f : -1;
}

AssignmentObject::AssignmentObject(Env* environment, std::vector<Term*> operandList,
                                   const TensorData<ReferenceTerm*>& canvas, std::vector<TermWrapper*> values)
    : Function(environment, std::move(operandList)),
      shape_(&canvas),
      cellCount_(canvas.elements.size()),
      values_(std::move(values)),
      targetOf_(values_.size(), -1),
      count_(cellCount_, 0),
      owner_(cellCount_, -1),
      cellMarked_(cellCount_, 0),
      assignmentMarked_(values_.size(), 0),
      indexScratch_(canvas.shape.size()) {
  // One above the frame and every value term, so that the cells are
  // redirected after everything they may come to name.
  raiseLevel(std::max(level, highestLevel(values_, false)) + 1);
  raiseAggregationLevel(highestLevel(values_, true));
  changedCells_.reserve(cellCount_);
  changedAssignments_.reserve(values_.size());
  // cells_ keeps the raw pointer because makeAssignment moves `result` out into the result canvas,
  // and redirectMarked must still reach the cells afterwards.
  result = std::make_unique<TensorData<ReferenceTerm*>>();
  cells_ = result.get();
  result->shape = canvas.shape;
  result->strides = canvas.strides;
  result->elements.reserve(cellCount_);
  BuildPoll poll;
  for (const ReferenceTerm* input : canvas.elements) {
    poll.tick();
    // Each cell starts on the input cell's target, one level above this object; recompute below
    // then redirects the selected cells.
    auto* cell = new ReferenceTerm(environment, level + 1, aggregationLevel, input->target);
    cell->deterministic = deterministic;
    result->elements.push_back(cell);
  }
  recompute();
}

std::int64_t AssignmentObject::positionOf(int assignment) {
  const std::size_t d = indexScratch_.size();
  // Index k of assignment h sits at operand N + h*d + k, after the N cells: with N = 12 and d = 2,
  // assignment 3 reads operands 18 and 19.
  for (std::size_t k = 0; k < d; ++k) indexScratch_[k] = operands[cellCount_ + assignment * d + k];
  return flatPosition(indexScratch_, *shape_, cellCount_);
}

void AssignmentObject::markCell(std::size_t cell) {
  // Each cell enters changedCells_ at most once per pass; redirectMarked clears the mark.
  if (cellMarked_[cell]) return;
  cellMarked_[cell] = 1;
  changedCells_.push_back(cell);
}

TermWrapper* AssignmentObject::wanted(std::size_t cell) const {
  // An unselected cell follows the input cell's current target, so a change of the input canvas
  // passes through.
  if (count_[cell] == 0) return static_cast<const ReferenceTerm*>(operands[cell])->target;
  return values_[static_cast<std::size_t>(owner_[cell])];
}

void AssignmentObject::release(int assignment) {
  const std::int64_t old = targetOf_[static_cast<std::size_t>(assignment)];
  targetOf_[static_cast<std::size_t>(assignment)] = -1;
  if (old < 0) return;
  const auto cell = static_cast<std::size_t>(old);
  --count_[cell];
  // The first assignment leaves a shared cell: the next one takes it over.
  if (count_[cell] > 0 && owner_[cell] == assignment)
    for (std::size_t h = targetOf_.size(); h-- > 0;)
      if (targetOf_[h] == old) owner_[cell] = static_cast<int>(h);
  markCell(cell);
}

void AssignmentObject::take(int assignment) {
  // An out-of-range position is stored as -1, so a later release decrements nothing.
  const std::int64_t f = positionOf(assignment);
  targetOf_[static_cast<std::size_t>(assignment)] = f;
  if (f < 0) return;
  const auto cell = static_cast<std::size_t>(f);
  // The first arrival owns the cell, and a lower-numbered one overrides a later owner, keeping the
  // lowest-numbered rule of release.
  if (++count_[cell] == 1 || assignment < owner_[cell]) owner_[cell] = assignment;
  markCell(cell);
}

void AssignmentObject::redirectMarked() {
  for (const std::size_t cell : changedCells_) {
    // Each marked cell is pointed at whatever wanted gives now, whether that is a value or the
    // input target.
    cells_->elements[cell]->toggleChangeFlag(wanted(cell));
    cellMarked_[cell] = 0;
  }
  changedCells_.clear();
  changedPositions.clear();
}

Value AssignmentObject::recompute() {
  refreshState = RefreshState::normal;
  // owner_ needs no reset: the first take of a cell sets it because its count becomes 1.
  std::fill(count_.begin(), count_.end(), 0);
  std::fill(targetOf_.begin(), targetOf_.end(), -1);
  // Every cell is marked, so cells that lost all their assignments fall back to their input
  // targets.
  for (std::size_t cell = 0; cell < cellCount_; ++cell) markCell(cell);
  for (std::size_t h = 0; h < values_.size(); ++h) take(static_cast<int>(h));
  redirectMarked();
  return Value(false);
}

// Every release comes before every take, so two assignments that exchange
// their cells meet no collision, and the counts never depend on the order.
Value AssignmentObject::update(bool initial) {
  // A third or more changed positions make the full pass cheaper. With N = 12 that is 4 or more.
  // Below 3 cells the threshold is 0, so every update recomputes.
  if (initial || refreshState == RefreshState::reattached || changedPositions.size() >= cellCount_ / 3)
    return recompute();
  const std::size_t d = indexScratch_.size();
  for (const int p : changedPositions) {
    const auto position = static_cast<std::size_t>(p);
    // A changed input cell only needs re-marking, since its target may have moved. Any other
    // position is an index operand, whose assignment is (p - N) / d: with N = 12 and d = 2,
    // position 17 belongs to assignment 2. A canvas with no dimensions has no index operands.
    if (position < cellCount_) {
      markCell(position);
    } else if (d > 0) {
      const auto h = static_cast<int>((position - cellCount_) / d);
      // An assignment with several moved indices is queued once.
      if (!assignmentMarked_[static_cast<std::size_t>(h)]) {
        assignmentMarked_[static_cast<std::size_t>(h)] = 1;
        changedAssignments_.push_back(h);
      }
    }
  }
  for (const int h : changedAssignments_) release(h);
  for (const int h : changedAssignments_) {
    take(h);
    assignmentMarked_[static_cast<std::size_t>(h)] = 0;
  }
  changedAssignments_.clear();
  redirectMarked();
  return Value(false);
}

// ---- The builder ----

namespace {

std::vector<Term*> operandsOf(const TensorData<ReferenceTerm*>& cells, const std::vector<std::vector<Term*>>& indices) {
  // The same layout that positionOf reads: all cells, then each assignment's indices in order.
  std::vector<Term*> operands(cells.elements.begin(), cells.elements.end());
  for (const auto& list : indices) operands.insert(operands.end(), list.begin(), list.end());
  return operands;
}

}  // namespace

CanvasWrapper* makeAssignment(Env* env, CanvasWrapper* canvas, const std::vector<std::vector<TermWrapper*>>& indices,
                              const std::vector<TermWrapper*>& values) {
  std::vector<std::vector<Term*>> mainIndices;
  for (const auto& list : indices) {
    mainIndices.emplace_back();
    for (const TermWrapper* w : list) mainIndices.back().push_back(w->term);
  }
  // Refusals first: a collision now, and missing twin copies.
  const TensorShape& shape = canvas->shapeData();
  std::size_t cells = 1;
  // The product of the extents: 3x4 gives 12. No dimensions give 1.
  for (const std::int32_t extent : shape.shape) cells *= static_cast<std::size_t>(extent);
  std::vector<char> taken(cells, 0);
  for (const auto& list : mainIndices) {
    const std::int64_t f = AssignmentObject::flatPosition(list, shape, cells);
    // An out-of-range position selects nothing, so it cannot collide.
    if (f < 0) continue;
    if (taken[static_cast<std::size_t>(f)]) throw std::runtime_error(messages::assignmentSameIndexTwice);
    taken[static_cast<std::size_t>(f)] = 1;
  }
  Env* twin = env->twin.get();
  std::size_t copies = 0;
  std::vector<std::vector<std::vector<Term*>>> copyIndices;
  if (twin != nullptr) {
    // The number of copies is at least 1. It is the largest of the canvas's scenario count (1 for
    // a canvas that is not of terms) and every index wrapper's number of scenario terms.
    copies = std::max<std::size_t>(canvas->dataType == CanvasWrapper::terms ? canvas->scenarioData.size() : 1, 1);
    for (const auto& list : indices)
      for (const TermWrapper* w : list) copies = std::max(copies, w->scenarioTerms.size());
    copyIndices.resize(copies);
    for (std::size_t s = 0; s < copies; ++s)
      for (const auto& list : indices) {
        copyIndices[s].emplace_back();
        for (const TermWrapper* w : list) copyIndices[s].back().push_back(w->scenarioTerm(static_cast<unsigned>(s)));
      }
  }
  // A canvas of constants is first turned into a canvas of terms, so every object works on
  // ReferenceTerm cells.
  CanvasWrapper* input = canvas->dataType == CanvasWrapper::terms ? canvas : canvasOfConstants(canvas);
  auto* main = new AssignmentObject(env, operandsOf(*input->mainData, mainIndices), *input->mainData, values);
  std::vector<std::unique_ptr<TensorData<ReferenceTerm*>>> entries;
  const auto& inputEntries = input->scenarioData;
  for (std::size_t s = 0; s < copies && !inputEntries.empty(); ++s) {
    // A copy beyond the canvas's scenario entries reuses entry 0. No entries at all build no
    // copies.
    const auto& cellsOfCopy = s < inputEntries.size() ? *inputEntries[s] : *inputEntries[0];
    auto* copy = new AssignmentObject(twin, operandsOf(cellsOfCopy, copyIndices[s]), cellsOfCopy, values);
    // Only the result moves out. The object itself stays as a term and keeps redirecting those
    // cells through cells_.
    entries.push_back(std::move(copy->result));
  }
  return new CanvasWrapper(env, std::move(main->result), std::move(entries));
}

}  // namespace Tarvik_Impl
