// Stochastic models: random data, scenario stores, the complete evaluation
// over all scenarios and aggregation levels, transduction, resampling.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/binary.h"
#include "core/codes.h"
#include "core/env.h"
#include "core/messages.h"
#include "core/operators.h"
#include "core/random.h"
#include "core/scenarios.h"
#include "terms/aggregates/scenario_statistic.h"

#include "terms/aggregates/random_data.h"
#include "tests/cpp/fixtures.h"

namespace {

using test_fixtures::messageOf;
using test_fixtures::setScenarios;

using DataStructures::Value;
using Tarvik_Impl::Binary;
using Tarvik_Impl::Env;
using Tarvik_Impl::MutableData;
using Tarvik_Impl::ReferenceTerm;
using Tarvik_Impl::ScenarioStatistic;
using Tarvik_Impl::StochasticStore;
using Tarvik_Impl::Term;
using Tarvik_Impl::TermWrapper;


// Deterministic per-scenario value, for example sample(0) = 0 and sample(1) = (7919 % 1009) / 8 =
// 856 / 8 = 107.0. Results lie between 0 and 126. The int product stays in range for the indices
// used here (up to 100000 gives 791,900,000).
double sample(int i) { return static_cast<double>((i * 7919) % 1009) / 8.0; }

// One value per scenario id, so the value of scenario i is always sample(i).
std::vector<double> samples(int n) {
  std::vector<double> v(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = sample(i);
  return v;
}

// A deterministic decision-variable stand-in: one term here, one in the twin.
struct Knob {
  TermWrapper* wrapper;
  MutableData* main;
  MutableData* copy;
  // Writes both copies, so the main environment and the twin see the same x.
  void set(double x) {
    main->setValue(Value(x));
    copy->setValue(Value(x));
  }
};

// The main term lives in env and the single scenario copy in env.twin. The wrapper is registered
// so env knows both.
Knob makeKnob(Env& env, double x) {
  Knob k{new TermWrapper(&env), new MutableData(&env, 0, Value(x)), new MutableData(env.twin.get(), 0, Value(x))};
  k.wrapper->term = k.main;
  k.wrapper->scenarioTerms.push_back(k.copy);
  env.registerWrapper(k.wrapper);
  return k;
}

// Two aggregation levels over random data v and a knob x:
//   t = v - x,  m = min t,  u = m - v - x,  top = min u.
struct Model {
  std::unique_ptr<Env> env;
  TermWrapper* data;
  Knob x;
  TermWrapper* t;
  TermWrapper* m;
  TermWrapper* u;
  TermWrapper* top;

  // Builds the two-level chain from the comment above with n scenarios and window size w. u reuses
  // data after the min, so data is also needed at level 1. The score is top, and prepare runs
  // last, after every term exists.
  Model(int n, int w) : env(std::make_unique<Env>(nullptr, nullptr, true)) {
    setScenarios(*env, n, w);
    data = Tarvik_Impl::randomData(*env, samples(n));
    x = makeKnob(*env, 1.0);
    t = Tarvik_Impl::binaryOp(Binary::Difference, data, x.wrapper);
    m = Tarvik_Impl::aggregateScenarios(*env, t, Tarvik::Min);
    u = Tarvik_Impl::binaryOp(Binary::Difference, Tarvik_Impl::binaryOp(Binary::Difference, m, data), x.wrapper);
    top = Tarvik_Impl::aggregateScenarios(*env, u, Tarvik::Min);
    env->search.score = top;
    env->prepare();
  }

  // at() throws if the wrapper's main term has no stochastic store.
  const StochasticStore& storeOf(const TermWrapper* w) const {
    return env->scenarios.stores[static_cast<std::size_t>(env->scenarios.storeIndex.at(w->term))];
  }
};

// top computed directly over the given scenario ids.
double directTop(const std::vector<int>& ids, double x) {
  // 1e300 stands in for an empty minimum. For example ids {0, 1} and x = 1 give m = min(-1, 106) =
  // -1, and then top = min(-1 - 0 - 1, -1 - 107 - 1) = -109.
  double m = 1e300, top = 1e300;
  for (int i : ids) m = std::min(m, sample(i) - x);
  for (int i : ids) top = std::min(top, m - sample(i) - x);
  return top;
}

std::vector<int> iota(int n) {
  std::vector<int> v(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = i;
  return v;
}

// ---- Stores and statistics ----

TEST(StochasticStore, ReadAndAppendRules) {
  // A store built with true keeps every appended value; the one built with false further down
  // keeps only the first.
  StochasticStore many(1, true);
  for (long v : {4L, 5L, 6L}) many.append(Value(v));
  EXPECT_EQ(many.values.size(), 3u);
  EXPECT_EQ(many.read(2).toLong(), 6);
  // A position the store does not hold reads as undefined, not out of bounds.
  EXPECT_EQ(many.read(3).undefined, 1);
  // Negative positions read as undefined too.
  EXPECT_EQ(many.read(-1).undefined, 1);

  StochasticStore single(1, false);  // one scenario: the first value stays
  single.append(Value(7L));
  single.append(Value(8L));
  ASSERT_EQ(single.values.size(), 1u);
  // A single-value store answers any position with its one value.
  EXPECT_EQ(single.read(5).toLong(), 7);
  // An empty single-value store reads as undefined.
  EXPECT_EQ(StochasticStore(1, false).read(0).undefined, 1);
}

// Each statistic reads store 0, which holds {3, 1.5, 2.5} and then {3, 1.5, undefined}. Min gives
// 1.5, then 1.0 undefined. The ranked form reads position 2 from the top: 2.5, then the undefined
// one. The threshold counts values >= 2: two, then one, defined. The user form sees plain doubles,
// so 2.5 overflows to infinity (marked undefined), and the later 1.0 stays defined.
TEST(ScenarioStatistic, EachComputationFormAndUndefinedResults) {
  Env env(nullptr, nullptr, false);
  auto* threshold = new MutableData(&env, 0, Value(2.0));
  env.scenarios.stores.emplace_back(1, true);
  // Undefined but still carrying 1, which is why the later results read as 1.0.
  Value undefinedOne(1L);
  undefinedOne.undefined = 1;
  env.scenarios.stores.back().values = {Value(3L), Value(1.5), Value(2.5)};

  struct Case {
    const char* name;
    std::function<ScenarioStatistic*()> build;
    double first;  // value of the result after construction
    double later;  // after recompute with the store's last value undefined
    int laterUndefined;
  };
  const std::vector<Case> cases = {
      {"store", [&] { return new ScenarioStatistic(&env, 1, 0, Tarvik_Impl::scenarioMin); }, 1.5, 1.0, 1},
      {"ranked",
       [&] {
         return new ScenarioStatistic(
             &env, 1, 0, ScenarioStatistic::RankedStatistic([](int k, const StochasticStore& s, bool fromTop) {
               return s.read(fromTop ? 2 - k : k);
             }),
             0, true);
       },
       2.5, 1.0, 1},
      {"threshold",
       [&] {
         return new ScenarioStatistic(
             &env, 1, 0,
             ScenarioStatistic::ThresholdStatistic([](const Value& t, const StochasticStore& s, int direction) {
               long count = 0;
               // The conditional binds tighter than +=, so each value at or above the threshold
               // (for direction +1) adds one.
               for (const Value& v : s.values) count += direction * (v.toDouble() - t.toDouble()) >= 0 ? 1 : 0;
               return Value(count);
             }),
             threshold, +1);
       },
       2.0, 1.0, 0},
      {"user, overflow is undefined",
       [&] {
         return new ScenarioStatistic(&env, 1, 0, ScenarioStatistic::UserStatistic([](const std::vector<double>& v) {
           // 1e308 times 2.5 exceeds the double range and becomes infinity.
           return v.back() > 2.0 ? 1e308 * v.back() : v.back();
         }));
       },
       std::numeric_limits<double>::infinity(), 1.0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Restored before each build because the previous case left the last value undefined.
    env.scenarios.stores[0].values = {Value(3L), Value(1.5), Value(2.5)};
    std::unique_ptr<ScenarioStatistic> statistic(c.build());
    EXPECT_EQ(statistic->result->current.toDouble(), c.first);
    EXPECT_EQ(statistic->result->aggregationLevel, 1);
    EXPECT_EQ(statistic->result->current.undefined, std::isinf(c.first) ? 1 : 0);
    env.scenarios.stores[0].values = {Value(3L), Value(1.5), undefinedOne};
    // compute re-reads the store, so the result follows the edited values.
    const Value v = statistic->compute(env);
    EXPECT_EQ(v.toDouble(), c.later);
    EXPECT_EQ(v.undefined, c.laterUndefined);
  }
}

// ---- Random data and the window ----

TEST(RandomData, StoreTwinCopiesAndParallelLoads) {
  // Ten scenarios with a window of four and two random data terms, one double and one Boolean.
  // Each one gets a level-0 load and a store of ten values. It also gets four twin copies that
  // hold the first four stored values before any resampling.
  Env env(nullptr, nullptr, true);
  setScenarios(env, 10, 4);
  const std::vector<double> v = samples(10);
  TermWrapper* a = Tarvik_Impl::randomData(env, v);
  TermWrapper* b =
      Tarvik_Impl::randomData(env, std::vector<bool>{true, false, true, true, false, false, true, false, true, true});

  EXPECT_FALSE(a->term->deterministic);
  EXPECT_EQ(a->term->aggregationLevel, 0);
  EXPECT_DOUBLE_EQ(a->term->current.toDouble(), v[0]);
  EXPECT_TRUE(b->term->current.which() == Value::BoolAlternative);
  ASSERT_EQ(env.scenarios.levelLoads[0].size(), 2u);
  ASSERT_EQ(env.scenarios.windowCopies.size(), 2u);
  for (std::size_t j = 0; j < 2; ++j) {
    const auto& load = env.scenarios.levelLoads[0][j];
    // A load pairs an index into env.dataTerms with an index into the stores.
    EXPECT_EQ(env.dataTerms[static_cast<std::size_t>(load.first)], (j == 0 ? a : b)->term);
    const StochasticStore& store = env.scenarios.stores[static_cast<std::size_t>(load.second)];
    EXPECT_EQ(store.tag, 0);
    ASSERT_EQ(store.values.size(), 10u);
    ASSERT_EQ(env.scenarios.windowCopies[j].size(), 4u);
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(env.scenarios.windowCopies[j][static_cast<std::size_t>(k)],
                (j == 0 ? a : b)->scenarioTerms[static_cast<std::size_t>(k)]);
      EXPECT_EQ(env.scenarios.windowCopies[j][static_cast<std::size_t>(k)]->env, env.twin.get());
      EXPECT_DOUBLE_EQ(env.scenarios.windowCopies[j][static_cast<std::size_t>(k)]->current.toDouble(),
                       store.read(k).toDouble());
    }
  }
  EXPECT_TRUE(env.scenarios.stores[1].values[1].isLong());  // Boolean data is stored as 0/1
  EXPECT_EQ(env.scenarios.levelZeroWrappers.size(), 2u);
}

TEST(RandomData, StochasticModelEvaluatesItsWindowInTheTwin) {
  // A window evaluation is computed in the twin over windowIds only, so it must match directTop
  // over those ids.
  Model model(900, 300);
  Tarvik_Impl::resampleWindow(*model.env);
  const double window = model.env->evaluateScore(true, false, false);
  EXPECT_DOUBLE_EQ(window, directTop(model.env->scenarios.windowIds, 1.0));
  EXPECT_DOUBLE_EQ(model.top->firstScenarioTerm()->current.toDouble(), window);
  // The environment's own terms are untouched by a window evaluation.
  EXPECT_EQ(model.storeOf(model.t).values.size(), 1u);
}

// ---- The complete evaluation ----

struct CompleteCase {
  // Label that also becomes the test name after sanitising.
  const char* name;
  int n, w;
  // Whether resampleScenarios runs before each evaluation.
  bool resample;
  // Order of the derived stores: 0 ids ascending, 1 window first then the
  // rest ascending, 2 the window only.
  int order;
};

class CompleteEvaluation : public ::testing::TestWithParam<CompleteCase> {};

// The complete evaluation must cover all n scenarios across three levels (t, u and top). The score
// and m match the direct minima whatever the order. The level-0 and level-1 stores must each hold
// n values laid out in the order the case names.
TEST_P(CompleteEvaluation, CoversEveryScenarioOnceAtEveryLevel) {
  const CompleteCase c = GetParam();
  Model model(c.n, c.w);
  Env& env = *model.env;
  EXPECT_EQ(env.scenarios.levelCount, 3);
  for (double x : {1.0, -2.5}) {
    SCOPED_TRACE(x);
    // Sets both copies so the complete evaluation and the window see the same x.
    model.x.set(x);
    if (c.resample) env.resampleScenarios();  // slot 4
    const double score = env.evaluateScore(false, false, false);

    std::vector<int> order;
    if (c.order == 0) {
      order = iota(c.n);
    } else {
      order = env.scenarios.windowIds;
      for (int i = 0; i < c.n; ++i)
        if (c.order == 1 && !env.scenarios.activeScenarios->contains(i)) order.push_back(i);
    }
    // Any order that does not list exactly n ids fails here before values are compared.
    ASSERT_EQ(order.size(), static_cast<std::size_t>(c.n));
    EXPECT_DOUBLE_EQ(score, directTop(iota(c.n), x));
    double directM = 1e300;
    for (int i = 0; i < c.n; ++i) directM = std::min(directM, sample(i) - x);
    EXPECT_DOUBLE_EQ(model.m->term->current.toDouble(), directM);

    // Level 0 and level 1 stores hold one value per scenario, in one order.
    const StochasticStore& tStore = model.storeOf(model.t);
    const StochasticStore& uStore = model.storeOf(model.u);
    ASSERT_EQ(tStore.values.size(), static_cast<std::size_t>(c.n));
    ASSERT_EQ(uStore.values.size(), static_cast<std::size_t>(c.n));
    // Level-1 values use the final m, so u at position p is m - sample(order[p]) - x.
    const double m = model.m->term->current.toDouble();
    for (std::size_t p = 0; p < order.size(); ++p) {
      ASSERT_DOUBLE_EQ(tStore.values[p].toDouble(), sample(order[p]) - x) << "position " << p;
      ASSERT_DOUBLE_EQ(uStore.values[p].toDouble(), m - sample(order[p]) - x) << "position " << p;
    }
  }
}

// The cases cover a window reused when 3W >= N (900/300, 700/300). They also cover no resampling
// yet, which keeps ids ascending. With 1000/100, 3W < N and ids stay ascending. With 60/60 the
// window is the whole set.
INSTANTIATE_TEST_SUITE_P(Windows, CompleteEvaluation,
                         ::testing::Values(CompleteCase{"window reused (3W >= N)", 900, 300, true, 1},
                                           CompleteCase{"window reused, 3W > N", 700, 300, true, 1},
                                           CompleteCase{"before the first resampling", 900, 300, false, 0},
                                           CompleteCase{"window too small to reuse (3W < N)", 1000, 100, true, 0},
                                           CompleteCase{"window covers every scenario", 60, 60, true, 2}),
                         [](const ::testing::TestParamInfo<CompleteCase>& info) {
                           // Parameter names may only contain letters, digits and underscores, so
                           // every other character becomes '_'.
                           std::string name = info.param.name;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

TEST(CompleteEvaluationTerms, InternalTermsStayCurrentAcrossTheWindowTransfer) {
  // data -> inner (unwrapped) -> outer (wrapped, stored). The transfer sets
  // data to the window's first value; when the first scenario evaluated has
  // the same value, inner must not keep the value of an earlier scenario.
  Env env(nullptr, nullptr, true);
  setScenarios(env, 9, 3);
  // Eight scenarios hold 1 and one holds 2, so a correct store always sums to 8 + 2 = 10. Repeated
  // equal values are what would let a stale inner term slip through.
  TermWrapper* data = Tarvik_Impl::randomData(env, std::vector<long>{1, 1, 1, 1, 1, 1, 1, 1, 2});
  auto* zero = new Tarvik_Impl::ConstantData(&env, Value(0L));
  // The twin chain is built from the twin's own constant, separate from the one in env.
  auto* twinZero = new Tarvik_Impl::ConstantData(env.twin.get(), Value(0L));
  auto* inner = new Binary(&env, Binary::Difference, data->term, zero);
  auto* outer = new TermWrapper(&env);
  outer->term = new Binary(&env, Binary::Difference, inner, zero);
  // Mirrors inner and outer for every window copy of data, in the twin.
  for (Term* copy : data->scenarioTerms)
    outer->scenarioTerms.push_back(new Binary(
        env.twin.get(), Binary::Difference, new Binary(env.twin.get(), Binary::Difference, copy, twinZero), twinZero));
  env.registerWrapper(outer);
  env.search.score = Tarvik_Impl::aggregateScenarios(env, outer, Tarvik::Min);
  env.prepare();
  // Eight rounds of resampling give different windows, and the store must sum to 10 after each
  // one.
  for (int round = 0; round < 8; ++round) {
    Tarvik_Impl::resampleWindow(env);
    env.evaluateScore(false, false, false);
    const StochasticStore& store =
        env.scenarios.stores[static_cast<std::size_t>(env.scenarios.storeIndex.at(outer->term))];
    ASSERT_EQ(store.values.size(), 9u);
    long total = 0;
    for (const Value& s : store.values) total += s.toLong();
    EXPECT_EQ(total, 10) << "round " << round;
  }
}

// ---- Resampling ----

TEST(Resampling, AlignedBlockOrRandomSubsetAsDrawn) {
  struct Case {
    int n, w;
  };
  // Here b = n / w floors to 333, 3 and 1. With 500/300 that makes b - 1 = 0, so no block index is
  // drawn and e stays 0.
  for (const Case c : {Case{100000, 300}, Case{1000, 300}, Case{500, 300}}) {
    SCOPED_TRACE(c.n);
    Env env(nullptr, nullptr, true);
    setScenarios(env, c.n, c.w);
    TermWrapper* data = Tarvik_Impl::randomData(env, samples(c.n));
    int blocks = 0, subsets = 0;
    for (int round = 0; round < 16; ++round) {
      // The generator state is saved so the draws can be replayed below.
      const Tarvik_Impl::RandomEngine before = Tarvik_Impl::globalGenerator;
      Tarvik_Impl::resampleWindow(env);
      const Tarvik_Impl::RandomEngine after = Tarvik_Impl::globalGenerator;

      // Replay the draws: the subset first, then the block, then the choice.
      Tarvik_Impl::globalGenerator = before;
      DataStructures::RandomSubset subset(c.n, c.w);
      subset.draw();
      const int b = c.n / c.w;
      const int e = b - 1 <= 0 ? 0 : Tarvik_Impl::uniformInt(b - 1);
      const bool block = (static_cast<std::uint32_t>(Tarvik_Impl::globalGenerator()) >> 31) != 0;
      ASSERT_TRUE(Tarvik_Impl::globalGenerator == after);
      (block ? blocks : subsets) += 1;

      // Whichever kind is chosen, exactly w scenarios are active and each window copy holds its
      // scenario's sample.
      ASSERT_EQ(env.scenarios.activeScenarios->count(), c.w);
      for (int k = 0; k < c.w; ++k) {
        const int id = env.scenarios.windowIds[static_cast<std::size_t>(k)];
        // A block takes ids e*w through e*w + w - 1; otherwise the subset's chosen ids are used in
        // turn.
        ASSERT_EQ(id, block ? e * c.w + k : subset.chosen()[k]);
        ASSERT_TRUE(env.scenarios.activeScenarios->contains(id));
        ASSERT_DOUBLE_EQ(data->scenarioTerms[static_cast<std::size_t>(k)]->current.toDouble(), sample(id));
      }
      if (block) {
        EXPECT_EQ(env.scenarios.windowIds[0] % c.w, 0);
        // Blocks never pass b*w - 1. For 1000/300 ids 900 to 999 can only enter through a subset.
        EXPECT_LE(env.scenarios.windowIds.back(), b * c.w - 1);
      } else {
        EXPECT_TRUE(std::is_sorted(env.scenarios.windowIds.begin(), env.scenarios.windowIds.end()));
      }
    }
    // Over 16 rounds both kinds of window must have been drawn.
    EXPECT_GT(blocks, 0);
    EXPECT_GT(subsets, 0);
  }
}

// When w equals n, resampling draws nothing and leaves the active set empty. The window stays ids
// 0 to 4 in order.
TEST(Resampling, WindowCoveringEveryScenarioChangesNothing) {
  Env env(nullptr, nullptr, true);
  setScenarios(env, 5, 5);
  TermWrapper* data = Tarvik_Impl::randomData(env, samples(5));
  const Tarvik_Impl::RandomEngine before = Tarvik_Impl::globalGenerator;
  Tarvik_Impl::resampleWindow(env);
  EXPECT_TRUE(Tarvik_Impl::globalGenerator == before);
  EXPECT_EQ(env.scenarios.activeScenarios->count(), 0);
  EXPECT_EQ(env.scenarios.windowIds, iota(5));
  EXPECT_DOUBLE_EQ(data->scenarioTerms[4]->current.toDouble(), sample(4));
}

// ---- Transduction ----

TEST(Transduction, DeterministicOperandsCarriedIntoHigherLevels) {
  // In the model, u uses the deterministic x at level 1. That gives x one deterministic level-1
  // copy, recorded as the only level-1 transduction, with x as its source.
  Model model(30, 10);
  Env& env = *model.env;
  Term* x = model.x.main;
  const auto found = env.scenarios.levelCopies.find({x, 1});
  ASSERT_NE(found, env.scenarios.levelCopies.end());
  Term* copy = found->second;
  EXPECT_EQ(copy->aggregationLevel, 1);
  EXPECT_TRUE(copy->deterministic);
  ASSERT_EQ(env.scenarios.levelTransductions[1].size(), 1u);
  EXPECT_EQ(env.scenarios.levelTransductions[1][0].source, x);

  // A second level-1 term over x shares the copy; the twin has no copies.
  TermWrapper* again = Tarvik_Impl::binaryOp(Binary::Difference, model.m, model.x.wrapper);
  auto* binary = dynamic_cast<Binary*>(again->term);
  ASSERT_NE(binary, nullptr);
  EXPECT_EQ(binary->operands[1], copy);
  EXPECT_EQ(env.scenarios.levelTransductions[1].size(), 1u);
  EXPECT_TRUE(env.twin->scenarios.levelCopies.empty());
  EXPECT_EQ(dynamic_cast<Binary*>(again->scenarioTerms[0])->operands[1], model.x.copy);

  // The stochastic data seen from level 1 is a loaded copy, made once.
  Term* dataCopy = env.scenarioValue(model.data->term, 1);
  EXPECT_EQ(env.scenarioValue(model.data->term, 1), dataCopy);
  EXPECT_FALSE(dataCopy->deterministic);
  EXPECT_EQ(env.scenarios.levelLoads[1].size(), 1u);

  // Prepared again because again was added after the model's prepare.
  env.prepare();
  model.x.set(4.0);
  Tarvik_Impl::resampleWindow(env);
  env.evaluateScore(false, false, false);
  // After an evaluation the level-1 copy has followed x to 4.0.
  EXPECT_DOUBLE_EQ(copy->current.toDouble(), 4.0);
  EXPECT_DOUBLE_EQ(again->term->current.toDouble(), model.m->term->current.toDouble() - 4.0);
}

TEST(Transduction, ReferencesFollowTheirTargetAtTheHigherLevel) {
  Env env(nullptr, nullptr, false);
  setScenarios(env, 3, 3);
  // Two levels are needed so there is a level 1 to lift into; the refusal cases below make the
  // same pair of calls.
  env.scenarios.levelCount = 2;
  env.growAggregationLevels();
  auto wrapped = [&](Term* term) {
    auto* w = new TermWrapper(&env);
    w->term = term;
    return w;
  };
  TermWrapper* p = wrapped(new MutableData(&env, 0, Value(5L)));
  TermWrapper* q = wrapped(new MutableData(&env, 0, Value(6L)));
  TermWrapper* unlifted = wrapped(new MutableData(&env, 0, Value(7L)));
  auto* r = new ReferenceTerm(&env, 0, 0, p);

  std::vector<ReferenceTerm*> refs = {r};
  // The entry in refs is replaced by a level-1 reference whose target is p's level-1 copy. Lifting
  // r a second time returns the same reference.
  env.transduceReferences(refs, 1);
  ReferenceTerm* lifted = refs[0];
  ASSERT_NE(lifted, r);
  EXPECT_EQ(lifted->aggregationLevel, 1);
  EXPECT_EQ(lifted->target->term, env.scenarios.levelCopies.at({p->term, 1}));
  std::vector<ReferenceTerm*> again = {r};
  env.transduceReferences(again, 1);
  EXPECT_EQ(again[0], lifted);

  // q gets a level-1 copy of its own; the reference then moves to q.
  std::vector<Term*> operands = {q->term};
  // transduce replaces the operand in place with q's level-1 copy.
  env.transduce(operands, 1);
  // Designates q as r's target; propagateScenarios must then move the lifted reference to q's
  // copy, which holds 6.
  r->toggleChangeFlag(q);
  env.prepare();
  env.propagateScenarios(false);
  EXPECT_EQ(lifted->target->term, operands[0]);
  EXPECT_EQ(lifted->target->term->current.toLong(), 6);

  // A designated term without a level-1 copy is internal error 800.
  r->toggleChangeFlag(unlifted);
  EXPECT_EQ(messageOf([&] { env.propagateScenarios(false); }),
            std::string("Tarvik Internal Error! Transductor finds not matching term. Please report Error 800 to") +
                Tarvik_Impl::supportAddress + "!");
  EXPECT_FALSE(env.upToDate);
}

// ---- Refusals ----

TEST(ScenarioRefusals, NothingIsCreatedBeforeTheMessage) {
  // set-up builds what the refused call needs and returns the call.
  using Call = std::function<void()>;
  // Each case builds what the refused call needs in setUp, before the counts are taken. It then
  // checks that the call's message starts with the expected text. Every counted container and
  // level must be the same size after the call, so nothing is created before the refusal.
  struct Case {
    const char* name;
    bool stochastic;
    std::function<Call(Env&)> setUp;
    std::string message;
  };
  const std::string address = Tarvik_Impl::supportAddress;
  // Twenty values match the twenty scenarios each case environment gets.
  const auto someData = [](Env& e) { return Tarvik_Impl::randomData(e, std::vector<double>(20, 1.0)); };
  const std::vector<Case> cases = {
      {"random data without a twin", false,
       [](Env& e) -> Call { return [&e] { Tarvik_Impl::randomData(e, std::vector<double>(20, 1.0)); }; },
       "Creating random data for non-stochastic environment!\n"},
      {"random data of the wrong length", true,
       [](Env& e) -> Call { return [&e] { Tarvik_Impl::randomData(e, std::vector<long>(19, 1L)); }; },
       "Random data needs one value per scenario"},
      {"aggregate of a deterministic term", true,
       [](Env& e) -> Call {
         TermWrapper* constant = Tarvik_Impl::makeConstant(&e, Value(1L));
         return [&e, constant] { Tarvik_Impl::aggregateScenarios(e, constant, Tarvik::Min); };
       },
       "Creating a Scenario Aggregator for a deterministic term!\n"},
      {"aggregate with an unsupported code", true,
       [&](Env& e) -> Call {
         TermWrapper* data = someData(e);
         return [&e, data] { Tarvik_Impl::aggregateScenarios(e, data, 4); };
       },
       "Scenario aggregator code 4 is not supported!\n"},
      {"aggregate without scenario terms", true,
       [&](Env& e) -> Call {
         // Shares the data term but has no scenario terms of its own.
         auto* bare = new TermWrapper(&e);
         bare->term = someData(e)->term;
         return [&e, bare] { Tarvik_Impl::aggregateScenarios(e, bare, Tarvik::Min); };
       },
       "No scenario terms!\n"},
      {"aggregate of an empty wrapper", true,
       [](Env& e) -> Call {
         auto* empty = new TermWrapper(&e);
         return [&e, empty] { Tarvik_Impl::aggregateScenarios(e, empty, Tarvik::Min); };
       },
       "Error in 'getValue()' - Term is empty.\n"},
      {"store of a deterministic term", true,
       [](Env& e) -> Call {
         auto* plain = new MutableData(&e, 0, Value(1L));
         return [&e, plain] { e.stochasticStore(plain); };
       },
       "Creating a Stochastic Store for a deterministic term!\n"},
      {"transductor of a stochastic term", true,
       [&](Env& e) -> Call {
         Term* data = someData(e)->term;
         return [&e, data] { Tarvik_Impl::Transductor(&e, 1, data); };
       },
       "Error in Transductor!\nTransducing from non-deterministic Term. Must use Stochastic instead! Please report "
       "Error 802 to" +
           address + "\n"},
      {"reference to a stochastic term", true,
       [&](Env& e) -> Call {
         e.scenarios.levelCount = 2;
         e.growAggregationLevels();
         auto* reference = new ReferenceTerm(&e, 0, 0, someData(e));
         return [&e, reference] {
           std::vector<ReferenceTerm*> refs = {reference};
           e.transduceReferences(refs, 1);
         };
       },
       "Tarvik internal error! Non-deterministic reference. Please report Error number 900 to" + address + "\n"},
      {"complete evaluation with full set and no twin", false,
       [](Env& e) -> Call {
         e.scenarios.levelCount = 2;
         e.growAggregationLevels();
         return [&e] { e.propagateScenarios(true); };
       },
       "TARVIK ERROR! Please report error code 166 to" + address + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The stochastic flag decides whether the environment has a twin; the first and last cases run
    // without one.
    Env env(nullptr, nullptr, c.stochastic);
    setScenarios(env, 20, 5);
    const Call call = c.setUp(env);
    const auto counts = [&env] {
      std::vector<std::size_t> n = {env.dataTerms.size(),
                                    env.ownedObjects.size(),
                                    env.composites.size(),
                                    env.scenarios.stores.size(),
                                    env.scenarios.storeIndex.size(),
                                    env.scenarios.levelLoads[0].size(),
                                    env.scenarios.windowCopies.size(),
                                    env.scenarios.levelCopies.size(),
                                    static_cast<std::size_t>(env.scenarios.levelCount)};
      // Twin terms are counted only when a twin exists.
      if (env.twin) n.push_back(env.twin->composites.size() + env.twin->dataTerms.size());
      for (const auto& level : env.scenarios.levelAggregators) n.push_back(level.size());
      for (const auto& level : env.scenarios.levelTransductions) n.push_back(level.size());
      return n;
    };
    const std::vector<std::size_t> before = counts();
    const std::string message = messageOf(call);
    // rfind at position 0 tests for a prefix, so messages with further text after the expected
    // part still match.
    EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
    EXPECT_EQ(counts(), before);
  }
}

}  // namespace
