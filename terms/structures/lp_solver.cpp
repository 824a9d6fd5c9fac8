#include "terms/structures/lp_solver.h"

#include <ClpSimplex.hpp>
#include <ClpFactorization.hpp>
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

// NaN fails the solve; bounds that no number meets (crossed, or an infinite
// one on the wrong side) make the programme infeasible.
LPSolver::Datum boundsDatum(double lower, double upper) {
  if (std::isnan(lower) || std::isnan(upper)) return LPSolver::bad;
  if (lower > upper || lower >= LPSolver::infinity || upper <= -LPSolver::infinity) return LPSolver::unmet;
  return LPSolver::fine;
}

LPSolver::Datum numberDatum(double v) { return std::isfinite(v) ? LPSolver::fine : LPSolver::bad; }

// A reused set-up moves a nonbasic variable with its bound, but leaves one
// that no longer sits at a finite bound of its status where it was (free,
// superbasic, fixed with bounds now apart, or at a bound now infinite): the
// dual simplex then calls a programme optimal at a point outside the new
// bounds. Such a change sets up afresh, which places the variable anew.
bool keepsPlace(ClpSimplex::Status status, double lower, double upper) {
  switch (status) {
    case ClpSimplex::basic:
      return true;
    case ClpSimplex::atLowerBound:
      return lower > -COIN_DBL_MAX;
    case ClpSimplex::atUpperBound:
      return upper < COIN_DBL_MAX;
    case ClpSimplex::isFixed:
      return lower == upper && lower > -COIN_DBL_MAX && upper < COIN_DBL_MAX;
    default:
      return false;
  }
}

// Clp takes its factorisation's areas anew at every factorisation (some
// 0.7 MB however small the programme), and so moves the heap's top at every
// solve that refactorises. Kept, they only grow; the numbers are the same.
// Clp's persistence of the whole model (its permanent arrays) would keep
// more, but changes the scaling and so the results.
void keepFactorisationAreas(ClpSimplex& simplex) { simplex.factorization()->setPersistenceFlag(1); }

}  // namespace

// ---- ClpBackend ----

ClpBackend::ClpBackend() : model_(std::make_unique<ClpSimplex>()), scalingMode_(model_->scalingFlag()) {
  model_->setLogLevel(0);
}

ClpBackend::~ClpBackend() = default;

void ClpBackend::load(const LPModel& m) {
  const CoinPackedMatrix matrix(false, m.columns, m.rows, static_cast<CoinBigIndex>(m.value.size()), m.value.data(),
                                m.index.data(), m.start.data(), nullptr);
  model_->loadProblem(matrix, m.columnLower.data(), m.columnUpper.data(), m.cost.data(), m.rowLower.data(),
                      m.rowUpper.data());
  model_->setOptimizationDirection(m.maximize ? -1 : 1);
  model_->setLogLevel(0);
  keepFactorisationAreas(*model_);
  checked_ = false;
  checker_.reset();
  const int* length = model_->matrix()->getVectorLengths();
  emptyColumns_ = 0;
  for (int j = 0; j < m.columns; ++j) emptyColumns_ += length[j] == 0 ? 1 : 0;
  chooseScaling();
  setUpAfresh_ = true;
}

// Clp scales an empty column by 1e20, and the scaled programme is then
// another one: both simplex methods call feasible unbounded programmes
// infeasible, and unbounded ones optimal at points beyond 1e20. While a
// column is empty the programme is solved unscaled.
void ClpBackend::chooseScaling() {
  const int mode = emptyColumns_ > 0 ? 0 : scalingMode_;
  if (model_->scalingFlag() == mode) return;
  model_->scaling(mode);
  setUpAfresh_ = true;
}

void ClpBackend::setObjectiveCoefficient(int column, double cost) {
  model_->setObjectiveCoefficient(column, cost);
  if (checker_) checker_->setObjectiveCoefficient(column, cost);
}
void ClpBackend::setColumnBounds(int column, double lower, double upper) {
  if (!keepsPlace(model_->getColumnStatus(column), lower, upper)) setUpAfresh_ = true;
  model_->setColumnBounds(column, lower, upper);
  if (checker_) checker_->setColumnBounds(column, lower, upper);
}
void ClpBackend::setRowBounds(int row, double lower, double upper) {
  if (!keepsPlace(model_->getRowStatus(row), lower, upper)) setUpAfresh_ = true;
  model_->setRowBounds(row, lower, upper);
  if (checker_) checker_->setRowBounds(row, lower, upper);
}
void ClpBackend::modifyCoefficient(int row, int column, double value) {
  const int* length = model_->matrix()->getVectorLengths();
  const bool wasEmpty = length[column] == 0;
  model_->modifyCoefficient(row, column, value, false);
  if (checker_) checker_->modifyCoefficient(row, column, value, false);
  const bool isEmpty = model_->matrix()->getVectorLengths()[column] == 0;
  emptyColumns_ += static_cast<int>(isEmpty) - static_cast<int>(wasEmpty);
  setUpAfresh_ = true;
  rescale_ = true;
  chooseScaling();
}
// Keeping the factorisation and work areas from one solve to the next, and
// setting up again only what the setters marked as changed, makes a warm
// re-solve several times cheaper. Clp's cost and bound setters mark what they
// change; a coefficient edit marks nothing, so the solve after one
// refactorises and sets everything up afresh, and so does a solve after one
// that ended unbounded or failed (see finished). Clp keeps the scale factors of the matrix it first
// solved through coefficient edits, so that a warm re-solve scaled the old
// matrix where a fresh build scales the new one: after an edit they go.
int ClpBackend::startOptions() {
  constexpr int keepFactorisation = 1, reuseFactorisation = 2, reuseWorkAreas = 4;
  if (!setUpAfresh_) return keepFactorisation | reuseFactorisation | reuseWorkAreas;
  setUpAfresh_ = false;
  if (rescale_) {
    rescale_ = false;
    const int scaling = model_->scalingFlag();
    model_->scaling(0);
    model_->scaling(scaling);
  }
  model_->setWhatsChanged(0);
  return keepFactorisation;
}
namespace {
// An optimum of the scaled programme only (secondary status 2 to 4).
bool scaledOptimumOnly(const ClpSimplex& model, int status) {
  const int secondary = model.secondaryStatus();
  return status == 0 && secondary >= 2 && secondary <= 4;
}
}  // namespace
// A run that ended unbounded or failed leaves what the next one must not
// reuse: a dual run reusing what an unbounded run left makes Clp write
// outside its status array.
int ClpBackend::finished(int status) {
  reuseUnsafe_ = status != 0 && status != 1;
  return status;
}
// An optimum of the scaled programme only may be an unbounded programme cut
// off at the dual simplex's artificial bounds, and so is an optimum whose
// objective reaches 1e20 (Clp now and then leaves columns at artificial
// bounds of free columns and calls that optimal). A warm primal run now and
// then ends in Clp's internal "switch algorithms" status (10), and the dual
// simplex fails on a matrix without entries. In each case the primal simplex
// starts afresh from the slack basis, and where that too ends undecided or
// optimal when scaled only, the checking run decides.
int ClpBackend::dual() {
  checked_ = false;
  if (reuseUnsafe_) setUpAfresh_ = true;
  const int status = model_->dual(0, startOptions());
  if (status == 1 || status == 2) return finished(status);
  if (status == 0 && !scaledOptimumOnly(*model_, status) && std::fabs(model_->objectiveValue()) < LPSolver::infinity)
    return finished(status);
  return coldPrimal();
}
int ClpBackend::primal() {
  checked_ = false;
  const int status = model_->primal(0, startOptions());
  if (status >= 0 && status <= 2 && !scaledOptimumOnly(*model_, status)) return finished(status);
  return coldPrimal();
}
int ClpBackend::coldPrimal() {
  model_->allSlackBasis(true);
  setUpAfresh_ = true;
  const int status = model_->primal(0, startOptions());
  if (status >= 0 && status <= 2 && !scaledOptimumOnly(*model_, status)) return finished(status);
  return checkingPrimal();
}
// The check runs on a second solver, made as a copy of the programme at the
// first check after a load and then kept, with every later change sent to
// both: unscaled and from the slack basis, it shares neither scale factors
// nor a basis nor work areas with the runs it checks, and leaves their state
// as it was: where it agrees that the programme is infeasible, the term goes
// on as without it. Kept, a check costs neither a copy nor new work areas.
// Where it ends undecided (Clp's "switch algorithms" status, for instance) the dual
// simplex goes on from its basis. Clp fails on a matrix without entries
// whose rows exclude 0; every row activity is then 0, so such a programme
// is infeasible.
int ClpBackend::checkingPrimal() {
  if (!checker_) {
    checker_ = std::make_unique<ClpSimplex>(*model_);
    checker_->setLogLevel(0);
    checker_->scaling(0);
    keepFactorisationAreas(*checker_);
  }
  checker_->allSlackBasis(true);
  int status = checker_->primal(0, 1);
  if (status < 0 || status > 2) status = checker_->dual(0, 1);
  if ((status < 0 || status > 2) && checker_->getNumElements() == 0) {
    const double tolerance = checker_->primalTolerance();
    for (int i = 0; i < checker_->numberRows(); ++i)
      if (checker_->rowLower()[i] > tolerance || checker_->rowUpper()[i] < -tolerance) status = 1;
  }
  // Otherwise the check's point is the one to publish, and the programme's
  // own state is that of a wrong or failed run.
  checked_ = status != 1;
  if (checked_) reuseUnsafe_ = true;
  return status;
}
const ClpSimplex& ClpBackend::solved() const { return checked_ ? *checker_ : *model_; }
double ClpBackend::objectiveValue() const { return solved().objectiveValue(); }
const double* ClpBackend::primalColumnSolution() const { return solved().primalColumnSolution(); }
const double* ClpBackend::primalRowSolution() const { return solved().primalRowSolution(); }
const double* ClpBackend::dualRowSolution() const { return solved().dualRowSolution(); }
const double* ClpBackend::dualColumnSolution() const { return solved().dualColumnSolution(); }

// ---- LPSolver ----

LPSolver::LPSolver(std::unique_ptr<LPBackend> backend) : backend_(std::move(backend)) {}

void LPSolver::mark(std::size_t slot, Datum datum) {
  char& flag = data_[slot];
  badCount_ += static_cast<int>(datum == bad) - static_cast<int>(flag == bad);
  unmetCount_ += static_cast<int>(datum == unmet) - static_cast<int>(flag == unmet);
  flag = static_cast<char>(datum);
}

void LPSolver::markEntry(std::size_t slot, double value) {
  // The simplex takes smaller elements for 0.
  const char nonzero = std::fabs(value) < smallestEntry ? 0 : 1;
  entries_ += nonzero - entry_[slot];
  entry_[slot] = nonzero;
}

void LPSolver::load(const LPModel& model) {
  columns_ = model.columns;
  rows_ = model.rows;
  maximize_ = model.maximize;
  const std::size_t n = static_cast<std::size_t>(columns_), m = static_cast<std::size_t>(rows_);
  data_.assign(2 * n + m + n * m, fine);
  badCount_ = 0;
  unmetCount_ = 0;
  cost_ = model.cost;
  columnLower_ = model.columnLower;
  columnUpper_ = model.columnUpper;
  rowLower_ = model.rowLower;
  rowUpper_ = model.rowUpper;
  entry_.assign(n * m, 0);
  entries_ = 0;
  x_.assign(n, 0.0);
  zeros_.assign(m, 0.0);
  solvedHere_ = false;
  LPModel mapped = model;
  for (std::size_t j = 0; j < n; ++j) {
    mark(j, numberDatum(model.cost[j]));
    mark(n + j, boundsDatum(model.columnLower[j], model.columnUpper[j]));
    mapped.columnLower[j] = mapInfinity(model.columnLower[j]);
    mapped.columnUpper[j] = mapInfinity(model.columnUpper[j]);
  }
  for (std::size_t i = 0; i < m; ++i) {
    mark(2 * n + i, boundsDatum(model.rowLower[i], model.rowUpper[i]));
    mapped.rowLower[i] = mapInfinity(model.rowLower[i]);
    mapped.rowUpper[i] = mapInfinity(model.rowUpper[i]);
    for (int k = model.start[i]; k < model.start[i + 1]; ++k) {
      const std::size_t j = static_cast<std::size_t>(model.index[static_cast<std::size_t>(k)]);
      const double v = model.value[static_cast<std::size_t>(k)];
      mark(2 * n + m + i * n + j, numberDatum(v));
      markEntry(i * n + j, v);
    }
  }
  backend_->load(mapped);
}

void LPSolver::setCost(int column, double cost) {
  mark(static_cast<std::size_t>(column), numberDatum(cost));
  cost_[static_cast<std::size_t>(column)] = cost;
  backend_->setObjectiveCoefficient(column, cost);
}

void LPSolver::setColumnBounds(int column, double lower, double upper) {
  mark(static_cast<std::size_t>(columns_ + column), boundsDatum(lower, upper));
  columnLower_[static_cast<std::size_t>(column)] = lower;
  columnUpper_[static_cast<std::size_t>(column)] = upper;
  backend_->setColumnBounds(column, mapInfinity(lower), mapInfinity(upper));
}

void LPSolver::setRowBounds(int row, double lower, double upper) {
  mark(static_cast<std::size_t>(2 * columns_ + row), boundsDatum(lower, upper));
  rowLower_[static_cast<std::size_t>(row)] = lower;
  rowUpper_[static_cast<std::size_t>(row)] = upper;
  backend_->setRowBounds(row, mapInfinity(lower), mapInfinity(upper));
}

void LPSolver::setCoefficient(int row, int column, double value) {
  const std::size_t n = static_cast<std::size_t>(columns_);
  const std::size_t k = static_cast<std::size_t>(row) * n + static_cast<std::size_t>(column);
  mark(2 * n + static_cast<std::size_t>(rows_) + k, numberDatum(value));
  markEntry(k, value);
  backend_->modifyCoefficient(row, column, value);
}

LPOutcome LPSolver::solveWithoutEntries() {
  LPOutcome outcome;
  outcome.ran = true;
  outcome.runOk = true;
  outcome.primal = true;
  solvedHere_ = true;
  bool feasible = true;
  for (std::size_t i = 0; i < zeros_.size(); ++i)
    if (rowLower_[i] > tolerance || rowUpper_[i] < -tolerance) feasible = false;
  bool unbounded = false;
  objective_ = 0.0;
  for (std::size_t j = 0; j < x_.size(); ++j) {
    const double lower = columnLower_[j], upper = columnUpper_[j];
    const bool lowerFinite = lower > -infinity, upperFinite = upper < infinity;
    // The cost as minimised.
    const double c = maximize_ ? -cost_[j] : cost_[j];
    // Where the simplex leaves a column: its finite bound (the one nearer 0,
    // the upper on a tie, when both are), else 0.
    double v = lowerFinite ? lower : upperFinite ? upper : 0.0;
    if (c > 0) {
      unbounded = unbounded || !lowerFinite;
    } else if (c < 0) {
      unbounded = unbounded || !upperFinite;
      if (upperFinite) v = upper;
    } else if (lowerFinite && upperFinite && std::fabs(upper) <= std::fabs(lower)) {
      v = upper;
    }
    x_[j] = v;
    objective_ += cost_[j] * v;
  }
  // Infeasible rows win, as in the simplex's first phase; the point is
  // still a proper one for the columns.
  outcome.status = !feasible ? 0 : unbounded ? 2 : 1;
  outcome.dual = outcome.status == 1;
  return outcome;
}

LPOutcome LPSolver::solve() {
  LPOutcome outcome;
  solvedHere_ = false;
  // An empty model has nothing to optimise; bad data are never handed to a run.
  if (columns_ == 0 || badCount_ > 0) return outcome;
  // Bounds no number meets are infeasible as they stand: there is no point
  // to publish, and the run is not needed.
  if (unmetCount_ > 0) {
    outcome.status = 0;
    return outcome;
  }
  if (entries_ == 0) return solveWithoutEntries();
  outcome.ran = true;
  auto decided = [](int status) { return status >= 0 && status <= 2; };
  int status = backend_->dual();
  // Clp's dual simplex also calls a feasible programme with an unbounded ray
  // infeasible (free columns), and leaves meaningless values when it finds
  // the dual infeasible: the primal simplex decides both cases, and its phase
  // one makes a programme both infeasible and unbounded infeasible.
  if (status == 1 || status == 2) {
    const int confirmed = backend_->primal();
    if (status == 2 || decided(confirmed)) status = confirmed;
  }
  // Both runs can share a failure (the scaling), so an infeasible verdict
  // stands only once the checking run agrees; where that run finds a point,
  // its verdict replaces the infeasible one, and where it cannot decide the
  // solve failed.
  if (status == 1) status = backend_->checkingPrimal();
  outcome.runOk = decided(status);
  if (!outcome.runOk) return outcome;
  outcome.status = status == 0 ? 1 : status == 1 ? 0 : 2;
  outcome.primal = true;
  outcome.dual = status == 0;
  return outcome;
}

double LPSolver::objectiveValue() const { return solvedHere_ ? objective_ : backend_->objectiveValue(); }
const double* LPSolver::primalColumnSolution() const {
  return solvedHere_ ? x_.data() : backend_->primalColumnSolution();
}
const double* LPSolver::primalRowSolution() const {
  return solvedHere_ ? zeros_.data() : backend_->primalRowSolution();
}
const double* LPSolver::dualRowSolution() const { return solvedHere_ ? zeros_.data() : backend_->dualRowSolution(); }
const double* LPSolver::dualColumnSolution() const {
  // Without entries the reduced costs are the costs.
  return solvedHere_ ? cost_.data() : backend_->dualColumnSolution();
}

}  // namespace Tarvik_Impl
