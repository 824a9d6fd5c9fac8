/*
 * Implements the search context's evaluation bookkeeping: its construction, the process CPU clock,
 * the learning counters and features, and the offering and keeping of best points. Whole points
 * are evaluated by change where possible: nextToSet scans the point against `held`, the variables
 * that differ are set, and the last one is evaluated incrementally. held, heldKnown and
 * lastWholePoint must describe exactly what the environment holds, so every path that gives the
 * environment values outside them clears heldKnown first. offerBest evaluates a point in full and
 * then in its window, replaces B only when every test passes, and keepBest then rings feasible
 * bests and at intervals verifies one on exact values.
 */
#include "search/context.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
// Defined only for GCC-style x86-64 builds; whether the processor has AVX2 is still checked at run
// time before equalBlocksEnd is called.
#define TARVIK_AVX2_SCAN 1
#endif

#include "core/globals.h"
#include "core/processor.h"

namespace Dialectic {

namespace {

#if defined(TARVIK_AVX2_SCAN)

// Skips blocks of eight entries that are equal and finite, on processors
// that have AVX2; returns where such a block ends.
__attribute__((target("avx2"))) inline __m256i load4(const double* p) {
  // Unaligned load of four doubles as raw 64-bit integers, so comparisons are bitwise and not
  // floating-point.
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Whole blocks only: with i = 0 and n = 20 it checks [0,8) and [8,16) and returns 16; the SSE2 and
// scalar loops finish the tail. A block that differs leaves i at the block's start.
__attribute__((target("avx2"))) int equalBlocksEnd(const double* point, const double* held, int i, int n) {
  // A double whose exponent bits are all set is an infinity or a NaN; such entries must stop the
  // skip so they are set again.
  const __m256i exponent = _mm256_set1_epi64x(0x7FF0000000000000LL);
  for (; i + 8 <= n; i += 8) {
    const __m256i a = load4(point + i);
    const __m256i b = load4(point + i + 4);
    // XOR is zero only for identical bits, so 0.0 and -0.0 count as different and get set.
    const __m256i bits = _mm256_or_si256(_mm256_xor_si256(a, load4(held + i)), _mm256_xor_si256(b, load4(held + i + 4)));
    // All exponent bits set: an infinity or a NaN.
    const __m256i notFinite = _mm256_or_si256(_mm256_cmpeq_epi64(_mm256_and_si256(a, exponent), exponent),
                                              _mm256_cmpeq_epi64(_mm256_and_si256(b, exponent), exponent));
    const __m256i any = _mm256_or_si256(bits, notFinite);
    // testz is 1 only when every bit of `any` is zero; otherwise the block holds a difference or a
    // non-finite value.
    if (!_mm256_testz_si256(any, any)) break;
  }
  return i;
}

#endif

}  // namespace

// Most entries are equal, so eight or four are compared at a time.
int nextToSet(const double* point, const double* held, int i, int n) {
#if defined(TARVIK_AVX2_SCAN)
  // equalBlocksEnd is compiled for AVX2 whatever the build's target, so it may run only where the
  // processor reports AVX2.
  if (Tarvik_Impl::avx2Available()) i = equalBlocksEnd(point, held, i, n);
#endif
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 4 <= n; i += 4) {
    const __m128d a = _mm_loadu_pd(point + i);
    const __m128d b = _mm_loadu_pd(point + i + 2);
    const __m128i bits = _mm_or_si128(_mm_xor_si128(_mm_castpd_si128(a), _mm_castpd_si128(_mm_loadu_pd(held + i))),
                                      _mm_xor_si128(_mm_castpd_si128(b), _mm_castpd_si128(_mm_loadu_pd(held + i + 2))));
    // x - x is 0 for a finite x and NaN for an infinity or a NaN.
    const __m128d da = _mm_sub_pd(a, a);
    const __m128d db = _mm_sub_pd(b, b);
    const __m128d notFinite = _mm_or_pd(_mm_cmpunord_pd(da, da), _mm_cmpunord_pd(db, db));
    // cmpeq_epi8 against zero gives 0xFF per zero byte, so a mask of 0xFFFF means all 32 bytes of
    // XOR were zero: both pairs are bitwise equal.
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(bits, zero)) != 0xFFFF || _mm_movemask_pd(notFinite) != 0) break;
  }
#endif
  // Exact scan of what the vector loops left: the tail, or the block they stopped at, where this
  // finds the first offending index.
  for (; i < n; ++i) {
    std::uint64_t x, y;
    // memcpy reads the bits without aliasing the double as an integer.
    std::memcpy(&x, point + i, sizeof x);
    std::memcpy(&y, held + i, sizeof y);
    // A non-finite entry is returned even when its bits match, so a NaN or infinity is set again
    // at every whole point.
    if (x != y || !std::isfinite(point[i])) return i;
  }
  return n;
}

// Process CPU time, not wall time; the return value of clock_gettime is not checked.
double cpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

template <class Clock>
SearchContext<Clock>::SearchContext(int variableCount, Variable* const* records, Eval* environment,
                                    double reportEvery, double firstExchange, double exchangeEvery,
                                    MovePredictor* const* predictors, const std::vector<std::string>& names,
                                    int environmentNumber, int process, int run, bool prune)
    : n(variableCount),
      env(environment),
      reportInterval(reportEvery),
      reportNames(names),
      firstCoordination(firstExchange),
      coordinationInterval(exchangeEvery),
      environmentId(environmentNumber),
      processID(process),
      runID(run),
      pruneSeeds(prune) {
  // n = 0 may come with no records; any other missing input throws before anything is allocated.
  if (n < 0 || env == nullptr || predictors == nullptr || (n > 0 && records == nullptr))
    throw std::invalid_argument("SearchContext: no model to search");
  for (int k = 0; k < predictorCount; ++k)
    if (predictors[k] == nullptr) throw std::invalid_argument("SearchContext: a move predictor is missing");

  // The pointers are copied; the records stay owned by the caller.
  variables.assign(records, records + n);
  std::copy(predictors, predictors + predictorCount, learners.begin());
  reportValues.assign(reportNames.size(), 0.0);
  restartImportTime = firstCoordination;
  // Timed exchanges are spaced at 3.2 coordination intervals.
  exchangeInterval = 3.2 * coordinationInterval;

  // Each context takes the next number from a counter shared across contexts.
  searchNumber = static_cast<int>(Tarvik_Impl::nextSearchNumber.fetch_add(1));

  groupSizes = env->permutationSizes();
  groupPositions.resize(groupSizes.size());
  groupInverse.resize(groupSizes.size());
  for (std::size_t g = 0; g < groupSizes.size(); ++g) {
    groupPositions[g].assign(static_cast<std::size_t>(groupSizes[g]), 0);
    groupInverse[g].assign(static_cast<std::size_t>(groupSizes[g]), 0);
  }

  // A negative processID means an uncoordinated search: no exchange paths are set up.
  if (processID >= 0) {
    const ExchangePaths paths = setUpCoordination(processID, runID, environmentId, searchNumber);
    baseDirectory = paths.baseDirectory;
    runDirectory = paths.runDirectory;
    outPath = paths.outPath;
    inPath = paths.inPath;
  }

  candidateScore = -999.0;
  const auto size = static_cast<std::size_t>(n);
  current.assign(size, 0.0);
  candidate.assign(size, 0.0);
  best.assign(size, 0.0);
  work.assign(size, 0.0);

  walkSet = DataStructures::IndexSet(n);
  for (auto& set : polishSets) set = DataStructures::IndexSet(n);
  for (auto& list : stepVariables) list.assign(size, 0);
  for (auto& list : stepValues) list.assign(size, 0.0);
  direction.assign(size, 0.0);
  held.assign(size, 0.0);
  // The incremental path needs at least one variable, no permutation groups and an environment
  // that is not stochastic.
  pointsByChange = n > 0 && groupSizes.empty() && !env->isStochastic();
  lineBest.assign(size, 0.0);
  partners.reserve(size);

  // The predictors keep these addresses, which is why the context must never move.
  double* addresses[featureCount];
  for (int i = 0; i < featureCount; ++i) addresses[i] = &features[i];
  for (MovePredictor* learner : learners) learner->setFeatures(addresses);
}

template <class Clock>
void SearchContext<Clock>::pollStop() {
  // Once a stop is requested the caller's query is not asked again.
  if (stopRequested || !stopPoller.ask()) return;
  requestStop();
}

template <class Clock>
double SearchContext<Clock>::elapsed() const {
  if constexpr (stepped)
    return counter(Counter::moves);
  else
    return cpuSeconds() - startTime;
}

template <class Clock>
void SearchContext<Clock>::updateFeatures() {
  // Example: budget 10 s, e = 2 s gives f0 = 0.2, r = 5, and 300 moves project to 1500, so
  // feature(moves) = 0.2.
  const double e = elapsed();
  // The 0.01 floor avoids division by zero; after requestStop the budget is -inf, so the floor
  // applies and f0 reaches 1 once e is 0.01.
  features[0] = std::min(e / std::max(0.01, budget), 1.0);
  // Fewer than 100 moves (stepped) or 0.1 ms (timed) is too little to project from, so the
  // features are zeroed.
  const bool early = stepped ? counter(Counter::moves) < 100.0 : e < 0.0001;
  if (early) {
    feature(Counter::returnsToBest) = feature(Counter::newBests) = feature(Counter::moves) =
        feature(Counter::sweepUnits) = 0.0;
    // Stepped early, the since-move features become count / budget.
    moveNormaliser = stepped ? budget : 1.0;
    sweepNormaliser = returnNormaliser = 1.0;
    return;
  }
  // r is at least 1, so a run past its budget projects its counts unchanged.
  const double r = std::max(budget / e, 1.0);
  // Counts projected over the whole budget. An endless budget projects
  // endless counts, but nothing of nothing (not the NaN of 0 x inf).
  const auto projected = [r](double count) { return count > 0.0 ? std::max(r * count, 1.0) : 1.0; };
  moveNormaliser = projected(counter(Counter::moves));
  sweepNormaliser = projected(counter(Counter::sweepUnits));
  returnNormaliser = projected(counter(Counter::returnsToBest));
  feature(Counter::returnsToBest) = counter(Counter::returnsToBest) / returnNormaliser;
  feature(Counter::newBests) = counter(Counter::newBests) / sweepNormaliser;
  feature(Counter::moves) = counter(Counter::moves) / moveNormaliser;
  feature(Counter::sweepUnits) = counter(Counter::sweepUnits) / sweepNormaliser;
}

template <class Clock>
void SearchContext<Clock>::countMove() {
  counter(Counter::moves) += 1.0;
  constexpr Counter since[] = {Counter::movesSinceNewBest, Counter::movesSinceReturn,
                               Counter::movesSinceImprovingWalk};
  for (const Counter k : since) counter(k) += 1.0;
  // A normaliser of 1 or less means nothing was projected yet, so the since-move features stay 0.
  const bool off = moveNormaliser <= 1.0;
  for (const Counter k : since) feature(k) = off ? 0.0 : counter(k) / moveNormaliser;
}

template <class Clock>
void SearchContext<Clock>::countSweepUnit() {
  counter(Counter::sweepUnits) += 1.0;
  // Called between the two increments, so the normalisers already include this sweep unit while
  // the since-counters do not.
  updateFeatures();
  constexpr Counter since[] = {Counter::sweepUnitsSinceReturn, Counter::sweepUnitsSinceImprovingWalk,
                               Counter::sweepUnitsSinceNewBest};
  for (const Counter k : since) counter(k) += 1.0;
  const bool off = sweepNormaliser <= 1.0;
  for (const Counter k : since) feature(k) = off ? 0.0 : counter(k) / sweepNormaliser;
}

template <class Clock>
void SearchContext<Clock>::newBestFeatures() {
  counter(Counter::sweepUnitsSinceNewBest) = feature(Counter::sweepUnitsSinceNewBest) = 0.0;
  counter(Counter::movesSinceNewBest) = feature(Counter::movesSinceNewBest) = 0.0;
  counter(Counter::newBests) += 1.0;
  updateFeatures();
}

template <class Clock>
void SearchContext<Clock>::noteReturnToBest() {
  counter(Counter::sweepUnitsSinceReturn) = feature(Counter::sweepUnitsSinceReturn) = 0.0;
  counter(Counter::movesSinceReturn) = feature(Counter::movesSinceReturn) = 0.0;
  counter(Counter::returnsToBest) += 1.0;
  updateFeatures();
}

template <class Clock>
void SearchContext<Clock>::noteImprovingWalk() {
  counter(Counter::sweepUnitsSinceImprovingWalk) = feature(Counter::sweepUnitsSinceImprovingWalk) = 0.0;
  counter(Counter::movesSinceImprovingWalk) = feature(Counter::movesSinceImprovingWalk) = 0.0;
}

template <class Clock>
void SearchContext<Clock>::clearLearning() {
  std::fill(std::begin(features), std::end(features), 0.0);
  std::fill(std::begin(counters), std::end(counters), 0.0);
}

template <class Clock>
double SearchContext<Clock>::evaluatePoint(const double* point, bool full) {
  const double s = evaluateWholePoint(point, full);
  // The stop query is asked only when the poller says it is due, not at every evaluation.
  if (stopPoller.due()) pollStop();
  return s;
}

template <class Clock>
double SearchContext<Clock>::evaluateWholePoint(const double* point, bool full) {
  lastWholePoint = nullptr;
  // Without a known held point the whole point is evaluated in full, and held is filled only when
  // the incremental path is allowed.
  if (!heldKnown) {
    const double s = env->evaluate(point, full, false, false);
    if (pointsByChange) {
      std::copy(point, point + n, held.begin());
      heldKnown = true;
    }
    return s;
  }
  // Cleared while setting, so a throw from setVariable or evaluateChange leaves held untrusted
  // rather than partly updated.
  heldKnown = false;
  // A variable given the same finite bits again would keep its value (one
  // that is not finite is set again: the whole point notifies its parents).
  double* h = held.data();
  int last = -1;
  bool finite = true;
  // Each differing variable is set once the next one is found, so the last is left for
  // evaluateChange. Example: held (1,2,3,4), point (1,5,3,7): variable 1 is set to 5, then
  // evaluateChange sets variable 3 to 7 and evaluates.
  for (int i = nextToSet(point, h, 0, n); i < n; i = nextToSet(point, h, i + 1, n)) {
    if (last >= 0) env->setVariable(last, point[last]);
    h[i] = point[i];
    // Unchanged entries passed nextToSet as finite, so checking the changed ones covers the whole
    // point.
    finite = finite && std::isfinite(point[i]);
    last = i;
  }
  // Unchanged: variable 0 is given its own value, which evaluates once.
  const int v = last >= 0 ? last : 0;
  const double s = env->evaluateChange(v, -1, full, false, false, point[v], 0.0);
  heldKnown = true;
  // Only the address is kept; evaluatePointAgain relies on the caller not changing that array in
  // between.
  if (finite) lastWholePoint = point;
  return s;
}

template <class Clock>
double SearchContext<Clock>::evaluatePointAgain(const double* point, bool full) {
  if (!heldKnown || point != lastWholePoint) return evaluatePoint(point, full);
  // What evaluateWholePoint does when nothing differs.
  heldKnown = false;
  // Re-gives variable 0 its held value, which makes the environment evaluate once with nothing
  // changed.
  const double s = env->evaluateChange(0, -1, full, false, false, held[0], 0.0);
  heldKnown = true;
  if (stopPoller.due()) pollStop();
  return s;
}

template <class Clock>
double SearchContext<Clock>::tryValue(int v, double x, Trial& trial) {
  double s;
  // With no pending trial the environment may differ from `work`, so the trial point is evaluated
  // whole and `work` is restored afterwards.
  if (trial.pending == -1) {
    const Variable& r = *variables[v];
    // W is given back also when the evaluation throws: a move that fails
    // mid-way still holds its progress there.
    if (r.kind == Variable::PermutationPosition) {
      // v - r.position is the group's first variable, and groupInverse gives the position holding
      // item x. Example: v = 7 at position 2 and the item at position 4 give j = 9.
      const int j = v - r.position + groupInverse[r.group][static_cast<int>(std::lround(x))];
      std::swap(work[v], work[j]);
      try {
        s = evaluatePoint(work.data(), true);
      } catch (...) {
        std::swap(work[v], work[j]);
        throw;
      }
      std::swap(work[v], work[j]);
    } else {
      const double kept = work[v];
      work[v] = x;
      try {
        s = evaluatePoint(work.data(), true);
      } catch (...) {
        work[v] = kept;
        throw;
      }
      work[v] = kept;
    }
  } else {
    // A pending trial at another variable is reset to its undo value in the same incremental
    // evaluation; with pending -2 nothing is reset.
    s = evaluateMove(v, trial.pending, x, trial.undo);
  }
  trial.undo = work[v];
  trial.pending = v;
  return s;
}

template <class Clock>
void SearchContext<Clock>::recordBest() {
  offerBest(current.data(), currentScore, currentObjective, true);
}

template <class Clock>
void SearchContext<Clock>::recordBestCandidate() {
  offerBest(candidate.data(), candidateScore, candidateObjective, false);
}

template <class Clock>
void SearchContext<Clock>::offerBest(const double* point, double& windowScore, double& windowObjective,
                                     bool applyRemovals) {
  // The complete evaluation comes first; the window evaluation then reuses the point the
  // environment already holds.
  const double completeScore = evaluatePoint(point, false);
  const double completeObjective = env->objectiveValue(false);
  const double completeViolation = env->constraintViolation(false);
  const double score = evaluatePointAgain(point, true);
  windowScore = score;
  const double objective = env->objectiveValue(true);
  windowObjective = objective;
  const double violation = env->constraintViolation(true);

  // B is replaced only by a strictly lower complete score.
  if (completeScore >= bestCompleteScore) return;
  // While B is nearly feasible, an objective worse by more than 1e-8 is refused. Example,
  // minimising with B's objective at 10: 10.5 is refused; maximising, -9 - 1e-8 > -10 refuses 9.
  if (bestViolation < 0.01) {
    const double sign = env->isMaximization() ? -1.0 : 1.0;
    if (sign * completeObjective - 1e-8 > sign * bestCompleteObjective) return;
  }
  // The window score may tie B's but not exceed it.
  if (score > bestScore) return;

  std::copy(point, point + n, best.begin());
  bestScore = score;
  bestCompleteScore = completeScore;
  bestCompleteObjective = completeObjective;
  bestCompleteViolation = completeViolation;
  bestObjective = objective;
  bestViolation = violation;
  reportValues = env->reportValues();
  // Only offers from C apply removals, and never in the feasibility phase.
  if (applyRemovals && !env->inFeasibilityPhase()) env->applyCategoricalRemovals();
  keepBest(point, completeViolation);
  if (processID >= 0) writeBestRecord(*this);
}

template <class Clock>
void SearchContext<Clock>::keepBest(const double* point, double completeViolation) {
  // Only points whose complete violation is exactly 0 are kept.
  if (!keepingBests || completeViolation != 0.0) return;
  // In a large model at most one copy per quarter of n evaluations, so that
  // keeping costs less than a double per evaluation.
  const std::int64_t now = env->evaluationCount();
  // The next keep is allowed n/4 evaluations later; for n < 4 that is at once.
  if (keptSize_ > 0 && now < nextKeep_) return;
  // A repeat of the newest kept point is skipped without moving the schedule.
  if (keptSize_ > 0 && std::equal(point, point + n, keptPoint(0))) return;
  nextKeep_ = now + n / 4;
  if (keptCapacity_ == 0) {
    // About 16 MB at most; at least four points.
    constexpr std::size_t room = std::size_t{1} << 21;
    // 2^21 doubles is 16 MB: n = 100,000 gives 20 points, n = 10 is capped at 32, n = 1,000,000 is
    // raised to 4.
    keptCapacity_ = static_cast<int>(std::clamp<std::size_t>(room / static_cast<std::size_t>(std::max(n, 1)), 4, 32));
    keptPoints_.assign(static_cast<std::size_t>(keptCapacity_) * static_cast<std::size_t>(n), 0.0);
  }
  std::copy(point, point + n, keptPoints_.begin() + static_cast<std::ptrdiff_t>(keptNext_) * n);
  keptNext_ = (keptNext_ + 1) % keptCapacity_;
  keptSize_ = std::min(keptSize_ + 1, keptCapacity_);
  if (now < nextVerify_) return;
  // Example: n = 1 waits 128 evaluations (the floor), n = 10 waits 640.
  nextVerify_ = now + std::max<std::int64_t>(128, 64 * static_cast<std::int64_t>(n));
  verify(point);
}

template <class Clock>
void SearchContext<Clock>::verify(const double* point) {
  // The environment holds the point afterwards, as after the evaluations
  // that offered it, only with nothing lagging.
  heldKnown = false;
  lastWholePoint = nullptr;
  const bool passes = env->exactViolation(point) == 0.0;
  if (pointsByChange) {
    std::copy(point, point + n, held.begin());
    heldKnown = true;
  }
  // A point that fails leaves the older verified point in place.
  if (passes) verifiedPoint.assign(point, point + n);
}

template <class Clock>
const double* SearchContext<Clock>::keptPoint(int age) const {
  if (age < 0 || age >= keptSize_) return nullptr;
  // Ring index: with capacity 4 and keptNext_ 1, age 0 is slot 0 and age 1 wraps to slot 3.
  const int slot = (keptNext_ - 1 - age + keptCapacity_) % keptCapacity_;
  return keptPoints_.data() + static_cast<std::ptrdiff_t>(slot) * n;
}

template <class Clock>
bool SearchContext<Clock>::recordIfBetter() {
  // Also false when either score is NaN.
  if (!(bestScore > currentScore)) return false;
  recordBest();
  // On the target the new-best update is skipped; the caller exits.
  if (targetReached()) return true;
  noteNewBest();
  return false;
}

template <class Clock>
void SearchContext<Clock>::roundToDomain(const DataStructures::IndexSet& members, double* point) const {
  for (const int i : members) {
    const Variable& r = *variables[i];
    if (r.kind == Variable::Continuous || r.kind == Variable::ConvexWeight) continue;
    // std::round rounds halves away from zero; the result is clamped to the variable's bounds.
    point[i] = std::clamp(std::round(point[i]), r.lower, r.upper);
  }
}

template <class Clock>
bool SearchContext<Clock>::exchangeSolutions(double* point, double* score, bool requireBetter, bool skipAdopted) {
  return exchangeWithPeers(*this, point, score, requireBetter, skipAdopted);
}

// Both clocks are instantiated here so other translation units can link against the members
// defined in this file.
template class SearchContext<CpuClock>;
template class SearchContext<StepClock>;

}  // namespace Dialectic
