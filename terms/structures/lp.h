// The LP term: a linear programme whose costs, bounds, coefficients and
// optional on/off condition are operands. Its optimum, statuses, column
// values, row activities and duals are data terms one level above it. Between
// evaluations only what changed goes to the solver, which re-solves from the
// basis it holds.
#pragma once

#include <memory>
#include <vector>

#include "core/data_terms.h"
#include "core/term.h"
#include "core/term_wrapper.h"
#include "terms/structures/lp_solver.h"

#include "terms/structures/solver_data.h"
#include "terms/structures/twin_copies.h"

namespace Tarvik_Impl {

class LP : public Function {
 public:
  // Solution status written while the condition is 0.
  static constexpr long notSolved = 3;
  // Changes listed while the condition is 0 beyond which one push of all
  // data replaces them.
  static constexpr std::size_t pendingCap = 100000;

  bool hasCondition;
  // The next solve pushes every datum first.
  bool refreshPending = true;
  int n;
  int m;

  MutableData* objective = nullptr;
  MutableData* solutionStatus = nullptr;
  MutableData* dualStatus = nullptr;
  std::vector<MutableData*> columnValues;
  std::vector<MutableData*> rowActivities;
  std::vector<MutableData*> rowDuals;
  std::vector<MutableData*> columnDuals;

  // Where the column bounds, the row bounds and the matrix start among the operands.
  int columnBoundStart;
  int rowBoundStart;
  int matrixStart;

  // Operands: n costs, lower and upper bound of each column, of each row,
  // the matrix row by row, then the condition when there is one. A wrong
  // count throws before anything joins env. A null backend means Clp.
  LP(Env* environment, std::vector<Term*> operandList, int columns, int rows, bool maximize, bool condition,
     std::unique_ptr<LPBackend> backend = nullptr);

  DataStructures::Value update(bool force) override;
  DataStructures::Value recompute() override;
  // rebuild: refill the stored model from the operands and load it.
  void solve(bool rebuild);

  const LPSolver& solver() const { return solver_; }

 private:
  double operandValue(int position) const { return solverDatum(operands[static_cast<std::size_t>(position)]); }
  void pushAll();
  void pushChange(int position);
  void rebuildAndSolve();

  LPSolver solver_;
  LPModel model_;
};

using LPWrapper = FunctionWrapper<LP>;

// Checks the shapes (and that every operand is a term of env) before it
// builds anything; condition may be null.
LPWrapper* lp(Env& env, const std::vector<TermWrapper*>& objective, const std::vector<TermWrapper*>& varBounds,
              const std::vector<TermWrapper*>& rowBounds, const std::vector<std::vector<TermWrapper*>>& matrix,
              bool maximize, TermWrapper* condition);

}  // namespace Tarvik_Impl
