// The equation-system term: A x = b for b right-hand sides, where every entry
// of A and of each right-hand side is an operand, optionally only while a
// condition holds. The matrix is sparse (listed entries, SparseLU with COLAMD)
// or dense (row by row, FullPivLU). Solutions and a status are data terms one
// level above the term. Between evaluations the sparsity analysis is redone
// only when an entry turns zero or non-zero, the factorisation only when a
// matrix entry changed, and otherwise only the changed right-hand sides are
// solved again.
#pragma once

#include <Eigen/Dense>
#include <Eigen/SparseCore>
#include <Eigen/SparseLU>

#include <memory>
#include <vector>

#include "core/containers.h"
#include "core/data_terms.h"
#include "core/term.h"
#include "core/term_wrapper.h"

#include "terms/structures/solver_data.h"
#include "terms/structures/twin_copies.h"

namespace Tarvik_Impl {

class LUFact : public Function {
 public:
  using SparseMatrix = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;
  using SparseSolver = Eigen::SparseLU<SparseMatrix, Eigen::COLAMDOrdering<int>>;

  static constexpr long notSolved = -1;
  static constexpr long singular = 0;
  static constexpr long solved = 1;

  int n;
  int nn;
  int k;
  int b;
  bool hasCondition;
  // Set by the caller, not read off k: a sparse system may list no entries.
  bool sparse;

  MutableData* status = nullptr;
  // solutions[r][i]: component i of the solution for right-hand side r.
  std::vector<std::vector<MutableData*>> solutions;

  std::vector<int> rows;
  std::vector<int> columns;

  bool patternChanged = false;
  bool valuesChanged = false;
  DataStructures::IndexSet pendingRightHandSides;

  // Work done so far, for tests and benchmarks.
  long analyses = 0;
  long factorisations = 0;
  long solves = 0;

  // Operands: the listed entries (sparse) or the n n entries row by row
  // (dense), then b right-hand sides of n entries, then the condition when
  // there is one. Bad counts or sparse indices throw before anything joins env.
  LUFact(Env* environment, std::vector<Term*> operandList, int dimension, int rightHandSides, bool condition,
         bool sparseForm, std::vector<int> rowIndices = {}, std::vector<int> columnIndices = {});

  DataStructures::Value update(bool force) override;
  DataStructures::Value recompute() override;
  void factorSparse();
  void factorDense();
  // The system without unknowns is solved; Eigen is not asked (it refuses empty matrices).
  void solveEmptySystem();

 private:
  double operandValue(int position) const { return solverDatum(operands[static_cast<std::size_t>(position)]); }
  int matrixOperands() const { return sparse ? k : nn; }
  // Takes the changed positions into the stored data; false while the
  // condition is off (status -1 written).
  bool applyChanges();
  void solveRightHandSide(int r);
  // factored: the kept factorisation can solve; renewed: it is new, so every
  // right-hand side is solved, else only the pending ones.
  void publish(bool factored, bool renewed);

  SparseMatrix sparseMatrix_;
  std::unique_ptr<SparseSolver> sparseLU_;
  Eigen::MatrixXd denseMatrix_;
  Eigen::FullPivLU<Eigen::MatrixXd> denseLU_;
  std::vector<Eigen::VectorXd> rightHandSides_;
  Eigen::VectorXd solution_;
};

using LUFactWrapper = FunctionWrapper<LUFact>;

// Sparse form: entries[e] stands at (rows[e], columns[e]); n is the length of
// the right-hand sides. Every check runs before anything is built; condition
// may be null.
LUFactWrapper* equationSystem(Env& env, const std::vector<TermWrapper*>& entries, const std::vector<int>& rows,
                              const std::vector<int>& columns,
                              const std::vector<std::vector<TermWrapper*>>& rightHandSides, TermWrapper* condition);
// Dense form: the matrix row by row.
LUFactWrapper* equationSystem(Env& env, const std::vector<std::vector<TermWrapper*>>& matrix,
                              const std::vector<std::vector<TermWrapper*>>& rightHandSides, TermWrapper* condition);

}  // namespace Tarvik_Impl
