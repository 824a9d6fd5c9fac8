#include "core/variable_choice.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/collection_builders.h"
#include "core/collections.h"
#include "core/env.h"
#include "core/messages.h"
#include "core/operators.h"
#include "core/random.h"
#include "core/variables.h"

namespace Tarvik_Impl {

using DataStructures::Value;
using Dialectic::Variable;

namespace {

inline const Term* sideTerm(const Env& env, const TermWrapper* w, bool useMain) {
  return env.twin == nullptr || useMain ? w->term : w->scenarioTerms[0];
}

// The recorded wrappers that hold a term (an empty wrapper has no value).
std::vector<TermWrapper*> recorded(const std::map<VariableTerm*, std::vector<TermWrapper*>>& lists,
                                   VariableTerm* t) {
  std::vector<TermWrapper*> result;
  const auto it = lists.find(t);
  if (it == lists.end()) return result;
  for (TermWrapper* w : it->second)
    if (w != nullptr && w->term != nullptr) result.push_back(w);
  return result;
}

// A retired sum or disjunction keeps its value but no longer follows its
// operands, in this environment and in the twin.
void retire(std::vector<TermWrapper*>& built) {
  for (TermWrapper* w : built) {
    if (auto* c = dynamic_cast<Composite*>(w->term)) c->detachOperands();
    for (Term* copy : w->scenarioTerms)
      if (auto* c = dynamic_cast<Composite*>(copy)) c->detachOperands();
  }
  built.clear();
}

// A disjunction of the conditions, with its copies in the twin.
TermWrapper* makeDisjunction(Env& env, const std::vector<TermWrapper*>& conditions) {
  std::vector<Term*> operands;
  for (const TermWrapper* c : conditions) operands.push_back(c->term);
  auto* w = new TermWrapper(&env);
  w->term = new OrTerm(&env, operands);
  if (Env* twin = env.twin.get()) {
    const int copies = allDeterministic(conditions) ? 1 : env.scenarios.windowSize;
    for (int k = 0; k < copies; ++k) {
      for (std::size_t m = 0; m < conditions.size(); ++m)
        operands[m] = conditions[m]->scenarioTerm(static_cast<unsigned>(k));
      w->scenarioTerms.push_back(new OrTerm(twin, operands));
    }
    env.registerWrapper(w);
  }
  return w;
}

long roundHalfAway(double x) { return std::lround(x); }

}  // namespace

double priorityValue(const Env& env, int i, bool useMain) {
  return sideTerm(env, env.choice.priorityTerms[i], useMain)->current.toDouble();
}

bool isBlocked(const Env& env, int i, bool useMain) {
  // Any condition counts: a number blocks when it is not zero.
  return sideTerm(env, env.choice.blockTerms[i], useMain)->current.toBool();
}

// ---- Priority and block terms ----

void Env::buildPriorityTerms() {
  const int count = static_cast<int>(variables.size());
  if (choice.priorityCount == count) return;
  retire(choice.builtPriorityTerms);
  choice.priorityTerms.assign(static_cast<std::size_t>(count), nullptr);
  for (int i = 0; i < count; ++i) {
    const std::vector<TermWrapper*> list = recorded(choice.priorityLists, variableTerms[i]);
    if (list.size() >= 2) {
      choice.priorityTerms[i] = makeSum(this, list);
      choice.builtPriorityTerms.push_back(choice.priorityTerms[i]);
    } else if (list.size() == 1) {
      choice.priorityTerms[i] = list.front();
    } else {
      if (choice.noPriority == nullptr) choice.noPriority = makeConstant(this, Value(0L));
      choice.priorityTerms[i] = choice.noPriority;
    }
  }
  choice.priorityCount = count;
  // The new terms must fit the evaluation queue before anything changes.
  if (!choice.builtPriorityTerms.empty()) prepare();
}

void Env::buildFreezeTerms() {
  const int count = static_cast<int>(variables.size());
  if (choice.blockCount == count) return;
  retire(choice.builtBlockTerms);
  choice.blockTerms.assign(static_cast<std::size_t>(count), nullptr);
  for (int i = 0; i < count; ++i) {
    const std::vector<TermWrapper*> list = recorded(choice.blockLists, variableTerms[i]);
    if (list.size() >= 2) {
      choice.blockTerms[i] = makeDisjunction(*this, list);
      choice.builtBlockTerms.push_back(choice.blockTerms[i]);
    } else if (list.size() == 1) {
      choice.blockTerms[i] = list.front();
    } else {
      if (choice.noBlock == nullptr) choice.noBlock = makeConstant(this, Value(false));
      choice.blockTerms[i] = choice.noBlock;
    }
  }
  choice.blockCount = count;
  if (!choice.builtBlockTerms.empty()) prepare();
}

// ---- Selection ----

namespace {

inline std::uint32_t multiplyHigh(std::uint32_t x, std::uint64_t reciprocal) {
  return static_cast<std::uint32_t>((static_cast<unsigned __int128>(x) * reciprocal) >> 64);
}

// The largest pool a priority choice over `size` candidates can draw:
// (0.4 + 0.3 u) x size rounded, u < 1.
int poolBound(int size) { return static_cast<int>(std::min<long>(size, roundHalfAway(0.7 * size) + 1)); }

}  // namespace

void SelectionState::shuffle(int n, int head) {
  if (static_cast<int>(permutation.size()) < n) {
    const int from = static_cast<int>(permutation.size());
    permutation.resize(static_cast<std::size_t>(n));
    for (int k = from; k < n; ++k) permutation[k] = k;
    displaced.resize(static_cast<std::size_t>(n));
  }
  if (n < 2) return;
  if (static_cast<int>(reciprocals.size()) <= n) {
    const int from = std::max(2, static_cast<int>(reciprocals.size()));
    reciprocals.resize(static_cast<std::size_t>(n) + 1);
    for (int m = from; m <= n; ++m) {
      // The bucket of uniformInt over m values; an output divided by it is
      // rejected when the quotient reaches m.
      const std::uint32_t range = static_cast<std::uint32_t>(m - 1);
      std::uint32_t bucket = 0xFFFFFFFFu / static_cast<std::uint32_t>(m);
      if (0xFFFFFFFFu % static_cast<std::uint32_t>(m) == range) ++bucket;
      // ceil(2^64 / bucket): the product's high word is then exactly
      // output / bucket for every 32-bit output.
      reciprocals[m] = ~std::uint64_t{0} / bucket + 1;
    }
  }
  const std::uint64_t* reciprocal = reciprocals.data();
  const auto draw = [&](int m) {
    std::uint32_t v;
    do v = multiplyHigh(static_cast<std::uint32_t>(globalGenerator()), reciprocal[m]);
    while (v >= static_cast<std::uint32_t>(m));
    return static_cast<int>(v);
  };

  // Fisher-Yates: step i draws uniformInt(i, n - 1) and fixes position i.
  const int last = n - 1;
  const int moved = std::min(head, last);
  int* perm = permutation.data();
  for (int i = 0; i < moved; ++i) {
    const int j = i + draw(n - i);
    displaced[i] = j;
    std::swap(perm[i], perm[j]);
  }
  // Later steps touch no position below `head`: only their draws are made.
  // Every step accepts an output up to 2^32 - 1 - n, which is nearly all of
  // them, so those are taken a block at a time.
  const std::uint32_t surelyAccepted = 0xFFFFFFFFu - static_cast<std::uint32_t>(n);
  for (int i = moved; i < last;) {
    const int k = globalGenerator.leadingAtMost(surelyAccepted, last - i);
    if (k > 0) {
      globalGenerator.take(k);
      i += k;
    } else {
      // The next output may be rejected: the exact test decides.
      draw(n - i);
      ++i;
    }
  }
}

void SelectionState::restore(int n, int head) {
  const int moved = std::min(head, n - 1);
  int* perm = permutation.data();
  for (int i = moved - 1; i >= 0; --i) {
    perm[i] = i;
    perm[displaced[i]] = displaced[i];
  }
}

const std::vector<int>& Env::selectVariables(int nPriority, int nRandom, bool useMain) {
  SelectionState& st = choice.selection;
  const int count = static_cast<int>(variables.size());
  int p, r, rest;
  if (choice.priorityLists.empty()) {
    p = 0;
    r = nRandom + nPriority;
    rest = count;
  } else {
    p = std::min(nPriority, count);
    r = nRandom;
    rest = count - p;
  }
  const int q = std::max(0, std::min({r, rest, count}));
  const int total = p + q;
  const bool blocks = !choice.blockLists.empty();
  std::vector<int>& result = st.result;
  result.clear();

  // Only a prefix of the shuffle can reach the result, unless blocks filter
  // it, all of it is returned, or a random choice follows a priority choice
  // (whose removals pull candidates from the end).
  int head;
  if (blocks || count <= total || (p > 0 && q > 0))
    head = count;
  else if (p > 0)
    head = std::max(p, poolBound(count));
  else
    head = total;
  st.shuffle(count, head);
  struct Restore {
    SelectionState& st;
    int n, head;
    ~Restore() { st.restore(n, head); }
  } restore{st, count, head};

  const int* candidates = st.permutation.data();
  int size = count;
  if (blocks) {
    buildFreezeTerms();
    st.candidates.clear();
    for (int k = 0; k < count; ++k)
      if (!isBlocked(*this, candidates[k], useMain)) st.candidates.push_back(candidates[k]);
    candidates = st.candidates.data();
    size = static_cast<int>(st.candidates.size());
  }

  if (size <= total) {
    result.assign(candidates, candidates + size);
    return result;
  }

  // The free positions of the candidates matter only to a random choice
  // after a priority choice; alone, a random choice takes a prefix.
  DataStructures::IndexSet* open = nullptr;
  if (p > 0 && q > 0) {
    if (st.open.capacity() < size) st.open = DataStructures::IndexSet(size);
    st.open.clear();
    for (int k = 0; k < size; ++k) st.open.insert(k);
    open = &st.open;
  }
  const auto take = [&](int position) {
    result.push_back(candidates[position]);
    if (open != nullptr) open->remove(position);
  };

  if (p > 0) {
    buildPriorityTerms();
    const double u = uniformReal();
    const int pool = static_cast<int>(std::min<long>(size, roundHalfAway((0.4 + 0.3 * u) * size)));
    if (p >= pool) {
      for (int k = 0; k < p; ++k) take(k);
    } else if (static_cast<std::uint32_t>(globalGenerator()) > 3435973836u) {
      // The p highest priorities of the pool.
      st.values.resize(static_cast<std::size_t>(pool));
      st.ids.resize(static_cast<std::size_t>(pool));
      double* vals = st.values.data();
      int* ids = st.ids.data();
      for (int k = 0; k < pool; ++k) {
        vals[k] = -priorityValue(*this, candidates[k], useMain);
        ids[k] = k;
      }
      selectSmallest(vals, 0, pool - 1, ids, p);
      for (int t = 0; t < p; ++t) take(ids[t]);
    } else {
      // p pool positions sampled without replacement, weighted by priority
      // (reservoir sampling with exponential jumps).
      st.values.resize(static_cast<std::size_t>(pool));
      double* w = st.values.data();
      double lo = 1e10, hi = -1e10;
      for (int k = 0; k < pool; ++k) {
        w[k] = priorityValue(*this, candidates[k], useMain);
        lo = std::min(lo, w[k]);
        hi = std::max(hi, w[k]);
      }
      const double scale = hi - lo >= 1e-4 ? 100.0 / (hi - lo) : 100.0;
      double sum = 0.0;
      for (int k = 0; k < pool; ++k) {
        w[k] = (w[k] - lo) * scale + 1.0;
        sum += w[k];
      }
      for (int k = 0; k < pool; ++k) w[k] /= sum;

      DataStructures::IndexedHeap<double>& heap = st.heap;
      heap.clear();
      for (int k = 0; k < p; ++k) {
        const double uk = uniformReal();
        heap.append(k, uk == 0.0 ? 0.0 : std::pow(uk, 1.0 / w[k]));
      }
      heap.heapify();
      double top = heap.top().priority;
      double jump = std::log(uniformReal()) / std::log(top);
      for (int k = p; k < pool; ++k) {
        jump -= w[k];
        if (jump > 0.0) continue;
        const double t = std::min(std::pow(top, 1.0 / w[k]), 0.999);
        double r2;
        do {
          r2 = t + static_cast<double>(static_cast<std::uint32_t>(globalGenerator())) * 0x1p-32 * (1.0 - t);
        } while (r2 >= 1.0);
        heap.pop();
        heap.push(k, std::pow(r2, 1.0 / w[k]));
        top = heap.top().priority;
        jump = std::log(uniformReal()) / std::log(top);
      }
      // Nodes in the order of the heap array. The p live nodes occupy slots
      // 0 .. p - 1: every push reuses the slot its pop freed.
      st.keyAt.resize(static_cast<std::size_t>(p));
      for (int slot = 0; slot < p; ++slot) {
        const auto& node = heap.node(slot);
        st.keyAt[node.position] = node.key;
      }
      for (int k = 0; k < p; ++k) take(st.keyAt[k]);
    }
  }

  if (q > 0) {
    const int c = std::min(total - static_cast<int>(result.size()), open != nullptr ? open->count() : size);
    for (int k = 0; k < c; ++k) result.push_back(candidates[open != nullptr ? open->members()[k] : k]);
  }

  if (p > 0 && q > 0) {
    // In the order of a freshly shuffled permutation of the result.
    const int m = static_cast<int>(result.size());
    st.mixed.resize(static_cast<std::size_t>(m));
    shuffledMembers(result.data(), m, st.mixed.data());
    result.swap(st.mixed);
  }
  return result;
}

std::vector<double> Env::variablePriorities(bool useMain) {
  std::vector<double> result;
  if (choice.priorityLists.empty()) return result;
  buildPriorityTerms();
  if (!choice.blockLists.empty()) buildFreezeTerms();
  const int count = static_cast<int>(variables.size());
  result.resize(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i)
    result[i] = !choice.blockLists.empty() && isBlocked(*this, i, useMain) ? -1e30 : priorityValue(*this, i, useMain);
  return result;
}

double Env::randomValue(int i, bool useMain) {
  if (i < 0 || i >= static_cast<int>(variables.size()))
    throw std::out_of_range("randomValue: no decision variable " + std::to_string(i));
  const bool preferred = static_cast<std::uint32_t>(globalGenerator()) > 644245094u;
  VariableTerm* t = variableTerms[i];
  if (preferred) {
    const auto values = choice.preferenceValues.find(t);
    const auto conditions = choice.preferenceConditions.find(t);
    if (values != choice.preferenceValues.end() && conditions != choice.preferenceConditions.end()) {
      const int n = static_cast<int>(std::min(values->second.size(), conditions->second.size()));
      if (n > 0) {
        const int k = uniformInt(0, n - 1);
        const TermWrapper* condition = conditions->second[k];
        const TermWrapper* value = values->second[k];
        if (condition != nullptr && condition->term != nullptr && value != nullptr && value->term != nullptr &&
            sideTerm(*this, condition, useMain)->current.toBool())
          return sideTerm(*this, value, useMain)->current.toDouble();
      }
    }
  }
  const Variable& r = variables[i]->variable;
  if (!r.values.empty())
    return static_cast<double>(r.values[uniformInt(0, static_cast<int>(r.values.size()) - 1)]);
  if (Variable::isIntegerKind(r.kind))
    return static_cast<double>(uniformInt(static_cast<int>(r.lower), static_cast<int>(r.upper)));
  return r.fromLower(uniformReal());
}

// ---- Freezing ----

void Env::freezeTerm(TermWrapper* wrapper) {
  Term* t = wrapper != nullptr ? wrapper->term : nullptr;
  if (t == nullptr) return;
  if (auto* v = dynamic_cast<VariableTerm*>(t)) {
    if (search.running) throw std::runtime_error(messages::variablesFixedDuringSearch);
    const auto it = std::find(variableTerms.begin(), variableTerms.end(), v);
    if (it == variableTerms.end()) throw std::runtime_error(messages::freezeTwice);
    const std::size_t i = static_cast<std::size_t>(it - variableTerms.begin());
    if (twin && !wrapper->scenarioTerms.empty()) {
      auto& twinTerms = twin->variableTerms;
      const auto copy = std::find(twinTerms.begin(), twinTerms.end(), wrapper->scenarioTerms.front());
      if (copy != twinTerms.end()) twinTerms.erase(copy);
    }
    OrselVariable* frozen = variables[i];
    forgetVariableReads();  // the search order changes
    variableTerms.erase(it);
    variables.erase(variables.begin() + static_cast<std::ptrdiff_t>(i));
    variableOf.erase(v);
    choice.frozenVariables[v] = frozen;
    choice.priorityCount = 0;
    choice.blockCount = 0;
    return;
  }
  if (auto* d = dynamic_cast<MutableData*>(t)) {
    d->frozen = true;
    // The twin copy of a scenario statistic is a composite.
    for (Term* copy : wrapper->scenarioTerms) {
      if (auto* dc = dynamic_cast<MutableData*>(copy)) dc->frozen = true;
      if (auto* cc = dynamic_cast<Composite*>(copy)) cc->detachOperands();
    }
    return;
  }
  if (auto* c = dynamic_cast<Composite*>(t)) {
    // A stochastic term keeps its values over the scenarios, which the main
    // term alone cannot hold.
    holdStore(*this, t, true);
    c->detachOperands();
    for (Term* copy : wrapper->scenarioTerms)
      if (auto* cc = dynamic_cast<Composite*>(copy)) cc->detachOperands();
  }
}

void Env::reinstallVariable(TermWrapper* wrapper) {
  auto* v = wrapper != nullptr ? dynamic_cast<VariableTerm*>(wrapper->term) : nullptr;
  if (v == nullptr) throw std::runtime_error(messages::reinstallNonVariable);
  if (search.running) throw std::runtime_error(messages::variablesFixedDuringSearch);
  const auto it = choice.frozenVariables.find(v);
  if (it == choice.frozenVariables.end() || it->second == nullptr)
    throw std::runtime_error(messages::reinstallInstalled);
  OrselVariable* frozen = it->second;
  forgetVariableReads();  // the search order changes
  choice.preferencesReady = false;
  choice.prioritiesReady = false;
  variableTerms.push_back(v);
  if (twin && !wrapper->scenarioTerms.empty()) {
    twin->choice.preferencesReady = false;
    twin->choice.prioritiesReady = false;
    twin->variableTerms.push_back(static_cast<VariableTerm*>(wrapper->scenarioTerms.front()));
  }
  choice.frozenVariables.erase(it);
  variables.push_back(frozen);
  variableOf[v] = frozen;
}

void Env::unfreezeTerm(TermWrapper* wrapper) { unfreezeTerms({wrapper}); }

void Env::unfreezeTerms(const std::vector<TermWrapper*>& wrappers) {
  // The data terms that thaw, with their frozen values.
  std::vector<std::pair<MutableData*, DataStructures::Value>> thawed;
  // The function objects whose outputs thaw, each once; one that is frozen
  // itself keeps every output as it stands until it is unfrozen.
  std::vector<Composite*> owners;
  std::unordered_set<Composite*> listed;
  auto thaw = [&](Term* t) {
    auto* d = dynamic_cast<MutableData*>(t);
    if (d == nullptr || !d->frozen) return;
    thawed.emplace_back(d, d->current);
    d->frozen = false;
    Composite* o = d->owner;
    if (o != nullptr && o->refreshState != Composite::RefreshState::detached && listed.insert(o).second)
      owners.push_back(o);
  };
  bool relinks = false;
  for (TermWrapper* w : wrappers) {
    if (w == nullptr) continue;
    if (dynamic_cast<MutableData*>(w->term) != nullptr) {
      thaw(w->term);
      for (Term* copy : w->scenarioTerms) {
        thaw(copy);
        // A statistic's twin copy is a composite, cut off while it was frozen.
        relinks = relinks || dynamic_cast<Composite*>(copy) != nullptr;
      }
    }
    relinks = relinks || dynamic_cast<Composite*>(w->term) != nullptr;
  }
  if (owners.empty() && !relinks) return;
  // The queue must be sized for every term before one is queued; relinking
  // and re-evaluating queue terms.
  prepare();
  try {
    // A thawed output takes at once what its function object gives it now.
    for (Composite* o : owners) o->recompute();
  } catch (...) {
    // Back to the frozen values, which the parents are told of again.
    for (auto& [d, value] : thawed) {
      d->setValue(value);
      d->frozen = true;
    }
    throw;
  }
  for (TermWrapper* w : wrappers) {
    if (w == nullptr || w->term == nullptr) continue;
    // Relinking a term that is linked already would link it twice.
    auto* c = dynamic_cast<Composite*>(w->term);
    if (c != nullptr && c->refreshState == Composite::RefreshState::detached) c->attachOperands();
    holdStore(*this, w->term, false);
    for (Term* copy : w->scenarioTerms)
      if (auto* cc = dynamic_cast<Composite*>(copy))
        if (cc->refreshState == Composite::RefreshState::detached) cc->attachOperands();
  }
  propagateScenarios(false);
}

bool Env::initialPointInSearchOrder() {
  std::vector<double>& point = search.initialPoint;
  std::vector<VariableTerm*>& terms = search.initialPointTerms;
  if (terms == variableTerms) return true;
  if (terms.size() != variableTerms.size() || point.size() != terms.size()) return false;
  std::unordered_map<const VariableTerm*, double> valueOf;
  valueOf.reserve(terms.size());
  for (std::size_t i = 0; i < terms.size(); ++i) valueOf.emplace(terms[i], point[i]);
  std::vector<double> ordered(point.size());
  for (std::size_t i = 0; i < variableTerms.size(); ++i) {
    const auto it = valueOf.find(variableTerms[i]);
    if (it == valueOf.end()) return false;
    ordered[i] = it->second;
  }
  point.swap(ordered);
  terms = variableTerms;
  return true;
}

// ---- Categorical removal ----

void Env::recordCategoricalRemoval(TermWrapper* condition, TermWrapper* variable, long value) {
  if (condition == nullptr || condition->term == nullptr || variable == nullptr || variable->term == nullptr)
    throw std::runtime_error(messages::emptyTerm);
  auto* v = dynamic_cast<VariableTerm*>(variable->term);
  if (v == nullptr || (variableOf.count(v) == 0 && choice.frozenVariables.count(v) == 0))
    throw std::runtime_error(messages::removalOfNonVariable);
  choice.categoricalRemovals.push_back(CategoricalRemoval{value, variable, condition});
}

void Env::applyCategoricalRemovals() {
  for (const CategoricalRemoval& removal : choice.categoricalRemovals) {
    if (removal.condition->getValue().toDouble() > 0.5) continue;
    auto* v = static_cast<VariableTerm*>(removal.variable->term);
    const auto it = variableOf.find(v);
    if (it == variableOf.end()) {
      // A frozen variable is outside the search; its record waits for it.
      if (choice.frozenVariables.count(v) != 0) continue;
      internalError(InternalError::removalOfUnknownVariable);
    }
    Dialectic::ValueList& values = it->second->variable.values;
    const auto found = std::find(values.begin(), values.end(), removal.value);
    // A search move needs at least two values to choose from.
    if (found != values.end() && values.size() > 2) values.erase(found);
  }
}

}  // namespace Tarvik_Impl
