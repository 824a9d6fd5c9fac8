// Env: the aggregates over lists of terms, from the rows of the modelling API.
#include "python/registration/registration.h"

#include <pybind11/stl.h>

#include <vector>

#include "api/aggregates.h"

namespace Tarvik::registration {

using Tarvik::Env;
using Tarvik::Term;

namespace {

using Aggregate = Term (Env::*)(const std::vector<Term>&);

// One aggregate: the plain form over the whole list, positional and without
// a docstring. Its conditional forms follow it directly.
void addAggregate(EnvClass& env, const char* name, Aggregate plain) { env.def(name, plain); }

}  // namespace

#define TARVIK_AGGREGATE_ROW_(name, code, phrase) addAggregate(env, #name, static_cast<Aggregate>(&Env::name));

void addSumsAndExtremes(EnvClass& env) { TARVIK_SUMS_AND_EXTREMES(TARVIK_AGGREGATE_ROW_) }

void addJunctionsAndStatistics(EnvClass& env) { TARVIK_JUNCTIONS_AND_STATISTICS(TARVIK_AGGREGATE_ROW_) }

#undef TARVIK_AGGREGATE_ROW_

}  // namespace Tarvik::registration
