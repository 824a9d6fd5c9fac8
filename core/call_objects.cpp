// The objects one optimisation builds for its search alone. Left in the
// model, each call's objective score would stay a parent of the objective
// and every later move would re-evaluate all of them; discarding them at the
// end of the call keeps the thousandth optimisation as cheap as the first.
#include <algorithm>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/env.h"
#include "core/scenarios.h"

namespace Tarvik_Impl {

namespace {

// Removes the entries of `list` found in `gone`, keeping the order of the rest.
template <class T, class Set>
void eraseListed(std::vector<T*>& list, const Set& gone) {
  list.erase(std::remove_if(list.begin(), list.end(), [&](T* x) { return gone.count(x) != 0; }), list.end());
}

// Positions of the gone entries, searched from the back: what one call
// builds sits at the end of the lists.
template <class T, class Set>
std::vector<std::size_t> positionsFromBack(const std::vector<T*>& list, const Set& gone, std::size_t count) {
  std::vector<std::size_t> found;
  for (std::size_t k = list.size(); k > 0 && found.size() < count; --k)
    if (gone.count(list[k - 1]) != 0) found.push_back(k - 1);
  return found;
}

}  // namespace

void Env::addCallWrapper(TermWrapper* wrapper) {
  if (wrapper != nullptr) callObjects.emplace_back(wrapper, false);
}

void Env::addCallTerms(TermWrapper* wrapper) {
  if (wrapper != nullptr) callObjects.emplace_back(wrapper, true);
}

void Env::forgetObjects(const std::vector<Term*>& terms, const std::vector<TermWrapper*>& wrappers) {
  std::unordered_set<const Composite*> goneComposites;
  std::unordered_set<const Term*> goneData;
  std::size_t first = composites.size();
  for (Term* t : terms) {
    if (auto* c = dynamic_cast<Composite*>(t)) {
      goneComposites.insert(c);
      if (c->index >= 0) first = std::min(first, static_cast<std::size_t>(c->index));
    } else {
      goneData.insert(t);
    }
  }

  if (first < composites.size()) {
    // Queued terms keep their place in the queue under their new index.
    std::vector<Composite*> queued;
    while (dirtyHeap.size() > 0) {
      const int key = dirtyHeap.top().key;
      dirtyHeap.pop();
      dirtySet->remove(key);
      queued.push_back(composites[static_cast<std::size_t>(key)]);
    }
    std::size_t kept = first;
    for (std::size_t k = first; k < composites.size(); ++k) {
      Composite* c = composites[k];
      if (goneComposites.count(c) != 0) continue;
      composites[kept] = c;
      levels[kept] = levels[k];
      aggregationLevels[kept] = aggregationLevels[k];
      c->index = static_cast<int>(kept);
      ++kept;
    }
    composites.resize(kept);
    levels.resize(kept);
    aggregationLevels.resize(kept);
    reservedComposites_ = std::min(reservedComposites_, first);
    for (Composite* c : queued)
      if (goneComposites.count(c) == 0) markDirty(c->index);
  }

  if (!goneData.empty()) {
    std::vector<std::size_t> positions = positionsFromBack(dataTerms, goneData, goneData.size());
    std::sort(positions.begin(), positions.end());
    if (!positions.empty()) {
      // Scenario loads address data leaves by position.
      std::vector<int> shift(dataTerms.size(), 0);
      int removed = 0;
      std::size_t next = 0;
      for (std::size_t k = 0; k < dataTerms.size(); ++k) {
        if (next < positions.size() && positions[next] == k) {
          ++removed;
          ++next;
        }
        shift[k] = removed;
      }
      for (auto& loads : scenarios.levelLoads)
        for (auto& load : loads) load.first -= shift[static_cast<std::size_t>(load.first)];
      eraseListed(dataTerms, goneData);
    }
  }

  if (!wrappers.empty()) {
    const std::unordered_set<const EnvObject*> goneWrappers(wrappers.begin(), wrappers.end());
    const std::unordered_set<const TermWrapper*> goneRegistered(wrappers.begin(), wrappers.end());
    std::vector<std::size_t> positions = positionsFromBack(ownedObjects, goneWrappers, wrappers.size());
    std::sort(positions.begin(), positions.end());
    for (std::size_t k = positions.size(); k > 0; --k)
      ownedObjects.erase(ownedObjects.begin() + static_cast<std::ptrdiff_t>(positions[k - 1]));
    eraseListed(scenarios.fullWindowWrappers, goneRegistered);
    eraseListed(scenarios.levelZeroWrappers, goneRegistered);
  }
}

void Env::discardCallObjects() {
  // What a search read is not followed from one call to the next.
  forgetVariableReads();
  if (callObjects.empty()) return;
  std::vector<std::pair<TermWrapper*, bool>> listed;
  listed.swap(callObjects);

  std::vector<TermWrapper*> wrappers;
  std::vector<Term*> terms;
  std::unordered_set<const Term*> seen;
  const auto addTerm = [&](Term* t) {
    if (t != nullptr && seen.insert(t).second) terms.push_back(t);
  };
  for (const auto& [wrapper, withTerms] : listed) {
    if (std::find(wrappers.begin(), wrappers.end(), wrapper) == wrappers.end()) wrappers.push_back(wrapper);
    if (!withTerms) continue;
    addTerm(wrapper->term);
    for (Term* copy : wrapper->scenarioTerms) addTerm(copy);
  }

  // A term with a scenario store is read by the scenario machinery: it stays.
  terms.erase(std::remove_if(terms.begin(), terms.end(), [&](Term* t) { return scenarios.storeIndex.count(t) != 0; }),
              terms.end());

  // The copies that carried them into higher aggregation levels go with them.
  std::unordered_set<const Term*> gone(terms.begin(), terms.end());
  if (!scenarios.levelCopies.empty()) {
    const std::size_t listedTerms = terms.size();
    for (std::size_t k = 0; k < listedTerms; ++k) {
      for (int level = 0; level < static_cast<int>(scenarios.levelTransductions.size()); ++level) {
        const auto found = scenarios.levelCopies.find(std::make_pair(terms[k], level));
        if (found == scenarios.levelCopies.end()) continue;
        if (gone.insert(found->second).second) terms.push_back(found->second);
        scenarios.levelCopies.erase(found);
      }
    }
    for (auto& records : scenarios.levelTransductions)
      records.erase(std::remove_if(records.begin(), records.end(),
                                   [&](const Transductor& r) {
                                     return gone.count(r.source) != 0 || gone.count(r.dataTerm) != 0;
                                   }),
                    records.end());
  }

  // Whatever a term outside the list still links to stays, and with it the
  // listed terms below it.
  std::unordered_set<const Composite*> goneComposites;
  for (Term* t : terms)
    if (auto* c = dynamic_cast<Composite*>(t)) goneComposites.insert(c);
  std::vector<Term*> kept;
  for (Term* t : terms) {
    const ParentList& parents = t->parents;
    for (int slot = parents.next(0); slot != 0; slot = parents.next(slot))
      if (goneComposites.count(parents.entries(slot).parent) == 0) kept.push_back(t);
  }
  while (!kept.empty()) {
    Term* t = kept.back();
    kept.pop_back();
    if (gone.erase(t) == 0) continue;
    if (auto* c = dynamic_cast<Composite*>(t)) {
      goneComposites.erase(c);
      for (Term* operand : c->operands)
        if (gone.count(operand) != 0) kept.push_back(operand);
    }
  }
  terms.erase(std::remove_if(terms.begin(), terms.end(), [&](Term* t) { return gone.count(t) == 0; }), terms.end());

  for (Term* t : terms)
    if (auto* c = dynamic_cast<Composite*>(t)) c->detachOperands();

  std::vector<Term*> mainTerms;
  std::vector<Term*> twinTerms;
  for (Term* t : terms) {
    if (t->env == this) {
      mainTerms.push_back(t);
    } else if (twin && t->env == twin.get()) {
      twinTerms.push_back(t);
      scenarios.twinOrigin.erase(t);
    }
  }
  forgetObjects(mainTerms, wrappers);
  if (twin) twin->forgetObjects(twinTerms, {});

  // Nothing of this environment points at them any more.
  const std::unordered_set<const TermWrapper*> goneWrappers(wrappers.begin(), wrappers.end());
  for (TermWrapper** field :
       {&search.objective, &search.score, &search.preparedScore, &search.violationSum, &search.objectiveScore})
    if (goneWrappers.count(*field) != 0) *field = nullptr;
  eraseListed(search.scoreTerms, goneWrappers);
  eraseListed(search.boundTerms, goneWrappers);

  for (Term* t : mainTerms) delete t;
  for (Term* t : twinTerms) delete t;
  for (TermWrapper* w : wrappers) delete w;
}

}  // namespace Tarvik_Impl
