// Assignments into a canvas of terms: a new canvas equal to the input except
// at the cells that index terms select, which name the assigned values. The
// object redirects its result cells; it never copies values, so assignments
// chain and a change of an assigned value reaches the readers directly.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/term.h"
#include "core/term_wrapper.h"
#include "terms/indexing/tensors.h"

namespace Tarvik_Impl {

class AssignmentObject : public Function {
 public:
  // Operands: the N input cells, then d index terms per assignment. A cell
  // that several assignments select while the search runs names the value
  // of the first of them: evaluation never throws, and the cell changes
  // hands as soon as that one moves away.
  AssignmentObject(Env* environment, std::vector<Term*> operandList, const TensorData<ReferenceTerm*>& canvas,
                   std::vector<TermWrapper*> values);

  DataStructures::Value update(bool initial) override;
  DataStructures::Value recompute() override;

  // The result cells; the result canvas takes them over and the object
  // keeps redirecting them there.
  std::unique_ptr<TensorData<ReferenceTerm*>> result;

  // The flat position that assignment h selects now: the rounded indices
  // times the strides; outside [0, N) it selects nothing (-1).
  static std::int64_t flatPosition(const std::vector<Term*>& indices, const TensorShape& shape, std::size_t cells);

 private:
  const TensorShape* shape_;
  TensorData<ReferenceTerm*>* cells_;
  std::size_t cellCount_;
  std::vector<TermWrapper*> values_;
  std::vector<std::int64_t> targetOf_;
  // Per cell: how many assignments select it, and the first of them.
  std::vector<int> count_;
  std::vector<int> owner_;
  // Scratch of one update.
  std::vector<char> cellMarked_, assignmentMarked_;
  std::vector<std::size_t> changedCells_;
  std::vector<int> changedAssignments_;
  std::vector<Term*> indexScratch_;

  std::int64_t positionOf(int assignment);
  void markCell(std::size_t cell);
  // The wrapper result cell i is to name now.
  TermWrapper* wanted(std::size_t cell) const;
  void release(int assignment);
  void take(int assignment);
  void redirectMarked();
};

// The canvas of `canvas` with values[k] at the cell that indices[k]
// selects, with its twin objects. Two assignments selecting one cell at
// construction are refused before anything is built. The caller has checked
// counts and environments.
CanvasWrapper* makeAssignment(Env* env, CanvasWrapper* canvas, const std::vector<std::vector<TermWrapper*>>& indices,
                              const std::vector<TermWrapper*>& values);

}  // namespace Tarvik_Impl
