/*
 * Maintains the LP term. The constructor checks the operand count, fixes where each operand block
 * starts, creates the outputs, and runs update(true), which fills model_ from the operands and
 * loads it. update without force waits while the condition is 0, then pushes either each changed
 * position or all data to solver_ and solves from its kept state. solve writes the statuses, and
 * writes the primal and dual values only as far as the outcome reports them valid.
 */
#include "terms/structures/lp.h"

#include <cmath>
#include <iostream>
#include <stdexcept>
#include <utility>

#include "core/env.h"
#include "terms/messages.h"
#include "terms/structures/twin_copies.h"

namespace Tarvik_Impl {

using DataStructures::Value;

namespace {

// Coefficients below this magnitude stay out of a full load.
constexpr double tinyCoefficient = 1e-7;

std::vector<Term*> checkedOperands(std::vector<Term*> operands, int n, int m, bool condition) {
  const std::size_t columns = static_cast<std::size_t>(n), rows = static_cast<std::size_t>(m);
  // Example: n=2, m=1 needs 2 costs, 4 column bounds, 2 row bounds and 2 coefficients, which is 10
  // operands, or 11 with a condition.
  if (n < 0 || m < 0 || operands.size() != 3 * columns + 2 * rows + columns * rows + (condition ? 1 : 0))
    throw std::runtime_error(messages::lpOperandCount);
  return operands;
}

}  // namespace

LP::LP(Env* environment, std::vector<Term*> operandList, int columns, int rows, bool maximize, bool condition,
       std::unique_ptr<LPBackend> backend)
    : Function(environment, checkedOperands(std::move(operandList), columns, rows, condition)),
      hasCondition(condition),
      n(columns),
      m(rows),
      columnBoundStart(columns),
      rowBoundStart(3 * columns),
      matrixStart(3 * columns + 2 * rows),
      solver_(backend ? std::move(backend) : std::make_unique<ClpBackend>()) {
  model_.columns = n;
  model_.rows = m;
  model_.maximize = maximize;
  // Without operands (no columns, no rows) stand where a leaf stands, so
  // that the outputs find valid levels.
  if (operands.empty()) {
    raiseLevel(0);
    raiseAggregationLevel(0);
  }

  auto output = [this] { return new MutableData(*this, Value(0L)); };
  objective = output();
  solutionStatus = output();
  dualStatus = output();
  for (int j = 0; j < n; ++j) {
    columnValues.push_back(output());
    columnDuals.push_back(output());
  }
  for (int i = 0; i < m; ++i) {
    rowDuals.push_back(output());
    rowActivities.push_back(output());
  }
  // This path rebuilds and loads the full model and clears refreshPending.
  update(true);
}

void LP::rebuildAndSolve() {
  solve(true);
  // Listed changes are already in the rebuilt model, so they are dropped.
  changedPositions.clear();
  refreshPending = false;
}

Value LP::recompute() {
  rebuildAndSolve();
  return Value(false);
}

Value LP::update(bool force) {
  if (force) return recompute();
  if (hasCondition && operands.back()->current.toDouble() == 0) {
    // Not solved: the changes wait for the condition, up to a cap.
    solutionStatus->setValue(Value(notSolved));
    // Past pendingCap the list is dropped and refreshPending set, so the next solve pushes
    // everything instead.
    if (changedPositions.size() > pendingCap) {
      refreshPending = true;
      changedPositions.clear();
    }
    return Value(false);
  }
  // More than n + m changes go as one full push: with n=2 and m=1, four changes trigger pushAll.
  if (refreshPending || changedPositions.size() > static_cast<std::size_t>(n + m)) {
    pushAll();
    refreshPending = false;
  } else {
    for (const int p : changedPositions) pushChange(p);
  }
  solve(false);
  changedPositions.clear();
  return Value(false);
}

void LP::pushChange(int p) {
  if (p < columnBoundStart) {
    solver_.setCost(p, operandValue(p));
  } else if (p < rowBoundStart) {
    // Bounds come in pairs, so a change to either half re-sends both: with columnBoundStart 2,
    // position 5 gives column 1 and operands 4 and 5.
    const int j = (p - columnBoundStart) / 2;
    const int first = columnBoundStart + 2 * j;
    solver_.setColumnBounds(j, operandValue(first), operandValue(first + 1));
  } else if (p < matrixStart) {
    const int i = (p - rowBoundStart) / 2;
    const int first = rowBoundStart + 2 * i;
    solver_.setRowBounds(i, operandValue(first), operandValue(first + 1));
  } else if (p < matrixStart + n * m) {
    // Row-major order: with matrixStart 8 and n=2, position 9 is row 0, column 1.
    const int k = p - matrixStart;
    solver_.setCoefficient(k / n, k % n, operandValue(p));
  }
  // The condition's own position has nothing to push.
}

void LP::pushAll() {
  for (int j = 0; j < n; ++j) {
    solver_.setCost(j, operandValue(j));
    solver_.setColumnBounds(j, operandValue(columnBoundStart + 2 * j), operandValue(columnBoundStart + 2 * j + 1));
  }
  for (int i = 0; i < m; ++i) {
    solver_.setRowBounds(i, operandValue(rowBoundStart + 2 * i), operandValue(rowBoundStart + 2 * i + 1));
    for (int j = 0; j < n; ++j) solver_.setCoefficient(i, j, operandValue(matrixStart + i * n + j));
  }
}

void LP::solve(bool rebuild) {
  if (rebuild) {
    model_.cost.clear();
    model_.columnLower.clear();
    model_.columnUpper.clear();
    model_.rowLower.clear();
    model_.rowUpper.clear();
    // start holds row offsets into index and value: row i occupies start[i] up to start[i+1].
    model_.start.assign(1, 0);
    model_.index.clear();
    model_.value.clear();
    for (int j = 0; j < n; ++j) {
      model_.cost.push_back(operandValue(j));
      model_.columnLower.push_back(operandValue(columnBoundStart + 2 * j));
      model_.columnUpper.push_back(operandValue(columnBoundStart + 2 * j + 1));
    }
    for (int i = 0; i < m; ++i) {
      model_.rowLower.push_back(operandValue(rowBoundStart + 2 * i));
      model_.rowUpper.push_back(operandValue(rowBoundStart + 2 * i + 1));
      for (int j = 0; j < n; ++j) {
        const double v = operandValue(matrixStart + i * n + j);
        // A NaN is kept, so that the solver sees the model cannot be solved.
        if (!(std::fabs(v) < tinyCoefficient)) {
          model_.index.push_back(j);
          model_.value.push_back(v);
        }
      }
      model_.start.push_back(static_cast<int>(model_.index.size()));
    }
    solver_.load(model_);
  }

  const LPOutcome outcome = solver_.solve();
  solutionStatus->setValue(Value(static_cast<long>(outcome.status)));
  dualStatus->setValue(Value(outcome.dual));
  if (!outcome.runOk) {
    // Without a successful run nothing is published; the status says why.
    if (outcome.ran) std::cout << messages::lpRunFailed << std::flush;
    return;
  }
  const LPSolver& result = solver_;
  // Primal and dual values are published separately, each only where the outcome says it holds.
  if (outcome.primal) {
    // The objective goes with the point it is the value of.
    objective->setValue(Value(result.objectiveValue()));
    const double* x = result.primalColumnSolution();
    const double* r = result.primalRowSolution();
    for (int j = 0; j < n; ++j) columnValues[static_cast<std::size_t>(j)]->setValue(Value(x[j]));
    for (int i = 0; i < m; ++i) rowActivities[static_cast<std::size_t>(i)]->setValue(Value(r[i]));
  }
  if (outcome.dual) {
    const double* d = result.dualColumnSolution();
    const double* y = result.dualRowSolution();
    for (int j = 0; j < n; ++j) columnDuals[static_cast<std::size_t>(j)]->setValue(Value(d[j]));
    for (int i = 0; i < m; ++i) rowDuals[static_cast<std::size_t>(i)]->setValue(Value(y[i]));
  }
}

// ---- The builder ----

LPWrapper* lp(Env& env, const std::vector<TermWrapper*>& objective, const std::vector<TermWrapper*>& varBounds,
              const std::vector<TermWrapper*>& rowBounds, const std::vector<std::vector<TermWrapper*>>& matrix,
              bool maximize, TermWrapper* condition) {
  const std::size_t n = objective.size();
  if (varBounds.size() != 2 * n) throw std::runtime_error(messages::lpColumnBounds);
  // Row bounds come as lower/upper pairs, so an odd count has no valid row split.
  if (rowBounds.size() % 2 != 0) throw std::runtime_error(messages::lpRowBounds);
  const std::size_t m = rowBounds.size() / 2;
  if (matrix.size() != m) throw std::runtime_error(messages::lpMatrixRows);
  for (const auto& row : matrix)
    if (row.size() != n) throw std::runtime_error(messages::lpMatrixColumns);

  // The concatenation order matches the offsets the constructor computes: costs, column bounds,
  // row bounds, then the matrix row by row.
  std::vector<TermWrapper*> wrappers(objective);
  wrappers.insert(wrappers.end(), varBounds.begin(), varBounds.end());
  wrappers.insert(wrappers.end(), rowBounds.begin(), rowBounds.end());
  for (const auto& row : matrix) wrappers.insert(wrappers.end(), row.begin(), row.end());
  const int columns = static_cast<int>(n), rows = static_cast<int>(m);
  const bool hasCondition = condition != nullptr;
  auto [main, copies] =
      buildWithTwinCopies<LP>(env, std::move(wrappers), condition, [&](Env* e, std::vector<Term*> operands) {
        return new LP(e, std::move(operands), columns, rows, maximize, hasCondition);
      });
  return new LPWrapper(&env, main, std::move(copies));
}

}  // namespace Tarvik_Impl
