#include "core/env.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <stdexcept>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "core/globals.h"
#include "core/messages.h"
#include "core/random.h"
#include "core/variables.h"

namespace Tarvik_Impl {

namespace {

// A fresh empty set of the given capacity that keeps the members of `old`
// (keys below the capacity), so that queued terms stay queued exactly once.
std::unique_ptr<DataStructures::IndexSet> resizedSet(const DataStructures::IndexSet* old, int capacity) {
  auto set = std::make_unique<DataStructures::IndexSet>(capacity);
  if (old != nullptr)
    for (const int key : *old)
      if (key < capacity) set->insert(key);
  return set;
}

}  // namespace

Env::Env(Tarvik::Env* handleOfCreator, Env* parentEnvironment, bool stochastic) : handle(handleOfCreator) {
  scenarios.windowIds.resize(static_cast<std::size_t>(scenarios.windowSize));
  if (stochastic)
    scenarios.activeScenarios = std::make_unique<DataStructures::IndexSet>(scenarios.scenarioCount);
  else
    parentEnv = parentEnvironment;
  id = static_cast<int>(nextEnvironmentId.fetch_add(1));
  for (int k = 0; k < scenarios.windowSize; ++k) scenarios.windowIds[k] = k;
  if (stochastic) twin = std::make_unique<Env>(handleOfCreator, this, false);
  search.parameters.setParameters(0, nullptr);
  search.parameterCount = ParameterTable::parameterCount;
  seedGenerator(static_cast<std::uint32_t>(search.seed));
  if (twin) {
    twin->search.seed = search.seed;
    seedGenerator(static_cast<std::uint32_t>(twin->search.seed));
  }
}

Env::~Env() {
  // The terms below go unlisted, rather than each leaving the list.
  for (Term* t : heldBack) t->heldBackSlot = -1;
  heldBack.clear();
  releaseScenarioMachinery();
  // Frozen variables left the lists that own them: hand them back first.
  for (const auto& entry : choice.frozenVariables) {
    OrselVariable* frozen = entry.second;
    if (frozen == nullptr) continue;
    variables.push_back(frozen);
    variableTerms.push_back(entry.first);
    if (twin && !frozen->wrapper->scenarioTerms.empty())
      twin->variableTerms.push_back(static_cast<VariableTerm*>(frozen->wrapper->scenarioTerms.front()));
  }
  choice.frozenVariables.clear();
  for (std::size_t i = 0; i < variables.size(); ++i) delete variables[i];
  variables.clear();
  dirtySet.reset();
  permutations.pendingPositions.reset();
  permutations.pendingValues.reset();
  permutations.movedPositions.reset();
  permutations.movedValues.reset();
  // Destructors never touch other model objects, so the order is free; the
  // bounds are re-read after every deletion all the same.
  // Each entry goes out of the list before its deletion: a composite still
  // listed at its index would take itself out of the tables.
  for (std::size_t i = 0; i < composites.size(); ++i) {
    Composite* c = composites[i];
    composites[i] = nullptr;
    delete c;
  }
  composites.clear();
  for (std::size_t i = 0; i < variableTerms.size(); ++i) delete variableTerms[i];
  variableTerms.clear();
  for (std::size_t i = 0; i < dataTerms.size(); ++i) delete dataTerms[i];
  dataTerms.clear();
  for (std::size_t i = 0; i < ownedObjects.size(); ++i) delete ownedObjects[i];
  ownedObjects.clear();
  twin.reset();
}

// ---- Registry ----

void Env::registerWrapper(TermWrapper* wrapper) {
  if (!twin) return;
  if (scenarios.windowSize >= scenarios.scenarioCount)
    scenarios.fullWindowWrappers.push_back(wrapper);
  else if (wrapper->term != nullptr && wrapper->term->aggregationLevel == 0)
    scenarios.levelZeroWrappers.push_back(wrapper);
  for (std::size_t i = 0; i < wrapper->scenarioTerms.size(); ++i)
    scenarios.twinOrigin[wrapper->scenarioTerms[i]] = std::make_pair(wrapper->term, static_cast<int>(i));
}

BuildMark Env::buildMark() const {
  BuildMark mark;
  mark.composites = composites.size();
  mark.dataTerms = dataTerms.size();
  mark.variableTerms = variableTerms.size();
  mark.variables = variables.size();
  mark.ownedObjects = ownedObjects.size();
  mark.fullWindowWrappers = scenarios.fullWindowWrappers.size();
  mark.levelZeroWrappers = scenarios.levelZeroWrappers.size();
  mark.permutationGroups = permutations.permutationPositions.size();
  mark.maxPermutationSize = permutations.maxPermutationSize;
  mark.stores = scenarios.stores.size();
  mark.windowCopies = scenarios.windowCopies.size();
  mark.levelCopies = scenarios.levelCopies.size();
  mark.canvases = canvasRegistry.canvases.size();
  mark.rowRecords = rowRecords_.size();
  if (twin) {
    mark.twinComposites = twin->composites.size();
    mark.twinDataTerms = twin->dataTerms.size();
    mark.twinVariableTerms = twin->variableTerms.size();
    mark.twinOwnedObjects = twin->ownedObjects.size();
  }
  return mark;
}

namespace {

// A rollback that lets go of this many objects and links gives the memory
// back to the system; a small one does not pay for it.
constexpr std::size_t releaseThreshold = std::size_t{1} << 16;

// Deletes the entries of `list` from `from` on and drops them from the list;
// shrinking allocates nothing.
template <class T>
void deleteFrom(std::vector<T*>& list, std::size_t from) {
  for (std::size_t k = from; k < list.size(); ++k) delete list[k];
  if (from < list.size()) list.resize(from);
}

}  // namespace

void Env::recordRows(void* owner, std::size_t* known, void (*truncate)(void*, std::size_t, unsigned) noexcept,
                     std::size_t rows, unsigned state) {
  if (parentEnv != nullptr) {
    parentEnv->recordRows(owner, known, truncate, rows, state);
    return;
  }
  if (!RollbackScope::active()) return;
  // One record per owner and build: the first holds the count to go back to.
  if (*known >= rowRecordFloor_ && *known < rowRecords_.size() && rowRecords_[*known].owner == owner) return;
  rowRecords_.push_back(RowRecord{owner, truncate, rows, state});
  *known = rowRecords_.size() - 1;
}

bool Env::queued(int termIndex) const noexcept {
  return dirtySet != nullptr && termIndex >= 0 && termIndex < dirtySet->capacity() && dirtySet->contains(termIndex);
}

void Env::dropQueued(int first, int last) noexcept {
  if (!dirtySet) return;
  const auto gone = [&](int key) { return key >= first && key < last; };
  bool queued = false;
  for (const int key : *dirtySet) queued = queued || gone(key);
  if (!queued) return;
  // The set's members are the queue: refill the heap from those that stay.
  // Refilling takes no more nodes than the heap held, so nothing is allocated.
  for (int k = dirtySet->count() - 1; k >= 0; --k) {
    const int key = dirtySet->members()[k];
    if (gone(key)) dirtySet->remove(key);
  }
  dirtyHeap.clear();
  for (const int key : *dirtySet) dirtyHeap.push(key, levels[static_cast<std::size_t>(key)]);
}

void Env::withdrawComposite(Composite* composite) noexcept {
  composite->unlinkOperands();
  // Once per operand, however often the composite lists it: when memory is
  // short the compaction fails, and trying again would walk the links anew.
  for (Term* operand : composite->operands) operand->parents.compactionDue = true;
  for (Term* operand : composite->operands) Term::compactParentsOnce(operand);
  const std::size_t at = static_cast<std::size_t>(composite->index);
  if (at >= composites.size() || composites[at] != composite) return;
  dropQueued(composite->index, composite->index + 1);
  // Later composites keep their indices: the slot is emptied, and the
  // rollback that follows such a failure shrinks the tables.
  if (at + 1 < composites.size()) {
    composites[at] = nullptr;
    return;
  }
  composites.pop_back();
  if (levels.size() > composites.size()) levels.resize(composites.size());
  if (aggregationLevels.size() > composites.size()) aggregationLevels.resize(composites.size());
  reservedComposites_ = std::min(reservedComposites_, composites.size());
}

void Env::rollBackScenarioRecords(const BuildMark& mark) noexcept {
  if (scenarios.stores.size() == mark.stores && scenarios.windowCopies.size() == mark.windowCopies &&
      scenarios.levelCopies.size() == mark.levelCopies)
    return;
  // The data terms built since the mark are flagged (index -2) so that the
  // records naming them are found without a lookup table; they are deleted
  // right after.
  for (std::size_t k = mark.dataTerms; k < dataTerms.size(); ++k) dataTerms[k]->index = -2;
  const auto gone = [](const Term* t) { return t != nullptr && t->index == -2; };
  for (auto it = scenarios.levelCopies.begin(); it != scenarios.levelCopies.end();)
    it = gone(it->second) ? scenarios.levelCopies.erase(it) : std::next(it);
  for (auto it = scenarios.storeIndex.begin(); it != scenarios.storeIndex.end();)
    it = static_cast<std::size_t>(it->second) >= mark.stores ? scenarios.storeIndex.erase(it) : std::next(it);
  for (auto& records : scenarios.levelTransductions)
    records.erase(std::remove_if(records.begin(), records.end(),
                                 [&](const Transductor& r) { return gone(r.dataTerm); }),
                  records.end());
  for (auto& loads : scenarios.levelLoads)
    loads.erase(std::remove_if(loads.begin(), loads.end(),
                               [&](const std::pair<int, int>& load) {
                                 return static_cast<std::size_t>(load.first) >= mark.dataTerms ||
                                        static_cast<std::size_t>(load.second) >= mark.stores;
                               }),
                loads.end());
  for (auto& records : scenarios.levelRecords)
    records.erase(std::remove_if(records.begin(), records.end(),
                                 [&](const std::pair<Term*, int>& record) {
                                   return static_cast<std::size_t>(record.second) >= mark.stores;
                                 }),
                  records.end());
  while (scenarios.windowCopies.size() > mark.windowCopies) scenarios.windowCopies.pop_back();
  while (scenarios.stores.size() > mark.stores) scenarios.stores.pop_back();
}

std::size_t Env::unlinkCompositesFrom(std::size_t first) noexcept {
  std::size_t links = 0;
  for (std::size_t k = composites.size(); k > first; --k) {
    Composite* c = composites[k - 1];
    if (c == nullptr) continue;
    c->unlinkOperands();
    links += c->operands.size();
    for (Term* operand : c->operands) operand->parents.compactionDue = true;
  }
  // An operand that many of the gone composites shared keeps a parent list
  // sized for all of them otherwise. It is compacted once, after all of them
  // let go: the new block holds only the links that stay (none, and no
  // allocation, for an operand of the build alone), and when memory is short
  // and the block cannot be had, the rollback still walks each list once.
  for (std::size_t k = composites.size(); k > first; --k) {
    Composite* c = composites[k - 1];
    if (c == nullptr) continue;
    for (Term* operand : c->operands) Term::compactParentsOnce(operand);
  }
  return links;
}

void Env::deleteCompositesFrom(std::size_t first) noexcept {
  if (first >= composites.size()) return;
  dropQueued(static_cast<int>(first), static_cast<int>(composites.size()));
  for (std::size_t k = first; k < composites.size(); ++k) {
    Composite* c = composites[k];
    composites[k] = nullptr;
    delete c;
  }
  composites.resize(first);
  if (levels.size() > first) levels.resize(first);
  if (aggregationLevels.size() > first) aggregationLevels.resize(first);
  reservedComposites_ = std::min(reservedComposites_, first);
}

void Env::rollBack(const BuildMark& mark) noexcept {
  // Runs after an allocation failed, so it needs no allocation: lists only
  // shrink (what is allocated to give memory back may fail and is then left).
  // Rows on older conditions go first, while every condition still lives;
  // the oldest record of an owner comes last and sets its count.
  for (std::size_t k = rowRecords_.size(); k > mark.rowRecords; --k) {
    const RowRecord& r = rowRecords_[k - 1];
    r.truncate(r.owner, r.rows, r.state);
  }
  if (mark.rowRecords < rowRecords_.size()) rowRecords_.resize(mark.rowRecords);
  // The composites let go of their operands while every operand still lives.
  std::size_t released = composites.size() - std::min(composites.size(), mark.composites) +
                         dataTerms.size() - std::min(dataTerms.size(), mark.dataTerms) +
                         ownedObjects.size() - std::min(ownedObjects.size(), mark.ownedObjects);
  released += unlinkCompositesFrom(mark.composites);
  if (twin) released += twin->unlinkCompositesFrom(mark.twinComposites);
  // A registration may have failed between its two lists: the index is read whole.
  for (auto it = canvasRegistry.canvasIndex.begin(); it != canvasRegistry.canvasIndex.end();)
    it = static_cast<std::size_t>(it->second) >= mark.canvases ? canvasRegistry.canvasIndex.erase(it) : std::next(it);
  if (mark.canvases < canvasRegistry.canvases.size()) canvasRegistry.canvases.resize(mark.canvases);
  for (std::size_t k = mark.variableTerms; k < variableTerms.size(); ++k) variableOf.erase(variableTerms[k]);
  if (twin) {
    for (std::size_t k = mark.twinDataTerms; k < twin->dataTerms.size(); ++k)
      scenarios.twinOrigin.erase(twin->dataTerms[k]);
    for (std::size_t k = mark.twinVariableTerms; k < twin->variableTerms.size(); ++k)
      scenarios.twinOrigin.erase(twin->variableTerms[k]);
    for (std::size_t k = mark.twinComposites; k < twin->composites.size(); ++k)
      if (auto* t = dynamic_cast<Term*>(twin->composites[k])) scenarios.twinOrigin.erase(t);
  }
  if (mark.fullWindowWrappers < scenarios.fullWindowWrappers.size())
    scenarios.fullWindowWrappers.resize(mark.fullWindowWrappers);
  if (mark.levelZeroWrappers < scenarios.levelZeroWrappers.size())
    scenarios.levelZeroWrappers.resize(mark.levelZeroWrappers);
  if (mark.permutationGroups < permutations.permutationPositions.size())
    permutations.permutationPositions.resize(mark.permutationGroups);
  if (mark.permutationGroups < permutations.permutationInverses.size())
    permutations.permutationInverses.resize(mark.permutationGroups);
  permutations.maxPermutationSize = mark.maxPermutationSize;

  rollBackScenarioRecords(mark);
  deleteCompositesFrom(mark.composites);
  deleteFrom(variables, mark.variables);
  deleteFrom(variableTerms, mark.variableTerms);
  deleteFrom(dataTerms, mark.dataTerms);
  deleteFrom(ownedObjects, mark.ownedObjects);
  if (twin) {
    twin->deleteCompositesFrom(mark.twinComposites);
    deleteFrom(twin->variableTerms, mark.twinVariableTerms);
    deleteFrom(twin->dataTerms, mark.twinDataTerms);
    deleteFrom(twin->ownedObjects, mark.twinOwnedObjects);
  }
  if (released >= releaseThreshold) {
    releaseSpareMemory();
    if (twin) twin->releaseSpareMemory();
#if defined(__GLIBC__)
    // Freed blocks below live ones stay with the process otherwise.
    malloc_trim(0);
#endif
  }
}

void Env::releaseSpareMemory() noexcept {
  // shrink_to_fit swallows a failed allocation and keeps the list as it is.
  const auto shrink = [](auto& list) {
    if (list.capacity() > 2 * list.size() + 1024) list.shrink_to_fit();
  };
  shrink(composites);
  shrink(levels);
  shrink(aggregationLevels);
  shrink(dataTerms);
  shrink(ownedObjects);
  shrink(variableTerms);
  shrink(variables);
  shrink(canvasRegistry.canvases);
  reservedComposites_ = std::min(reservedComposites_, composites.size());
}

int Env::registerCanvas(CanvasWrapper* canvas, int kind) {
  const int position = static_cast<int>(canvasRegistry.canvases.size());
  canvasRegistry.canvasIndex[std::make_pair(canvas, kind)] = position;
  canvasRegistry.canvases.push_back(canvas);
  return position;
}

void Env::prepare() {
  const int termCount = static_cast<int>(composites.size());
  if (!dirtySet || dirtySet->capacity() != termCount) dirtySet = resizedSet(dirtySet.get(), termCount);
  for (; reservedComposites_ < composites.size(); ++reservedComposites_) {
    Composite* c = composites[reservedComposites_];
    c->changedPositions.reserve(c->operands.size());
  }
  permutations.pendingPositionValue.resize(static_cast<std::size_t>(permutations.maxPermutationSize), 0);
  permutations.pendingInverseValue.resize(static_cast<std::size_t>(permutations.maxPermutationSize), 0);
  for (auto* set : {&permutations.pendingPositions, &permutations.pendingValues, &permutations.movedPositions,
                    &permutations.movedValues}) {
    if (*set && (*set)->capacity() == permutations.maxPermutationSize)
      (*set)->clear();
    else
      *set = std::make_unique<DataStructures::IndexSet>(permutations.maxPermutationSize);
  }
  if (twin) twin->prepare();
  search.preparedScore = search.score;
}

// ---- Incremental evaluation ----

void Env::growDirtySet(int termIndex) {
  // Doubling: every new composite queues itself while a model is built, so
  // growing to the exact count would copy the set once per term. prepare()
  // trims it to the term count before a search.
  const int current = dirtySet ? dirtySet->capacity() : 0;
  const int capacity = std::max({static_cast<int>(composites.size()), termIndex + 1, 2 * current});
  dirtySet = resizedSet(dirtySet.get(), capacity);
}

void Env::drainWith(bool full) {
  int running = -1;
  try {
    while (dirtyHeap.size() > 0) {
      const int key = dirtyHeap.top().key;
      dirtyHeap.pop();
      dirtySet->remove(key);  // before the update, which may queue the term again
      running = key;
      if (full)
        composites[key]->recompute();
      else
        composites[key]->update(false);
    }
  } catch (...) {
    // The term whose evaluation failed has not told its parents anything:
    // it stays queued, so that the next drain evaluates it (and what depends
    // on it) again. The others keep their places.
    upToDate = false;
    if (running >= 0 && static_cast<std::size_t>(running) < composites.size() && composites[running] != nullptr)
      markDirty(running);
    throw;
  }
  upToDate = true;
}

void Env::propagate() { drainWith(false); }

void Env::propagateFull() { drainWith(true); }

void Env::recomputeEverything() {
  upToDate = false;
  for (std::size_t k = 0; k < composites.size(); ++k)
    if (composites[k] != nullptr) markDirty(static_cast<int>(k));
  propagateFull();
}

namespace {

// Runs `pass` with every change of `env` passed on, however it ends.
template <class Pass>
void passingEverything(Env& env, Pass&& pass) {
  struct Scope {
    Env& env;
    const bool kept;
    ~Scope() { env.forceNotify = kept; }
  } scope{env, env.forceNotify};
  env.forceNotify = true;
  pass();
}

// Tells the parents a number they were not told.
void passOn(Term* t) {
  if (t == nullptr || t->parents.count == 0 || !t->lagsAnnounced()) return;
  t->notifyChange();
}

void passOnListed(Env& env) {
  passingEverything(env, [&] {
    while (!env.heldBack.empty()) {
      Term* t = env.heldBack.back();
      env.heldBack.pop_back();
      t->heldBackSlot = -1;
      // Nothing to pass on when told in full since it was listed.
      passOn(t);
    }
  });
}

}  // namespace

void Env::passOnUnannounced() {
  passOnListed(*this);
  heldBackIncomplete = false;
  passingEverything(*this, [&] {
    for (Composite* c : composites)
      if (c != nullptr) passOn(c->asTerm());
    for (BaseTerm* d : dataTerms) passOn(d);
    for (VariableTerm* v : variableTerms) passOn(v);
    for (const auto& frozen : choice.frozenVariables) passOn(frozen.first);
  });
  if (!twin) return;
  twin->passOnUnannounced();
  // A frozen variable's twin copy has left the twin's variable list.
  passingEverything(*twin, [&] {
    for (const auto& frozen : choice.frozenVariables)
      if (frozen.second != nullptr && frozen.second->wrapper != nullptr && !frozen.second->wrapper->scenarioTerms.empty())
        passOn(frozen.second->wrapper->scenarioTerms.front());
  });
}

void Env::passOnHeldBack() {
  if (heldBackIncomplete || (twin && twin->heldBackIncomplete)) {
    passOnUnannounced();
    return;
  }
  passOnListed(*this);
  if (twin) passOnListed(*twin);
}

double Env::evaluateScore(bool full, bool check, bool includeMain, Term* term) {
  if (term != nullptr) {
    propagate();
    if (term->current.undefined == 1) undefinedScore("S2");
    return term->current.toDouble();
  }
  if (search.score == nullptr || search.score->term == nullptr)
    throw std::logic_error("evaluateScore: no score term installed");
  ++search.evaluations;
  if (twin) {
    const double r = twin->evaluateScore(full, check, false, search.score->firstScenarioTerm());
    if (!includeMain && full) return r;
  }
  propagateScenarios(full);
  const Term& main = *search.score->term;
  if (main.current.undefined == 1) {
    if (check) {
      status = Tarvik::malformed;
      undefinedScore("S3");
    }
    undefinedScore("S4");
  }
  return main.current.toDouble();
}

void Env::applyMembershipChanges(int level) {
  if (level < 0 || level >= static_cast<int>(scenarios.membershipEvents.size())) return;
  auto& perScenario = scenarios.membershipEvents[level];
  if (scenarios.currentScenario < 0 || scenarios.currentScenario >= static_cast<int>(perScenario.size())) return;
  std::vector<MembershipEvent>& events = perScenario[scenarios.currentScenario];
  for (std::size_t i = 0; i < events.size(); ++i) {
    const MembershipEvent event = events[i];
    if (event.position < 0)
      event.term->childChanged(-1);
    else if (event.readmit)
      event.term->activate(event.position);
    else
      event.term->deactivate(event.position);
  }
  events.clear();
}

}  // namespace Tarvik_Impl
