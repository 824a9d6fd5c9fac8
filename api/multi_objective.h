// Optimising several objectives at once. Each objective is measured on a
// scale where 0 is its 'fair' level and 1 its 'excellent' level; the
// measures pass through a fixed piecewise score, and the search maximises
// one combined target built from the scores and the weakest measure, made of
// ordinary terms of the environment. All objectives excellent gives 1000.
#pragma once

#include <vector>

#include "api/handles.h"

namespace Tarvik_Impl {
class TermWrapper;
}

namespace Tarvik {

// The terms of one combined target: target = 500 x (scores + weakest).
struct MultiObjectiveTarget {
  // The weighted sum of the per-objective scores.
  Tarvik_Impl::TermWrapper* scores = nullptr;
  // The smallest (weighted) measure.
  Tarvik_Impl::TermWrapper* weakest = nullptr;
  Tarvik_Impl::TermWrapper* target = nullptr;
  // The terms built directly over the objectives: detaching them cuts the
  // whole construction off from the model.
  std::vector<Tarvik_Impl::TermWrapper*> entries;
};

// What one multi-objective call is given. Without factors every objective
// weighs 1/n; with them objective i weighs factor_i / (sum of the factors).
struct MultiObjectiveRequest {
  std::vector<Term> objectives;
  std::vector<double> fair;
  std::vector<double> excellent;
  std::vector<bool> directionMax;
  // Null for the unweighted form.
  const std::vector<double>* factors = nullptr;
};

// Checks every argument, then (weighted form) evaluates the model and builds
// the combined target in the environment. A refused call builds nothing.
MultiObjectiveTarget buildMultiObjectiveTarget(Env& env, const MultiObjectiveRequest& request, const char* where);

// Builds the target, makes it the environment's objective and maximises it
// towards 1000 with the time-limited (or, with stepLimited, the step-limited)
// search; afterwards the scores and the weakest measure keep their final
// values, and the construction no longer follows the objectives, so that
// later moves and calls do not pay for it. Returns the target's final value.
double multiObjective(Env& env, const MultiObjectiveRequest& request, double limit, bool stepLimited,
                      const char* where);

}  // namespace Tarvik
