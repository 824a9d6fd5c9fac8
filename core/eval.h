// The search engine's view of a model: a vector of decision variables (in the
// environment's search order) and a score to minimise. The search never
// touches terms; it reaches the model only through these operations, whose
// order is fixed. Env is the only implementation.
//
// Points are arrays of one double per installed decision variable; i and j
// are variable indices in search order. The flags full, check and includeMain
// choose, in a stochastic model, between the active window (full) and the
// complete evaluation over all scenarios; without a twin they have no effect.
#pragma once

#include <cstdint>
#include <vector>

namespace Dialectic {

class Eval {
 public:
  virtual ~Eval() = default;

  // Sets every variable from the point (and the permutation inverses), then
  // evaluates and returns the score.
  virtual double evaluate(const double* point, bool full, bool check, bool includeMain) = 0;
  // Sets variable i without evaluating; the next evaluation carries it.
  virtual void setVariable(int i, double value) = 0;
  // Draws a new active window of scenarios.
  virtual void resampleScenarios() = 0;
  // Compares incremental and full evaluation after random moves.
  virtual bool safeEvalcheck() = 0;
  // Sets variable j to vj (none when j < 0), then variable i to vi, and
  // evaluates incrementally. Setting a permutation position to an item
  // exchanges it with the position that holds the item.
  virtual double evaluateChange(int i, int j, bool full, bool check, bool includeMain, double vi, double vj) = 0;
  virtual int constraintCount() = 0;
  // Number of positions of every permutation group.
  virtual std::vector<int> permutationSizes() = 0;
  // Fills, per group, position -> item and item -> position.
  virtual void getPermutations(std::vector<std::vector<int>>& positions, std::vector<std::vector<int>>& inverses) = 0;
  // True when the point gives the members of every group distinct items.
  virtual bool isPermutationFeasible(const double* point) = 0;
  // Prints one block of report values beside a progress line.
  virtual void printReport(const std::vector<double>& values) = 0;
  virtual std::int64_t evaluationCount() = 0;
  // Current values of the report terms.
  virtual std::vector<double> reportValues() = 0;
  virtual double objectiveValue(bool full) = 0;
  virtual double variableValue(int i) = 0;
  // The value of every variable, in search order, as variableValue gives
  // it: the environment's array, valid until the next change. A read that
  // follows another within one optimisation call, with every change since
  // made through this interface, reads only the variables changed since and
  // sets `sinceLast`; then each value is what the variable was last given
  // (rounded to its kind) or, if not given since, what the last read handed out.
  virtual const double* variableValues(bool& sinceLast) = 0;
  virtual bool isMaximization() = 0;
  virtual bool inFeasibilityPhase() = 0;
  // The violation sum, read as 0 below 0.0009999.
  virtual double constraintViolation(bool full) = 0;
  // Sets every variable from the point with every change passed on, however
  // small, evaluates over all scenarios and returns constraintViolation(false):
  // the model's own test on values that lag nothing the search changed.
  // Counts as no evaluation.
  virtual double exactViolation(const double* point) = 0;
  // Drops categorical values whose removal condition fails.
  virtual void applyCategoricalRemovals() = 0;
  virtual double evaluatePenalty(const double* point, bool check) = 0;
  virtual void updateConstraintWeights() = 0;
  virtual void applyConstraintWeights() = 0;
  virtual void addObjectiveToPenalty() = 0;
  virtual bool buildWeightedPenalty() = 0;
  virtual void halveConstraintWeights() = 0;
  virtual bool isObjectiveInPenalty() = 0;
  virtual void resetConstraintWeights() = 0;
  virtual bool isStochastic() = 0;
  // A random value of variable i's domain, or a recorded preference.
  virtual double randomValue(int i, bool useMain) = 0;
  // Distinct indices of installed, unblocked variables: up to nPriority by
  // priority and up to nRandom at random. The list is the environment's and
  // stays valid until the next selection.
  virtual const std::vector<int>& selectVariables(int nPriority, int nRandom, bool useMain) = 0;
  // Priority of every installed variable (-1e30 when blocked); empty without
  // priorities.
  virtual std::vector<double> variablePriorities(bool useMain) = 0;
};

}  // namespace Dialectic
