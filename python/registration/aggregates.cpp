// Env: the aggregates over lists of terms and their conditional forms, from
// the rows of the modelling API.
#include "python/registration/registration.h"

#include "python/dispatch/signals.h"

#include <vector>

#include "api/aggregates.h"
#include "api/conditions.h"

namespace Tarvik::registration {

using Tarvik::Env;
using Tarvik::Term;

namespace {

using Aggregate = Term (Env::*)(const std::vector<Term>&);

// The plain form over the whole list, positional and without a docstring.
void addAggregate(EnvClass& env, const char* name, Aggregate plain) { env.def(name, interruptible(plain)); }

}  // namespace

// Each aggregate: its plain form, then its five conditional forms under the
// name with _if, each with the docstring of its kind of condition.
#define TARVIK_CONDITIONAL_ROW_(parameters, arguments, doc, conditional, phrase)                                   \
  env.def(#conditional,                                                                                  \
          interruptible(                                                                                 \
              static_cast<Term (Env::*)(const std::vector<Term>&, TARVIK_UNWRAP_ parameters)>(&Env::conditional)), \
          "Compute " phrase doc);
#define TARVIK_AGGREGATE_ROW_(name, code, phrase, conditional)  \
  addAggregate(env, #name, static_cast<Aggregate>(&Env::name)); \
  TARVIK_CONDITIONAL_FORMS(TARVIK_CONDITIONAL_ROW_, conditional, phrase)

void addSumsAndExtremes(EnvClass& env) { TARVIK_SUMS_AND_EXTREMES(TARVIK_AGGREGATE_ROW_) }

void addJunctionsAndStatistics(EnvClass& env) { TARVIK_JUNCTIONS_AND_STATISTICS(TARVIK_AGGREGATE_ROW_) }

#undef TARVIK_AGGREGATE_ROW_
#undef TARVIK_CONDITIONAL_ROW_

}  // namespace Tarvik::registration
