/*
 * Tests the multi-objective target. Each objective's position between its fair and excellent
 * levels becomes a measure, which is scored piece by piece. The scores are combined with weights
 * from optional factors, and the target works out to 500 * (weighted scores + weakest measure).
 * The evaluated helper builds the target over constants, evaluates it and copies out the three
 * parts before ending its environment. Further tests run the search itself, check that the parts
 * are frozen and that the variables are unlinked afterwards, and check that refused requests build
 * nothing and set no search objective.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "api/handles.h"
#include "api/messages.h"
#include "api/multi_objective.h"
#include "core/env.h"
#include "core/term_wrapper.h"
#include "fixtures.h"

using DataStructures::Value;
using Tarvik::MultiObjectiveRequest;
using Tarvik::Term;
using test_fixtures::messageOf;

namespace {

// Reads the wrapped term's current value as a double.
double valueOf(const Tarvik_Impl::TermWrapper* w) { return w->term->current.toDouble(); }

// Prepares the environment and then propagates, so that freshly built terms hold current values
// before they are read; the same order is used before any manual move below.
void evaluateAll(Tarvik::Env& env) {
  Tarvik_Impl::Env& e = env.impl();
  e.prepare();
  e.propagateScenarios(false);
}

// The three parts of a built target, read after evaluation.
struct Built {
  double scores, weakest, target;
};

// Builds the target over constant objectives and evaluates it.
Built evaluated(const std::vector<double>& values, const std::vector<double>& fair,
                const std::vector<double>& excellent, const std::vector<bool>& directionMax,
                const std::vector<double>* factors = nullptr) {
  // A fresh environment per call; the values are copied into Built before env.end().
  Tarvik::Env env;
  MultiObjectiveRequest r;
  for (double v : values) r.objectives.emplace_back(env, Value(v));
  r.fair = fair;
  r.excellent = excellent;
  r.directionMax = directionMax;
  // A null factors pointer gives equal weights.
  r.factors = factors;
  const Tarvik::MultiObjectiveTarget t = Tarvik::buildMultiObjectiveTarget(env, r, "test");
  evaluateAll(env);
  const Built b{valueOf(t.scores), valueOf(t.weakest), valueOf(t.target)};
  env.end();
  return b;
}

TEST(MultiObjective, MaximisedAndMinimisedAtHalfWayScoreTheSame) {
  // 15 between 10 and 20; 3 between 5 and 1 (minimised): both half-way.
  const Built b = evaluated({15, 3}, {10, 5}, {20, 1}, {true, false});
  EXPECT_NEAR(b.scores, std::sqrt(0.5), 1e-12);
  EXPECT_NEAR(b.weakest, 0.5, 1e-12);
  EXPECT_NEAR(b.target, 500 * (std::sqrt(0.5) + 0.5), 1e-9);
  EXPECT_NEAR(b.target, 603.553, 1e-3);
}

TEST(MultiObjective, ScoreOfOneObjectiveAcrossItsPieces) {
  // fair 0, excellent 10, so the measure is value / 10; one objective weighs 1.
  struct Case {
    double value, score;
  };
  // A value of 1e9 gives a measure of 1e8, far beyond excellent, where the score is held at 2.5.
  const double s = 1e8;
  // With measure m, the expected scores are 10 * m * sqrt(1 + m^2) - 5 below fair (m = -1 gives
  // -19.14), 0 at fair, sqrt(m) in between, 1 at excellent and 1 + ln(m) / 10 beyond (m = 10 gives
  // 1.230).
  const Case cases[] = {
      {-10, 10 * -1 * std::sqrt(2.0) - 5},  // below fair
      {-1e-3, 10 * -1e-4 * std::sqrt(1 + 1e-4) - 5},
      {0, 0},                                // at fair: the jump to 0
      {2.5, std::sqrt(0.25)},                // between
      {10, 1},                               // excellent
      {100, 1 + std::log(10.0) / 10},        // beyond
      {s * 10, 2.5},                         // capped
  };
  for (const Case& c : cases) {
    const Built b = evaluated({c.value}, {0}, {10}, {true});
    EXPECT_NEAR(b.scores, c.score, 1e-9) << c.value;
    // With a single objective the weakest part is the bare measure.
    EXPECT_NEAR(b.weakest, c.value / 10, 1e-9) << c.value;
    // The tolerance grows with the size of the target, since the below-fair and capped targets are
    // large.
    EXPECT_NEAR(b.target, 500 * (c.score + c.value / 10), 1e-6 * std::max(1.0, std::fabs(b.target))) << c.value;
  }
}

TEST(MultiObjective, WeightsFollowTheFactors) {
  // Measures 1 and 0.25.
  const Built plain = evaluated({10, 2.5}, {0, 0}, {10, 10}, {true, true});
  EXPECT_NEAR(plain.scores, 0.5 * 1 + 0.5 * 0.5, 1e-12);
  EXPECT_NEAR(plain.weakest, 0.25, 1e-12);
  EXPECT_NEAR(plain.target, 500, 1e-9);

  const std::vector<double> factors{1, 3};
  const Built weighted = evaluated({10, 2.5}, {0, 0}, {10, 10}, {true, true}, &factors);
  // Factors 1 and 3 give weights 0.25 and 0.75: 0.25 * 1 + 0.75 * 0.5 = 0.625.
  EXPECT_NEAR(weighted.scores, 0.25 * 1 + 0.75 * 0.5, 1e-12);
  // The weighted minimum: min(0.25 x 1, 0.75 x 0.25).
  EXPECT_NEAR(weighted.weakest, 0.1875, 1e-12);
  // 500 * (0.625 + 0.1875).
  EXPECT_NEAR(weighted.target, 500 * 0.8125, 1e-9);

  // Only the proportions of the factors count; a measure below fair stays unweighted.
  const std::vector<double> scaled{10, 30};
  // Factors 10 and 30 have the same proportions as 1 and 3. The measure -1 enters the weakest and
  // its score enters the scores without its weight.
  const Built below = evaluated({-10, 2.5}, {0, 0}, {10, 10}, {true, true}, &scaled);
  EXPECT_NEAR(below.weakest, -1, 1e-12);
  EXPECT_NEAR(below.scores, (-10 * std::sqrt(2.0) - 5) + 0.75 * 0.5, 1e-12);
}

TEST(MultiObjective, AllExcellentReachesTheBoundWithoutSearch) {
  // No decision variables: the call only evaluates.
  Tarvik::Env env;
  // Aggregate order: objectives, fair levels, excellent levels, directions.
  MultiObjectiveRequest r{{Term(env, Value(15L)), Term(env, Value(3L))}, {10, 5}, {20, 1}, {true, false}};
  // The call returns the target value and leaves the target as the search objective.
  EXPECT_NEAR(Tarvik::multiObjective(env, r, 100, true, "test"), 500 * (std::sqrt(0.5) + 0.5), 1e-9);
  EXPECT_NEAR(valueOf(env.impl().search.objective), 500 * (std::sqrt(0.5) + 0.5), 1e-9);

  MultiObjectiveRequest best{{Term(env, Value(20L)), Term(env, Value(1L))}, {10, 5}, {20, 1}, {true, false}};
  // Both objectives sit at excellent: scores 1 and weakest 1 give 500 * 2 = 1000, and the status
  // becomes optimal.
  EXPECT_NEAR(Tarvik::multiObjective(env, best, 100, true, "test"), 1000, 1e-9);
  EXPECT_EQ(env.impl().status, Tarvik::optimal);
  env.end();
}

// The objectives are constants, so they are accepted in a stochastic environment without an
// aggregator.
TEST(MultiObjective, DeterministicObjectivesOfAStochasticModel) {
  Tarvik::Env env(true);
  test_fixtures::setScenarios(env.impl(), 4, 4);
  MultiObjectiveRequest r{{Term(env, Value(15L)), Term(env, Value(3L))}, {10, 5}, {20, 1}, {true, false}};
  const std::vector<double> factors{1, 1};
  r.factors = &factors;
  // Equal factors: weights 1/2 each, and the weighted minimum halves the measures.
  EXPECT_NEAR(Tarvik::multiObjective(env, r, 100, true, "test"), 500 * (std::sqrt(0.5) + 0.25), 1e-9);
  env.end();
}

TEST(MultiObjective, PartsKeepTheirValuesAfterTheCall) {
  Tarvik::Env env;
  Term x = env.continuous(0, 10, 1.0);
  MultiObjectiveRequest r{{x}, {0}, {10}, {true}};
  // Captures the search's printed output so that it stays out of the test log.
  testing::internal::CaptureStdout();
  const double result = Tarvik::multiObjective(env, r, 200, true, "test");
  testing::internal::GetCapturedStdout();
  Tarvik_Impl::Env& e = env.impl();
  const Tarvik_Impl::TermWrapper* target = e.search.objective;
  ASSERT_NE(target, nullptr);
  EXPECT_DOUBLE_EQ(result, valueOf(target));
  // The search moved x up from its start of 1.
  EXPECT_GT(x.get_value(), 1.0);

  // The target is 500 x (scores + weakest); both parts are frozen.
  const double moved = x.get_value() > 5 ? 0.5 : 9.5;
  e.prepare();
  x.wrapper()->term->setValue(Value(moved));
  // The same prepare, move and propagate order as evaluateAll. The target keeps the returned
  // value, so it no longer follows x.
  e.propagateScenarios(false);
  EXPECT_DOUBLE_EQ(x.get_value(), moved);
  EXPECT_DOUBLE_EQ(valueOf(target), result);
  env.end();
}

TEST(MultiObjective, ALaterMoveDoesNotReachAnEarlierTarget) {
  Tarvik::Env env;
  Term x = env.continuous(0, 10, 1.0);
  Term y = env.continuous(0, 10, 1.0);
  Tarvik_Impl::Env& e = env.impl();
  const auto parents = [&](const Term& t) { return t.wrapper()->term->parents.count; };
  testing::internal::CaptureStdout();
  for (int call = 0; call < 3; ++call) {
    // x is maximised from 0 to 10, and y is minimised from fair 10 to excellent 0.
    MultiObjectiveRequest r{{x, y}, {0, 10}, {10, 0}, {true, false}};
    Tarvik::multiObjective(env, r, 50, true, "test");
  }
  testing::internal::GetCapturedStdout();
  // After three calls neither variable keeps a parent, so a move marks nothing dirty.
  EXPECT_EQ(parents(x), 0);
  EXPECT_EQ(parents(y), 0);
  e.prepare();
  x.wrapper()->term->setValue(Value(3.0));
  EXPECT_EQ(e.dirtyHeap.size(), 0);
  env.end();
}

TEST(MultiObjective, RefusedCallsBuildNothing) {
  Tarvik::Env env;
  Tarvik::Env other;
  Tarvik::Env stochastic(true);
  const Term a(env, Value(1.0)), b(env, Value(2.0));
  const Term foreign(other, Value(1.0));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Factor lists that are one too short, contain a zero, contain a negative, contain an infinity,
  // or have both entries at 1e308.
  const std::vector<double> twoFactors{1, 2}, oneFactor{1}, zeroFactor{1, 0}, negativeFactor{-1, 2},
      infiniteFactor{1, inf}, hugeFactors{1e308, 1e308};
  namespace m = Tarvik::messages;
  struct Case {
    MultiObjectiveRequest request;
    std::string message;
  };
  const Case cases[] = {
      {{{a, b}, {0, 0}, {1}, {true, true}}, m::multiObjectiveSizes},
      {{{a, b}, {0, 0}, {1, 1}, {true}}, m::multiObjectiveSizes},
      {{{a}, {0, 0}, {1, 1}, {true, true}}, m::multiObjectiveSizes},
      {{{a, b}, {0, 0}, {1, 1}, {true, true}, &oneFactor}, m::multiObjectiveSizes},
      {{{}, {}, {}, {}}, m::multiObjectiveEmpty},
      {{{}, {}, {}, {}, &twoFactors}, m::multiObjectiveSizes},
      {{{a, b}, {0, 0}, {1, 1}, {true, true}, &zeroFactor}, m::multiObjectiveFactors},
      {{{a, b}, {0, 0}, {1, 1}, {true, true}, &negativeFactor}, m::multiObjectiveFactors},
      {{{a, b}, {0, 0}, {1, 1}, {true, true}, &infiniteFactor}, m::multiObjectiveNotFinite},
      {{{a, b}, {0, 0}, {1, 1}, {true, true}, &hugeFactors}, m::multiObjectiveNotFinite},
      {{{a, b}, {0, nan}, {1, 1}, {true, true}}, m::multiObjectiveNotFinite},
      {{{a, b}, {0, 0}, {1, inf}, {true, true}}, m::multiObjectiveNotFinite},
      // Maximised: excellent must exceed fair; minimised: the reverse.
      {{{a, b}, {0, 1}, {1, 1}, {true, true}}, m::multiObjectiveRange},
      {{{a, b}, {0, 2}, {1, 1}, {true, true}}, m::multiObjectiveRange},
      {{{a, b}, {0, 1 + 1e-9}, {1, 1}, {true, false}}, m::multiObjectiveRange},
      {{{a, b}, {0, 1}, {1, 2}, {true, false}}, m::multiObjectiveRange},
      {{{a, foreign}, {0, 0}, {1, 1}, {true, true}}, ""},
      {{{a, Term()}, {0, 0}, {1, 1}, {true, true}}, ""},
  };
  Tarvik_Impl::Env& e = env.impl();
  const std::size_t composites = e.composites.size(), owned = e.ownedObjects.size();
  for (const Case& c : cases) {
    // The limit 10 is finite, so each refusal here comes from the request itself.
    const std::string message = messageOf([&] { Tarvik::multiObjective(env, c.request, 10, true, "test"); });
    if (c.message.empty())
      EXPECT_NE(message, "");
    else
      EXPECT_EQ(message, c.message);
    EXPECT_EQ(e.composites.size(), composites) << message;
    EXPECT_EQ(e.ownedObjects.size(), owned) << message;
    // No refusal leaves a search objective behind.
    EXPECT_EQ(e.search.objective, nullptr);
  }
  // A limit that is not a number is refused before the target is built.
  MultiObjectiveRequest fine{{a}, {0}, {2}, {true}};
  // A NaN limit is refused even with a valid request, and nothing is built.
  EXPECT_NE(messageOf([&] { Tarvik::multiObjective(env, fine, std::nan(""), true, "test"); }), "(no exception)");
  EXPECT_EQ(e.composites.size(), composites);
  EXPECT_EQ(e.ownedObjects.size(), owned);
  // An objective over stochastic data needs an aggregator first.
  test_fixtures::setScenarios(stochastic.impl(), 4, 4);
  // A non-deterministic term from the fixture, used directly as an objective.
  const Term noisy(test_fixtures::stochasticWrapper(stochastic.impl(), 4, 0));
  MultiObjectiveRequest r{{noisy}, {0}, {1}, {true}};
  EXPECT_EQ(messageOf([&] { Tarvik::multiObjective(stochastic, r, 10, true, "test"); }),
            m::multiObjectiveFluctuates);
  env.end();
  other.end();
  stochastic.end();
}

}  // namespace
