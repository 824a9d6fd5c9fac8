// Scenario machinery of a stochastic model: the stores that hold a term's
// values over all scenarios, the records that carry values from one
// aggregation level to the next, and the resampling of the active window.
// The Env members that drive them (propagateScenarios, stochasticStore,
// scenarioValue, transduce, ...) are defined in scenarios.cpp.
#pragma once

#include <vector>

#include "core/data_terms.h"
#include "core/term.h"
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

// Chooses a new active window (an aligned block of scenarios or a random
// subset) and reloads the twin's data copies with its values. Nothing is
// propagated. Does nothing when the window covers every scenario.
void resampleWindow(Env& env);

}  // namespace Tarvik_Impl
