/*
 * Builds permutation terms: positions the search moves, the order they give and its inverse. The
 * plain builder hands back the group from `buildPermutationGroup`, with its positions serving as
 * the order. With precedence lists, a `PrecedencePermutation` per environment (one in the twin
 * too) reads the position variables and derives an order on every update. That order repeatedly
 * places, among the items whose predecessors are all placed, the one at the earliest position, and
 * it publishes the order and its inverse through `MutableData` outputs. Each builder checks size,
 * initial order, lists and transition level before it builds anything.
 */
#include "terms/structures/permutations.h"

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "core/build_limits.h"
#include "core/env.h"
#include "core/messages.h"
#include "core/operators.h"
#include "core/permutation_core.h"
#include "core/stop_query.h"
#include "core/variables.h"
#include "terms/messages.h"

namespace Tarvik_Impl {

using DataStructures::Value;

EfficientPermutationWrapper::EfficientPermutationWrapper(Env* environment, std::vector<TermWrapper*> permutationTerms,
                                                         std::vector<TermWrapper*> inverseTerms,
                                                         std::vector<TermWrapper*> variableTerms)
    : permutation(std::move(permutationTerms)),
      inverse(std::move(inverseTerms)),
      variables(std::move(variableTerms)) {
  attach(environment);
}

void EfficientPermutationWrapper::attach(Env* environment) {
  if (environment == nullptr) return;
  env = environment;
  environment->ownedObjects.push_back(this);
}

// ---- The derived order ----

PrecedencePermutation::PrecedencePermutation(Env* environment, std::vector<Term*> positionTerms,
                                             std::vector<std::vector<int>> lists)
    : Function(environment, std::move(positionTerms)),
      n(static_cast<int>(operands.size())),
      successors(std::move(lists)),
      holder_(static_cast<std::size_t>(n)),
      predecessorCounts_(static_cast<std::size_t>(n), 0),
      remaining_(static_cast<std::size_t>(n)) {
  available_.reserve(static_cast<std::size_t>(n));
  // Item b gains one predecessor for each time it appears in a list, so an entry listed twice is
  // counted twice and released twice.
  for (const auto& list : successors)
    for (const int b : list) ++predecessorCounts_[static_cast<std::size_t>(b)];
  permutationOutputs.reserve(static_cast<std::size_t>(n));
  inverseOutputs.reserve(static_cast<std::size_t>(n));
  BuildPoll poll;
  for (int k = 0; k < n; ++k) {
    poll.tick();
    permutationOutputs.push_back(new MutableData(*this, Value(0L)));
    inverseOutputs.push_back(new MutableData(*this, Value(0L)));
    if (!deterministic) {
      permutationOutputs.back()->deterministic = false;
      inverseOutputs.back()->deterministic = false;
    }
  }
  // The outputs therefore hold a complete order from construction on, before any update.
  recompute();
}

Value PrecedencePermutation::update(bool) { return recompute(); }

Value PrecedencePermutation::recompute() {
  // An item no position holds (only outside the search's moves) comes last.
  for (int j = 0; j < n; ++j) holder_[static_cast<std::size_t>(j)] = n + j;
  // Sets `holder_[item]` to the position whose variable holds that item; positions holding 2, 0, 1
  // give `holder_` = {1, 2, 0}.
  for (int i = 0; i < n; ++i) {
    const long v = operands[static_cast<std::size_t>(i)]->current.toLong();
    if (v >= 0 && v < n) holder_[static_cast<std::size_t>(v)] = i;
  }
  // Runs Kahn's algorithm on a fresh copy of the counts. `available_` holds (holder, item) pairs
  // of the ready items, and `std::greater` makes it a min-heap, so the earliest-held ready item
  // goes next.
  remaining_ = predecessorCounts_;
  available_.clear();
  for (int j = 0; j < n; ++j)
    if (remaining_[static_cast<std::size_t>(j)] == 0) available_.emplace_back(holder_[static_cast<std::size_t>(j)], j);
  const std::greater<std::pair<int, int>> later;
  std::make_heap(available_.begin(), available_.end(), later);
  long k = 0;
  while (!available_.empty()) {
    std::pop_heap(available_.begin(), available_.end(), later);
    const int a = available_.back().second;
    available_.pop_back();
    // With `holder_` {1, 2, 0} and successors[0] = {2}, items 0 and 1 are ready. Item 0 (position
    // 1) goes first and releases item 2 (position 0), which beats item 1. The order is 0, 2, 1.
    permutationOutputs[static_cast<std::size_t>(k)]->setValue(Value(static_cast<long>(a)));
    inverseOutputs[static_cast<std::size_t>(a)]->setValue(Value(k));
    for (const int b : successors[static_cast<std::size_t>(a)]) {
      if (--remaining_[static_cast<std::size_t>(b)] == 0) {
        available_.emplace_back(holder_[static_cast<std::size_t>(b)], b);
        std::push_heap(available_.begin(), available_.end(), later);
      }
    }
    // The builder refuses cyclic lists, so every item is released and k ends at n, filling every
    // output.
    ++k;
  }
  changedPositions.clear();
  return Value(false);
}

// ---- Builders ----

void checkSuccessorLists(int n, const std::vector<std::vector<int>>& successors) {
  // No lists at all means no precedences, which is accepted for any n.
  if (successors.empty()) return;
  if (n < 0 || successors.size() != static_cast<std::size_t>(n))
    throw std::runtime_error(messages::precedenceListCount);
  std::vector<int> counts(static_cast<std::size_t>(n), 0);
  for (const auto& list : successors)
    for (const int b : list) {
      if (b < 0 || b >= n) throw std::runtime_error(messages::precedenceItemRange);
      ++counts[static_cast<std::size_t>(b)];
    }
  // Every item can be placed exactly when the lists hold no cycle.
  std::vector<int> ready;
  for (int j = 0; j < n; ++j)
    if (counts[static_cast<std::size_t>(j)] == 0) ready.push_back(j);
  int placed = 0;
  // Pops ready items from a stack, since only the count of placed items matters. For n 2 with
  // lists {1} and {0}, nothing is ready, 0 items are placed and a cycle is reported.
  while (!ready.empty()) {
    const int a = ready.back();
    ready.pop_back();
    ++placed;
    for (const int b : successors[static_cast<std::size_t>(a)])
      if (--counts[static_cast<std::size_t>(b)] == 0) ready.push_back(b);
  }
  if (placed != n) throw std::runtime_error(messages::precedenceCycle);
}

void checkTransitionLevel(double transitionLevel) {
  // The test is negated so that NaN fails it too.
  if (!(transitionLevel >= 0.0 && transitionLevel <= 1.0)) throw std::runtime_error(messages::transitionLevelRange);
}

namespace {

// A negative size means nothing; one that memory cannot hold is refused
// before the build (a position takes a variable, its record, a wrapper and
// an inverse term at the least).
void checkSize(int n) {
  if (n < 0) throw std::runtime_error(Tarvik_Impl::messages::permutationNegativeSize);
  requireRoomFor(n, sizeof(VariableTerm) + sizeof(OrselVariable) + 2 * sizeof(TermWrapper) + sizeof(MutableData),
                 "Env::permutation");
}

// Fewer than two positions: the constant 0 (one position) or nothing.
EfficientPermutationWrapper* smallPermutation(Env& env, int n) {
  // Reached only for n 0 or 1, since `checkSize` refuses negatives; 0 gives an empty wrapper.
  if (n != 1) return new EfficientPermutationWrapper(&env, {}, {}, {});
  TermWrapper* zero = makeConstant(&env, Value(0L));
  // The one position always holds item 0, so one constant serves as both the order and its
  // inverse, with no variable to move.
  return new EfficientPermutationWrapper(&env, {zero}, {zero}, {});
}

}  // namespace

EfficientPermutationWrapper* permutation(Env& env, int n, const std::vector<long>& initialOrder,
                                         double transitionLevel) {
  checkSize(n);
  checkPermutationOrder(n, initialOrder);
  checkTransitionLevel(transitionLevel);
  if (n < 2) return smallPermutation(env, n);
  PermutationGroup group = buildPermutationGroup(env, n, initialOrder, transitionLevel);
  // The positions are copied before `group.positions` is moved, so the same wrappers serve as the
  // order and as the variables.
  std::vector<TermWrapper*> positions = group.positions;
  return new EfficientPermutationWrapper(&env, std::move(positions), std::move(group.inverses),
                                         std::move(group.positions));
}

EfficientPermutationWrapper* permutation(Env& env, int n, const std::vector<long>& initialOrder,
                                         const std::vector<std::vector<int>>& successors, double transitionLevel) {
  checkSize(n);
  checkPermutationOrder(n, initialOrder);
  checkSuccessorLists(n, successors);
  checkTransitionLevel(transitionLevel);
  // Without a single precedence the derived order is the positions' own:
  // the plain permutation serves it without recomputing it on every move.
  const bool unordered =
      std::all_of(successors.begin(), successors.end(), [](const std::vector<int>& list) { return list.empty(); });
  if (unordered) return permutation(env, n, initialOrder, transitionLevel);
  if (n < 2) return smallPermutation(env, n);
  PermutationGroup group = buildPermutationGroup(env, n, initialOrder, transitionLevel);

  std::vector<Term*> mainPositions;
  std::vector<Term*> twinPositions;
  // The twin's position terms are the first scenario terms of the same wrappers, in position
  // order.
  for (const TermWrapper* w : group.positions) {
    mainPositions.push_back(w->term);
    if (env.twin) twinPositions.push_back(w->firstScenarioTerm());
  }
  // Each environment gets its own derived order over its own positions; both read the same lists.
  auto* main = new PrecedencePermutation(&env, std::move(mainPositions), successors);
  PrecedencePermutation* copy =
      env.twin ? new PrecedencePermutation(env.twin.get(), std::move(twinPositions), successors) : nullptr;

  std::vector<TermWrapper*> order;
  std::vector<TermWrapper*> inverse;
  // Wraps one output; a wrapper is registered only when it carries the twin's matching output as
  // its scenario term.
  const auto output = [&](MutableData* term, MutableData* twinTerm) {
    auto* w = new TermWrapper(&env);
    w->term = term;
    if (twinTerm != nullptr) {
      w->scenarioTerms.push_back(twinTerm);
      env.registerWrapper(w);
    }
    return w;
  };
  BuildPoll poll;
  for (int k = 0; k < n; ++k) {
    poll.tick();
    const auto s = static_cast<std::size_t>(k);
    order.push_back(output(main->permutationOutputs[s], copy ? copy->permutationOutputs[s] : nullptr));
    inverse.push_back(output(main->inverseOutputs[s], copy ? copy->inverseOutputs[s] : nullptr));
  }
  // The variables handed back are the positions the search moves, while the order and the inverse
  // are the derived outputs.
  return new EfficientPermutationWrapper(&env, std::move(order), std::move(inverse), std::move(group.positions));
}

}  // namespace Tarvik_Impl
