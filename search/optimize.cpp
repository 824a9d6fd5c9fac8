#include "search/optimize.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <memory>
#include <utility>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/binary.h"
#include "core/collection_builders.h"
#include "core/env.h"
#include "core/globals.h"
#include "core/random.h"
#include "core/stop_query.h"
#include "core/unary.h"
#include "core/variables.h"
#include "search/context.h"
#include "search/predictors.h"
#include "search/messages.h"

namespace Tarvik_Impl {

using DataStructures::Value;

namespace {

// The score a feasible point gets when its objective beats the current
// target value by the whole gap, floored so one run aims at a gain of about 66.
double targetScoreFor(double gap) {
  if (gap < epsilon) return 0.0;
  return std::max(-0.001 * penaltyCurve(gap), -0.5858);
}

bool scoreUndefined(const Env& env) {
  if (env.search.score == nullptr || env.search.score->term == nullptr) return false;
  if (env.search.score->term->current.undefined == 1) return true;
  return env.twin && !env.search.score->scenarioTerms.empty() &&
         env.search.score->scenarioTerms.front()->current.undefined == 1;
}

// The value of the variable's domain nearest to v: set_value does not test
// the range, and a search that started outside would report that point as
// its best. Continuous kinds clamp, integer kinds clamp and round, and a
// categorical takes the nearest value it still allows (the lower on a tie;
// its list is ascending). A value that is not a number (which no caller can
// set) becomes the lower bound, where a variable without a start value
// starts. A permutation position is left alone: its value is kept whole,
// with its group, where it is set.
double intoDomain(const Dialectic::Variable& r, double v) {
  using Dialectic::Variable;
  if (r.kind == Variable::PermutationPosition) return v;
  if (std::isnan(v)) v = r.lower;
  if (r.kind == Variable::Categorical && !r.values.empty()) {
    const auto above = std::lower_bound(r.values.begin(), r.values.end(), v,
                                        [](std::int64_t a, double x) { return static_cast<double>(a) < x; });
    if (above == r.values.end()) return static_cast<double>(r.values[r.values.size() - 1]);
    if (above == r.values.begin()) return static_cast<double>(*above);
    const double high = static_cast<double>(*above);
    const double low = static_cast<double>(*(above - 1));
    return high - v < v - low ? high : low;
  }
  if (!(r.lower <= r.upper)) return v;
  v = std::clamp(v, r.lower, r.upper);
  return Variable::isIntegerKind(r.kind) ? static_cast<double>(VariableTerm::roundHalfAway(v)) : v;
}

// The terms and wrappers listed for the call go on every way out of it.
struct CallObjectsGuard {
  Env& env;
  explicit CallObjectsGuard(Env& environment) : env(environment) {}
  CallObjectsGuard(const CallObjectsGuard&) = delete;
  CallObjectsGuard& operator=(const CallObjectsGuard&) = delete;
  ~CallObjectsGuard() {
    try {
      env.discardCallObjects();
    } catch (...) {
      // Out of memory while discarding: the objects stay owned by the model.
    }
  }
};

// Marks the environment as optimising for the call's whole length.
struct RunningFlag {
  bool& running;
  explicit RunningFlag(bool& flag) : running(flag) { running = true; }
  RunningFlag(const RunningFlag&) = delete;
  RunningFlag& operator=(const RunningFlag&) = delete;
  ~RunningFlag() { running = false; }
};

// Every change is passed on while it lives, however small: the values are
// then those of a fresh evaluation, not ones that may lag by up to 1e-8 per
// term (multiplied through the products above).
class EveryChangePassedOn {
 public:
  explicit EveryChangePassedOn(Env& env) : env_(env), kept_(env.forceNotify) { set(true); }
  ~EveryChangePassedOn() { set(kept_); }
  EveryChangePassedOn(const EveryChangePassedOn&) = delete;
  EveryChangePassedOn& operator=(const EveryChangePassedOn&) = delete;

 private:
  void set(bool on) {
    env_.forceNotify = on;
    if (env_.twin) env_.twin->forceNotify = on;
  }
  Env& env_;
  bool kept_;
};

// Polishing passes at most of a repair on exact values.
constexpr int repairPasses = 3;

// Everything one call creates for its search, released on every way out.
template <class Clock>
struct CallResources {
  Env& env;
  std::unique_ptr<Dialectic::Learners> learners;
  std::unique_ptr<Dialectic::SearchContext<Clock>> context;
  bool objectiveAdded = false;
  bool finished = false;

  explicit CallResources(Env& environment) : env(environment) {}
  CallResources(const CallResources&) = delete;
  CallResources& operator=(const CallResources&) = delete;
  ~CallResources() {
    if (!finished) {
      // An error ended the call: leave no score installed and no objective
      // score entry of this call behind.
      if (objectiveAdded && !env.search.scoreTerms.empty()) env.search.scoreTerms.pop_back();
      env.search.score = nullptr;
      env.search.feasibilityPhase = false;
    }
    learners.reset();
    context.reset();
  }
};

// The variables' values when a call starts, put back when it ends in an
// error: a failed search leaves the model where it was, evaluated there, and a
// start point read from a file still waiting for the next call.
struct StartPoint {
  std::vector<double> values;
  bool noInitialPoint = true;

  explicit StartPoint(const Env& env) : noInitialPoint(env.search.noInitialPoint) {
    values.reserve(env.variableTerms.size());
    for (const VariableTerm* v : env.variableTerms) values.push_back(v->current.toDouble());
  }

  // While the call's score is still installed; never throws: the call's own
  // error is the one the caller sees.
  void restore(Env& env) const noexcept {
    env.search.noInitialPoint = noInitialPoint;
    if (env.search.score == nullptr || values.size() != env.variables.size()) return;
    try {
      env.evaluate(values.data(), false, false, false);
    } catch (...) {
      // Undefined there too (after the propagation), or a callback that fails
      // again: the variables hold their start values all the same.
    }
  }
};

template <class Clock>
double optimizeWith(Env& env, const Value& boundValue, bool maximize, double limit) {
  using Context = Dialectic::SearchContext<Clock>;
  constexpr bool stepped = Clock::stepped;
  Dialectic::requireIdle(env);
  const RunningFlag running(env.search.running);
  const int n = static_cast<int>(env.variables.size());
  CallObjectsGuard callObjects(env);

  // Misuse is refused before anything changes.
  if (std::isnan(limit)) throw std::runtime_error(Dialectic::messages::limitNotANumber);
  if (env.search.objective == nullptr || env.search.objective->term == nullptr)
    throw std::runtime_error(Dialectic::messages::noObjective);
  if (env.twin) env.search.objective->firstScenarioTerm();
  if (!env.search.noInitialPoint) {
    if (env.search.initialPoint.size() != static_cast<std::size_t>(n))
      Dialectic::initialPointSize(env.search.initialPoint.size(), n);
    if (!env.initialPointInSearchOrder()) Dialectic::initialPointForOtherVariables();
  }

  if (env.coordination.processID >= 0) Dialectic::coordinationBaseDirectory();  // raises without a usable TarvikPath
  const double bound = boundValue.toDouble();

  // Reseed; with a process id the seed moves on at every optimisation.
  const int seed = env.coordination.processID < 0
                       ? env.search.seed
                       : static_cast<int>(static_cast<unsigned int>(env.search.seed) +
                                          7u * static_cast<unsigned int>(env.coordination.processID));
  env.search.seed = seed;
  if (env.twin) env.twin->search.seed = seed;
  seedGenerator(static_cast<std::uint32_t>(seed));

  const double firstCoordination =
      env.coordination.initialCoordinationAfter > 0.0
          ? env.coordination.initialCoordinationAfter
          : std::min(4.0 * env.coordination.coordinationInterval, std::round(0.05 * limit));

  const StartPoint startPoint(env);
  // The point the search starts from, inside the domain; the caller's values
  // stay in startPoint for a call that fails.
  std::vector<double> entry = env.search.noInitialPoint ? startPoint.values : env.search.initialPoint;
  bool entryMoved = false;
  for (int i = 0; i < n; ++i) {
    const double inside = intoDomain(env.variables[i]->variable, entry[i]);
    if (!(inside == entry[i])) {
      entry[i] = inside;
      entryMoved = true;
    }
  }
  env.search.minimize = !maximize;
  env.search.objectiveScore = nullptr;
  CallResources<Clock> call(env);
  try {
    static_assert(Dialectic::Learners::count == Context::predictorCount, "one learner per predictor of the search");
    call.learners = std::make_unique<Dialectic::Learners>(env.search.parameters);
    std::vector<Dialectic::Variable*> records(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) records[i] = env.variables[i] != nullptr ? &env.variables[i]->variable : nullptr;
    const double start = stepped ? 0.0 : Dialectic::cpuSeconds();
    double used = 0.0;  // steps of the finished runs (stepped)
    auto remaining = [&]() { return stepped ? limit - used : limit - (Dialectic::cpuSeconds() - start); };
    auto buildContext = [&](double coordination) {
      call.context = std::make_unique<Context>(n, records.data(), &env, env.reports.reportInterval, coordination,
                                               env.coordination.coordinationInterval, call.learners->data(),
                                               env.reports.reportNames, env.id, env.coordination.processID,
                                               env.coordination.runID, env.coordination.seedPruning);
    };
    auto installStartPoint = [&]() {
      if (!env.search.noInitialPoint || entryMoved) {
        env.evaluate(entry.data(), false, true, true);
        env.search.noInitialPoint = true;
      } else {
        env.evaluateScore(false, true, true);
      }
    };
    // Ctrl-C that surfaced in the user's code during a run or a polish ends
    // the search as a stop request does; any other error ends the call.
    auto stoppable = [&](Context& search, auto step) -> double {
      try {
        return step();
      } catch (...) {
        if (!Dialectic::takeInterruption()) throw;
      }
      return search.stopAtBest();
    };
    auto runSearch = [&](Context& search, int mode, double budget, double target) {
      return stoppable(search, [&] { return search.run(mode, budget, target); });
    };
    auto polishSearch = [&](Context& search, int passes) {
      stoppable(search, [&] {
        search.polish(passes);
        return 0.0;
      });
    };
    // The objective score measures the objective against this target.
    auto aimAt = [&](double objective) {
      TermWrapper* targetTerm = env.search.boundTerms.front();
      targetTerm->term->setValue(Value(objective));
      if (env.twin) targetTerm->firstScenarioTerm()->setValue(Value(objective));
    };
    // A KeyboardInterrupt out of a callback in an evaluation at the end of
    // the call stops the search, and the evaluation is made again: one
    // Ctrl-C never throws the search away. A third one ends the call.
    int endInterruptions = 0;
    auto retried = [&](Context& search, auto evaluation) {
      for (;;) {
        try {
          return evaluation();
        } catch (...) {
          if (endInterruptions >= 2 || !Dialectic::takeInterruption()) throw;
          ++endInterruptions;
          search.requestStop();
        }
      }
    };
    // B := point, evaluated and installed; its violation.
    auto installExactly = [&](Context& search, const double* point) {
      if (point != search.best.data()) std::copy(point, point + n, search.best.begin());
      return retried(search, [&] { return search.reinstallBest(); });
    };
    // The search saw B as feasible through values that may lag; the model's
    // own test on exact values decides. When B fails it, the call installs
    // the best point that passes among: the newest of the kept best points
    // that passes, and, unless the caller asked the search to stop, the
    // points of a short repair on exact values, where what the search sees
    // is what the test sees. The repair polishes B on the constraints alone
    // (a feasibility run when that is stuck in a corner, the kept point when
    // that fails too), moves back towards B as far as feasibility allows,
    // then runs and polishes on the score aimed at the feasible point's own
    // objective, where no infeasible point can win. Each part is bounded by a
    // twentieth of what the search took. True when the installed point passes.
    auto feasibleOnExactValues = [&](Context& search) {
      const EveryChangePassedOn exact(env);
      if (installExactly(search, search.best.data()) == 0.0) return true;
      const std::vector<double> found = search.best;
      // From here on nothing lags, whatever fed it.
      retried(search, [&] {
        env.recomputeEverything();
        return 0.0;
      });
      const double sign = maximize ? -1.0 : 1.0;
      // (sign x objective, point) of each point that passed.
      std::vector<std::pair<double, std::vector<double>>> passed;
      auto keepIfPassed = [&](double violation) {
        if (violation == 0.0) passed.emplace_back(sign * env.objectiveValue(false), search.best);
        return violation == 0.0;
      };
      // An interrupt leaves time for a few evaluations only.
      search.keepingBests = false;
      std::vector<double> keptPassed;
      for (int age = 0; age < search.keptCount() && keptPassed.empty(); ++age) {
        if (search.stopRequested && age >= 4) break;
        if (keepIfPassed(installExactly(search, search.keptPoint(age)))) keptPassed = search.best;
      }
      if (!search.stopRequested) {
        // Each run of the repair may take a twentieth of what the search took.
        const double repairBudget = 0.05 * (stepped ? used : Dialectic::cpuSeconds() - start);
        const double reportInterval = search.reportInterval;
        search.reportInterval = std::numeric_limits<double>::infinity();
        // Polishing too may take a twentieth of the search's evaluations.
        const std::int64_t evaluationsBefore = env.evaluationCount();
        const auto polishCapped = [&] {
          search.polishEvaluationCap = env.evaluationCount() + std::max<std::int64_t>(1000, evaluationsBefore / 20);
          polishSearch(search, repairPasses);
          search.polishEvaluationCap = -1;
        };
        installExactly(search, found.data());
        TermWrapper* const score = env.search.score;
        env.search.score = env.search.violationSum;
        env.search.feasibilityPhase = true;
        // Near B first, coordinate by coordinate; a corner takes the search's moves.
        polishCapped();
        bool feasibleHeld = keepIfPassed(installExactly(search, search.best.data()));
        if (!feasibleHeld && !search.stopRequested) {
          installExactly(search, found.data());
          runSearch(search, 0, repairBudget, 0.001);
          feasibleHeld = keepIfPassed(installExactly(search, search.best.data()));
        }
        env.search.score = score;
        env.search.feasibilityPhase = false;
        // A corner the feasibility run could not leave: from the kept point.
        if (!feasibleHeld && !keptPassed.empty() && !search.stopRequested)
          feasibleHeld = installExactly(search, keptPassed.data()) == 0.0;
        if (feasibleHeld && !search.stopRequested) {
          // Back from the feasible point towards B as far as feasibility
          // allows; bisection ends on the boundary, where a new evaluation
          // may read the other way: the feasible point stays the fallback.
          const std::vector<double> feasiblePoint = search.best;
          double reach = stoppable(search, [&] { return search.backTowards(found.data()); });
          if (search.stopRequested) reach = 0.0;
          bool moved = reach > 0.0 && keepIfPassed(installExactly(search, search.best.data()));
          // Short of the boundary, a little further each time.
          for (double shortBy = 1e-9; !moved && reach > 0.0 && shortBy < 0.1 && !search.stopRequested; shortBy *= 100) {
            search.pointAlong(feasiblePoint.data(), found.data(), reach * (1.0 - shortBy), search.best.data());
            moved = keepIfPassed(installExactly(search, search.best.data()));
          }
          if (!moved) installExactly(search, feasiblePoint.data());
        }
        if (feasibleHeld && !search.stopRequested) {
          const double reached = env.objectiveValue(false);
          aimAt(reached);
          runSearch(search, 1, repairBudget, targetScoreFor(std::max(maximize ? bound - reached : reached - bound, 0.0)));
          if (keepIfPassed(installExactly(search, search.best.data())) && !search.stopRequested) {
            aimAt(env.objectiveValue(false));
            polishCapped();
            keepIfPassed(installExactly(search, search.best.data()));
          }
        }
        search.reportInterval = reportInterval;
      }
      // A point that passed may read the other way when evaluated from
      // elsewhere (rounding in long sums): the next best is then taken.
      std::stable_sort(passed.begin(), passed.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      for (const auto& candidate : passed)
        if (installExactly(search, candidate.second.data()) == 0.0) return true;
      return false;
    };
    auto boundedOrTimeout = [&](double objective) {
      const bool reached = maximize ? objective >= bound : bound >= objective;
      env.status = reached ? Tarvik::bounded : Tarvik::timeout;
    };

    double objective = 0.0;
    if (env.posted.constraints.empty()) {
      env.search.feasibilityPhase = false;
      env.search.violationSum = nullptr;
      auto* wrapper = new TermWrapper(&env);
      if (maximize) {
        env.addCallTerms(wrapper);
        wrapper->term = new Unary(&env, Unary::Negation, env.search.objective->term);
        if (env.twin)
          wrapper->scenarioTerms.push_back(
              new Unary(env.twin.get(), Unary::Negation, env.search.objective->firstScenarioTerm()));
      } else {
        env.addCallWrapper(wrapper);
        wrapper->term = env.search.objective->term;
        wrapper->scenarioTerms = env.search.objective->scenarioTerms;
      }
      if (env.twin) env.registerWrapper(wrapper);
      env.search.score = wrapper;
      env.search.objectiveScore = wrapper;
      env.prepare();

      buildContext(std::trunc(firstCoordination));
      Context& search = *call.context;
      installStartPoint();
      if (n == 0) {
        objective = env.objectiveValue(false);
        env.status = Tarvik::optimal;
      } else {
        env.objectiveValue(false);
        runSearch(search, 0, remaining(), maximize ? -bound : bound);
        if (env.search.cleanSolution) polishSearch(search, env.search.cleanCount);
        objective = env.objectiveValue(false);
        boundedOrTimeout(objective);
      }
    } else {
      env.search.violationSum = env.makeViolationSum();
      env.addCallTerms(env.search.violationSum);
      env.search.score = env.search.violationSum;
      env.search.feasibilityPhase = true;
      env.prepare();

      buildContext(firstCoordination);
      Context& search = *call.context;
      if (n == 0) {
        // Nothing to search: the one evaluation is the check, on exact values.
        const EveryChangePassedOn exact(env);
        env.recomputeEverything();
        installStartPoint();
      } else {
        installStartPoint();
      }
      objective = env.objectiveValue(false);
      const double violation = env.search.score->term->current.toDouble();
      if (n == 0) {
        env.status = violation < 0.001 ? Tarvik::optimal : Tarvik::infeasibleProblem;
      } else {
        bool feasible = true;
        if (violation >= 0.001) {
          const double s = runSearch(search, 0, remaining(), 0.001);
          if (stepped) used = search.stepCount();
          objective = env.objectiveValue(false);
          feasible = s < 0.001;
        }
        if (!feasible) {
          env.status = Tarvik::infeasibleSolution;
        } else {
          env.search.feasibilityPhase = false;
          env.search.scoreTerms.clear();
          env.search.boundTerms.clear();
          if (maximize)
            env.addMaximizationObjective(env.search.objective, Value(objective));
          else
            env.addMinimizationObjective(env.search.objective, Value(objective));
          call.objectiveAdded = true;
          env.addCallTerms(env.search.scoreTerms.back());
          env.addCallTerms(env.search.boundTerms.back());
          env.search.objectiveScore = env.search.scoreTerms.front();
          env.search.score = makeSum(&env, {env.search.objectiveScore, env.search.violationSum});
          env.addCallTerms(env.search.score);
          env.prepare();
          search.keepingBests = true;

          for (;;) {
            if (search.stopRequested || search.stalled) break;
            if (stepped ? used >= limit : Dialectic::cpuSeconds() - start >= limit) break;
            if (maximize ? objective + 1e-7 >= bound : bound + 1e-7 >= objective) break;
            const double gap = std::max(maximize ? bound - objective : objective - bound, 0.0);
            const double target = targetScoreFor(gap);
            double s;
            if constexpr (stepped) {
              search.reportTimeOffset = used;
              s = runSearch(search, 1, limit - used, target);
              used += search.stepCount();
            } else {
              const double now = Dialectic::cpuSeconds();
              search.reportTimeOffset = now - start;
              s = runSearch(search, 1, limit - (now - start), target);
            }
            objective = env.objectiveValue(false);
            if (s < 0.0) {
              // The target follows the objective reached.
              aimAt(objective);
            }
          }
          if (env.search.cleanSolution) polishSearch(search, env.search.cleanCount);
          const bool feasibleAtTheEnd = feasibleOnExactValues(search);
          objective = env.objectiveValue(false);
          if (feasibleAtTheEnd)
            boundedOrTimeout(objective);
          else
            env.status = Tarvik::infeasibleSolution;
          env.freezeTerm(env.search.violationSum);
        }
      }
    }

    if (env.twin && env.scenarios.scenarioCount > env.scenarios.windowSize) env.evaluateScore(false, true, true);
    if (call.objectiveAdded && !env.search.scoreTerms.empty()) env.search.scoreTerms.pop_back();
    call.finished = true;
    call.learners.reset();
    call.context.reset();
    env.search.score = nullptr;
    env.search.feasibilityPhase = false;
    const std::vector<std::string> names = env.infeasibleConstraintNames();
    if (!names.empty()) {
      std::cout << Dialectic::messages::infeasibleConstraints << std::flush;
      for (const std::string& name : names) std::cout << name << "\n" << std::flush;
    }
    return objective;
  } catch (const std::runtime_error&) {
    // The score is the objective (or holds it): an undefined score ends the
    // call as a malformed model, whichever evaluation met it first.
    if (scoreUndefined(env)) env.status = Tarvik::malformed;
    startPoint.restore(env);
    throw;
  } catch (...) {
    startPoint.restore(env);
    throw;
  }
}

}  // namespace

}  // namespace Tarvik_Impl

namespace Dialectic {

void requireIdle(const Tarvik_Impl::Env& env) {
  const Tarvik_Impl::Env& main = env.parentEnv != nullptr ? *env.parentEnv : env;
  if (main.search.running || main.userCallDepth > 0) throw std::runtime_error(messages::optimizationInProgress);
}

double optimize(Tarvik_Impl::Env& env, const DataStructures::Value& bound, bool maximize, double limit) {
  return Tarvik_Impl::optimizeWith<CpuClock>(env, bound, maximize, limit);
}

double optimizeDet(Tarvik_Impl::Env& env, const DataStructures::Value& bound, bool maximize, double limit) {
  return Tarvik_Impl::optimizeWith<StepClock>(env, bound, maximize, limit);
}

}  // namespace Dialectic
