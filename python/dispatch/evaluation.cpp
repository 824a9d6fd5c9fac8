#include <cmath>

#include "api/messages.h"
#include "core/env.h"
#include "core/term.h"
#include "core/term_wrapper.h"
#include "core/value.h"
#include "python/dispatch/dispatch.h"
#include "python/dispatch/redirect.h"
#include "python/messages.h"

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

template <typename T>
void setValueOf(const Term& handle, T value, bool evaluate) {
  Tarvik_Impl::TermWrapper* wrapper = handle.wrapper("Term::set_value");
  // A NaN or an infinity would leave the model undefined for every later search.
  if (!std::isfinite(static_cast<double>(value)))
    Tarvik::messages::failIn("Term::set_value", python::messages::valueNotFinite);
  CoutToPython redirect;

  Tarvik_Impl::Term* main = wrapper->term;
  Tarvik_Impl::Env* env = main->env;
  env->upToDate = false;
  env->forgetVariableReads();
  env->prepare();

  assign(main, value);
  for (Tarvik_Impl::Term* copy : wrapper->scenarioTerms) assign(copy, value);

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
