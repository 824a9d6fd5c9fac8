// How the search treats single decision variables: removals of categorical
// values, preferred values, priorities and blocks.
#include <cstddef>
#include <map>
#include <vector>

#include "api/handles.h"
#include "api/messages.h"
#include "core/env.h"
#include "core/term_wrapper.h"
#include "core/variables.h"

namespace Tarvik {

using Tarvik_Impl::TermWrapper;
using Tarvik_Impl::VariableTerm;

namespace {

// The decision variable behind the handle; anything else is refused.
VariableTerm* variableOf(const Env& env, const Term& variable, const char* where) {
  auto* v = dynamic_cast<VariableTerm*>(env.own(variable, where)->term);
  if (v == nullptr) messages::fail(messages::preferenceOfNonVariable);
  return v;
}

using EntryLists = std::map<VariableTerm*, std::vector<TermWrapper*>>;

// Appends the entry to the variable's list; a built count of 0 has the
// per-variable terms rebuilt before the search next selects variables.
void recordEntry(const Env& env, const Term& variable, const Term& entry,
                 EntryLists Tarvik_Impl::VariableChoiceState::*lists,
                 int Tarvik_Impl::VariableChoiceState::*builtCount, const char* where) {
  Tarvik_Impl::VariableChoiceState& choice = env.impl(where).choice;
  VariableTerm* v = variableOf(env, variable, where);
  TermWrapper* w = env.own(entry, where);
  (choice.*lists)[v].push_back(w);
  choice.*builtCount = 0;
}

}  // namespace

void Env::remove_categorical(const std::vector<Term>& conditions, const std::vector<Term>& variables,
                             const std::vector<long>& values) {
  const char* where = "Env::remove_categorical";
  Tarvik_Impl::Env& e = impl(where);
  if (conditions.size() != variables.size() || variables.size() != values.size())
    messages::fail(messages::removalSizesDiffer);
  const std::vector<TermWrapper*> c = own(conditions, where);
  const std::vector<TermWrapper*> v = own(variables, where);
  // All or nothing: a refused record takes the earlier ones of the call back.
  std::vector<Tarvik_Impl::CategoricalRemoval>& records = e.choice.categoricalRemovals;
  const std::size_t before = records.size();
  try {
    for (std::size_t i = 0; i < values.size(); ++i) e.recordCategoricalRemoval(c[i], v[i], values[i]);
  } catch (...) {
    records.resize(before);
    throw;
  }
}

void Env::remove_categorical(const Term& condition, const Term& variable, long value) {
  const char* where = "Env::remove_categorical";
  Tarvik_Impl::Env& e = impl(where);
  e.recordCategoricalRemoval(own(condition, where), own(variable, where), value);
}

void Env::variable_assignment_preference(const Term& variable, const Term& value, const Term& condition) {
  const char* where = "Env::variable_assignment_preference";
  Tarvik_Impl::Env& e = impl(where);
  VariableTerm* v = variableOf(*this, variable, where);
  TermWrapper* preferred = own(value, where);
  TermWrapper* when = own(condition, where);
  e.choice.preferenceValues[v].push_back(preferred);
  e.choice.preferenceConditions[v].push_back(when);
}

void Env::variable_priority(const Term& variable, const Term& priority) {
  recordEntry(*this, variable, priority, &Tarvik_Impl::VariableChoiceState::priorityLists,
              &Tarvik_Impl::VariableChoiceState::priorityCount, "Env::variable_priority");
}

void Env::variable_block(const Term& variable, const Term& condition) {
  recordEntry(*this, variable, condition, &Tarvik_Impl::VariableChoiceState::blockLists,
              &Tarvik_Impl::VariableChoiceState::blockCount, "Env::variable_block");
}

}  // namespace Tarvik
