/*
 * Gives access to a wrapper's main term and its twin copies. requireTerm turns an empty wrapper
 * into an exception for value and determinism reads, and pairScenarios sorts two operands into the
 * case an operator builder follows, throwing before anything is built.
 */
#include "core/term_wrapper.h"

#include <stdexcept>

#include "core/env.h"
#include "core/messages.h"

namespace Tarvik_Impl {

namespace {

const Term& requireTerm(const TermWrapper* wrapper) {
  if (wrapper->term == nullptr) throw std::runtime_error(messages::emptyTerm);
  return *wrapper->term;
}

}  // namespace

TermWrapper::TermWrapper(Env* environment) {
  if (environment == nullptr) throw std::invalid_argument("A term wrapper needs an environment.");
  env = environment;
  // The environment's owned list deletes the wrapper at teardown.
  environment->ownedObjects.push_back(this);
}

void TermWrapper::attach(Env* environment) {
  if (environment == nullptr) return;
  env = environment;
  environment->ownedObjects.push_back(this);
}

Term* TermWrapper::scenarioTerm(unsigned int i) const {
  const std::size_t n = scenarioTerms.size();
  if (i < n) return scenarioTerms[i];
  // A single copy serves every scenario: with n = 1, i = 5 returns copy 0.
  if (n == 1) return scenarioTerms[0];
  scenarioCopyMissing(i, n);
}

Term* TermWrapper::firstScenarioTerm() const {
  if (scenarioTerms.empty()) scenarioCopyMissing(0, 0);
  return scenarioTerms[0];
}

const DataStructures::Value& TermWrapper::getValue() const { return requireTerm(this).current; }

int TermWrapper::pairScenarios(const TermWrapper* left, const TermWrapper* right, Env*& env, Env*& twin) {
  // An empty operand yields -1 before any environment check, so env and twin are left unassigned
  // then.
  if (left->term == nullptr || right->term == nullptr) return -1;
  env = left->term->env;
  if (right->term->env != env) throw std::runtime_error(messages::differentEnvironments);
  twin = env != nullptr ? env->twin.get() : nullptr;
  // Without a twin, the copy counts are never looked at.
  if (twin == nullptr) return 0;
  const std::size_t nl = left->scenarioTerms.size();
  const std::size_t nr = right->scenarioTerms.size();
  if (nl == 0 || nr == 0) noScenarioTerms();
  // For example, three copies on the left and one on the right give 2, three and three give 4, and
  // three and two throw.
  if (nl == 1 && nr == 1) return 1;
  if (nr == 1) return 2;
  if (nl == 1) return 3;
  if (nl == nr) return 4;
  throw std::runtime_error(messages::differingScenarioCounts);
}

bool allDeterministic(const std::vector<TermWrapper*>& wrappers) {
  for (const TermWrapper* wrapper : wrappers)
    if (!requireTerm(wrapper).deterministic) return false;
  return true;
}

bool allDeterministic(const std::vector<std::vector<TermWrapper*>>& wrapperLists) {
  for (const std::vector<TermWrapper*>& wrappers : wrapperLists)
    if (!allDeterministic(wrappers)) return false;
  return true;
}

}  // namespace Tarvik_Impl
