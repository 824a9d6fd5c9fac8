// Scenario machinery of a stochastic model: the stores that hold a term's
// values over all scenarios, the records that carry values from one
// aggregation level to the next, and the resampling of the active window.
// The Env members that drive them (propagateScenarios, stochasticStore,
// scenarioValue, transduce, ...) are defined in scenarios.cpp; their state is
// the environment's ScenarioMachinery.
#pragma once

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "core/containers.h"
#include "core/data_terms.h"
#include "core/term.h"
#include "core/term_wrapper.h"
#include "core/value.h"

namespace Tarvik_Impl {

class Env;

// The values of one term over the scenarios. A data store (tag 0) holds the
// scenario values of stochastic data in scenario-id order and never changes;
// a derived store (tag = aggregation level + 1) is refilled by every complete
// evaluation, in evaluation order.
struct StochasticStore {
  std::vector<DataStructures::Value> values;
  int tag = 0;
  // False when the model has one scenario: the single value serves all.
  bool perScenario = false;
  // Set while its term is frozen: the complete evaluation leaves it as it is.
  bool held = false;

  StochasticStore(int storeTag, bool oneValuePerScenario) : tag(storeTag), perScenario(oneValuePerScenario) {}

  // The value at a scenario position. A position the store does not hold
  // reads as an undefined integer 0: a misaligned store gives undefined
  // results, never a read out of bounds.
  const DataStructures::Value& read(int position) const {
    const std::size_t p = perScenario ? static_cast<std::size_t>(position) : 0u;
    if (position < 0 || p >= values.size()) return missing();
    return values[p];
  }
  // A store with a single value for all scenarios keeps its first value.
  void append(const DataStructures::Value& v) {
    if (!perScenario && !values.empty()) return;
    values.push_back(v);
  }

 private:
  static const DataStructures::Value& missing();
};

// Carries a value into a higher aggregation level. A plain record copies a
// deterministic source into its data term before that level is evaluated; a
// reference record keeps a reference of the higher level pointed at the
// level copy of whatever the source reference designates.
struct Transductor {
  MutableData* dataTerm = nullptr;
  ReferenceTerm* newReference = nullptr;
  Term* source = nullptr;
  bool isReference = false;

  // A new MutableData of env at aggregation level `level` holding the
  // source's value. A stochastic source is refused (802) before anything is
  // created.
  Transductor(Env* env, int level, Term* sourceTerm);
  // The reference record (none, newReference, sourceReference, true).
  Transductor(ReferenceTerm* reference, ReferenceTerm* sourceReference)
      : newReference(reference), source(sourceReference), isReference(true) {}
};

// A statistic of a stochastic term over all scenarios, published one
// aggregation level above the term. The complete evaluation refreshes the
// aggregators of a level before it evaluates that level; the environment
// owns the aggregators it lists. The statistics themselves are term families
// (terms/aggregates/).
class ScenarioAggregator {
 public:
  virtual ~ScenarioAggregator() = default;
  // Recomputes the statistic from env's stores and publishes the result.
  virtual void refresh(const Env& env) = 0;
};

// A queued change of a dynamic composite's operand set for one scenario:
// position -1 only queues the term; otherwise readmit chooses activate or
// deactivate.
struct MembershipEvent {
  int position;
  DynamicCompositeTerm* term;
  bool readmit;
};

// The scenario machinery of one environment: the window of active scenarios,
// the scenario stores, and the per-level lists the complete evaluation walks.
struct ScenarioMachinery {
  int levelCount = 1;
  int scenarioCount = 100000;
  int windowSize = 300;
  // Scenario id held at each window position (the environment starts with
  // 0, 1, ..., windowSize - 1).
  std::vector<int> windowIds;
  // Twin copy -> (main term, position of the copy among its wrapper's copies).
  std::map<Term*, std::pair<Term*, int>> twinOrigin;

  // Wrappers filed by registerWrapper for the scenario evaluation.
  std::vector<TermWrapper*> fullWindowWrappers;
  std::vector<TermWrapper*> levelZeroWrappers;

  // Per aggregation level: (index into dataTerms, store index) loaded before
  // a scenario, and (term, store index) recorded after it.
  std::vector<std::vector<std::pair<int, int>>> levelLoads = std::vector<std::vector<std::pair<int, int>>>(1);
  std::vector<std::vector<std::pair<Term*, int>>> levelRecords = std::vector<std::vector<std::pair<Term*, int>>>(1);
  int currentScenario = 0;
  // Stochastic environments only: the scenario ids of the current window.
  std::unique_ptr<DataStructures::IndexSet> activeScenarios;
  // Per aggregation level, per scenario position.
  std::vector<std::vector<std::vector<MembershipEvent>>> membershipEvents;

  std::vector<StochasticStore> stores;
  // (term, aggregation level) -> the data term (or reference) standing for it there.
  std::map<std::pair<Term*, int>, Term*> levelCopies;
  // Stochastic term -> its derived store.
  std::map<Term*, int> storeIndex;
  // Set while a derived store created since the last complete evaluation
  // holds only its placeholder.
  bool storesPending = false;
  // Per aggregation level, owned: the scenario aggregators whose results that level needs.
  std::vector<std::vector<ScenarioAggregator*>> levelAggregators = std::vector<std::vector<ScenarioAggregator*>>(1);
  // Per aggregation level: values carried up from lower levels before it is evaluated.
  std::vector<std::vector<Transductor>> levelTransductions;
  // Parallel to levelLoads[0]: the twin data copies of each load, one per window position.
  std::vector<std::vector<MutableData*>> windowCopies;
  // Scratch of the resampling, kept between draws.
  std::unique_ptr<DataStructures::RandomSubset> windowDraw;
};

// Holds or releases the derived store of a frozen or thawed term (none: nothing).
void holdStore(Env& env, Term* term, bool hold);

// Chooses a new active window (an aligned block of scenarios or a random
// subset) and reloads the twin's data copies with its values. Nothing is
// propagated. Does nothing when the window covers every scenario.
void resampleWindow(Env& env);

}  // namespace Tarvik_Impl
