// The search context: everything one optimisation's search works on. The
// driver and the moves are its members. The CPU-second and the step-counted
// search are one class template over a clock policy, so the two cannot drift
// apart; they differ only where `stepped` is tested.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/containers.h"
#include "core/eval.h"
#include "core/parameters.h"
#include "core/random.h"
#include "core/variables.h"
#include "search/coordination.h"
#include "search/predictors.h"
#include "search/stop_request.h"

namespace Dialectic {

// Predictor k serves block k of the parameter table.
using Block = Tarvik_Impl::ParameterTable::Block;

// Process CPU seconds (CLOCK_PROCESS_CPUTIME_ID).
double cpuSeconds();

// The first index from i on where the point differs from `held` in its bits
// or is not finite (such a value is set again); n when there is none.
int nextToSet(const double* point, const double* held, int i, int n);

// The counters c1 .. c10 behind the learning features: feature fk is counter
// ck over a projected total. Every run starts them at 0.
enum class Counter : int {
  returnsToBest = 1,
  newBests,
  // Trial evaluations the moves count as steps: the stepped clock.
  moves,
  // Completed sweeps and line searches of the driver.
  sweepUnits,
  sweepUnitsSinceReturn,
  sweepUnitsSinceImprovingWalk,
  sweepUnitsSinceNewBest,
  movesSinceNewBest,
  movesSinceReturn,
  movesSinceImprovingWalk,
};

// Clock policies. The timed clock is CPU seconds since the run's start; the
// stepped clock is the run's move count (Counter::moves).
struct CpuClock {
  static constexpr bool stepped = false;
};
struct StepClock {
  static constexpr bool stepped = true;
};

template <class Clock>
class SearchContext {
 public:
  static constexpr bool stepped = Clock::stepped;
  static constexpr int predictorCount = 15;
  static constexpr int featureCount = MovePredictor::featureCount;
  static constexpr int counterCount = 10;

  // The learners must be 15 live predictors; their features are bound to
  // this context, which therefore never moves. variables: n record pointers.
  SearchContext(int n, Variable* const* variables, Eval* env, double reportInterval, double firstCoordination,
                double coordinationInterval, MovePredictor* const* learners,
                const std::vector<std::string>& reportNames, int environmentId, int processID, int runID,
                bool pruneSeeds);
  SearchContext(const SearchContext&) = delete;
  SearchContext& operator=(const SearchContext&) = delete;

  // ---- Model and points ----
  int n;
  // Not owned; entry i is the domain of search variable i.
  std::vector<Variable*> variables;
  // Not owned.
  Eval* env;
  // current C, candidate K, best B, working point W; n values each.
  std::vector<double> current;
  std::vector<double> candidate;
  std::vector<double> best;
  std::vector<double> work;
  // Per permutation group: its size, position -> item, item -> position.
  std::vector<int> groupSizes;
  std::vector<std::vector<int>> groupPositions;
  std::vector<std::vector<int>> groupInverse;

  // ---- Scores ----
  // Window values (full = true) of C, K and B.
  double currentScore = 0.0;
  double currentObjective = 0.0;
  double candidateScore = -999.0;
  double candidateObjective = 0.0;
  double bestScore = 0.0;
  double bestObjective = 0.0;
  double bestViolation = 0.0;
  // Complete values (full = false) of B: the stop test, progress lines and
  // the exchange read these.
  double bestCompleteScore = 0.0;
  double bestCompleteObjective = 0.0;
  double bestCompleteViolation = 0.0;
  // Score of the most recent evaluation made by a move.
  double lastScore = 0.0;
  // The best point has been published since it last changed.
  bool bestPublished = false;

  // ---- Budget, clock, predictors, learning features ----
  double budget = 0.0;
  double targetScore = 0.0;
  // CPU seconds at the run's start (timed); 0 in the stepped context.
  double startTime = 0.0;
  // Added to the clock in progress lines.
  double reportTimeOffset = 0.0;
  // Not owned; block order.
  std::array<MovePredictor*, predictorCount> learners;
  // Projected numbers of moves, sweep units and returns to the best point.
  double moveNormaliser = 1.0;
  double sweepNormaliser = 1.0;
  double returnNormaliser = 1.0;
  // f0 .. f10; the predictors read them by address. f0 is the share of the
  // budget used, fk (k >= 1) follows counter ck.
  double features[featureCount] = {};
  // c1 .. c10 at counters[0 .. 9].
  double counters[counterCount] = {};
  bool improvedSinceSweep = false;
  // Evaluations since the last periodic check, shared by every move.
  std::int64_t evaluationCounter = 0;
  // The caller asked the search to stop (see search/stop_request.h); the
  // budget then reads as spent, so every move and run ends as at a budget end.
  bool stopRequested = false;
  // A stepped run ended because its moves stopped counting steps: another run
  // would stall the same way.
  bool stalled = false;
  // C, K, B and W hold points of the domain (set at the first start-up).
  bool pointsHeld = false;
  // While set, every best point that reads feasible is kept (see keptPoint).
  bool keepingBests = false;
  StopPoller stopPoller;

  // ---- Reports ----
  double reportInterval;
  double lastReportTime = 0.0;
  // Report terms' values at the best point.
  std::vector<double> reportValues;
  std::vector<std::string> reportNames;

  // ---- Coordination state ----
  double firstCoordination;
  double coordinationInterval;
  double stepRestartInterval = 1000.0;
  double exchangeInterval;
  double stepExchangeInterval = 20000.0;
  // From this clock value on a restart may adopt a peer's record.
  double restartImportTime;
  bool exchanged = false;
  std::int64_t recordSequence = 0;
  int searchNumber;
  int environmentId;
  int processID;
  int runID;
  bool pruneSeeds;
  // Exchange paths and adopted records; filled by the coordination set-up.
  std::string outPath;
  std::string inPath;
  std::string runDirectory;
  std::string baseDirectory;
  DataStructures::OffsetArray<int> adoptedRecords{1000};
  int adoptedCount = 0;
  // Process 1's prune and aggregator of the running driver call.
  SiblingTools siblingTools;

  // ---- Scratch of the moves, sized n once per context (no allocation per move) ----
  DataStructures::IndexSet walkSet;
  std::array<DataStructures::IndexSet, 4> polishSets;
  std::array<std::vector<int>, 2> stepVariables;
  std::array<std::vector<double>, 2> stepValues;
  std::vector<double> direction;
  std::vector<double> lineBest;
  // Reserved n; may grow.
  std::vector<int> partners;

  // ---- Clock and learning features ----
  // CPU seconds since startTime, or the move count.
  double elapsed() const;
  double& counter(Counter k) { return counters[static_cast<int>(k) - 1]; }
  double counter(Counter k) const { return counters[static_cast<int>(k) - 1]; }
  double& feature(Counter k) { return features[static_cast<int>(k)]; }
  double stepCount() const { return counter(Counter::moves); }
  // f0 .. f4 and the normalisers.
  void updateFeatures();
  // A move: the move counters grow and their features follow (0 while the
  // move normaliser is 1 or less).
  void countMove();
  // A sweep unit: sweepUnits grows, updateFeatures, then the other sweep-unit
  // counters grow and their features follow (0 while the sweep normaliser is
  // 1 or less).
  void countSweepUnit();
  // After a new best: the counters since the last new best and their
  // features := 0, newBests grows, updateFeatures.
  void newBestFeatures();
  // Clears bestPublished, then newBestFeatures.
  void noteNewBest() {
    bestPublished = false;
    newBestFeatures();
  }
  // After a return to the best point: the counters since the last return and
  // their features := 0, returnsToBest grows, updateFeatures.
  void noteReturnToBest();
  // After an improving sweep or line search: the counters since the last
  // improving walk and their features := 0.
  void noteImprovingWalk();
  // Every counter and feature 0.
  void clearLearning();

  // ---- Predictors and gates ----
  double percentage(Block k) const { return learners[static_cast<int>(k)]->predict(); }
  // Draws u in [low, 10000]; true when 100 x predictor k's percentage > u.
  bool gate(Block k, int low) {
    const int u = Tarvik_Impl::uniformInt(low, 10000);
    return 100.0 * percentage(k) > u;
  }

  // ---- Evaluation (search flags: check = false, includeMain = false) ----
  // A whole point. Without a twin and without permutation groups it is
  // served by the incremental path: the variables that differ from the
  // point the environment was last given are set in index order, as a whole
  // point sets them, the last of them by an incremental evaluation. The
  // score, the evaluation count and every term value are those of the whole
  // point; only variables that keep their value are not visited.
  double evaluatePoint(const double* point, bool full);
  double evaluateWholePoint(const double* point, bool full);
  // evaluatePoint for the point of the last whole-point evaluation, which
  // the caller has not changed since: when the environment holds it exactly,
  // only the evaluation is made again.
  double evaluatePointAgain(const double* point, bool full);
  // Resets j to vj (none when j < 0), sets i to vi, evaluates the window.
  double evaluateMove(int i, int j, double vi, double vj) {
    const bool known = heldKnown;
    heldKnown = false;
    lastWholePoint = nullptr;
    const double s = env->evaluateChange(i, j, true, false, false, vi, vj);
    if (known) {
      if (j >= 0 && j != i) held[j] = vj;
      held[i] = vi;
      heldKnown = true;
    }
    if (stopPoller.due()) pollStop();
    return s;
  }
  // Asks the caller's stop query; a stop makes the budget read as spent.
  void pollStop();
  // As when the caller's stop query says stop.
  void requestStop() {
    stopRequested = true;
    budget = -std::numeric_limits<double>::infinity();
  }
  // Sets variable i without evaluating.
  void setVariable(int i, double value) {
    const bool known = heldKnown;
    heldKnown = false;
    lastWholePoint = nullptr;
    env->setVariable(i, value);
    if (known) {
      held[i] = value;
      heldKnown = true;
    }
  }
  // What the environment was last given, per variable, while heldKnown.
  // Forgotten at the start of a polish, and of a run unless the environment
  // reports that only this search changed its variables since the last
  // start-up: anything else done to it is overwritten by a whole point.
  std::vector<double> held;
  bool heldKnown = false;
  // The point of the last whole-point evaluation served by change, while the
  // environment holds exactly it and it has no value that is not finite
  // (such a value is set again at every whole point).
  const double* lastWholePoint = nullptr;
  // No twin and no permutation groups: evaluatePoint may use `held`.
  bool pointsByChange = false;
  // The pending trial of a move: the environment holds `work` except that
  // variable `pending` holds a trial value, undone by resetting it to `undo`.
  // pending -1: the environment may differ from `work` (evaluate in full);
  // -2: it holds `work` exactly.
  struct Trial {
    int pending = -1;
    double undo = 0.0;
  };
  // Tries variable v at x (a permutation position: item x, exchanged with
  // the position holding it in groupInverse) against `work`; then
  // trial.pending = v and trial.undo = work[v]. Leaves lastScore alone.
  double tryValue(int v, double x, Trial& trial);
  // A stop was requested, or (timed) the stop poller's latest clock reading
  // lies past the budget. Never true while the run keeps to its budget, so
  // moves may end a run of trials on it without changing the draws of such a
  // run; it costs no clock reading of its own.
  bool overrun() const {
    if (stopRequested) return true;
    if constexpr (stepped)
      return false;
    else
      return stopPoller.lastReading() - startTime >= budget;
  }
  // Adds one to evaluationCounter; true at every 100th (time for the
  // periodic check, which resets the counter), and at once after a stop or
  // once the budget is seen spent.
  bool countEvaluation() { return ++evaluationCounter % 100 == 0 || overrun(); }
  bool reportDue(double clock) const { return clock >= lastReportTime + reportInterval; }
  bool targetReached() const { return bestCompleteScore <= targetScore; }
  // A move's check after each of its evaluations: countEvaluation, and when
  // it is time, true when the budget is spent or `score` (the move's) reached
  // the target. Otherwise a due progress line is printed, after offerBest()
  // has had the chance to record the move's point as the new best, and the
  // count starts again.
  template <class OfferBest>
  bool periodicCheck(double score, OfferBest offerBest) {
    if (!countEvaluation()) return false;
    const double e = elapsed();
    if (e >= budget || score <= targetScore) return true;
    if (reportDue(e)) {
      offerBest();
      reportProgress(e);
      lastReportTime = e;
    }
    evaluationCounter = 0;
    return false;
  }

  // Permutation position v takes `item` from the position that holds it: the
  // group's position and inverse arrays follow, and so does each point given
  // (an array over all variables). Returns the variable that held the item.
  int exchangeItem(int v, int item, double* point, double* second = nullptr) {
    const Variable& r = *variables[v];
    int* pos = groupPositions[r.group].data();
    int* inv = groupInverse[r.group].data();
    const int p = r.position;
    const int q = inv[item];
    const int holder = v - p + q;
    std::swap(inv[item], inv[pos[p]]);
    std::swap(pos[p], pos[q]);
    std::swap(point[v], point[holder]);
    if (second != nullptr) std::swap(second[v], second[holder]);
    return holder;
  }

  // ---- Best-point bookkeeping ----
  // Offer C (K) as the new best; the window values of the point land in
  // currentScore/currentObjective (candidateScore/candidateObjective)
  // whether or not it is taken. Callers make the new-best feature update.
  void recordBest();
  void recordBestCandidate();
  // The same for any point; applyRemovals as recordBest does.
  void offerBest(const double* point, double& windowScore, double& windowObjective, bool applyRemovals);
  // When B is worse than C: recordBest, then the new-best update unless the
  // target is reached. True when the target exit is due.
  bool recordIfBetter();
  // The newest best points that read feasible, kept while keepingBests: the
  // values read may lag, so the end of a constrained call checks them on
  // exact values, newest first. keptPoint(0) is the newest; nullptr past the
  // last kept. A ring of a few points, fewer for a large model.
  const double* keptPoint(int age) const;
  int keptCount() const { return keptSize_; }
  // Keeps the new best point when keepingBests and it reads feasible; at a
  // bounded rate it is also checked on exact values (see verifiedPoint).
  void keepBest(const double* point, double completeViolation);
  // The newest kept point that passed the model's test on exact values, so
  // that a search stopped at any moment has a feasible point at hand; empty
  // until one has. A check passes on what lags, which changes the values
  // the search goes on from and costs a pass over the model's terms, so at
  // most one is made per 64 n evaluations (at least 128).
  std::vector<double> verifiedPoint;
  // Members of kinds 1, 2, 3: rounded half away from zero, clamped to the domain.
  void roundToDomain(const DataStructures::IndexSet& members, double* point) const;

  // ---- Progress and exchanges ----
  // "At time ..." / "At step ..." for clock value t, then the report block.
  void reportProgress(double t);
  // Reschedules restartImportTime, raises `exchanged`; adopts a peer's
  // record into point/score (returns true) only in a coordinated process.
  bool exchangeSolutions(double* point, double* score, bool requireBetter, bool skipAdopted);
  // Clock units between the driver's exchanges.
  double exchangeSpacing() const { return stepped ? stepExchangeInterval : exchangeInterval; }

  // ---- Driver (search/driver.cpp) ----
  // One search run: mode 0 (feasibility phase, unconstrained run) or 1
  // (objective phase). Returns bestCompleteScore with B installed.
  double run(int mode, double budget, double targetScore);
  // The run's start-up evaluation: C, K, B, W := the environment's variable
  // values; complete and window scores of that point for C, K and B.
  void startupEvaluation();
  // After a run or a polish that a stop request met inside an evaluation
  // (Ctrl-C raised in the user's code): the failed trial is dropped, the
  // search stops, the progress the running move left in C or K is offered as
  // the best, and B is evaluated again and installed, as at a budget end.
  // Returns bestCompleteScore, as run() does.
  double stopAtBest();
  // B evaluated again and installed, by change when `held` is known; returns
  // its complete violation, as constraintViolation reads it. Before any run,
  // B is the point the environment holds.
  double reinstallBest();
  // B, feasible, moves along the segment towards `from`, which is not, to
  // the last point of it found feasible by at most `steps` bisection steps;
  // returns that point's place t on the segment (0 is B, 1 is `from`).
  double backTowards(const double* from, int steps);
  // The point at t on the segment from origin to `to` into out: continuous
  // values and ordinals move along it, the other kinds keep origin's values.
  void pointAlong(const double* origin, const double* to, double t, double* out) const;

  // ---- Moves (search/moves_*.cpp; contract in search/moves.h) ----
  void restart(bool importFromPeers, double lowPercentage, double highPercentage);
  int sweep();
  void improve(int resolution, bool fromRestart, double percentage);
  void pairDescent(const double* guide, double percentage);
  void polish(int passes);
  // Set, polishing starts from what the environment holds by change, as a
  // run does, instead of from a whole point.
  bool polishKeepsHeld = false;
  // Polishing stops at the next variable once the environment has made
  // this many evaluations (a negative cap: no cap), once the CPU clock
  // passes polishDeadline, or on a stop request.
  std::int64_t polishEvaluationCap = -1;
  double polishDeadline = std::numeric_limits<double>::infinity();
  bool polishCut() {
    return stopRequested || (polishEvaluationCap >= 0 && env->evaluationCount() >= polishEvaluationCap) ||
           (polishDeadline < std::numeric_limits<double>::infinity() && cpuSeconds() >= polishDeadline);
  }
  int lineSearch();
  bool returnToBest(double& nextExchangeTime);

 private:
  std::vector<double> keptPoints_;
  int keptCapacity_ = 0;
  int keptNext_ = 0;
  int keptSize_ = 0;
  std::int64_t nextKeep_ = 0;
  std::int64_t nextVerify_ = 0;
  // verifiedPoint := point when it passes on exact values.
  void verify(const double* point);
  // C, K, B, W := the environment's variable values; returns variableValues'
  // sinceLast.
  bool holdEnvironmentPoint();
  double finalEvaluation(bool full);
  double budgetExit();
  double targetExit();
  // The gated improvement loop and pair descent after a walk that changed C;
  // true when the target exit is due.
  bool followUp(bool improved);
};

using TimedSearch = SearchContext<CpuClock>;
using StepSearch = SearchContext<StepClock>;

}  // namespace Dialectic

// Explicit instantiation, for both contexts, of a member defined in a .cpp
// file: DIALECTIC_SEARCH_MEMBER(int, sweep, ())
#define DIALECTIC_SEARCH_MEMBER(ret, member, params)                 \
  template ret Dialectic::SearchContext<Dialectic::CpuClock>::member params; \
  template ret Dialectic::SearchContext<Dialectic::StepClock>::member params;
