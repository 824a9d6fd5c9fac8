// The environment: owns and registers every object of a model, keeps values
// current by incremental re-evaluation, and holds the twin environment of a
// stochastic model.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/codes.h"
#include "core/containers.h"
#include "core/data_terms.h"
#include "core/eval.h"
#include "core/parameters.h"
#include "core/scenarios.h"
#include "core/term.h"
#include "core/term_wrapper.h"
#include "core/variable_choice.h"

namespace Tarvik {
class Env;
}

namespace Dialectic {
class LP;
}

namespace Tarvik_Impl {

class CanvasWrapper;
class ScenarioStatistic;
class OrselVariable;
class VariableTerm;

// Deletes a move predictor (defined with the predictors, so that env.h needs
// only their name).
struct LearnerDeleter {
  void operator()(Dialectic::LP* learner) const noexcept;
};

// A queued change of a dynamic composite's operand set for one scenario:
// position -1 only queues the term; otherwise readmit chooses activate or
// deactivate.
struct MembershipEvent {
  int position;
  DynamicCompositeTerm* term;
  bool readmit;
};

// Drops `value` from the categorical variable's allowed values when the
// condition's value is not above 0.5.
struct CategoricalRemoval {
  long value;
  TermWrapper* variable;
  TermWrapper* condition;
};

class Env : public Dialectic::Eval {
 public:
  // ---- Twin and scenarios ----
  // Present exactly in a stochastic environment.
  std::unique_ptr<Env> twin;
  // In a twin, the environment that owns it.
  Env* parentEnv = nullptr;
  // The public handle that created the environment (a twin records the same).
  Tarvik::Env* handle = nullptr;
  // True after a completed drain; false after values were set without one.
  bool upToDate = false;
  // A Tarvik::StatusType code.
  int status = Tarvik::unoptimized;
  int levelCount = 1;
  int scenarioCount = 100000;
  int windowSize = 300;
  // Scenario id held at each window position.
  std::vector<int> windowIds;
  // Twin copy -> (main term, position of the copy among its wrapper's copies).
  std::map<Term*, std::pair<Term*, int>> twinOrigin;

  // ---- Permutation move scratch (sized by prepare) ----
  int maxPermutationSize = 0;
  std::vector<int> pendingPositionValue;
  std::vector<int> pendingInverseValue;
  std::unique_ptr<DataStructures::IndexSet> pendingPositions;
  std::unique_ptr<DataStructures::IndexSet> pendingValues;
  std::unique_ptr<DataStructures::IndexSet> movedPositions;
  std::unique_ptr<DataStructures::IndexSet> movedValues;

  // Wrappers filed by registerWrapper for the scenario evaluation.
  std::vector<TermWrapper*> fullWindowWrappers;
  std::vector<TermWrapper*> levelZeroWrappers;

  // Per aggregation level: (index into dataTerms, store index) loaded before
  // a scenario, and (term, store index) recorded after it.
  std::vector<std::vector<std::pair<int, int>>> levelLoads;
  std::vector<std::vector<std::pair<Term*, int>>> levelRecords;
  int currentScenario = 0;
  // Stochastic environments only: the scenario ids of the current window.
  std::unique_ptr<DataStructures::IndexSet> activeScenarios;
  // Per aggregation level, per scenario position.
  std::vector<std::vector<std::vector<MembershipEvent>>> membershipEvents;

  // ---- Scenario stores, aggregation levels and the window (core/scenarios.cpp) ----
  std::vector<StochasticStore> stores;
  // (term, aggregation level) -> the data term (or reference) standing for it there.
  std::map<std::pair<Term*, int>, Term*> levelCopies;
  // Stochastic term -> its derived store.
  std::map<Term*, int> storeIndex;
  // Per aggregation level, owned: the scenario aggregators whose results that level needs.
  std::vector<std::vector<ScenarioStatistic*>> levelAggregators = std::vector<std::vector<ScenarioStatistic*>>(1);
  // Per aggregation level: values carried up from lower levels before it is evaluated.
  std::vector<std::vector<Transductor>> levelTransductions;
  // Parallel to levelLoads[0]: the twin data copies of each load, one per window position.
  std::vector<std::vector<MutableData*>> windowCopies;
  // Scratch of the resampling, kept between draws.
  std::unique_ptr<DataStructures::RandomSubset> windowDraw;

  int verbosity = 0;
  // Set, every value change notifies (nothing sets it).
  bool forceNotify = false;

  // ---- Evaluation queue and tables ----
  // Terms to re-evaluate, keyed by index with the level as priority; a key is
  // in dirtySet exactly while it is in dirtyHeap.
  DataStructures::IndexedHeap<int> dirtyHeap;
  std::unique_ptr<DataStructures::IndexSet> dirtySet;
  // Owned. Position = the composite's index. Function objects are listed too.
  std::vector<Composite*> composites;
  std::vector<int> levels;
  std::vector<int> aggregationLevels;
  // Owned data leaves.
  std::vector<BaseTerm*> dataTerms;
  // Owned wrappers and other objects that are neither terms nor variables.
  std::vector<EnvObject*> ownedObjects;

  // ---- Decision variables ----
  // Owned; entry i is the term of search variable i (parallel to variables).
  std::vector<VariableTerm*> variableTerms;
  // Owned; the decision variables in search order.
  std::vector<OrselVariable*> variables;
  // Main-environment variable term -> its variable (installed variables only).
  std::unordered_map<VariableTerm*, OrselVariable*> variableOf;
  // Cleared by every new variable term, so that the preference and priority
  // recorders give it an entry.
  bool preferencesReady = false;
  bool prioritiesReady = false;

  // ---- Constraints, objectives, reports ----
  // Wrappers of the posted violation terms, and their names (parallel).
  std::vector<TermWrapper*> constraints;
  std::vector<std::string> constraintNames;
  // Objective scores and the wrappers of their target data terms.
  std::vector<TermWrapper*> scoreTerms;
  std::vector<TermWrapper*> boundTerms;
  // Printed beside the progress lines; set through setReport.
  std::vector<TermWrapper*> reportTerms;
  std::vector<std::string> reportNames;
  // Adaptive constraint weighting (built by buildWeightedPenalty): per
  // constraint a weight, its data term, and the weighted violation.
  std::vector<double> constraintWeights;
  double weightTotal = 0.0;
  std::vector<TermWrapper*> weightTerms;
  std::vector<TermWrapper*> penaltyTerms;

  // Canvas wrappers (owned through ownedObjects), by (canvas, kind).
  std::vector<CanvasWrapper*> canvases;
  std::map<std::pair<CanvasWrapper*, int>, int> canvasIndex;

  // ---- Variable choice, freezing, permutations (core/variable_choice.cpp, permutation_core.cpp) ----
  // Per permutation group: the position-variable wrappers in position order,
  // and the inverse data wrappers in item order (item x holds its position).
  std::vector<std::vector<TermWrapper*>> permutationPositions;
  std::vector<std::vector<TermWrapper*>> permutationInverses;
  // Removal records, tested at every improvement of the best point.
  std::vector<CategoricalRemoval> categoricalRemovals;
  // Priority wrappers recorded per variable; priorities are in use as soon
  // as this has an entry.
  std::map<VariableTerm*, std::vector<TermWrapper*>> priorityLists;
  // Frozen variable term -> its variable (an entry may hold none).
  std::map<VariableTerm*, OrselVariable*> frozenVariables;
  // Per installed variable: the wrapper whose value is its priority.
  std::vector<TermWrapper*> priorityTerms;
  // Block conditions recorded per variable; blocks are in use as soon as
  // this has an entry.
  std::map<VariableTerm*, std::vector<TermWrapper*>> blockLists;
  // Per installed variable: the wrapper whose true value keeps it out of moves.
  std::vector<TermWrapper*> blockTerms;
  // Number of installed variables priorityTerms / blockTerms were built for;
  // 0 means stale.
  int priorityCount = 0;
  std::map<VariableTerm*, std::vector<TermWrapper*>> preferenceValues;
  std::map<VariableTerm*, std::vector<TermWrapper*>> preferenceConditions;
  int blockCount = 0;
  bool blocksReady = false;
  // Sums and disjunctions built for priorityTerms / blockTerms (retired at
  // the next rebuild), and the shared constants of variables without any.
  std::vector<TermWrapper*> builtPriorityTerms;
  std::vector<TermWrapper*> builtBlockTerms;
  TermWrapper* noPriority = nullptr;
  TermWrapper* noBlock = nullptr;
  // Buffers of selectVariables, reused by every call.
  SelectionState selection;

  // ---- Identity and coordination ----
  int id = 0;
  int processID = -1;
  int runID = 0;

  // ---- Search set-up ----
  // The term the search minimises, and the one the last prepare saw.
  TermWrapper* score = nullptr;
  TermWrapper* preparedScore = nullptr;
  TermWrapper* weightedPenalty = nullptr;
  double weightGrowthFactor = 1.03;
  TermWrapper* objective = nullptr;
  bool minimize = true;
  bool noInitialPoint = true;
  // One value per variable; empty when no point was loaded.
  std::vector<double> initialPoint;
  double initialCoordinationAfter = -1.0;
  double coordinationInterval = 5.0;
  ParameterTable parameters;
  int parameterCount = ParameterTable::parameterCount;
  double reportInterval = 50.0;
  bool feasibilityPhase = false;
  TermWrapper* violationSum = nullptr;
  TermWrapper* objectiveScore = nullptr;
  // Evaluations of the score (not of single terms).
  std::int64_t evaluations = 0;
  bool cleanSolution = false;
  int cleanCount = 0;
  int seed = 12177;
  bool objectiveInPenalty = false;
  bool seedPruning = false;

  // ---- Objects of one optimisation (core/call_objects.cpp) ----
  // What an optimisation builds for its search alone (the objective's
  // holder, the score, the violation sum, the objective score and its
  // target) is listed here and discarded when the call ends, however it
  // ends, so that repeated optimisations neither grow the model nor slow down.
  // Each wrapper, and whether its term and twin copies go with it.
  std::vector<std::pair<TermWrapper*, bool>> callObjects;
  // The wrapper goes at the end of the call; its terms belong to the model and stay.
  void addCallWrapper(TermWrapper* wrapper);
  // The wrapper goes with its term and twin copies, all built for the call.
  void addCallTerms(TermWrapper* wrapper);
  // Unlinks and deletes everything listed, with the level copies made for
  // it; a listed term that something outside the list still uses stays.
  void discardCallObjects();

  // ---- Search entries (search/optimize.cpp, search/predictors.cpp) ----
  // The 15 move predictors of the running optimisation, in parameter-block
  // order; empty outside an optimisation.
  std::array<std::unique_ptr<Dialectic::LP, LearnerDeleter>, 15> learners;
  // Predictor k from block k of `parameters`; deleteLearners empties them.
  void createLearners();
  void deleteLearners();
  // Minimise (maximise) `objective` within `limit` process CPU seconds, or
  // within `limit` search steps (optimizeDet); leaves the best point
  // installed and `status` set, returns the objective value reached.
  double optimize(const DataStructures::Value& bound, bool maximize, double limit);
  double optimizeDet(const DataStructures::Value& bound, bool maximize, double limit);

  // A stochastic environment builds its twin, which takes the next id. Every
  // construction leaves the process-wide generator seeded with `seed`.
  Env(Tarvik::Env* handle, Env* parentEnvironment, bool stochastic);
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;
  // Deletes composites, variable terms, data terms, owned objects, then the twin.
  ~Env() override;

  // ---- Registry ----
  // Files a wrapper whose term and twin copies are set; nothing without a twin.
  void registerWrapper(TermWrapper* wrapper);
  // Returns the canvas's position in canvases.
  int registerCanvas(CanvasWrapper* canvas, int kind);
  // Sizes the evaluation bookkeeping to the current model (and the twin's),
  // so that evaluation does not allocate.
  void prepare();

  // ---- Search parameters ----
  void setParameters(int count, const double* values) { parameters.setParameters(count, values); }
  void readParameterFile(const std::string& path) { parameters.readParameterFile(path); }

  // ---- Decision variables (core/variables.cpp) ----
  // Each refuses a variable without an allowed value, or with an initial
  // value out of range, before it creates anything. Kind codes: see
  // Dialectic::Variable.
  TermWrapper* addVariable(int kind, bool hasInitial, double lower, double upper, double initial);
  TermWrapper* newConvexWeightVariable(int weights, int position, double initial);
  TermWrapper* newPermutationVariable(int n, int group, int position, long initial, double transitionLevel);
  TermWrapper* newCategoricalVariable(const std::vector<std::int64_t>& values, double lower, double upper,
                                      double initial);

  // ---- Constraints and objectives (core/constraints.cpp) ----
  // Relation codes 0 leq, 1 eq, 2 geq, 3 neq, 4 lt, 5 gt. The builders refuse
  // empty wrappers and terms of another environment before they build.
  TermWrapper* makeRelation(int code, TermWrapper* left, TermWrapper* right);
  void enforceLeq(TermWrapper* left, TermWrapper* right, const std::string& name);
  void enforceLt(TermWrapper* left, TermWrapper* right, const std::string& name);
  void enforceGeq(TermWrapper* left, TermWrapper* right, const std::string& name);
  void enforceGt(TermWrapper* left, TermWrapper* right, const std::string& name);
  void enforceEq(TermWrapper* left, TermWrapper* right, const std::string& name);
  void enforceNeq(TermWrapper* left, TermWrapper* right, const std::string& name);
  // Appends a relation's wrapper; an empty name becomes the number of names
  // recorded before it.
  void postConstraint(TermWrapper* constraint, const std::string& name);
  void addMinimizationObjective(TermWrapper* objectiveWrapper, const DataStructures::Value& target);
  void addMaximizationObjective(TermWrapper* objectiveWrapper, const DataStructures::Value& target);
  // The sum of every posted violation term (the integer 0 without constraints).
  TermWrapper* makeViolationSum();
  // After an infeasible search: the names of the violated constraints.
  std::vector<std::string> infeasibleConstraintNames();

  // ---- Reports (core/reports.cpp) ----
  // Validates, then replaces the report terms, names and interval.
  void setReport(double interval, const std::vector<TermWrapper*>& terms, const std::vector<std::string>& names);

  // ---- Incremental evaluation ----
  // Queues composite `termIndex` once until it is updated.
  void markDirty(int termIndex) {
    if (__builtin_expect(dirtySet == nullptr || termIndex >= dirtySet->capacity(), 0)) growDirtySet(termIndex);
    if (!dirtySet->insert(termIndex)) return;
    dirtyHeap.push(termIndex, levels[termIndex]);
  }
  // Drains the queue in ascending level with update(false).
  void propagate();
  // Drains the queue with recompute().
  void propagateFull();
  // With a term: propagate and return its value. Without: evaluate and return
  // the score (see the flags of the search's evaluation interface).
  double evaluateScore(bool full, bool check, bool includeMain, Term* term = nullptr);
  // The complete evaluation; with one aggregation level a plain drain.
  void propagateScenarios(bool full);
  // Replays and clears the membership events of `level` for currentScenario.
  void applyMembershipChanges(int level);
  // Replaces, in place, every operand of another aggregation level by its
  // copy at `level`.
  void transduce(std::vector<Term*>& operands, int level);

  // ---- Scenario stores and transduction (core/scenarios.cpp, terms/aggregates/) ----
  // Index of the term's derived store, created on first use; a deterministic
  // term is refused.
  int stochasticStore(Term* term);
  // The data term standing for a stochastic term at another aggregation
  // level, loaded from the term's store; created on first use.
  Term* scenarioValue(Term* term, int level);
  // Sizes the per-level lists to levelCount.
  void growAggregationLevels();
  // transduce for references (canvas elements).
  void transduceReferences(std::vector<ReferenceTerm*>& references, int level);
  // A scenario aggregate of a stochastic term: a statistic over the term's
  // store in this environment, an aggregate over its window copies in the
  // twin. Codes of Tarvik::AggregatorType; refused before anything is built.
  TermWrapper* aggregateScenarios(TermWrapper* wrapper, int code);
  // Stochastic data with one value per scenario (scenarioCount values);
  // needs a twin. A Boolean term keeps its scenario values as integers 0/1.
  TermWrapper* randomData(const std::vector<long>& values);
  TermWrapper* randomData(const std::vector<double>& values);
  TermWrapper* randomData(const std::vector<bool>& values);

  // ---- Evaluation interface for the search (core/env_eval.cpp) ----
  double evaluate(const double* point, bool full, bool check, bool includeMain) override;
  void setVariable(int i, double value) override;
  void resampleScenarios() override;
  bool safeEvalcheck() override;
  double evaluateChange(int i, int j, bool full, bool check, bool includeMain, double vi, double vj) override;
  int constraintCount() override;
  std::vector<int> permutationSizes() override;
  void getPermutations(std::vector<std::vector<int>>& positions, std::vector<std::vector<int>>& inverses) override;
  bool isPermutationFeasible(const double* point) override;
  void printReport(const std::vector<double>& values) override;
  std::int64_t evaluationCount() override;
  std::vector<double> reportValues() override;
  double objectiveValue(bool full) override;
  double variableValue(int i) override;
  bool isMaximization() override;
  bool inFeasibilityPhase() override;
  double constraintViolation(bool full) override;
  void applyCategoricalRemovals() override;
  double evaluatePenalty(const double* point, bool check) override;
  void updateConstraintWeights() override;
  void applyConstraintWeights() override;
  void addObjectiveToPenalty() override;
  bool buildWeightedPenalty() override;
  void halveConstraintWeights() override;
  bool isObjectiveInPenalty() override;
  void resetConstraintWeights() override;
  bool isStochastic() override;
  double randomValue(int i, bool useMain) override;
  const std::vector<int>& selectVariables(int nPriority, int nRandom, bool useMain) override;
  std::vector<double> variablePriorities(bool useMain) override;
  // Brings every variable and permutation inverse to its first twin copy.
  void copyTwinValues();

  // ---- Variable choice and freezing (core/variable_choice.cpp) ----
  void buildPriorityTerms();
  void buildFreezeTerms();
  // A variable leaves the search lists; a data term stops taking values; a
  // composite stops being re-evaluated. A wrapper without a term: nothing.
  void freezeTerm(TermWrapper* wrapper);
  // A frozen variable comes back as the last search variable.
  void reinstallVariable(TermWrapper* wrapper);
  void unfreezeTerm(TermWrapper* wrapper);
  // Validates and appends a removal record; a wrapper without a term, or a
  // variable that is not a decision variable of this environment, is refused.
  void recordCategoricalRemoval(TermWrapper* condition, TermWrapper* variable, long value);

 private:
  // Composites whose changedPositions already have room for every operand.
  std::size_t reservedComposites_ = 0;

  // The queue met a term added after the last prepare: widen the set.
  void growDirtySet(int termIndex);
  // Takes the gone objects out of the evaluation tables, the queue and the
  // owned lists of this environment (none of them is deleted here).
  void forgetObjects(const std::vector<Term*>& terms, const std::vector<TermWrapper*>& wrappers);
  void drainWith(bool full);
  // First step of the teardown: the scenario aggregators.
  void releaseScenarioMachinery();
};

}  // namespace Tarvik_Impl
