#include "terms/structures/lp_solver.h"

#include <ClpSimplex.hpp>
#include <CoinFinite.hpp>
#include <CoinPackedMatrix.hpp>
#include <cmath>

namespace Tarvik_Impl {

namespace {

// Clp keeps 1e20 as a finite number and then answers inconsistently
// (optimal from the dual, unbounded from the primal); only its own infinity
// is infinite.
double mapInfinity(double b) {
  if (b >= LPSolver::infinity) return COIN_DBL_MAX;
  if (b <= -LPSolver::infinity) return -COIN_DBL_MAX;
  return b;
}

bool badBounds(double lower, double upper) {
  return std::isnan(lower) || std::isnan(upper) || lower > upper || lower >= LPSolver::infinity ||
         upper <= -LPSolver::infinity;
}

}  // namespace

// ---- ClpBackend ----

ClpBackend::ClpBackend() : model_(std::make_unique<ClpSimplex>()) { model_->setLogLevel(0); }

ClpBackend::~ClpBackend() = default;

void ClpBackend::load(const LPModel& m) {
  const CoinPackedMatrix matrix(false, m.columns, m.rows, static_cast<CoinBigIndex>(m.value.size()), m.value.data(),
                                m.index.data(), m.start.data(), nullptr);
  model_->loadProblem(matrix, m.columnLower.data(), m.columnUpper.data(), m.cost.data(), m.rowLower.data(),
                      m.rowUpper.data());
  model_->setOptimizationDirection(m.maximize ? -1 : 1);
  model_->setLogLevel(0);
  matrixEdited_ = true;
}

void ClpBackend::setObjectiveCoefficient(int column, double cost) { model_->setObjectiveCoefficient(column, cost); }
void ClpBackend::setColumnBounds(int column, double lower, double upper) {
  model_->setColumnBounds(column, lower, upper);
}
void ClpBackend::setRowBounds(int row, double lower, double upper) { model_->setRowBounds(row, lower, upper); }
void ClpBackend::modifyCoefficient(int row, int column, double value) {
  model_->modifyCoefficient(row, column, value, false);
  matrixEdited_ = true;
}
// Keeping the factorisation and work areas from one solve to the next, and
// setting up again only what the setters marked as changed, makes a warm
// re-solve several times cheaper. Clp's cost and bound setters mark what they
// change; a coefficient edit marks nothing, so the solve after one
// refactorises and sets everything up afresh.
int ClpBackend::startOptions() {
  constexpr int keepFactorisation = 1, reuseFactorisation = 2, reuseWorkAreas = 4;
  if (!matrixEdited_) return keepFactorisation | reuseFactorisation | reuseWorkAreas;
  matrixEdited_ = false;
  model_->setWhatsChanged(0);
  return keepFactorisation;
}
// An optimum of the scaled programme only (secondary status 2 to 4) may be
// an unbounded programme cut off at the dual simplex's artificial bounds, and
// a warm primal run now and then ends in Clp's internal "switch algorithms"
// status (10): the primal simplex then starts afresh from the slack basis.
int ClpBackend::dual() {
  const int status = model_->dual(0, startOptions());
  const int secondary = model_->secondaryStatus();
  if (status == 0 && secondary >= 2 && secondary <= 4) return coldPrimal();
  return status;
}
int ClpBackend::primal() {
  const int status = model_->primal(0, startOptions());
  if (status >= 0 && status <= 2) return status;
  return coldPrimal();
}
int ClpBackend::coldPrimal() {
  model_->allSlackBasis(true);
  matrixEdited_ = true;
  return model_->primal(0, startOptions());
}
double ClpBackend::objectiveValue() const { return model_->objectiveValue(); }
const double* ClpBackend::primalColumnSolution() const { return model_->primalColumnSolution(); }
const double* ClpBackend::primalRowSolution() const { return model_->primalRowSolution(); }
const double* ClpBackend::dualRowSolution() const { return model_->dualRowSolution(); }
const double* ClpBackend::dualColumnSolution() const { return model_->dualColumnSolution(); }

// ---- LPSolver ----

LPSolver::LPSolver(std::unique_ptr<LPBackend> backend) : backend_(std::move(backend)) {}

void LPSolver::mark(std::size_t slot, bool bad) {
  char& flag = bad_[slot];
  badCount_ += static_cast<int>(bad) - static_cast<int>(flag);
  flag = static_cast<char>(bad);
}

void LPSolver::load(const LPModel& model) {
  columns_ = model.columns;
  rows_ = model.rows;
  const std::size_t n = static_cast<std::size_t>(columns_), m = static_cast<std::size_t>(rows_);
  bad_.assign(2 * n + m + n * m, 0);
  badCount_ = 0;
  LPModel mapped = model;
  for (std::size_t j = 0; j < n; ++j) {
    mark(j, !std::isfinite(model.cost[j]));
    mark(n + j, badBounds(model.columnLower[j], model.columnUpper[j]));
    mapped.columnLower[j] = mapInfinity(model.columnLower[j]);
    mapped.columnUpper[j] = mapInfinity(model.columnUpper[j]);
  }
  for (std::size_t i = 0; i < m; ++i) {
    mark(2 * n + i, badBounds(model.rowLower[i], model.rowUpper[i]));
    mapped.rowLower[i] = mapInfinity(model.rowLower[i]);
    mapped.rowUpper[i] = mapInfinity(model.rowUpper[i]);
    for (int k = model.start[i]; k < model.start[i + 1]; ++k)
      mark(2 * n + m + i * n + static_cast<std::size_t>(model.index[static_cast<std::size_t>(k)]),
           !std::isfinite(model.value[static_cast<std::size_t>(k)]));
  }
  backend_->load(mapped);
}

void LPSolver::setCost(int column, double cost) {
  mark(static_cast<std::size_t>(column), !std::isfinite(cost));
  backend_->setObjectiveCoefficient(column, cost);
}

void LPSolver::setColumnBounds(int column, double lower, double upper) {
  mark(static_cast<std::size_t>(columns_ + column), badBounds(lower, upper));
  backend_->setColumnBounds(column, mapInfinity(lower), mapInfinity(upper));
}

void LPSolver::setRowBounds(int row, double lower, double upper) {
  mark(static_cast<std::size_t>(2 * columns_ + row), badBounds(lower, upper));
  backend_->setRowBounds(row, mapInfinity(lower), mapInfinity(upper));
}

void LPSolver::setCoefficient(int row, int column, double value) {
  const std::size_t n = static_cast<std::size_t>(columns_);
  mark(2 * n + static_cast<std::size_t>(rows_) + static_cast<std::size_t>(row) * n + static_cast<std::size_t>(column),
       !std::isfinite(value));
  backend_->modifyCoefficient(row, column, value);
}

LPOutcome LPSolver::solve() {
  LPOutcome outcome;
  // An empty model has nothing to optimise; bad data are never handed to a run.
  if (columns_ == 0 || badCount_ > 0) return outcome;
  outcome.ran = true;
  auto decided = [](int status) { return status >= 0 && status <= 2; };
  int status = backend_->dual();
  bool pointKept = true;
  // Clp's dual simplex also calls a feasible programme with an unbounded ray
  // infeasible (free columns), and leaves meaningless values when it finds
  // the dual infeasible: the primal simplex decides both cases, and its phase
  // one makes a programme both infeasible and unbounded infeasible. Where the
  // primal simplex cannot decide, an infeasible verdict stands without a point.
  if (status == 1 || status == 2) {
    const int confirmed = backend_->primal();
    if (status == 2 || decided(confirmed))
      status = confirmed;
    else
      pointKept = false;
  }
  outcome.runOk = decided(status);
  if (!outcome.runOk) return outcome;
  outcome.status = status == 0 ? 1 : status == 1 ? 0 : 2;
  outcome.primal = pointKept;
  outcome.dual = status == 0;
  return outcome;
}

}  // namespace Tarvik_Impl
