/*
 * Keeps a process-wide registry of live environment ids and implements the environment handle's
 * lifecycle, small queries and freezing. The Env constructor builds the environment and enters its
 * id; impl() and every handle check consult that registry before any pointer is dereferenced.
 * end() removes the id before deleting the environment, so all copies of all handles of it fail
 * their checks afterwards. setFrozen resolves and checks the whole list of terms before changing
 * the state of any of them.
 */
#include "api/handles.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "api/messages.h"
#include "core/env.h"
#include "core/operators.h"
#include "core/term_wrapper.h"
#include "core/variables.h"

namespace Tarvik {

// ---- Liveness registry ----

namespace liveness {
namespace {

// Never destroyed: an environment may be ended after static destruction began.
std::mutex& registryMutex() {
  static auto* m = new std::mutex;
  return *m;
}

// Maps each id to its environment; because enter uses emplace, an id already present keeps its
// first environment.
std::unordered_map<int, Tarvik_Impl::Env*>& registry() {
  static auto* ids = new std::unordered_map<int, Tarvik_Impl::Env*>;
  return *ids;
}

}  // namespace

void enter(int environmentId, Tarvik_Impl::Env* environment) {
  std::lock_guard<std::mutex> lock(registryMutex());
  registry().emplace(environmentId, environment);
}

void leave(int environmentId) {
  std::lock_guard<std::mutex> lock(registryMutex());
  registry().erase(environmentId);
}

bool isLive(int environmentId) noexcept {
  std::lock_guard<std::mutex> lock(registryMutex());
  return registry().count(environmentId) != 0;
}

Tarvik_Impl::Env* environment(int environmentId) noexcept {
  std::lock_guard<std::mutex> lock(registryMutex());
  const auto it = registry().find(environmentId);
  return it != registry().end() ? it->second : nullptr;
}

// Reads the object's environment without consulting the registry, so the object must still be
// alive; a null object or one without an environment gives 0.
int environmentIdOf(const Tarvik_Impl::EnvObject* object) noexcept {
  if (object == nullptr || object->env == nullptr) return 0;
  return object->env->id;
}

// The empty test runs first, so an empty handle, whose id is 0, reports that it is empty rather
// than that its environment ended.
void requireLive(bool present, int environmentId, const char* kind, const char* where) {
  if (!present) messages::failIn(where, messages::handleIsEmpty(kind));
  if (!isLive(environmentId)) messages::failIn(where, messages::handleEnvironmentEnded(kind));
}

bool holdsNothing(const Tarvik_Impl::TermWrapper* wrapper) noexcept { return wrapper->term == nullptr; }

}  // namespace liveness

// ---- Term ----

Term::Term(const Env& env, const DataStructures::Value& value)
    : Handle(Tarvik_Impl::makeConstant(&env.impl("Term::Term"), value)) {}

// ---- Env: construction, access, end ----

Env::Env(bool stochastic) {
  auto* e = new Tarvik_Impl::Env(nullptr, nullptr, stochastic);
  impl_ = e;
  environmentId_ = e->id;
  liveness::enter(environmentId_, e);
}

// Delegates first, so the id is already registered when the process and run ids are stored.
Env::Env(int processID, int runID, bool stochastic) : Env(stochastic) {
  impl_->coordination.processID = processID;
  impl_->coordination.runID = runID;
}

// Checking impl_ alone would not do: a copy of this handle keeps its pointer after another copy
// ended the environment, and only the registry lookup catches that.
Tarvik_Impl::Env& Env::impl(const char* where) const {
  if (impl_ == nullptr || !liveness::isLive(environmentId_)) messages::failIn(where, messages::environmentEnded);
  return *impl_;
}

void Env::end() {
  Tarvik_Impl::Env* e = impl_;
  // Liveness is computed before impl_ is cleared; the throw below leaves impl_ untouched, so a
  // refused end keeps the handle usable.
  const bool live = e != nullptr && liveness::isLive(environmentId_);
  // Ending under a running callback would free the terms being evaluated.
  if (live && e->userCallDepth > 0) throw std::runtime_error(messages::endDuringUserCall);
  impl_ = nullptr;
  if (!live) return;
  // Every handle of the environment fails its check from here on.
  liveness::leave(environmentId_);
  delete e;
}

// ---- Small environment methods ----

std::string Env::version() const {
  // Called only for its check, so a handle of an ended environment raises instead of returning the
  // version.
  impl("Env::version");
  return messages::version;
}

int Env::get_number_variables() const {
  return static_cast<int>(impl("Env::get_number_variables").variableTerms.size());
}

int Env::get_number_constraints() const {
  return static_cast<int>(impl("Env::get_number_constraints").posted.constraints.size());
}

StatusType Env::get_status() const { return static_cast<StatusType>(impl("Env::get_status").status); }

namespace {

Tarvik_Impl::VariableTerm* variableOf(const Tarvik_Impl::TermWrapper* wrapper) {
  return dynamic_cast<Tarvik_Impl::VariableTerm*>(wrapper->term);
}

bool installed(const Tarvik_Impl::Env& e, Tarvik_Impl::VariableTerm* v) {
  return std::find(e.variableTerms.begin(), e.variableTerms.end(), v) != e.variableTerms.end();
}

// An entry whose value is null counts as not frozen.
bool frozen(const Tarvik_Impl::Env& e, Tarvik_Impl::VariableTerm* v) {
  const auto it = e.choice.frozenVariables.find(v);
  return it != e.choice.frozenVariables.end() && it->second != nullptr;
}

// Refuses what freezing (or unfreezing) the whole list would refuse halfway:
// a variable in the wrong state, or one variable listed twice.
void checkVariableStates(const Tarvik_Impl::Env& e, const std::vector<Tarvik_Impl::TermWrapper*>& wrappers,
                         bool freezing) {
  // Terms that are not variables are skipped. For [x, y, x] while freezing, the third entry is a
  // repeat and the call fails before any variable has been frozen.
  std::vector<Tarvik_Impl::VariableTerm*> seen;
  for (const Tarvik_Impl::TermWrapper* w : wrappers) {
    Tarvik_Impl::VariableTerm* v = variableOf(w);
    if (v == nullptr) continue;
    const bool repeated = std::find(seen.begin(), seen.end(), v) != seen.end();
    seen.push_back(v);
    if (freezing && (repeated || !installed(e, v)))
      messages::fail(messages::freezeTwice);
    if (!freezing && (repeated || !frozen(e, v)))
      messages::fail(messages::reinstallInstalled);
  }
}

}  // namespace

void Env::freeze_term(const Term& term) { setFrozen({term}, true, "Env::freeze_term"); }

void Env::freeze_terms(const std::vector<Term>& terms) { setFrozen(terms, true, "Env::freeze_terms"); }

void Env::unfreeze_term(const Term& term) { setFrozen({term}, false, "Env::unfreeze_term"); }

void Env::unfreeze_terms(const std::vector<Term>& terms) { setFrozen(terms, false, "Env::unfreeze_terms"); }

void Env::setFrozen(const std::vector<Term>& terms, bool freezing, const char* where) {
  // The environment, each handle's environment and the variables' states are all checked before
  // the loop changes anything.
  Tarvik_Impl::Env& e = impl(where);
  const std::vector<Tarvik_Impl::TermWrapper*> wrappers = own(terms, where);
  checkVariableStates(e, wrappers, freezing);
  // The other terms thaw together: a function object with several outputs
  // in the list is evaluated once.
  std::vector<Tarvik_Impl::TermWrapper*> others;
  // Freezing hands each term to freezeTerm in list order; unfreezing reinstalls variables one at a
  // time and gathers every other term for a single call.
  for (Tarvik_Impl::TermWrapper* w : wrappers) {
    if (freezing)
      e.freezeTerm(w);
    else if (variableOf(w) != nullptr)
      e.reinstallVariable(w);
    else
      others.push_back(w);
  }
  if (!others.empty()) e.unfreezeTerms(others);
}

}  // namespace Tarvik
