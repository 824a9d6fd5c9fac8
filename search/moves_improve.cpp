// The improvement loop: passes over a few selected variables, each tried by
// a move of its kind, the first trial that lowers the score by more than
// 1e-8 committed. Trials are evaluated incrementally against the working
// point `work`; `trial` says what the environment holds beyond it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/globals.h"
#include "core/random.h"
#include "search/move_support.h"
#include "search/moves.h"

namespace Dialectic {

namespace {

// The state of one improve call.
template <class Context>
struct Improvement {
  Context& s;
  double* point;      // the improved point P (current, or candidate from a restart)
  double& score;      // its score S
  double& objective;  // its objective O
  bool fromRestart;
  int sample;        // k, values and items tried per variable
  double tolerance;  // stopping length of continuous line searches
  typename Context::Trial trial;

  double* work() { return s.work.data(); }

  bool gains(double f) const { return score - f > Tarvik_Impl::epsilon; }

  // P[v] := W[v] := x, evaluated as the change of v.
  void commitValue(int v, double x) {
    point[v] = work()[v] = x;
    finishCommit(s.evaluateMove(v, v, x, trial.undo));
  }

  void finishCommit(double f) {
    score = f;
    s.lastScore = f;
    objective = s.env->objectiveValue(true);
    s.countMove();
    trial.pending = -2;
  }

  // Position v of a group takes item x from the position holding it.
  void commitExchange(int v, int x) {
    s.exchangeItem(v, x, work(), point);
    finishCommit(s.evaluateMove(v, v, static_cast<double>(x), trial.undo));
  }

  // One trial of v at x; true when committed.
  bool tryCommit(int v, double x) {
    const double f = s.tryValue(v, x, trial);
    s.lastScore = f;
    if (!gains(f)) return false;
    commitValue(v, x);
    return true;
  }

  bool lineSearch(int v, double stopLength) {
    double f;
    BestProbe probe;
    double x;
    try {
      x = goldenSection(s, v, 0.25, stopLength, trial, f, probe);
    } catch (...) {
      // The best probe goes to P, for the stop that may follow.
      if (gains(probe.score)) point[v] = probe.value;
      throw;
    }
    s.lastScore = f;
    if (!gains(f)) return false;
    commitValue(v, x);
    return true;
  }

  // Tries the allowed values of v in ascending order, a sample of them when
  // there are more than the sample size; stops at the first that gains, or
  // gives up once the budget is spent (one trial may cost a full evaluation
  // of a large model, and the periodic check comes only between visits).
  template <class Try>
  bool tryAllowedValues(int v, Try tryValueAt) {
    const Variable& r = *s.variables[v];
    const int c = static_cast<int>(r.values.size());
    if (sample < c) {
      int chosen[maxSample];
      sampleAscending(c, sample, chosen);
      for (int t = 0; t < sample && !s.overrun(); ++t)
        if (tryValueAt(r.values[chosen[t]])) return true;
      return false;
    }
    for (int t = 0; t < c && !s.overrun(); ++t)
      if (tryValueAt(r.values[t])) return true;
    return false;
  }

  bool valueList(int v) {
    return tryAllowedValues(
        v, [&](std::int64_t value) { return tryCommit(v, static_cast<double>(static_cast<std::int32_t>(value))); });
  }

  bool permutationPosition(int v) {
    const Variable& r = *s.variables[v];
    const double u = static_cast<double>(static_cast<std::uint32_t>(Tarvik_Impl::globalGenerator())) * 0x1p-32;
    return u <= r.transitionLevel ? itemMoves(v) : shiftMoves(v);
  }

  bool tryItem(int v, int item) {
    const double f = s.tryValue(v, static_cast<double>(item), trial);
    s.lastScore = f;
    if (!gains(f)) return false;
    commitExchange(v, item);
    return true;
  }

  bool itemMoves(int v) {
    return tryAllowedValues(v, [&](std::int64_t value) { return tryItem(v, static_cast<int>(value)); });
  }

  // The item at p moves to t, the items between one place towards p: p + 1
  // as an exchange, the first target of any other run as a jump evaluated in
  // full, every further target of a run as one more exchange with the left
  // neighbour.
  bool shiftMoves(int v) {
    const Variable& r = *s.variables[v];
    const int p = r.position;
    const int base = v - p;
    const int m = static_cast<int>(std::lround(r.upper)) + 1;
    const int c = static_cast<int>(r.values.size());

    // Up to two runs of targets, [first[i], last[i]], tried in order.
    int first[2] = {0, 0};
    int last[2] = {-1, -1};
    if (sample >= c) {
      first[0] = p + 1, last[0] = m - 1;
      first[1] = 0, last[1] = p - 1;
    } else {
      int b, d;
      if (static_cast<std::uint32_t>(Tarvik_Impl::globalGenerator()) & 0x80000000u) {
        d = std::max(Tarvik_Impl::uniformInt(0, m), sample);
        b = d - sample;
      } else {
        b = std::min(Tarvik_Impl::uniformInt(0, m - 1), m - sample);
        d = b + sample;
      }
      if (p < b || p >= d) {
        if (static_cast<std::uint32_t>(Tarvik_Impl::globalGenerator()) & 0x80000000u) {
          // Into the window from outside.
          first[0] = b, last[0] = d - 1;
          first[1] = 0, last[1] = -1;
        } else if (p < b) {
          b = p;
        } else {
          d = p + 1;
        }
      }
      if (p >= b && p < d) {
        first[0] = p + 1, last[0] = d - 1;
        first[1] = b, last[1] = p - 1;
      }
    }

    double* w = work() + base;
    const double item = w[p];
    int lastTried = -1;
    // A spent budget ends the runs early, at a trial boundary.
    for (int run = 0; run < 2 && !s.overrun(); ++run) {
      for (int t = first[run]; t <= last[run] && !s.overrun(); ++t) {
        double f;
        if (t == p + 1) {
          f = s.tryValue(v + 1, item, trial);
        } else if (t == first[run]) {
          moveValue(w, p, t);
          f = s.evaluatePoint(work(), true);
          moveValue(w, t, p);
        } else {
          f = s.evaluateMove(base + t, -2, item, trial.undo);
        }
        s.lastScore = f;
        lastTried = t;
        if (gains(f)) {
          moveWithInverse(w, s.groupPositions[r.group].data(), s.groupInverse[r.group].data(), p, t);
          moveValue(point + base, p, t);
          finishCommit(s.evaluatePoint(work(), true));
          return true;
        }
      }
    }
    // After a last run that ended at p - 1 the environment holds W with p - 1
    // and p exchanged, which resetting v undoes; any other arrangement needs
    // a full evaluation.
    trial.undo = item;
    trial.pending = lastTried == p - 1 && lastTried >= 0 ? v : -1;
    return false;
  }

  // The weight v and a partner of its combination share their sum.
  bool pairSplit(int v) {
    const Variable& r = *s.variables[v];
    const int q = r.group;
    const int base = v - r.position;
    double* w = work();
    const int j = q > 2 ? Tarvik_Impl::uniformInt(0, q - 2) : 0;
    int partner = base + j;
    if (partner >= v) ++partner;
    double sum = w[v] + w[partner];

    bool rescaled = false;
    const auto total = [&] {
      double t = 0.0;
      for (int x = base; x < base + q; ++x) t += w[x];
      return t;
    };
    const auto divideBy = [&](double t) {
      for (int x = base; x < base + q; ++x) {
        w[x] /= t;
        s.setVariable(x, w[x]);
      }
      rescaled = true;
    };
    if (sum < 1e-5) {
      const double t = total();
      if (t < 1e-5) {
        for (int x = base; x < base + q; ++x) {
          w[x] = 1.0 / q;
          s.setVariable(x, w[x]);
        }
        rescaled = true;
        sum = 2.0 / q;
      } else {
        int candidates = 0;
        for (int x = base; x < base + q; ++x)
          if (x != v && w[x] >= 1e-5) ++candidates;
        // Without a candidate the first partner stays.
        if (candidates > 0) {
          int pick = Tarvik_Impl::uniformInt(0, candidates - 1);
          for (int x = base; x < base + q; ++x)
            if (x != v && w[x] >= 1e-5 && pick-- == 0) {
              partner = x;
              break;
            }
          sum = w[v] + w[partner];
          if (sum > 1.0) {
            divideBy(t);
            sum = w[v] + w[partner];
          }
        }
      }
    } else if (sum > 1.0) {
      divideBy(total());
      sum = w[v] + w[partner];
    }
    // A rescaled pair may sum to one and an ulp; its weights stay within [0, 1].
    sum = std::min(sum, 1.0);
    // The rescaling set the pending variable too when it is a weight of this
    // combination: resetting it must restore its new working value.
    if (rescaled && trial.pending >= base && trial.pending < base + q) trial.undo = w[trial.pending];

    // The best split probed, v's and the partner's values: when an
    // evaluation throws it goes to P, for the stop that may follow.
    BestProbe probe;
    double probedTheirs = 0.0;
    const auto note = [&](double mine, double theirs, double f) {
      if (f < probe.score) probedTheirs = theirs;
      probe.note(mine, f);
      return f;
    };
    double mine, theirs, f;
    try {
      double f1;
      if (trial.pending == -1) {
        const double keepV = w[v], keepW = w[partner];
        w[v] = goldenLeft * sum;
        w[partner] = goldenRight * sum;
        f1 = s.evaluatePoint(w, true);
        w[v] = keepV;
        w[partner] = keepW;
      } else {
        if (partner == trial.pending)
          trial.undo = goldenRight * sum;
        else
          s.setVariable(partner, goldenRight * sum);
        f1 = s.evaluateMove(v, trial.pending, goldenLeft * sum, trial.undo);
      }
      note(goldenLeft * sum, goldenRight * sum, f1);
      trial.undo = w[v];
      trial.pending = v;
      const double f2 =
          note(goldenRight * sum, goldenLeft * sum, s.evaluateMove(v, partner, goldenRight * sum, goldenLeft * sum));

      // Shares drift out of [0, 1] with the rounded section constants.
      const double share = std::clamp(
          shrinkGoldenBracket(0.0, 1.0, f1, f2, std::max(tolerance, 1e-8), s.stopRequested, [&](double x, bool) {
            const double y = std::clamp(x, 0.0, 1.0);
            return note(y * sum, (1.0 - y) * sum, s.evaluateMove(v, partner, y * sum, (1.0 - y) * sum));
          }).first,
          0.0, 1.0);
      mine = share * sum;
      theirs = sum - share * sum;
      f = s.evaluateMove(v, partner, mine, theirs);
    } catch (...) {
      if (gains(probe.score)) {
        point[v] = probe.value;
        point[partner] = probedTheirs;
      }
      throw;
    }
    s.lastScore = f;
    if (!gains(f)) {
      // Two variables differ from W now.
      trial.pending = -1;
      return false;
    }
    point[partner] = w[partner] = theirs;
    s.setVariable(partner, theirs);
    commitValue(v, mine);
    return true;
  }

  // True when a trial of v was committed.
  bool visit(int v) {
    const Variable& r = *s.variables[v];
    switch (r.kind) {
      case Variable::Continuous:
        return lineSearch(v, tolerance);
      case Variable::Ordinal:
        return lineSearch(v, 0.95);
      case Variable::Categorical:
        return valueList(v);
      case Variable::PermutationPosition:
        return permutationPosition(v);
      case Variable::ConvexWeight:
        // A lone weight has no partner inside its combination: it is line-searched.
        if (Tarvik_Impl::uniformInt(0, 4) == 0 || r.group < 2) return lineSearch(v, tolerance);
        return pairSplit(v);
      default:
        return false;
    }
  }

  // The periodic check before a visit: true when the budget is spent or the
  // target reached.
  bool periodicCheck() {
    return s.periodicCheck(s.lastScore, [&] {
      if (!(s.bestScore > score)) return;
      if (fromRestart)
        s.recordBestCandidate();
      else
        s.recordBest();
      s.noteNewBest();
      // The offer evaluated P, which W may differ from.
      trial.pending = -1;
    });
  }
};

}  // namespace

template <class Clock>
void SearchContext<Clock>::improve(int resolution, bool fromRestart, double percentage) {
  double* point = fromRestart ? candidate.data() : current.data();
  Improvement<SearchContext> loop{*this,
                                  point,
                                  fromRestart ? candidateScore : currentScore,
                                  fromRestart ? candidateObjective : currentObjective,
                                  fromRestart,
                                  0,
                                  1.0 / resolution,
                                  {}};
  loop.score = evaluatePoint(point, true);
  lastScore = loop.score;
  loop.objective = env->objectiveValue(true);
  std::copy(point, point + n, work.begin());
  loop.sample = Tarvik_Impl::uniformInt(10, 25);
  env->getPermutations(groupPositions, groupInverse);
  loop.trial.pending = -1;
  int lastMoved = -1;
  const double fraction = percentage * 0.01;

  const int m = std::min(n, 100);
  const int size = std::min(std::max(static_cast<int>(std::round(m * fraction)), 1), m);
  for (;;) {
    const std::vector<int>& selection = drawSelection(*env, size);
    if (selection.empty()) return;
    bool moved = false;
    for (const int v : selection) {
      if (loop.periodicCheck()) return;
      if (v == lastMoved) continue;
      if (loop.visit(v)) {
        lastMoved = v;
        moved = true;
        break;
      }
    }
    if (!moved) return;
  }
}

}  // namespace Dialectic

DIALECTIC_SEARCH_MEMBER(void, improve, (int, bool, double))
