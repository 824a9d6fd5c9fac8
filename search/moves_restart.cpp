// The restart: a new candidate point at the start of every iteration, either
// a peer's point or the current point with a random set of its variables
// perturbed, each by a rule of its kind.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/random.h"
#include "search/messages.h"
#include "search/move_support.h"
#include "search/moves.h"

namespace Dialectic {

namespace {

// Another allowed value, chosen uniformly: draws among the first c - 1 and
// steps past the working value. Requires at least two values.
double otherListValue(const Variable& r, double working) {
  const int c = static_cast<int>(r.values.size());
  const int k = c > 2 ? Tarvik_Impl::uniformInt(0, c - 2) : 0;
  double v = static_cast<double>(r.values[static_cast<std::size_t>(k)]);
  if (v >= working) v = static_cast<double>(r.values[static_cast<std::size_t>(k) + 1]);
  return std::clamp(v, r.lower, r.upper);
}

}  // namespace

template <class Clock>
void SearchContext<Clock>::restart(bool importFromPeers, double lowPercentage, double highPercentage) {
  if (importFromPeers) {
    const bool skipAdopted = static_cast<std::uint32_t>(Tarvik_Impl::globalGenerator()) < 0x80000000u;
    if (exchangeSolutions(candidate.data(), &candidateScore, false, skipAdopted)) {
      candidateObjective = env->objectiveValue(true);
      updateFeatures();
      return;
    }
  }

  const int m = std::min(n, 100);
  const int lo = std::max(1, static_cast<int>(std::lround(0.01 * lowPercentage * m)));
  const int hi = std::min(m, static_cast<int>(std::lround(0.01 * std::max(lowPercentage, highPercentage) * m)));
  const int k = hi > lo ? Tarvik_Impl::uniformInt(lo, hi) : lo;

  const std::vector<int>& selection = drawSelection(*env, k);

  // An empty selection re-evaluates K as it stands.
  if (!selection.empty()) {
    std::copy(current.begin(), current.end(), candidate.begin());
    // The arrays describe the point the environment holds, not necessarily C.
    env->getPermutations(groupPositions, groupInverse);

    for (const int i : selection) {
      const Variable& r = *variables[i];
      switch (r.kind) {
        case Variable::Continuous:
        case Variable::ConvexWeight: {
          const double a = Tarvik_Impl::uniformInt(0, 100000) * 0.00001;
          const double z = seededNormal();
          candidate[i] = std::clamp(r.fromLower(a + 0.01 * z), r.lower, r.upper);
          break;
        }
        case Variable::Ordinal: {
          const int lo1 = drawBound(std::round(r.lower));
          const int hi1 = drawBound(std::round(r.upper) - 1.0);
          double v = hi1 > lo1 ? Tarvik_Impl::uniformInt(lo1, hi1) : lo1;
          if (v >= work[i]) v += 1.0;
          candidate[i] = std::clamp(v, r.lower, r.upper);
          break;
        }
        case Variable::Categorical:
          if (r.values.size() < 2) internalError(InternalError::valueListWithoutChoice);
          candidate[i] = otherListValue(r, work[i]);
          break;
        case Variable::PermutationPosition: {
          if (r.values.size() < 2) internalError(InternalError::positionWithoutChoice);
          exchangeItem(i, static_cast<int>(std::lround(otherListValue(r, work[i]))), candidate.data());
          break;
        }
        default:
          break;
      }
    }
  }

  candidateScore = evaluatePoint(candidate.data(), true);
  candidateObjective = env->objectiveValue(true);
  updateFeatures();

  const int u = Tarvik_Impl::uniformInt(1, 10000);
  if (percentage(Block::restartImprovement) >= u / 100.0)
    improve(100, true, percentage(Block::restartImprovementSize));
}

}  // namespace Dialectic

DIALECTIC_SEARCH_MEMBER(void, restart, (bool, double, double))
