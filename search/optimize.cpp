#include "search/optimize.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <memory>
#include <utility>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/collection_builders.h"
#include "core/env.h"
#include "core/globals.h"
#include "core/random.h"
#include "core/stop_query.h"
#include "core/unary.h"
#include "core/variables.h"
#include "search/constrained_end.h"
#include "search/context.h"
#include "search/predictors.h"
#include "search/messages.h"

namespace Tarvik_Impl {

using DataStructures::Value;

namespace {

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

// One optimisation call: its checks, its phases and their shared state.
template <class Clock>
class OptimizeCall {
 public:
  using Context = Dialectic::SearchContext<Clock>;
  static constexpr bool stepped = Clock::stepped;

  OptimizeCall(Env& env, bool maximize, double limit)
      : env_(env), n_(static_cast<int>(env.variables.size())), maximize_(maximize), limit_(limit) {}

  double run(const Value& boundValue) {
    Dialectic::requireIdle(env_);
    const RunningFlag running(env_.search.running);
    CallObjectsGuard callObjects(env_);
    bound_ = boundValue.toDouble();
    refuseMisuse();
    reseed();
    const StartPoint startPoint(env_);
    enterDomain(startPoint);
    env_.search.minimize = !maximize_;
    env_.search.objectiveScore = nullptr;
    CallResources<Clock> call(env_);
    call_ = &call;
    try {
      static_assert(Dialectic::Learners::count == Context::predictorCount, "one learner per predictor of the search");
      call.learners = std::make_unique<Dialectic::Learners>(env_.search.parameters);
      records_.resize(static_cast<std::size_t>(n_));
      for (int i = 0; i < n_; ++i)
        records_[i] = env_.variables[i] != nullptr ? &env_.variables[i]->variable : nullptr;
      start_ = stepped ? 0.0 : Dialectic::cpuSeconds();
      startEvaluations_ = env_.evaluationCount();
      const double objective = env_.posted.constraints.empty() ? unconstrained() : constrained();
      return finish(call, objective);
    } catch (const std::runtime_error&) {
      // The score is the objective (or holds it): an undefined score ends the
      // call as a malformed model, whichever evaluation met it first.
      if (scoreUndefined(env_)) env_.status = Tarvik::malformed;
      startPoint.restore(env_);
      throw;
    } catch (...) {
      startPoint.restore(env_);
      throw;
    }
  }

 private:
  Env& env_;
  const int n_;
  const bool maximize_;
  const double limit_;
  double bound_ = 0.0;
  double firstCoordination_ = 0.0;
  // The point the search starts from, inside the domain.
  std::vector<double> entry_;
  bool entryMoved_ = false;
  std::vector<Dialectic::Variable*> records_;
  CallResources<Clock>* call_ = nullptr;
  // CPU seconds at the search's start (timed); steps of the finished runs (stepped).
  double start_ = 0.0;
  double used_ = 0.0;
  std::int64_t startEvaluations_ = 0;

  // Misuse is refused before anything changes.
  void refuseMisuse() {
    if (std::isnan(limit_)) throw std::runtime_error(Dialectic::messages::limitNotANumber);
    if (std::isnan(bound_)) throw std::runtime_error(Dialectic::messages::boundNotANumber);
    if (env_.search.objective == nullptr || env_.search.objective->term == nullptr)
      throw std::runtime_error(Dialectic::messages::noObjective);
    if (env_.twin) env_.search.objective->firstScenarioTerm();
    if (!env_.search.noInitialPoint) {
      if (env_.search.initialPoint.size() != static_cast<std::size_t>(n_))
        Dialectic::initialPointSize(env_.search.initialPoint.size(), n_);
      if (!env_.initialPointInSearchOrder()) Dialectic::initialPointForOtherVariables();
    }
    if (env_.coordination.processID >= 0) Dialectic::coordinationBaseDirectory();  // raises without a usable TarvikPath
  }

  // Reseed; with a process id the seed moves on at every optimisation.
  void reseed() {
    const int seed = env_.coordination.processID < 0
                         ? env_.search.seed
                         : static_cast<int>(static_cast<unsigned int>(env_.search.seed) +
                                            7u * static_cast<unsigned int>(env_.coordination.processID));
    env_.search.seed = seed;
    if (env_.twin) env_.twin->search.seed = seed;
    seedGenerator(static_cast<std::uint32_t>(seed));
    firstCoordination_ = env_.coordination.initialCoordinationAfter > 0.0
                             ? env_.coordination.initialCoordinationAfter
                             : std::min(4.0 * env_.coordination.coordinationInterval, std::round(0.05 * limit_));
  }

  // The caller's values stay in the start point for a call that fails.
  void enterDomain(const StartPoint& startPoint) {
    entry_ = env_.search.noInitialPoint ? startPoint.values : env_.search.initialPoint;
    for (int i = 0; i < n_; ++i) {
      const double inside = intoDomain(env_.variables[i]->variable, entry_[i]);
      if (!(inside == entry_[i])) {
        entry_[i] = inside;
        entryMoved_ = true;
      }
    }
  }

  double remaining() const { return stepped ? limit_ - used_ : limit_ - (Dialectic::cpuSeconds() - start_); }

  Context& buildContext(double coordination) {
    call_->context = std::make_unique<Context>(
        n_, records_.data(), &env_, env_.reports.reportInterval, coordination, env_.coordination.coordinationInterval,
        call_->learners->data(), env_.reports.reportNames, env_.id, env_.coordination.processID,
        env_.coordination.runID, env_.coordination.seedPruning);
    return *call_->context;
  }

  void installStartPoint() {
    if (!env_.search.noInitialPoint || entryMoved_) {
      env_.evaluate(entry_.data(), false, true, true);
      env_.search.noInitialPoint = true;
    } else {
      env_.evaluateScore(false, true, true);
    }
  }

  void boundedOrTimeout(double objective) {
    const bool reached = maximize_ ? objective >= bound_ : bound_ >= objective;
    env_.status = reached ? Tarvik::bounded : Tarvik::timeout;
  }

  // Without constraints the score is the objective (negated when maximising).
  double unconstrained() {
    env_.search.feasibilityPhase = false;
    env_.search.violationSum = nullptr;
    auto* wrapper = new TermWrapper(&env_);
    if (maximize_) {
      env_.addCallTerms(wrapper);
      wrapper->term = new Unary(&env_, Unary::Negation, env_.search.objective->term);
      if (env_.twin)
        wrapper->scenarioTerms.push_back(
            new Unary(env_.twin.get(), Unary::Negation, env_.search.objective->firstScenarioTerm()));
    } else {
      env_.addCallWrapper(wrapper);
      wrapper->term = env_.search.objective->term;
      wrapper->scenarioTerms = env_.search.objective->scenarioTerms;
    }
    if (env_.twin) env_.registerWrapper(wrapper);
    env_.search.score = wrapper;
    env_.search.objectiveScore = wrapper;
    env_.prepare();

    Context& search = buildContext(std::trunc(firstCoordination_));
    installStartPoint();
    if (n_ == 0) {
      const double objective = env_.objectiveValue(false);
      env_.status = Tarvik::optimal;
      return objective;
    }
    env_.objectiveValue(false);
    Dialectic::runStoppable(search, 0, remaining(), maximize_ ? -bound_ : bound_);
    if (env_.search.cleanSolution) Dialectic::polishStoppable(search, env_.search.cleanCount);
    const double objective = env_.objectiveValue(false);
    boundedOrTimeout(objective);
    return objective;
  }

  // The violation first, then the objective with the violation beside it.
  double constrained() {
    env_.search.violationSum = env_.makeViolationSum();
    env_.addCallTerms(env_.search.violationSum);
    env_.search.score = env_.search.violationSum;
    env_.search.feasibilityPhase = true;
    env_.prepare();

    Context& search = buildContext(firstCoordination_);
    if (n_ == 0) {
      // Nothing to search: the one evaluation is the check, on exact values.
      const Dialectic::EveryChangePassedOn exact(env_);
      env_.recomputeEverything();
      installStartPoint();
    } else {
      installStartPoint();
    }
    double objective = env_.objectiveValue(false);
    const double violation = env_.search.score->term->current.toDouble();
    if (n_ == 0) {
      env_.status = violation < 0.001 ? Tarvik::optimal : Tarvik::infeasibleProblem;
      return objective;
    }
    if (violation >= 0.001) {
      const double s = Dialectic::runStoppable(search, 0, remaining(), 0.001);
      if (stepped) used_ = search.stepCount();
      objective = env_.objectiveValue(false);
      if (!(s < 0.001)) {
        // The phase judged numbers that may lag (changes not passed on): its
        // best point is judged again on exact values before giving up.
        env_.passOnUnannounced();
        if (env_.exactViolation(search.best.data()) != 0.0) {
          env_.status = Tarvik::infeasibleSolution;
          return objective;
        }
        objective = env_.objectiveValue(false);
      }
    }
    return objectivePhase(search, objective);
  }

  // Runs against a target that follows the objective reached, then the end
  // of a constrained call.
  double objectivePhase(Context& search, double objective) {
    env_.search.feasibilityPhase = false;
    env_.search.scoreTerms.clear();
    env_.search.boundTerms.clear();
    if (maximize_)
      env_.addMaximizationObjective(env_.search.objective, Value(objective));
    else
      env_.addMinimizationObjective(env_.search.objective, Value(objective));
    call_->objectiveAdded = true;
    env_.addCallTerms(env_.search.scoreTerms.back());
    env_.addCallTerms(env_.search.boundTerms.back());
    env_.search.objectiveScore = env_.search.scoreTerms.front();
    env_.search.score = makeSum(&env_, {env_.search.objectiveScore, env_.search.violationSum});
    env_.addCallTerms(env_.search.score);
    env_.prepare();
    search.keepingBests = true;

    for (;;) {
      if (search.stopRequested || search.stalled) break;
      if (stepped ? used_ >= limit_ : Dialectic::cpuSeconds() - start_ >= limit_) break;
      if (maximize_ ? objective + 1e-7 >= bound_ : bound_ + 1e-7 >= objective) break;
      const double gap = std::max(maximize_ ? bound_ - objective : objective - bound_, 0.0);
      const double target = Dialectic::targetScoreFor(gap);
      double s;
      if constexpr (stepped) {
        search.reportTimeOffset = used_;
        s = Dialectic::runStoppable(search, 1, limit_ - used_, target);
        used_ += search.stepCount();
      } else {
        const double now = Dialectic::cpuSeconds();
        search.reportTimeOffset = now - start_;
        s = Dialectic::runStoppable(search, 1, limit_ - (now - start_), target);
      }
      objective = env_.objectiveValue(false);
      // The target follows the objective reached.
      if (s < 0.0) Dialectic::aimAt(env_, objective);
    }
    if (env_.search.cleanSolution) Dialectic::polishStoppable(search, env_.search.cleanCount);
    Dialectic::ConstrainedEnd<Clock> end(env_, search, maximize_, bound_, start_, used_, startEvaluations_);
    const bool feasibleAtTheEnd = end.run();
    objective = env_.objectiveValue(false);
    if (feasibleAtTheEnd)
      boundedOrTimeout(objective);
    else
      env_.status = Tarvik::infeasibleSolution;
    env_.freezeTerm(env_.search.violationSum);
    return objective;
  }

  double finish(CallResources<Clock>& call, double objective) {
    if (env_.twin && env_.scenarios.scenarioCount > env_.scenarios.windowSize) env_.evaluateScore(false, true, true);
    if (call.objectiveAdded && !env_.search.scoreTerms.empty()) env_.search.scoreTerms.pop_back();
    call.finished = true;
    call.learners.reset();
    call.context.reset();
    env_.search.score = nullptr;
    env_.search.feasibilityPhase = false;
    const std::vector<std::string> names = env_.infeasibleConstraintNames();
    if (!names.empty()) {
      std::cout << Dialectic::messages::infeasibleConstraints << std::flush;
      for (const std::string& name : names) std::cout << name << "\n" << std::flush;
    }
    return objective;
  }
};

template <class Clock>
double optimizeWith(Env& env, const Value& boundValue, bool maximize, double limit) {
  return OptimizeCall<Clock>(env, maximize, limit).run(boundValue);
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
