// Building a function term together with its copies in the twin environment.
#pragma once

#include <utility>
#include <vector>

#include "core/collection_builders.h"
#include "core/env.h"
#include "core/stop_query.h"
#include "core/term.h"
#include "core/term_wrapper.h"

namespace Tarvik_Impl {

// The public handle's object of a function term: the term in its environment
// and its copies in the twin. Filed in the environment, which owns it.
template <class T>
class FunctionWrapper : public EnvObject {
 public:
  T* term;
  std::vector<T*> copies;

  FunctionWrapper(Env* environment, T* main, std::vector<T*> twinCopies)
      : term(main), copies(std::move(twinCopies)) {
    attach(environment);
  }
  void attach(Env* environment) override {
    if (environment == nullptr) return;
    env = environment;
    environment->ownedObjects.push_back(this);
  }
};

// wrappers: the data operands in order; the condition (may be null) goes
// last and does not decide how many copies the twin gets. Checks every
// operand, then builds make(env, terms) in env and, in a stochastic env, one
// copy in the twin over deterministic data, else one per active scenario over
// that scenario's terms.
template <class T, class Make>
std::pair<T*, std::vector<T*>> buildWithTwinCopies(Env& env, std::vector<TermWrapper*> wrappers,
                                                   TermWrapper* condition, Make make) {
  const bool dataDeterministic = allDeterministic(wrappers);
  if (condition != nullptr) wrappers.push_back(condition);
  requireOperandsOf(&env, wrappers);
  Env* twin = env.twin.get();
  const int copyCount = twin == nullptr ? 0 : dataDeterministic ? 1 : env.scenarios.windowSize;
  if (copyCount > 0) requireCopies(wrappers, copyCount);

  std::vector<Term*> operands;
  operands.reserve(wrappers.size());
  for (const TermWrapper* w : wrappers) operands.push_back(w->term);
  // Each copy is about one item per operand: a long build hears a stop request.
  BuildPoll poll;
  poll.tick(operands.size());
  T* main = make(&env, operands);
  std::vector<T*> copies;
  for (int i = 0; i < copyCount; ++i) {
    poll.tick(operands.size());
    for (std::size_t p = 0; p < wrappers.size(); ++p) operands[p] = wrappers[p]->scenarioTerm(static_cast<unsigned>(i));
    copies.push_back(make(twin, operands));
  }
  return {main, std::move(copies)};
}

}  // namespace Tarvik_Impl
