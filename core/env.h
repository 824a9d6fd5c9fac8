// The environment: owns and registers every object of a model, keeps values
// current by incremental re-evaluation, and holds the twin environment of a
// stochastic model.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/codes.h"
#include "core/constraints.h"
#include "core/containers.h"
#include "core/stop_query.h"
#include "core/data_terms.h"
#include "core/eval.h"
#include "core/parameters.h"
#include "core/permutation_core.h"
#include "core/reports.h"
#include "core/scenarios.h"
#include "core/search_setup.h"
#include "core/term.h"
#include "core/term_wrapper.h"
#include "core/variable_choice.h"

namespace Tarvik {
class Env;
}

namespace Dialectic {
class ValueList;
}

namespace Tarvik_Impl {

class CanvasWrapper;
class OrselVariable;
class VariableTerm;

// The canvases of an environment (owned through ownedObjects), by (canvas, kind).
struct CanvasRegistry {
  std::vector<CanvasWrapper*> canvases;
  std::map<std::pair<CanvasWrapper*, int>, int> canvasIndex;
};

// How far the lists of an environment (and its twin) reached before a
// builder started: what lies beyond was built since.
struct BuildMark {
  std::size_t composites = 0;
  std::size_t dataTerms = 0;
  std::size_t variableTerms = 0;
  std::size_t variables = 0;
  std::size_t ownedObjects = 0;
  std::size_t fullWindowWrappers = 0;
  std::size_t levelZeroWrappers = 0;
  std::size_t permutationGroups = 0;
  int maxPermutationSize = 0;
  // Scenario stores and the copies that carry terms to other aggregation levels.
  std::size_t stores = 0;
  std::size_t windowCopies = 0;
  std::size_t levelCopies = 0;
  std::size_t twinComposites = 0;
  std::size_t twinDataTerms = 0;
  std::size_t twinVariableTerms = 0;
  std::size_t twinOwnedObjects = 0;
  std::size_t canvases = 0;
  // Row counts of older conditions a build registered on.
  std::size_t rowRecords = 0;
};

// An object the build registered rows on (a condition): truncate(owner,
// rows, state) takes the rows from `rows` on back and restores the state
// word the owner recorded with the count. Called during a rollback, before
// anything is deleted; it must not allocate.
struct RowRecord {
  void* owner;
  void (*truncate)(void* owner, std::size_t rows, unsigned state) noexcept;
  std::size_t rows;
  unsigned state;
};

// What Env::variableValues last handed out to a search, and the variables
// the evaluation interface changed since (core/env_eval.cpp).
struct VariableReads {
  std::vector<double> values;
  DataStructures::IndexSet changed;
  // values and changed account for every variable. Cleared by a change the
  // interface does not follow and at the end of every optimisation call.
  bool current = false;
  void note(int i) {
    if (!current) return;
    if (i < changed.capacity())
      changed.insert(i);
    else
      current = false;  // a variable added since the read
  }
};

// The state of each subsystem that works on the whole model is one member
// object, declared with its subsystem; a new family adds one, not a row of
// fields. Objects the environment owns outside the term graph go through
// ownedObjects, so core never needs their types.
class Env : public Dialectic::Eval {
 public:
  // ---- Identity, twin, status ----
  // Present exactly in a stochastic environment.
  std::unique_ptr<Env> twin;
  // In a twin, the environment that owns it.
  Env* parentEnv = nullptr;
  // The public handle that created the environment (a twin records the same).
  Tarvik::Env* handle = nullptr;
  int id = 0;
  // A Tarvik::StatusType code.
  int status = Tarvik::unoptimized;
  // True after a completed drain; false after values were set without one.
  bool upToDate = false;
  // Set, every value change notifies (nothing sets it).
  bool forceNotify = false;
  // Terms of this environment whose parents were not told their number (a
  // change below the threshold), each once at its heldBackSlot. When the
  // list could not grow, heldBackIncomplete asks the next pass for a scan.
  std::vector<Term*> heldBack;
  bool heldBackIncomplete = false;
  // Calls into the user's code (evaluators, samplers) in progress, counted
  // in the main environment: it must not end under them.
  int userCallDepth = 0;
  // The binding's call in progress on the environment (its name), null when
  // none. Code that runs meanwhile (a user callback, a finaliser, another
  // thread) may read values but not build, change, evaluate or optimise.
  const char* callInProgress = nullptr;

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

  // ---- Subsystem state ----
  // Window, scenario stores and aggregation levels (core/scenarios.cpp).
  ScenarioMachinery scenarios;
  // Permutation groups and the scratch of their exchanges (core/permutation_core.cpp).
  PermutationRegistry permutations;
  // Priorities, blocks, preferences, freezing, removals (core/variable_choice.cpp).
  VariableChoiceState choice;
  // Posted constraints (core/constraints.cpp) and their adaptive weights (core/reports.cpp).
  PostedConstraints posted;
  PenaltyWeights penalty;
  // Report terms beside the progress lines (core/reports.cpp).
  ReportSettings reports;
  CanvasRegistry canvasRegistry;
  // Score, objective, starting point and parameters of the optimisations
  // (search/optimize.cpp), and the settings of cooperating processes.
  SearchSetup search;
  CoordinationSettings coordination;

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
  // For a builder of data leaves, variables, permutation groups, wrappers,
  // composites over them, their copies at other aggregation levels and
  // their rows on older conditions (RowRecord) that fails part-way: rollBack
  // takes the rows back, unlinks the composites built since the mark from
  // their operands, deletes everything built since and takes it out of every
  // list and scenario record, so the environment is as it was.
  BuildMark buildMark() const;
  void rollBack(const BuildMark& mark) noexcept;
  // A composite whose construction failed after it had registered: it lets
  // go of its operands and leaves the tables (its slot stays empty until a
  // rollback when later composites stand behind it).
  void withdrawComposite(Composite* composite) noexcept;
  // Called by `owner` before it takes a row: inside a builder that rolls
  // back, files its row count and state unless it filed them since the
  // innermost mark (at index `*known`, which the owner keeps); nothing
  // outside such a builder. A twin files with its main environment. May
  // throw std::bad_alloc, before the row is added.
  void recordRows(void* owner, std::size_t* known, void (*truncate)(void*, std::size_t, unsigned) noexcept,
                  std::size_t rows, unsigned state);
  // Takes composite `termIndex` out of the evaluation queue (allocates nothing).
  void unqueue(int termIndex) noexcept { dropQueued(termIndex, termIndex + 1); }
  // Whether composite `termIndex` waits in the evaluation queue.
  bool queued(int termIndex) const noexcept;
  // Returns the canvas's position in canvasRegistry.canvases.
  int registerCanvas(CanvasWrapper* canvas, int kind);
  // Sizes the evaluation bookkeeping to the current model (and the twin's),
  // so that evaluation does not allocate.
  void prepare();

  // ---- Search parameters ----
  void setParameters(int count, const double* values) { search.parameters.setParameters(count, values); }
  void readParameterFile(const std::string& path) { search.parameters.readParameterFile(path); }

  // ---- Decision variables (core/variables.cpp) ----
  // Each refuses a variable without an allowed value, or with an initial
  // value out of range, before it creates anything. Kind codes: see
  // Dialectic::Variable.
  TermWrapper* addVariable(int kind, bool hasInitial, double lower, double upper, double initial);
  TermWrapper* newConvexWeightVariable(int weights, int position, double initial);
  // `items` is the list 0..n-1 that the positions of the group share.
  TermWrapper* newPermutationVariable(const Dialectic::ValueList& items, int group, int position, long initial,
                                      double transitionLevel);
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
  // Every composite evaluated afresh from its operands, in level order, so
  // that no value lags behind changes too small to pass on (a frozen
  // variable's too); the twin is left to the scenario passes.
  void recomputeEverything();
  // Every term (of the twin too) that holds a number it has not passed on
  // to its parents (a change below the threshold) tells them now, with
  // every change passed on; the next drain leaves nothing lagging, at the
  // cost of a scan and of the paths that lagged.
  void passOnUnannounced();
  // The same for the terms listed as held back, at the cost of what lagged;
  // a scan only when the list is incomplete.
  void passOnHeldBack();
  void noteHeldBack(Term* term) noexcept {
    try {
      heldBack.push_back(term);
      term->heldBackSlot = static_cast<int>(heldBack.size()) - 1;
    } catch (...) {
      term->unannounced = true;
      heldBackIncomplete = true;
    }
  }
  void forgetHeldBack(Term* term) noexcept {
    const auto slot = static_cast<std::size_t>(term->heldBackSlot);
    if (slot < heldBack.size() && heldBack[slot] == term) {
      heldBack[slot] = heldBack.back();
      heldBack[slot]->heldBackSlot = static_cast<int>(slot);
      heldBack.pop_back();
    }
    term->heldBackSlot = -1;
  }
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

  // ---- Scenario stores and transduction (core/scenarios.cpp) ----
  // Index of the term's derived store, created on first use; a deterministic
  // term is refused.
  int stochasticStore(Term* term);
  // The data term standing for a stochastic term at another aggregation
  // level, loaded from the term's store; created on first use.
  Term* scenarioValue(Term* term, int level);
  // Sizes the per-level lists to levelCount.
  void growAggregationLevels();
  // The complete evaluation, without resampling, when a derived store still
  // holds its placeholder: a scenario aggregate then reads its statistic
  // over all scenarios as soon as it is built. upToDate is left as it was,
  // so a later reader evaluates (and resamples) exactly when it did before.
  void fillPendingStores();
  // transduce for references (canvas elements).
  void transduceReferences(std::vector<ReferenceTerm*>& references, int level);

  // ---- Evaluation interface for the search (core/env_eval.cpp) ----
  double evaluate(const double* point, bool full, bool check, bool includeMain) override;
  // The first part of evaluate: every variable (the twin's copies too, and
  // the main ones unless `full` in a stochastic model) and the permutation
  // inverses take the point; nothing is evaluated. Refuses a permutation
  // position outside its group before anything changes.
  void setPoint(const double* point, bool full);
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
  const double* variableValues(bool& sinceLast) override;
  bool isMaximization() override;
  bool inFeasibilityPhase() override;
  double constraintViolation(bool full) override;
  double exactViolation(const double* point) override;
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
  // The next variableValues reads every variable.
  void forgetVariableReads() { variableReads.current = false; }
  // Setting a permutation position from outside the search. The number of
  // items of the position's group when `term` is a permutation position
  // (installed or frozen), else 0.
  int permutationSizeOf(const Term* term) const;
  // The position takes `item` (in [0, n-1], checked by the caller) as the
  // search's exchange does: the position that held the item takes the old
  // one, on the term, its twin copy and the inverse terms.
  void placeItem(const Term* term, long item);

  // ---- Variable choice and freezing (core/variable_choice.cpp) ----
  void buildPriorityTerms();
  void buildFreezeTerms();
  // A variable leaves the search lists; a data term stops taking values; a
  // composite stops being re-evaluated. A wrapper without a term: nothing.
  void freezeTerm(TermWrapper* wrapper);
  // A frozen variable comes back as the last search variable.
  void reinstallVariable(TermWrapper* wrapper);
  void unfreezeTerm(TermWrapper* wrapper);
  // A data term takes values again; an output of a function object takes at
  // once the value its function object gives it (each such object is
  // evaluated once in full); a composite is linked and re-evaluated from
  // its operands' current values. When the full evaluation of a function
  // object throws, the data terms are frozen again.
  void unfreezeTerms(const std::vector<TermWrapper*>& wrappers);
  // Puts a loaded initial point into the current search order. False when
  // the point was read for other decision variables than the search has now.
  bool initialPointInSearchOrder();
  // Validates and appends a removal record; a wrapper without a term, or a
  // variable that is not a decision variable of this environment, is refused.
  void recordCategoricalRemoval(TermWrapper* condition, TermWrapper* variable, long value);

 private:
  VariableReads variableReads;
  // Composites whose changedPositions already have room for every operand.
  std::size_t reservedComposites_ = 0;
  // The row records of the builds in progress, and where the innermost began.
  std::vector<RowRecord> rowRecords_;
  std::size_t rowRecordFloor_ = 0;
  friend class RowRecordScope;

  // The queue met a term added after the last prepare: widen the set.
  void growDirtySet(int termIndex);
  // Takes the composites [first, last) out of the evaluation queue.
  void dropQueued(int first, int last) noexcept;
  // Rollback of the scenario records made since the mark (before the data
  // terms they name are deleted).
  void rollBackScenarioRecords(const BuildMark& mark) noexcept;
  // Rollback of the composites from `first` on: unlinking (returns the
  // number of links let go), then deletion.
  std::size_t unlinkCompositesFrom(std::size_t first) noexcept;
  void deleteCompositesFrom(std::size_t first) noexcept;
  // After a large rollback: lists far longer than what stays shrink, and the
  // allocator hands freed pages back to the system.
  void releaseSpareMemory() noexcept;
  // Takes the gone objects out of the evaluation tables, the queue and the
  // owned lists of this environment (none of them is deleted here).
  void forgetObjects(const std::vector<Term*>& terms, const std::vector<TermWrapper*>& wrappers);
  void drainWith(bool full);
  // First step of the teardown: the scenario aggregators.
  void releaseScenarioMachinery();
};

// The row records of one builder: the innermost mark while it runs, and
// none kept once the outermost ends.
class RowRecordScope {
 public:
  explicit RowRecordScope(Env& env) noexcept : env_(env), previousFloor_(env.rowRecordFloor_) {
    env.rowRecordFloor_ = env.rowRecords_.size();
  }
  ~RowRecordScope() {
    env_.rowRecordFloor_ = previousFloor_;
    if (!RollbackScope::active()) env_.rowRecords_.clear();
  }
  RowRecordScope(const RowRecordScope&) = delete;
  RowRecordScope& operator=(const RowRecordScope&) = delete;

 private:
  Env& env_;
  std::size_t previousFloor_;
};

// Runs a builder so that a failure part-way (out of memory, an interrupt)
// leaves the environment as it was; returns what the builder returns.
template <class Build>
auto buildOrRollBack(Env& env, Build&& build) -> decltype(build()) {
  const BuildMark mark = env.buildMark();
  const RowRecordScope records(env);
  const RollbackScope scope;
  try {
    return build();
  } catch (...) {
    env.rollBack(mark);
    throw;
  }
}

}  // namespace Tarvik_Impl
