// The environment: owns and registers every object of a model, keeps values
// current by incremental re-evaluation, and holds the twin environment of a
// stochastic model.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/codes.h"
#include "core/containers.h"
#include "core/data_terms.h"
#include "core/eval.h"
#include "core/parameters.h"
#include "core/term.h"
#include "core/term_wrapper.h"

namespace Tarvik {
class Env;
}

namespace Tarvik_Impl {

class CanvasWrapper;

// A queued change of a dynamic composite's operand set for one scenario:
// position -1 only queues the term; otherwise readmit chooses activate or
// deactivate.
struct MembershipEvent {
  int position;
  DynamicCompositeTerm* term;
  bool readmit;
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

  // Canvas wrappers (owned through ownedObjects), by (canvas, kind).
  std::vector<CanvasWrapper*> canvases;
  std::map<std::pair<CanvasWrapper*, int>, int> canvasIndex;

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

 private:
  // Composites whose changedPositions already have room for every operand.
  std::size_t reservedComposites_ = 0;

  // The queue met a term added after the last prepare: widen the set.
  void growDirtySet(int termIndex);
  void drainWith(bool full);
};

}  // namespace Tarvik_Impl
