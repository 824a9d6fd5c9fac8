#include <cmath>

#include "api/messages.h"
#include "core/env.h"
#include "core/messages.h"
#include "core/term.h"
#include "core/term_wrapper.h"
#include "core/value.h"
#include "python/dispatch/dispatch.h"
#include "python/dispatch/redirect.h"
#include "python/messages.h"
#include "terms/messages.h"
#include "terms/structures/partitions.h"

namespace Tarvik::dispatch {

namespace {

// Stores the value in the representation of the Python form (double, 64-bit
// integer or bool) and announces the change; a move below the tolerance
// queues nothing.
template <typename T>
void assign(Tarvik_Impl::Term* term, T value) {
  term->previous = term->current;
  term->current = DataStructures::Value(value);
  term->current.undefined = 0;
  term->notifyChange();
}

// An integer in [0, count), or -1.
long indexIn(double value, int count) {
  return value >= 0.0 && value < count && value == std::floor(value) ? static_cast<long>(value) : -1L;
}

template <typename T>
void setValueOf(const Term& handle, T value, bool evaluate) {
  const char* where = "Term::set_value";
  Tarvik_Impl::TermWrapper* wrapper = handle.wrapper(where);
  // A NaN or an infinity would leave the model undefined for every later search.
  if (!std::isfinite(static_cast<double>(value))) Tarvik::messages::failIn(where, python::messages::valueNotFinite);

  Tarvik_Impl::Term* main = wrapper->term;
  Tarvik_Impl::Env* env = main->env;
  // The variables of a structure keep it whole: a permutation position takes
  // an item as the search's exchange does, a partition item takes a part
  // number. Both hold integers; anything else is refused before a change.
  const int items = env->permutationSizeOf(main);
  const int parts = items > 0 ? 0 : Tarvik_Impl::partsOfItem(main);
  const long index = indexIn(static_cast<double>(value), items > 0 ? items : parts);
  if (items > 0 && index < 0) Tarvik::messages::failIn(where, Tarvik_Impl::messages::permutationItemOutside);
  if (parts > 0 && index < 0) Tarvik::messages::failIn(where, Tarvik_Impl::messages::partitionItemOutside);
  CoutToPython redirect;

  env->upToDate = false;
  env->forgetVariableReads();
  env->prepare();

  if (items > 0) {
    env->placeItem(main, index);
  } else if (parts > 0) {
    assign(main, index);
    for (Tarvik_Impl::Term* copy : wrapper->scenarioTerms) assign(copy, index);
  } else {
    assign(main, value);
    for (Tarvik_Impl::Term* copy : wrapper->scenarioTerms) assign(copy, value);
  }

  if (evaluate) env->propagateScenarios(false);
}

}  // namespace

bool termTruth(const Term& /*term*/) {
  Tarvik::messages::fail(python::messages::termHasNoTruthValue);
}

void setValue(const Term& term, double value, bool evaluate) { setValueOf(term, value, evaluate); }
void setValue(const Term& term, long value, bool evaluate) { setValueOf(term, value, evaluate); }
void setValue(const Term& term, bool value, bool evaluate) { setValueOf(term, value, evaluate); }

void evaluate(Env& env) {
  Tarvik_Impl::Env& e = env.impl("Env::evaluate");
  CoutToPython redirect;
  e.prepare();
  if (e.twin && e.scenarios.activeScenarios && e.scenarios.activeScenarios->count() == 0) e.resampleScenarios();
  e.propagateScenarios(false);
}

}  // namespace Tarvik::dispatch
