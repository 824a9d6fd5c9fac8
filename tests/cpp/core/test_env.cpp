// Environment: construction, registry, prepare, score evaluation, teardown.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/env.h"
#include "core/messages.h"
#include "core/random.h"

#include "tests/cpp/fixtures.h"

namespace {

using test_fixtures::messageOf;

using DataStructures::Value;
using Tarvik_Impl::CompositeTerm;
using Tarvik_Impl::ConstantData;
using Tarvik_Impl::DynamicCompositeTerm;
using Tarvik_Impl::Env;
using Tarvik_Impl::MutableData;
using Tarvik_Impl::Term;
using Tarvik_Impl::TermWrapper;

// Each SumProbe constructor adds one to this counter and each destructor takes one away, so a
// count back at zero after an environment is destroyed shows that every probe it held was deleted.
int liveProbes = 0;

// Sums its operands at every update and counts its instances.
class SumProbe : public CompositeTerm {
 public:
  // The base is built with a value of 0, and initValue then replaces it with the real sum of the
  // operands. This way a new probe starts out consistent with its operands without an update pass.
  SumProbe(Env* env, std::vector<Term*> ops) : CompositeTerm(env, std::move(ops), Value(0L)) {
    ++liveProbes;
    initValue(sum());
  }
  ~SumProbe() override { --liveProbes; }
  // Counts every call in `updates` and clears changedPositions, because the whole sum is
  // recomputed and the per-position list is not needed. Parents are notified only on an unforced
  // update; a forced one leaves notification to the caller.
  Value update(bool force) override {
    ++updates;
    changedPositions.clear();
    storeValue(sum());
    if (!force) notifyChange();
    return current;
  }
  // Runs a forced update so that nothing is notified inside it, then notifies exactly once.
  Value recompute() override {
    update(true);
    notifyChange();
    return current;
  }
  int updates = 0;

 private:
  // Adds only the operands whose positions are listed in activeOperands; an operand whose position
  // is not listed adds nothing to the total.
  Value sum() const {
    Value total(0L);
    for (const int p : activeOperands) total += operands[p]->current;
    return total;
  }
};

// Records the membership calls it receives.
class MembershipProbe : public DynamicCompositeTerm {
 public:
  // Logs each activate call as "+position" and each deactivate call as "-position", in the order
  // they arrive, so a test can check exactly which membership changes were replayed.
  MembershipProbe(Env* env, std::vector<Term*> ops) : DynamicCompositeTerm(env, std::move(ops), Value(0L)) {}
  void activate(int position) override { calls.push_back("+" + std::to_string(position)); }
  void deactivate(int position) override { calls.push_back("-" + std::to_string(position)); }
  // Keeps the value unchanged and only clears the change list, so the probe never alters what its
  // parents see.
  Value update(bool) override {
    changedPositions.clear();
    return current;
  }
  Value recompute() override { return current; }
  std::vector<std::string> calls;
};

// The fixed text that follows the "S<n>" prefix in an undefined-value message; the tests build
// each expected message as prefix plus this text.
const char* const undefinedTail =
    ": Term value is undefined!\nAn objective or constraint is malformed and cannot be evaluated for all allowed "
    "variable settings\n";

// Builds a wrapper on `env` holding `term` and its scenario copies, without registering it. The
// registry tests call registerWrapper themselves.
TermWrapper* wrap(Env& env, Term* term, std::vector<Term*> copies = {}) {
  auto* w = new TermWrapper(&env);
  w->term = term;
  w->scenarioTerms = std::move(copies);
  return w;
}

// ---- Construction ----

TEST(EnvConstruction, IdsAreConsecutiveAndTheTwinTakesTheNext) {
  // Each environment takes the next id in order, and a stochastic environment builds its twin
  // during its own construction. With first at id n, the stochastic one gets n+1, its twin n+2 and
  // the next environment n+3.
  Env first(nullptr, nullptr, false);
  Env stochastic(nullptr, nullptr, true);
  Env next(nullptr, nullptr, false);
  EXPECT_EQ(stochastic.id, first.id + 1);
  ASSERT_NE(stochastic.twin, nullptr);
  EXPECT_EQ(stochastic.twin->id, first.id + 2);
  EXPECT_EQ(next.id, first.id + 3);
  // The link runs one way: the twin points back to its parent, it has no twin of its own, and it
  // has no active-scenario set.
  EXPECT_EQ(stochastic.twin->parentEnv, &stochastic);
  EXPECT_EQ(stochastic.parentEnv, nullptr);
  EXPECT_EQ(stochastic.twin->twin, nullptr);
  EXPECT_EQ(stochastic.twin->scenarios.activeScenarios, nullptr);
  EXPECT_EQ(first.twin, nullptr);
}

// Checks the values a fresh stochastic environment starts with.
TEST(EnvConstruction, Defaults) {
  Env env(nullptr, nullptr, true);
  EXPECT_EQ(env.status, 0);
  EXPECT_EQ(env.scenarios.levelCount, 1);
  EXPECT_EQ(env.scenarios.scenarioCount, 100000);
  EXPECT_EQ(env.scenarios.windowSize, 300);
  ASSERT_EQ(env.scenarios.windowIds.size(), 300u);
  // The window ids start as the identity 0, 1, …, 299.
  for (int k = 0; k < 300; ++k) ASSERT_EQ(env.scenarios.windowIds[k], k);
  ASSERT_NE(env.scenarios.activeScenarios, nullptr);
  EXPECT_EQ(env.scenarios.activeScenarios->count(), 0);
  EXPECT_EQ(env.scenarios.activeScenarios->capacity(), 100000);
  EXPECT_EQ(env.scenarios.levelLoads.size(), 1u);
  EXPECT_EQ(env.scenarios.levelRecords.size(), 1u);
  EXPECT_TRUE(env.scenarios.membershipEvents.empty());
  EXPECT_FALSE(env.upToDate);
  EXPECT_FALSE(env.forceNotify);
  EXPECT_EQ(env.dirtySet, nullptr);
  EXPECT_EQ(env.coordination.processID, -1);
  EXPECT_EQ(env.coordination.runID, 0);
  EXPECT_EQ(env.search.seed, 12177);
  // The twin carries the same seed as its parent.
  EXPECT_EQ(env.twin->search.seed, 12177);
  EXPECT_TRUE(env.search.noInitialPoint);
  EXPECT_DOUBLE_EQ(env.coordination.initialCoordinationAfter, -1.0);
  EXPECT_DOUBLE_EQ(env.coordination.coordinationInterval, 5.0);
  EXPECT_DOUBLE_EQ(env.reports.reportInterval, 50.0);
  EXPECT_DOUBLE_EQ(env.penalty.weightGrowthFactor, 1.03);
  EXPECT_EQ(env.search.evaluations, 0);
  EXPECT_FALSE(env.search.cleanSolution);
  EXPECT_FALSE(env.coordination.seedPruning);
  EXPECT_FALSE(env.penalty.objectiveInPenalty);
  EXPECT_EQ(env.search.score, nullptr);
  EXPECT_EQ(env.search.objective, nullptr);
  EXPECT_EQ(env.search.parameterCount, 180);
  // The parameter table must match a default-constructed one entry for entry.
  EXPECT_EQ(env.search.parameters.entries(), Tarvik_Impl::ParameterTable().entries());
}

// Building an environment reseeds the global generator with 12177, whether or not it is
// stochastic. Its next five outputs must equal those of a fresh std::mt19937 seeded with 12177.
TEST(EnvConstruction, GeneratorIsReseededWith12177) {
  for (const bool stochastic : {false, true}) {
    SCOPED_TRACE(stochastic ? "stochastic" : "deterministic");
    // Draws once beforehand so that a construction which left the generator alone would give a
    // different sequence.
    Tarvik_Impl::globalGenerator();  // disturb the state first
    Env env(nullptr, nullptr, stochastic);
    std::mt19937 fresh(12177);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(static_cast<std::uint32_t>(Tarvik_Impl::globalGenerator()), fresh());
  }
}

TEST(EnvConstruction, ParametersForwardToTheTable) {
  Env env(nullptr, nullptr, false);
  // Positions 180 to 190 get 1000, and positions 12k+11 for k = 0 to 14 (that is, 11, 23, …, 179)
  // get 250; the rest stay 0. The test expects bias(0) to become log 9 from this input.
  std::vector<double> values(191, 0.0);
  for (int i = 180; i < 191; ++i) values[i] = 1000.0;
  for (int k = 0; k < 15; ++k) values[12 * k + 11] = 250.0;
  env.setParameters(191, values.data());
  EXPECT_NEAR(env.search.parameters.bias(0), std::log(9.0), 1e-12);
  // A count of zero with a null array puts the table back to its defaults.
  env.setParameters(0, nullptr);
  EXPECT_EQ(env.search.parameters.entries(), Tarvik_Impl::ParameterTable().entries());
}

// ---- Registry ----

TEST(EnvRegistry, DeterministicEnvironmentFilesNoWrapper) {
  // A deterministic environment files the wrapper in none of the scenario structures, even though
  // the wrapper lists a copy. It only takes ownership of it.
  Env env(nullptr, nullptr, false);
  auto* w = wrap(env, new ConstantData(&env, Value(1L)));
  w->scenarioTerms.push_back(w->term);
  env.registerWrapper(w);
  EXPECT_TRUE(env.scenarios.fullWindowWrappers.empty());
  EXPECT_TRUE(env.scenarios.levelZeroWrappers.empty());
  EXPECT_TRUE(env.scenarios.twinOrigin.empty());
  ASSERT_EQ(env.ownedObjects.size(), 1u);
  EXPECT_EQ(env.ownedObjects[0], w);
}

// In a stochastic environment, each registered wrapper maps its copies back to (main term, 0) in
// twinOrigin. It is also filed in levelZeroWrappers or fullWindowWrappers depending on its term
// and on the window size.
TEST(EnvRegistry, StochasticWrappersAreFiledByWindowAndLevel) {
  Env env(nullptr, nullptr, true);
  Env* twin = env.twin.get();
  auto* copyA = new ConstantData(twin, Value(1L));
  auto* copyB = new ConstantData(twin, Value(2L));
  auto* plain = wrap(env, new ConstantData(&env, Value(1L)), {copyA, copyB});
  // The data term here is built with 1 where `plain` uses a constant, and the test expects this
  // wrapper to stay out of levelZeroWrappers.
  auto* aggregated = wrap(env, new MutableData(&env, 1, Value(0L)), {copyB});

  env.registerWrapper(plain);
  env.registerWrapper(aggregated);
  EXPECT_EQ(env.scenarios.levelZeroWrappers, std::vector<TermWrapper*>{plain});
  EXPECT_TRUE(env.scenarios.fullWindowWrappers.empty());
  ASSERT_EQ(env.scenarios.twinOrigin.size(), 2u);
  EXPECT_EQ(env.scenarios.twinOrigin[copyA], std::make_pair(plain->term, 0));
  // copyB belongs to both wrappers, so the later registration replaces the earlier origin entry
  // instead of adding a second one.
  EXPECT_EQ(env.scenarios.twinOrigin[copyB], std::make_pair(aggregated->term, 0));  // overwritten

  // Once the window covers every scenario, registering `aggregated` again files it in
  // fullWindowWrappers.
  env.scenarios.windowSize = env.scenarios.scenarioCount;
  env.registerWrapper(aggregated);
  EXPECT_EQ(env.scenarios.fullWindowWrappers, std::vector<TermWrapper*>{aggregated});
}

// Every call appends a canvas and returns its index. canvasIndex keeps, for each (canvas, number)
// pair, the index of the latest call. The repeated pair (canvasA, 1) therefore leaves four list
// entries but only three keys, with that pair now pointing to 3.
TEST(EnvRegistry, CanvasRegistrationAppendsAndRepoints) {
  Env env(nullptr, nullptr, false);
  int a = 0, b = 0;
  // The integers' addresses serve in this test only as distinct pointer keys.
  auto* canvasA = reinterpret_cast<Tarvik_Impl::CanvasWrapper*>(&a);
  auto* canvasB = reinterpret_cast<Tarvik_Impl::CanvasWrapper*>(&b);
  EXPECT_EQ(env.registerCanvas(canvasA, 1), 0);
  EXPECT_EQ(env.registerCanvas(canvasA, 2), 1);
  EXPECT_EQ(env.registerCanvas(canvasB, 1), 2);
  EXPECT_EQ(env.registerCanvas(canvasA, 1), 3);
  EXPECT_EQ(env.canvasRegistry.canvases.size(), 4u);
  EXPECT_EQ(env.canvasRegistry.canvasIndex.size(), 3u);
  EXPECT_EQ((env.canvasRegistry.canvasIndex[{canvasA, 1}]), 3);
  EXPECT_EQ((env.canvasRegistry.canvasIndex[{canvasA, 2}]), 1);
}

// Calling prepare on an empty stochastic environment still creates the dirty set and the
// permutation sets, with capacity 0, and prepares the twin as well.
TEST(EnvRegistry, PrepareSizesTheBookkeeping) {
  Env env(nullptr, nullptr, true);
  env.prepare();
  ASSERT_NE(env.dirtySet, nullptr);
  EXPECT_EQ(env.dirtySet->capacity(), 0);
  ASSERT_NE(env.permutations.pendingPositions, nullptr);
  EXPECT_EQ(env.permutations.pendingPositions->capacity(), 0);
  ASSERT_NE(env.twin->dirtySet, nullptr);

  // Two SumProbes over one data term give a dirty set of capacity 2; the test expects the data
  // term not to be counted.
  auto* x = new MutableData(&env, 0, Value(0L));
  new SumProbe(&env, {x});
  new SumProbe(&env, {x});
  // A maximum permutation size of 4 sizes each of the four scratch sets to 4 and fills both
  // pending vectors with four zeros.
  env.permutations.maxPermutationSize = 4;
  auto* w = wrap(env, x);
  env.search.score = w;
  // Running prepare twice shows it can be repeated: each round gives the same sizes, empty sets,
  // and preparedScore taken from search.score.
  for (int round = 0; round < 2; ++round) {
    env.prepare();
    EXPECT_EQ(env.dirtySet->capacity(), 2);
    EXPECT_EQ(env.dirtySet->count(), 0);
    EXPECT_EQ(env.permutations.pendingPositionValue, std::vector<int>(4, 0));
    EXPECT_EQ(env.permutations.pendingInverseValue, std::vector<int>(4, 0));
    for (const auto* set : {&env.permutations.pendingPositions, &env.permutations.pendingValues,
                            &env.permutations.movedPositions, &env.permutations.movedValues}) {
      ASSERT_NE(*set, nullptr);
      EXPECT_EQ((*set)->capacity(), 4);
      EXPECT_EQ((*set)->count(), 0);
    }
    EXPECT_EQ(env.search.preparedScore, w);
    env.permutations.movedValues->insert(3);  // scratch left behind is cleared by the next prepare
  }
}

// ---- Score evaluation ----

struct ScoredModel {
  // A deterministic model with x = 1 and s = x as its score, already prepared, so each test starts
  // with a clean dirty heap.
  Env env{nullptr, nullptr, false};
  MutableData* x = new MutableData(&env, 0, Value(1L));
  SumProbe* s = new SumProbe(&env, {x});
  ScoredModel() {
    env.search.score = wrap(env, s);
    env.prepare();
  }
};

// Builds a value with the given number and its undefined flag set.
Value undefinedValue(double v) {
  Value r(v);
  r.undefined = 1;
  return r;
}

// Evaluating the environment's own score counts as one evaluation and marks the environment up to
// date. Passing an explicit term (m.s) evaluates that term but does not change the count.
TEST(EnvScore, EvaluatesAndCountsOnlyScoreEvaluations) {
  ScoredModel m;
  m.x->setValue(Value(6L));
  EXPECT_DOUBLE_EQ(m.env.evaluateScore(true, true, false), 6.0);
  EXPECT_EQ(m.env.search.evaluations, 1);
  EXPECT_TRUE(m.env.upToDate);
  m.x->setValue(Value(2.5));
  EXPECT_DOUBLE_EQ(m.env.evaluateScore(false, false, false, m.s), 2.5);
  EXPECT_EQ(m.env.search.evaluations, 1);
}

// Three undefined-score paths, each with its own message prefix. An explicit term gives S2 and
// leaves status alone. Evaluating the score with the second flag set gives S3, sets status to
// malformed and finishes the drain first. With status already at timeout and the second flag
// clear, the message is S4 and the timeout is kept.
TEST(EnvScore, UndefinedScoreMessagesAndStatus) {
  {
    ScoredModel m;
    m.x->setValue(undefinedValue(3.0));
    EXPECT_EQ(messageOf([&] { m.env.evaluateScore(false, false, false, m.s); }), std::string("S2") + undefinedTail);
    EXPECT_EQ(m.env.status, 0);
  }
  {
    ScoredModel m;
    m.x->setValue(undefinedValue(3.0));
    EXPECT_EQ(messageOf([&] { m.env.evaluateScore(true, true, false); }), std::string("S3") + undefinedTail);
    EXPECT_EQ(m.env.status, static_cast<int>(Tarvik::malformed));
    EXPECT_EQ(m.env.dirtyHeap.size(), 0);  // the drain completed first
  }
  {
    ScoredModel m;
    m.env.status = Tarvik::timeout;
    m.x->setValue(undefinedValue(3.0));
    EXPECT_EQ(messageOf([&] { m.env.evaluateScore(true, false, false); }), std::string("S4") + undefinedTail);
    EXPECT_EQ(m.env.status, static_cast<int>(Tarvik::timeout));
  }
}

// The twin side holds its own copy of the score. With the first flag set and the third clear, only
// that copy is read, giving 20, while the main sum stays at 1 with x's change still queued. With
// the third flag set, or with the first flag clear, the main score is evaluated and gives 10.
TEST(EnvScore, TwinWindowAndMainEvaluation) {
  Env env(nullptr, nullptr, true);
  Env* twin = env.twin.get();
  auto* x = new MutableData(&env, 0, Value(1L));
  auto* s = new SumProbe(&env, {x});
  auto* tx = new MutableData(twin, 0, Value(1L));
  auto* ts = new SumProbe(twin, {tx});
  env.search.score = wrap(env, s, {ts});
  env.prepare();

  x->setValue(Value(10L));
  tx->setValue(Value(20L));
  EXPECT_DOUBLE_EQ(env.evaluateScore(true, false, false), 20.0);
  EXPECT_EQ(s->current.getLong(), 1);  // the environment's own terms untouched
  EXPECT_EQ(env.dirtyHeap.size(), 1);
  EXPECT_DOUBLE_EQ(env.evaluateScore(true, false, true), 10.0);
  EXPECT_DOUBLE_EQ(env.evaluateScore(false, false, false), 10.0);
  // The main environment counts all three calls; the twin counts none, since it only evaluates the
  // term it is given.
  EXPECT_EQ(env.search.evaluations, 3);
  EXPECT_EQ(twin->search.evaluations, 0);  // the twin evaluates a given term
}

// ---- Membership events ----

TEST(EnvMembership, EventsAreReplayedOnceAndCleared) {
  // A data term listed three times gives the probe operand positions 0, 1 and 2.
  Env env(nullptr, nullptr, false);
  auto* a = new MutableData(&env, 0, Value(1L));
  auto* member = new MembershipProbe(&env, {a, a, a});
  env.applyMembershipChanges(0);  // no event lists yet: nothing happens
  // Event lists are indexed first by level and then by scenario. Here level 0 gets two empty
  // scenario lists, so a replay still has nothing to do.
  env.scenarios.membershipEvents.assign(1, std::vector<std::vector<Tarvik_Impl::MembershipEvent>>(2));
  env.scenarios.currentScenario = 1;
  env.applyMembershipChanges(0);
  EXPECT_TRUE(member->calls.empty());

  env.prepare();
  // Only the list of the current scenario (1) is replayed. The test expects exactly "+2" then "-1"
  // from these three events, after which the probe is left with an empty change list and is placed
  // in the dirty set.
  env.scenarios.membershipEvents[0][1] = {{2, member, true}, {-1, member, false}, {1, member, false}};
  env.scenarios.membershipEvents[0][0] = {{0, member, true}};
  env.applyMembershipChanges(0);
  EXPECT_EQ(member->calls, (std::vector<std::string>{"+2", "-1"}));
  EXPECT_TRUE(member->changedPositions.empty());
  EXPECT_TRUE(env.dirtySet->contains(member->index));
  EXPECT_TRUE(env.scenarios.membershipEvents[0][1].empty());
  EXPECT_EQ(env.scenarios.membershipEvents[0][0].size(), 1u);  // other scenarios keep theirs
}

// ---- Wrappers ----

TEST(EnvWrappers, PairScenarios) {
  // pairScenarios returns 0 when both sides are deterministic, 1 to 4 for the four combinations of
  // one copy or ten copies on the left and right, and -1 when either side has no term. For 0 and
  // above it sets `e` to the left term's environment; above 0 it also sets `t` to the twin; for -1
  // it writes nothing.
  Env det(nullptr, nullptr, false);
  Env sto(nullptr, nullptr, true);
  Env* twin = sto.twin.get();
  std::vector<Term*> ten, twenty;
  // `ten` holds ten new twin constants, and `twenty` holds ten more followed by those same ten.
  for (int i = 0; i < 20; ++i) (i < 10 ? ten : twenty).push_back(new ConstantData(twin, Value(i)));
  for (int i = 0; i < 10; ++i) twenty.push_back(ten[i]);
  auto* one = new ConstantData(twin, Value(0L));

  auto term = [&](Env& e) { return new ConstantData(&e, Value(1L)); };
  struct Case {
    const char* name;
    TermWrapper* left;
    TermWrapper* right;
    int code;
  };
  const Case cases[] = {
      {"deterministic", wrap(det, term(det), {one}), wrap(det, term(det), ten), 0},
      {"one and one", wrap(sto, term(sto), {one}), wrap(sto, term(sto), {one}), 1},
      {"ten and one", wrap(sto, term(sto), ten), wrap(sto, term(sto), {one}), 2},
      {"one and ten", wrap(sto, term(sto), {one}), wrap(sto, term(sto), ten), 3},
      {"ten and ten", wrap(sto, term(sto), ten), wrap(sto, term(sto), ten), 4},
      {"left empty", wrap(det, nullptr), wrap(sto, term(sto)), -1},
      {"right empty", wrap(sto, term(sto), {one}), wrap(det, nullptr), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Env* e = nullptr;
    Env* t = nullptr;
    EXPECT_EQ(TermWrapper::pairScenarios(c.left, c.right, e, t), c.code);
    if (c.code >= 0) {
      EXPECT_EQ(e, c.left->term->env);
    }
    if (c.code > 0) {
      EXPECT_EQ(t, twin);
    }
    if (c.code == -1) {
      EXPECT_EQ(e, nullptr);  // nothing written
    }
  }

  struct Failure {
    const char* name;
    TermWrapper* left;
    TermWrapper* right;
    const char* message;
  };
  // Terms from different environments, a stochastic side with no copies, and copy counts of ten
  // against twenty are each rejected with their own message. The unchanged ownedObjects count
  // shows that a failed pairing registers nothing.
  const Failure failures[] = {
      {"two environments", wrap(det, term(det)), wrap(sto, term(sto), {one}),
       "Created operator on two terms that do not belong to the same enviornment.\n"},
      {"left without copies", wrap(sto, term(sto)), wrap(sto, term(sto), {one}), "No scenario terms!\n"},
      {"right without copies", wrap(sto, term(sto), ten), wrap(sto, term(sto)), "No scenario terms!\n"},
      {"ten and twenty", wrap(sto, term(sto), ten), wrap(sto, term(sto), twenty),
       "Error in TermWrapper: Terms execute differing numbers of scenarios\n"},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.name);
    const std::size_t owned = sto.ownedObjects.size();
    Env* e = nullptr;
    Env* t = nullptr;
    EXPECT_EQ(messageOf([&] { TermWrapper::pairScenarios(f.left, f.right, e, t); }), f.message);
    EXPECT_EQ(sto.ownedObjects.size(), owned);
  }
}

// A wrapper with a single copy returns it for any index, including 7; with several copies the
// index selects one directly.
TEST(EnvWrappers, ScenarioTermLookup) {
  Env env(nullptr, nullptr, true);
  Env* twin = env.twin.get();
  std::vector<Term*> three;
  for (int i = 0; i < 3; ++i) three.push_back(new ConstantData(twin, Value(i)));
  auto* single = wrap(env, nullptr, {three[1]});
  auto* several = wrap(env, nullptr, three);
  auto* none = wrap(env, nullptr);
  EXPECT_EQ(single->scenarioTerm(7), three[1]);
  EXPECT_EQ(several->scenarioTerm(2), three[2]);
  EXPECT_EQ(several->firstScenarioTerm(), three[0]);

  const std::string error501 = "Tarvik Internal Error! Please report 501 to support@uptarvik.invalid\n";
  struct Case {
    std::function<void()> call;
    const char* printed;
  };
  // An index past the copies, or any lookup on a wrapper with none, prints "index <> count" to
  // stdout and then throws internal error 501.
  const Case cases[] = {
      {[&] { several->scenarioTerm(7); }, "7 <> 3\n"},
      {[&] { none->scenarioTerm(7); }, "7 <> 0\n"},
      {[&] { none->firstScenarioTerm(); }, "0 <> 0\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    const std::string message = messageOf(c.call);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    EXPECT_EQ(message, error501);
  }
}

// getValue on an empty wrapper throws. allDeterministic holds for an empty list and fails as soon
// as any wrapper's term is non-deterministic, including inside nested lists. A fresh wrapper
// starts with index and level set to -1.
TEST(EnvWrappers, ValuesAndDeterminism) {
  Env env(nullptr, nullptr, false);
  auto* fixed = wrap(env, new ConstantData(&env, Value(2.5)));
  auto* data = new MutableData(&env, 0, Value(1L));
  data->deterministic = false;
  auto* random = wrap(env, data);
  auto* empty = wrap(env, nullptr);
  EXPECT_DOUBLE_EQ(fixed->getValue().getDouble(), 2.5);
  EXPECT_EQ(messageOf([&] { empty->getValue(); }), "Error in 'getValue()' - Term is empty.\n");
  EXPECT_TRUE(Tarvik_Impl::allDeterministic(std::vector<TermWrapper*>{}));
  EXPECT_TRUE(Tarvik_Impl::allDeterministic(std::vector<TermWrapper*>{fixed}));
  EXPECT_FALSE(Tarvik_Impl::allDeterministic(std::vector<TermWrapper*>{fixed, random}));
  EXPECT_FALSE(Tarvik_Impl::allDeterministic(std::vector<std::vector<TermWrapper*>>{{fixed}, {}, {random}}));
  EXPECT_EQ(messageOf([] { Tarvik_Impl::noScenarioTerms(); }), "No scenario terms!\n");
  EXPECT_EQ(fixed->index, -1);
  EXPECT_EQ(fixed->level, -1);
}

// Codes that no test reaches through the model: their texts, byte for byte.
TEST(EnvWrappers, InternalErrorTexts) {
  using Tarvik_Impl::InternalError;
  using Tarvik_Impl::internalError;
  const std::string a = "support@uptarvik.invalid";
  const std::string transducing =
      "Error in Transductor!\nTransducing from non-deterministic Term. Must use Stochastic instead! Please report "
      "Error ";
  struct Case {
    std::function<void()> call;
    std::string text;
  };
  const Case cases[] = {
      {[] { internalError(InternalError::removalOfUnknownVariable); },
       "Internal Tarvik Error - Please report error code 102 to " + a + "!\n"},
      {[] { internalError(InternalError::windowWithoutTwin); },
       "TARVIK ERROR! Please report error code 166 to" + a + "\n"},
      {[] { internalError(InternalError::transductionFromStochasticTerm); }, transducing + "802 to" + a + "\n"},
      {[] { internalError(InternalError::transductionOfStochasticReference); }, transducing + "803 to" + a + "\n"},
      {[] { internalError(InternalError::stochasticReference); },
       "Tarvik internal error! Non-deterministic reference. Please report Error number 900 to" + a + "\n"},
      {[] { Tarvik_Impl::levelOutOfRange(3); },
       "Tarvik Internal Error! Aggregation level 3 is out of range. Please report to " + a + "\n"},
  };
  // Each code's message is compared exactly, character for character.
  for (const Case& c : cases) EXPECT_EQ(messageOf(c.call), c.text);
}

// ---- Teardown ----

// A random layered model with twin copies; everything is freed by the
// environment (the sanitizer build checks for leaks and stray accesses).
TEST(EnvTeardown, LargeStochasticModelIsFreedCompletely) {
  // Resets the counter, because earlier tests in this file may have left probes that were never
  // deleted.
  liveProbes = 0;
  {
    Env env(nullptr, nullptr, true);
    Env* twin = env.twin.get();
    std::mt19937 draw(5);
    std::vector<Term*> terms, twinTerms;
    // Builds 2000 data terms on each side with matching values, so main term k and twin term k
    // correspond.
    for (int i = 0; i < 2000; ++i) {
      terms.push_back(new MutableData(&env, 0, Value(static_cast<long>(i))));
      twinTerms.push_back(new MutableData(twin, 0, Value(static_cast<long>(i))));
    }
    for (int i = 0; i < 3000; ++i) {
      // Operands are drawn from the list as it grows, so later probes can read earlier probes and
      // the graph becomes layered.
      const std::size_t a = draw() % terms.size();
      const std::size_t b = draw() % terms.size();
      // The main probe lists terms[a] twice, while its copy lists only two operands.
      auto* t = new SumProbe(&env, {terms[a], terms[b], terms[a]});
      auto* copy = new SumProbe(twin, {twinTerms[a], twinTerms[b]});
      auto* w = wrap(env, t, {copy});
      env.registerWrapper(w);
      terms.push_back(t);
      twinTerms.push_back(copy);
    }
    // 3000 main probes plus 3000 twin copies.
    EXPECT_EQ(liveProbes, 6000);
    env.prepare();
    // Sets 50 randomly chosen data terms to -1 and propagates the changes through the layers
    // before teardown.
    for (int i = 0; i < 50; ++i) static_cast<MutableData*>(terms[draw() % 2000])->setValue(Value(-1L));
    env.propagate();
    // Leave some terms queued at teardown.
    static_cast<MutableData*>(terms[0])->setValue(Value(12345L));
    static_cast<MutableData*>(twinTerms[0])->setValue(Value(12345L));
    // Each of the 3000 registered wrappers added one twin copy, and no copy was shared between
    // wrappers.
    EXPECT_EQ(env.scenarios.twinOrigin.size(), 3000u);
  }
  // Destroying the environment must also delete every probe on the twin side.
  EXPECT_EQ(liveProbes, 0);
}

}  // namespace
