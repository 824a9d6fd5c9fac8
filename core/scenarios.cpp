#include "core/scenarios.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>

#include "core/env.h"
#include "core/messages.h"
#include "core/random.h"

namespace Tarvik_Impl {

using DataStructures::Value;

namespace {

// Calls every live parent of the term, whether or not its value moved.
void notifyParents(Term* term) {
  const ParentList& list = term->parents;
  for (int slot = list.next(0); slot != 0; slot = list.next(slot)) {
    const ParentList::Entry& entry = list.entries(slot);
    entry.parent->childChanged(entry.position);
  }
}

}  // namespace

const Value& StochasticStore::missing() {
  static const Value value = [] {
    Value v(0L);
    v.undefined = 1;
    return v;
  }();
  return value;
}

Transductor::Transductor(Env* env, int level, Term* sourceTerm) : source(sourceTerm) {
  if (!sourceTerm->deterministic) internalError(InternalError::transductionFromStochasticTerm);
  dataTerm = new MutableData(env, level, sourceTerm->current);
}

// ---- Stores and level copies ----

int Env::stochasticStore(Term* term) {
  if (term->deterministic) throw std::runtime_error(messages::storeOfDeterministicTerm);
  const auto found = scenarios.storeIndex.find(term);
  if (found != scenarios.storeIndex.end()) return found->second;
  const int level = term->aggregationLevel;
  if (level < 0 || level >= static_cast<int>(scenarios.levelRecords.size())) levelOutOfRange(level);
  const int index = static_cast<int>(scenarios.stores.size());
  scenarios.stores.emplace_back(level + 1, scenarios.scenarioCount > 1);
  // Discarded by the first complete evaluation, which empties derived stores.
  scenarios.stores.back().values.emplace_back(0L);
  scenarios.storeIndex[term] = index;
  scenarios.levelRecords[level].emplace_back(term, index);
  scenarios.storesPending = true;
  return index;
}

Term* Env::scenarioValue(Term* term, int level) {
  const auto found = scenarios.levelCopies.find(std::make_pair(term, level));
  if (found != scenarios.levelCopies.end()) return found->second;
  if (level < 0 || level >= static_cast<int>(scenarios.levelLoads.size())) levelOutOfRange(level);
  const int store = stochasticStore(term);
  const int position = static_cast<int>(dataTerms.size());
  auto* copy = new MutableData(this, level, term->current);
  copy->deterministic = false;
  scenarios.levelLoads[level].emplace_back(position, store);
  // Level-0 loads and window copies stay parallel; this load has no copies.
  if (level == 0) scenarios.windowCopies.emplace_back();
  scenarios.levelCopies[std::make_pair(term, level)] = copy;
  return copy;
}

void Env::fillPendingStores() {
  if (!scenarios.storesPending) return;
  const bool wasUpToDate = upToDate;
  prepare();
  propagateScenarios(false);
  upToDate = wasUpToDate;
}

void Env::growAggregationLevels() {
  const std::size_t n = static_cast<std::size_t>(scenarios.levelCount);
  if (scenarios.levelLoads.size() < n) scenarios.levelLoads.resize(n);
  if (scenarios.levelRecords.size() < n) scenarios.levelRecords.resize(n);
  if (scenarios.levelAggregators.size() < n) scenarios.levelAggregators.resize(n);
  if (scenarios.levelTransductions.size() < n) scenarios.levelTransductions.resize(n);
  const std::size_t old = scenarios.membershipEvents.size();
  if (old < n) {
    scenarios.membershipEvents.resize(n);
    for (std::size_t l = old; l < n; ++l)
      scenarios.membershipEvents[l].resize(static_cast<std::size_t>(scenarios.scenarioCount));
  }
}

// ---- Transduction ----

void Env::transduce(std::vector<Term*>& operands, int level) {
  // The twin evaluates everything in one plain pass: its composites read
  // their operands directly, and a copy there would never be refreshed.
  if (parentEnv != nullptr) return;
  for (const Term* operand : operands) {
    if (operand != nullptr && operand->aggregationLevel != level &&
        (level < 0 || level >= static_cast<int>(scenarios.levelTransductions.size()) ||
         level >= static_cast<int>(scenarios.levelLoads.size())))
      levelOutOfRange(level);
  }
  for (Term*& operand : operands) {
    if (operand == nullptr || operand->aggregationLevel == level) continue;
    const auto key = std::make_pair(operand, level);
    const auto found = scenarios.levelCopies.find(key);
    if (found != scenarios.levelCopies.end()) {
      operand = found->second;
    } else if (operand->deterministic) {
      Transductor record(this, level, operand);
      scenarios.levelCopies[key] = record.dataTerm;
      scenarios.levelTransductions[level].push_back(record);
      operand = record.dataTerm;
    } else {
      operand = scenarioValue(operand, level);
    }
  }
}

void Env::transduceReferences(std::vector<ReferenceTerm*>& references, int level) {
  const auto designated = [](const ReferenceTerm* r) -> Term* {
    return r->target != nullptr ? r->target->term : nullptr;
  };
  const auto needsCopy = [&](ReferenceTerm* r) {
    if (r == nullptr) return false;
    const Term* p = designated(r);
    if (p == nullptr || p->aggregationLevel == level) return false;
    return scenarios.levelCopies.find(std::make_pair(static_cast<Term*>(r), level)) == scenarios.levelCopies.end();
  };
  // Every refusal comes before the first object is created.
  for (ReferenceTerm* r : references) {
    if (!needsCopy(r)) continue;
    if (level < 0 || level >= static_cast<int>(scenarios.levelTransductions.size())) levelOutOfRange(level);
    if (!designated(r)->deterministic) internalError(InternalError::stochasticReference);
    if (!r->deterministic) internalError(InternalError::transductionOfStochasticReference);
  }
  for (ReferenceTerm*& r : references) {
    if (r == nullptr) continue;
    Term* p = designated(r);
    if (p == nullptr || p->aggregationLevel == level) continue;
    const auto found = scenarios.levelCopies.find(std::make_pair(static_cast<Term*>(r), level));
    if (found != scenarios.levelCopies.end()) {
      r = static_cast<ReferenceTerm*>(found->second);
      continue;
    }
    const auto pKey = std::make_pair(p, level);
    if (scenarios.levelCopies.find(pKey) == scenarios.levelCopies.end()) {
      Transductor record(this, level, p);
      scenarios.levelCopies[pKey] = record.dataTerm;
      scenarios.levelTransductions[level].push_back(record);
    }
    TermWrapper* original = r->target;
    auto* wrapper = new TermWrapper(original->env != nullptr ? original->env : this);
    wrapper->scenarioTerms = original->scenarioTerms;
    wrapper->term = scenarios.levelCopies[pKey];
    auto* lifted = new ReferenceTerm(this, r->level - 1, level, wrapper);
    scenarios.levelCopies[std::make_pair(static_cast<Term*>(r), level)] = lifted;
    scenarios.levelTransductions[level].emplace_back(lifted, r);
    r = lifted;
  }
}

// ---- The complete evaluation ----

namespace {

void emptyDerivedStores(Env& env) {
  for (StochasticStore& store : env.scenarios.stores)
    if (store.tag != 0 && !store.held) store.values.clear();  // keeps the capacity for the refill
}

// A frozen term keeps its value: a composite cut off from its operands, or a
// data leaf whose flag is set.
bool frozenTerm(Term* term) {
  if (auto* c = dynamic_cast<Composite*>(term)) return c->refreshState == Composite::RefreshState::detached;
  const auto* d = dynamic_cast<MutableData*>(term);
  return d != nullptr && d->frozen;
}

// Gives each wrapper's main term the value of its first twin copy and refills
// the term's store from all copies. With `requeue` the main terms also tell
// their parents and composite ones are queued, so that the first scenario
// evaluated after the transfer (a full pass) leaves nothing stale behind.
// A frozen main term keeps its value and stays out of the queue, where that
// full pass would recompute it from its operands; its frozen copies still
// fill its store.
void transferWindow(Env& env, const std::vector<TermWrapper*>& wrappers, bool requeue) {
  for (TermWrapper* wrapper : wrappers) {
    Term* main = wrapper->term;
    if (main == nullptr || wrapper->scenarioTerms.empty()) continue;
    const bool frozen = frozenTerm(main);
    if (!frozen) {
      main->storeValue(wrapper->scenarioTerms.front()->current);
      if (!requeue) main->noteIfUnannounced();
    }
    const auto found = env.scenarios.storeIndex.find(main);
    if (found != env.scenarios.storeIndex.end()) {
      StochasticStore& store = env.scenarios.stores[static_cast<std::size_t>(found->second)];
      if (!store.held) {
        store.values.clear();
        for (const Term* copy : wrapper->scenarioTerms) store.append(copy->current);
      }
    }
    if (requeue && !frozen) {
      main->notifyChange();
      if (main->index >= 0) env.markDirty(main->index);
    }
  }
}

// True when every store recorded at level 0 received the window's values,
// which the skip of the window's scenarios relies on.
bool windowFillsLevelZero(const Env& env) {
  const std::size_t expected = static_cast<std::size_t>(env.scenarios.windowSize);
  for (const auto& record : env.scenarios.levelRecords[0]) {
    const StochasticStore& store = env.scenarios.stores[static_cast<std::size_t>(record.second)];
    if (store.held) continue;
    if (store.values.size() != (store.perScenario ? expected : std::min<std::size_t>(expected, 1u))) return false;
  }
  return true;
}

void recomputeAggregators(Env& env, int level) {
  for (ScenarioAggregator* aggregator : env.scenarios.levelAggregators[static_cast<std::size_t>(level)])
    aggregator->refresh(env);
}

void applyTransductions(Env& env, int level) {
  for (Transductor& record : env.scenarios.levelTransductions[static_cast<std::size_t>(level)]) {
    if (!record.isReference) {
      record.dataTerm->setValue(record.source->current);
      continue;
    }
    const auto* source = static_cast<const ReferenceTerm*>(record.source);
    ReferenceTerm* lifted = record.newReference;
    Term* designated = source->target != nullptr ? source->target->term : nullptr;
    const Env* sourceEnv = source->env != nullptr ? source->env : &env;
    const auto found = sourceEnv->scenarios.levelCopies.find(std::make_pair(designated, lifted->aggregationLevel));
    if (designated == nullptr || found == sourceEnv->scenarios.levelCopies.end()) {
      env.upToDate = false;
      internalError(InternalError::transductorMismatch);
    }
    if (found->second != lifted->target->term) {
      lifted->target->term = found->second;
      lifted->target->scenarioTerms = source->target->scenarioTerms;
      notifyParents(lifted);
    }
  }
}

void loadScenario(Env& env, int level, int position) {
  for (const auto& load : env.scenarios.levelLoads[static_cast<std::size_t>(level)]) {
    BaseTerm* data = env.dataTerms[static_cast<std::size_t>(load.first)];
    // A fixed term ignores it.
    data->setValue(env.scenarios.stores[static_cast<std::size_t>(load.second)].read(position));
  }
}

void recordScenario(Env& env, int level) {
  for (const auto& record : env.scenarios.levelRecords[static_cast<std::size_t>(level)]) {
    StochasticStore& store = env.scenarios.stores[static_cast<std::size_t>(record.second)];
    if (!store.held) store.append(record.first->current);
  }
}

// A complete evaluation that ends in an exception leaves its stores partly
// filled: they are pending again.
class PendingOnFailure {
 public:
  explicit PendingOnFailure(bool& flag) : pending(flag) {}
  PendingOnFailure(const PendingOnFailure&) = delete;
  PendingOnFailure& operator=(const PendingOnFailure&) = delete;
  ~PendingOnFailure() {
    if (std::uncaught_exceptions() > exceptions) pending = true;
  }

 private:
  bool& pending;
  const int exceptions = std::uncaught_exceptions();
};

}  // namespace

void Env::propagateScenarios(bool full) {
  if (scenarios.levelCount == 1) {
    propagate();
    return;
  }
  growAggregationLevels();  // the per-level lists are read up to levelCount
  if (full) {
    if (twin) {
      twin->propagate();
      return;
    }
    recomputeAggregators(*this, 0);
    applyTransductions(*this, 0);
    upToDate = false;
    internalError(InternalError::windowWithoutTwin);
  }
  upToDate = true;
  scenarios.storesPending = false;
  const PendingOnFailure pendingOnFailure(scenarios.storesPending);
  const int count = scenarios.scenarioCount;
  bool reuseWindow = false;
  // After a transfer the first scenario evaluated at level 0 is a full pass.
  bool fullPassPending = false;
  if (twin && 3LL * scenarios.windowSize >= static_cast<long long>(scenarios.scenarioCount)) {
    twin->propagate();
    emptyDerivedStores(*this);
    if (scenarios.windowSize >= scenarios.scenarioCount) {
      transferWindow(*this, scenarios.fullWindowWrappers, false);
      return;
    }
    // Before the first resampling no scenario is marked active: taking the
    // window from the twin would count its scenarios twice.
    if (scenarios.activeScenarios != nullptr && scenarios.activeScenarios->count() > 0) {
      transferWindow(*this, scenarios.levelZeroWrappers, true);
      fullPassPending = true;
      reuseWindow = windowFillsLevelZero(*this);
      // A level-0 store that the window cannot fill: evaluate every scenario
      // here (the first pass stays full, the transfer having queued terms).
      if (!reuseWindow) emptyDerivedStores(*this);
    }
  } else {
    emptyDerivedStores(*this);
  }
  const DataStructures::IndexSet* skip = reuseWindow ? scenarios.activeScenarios.get() : nullptr;
  try {
    for (int level = 0; level < scenarios.levelCount; ++level) {
      recomputeAggregators(*this, level);
      applyTransductions(*this, level);
      scenarios.currentScenario = 0;
      if (level == scenarios.levelCount - 1) {
        applyMembershipChanges(level);
        loadScenario(*this, level, 0);
        propagate();
        return;
      }
      for (int s = 0; s < count; ++s) {
        scenarios.currentScenario = s;
        if (level == 0 && skip != nullptr && s < skip->capacity() && skip->contains(s)) continue;
        applyMembershipChanges(level);
        loadScenario(*this, level, s);
        if (level == 0 && fullPassPending) {
          propagateFull();
          fullPassPending = false;
        } else {
          propagate();
        }
        recordScenario(*this, level);
      }
    }
  } catch (...) {
    upToDate = false;
    throw;
  }
}

void holdStore(Env& env, Term* term, bool hold) {
  const auto found = env.scenarios.storeIndex.find(term);
  if (found == env.scenarios.storeIndex.end()) return;
  StochasticStore& store = env.scenarios.stores[static_cast<std::size_t>(found->second)];
  // A store that still waits for its first filling is filled as usual.
  const std::size_t filled = store.perScenario ? static_cast<std::size_t>(env.scenarios.scenarioCount) : 1u;
  store.held = hold && store.values.size() == filled;
}

// ---- Resampling ----

void resampleWindow(Env& env) {
  const int n = env.scenarios.scenarioCount;
  const int w = env.scenarios.windowSize;
  if (w >= n) return;
  if (!env.scenarios.windowDraw || env.scenarios.windowDraw->populationSize() != n ||
      env.scenarios.windowDraw->drawCount() != w)
    env.scenarios.windowDraw = std::make_unique<DataStructures::RandomSubset>(n, w);
  env.scenarios.windowDraw->draw();
  const int blocks = n / w;
  const int block = blocks - 1 <= 0 ? 0 : uniformInt(blocks - 1);
  const bool useBlock = (static_cast<std::uint32_t>(globalGenerator()) & 0x80000000u) != 0;
  const int* subset = env.scenarios.windowDraw->chosen();

  if (env.scenarios.windowIds.size() != static_cast<std::size_t>(w))
    env.scenarios.windowIds.resize(static_cast<std::size_t>(w));
  if (env.scenarios.activeScenarios != nullptr && env.scenarios.activeScenarios->capacity() < n)
    env.scenarios.activeScenarios = std::make_unique<DataStructures::IndexSet>(n);
  if (env.scenarios.activeScenarios != nullptr) env.scenarios.activeScenarios->clear();
  const std::vector<std::pair<int, int>>& loads = env.scenarios.levelLoads[0];
  const std::size_t copyLists = std::min(loads.size(), env.scenarios.windowCopies.size());
  for (int k = 0; k < w; ++k) {
    const int id = useBlock ? block * w + k : subset[k];
    env.scenarios.windowIds[static_cast<std::size_t>(k)] = id;
    if (env.scenarios.activeScenarios != nullptr) env.scenarios.activeScenarios->insert(id);
    if (!env.twin) continue;
    for (std::size_t j = 0; j < copyLists; ++j) {
      const std::vector<MutableData*>& copies = env.scenarios.windowCopies[j];
      if (static_cast<std::size_t>(k) >= copies.size()) continue;
      copies[static_cast<std::size_t>(k)]->setValue(
          env.scenarios.stores[static_cast<std::size_t>(loads[j].second)].read(id));
    }
  }
}

// ---- Teardown ----

void Env::releaseScenarioMachinery() {
  for (std::vector<ScenarioAggregator*>& level : scenarios.levelAggregators) {
    for (std::size_t i = 0; i < level.size(); ++i) delete level[i];
    level.clear();
  }
}

}  // namespace Tarvik_Impl
