// The linear-programming solver behind the LP term. LPBackend is the handful
// of simplex calls the term makes (ClpBackend serves them with COIN-OR Clp;
// tests script their own); LPSolver puts the term's rules on top: infinite
// bounds, data the backend must not see, and the table from the backend's
// outcome to the term's solution status and to which values may be published.
#pragma once

#include <memory>
#include <vector>

class ClpSimplex;

namespace Tarvik_Impl {

// One row-ordered model, as a full load passes it.
struct LPModel {
  int columns = 0;
  int rows = 0;
  bool maximize = false;
  std::vector<double> cost;
  std::vector<double> columnLower, columnUpper;
  std::vector<double> rowLower, rowUpper;
  // Row starts (a leading 0), then the column index and value of each entry.
  std::vector<int> start;
  std::vector<int> index;
  std::vector<double> value;
};

class LPBackend {
 public:
  virtual ~LPBackend() = default;
  // Replaces the model; bounds arrive with infinities already mapped.
  virtual void load(const LPModel& model) = 0;
  virtual void setObjectiveCoefficient(int column, double cost) = 0;
  virtual void setColumnBounds(int column, double lower, double upper) = 0;
  virtual void setRowBounds(int row, double lower, double upper) = 0;
  virtual void modifyCoefficient(int row, int column, double value) = 0;
  // All three return the backend's status: 0 optimal, 1 primal infeasible,
  // 2 dual infeasible, anything else a failed run.
  virtual int dual() = 0;
  virtual int primal() = 0;
  // A primal simplex that shares as little as it can with the runs before
  // it (for Clp: on a second solver, unscaled, from the slack basis), to
  // check their verdict; where it agrees that the programme is infeasible,
  // the values of the run it checked stay.
  virtual int checkingPrimal() = 0;
  // User sense (the direction applied).
  virtual double objectiveValue() const = 0;
  virtual const double* primalColumnSolution() const = 0;
  virtual const double* primalRowSolution() const = 0;
  virtual const double* dualRowSolution() const = 0;
  virtual const double* dualColumnSolution() const = 0;
};

class ClpBackend : public LPBackend {
 public:
  ClpBackend();
  ~ClpBackend() override;
  void load(const LPModel& model) override;
  void setObjectiveCoefficient(int column, double cost) override;
  void setColumnBounds(int column, double lower, double upper) override;
  void setRowBounds(int row, double lower, double upper) override;
  void modifyCoefficient(int row, int column, double value) override;
  int dual() override;
  int primal() override;
  int checkingPrimal() override;
  double objectiveValue() const override;
  const double* primalColumnSolution() const override;
  const double* primalRowSolution() const override;
  const double* dualRowSolution() const override;
  const double* dualColumnSolution() const override;

 private:
  // Start options of the next run.
  int startOptions();
  // The primal simplex from the slack basis, set up from scratch.
  int coldPrimal();
  // Notes whether the state a run left may be reused, and passes its status on.
  int finished(int status);
  // Scaled as Clp chooses unless a column is empty.
  void chooseScaling();
  std::unique_ptr<ClpSimplex> model_;
  // The run that published the values (the checking copy or the programme).
  const ClpSimplex& solved() const;
  // The next run sets everything up afresh: after a load or a coefficient
  // edit (the kept factorisation is stale) and after a run whose state is
  // not safe to reuse.
  bool setUpAfresh_ = true;
  bool reuseUnsafe_ = false;
  // The checking run's solver (a copy of the programme made at the first
  // check after a load, then sent every change), and whether the last
  // verdict is its own.
  std::unique_ptr<ClpSimplex> checker_;
  bool checked_ = false;
  // The next set-up computes the scale factors anew (after a coefficient edit).
  bool rescale_ = false;
  // Clp's own scaling mode, used while no column is empty.
  int scalingMode_;
  int emptyColumns_ = 0;
};

// What one solve allows the term to publish.
struct LPOutcome {
  // 1 optimal, 0 infeasible, 2 unbounded, -1 anything else.
  int status = -1;
  // The backend was run, or the programme solved without it (a matrix
  // without entries); not so for an empty model, bad data or unmet bounds.
  bool ran = false;
  // The run succeeded; false also when there was no run.
  bool runOk = false;
  bool primal = false;
  bool dual = false;
};

class LPSolver {
 public:
  // Bounds of this magnitude or more are infinite.
  static constexpr double infinity = 1e20;

  explicit LPSolver(std::unique_ptr<LPBackend> backend);

  // What a datum makes of the programme: nothing, a solve that fails (a
  // non-finite cost or coefficient, a NaN bound), or an infeasible one
  // (bounds no number meets: lower above upper, lower at +infinity or upper
  // at -infinity).
  enum Datum : char { fine, bad, unmet };

  // A full load. Bad data and unmet bounds are remembered, and every solve
  // fails (bad data) or is infeasible without a run (unmet bounds) until they
  // are replaced; bad data win.
  void load(const LPModel& model);
  void setCost(int column, double cost);
  void setColumnBounds(int column, double lower, double upper);
  void setRowBounds(int row, double lower, double upper);
  void setCoefficient(int row, int column, double value);

  // Unmet bounds give status 0 without a run, and publish nothing.
  // A matrix without entries is solved here (see solveWithoutEntries).
  // Otherwise the dual simplex; an infeasible or dual-infeasible answer is
  // confirmed (or corrected) by the primal simplex, whose point is then a
  // proper one, and an infeasible verdict of both by the checking primal run
  // before it stands. Duals are published for an optimum only.
  LPOutcome solve();

  // The values of the last solve, user sense.
  double objectiveValue() const;
  const double* primalColumnSolution() const;
  const double* primalRowSolution() const;
  const double* dualRowSolution() const;
  const double* dualColumnSolution() const;

  LPBackend& backend() { return *backend_; }
  const LPBackend& backend() const { return *backend_; }

  // A row bound within this of 0 lets the row's activity 0 meet it (the
  // simplex's primal tolerance).
  static constexpr double tolerance = 1e-7;
  // Coefficients smaller than this in magnitude are no entries.
  static constexpr double smallestEntry = 1e-20;

 private:
  // Records what the datum at slot is, keeping the counts.
  void mark(std::size_t slot, Datum datum);
  // Keeps the count of nonzero coefficients the backend holds.
  void markEntry(std::size_t slot, double value);
  // With every coefficient 0 each row's activity is 0 and each column is on
  // its own: the rows hold when their bounds contain 0, and each column
  // sits at the bound its cost prefers, unbounded where that bound is
  // infinite. Solved here: the simplex, warm from an earlier programme,
  // reads such a programme wrongly.
  LPOutcome solveWithoutEntries();

  std::unique_ptr<LPBackend> backend_;
  int columns_ = 0;
  int rows_ = 0;
  // Per datum (costs, column bounds, row bounds, coefficients row by row):
  // a Datum.
  std::vector<char> data_;
  int badCount_ = 0;
  int unmetCount_ = 0;
  bool maximize_ = false;
  // The data as last given (bounds before mapping), and per coefficient
  // whether it is an entry, with their count.
  std::vector<double> cost_, columnLower_, columnUpper_, rowLower_, rowUpper_;
  std::vector<char> entry_;
  long entries_ = 0;
  // The last solve was made here, and its values.
  bool solvedHere_ = false;
  double objective_ = 0.0;
  std::vector<double> x_, zeros_;
};

}  // namespace Tarvik_Impl
