#include "core/scenarios.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include "core/env.h"
#include "core/messages.h"
#include "core/random.h"
#include "terms/aggregates/scenario_statistic.h"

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
  const auto found = storeIndex.find(term);
  if (found != storeIndex.end()) return found->second;
  const int level = term->aggregationLevel;
  if (level < 0 || level >= static_cast<int>(levelRecords.size())) levelOutOfRange(level);
  const int index = static_cast<int>(stores.size());
  stores.emplace_back(level + 1, scenarioCount > 1);
  // Discarded by the first complete evaluation, which empties derived stores.
  stores.back().values.emplace_back(0L);
  storeIndex[term] = index;
  levelRecords[level].emplace_back(term, index);
  return index;
}

Term* Env::scenarioValue(Term* term, int level) {
  const auto found = levelCopies.find(std::make_pair(term, level));
  if (found != levelCopies.end()) return found->second;
  if (level < 0 || level >= static_cast<int>(levelLoads.size())) levelOutOfRange(level);
  const int store = stochasticStore(term);
  const int position = static_cast<int>(dataTerms.size());
  auto* copy = new MutableData(this, level, term->current);
  copy->deterministic = false;
  levelLoads[level].emplace_back(position, store);
  // Level-0 loads and window copies stay parallel; this load has no copies.
  if (level == 0) windowCopies.emplace_back();
  levelCopies[std::make_pair(term, level)] = copy;
  return copy;
}

void Env::growAggregationLevels() {
  const std::size_t n = static_cast<std::size_t>(levelCount);
  if (levelLoads.size() < n) levelLoads.resize(n);
  if (levelRecords.size() < n) levelRecords.resize(n);
  if (levelAggregators.size() < n) levelAggregators.resize(n);
  if (levelTransductions.size() < n) levelTransductions.resize(n);
  const std::size_t old = membershipEvents.size();
  if (old < n) {
    membershipEvents.resize(n);
    for (std::size_t l = old; l < n; ++l) membershipEvents[l].resize(static_cast<std::size_t>(scenarioCount));
  }
}

// ---- Transduction ----

void Env::transduce(std::vector<Term*>& operands, int level) {
  // The twin evaluates everything in one plain pass: its composites read
  // their operands directly, and a copy there would never be refreshed.
  if (parentEnv != nullptr) return;
  for (const Term* operand : operands) {
    if (operand != nullptr && operand->aggregationLevel != level &&
        (level < 0 || level >= static_cast<int>(levelTransductions.size()) ||
         level >= static_cast<int>(levelLoads.size())))
      levelOutOfRange(level);
  }
  for (Term*& operand : operands) {
    if (operand == nullptr || operand->aggregationLevel == level) continue;
    const auto key = std::make_pair(operand, level);
    const auto found = levelCopies.find(key);
    if (found != levelCopies.end()) {
      operand = found->second;
    } else if (operand->deterministic) {
      Transductor record(this, level, operand);
      levelCopies[key] = record.dataTerm;
      levelTransductions[level].push_back(record);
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
    return levelCopies.find(std::make_pair(static_cast<Term*>(r), level)) == levelCopies.end();
  };
  // Every refusal comes before the first object is created.
  for (ReferenceTerm* r : references) {
    if (!needsCopy(r)) continue;
    if (level < 0 || level >= static_cast<int>(levelTransductions.size())) levelOutOfRange(level);
    if (!designated(r)->deterministic) internalError(InternalError::stochasticReference);
    if (!r->deterministic) internalError(InternalError::transductionOfStochasticReference);
  }
  for (ReferenceTerm*& r : references) {
    if (r == nullptr) continue;
    Term* p = designated(r);
    if (p == nullptr || p->aggregationLevel == level) continue;
    const auto found = levelCopies.find(std::make_pair(static_cast<Term*>(r), level));
    if (found != levelCopies.end()) {
      r = static_cast<ReferenceTerm*>(found->second);
      continue;
    }
    const auto pKey = std::make_pair(p, level);
    if (levelCopies.find(pKey) == levelCopies.end()) {
      Transductor record(this, level, p);
      levelCopies[pKey] = record.dataTerm;
      levelTransductions[level].push_back(record);
    }
    TermWrapper* original = r->target;
    auto* wrapper = new TermWrapper(original->env != nullptr ? original->env : this);
    wrapper->scenarioTerms = original->scenarioTerms;
    wrapper->term = levelCopies[pKey];
    auto* lifted = new ReferenceTerm(this, r->level - 1, level, wrapper);
    levelCopies[std::make_pair(static_cast<Term*>(r), level)] = lifted;
    levelTransductions[level].emplace_back(lifted, r);
    r = lifted;
  }
}

// ---- The complete evaluation ----

namespace {

void emptyDerivedStores(Env& env) {
  for (StochasticStore& store : env.stores)
    if (store.tag != 0) store.values.clear();  // keeps the capacity for the refill
}

// Gives each wrapper's main term the value of its first twin copy and refills
// the term's store from all copies. With `requeue` the main terms also tell
// their parents and composite ones are queued, so that the first scenario
// evaluated after the transfer (a full pass) leaves nothing stale behind.
void transferWindow(Env& env, const std::vector<TermWrapper*>& wrappers, bool requeue) {
  for (TermWrapper* wrapper : wrappers) {
    Term* main = wrapper->term;
    if (main == nullptr || wrapper->scenarioTerms.empty()) continue;
    main->storeValue(wrapper->scenarioTerms.front()->current);
    const auto found = env.storeIndex.find(main);
    if (found != env.storeIndex.end()) {
      StochasticStore& store = env.stores[static_cast<std::size_t>(found->second)];
      store.values.clear();
      for (const Term* copy : wrapper->scenarioTerms) store.append(copy->current);
    }
    if (requeue) {
      main->notifyChange();
      if (main->index >= 0) env.markDirty(main->index);
    }
  }
}

// True when every store recorded at level 0 received the window's values,
// which the skip of the window's scenarios relies on.
bool windowFillsLevelZero(const Env& env) {
  const std::size_t expected = static_cast<std::size_t>(env.windowSize);
  for (const auto& record : env.levelRecords[0]) {
    const StochasticStore& store = env.stores[static_cast<std::size_t>(record.second)];
    if (store.values.size() != (store.perScenario ? expected : std::min<std::size_t>(expected, 1u))) return false;
  }
  return true;
}

void recomputeAggregators(Env& env, int level) {
  for (ScenarioStatistic* statistic : env.levelAggregators[static_cast<std::size_t>(level)])
    statistic->result->setValue(statistic->compute(env));
}

void applyTransductions(Env& env, int level) {
  for (Transductor& record : env.levelTransductions[static_cast<std::size_t>(level)]) {
    if (!record.isReference) {
      record.dataTerm->setValue(record.source->current);
      continue;
    }
    const auto* source = static_cast<const ReferenceTerm*>(record.source);
    ReferenceTerm* lifted = record.newReference;
    Term* designated = source->target != nullptr ? source->target->term : nullptr;
    const Env* sourceEnv = source->env != nullptr ? source->env : &env;
    const auto found = sourceEnv->levelCopies.find(std::make_pair(designated, lifted->aggregationLevel));
    if (designated == nullptr || found == sourceEnv->levelCopies.end()) {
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
  for (const auto& load : env.levelLoads[static_cast<std::size_t>(level)]) {
    BaseTerm* data = env.dataTerms[static_cast<std::size_t>(load.first)];
    data->setValue(env.stores[static_cast<std::size_t>(load.second)].read(position));  // a fixed term ignores it
  }
}

void recordScenario(Env& env, int level) {
  for (const auto& record : env.levelRecords[static_cast<std::size_t>(level)])
    env.stores[static_cast<std::size_t>(record.second)].append(record.first->current);
}

}  // namespace

void Env::propagateScenarios(bool full) {
  if (levelCount == 1) {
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
  const int count = scenarioCount;
  bool reuseWindow = false;
  // After a transfer the first scenario evaluated at level 0 is a full pass.
  bool fullPassPending = false;
  if (twin && 3LL * windowSize >= static_cast<long long>(scenarioCount)) {
    twin->propagate();
    emptyDerivedStores(*this);
    if (windowSize >= scenarioCount) {
      transferWindow(*this, fullWindowWrappers, false);
      return;
    }
    // Before the first resampling no scenario is marked active: taking the
    // window from the twin would count its scenarios twice.
    if (activeScenarios != nullptr && activeScenarios->count() > 0) {
      transferWindow(*this, levelZeroWrappers, true);
      fullPassPending = true;
      reuseWindow = windowFillsLevelZero(*this);
      // A level-0 store that the window cannot fill: evaluate every scenario
      // here (the first pass stays full, the transfer having queued terms).
      if (!reuseWindow) emptyDerivedStores(*this);
    }
  } else {
    emptyDerivedStores(*this);
  }
  const DataStructures::IndexSet* skip = reuseWindow ? activeScenarios.get() : nullptr;
  try {
    for (int level = 0; level < levelCount; ++level) {
      recomputeAggregators(*this, level);
      applyTransductions(*this, level);
      currentScenario = 0;
      if (level == levelCount - 1) {
        applyMembershipChanges(level);
        loadScenario(*this, level, 0);
        propagate();
        return;
      }
      for (int s = 0; s < count; ++s) {
        currentScenario = s;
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

// ---- Resampling ----

void resampleWindow(Env& env) {
  const int n = env.scenarioCount;
  const int w = env.windowSize;
  if (w >= n) return;
  if (!env.windowDraw || env.windowDraw->populationSize() != n || env.windowDraw->drawCount() != w)
    env.windowDraw = std::make_unique<DataStructures::RandomSubset>(n, w);
  env.windowDraw->draw();
  const int blocks = n / w;
  const int block = blocks - 1 <= 0 ? 0 : uniformInt(blocks - 1);
  const bool useBlock = (static_cast<std::uint32_t>(globalGenerator()) & 0x80000000u) != 0;
  const int* subset = env.windowDraw->chosen();

  if (env.windowIds.size() != static_cast<std::size_t>(w)) env.windowIds.resize(static_cast<std::size_t>(w));
  if (env.activeScenarios != nullptr && env.activeScenarios->capacity() < n)
    env.activeScenarios = std::make_unique<DataStructures::IndexSet>(n);
  if (env.activeScenarios != nullptr) env.activeScenarios->clear();
  const std::vector<std::pair<int, int>>& loads = env.levelLoads[0];
  const std::size_t copyLists = std::min(loads.size(), env.windowCopies.size());
  for (int k = 0; k < w; ++k) {
    const int id = useBlock ? block * w + k : subset[k];
    env.windowIds[static_cast<std::size_t>(k)] = id;
    if (env.activeScenarios != nullptr) env.activeScenarios->insert(id);
    if (!env.twin) continue;
    for (std::size_t j = 0; j < copyLists; ++j) {
      const std::vector<MutableData*>& copies = env.windowCopies[j];
      if (static_cast<std::size_t>(k) >= copies.size()) continue;
      copies[static_cast<std::size_t>(k)]->setValue(env.stores[static_cast<std::size_t>(loads[j].second)].read(id));
    }
  }
}

// ---- Teardown ----

void Env::releaseScenarioMachinery() {
  for (std::vector<ScenarioStatistic*>& level : levelAggregators) {
    for (std::size_t i = 0; i < level.size(); ++i) delete level[i];
    level.clear();
  }
}

}  // namespace Tarvik_Impl
