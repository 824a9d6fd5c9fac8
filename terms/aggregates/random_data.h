// Stochastic data terms: one value per scenario, kept in a data store of the
// environment, with one twin copy per window position holding the values of
// the active window. The randomData forms build them.
#pragma once

#include <vector>

#include "core/term_wrapper.h"
#include "core/value.h"

namespace Tarvik_Impl {

class Env;

// Stochastic data of env with one value per scenario (scenarioCount
// values); needs a twin. A Boolean term keeps its scenario values as
// integers 0/1.
TermWrapper* randomData(Env& env, const std::vector<long>& values);
TermWrapper* randomData(Env& env, const std::vector<double>& values);
TermWrapper* randomData(Env& env, const std::vector<bool>& values);

// The common builder of the randomData forms: values[i] is scenario i's
// value (store and twin copies), `mainValue` the environment term's value.
// Refuses, before anything is created, an environment without a twin and a
// list that does not hold one value per scenario.
TermWrapper* buildRandomData(Env& env, const std::vector<DataStructures::Value>& values,
                             const DataStructures::Value& mainValue);

// Refuses, before any sample is drawn, a number of scenarios whose values
// alone (a sample and a stored value each) memory cannot hold.
void requireRoomForScenarios(const Env& env);

}  // namespace Tarvik_Impl
