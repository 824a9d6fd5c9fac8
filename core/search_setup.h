// What the environment holds for its optimisations: the score the search
// minimises and the terms it is built from, the starting point, the
// search-parameter table and the settings of cooperating processes. The
// optimise entries (search/optimize.cpp) set it up; the evaluation interface
// reads it.
#pragma once

#include <cstdint>
#include <vector>

#include "core/parameters.h"

namespace Tarvik_Impl {

class TermWrapper;
class VariableTerm;

struct SearchSetup {
  // The term the search minimises, and the one the last prepare saw.
  TermWrapper* score = nullptr;
  TermWrapper* preparedScore = nullptr;
  TermWrapper* objective = nullptr;
  bool minimize = true;
  bool feasibilityPhase = false;
  TermWrapper* violationSum = nullptr;
  TermWrapper* objectiveScore = nullptr;
  // Objective scores and the wrappers of their target data terms.
  std::vector<TermWrapper*> scoreTerms;
  std::vector<TermWrapper*> boundTerms;
  bool noInitialPoint = true;
  // One value per variable; empty when no point was loaded.
  std::vector<double> initialPoint;
  // The variable each value of initialPoint belongs to: the search order
  // can change between the read and the next optimisation.
  std::vector<VariableTerm*> initialPointTerms;
  ParameterTable parameters;
  int parameterCount = ParameterTable::parameterCount;
  // Evaluations of the score (not of single terms).
  std::int64_t evaluations = 0;
  bool cleanSolution = false;
  int cleanCount = 0;
  int seed = 12177;
  // Set for the whole of an optimisation: its search holds the variable
  // list as it was at the start.
  bool running = false;
};

// Cooperating processes: active with a processID of 0 or more.
struct CoordinationSettings {
  int processID = -1;
  int runID = 0;
  double initialCoordinationAfter = -1.0;
  double coordinationInterval = 5.0;
  bool seedPruning = false;
};

}  // namespace Tarvik_Impl
