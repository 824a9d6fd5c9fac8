// Random helpers the search's moves share. They draw from the process-wide
// generator in a fixed order, so runs stay reproducible from the seed.
#pragma once

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "core/eval.h"
#include "core/random.h"
#include "core/variables.h"

namespace Dialectic {

// The first standard normal draw of a fresh 32-bit Mersenne Twister seeded
// with `seed` (1 to 100000). Seeding a generator costs far more than the
// draw, and there are only 100000 seeds, so each result is kept once made.
double normalOfSeed(int seed);

// One standard normal draw from a fresh 32-bit Mersenne Twister seeded with
// uniformInt(1, 100000) of the process-wide generator.
inline double seededNormal() { return normalOfSeed(Tarvik_Impl::uniformInt(1, 100000)); }

// A move's selection: one raw output of the process-wide generator above the
// threshold takes k variables by priority, otherwise k at random. The usual
// threshold is 0.6 x 2^32 (by priority with probability 0.4); a perturbation
// after a return to the best point takes the priority route rarely (0.01).
inline constexpr std::uint32_t priorityThreshold = 2576980377u;
inline constexpr std::uint32_t rarePriorityThreshold = 4252017623u;

inline const std::vector<int>& drawSelection(Eval& env, int k, std::uint32_t threshold = priorityThreshold) {
  const bool byPriority = static_cast<std::uint32_t>(Tarvik_Impl::globalGenerator()) > threshold;
  return byPriority ? env.selectVariables(k, 0, false) : env.selectVariables(0, k, false);
}

// Largest sample sampleAscending takes.
constexpr int maxSample = 32;

// k distinct integers out of 0..n-1 in ascending order into out, with the
// draws of DataStructures::RandomSubset(n, k).draw(), but without its
// n-sized buffers: the partial shuffle keeps only the displaced entries.
// Requires 0 <= k <= min(n, maxSample).
inline void sampleAscending(int n, int k, int* out) {
  int keys[2 * maxSample];
  int held[2 * maxSample];
  int used = 0;
  const auto at = [&](int p) {
    for (int s = 0; s < used; ++s)
      if (keys[s] == p) return held[s];
    return p;
  };
  const auto put = [&](int p, int x) {
    for (int s = 0; s < used; ++s)
      if (keys[s] == p) {
        held[s] = x;
        return;
      }
    keys[used] = p;
    held[used++] = x;
  };
  for (int i = 0; i < k; ++i) {
    const int j = i < n - 1 ? Tarvik_Impl::uniformInt(i, n - 1) : i;
    const int xi = at(i), xj = at(j);
    put(j, xi);
    out[i] = xj;
  }
  for (int i = 1; i < k; ++i) {
    const int x = out[i];
    int s = i;
    for (; s > 0 && out[s - 1] > x; --s) out[s] = out[s - 1];
    out[s] = x;
  }
}

using Tarvik_Impl::shuffledMembers;

// An integer bound as an int for the generator's draws. Bounds beyond the
// int range are held at its ends: the draws then cover only the int part of
// the range, and the caller's clamp keeps them within it.
inline int drawBound(double x) {
  return static_cast<int>(std::clamp(x, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

// origin + step, where step = lambda x (target - origin) was computed from
// the direction, which may have overflowed.
inline double segmentPoint(double origin, double target, double step, double lambda) {
  return std::isfinite(step) ? origin + step : offsetInHalves(origin, lambda, origin, target);
}

// A continuous or ordinal variable's value at lambda on the segment from
// origin to target, within its bounds (an ordinal's rounded).
inline double valueAlong(const Variable& r, double origin, double target, double lambda) {
  const double x = segmentPoint(origin, target, lambda * (target - origin), lambda);
  return std::clamp(r.kind == Variable::Ordinal ? std::round(x) : x, r.lower, r.upper);
}

// Golden-section fractions.
constexpr double goldenLeft = 0.381966011;
constexpr double goldenRight = 0.618033989;

// The largest radius of a golden-section search around a value: the
// bracket it spans is at most half as long as the largest double, so its
// length and inner points stay finite whatever the bounds.
constexpr double largestRadius = std::numeric_limits<double>::max() / 4;

// scale x width, capped at largestRadius. A width that overflowed is
// infinite: any scale above 0 takes the cap, and a scale of 0 a radius of 0
// (not the NaN of 0 x inf).
inline double bracketRadius(double scale, double width) {
  const double radius = scale * width;
  if (radius <= largestRadius) return radius;
  return scale > 0.0 ? largestRadius : 0.0;
}

// Shrinks the golden-section bracket [a, a + length], whose inner points
// a + goldenLeft * length and a + goldenRight * length scored f1 and f2,
// until it is shorter than stop or stopRequested is raised (a probe may
// raise it); score(x, rightPoint) scores a new inner point. Returns the
// better inner point and whether it is the right one (which wins ties).
template <class Score>
std::pair<double, bool> shrinkGoldenBracket(double a, double length, double f1, double f2, double stop,
                                            const bool& stopRequested, Score score) {
  double x1 = a + goldenLeft * length;
  double x2 = a + goldenRight * length;
  while (length >= stop && !stopRequested) {
    length *= goldenRight;
    if (f2 <= f1) {
      a = x1;
      x1 = x2;
      f1 = f2;
      x2 = a + goldenRight * length;
      f2 = score(x2, true);
    } else {
      x2 = x1;
      f2 = f1;
      x1 = a + goldenLeft * length;
      f1 = score(x1, false);
    }
  }
  return f2 <= f1 ? std::make_pair(x2, true) : std::make_pair(x1, false);
}

// The lowest-scoring probe of a search so far (the first on a tie). A search
// commits its choice only when it returns: when an evaluation throws, the
// caller takes its progress from here.
struct BestProbe {
  double value = 0.0;
  double score = std::numeric_limits<double>::infinity();
  void note(double x, double f) {
    if (f < score) {
      value = x;
      score = f;
    }
  }
};

// Golden-section search of one variable of kind 0, 1 or 4 around its working
// value, within |radiusFactor z| x width (z = seededNormal(); at least 2 for
// an integer variable; at most largestRadius) and the bounds, until the
// bracket is shorter than max(stopLength, 1e-8) or a stop is requested.
// Integer probes round left points down and right points up. The first
// probe is a trial (tryValue: in full when trial.pending is -1), every later
// one changes v in place. The chosen value is evaluated once more; its score
// goes to `score`. Every probe is noted in `probe` (given fresh), which
// holds the search's progress should an evaluation throw. Afterwards
// trial.pending = v.
template <class Context>
double goldenSection(Context& s, int v, double radiusFactor, double stopLength, typename Context::Trial& trial,
                     double& score, BestProbe& probe) {
  const Variable& r = *s.variables[static_cast<std::size_t>(v)];
  const bool integral = r.kind == Variable::Ordinal;
  double radius = bracketRadius(std::fabs(radiusFactor * seededNormal()), r.width);
  if (integral) radius = std::max(radius, 2.0);
  const double c0 = s.work[static_cast<std::size_t>(v)];
  const double lo = std::max(r.lower, c0 - radius);
  const double hi = std::min(c0 + radius, r.upper);
  const double ilo = std::ceil(lo - 1e-8);
  const double ihi = std::floor(hi + 1e-8);
  // The bracket's inner points drift with the rounded section constants and
  // may leave it: every probe is held within [lo, hi].
  const auto left = [&](double x) {
    return integral ? std::min(std::max(std::floor(x), ilo), ihi) : std::clamp(x, lo, hi);
  };
  const auto right = [&](double x) {
    return integral ? std::min(std::max(std::ceil(x), ilo), ihi) : std::clamp(x, lo, hi);
  };

  const auto evaluate = [&](double x) {
    const double f = s.evaluateMove(v, v, x, trial.undo);
    probe.note(x, f);
    return f;
  };
  const double length = hi - lo;
  const double x1 = left(lo + goldenLeft * length);
  const double f1 = s.tryValue(v, x1, trial);
  probe.note(x1, f1);
  const double f2 = evaluate(right(lo + goldenRight * length));
  const auto [x, onRight] = shrinkGoldenBracket(
      lo, length, f1, f2, std::max(stopLength, 1e-8), s.stopRequested,
      [&](double inner, bool rightPoint) { return evaluate(rightPoint ? right(inner) : left(inner)); });
  const double value = onRight ? right(x) : left(x);
  score = s.evaluateMove(v, v, value, trial.undo);
  return value;
}

}  // namespace Dialectic
