/*
 * Builds and maintains the equation-system term. The builders flatten a sparse or dense matrix and
 * the right-hand sides into one operand list. The constructor checks that layout, creates the
 * status and solution outputs, and runs recompute once. recompute reloads every stored value;
 * update without force goes through factorSparse or factorDense. These first fold changedPositions
 * into the stored matrix and vectors through applyChanges, then redo only the work that
 * patternChanged and valuesChanged call for. publish then solves every right-hand side or only the
 * pending ones.
 */
#include "terms/structures/eqsystem.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "core/env.h"
#include "terms/messages.h"
#include "terms/structures/twin_copies.h"

namespace Tarvik_Impl {

using DataStructures::Value;

namespace {

// Every index in [0, n) and no (row, column) pair twice.
void checkSparseIndices(const std::vector<int>& rows, const std::vector<int>& columns, int n) {
  // The two index lists are parallel, so they must have equal length before pairs are formed.
  if (rows.size() != columns.size()) throw std::runtime_error(messages::eqSystemIndexCount);
  std::vector<std::pair<int, int>> pairs;
  pairs.reserve(rows.size());
  for (std::size_t e = 0; e < rows.size(); ++e) {
    if (rows[e] < 0 || rows[e] >= n || columns[e] < 0 || columns[e] >= n)
      throw std::runtime_error(messages::eqSystemIndexRange);
    pairs.emplace_back(rows[e], columns[e]);
  }
  // Sorting brings equal pairs together, so one adjacent_find catches any duplicate: rows {0,1,0}
  // with columns {2,0,2} sort to (0,2),(0,2),(1,0) and throw.
  std::sort(pairs.begin(), pairs.end());
  if (std::adjacent_find(pairs.begin(), pairs.end()) != pairs.end())
    throw std::runtime_error(messages::eqSystemDuplicateEntry);
}

std::vector<Term*> checkedOperands(std::vector<Term*> operands, int n, int b, bool condition, bool sparse,
                                   const std::vector<int>& rows, const std::vector<int>& columns) {
  if (n < 0 || b < 0) throw std::runtime_error(messages::eqSystemOperandCount);
  const std::size_t dimension = static_cast<std::size_t>(n);
  // Example: sparse with 5 listed entries, n=3, b=2 and a condition needs 5 + 6 + 1 = 12 operands;
  // dense with n=3, b=2 and no condition needs 9 + 6 = 15.
  const std::size_t matrix = sparse ? rows.size() : dimension * dimension;
  // The dense form takes no index lists.
  if (!sparse && !rows.empty()) throw std::runtime_error(messages::eqSystemOperandCount);
  if (sparse) checkSparseIndices(rows, columns, n);
  if (operands.size() != matrix + static_cast<std::size_t>(b) * dimension + (condition ? 1 : 0))
    throw std::runtime_error(messages::eqSystemOperandCount);
  return operands;
}

}  // namespace

LUFact::LUFact(Env* environment, std::vector<Term*> operandList, int dimension, int rightHandSides, bool condition,
               bool sparseForm, std::vector<int> rowIndices, std::vector<int> columnIndices)
    : Function(environment, checkedOperands(std::move(operandList), dimension, rightHandSides, condition, sparseForm,
                                            rowIndices, columnIndices)),
      n(dimension),
      nn(dimension * dimension),
      k(static_cast<int>(rowIndices.size())),
      b(rightHandSides),
      hasCondition(condition),
      sparse(sparseForm),
      rows(std::move(rowIndices)),
      columns(std::move(columnIndices)),
      pendingRightHandSides(rightHandSides),
      solution_(dimension) {
  // Without operands stand where a leaf stands, so that the outputs find valid levels.
  if (operands.empty()) {
    raiseLevel(0);
    raiseAggregationLevel(0);
  }
  auto output = [this](Value v) { return new MutableData(*this, v); };
  // The status stays notSolved (-1) until a factorisation publishes solved or singular.
  status = output(Value(notSolved));
  solutions.resize(static_cast<std::size_t>(b));
  for (auto& list : solutions)
    for (int i = 0; i < n; ++i) list.push_back(output(Value(0L)));
  if (!sparse) denseMatrix_.resize(n, n);
  rightHandSides_.assign(static_cast<std::size_t>(b), Eigen::VectorXd::Zero(n));
  // Running recompute here gives every output a value from construction on.
  recompute();
}

Value LUFact::recompute() {
  // The full reload below reads every operand, so positions listed earlier need no separate
  // handling.
  changedPositions.clear();
  const int s = matrixOperands();
  for (int r = 0; r < b; ++r) {
    // Right-hand side r occupies operands s + r*n up to s + r*n + n - 1: with n=3, s=9 and r=1 it
    // reads 12, 13 and 14.
    for (int i = 0; i < n; ++i) rightHandSides_[static_cast<std::size_t>(r)](i) = operandValue(s + r * n + i);
    pendingRightHandSides.insert(r);
  }
  // This forces a factorisation even where no entry value actually differs.
  valuesChanged = true;
  if (sparse) {
    // Zeros are stored too, so that later changes find their entry in place.
    std::vector<Eigen::Triplet<double>> entries;
    entries.reserve(static_cast<std::size_t>(k));
    for (int e = 0; e < k; ++e)
      entries.emplace_back(rows[static_cast<std::size_t>(e)], columns[static_cast<std::size_t>(e)], operandValue(e));
    sparseMatrix_ = SparseMatrix(n, n);
    sparseMatrix_.setFromTriplets(entries.begin(), entries.end());
    sparseMatrix_.makeCompressed();
    // A fresh solver has no analysis, so patternChanged must also be set, or factorize would run
    // without analyzePattern.
    sparseLU_ = std::make_unique<SparseSolver>();
    patternChanged = true;
    factorSparse();
  } else {
    // Dense position p maps to row p/n and column p%n: with n=3, p=7 is (2,1).
    for (int p = 0; p < nn; ++p) denseMatrix_(p / n, p % n) = operandValue(p);
    factorDense();
  }
  return Value(false);
}

Value LUFact::update(bool force) {
  if (force) return recompute();
  if (sparse)
    factorSparse();
  else
    factorDense();
  return Value(false);
}

bool LUFact::applyChanges() {
  const int s = matrixOperands();
  // With no condition, -1 matches no position, so nothing is skipped.
  const int conditionPosition = hasCondition ? static_cast<int>(operands.size()) - 1 : -1;
  for (const int p : changedPositions) {
    if (p == conditionPosition) continue;
    const double v = operandValue(p);
    if (p < s) {
      valuesChanged = true;
      if (sparse) {
        // Every listed entry is stored even when zero, so coeffRef finds it in place and never
        // inserts.
        double& entry = sparseMatrix_.coeffRef(rows[static_cast<std::size_t>(p)], columns[static_cast<std::size_t>(p)]);
        // Only a zero/non-zero flip changes the pattern: 0 to 2.5 sets the flag, 2.5 to 3 does
        // not.
        if (!patternChanged && ((v == 0.0) != (entry == 0.0))) patternChanged = true;
        entry = v;
      } else {
        denseMatrix_(p / n, p % n) = v;
      }
    } else {
      // With n=3 and s=9, position 13 is component 1 of right-hand side 1.
      const int r = (p - s) / n;
      rightHandSides_[static_cast<std::size_t>(r)]((p - s) % n) = v;
      pendingRightHandSides.insert(r);
    }
  }
  // The changes are folded in even while the condition is off. They set valuesChanged and pending
  // marks, so the first evaluation with the condition on uses them.
  changedPositions.clear();
  // The value's truth rule: any non-zero number counts as true.
  if (hasCondition && !operands.back()->current.toBool()) {
    // The solutions keep their last values while the condition is off.
    status->setValue(Value(notSolved));
    return false;
  }
  return true;
}

void LUFact::solveRightHandSide(int r) {
  if (sparse)
    solution_ = sparseLU_->solve(rightHandSides_[static_cast<std::size_t>(r)]);
  else
    solution_ = denseLU_.solve(rightHandSides_[static_cast<std::size_t>(r)]);
  ++solves;
  auto& outputs = solutions[static_cast<std::size_t>(r)];
  for (int i = 0; i < n; ++i) outputs[static_cast<std::size_t>(i)]->setValue(Value(solution_(i)));
}

void LUFact::solveEmptySystem() {
  // A system with no unknowns has nothing to analyse or factor, so every flag and pending mark is
  // dropped.
  valuesChanged = patternChanged = false;
  pendingRightHandSides.clear();
  status->setValue(Value(solved));
}

void LUFact::factorSparse() {
  if (!applyChanges()) return;
  // Eigen is never given a 0 by 0 matrix.
  if (n == 0) return solveEmptySystem();
  bool renewed = false;
  if (patternChanged) {
    // The pattern analysis must precede factorize, which works on the analysed structure.
    sparseLU_->analyzePattern(sparseMatrix_);
    ++analyses;
    patternChanged = false;
  }
  if (valuesChanged) {
    valuesChanged = false;
    sparseLU_->factorize(sparseMatrix_);
    ++factorisations;
    renewed = true;
  }
  publish(sparseLU_->info() == Eigen::Success, renewed);
}

void LUFact::factorDense() {
  if (!applyChanges()) return;
  if (n == 0) return solveEmptySystem();
  bool renewed = false;
  if (valuesChanged) {
    valuesChanged = false;
    denseLU_.compute(denseMatrix_);
    ++factorisations;
    renewed = true;
  }
  // isInvertible judges rank with FullPivLU's threshold, so a nearly singular matrix also counts
  // as singular.
  publish(denseLU_.isInvertible(), renewed);
}

void LUFact::publish(bool factored, bool renewed) {
  if (!factored) {
    // The solutions keep their values; the pending ones wait for a matrix change.
    status->setValue(Value(singular));
    return;
  }
  // A right-hand side with a non-finite entry has no solution to publish: it
  // keeps its last one, the status says so, and it stays pending.
  bool allFinite = true;
  auto solveIfFinite = [&](int r) {
    if (rightHandSides_[static_cast<std::size_t>(r)].allFinite())
      solveRightHandSide(r);
    else
      allFinite = false;
  };
  // A new factorisation makes every earlier solution stale, so each right-hand side is solved
  // again; otherwise only the changed ones are.
  if (renewed) {
    for (int r = 0; r < b; ++r) solveIfFinite(r);
  } else {
    for (const int r : pendingRightHandSides) solveIfFinite(r);
  }
  pendingRightHandSides.clear();
  status->setValue(Value(allFinite ? solved : singular));
  if (allFinite) return;
  // Non-finite right-hand sides are marked pending again, so they get solved once they turn
  // finite, even with no matrix change.
  for (int r = 0; r < b; ++r)
    if (!rightHandSides_[static_cast<std::size_t>(r)].allFinite()) pendingRightHandSides.insert(r);
}

// ---- The builders ----

namespace {

// Both forms: the operands after the matrix part, the twin copies, the wrapper.
LUFactWrapper* build(Env& env, std::vector<TermWrapper*> wrappers,
                     const std::vector<std::vector<TermWrapper*>>& rightHandSides, TermWrapper* condition, int n,
                     bool sparse, const std::vector<int>& rows, const std::vector<int>& columns) {
  // The right-hand sides follow the matrix part, in the order LUFact reads them: offset
  // matrixOperands() + r*n.
  for (const auto& rhs : rightHandSides) wrappers.insert(wrappers.end(), rhs.begin(), rhs.end());
  const int b = static_cast<int>(rightHandSides.size());
  // hasCondition tells LUFact to expect one operand more, which it reads as the condition at the
  // end.
  const bool hasCondition = condition != nullptr;
  auto [main, copies] =
      buildWithTwinCopies<LUFact>(env, std::move(wrappers), condition, [&](Env* e, std::vector<Term*> operands) {
        return new LUFact(e, std::move(operands), n, b, hasCondition, sparse, rows, columns);
      });
  return new LUFactWrapper(&env, main, std::move(copies));
}

}  // namespace

LUFactWrapper* equationSystem(Env& env, const std::vector<TermWrapper*>& entries, const std::vector<int>& rows,
                              const std::vector<int>& columns,
                              const std::vector<std::vector<TermWrapper*>>& rightHandSides, TermWrapper* condition) {
  // Entries and both index lists are parallel and must have the same length.
  if (rows.size() != entries.size() || columns.size() != entries.size())
    throw std::runtime_error(messages::eqSystemIndexCount);
  // The dimension n is read from the first right-hand side, so at least one is required.
  if (rightHandSides.empty()) throw std::runtime_error(messages::eqSystemNoRightHandSide);
  const std::size_t n = rightHandSides.front().size();
  for (const auto& rhs : rightHandSides)
    if (rhs.size() != n) throw std::runtime_error(messages::eqSystemRightHandSideLengths);
  // Indices are checked against n here, before buildWithTwinCopies is called.
  checkSparseIndices(rows, columns, static_cast<int>(n));
  return build(env, entries, rightHandSides, condition, static_cast<int>(n), true, rows, columns);
}

LUFactWrapper* equationSystem(Env& env, const std::vector<std::vector<TermWrapper*>>& matrix,
                              const std::vector<std::vector<TermWrapper*>>& rightHandSides, TermWrapper* condition) {
  // n is the row count; every row must also have n entries, making the matrix square.
  const std::size_t n = matrix.size();
  for (const auto& row : matrix)
    if (row.size() != n) throw std::runtime_error(messages::eqSystemNotSquare);
  for (const auto& rhs : rightHandSides)
    if (rhs.size() != n) throw std::runtime_error(messages::eqSystemRightHandSideSize);
  std::vector<TermWrapper*> wrappers;
  wrappers.reserve(n * n);
  // Rows are flattened in order, so position p is row p/n and column p%n, as recompute and
  // applyChanges read it.
  for (const auto& row : matrix) wrappers.insert(wrappers.end(), row.begin(), row.end());
  return build(env, std::move(wrappers), rightHandSides, condition, static_cast<int>(n), false, {}, {});
}

}  // namespace Tarvik_Impl
