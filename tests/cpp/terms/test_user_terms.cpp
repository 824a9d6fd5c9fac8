// Terms and vectors computed by user evaluators: full and incremental paths,
// result checks, copies in the twin, and failures that leave the model as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/binary.h"
#include "core/env.h"
#include "core/operators.h"
#include "terms/aggregates/user_terms.h"
#include "terms/messages.h"
#include "tests/cpp/fixtures.h"

namespace {

using DataStructures::Value;
using Tarvik_Impl::Env;
using Tarvik_Impl::TermWrapper;
using test_fixtures::dataWrapper;
using test_fixtures::messageOf;
using test_fixtures::setScenarios;
using test_fixtures::stochasticWrapper;

// A sum that records every call.
class RecordingSum : public Tarvik::UserEvalTerm {
 public:
  // Returned by incremental(); turned off mid-test to force a full evaluation however few inputs
  // moved.
  bool canIncrement = true;
  // Checked before any counter or state changes, so a failing call leaves the counts and running
  // total as they were.
  bool fail = false;
  int fullCalls = 0;
  int incrementalCalls = 0;
  int incrementalQuestions = 0;
  std::vector<double> lastValues;
  std::vector<int> lastIndices;
  // Running sum that inc_evaluate shifts by new minus old for each reported index; it is right
  // only if the last full evaluate saw this same term's inputs, which is what the shared-evaluator
  // tests probe.
  double total = 0.0;

  // Fails once it has taken this many more full calls (-1: never).
  int fullCallsBeforeFailure = -1;

  double evaluate(const std::vector<double>& values) override {
    if (fail) throw std::runtime_error("evaluator failed");
    ++fullCalls;
    lastValues = values;
    total = std::accumulate(values.begin(), values.end(), 0.0);
    // The throw comes after the counters and total were updated, so the evaluator already holds
    // the new sum when the failure escapes. With 1: the first call leaves 0 and returns, the
    // second sees 0, leaves -1 and throws, and later calls pass.
    if (fullCallsBeforeFailure >= 0 && fullCallsBeforeFailure-- == 0) throw std::runtime_error("evaluator failed");
    return total;
  }
  double inc_evaluate(const std::vector<int>& indices, const std::vector<double>& oldValues,
                      const std::vector<double>& newValues) override {
    if (fail) throw std::runtime_error("evaluator failed");
    ++incrementalCalls;
    lastIndices = indices;
    // oldValues and newValues are read in step with indices, one entry per moved input.
    for (std::size_t i = 0; i < indices.size(); ++i) total += newValues[i] - oldValues[i];
    return total;
  }
  bool incremental() override {
    ++incrementalQuestions;
    return canIncrement;
  }
};

// Outputs: the sum and the product of the inputs; optionally a bad result.
class SumAndProduct : public Tarvik::UserEvalVector {
 public:
  // recompute pads with 7.0 or truncates to this length, so a value other than the output count
  // the term was built with gives a result of the wrong shape.
  int size = 2;
  bool canIncrement = false;
  // Returned unchanged by inc_recompute: by default output 0 becomes 99 whatever the inputs; the
  // shape tests replace it with bad positions or value counts.
  std::pair<std::vector<int>, std::vector<double>> incrementalResult{{0}, {99.0}};
  int fullCalls = 0;
  bool fail = false;

  std::vector<double> recompute(const std::vector<double>& values) override {
    if (fail) throw std::runtime_error("evaluator failed");
    ++fullCalls;
    // Inputs 0..8 give sum 36 and product 0; with input 0 set to 1 the product becomes 8! = 40320.
    std::vector<double> r{std::accumulate(values.begin(), values.end(), 0.0),
                          std::accumulate(values.begin(), values.end(), 1.0, std::multiplies<>())};
    r.resize(static_cast<std::size_t>(size), 7.0);
    return r;
  }
  int incrementalCalls = 0;
  std::vector<int> lastIndices;

  std::pair<std::vector<int>, std::vector<double>> inc_recompute(const std::vector<int>& indices,
                                                                 const std::vector<double>&,
                                                                 const std::vector<double>&) override {
    ++incrementalCalls;
    lastIndices = indices;
    return incrementalResult;
  }
  bool incremental() override { return canIncrement; }
};

// Inputs are data terms holding 0..n-1, and the environment is prepared once they exist; set()
// only writes a term's value, so a propagate must follow before any evaluator sees it.
struct Model {
  Env env{nullptr, nullptr, false};
  std::vector<TermWrapper*> inputs;
  explicit Model(int n) {
    for (int i = 0; i < n; ++i) inputs.push_back(dataWrapper(env, Value(static_cast<long>(i))));
    env.prepare();
  }
  void set(int i, double v) { inputs[static_cast<std::size_t>(i)]->term->setValue(Value(v)); }
};

TEST(UserDefinedTerm, OneThirdRuleChoosesIncrementalOrFull) {
  Model m(9);
  RecordingSum sum;
  // Building the term evaluates it fully once over 0..8 and asks incremental() once.
  TermWrapper* w = Tarvik_Impl::userDefinedTerm(m.env, m.inputs, sum);
  EXPECT_EQ(1, sum.incrementalQuestions);
  EXPECT_EQ(1, sum.fullCalls);
  EXPECT_DOUBLE_EQ(36.0, w->term->current.toDouble());

  // Three of nine inputs move, 0,1,2 to 10,11,12: incremental, adding 33 - 3 = 30.
  for (int i = 0; i < 3; ++i) m.set(i, 10.0 + i);
  m.env.propagate();
  EXPECT_EQ(1, sum.incrementalCalls);
  EXPECT_EQ((std::vector<int>{0, 1, 2}), sum.lastIndices);
  EXPECT_DOUBLE_EQ(36.0 + 30.0, w->term->current.toDouble());

  // Four of nine is more than a third, so full: four ones plus 4..8 gives 34.
  for (int i = 0; i < 4; ++i) m.set(i, 1.0);
  m.env.propagate();
  EXPECT_EQ(2, sum.fullCalls);
  EXPECT_EQ(9u, sum.lastValues.size());
  EXPECT_DOUBLE_EQ(4.0 + 4 + 5 + 6 + 7 + 8, w->term->current.toDouble());

  // With incremental() false even one moved input is evaluated fully.
  sum.canIncrement = false;
  m.set(8, 0.0);
  m.env.propagate();
  EXPECT_EQ(3, sum.fullCalls);
  EXPECT_EQ(1, sum.incrementalCalls);
}

TEST(UserDefinedTerm, FullAfterUnfreezeAndAfterAFailure) {
  Model m(9);
  RecordingSum sum;
  auto* t = static_cast<Tarvik_Impl::UserDefinedTerm*>(Tarvik_Impl::userDefinedTerm(m.env, m.inputs, sum)->term);
  // Detaching and reattaching the operands makes the next update full although only one input
  // moved.
  t->detachOperands();
  t->attachOperands();
  m.set(0, 5.0);
  m.env.propagate();
  EXPECT_EQ(2, sum.fullCalls);
  EXPECT_EQ(0, sum.incrementalCalls);

  // The failure passes out and the term keeps its value; the next update is full.
  sum.fail = true;
  m.set(1, 5.0);
  EXPECT_EQ("evaluator failed", messageOf([&] { m.env.propagate(); }));
  // 36 + 5 is the value after input 0 moved 0 to 5; the failed update changed nothing.
  EXPECT_DOUBLE_EQ(36.0 + 5.0, t->current.toDouble());
  sum.fail = false;
  m.set(2, 5.0);
  m.env.propagate();
  // The failed call threw before counting, so this is only the third full call; inputs 1 and 2
  // both moved to 5, adding 4 and 3.
  EXPECT_EQ(3, sum.fullCalls);
  EXPECT_DOUBLE_EQ(36.0 + 5 + 4 + 3, t->current.toDouble());
}

// A failed evaluation leaves the term queued: the next drain evaluates it
// although no input changed since, its parents follow, and a later
// incremental update gets only the changes since that evaluation.
TEST(UserDefinedTerm, AFailedEvaluationIsRetriedByTheNextDrain) {
  for (const bool incremental : {false, true}) {
    SCOPED_TRACE(incremental ? "incremental" : "full");
    Model m(9);
    RecordingSum sum;
    sum.canIncrement = incremental;
    TermWrapper* w = Tarvik_Impl::userDefinedTerm(m.env, m.inputs, sum);
    // The parent subtracts input 1 from the user term, so the retry must reach it too: 41 - 1 =
    // 40.
    TermWrapper* parent = Tarvik_Impl::binaryOp(Tarvik_Impl::Binary::Difference, w, m.inputs[1]);
    m.env.prepare();
    m.env.propagate();

    sum.fail = true;  // in inc_evaluate when incremental: one input of nine moves
    m.set(0, 5.0);
    EXPECT_EQ("evaluator failed", messageOf([&] { m.env.propagate(); }));
    EXPECT_DOUBLE_EQ(36.0, w->term->current.toDouble());
    sum.fail = false;
    const int fullCalls = sum.fullCalls;
    // No input was set since the failure, yet this drain evaluates the term again, fully in both
    // modes.
    m.env.propagate();
    EXPECT_EQ(fullCalls + 1, sum.fullCalls);
    EXPECT_DOUBLE_EQ(41.0, w->term->current.toDouble());
    EXPECT_DOUBLE_EQ(40.0, parent->term->current.toDouble());

    // Input 2 goes 2 to 7, adding 5: 46, and 45 for the parent; when incremental only index 2 is
    // reported, not the input 0 change the retry already absorbed.
    m.set(2, 7.0);
    m.env.propagate();
    EXPECT_DOUBLE_EQ(46.0, w->term->current.toDouble());
    EXPECT_DOUBLE_EQ(45.0, parent->term->current.toDouble());
    EXPECT_EQ(incremental ? 1 : 0, sum.incrementalCalls);
    if (incremental) {
      EXPECT_EQ(std::vector<int>{2}, sum.lastIndices);
    }
  }
}

// Under forced notification every input set is passed on; the evaluators
// hear only of the numbers that moved, bit for bit, any NaN being the same.
TEST(UserDefinedTerm, ForcedNotificationReportsOnlyInputsThatMoved) {
  struct Case {
    const char* label;
    double held;
    double stored;
    bool moved;
  };
  // Moved means the bits differ: NaNs with different payloads count as unmoved, while -0.0 and 0.0
  // count as moved.
  const Case cases[] = {
      {"same number", 2.5, 2.5, false},
      {"NaN again, another payload", std::nan(""), std::nan("7"), false},
      {"negative zero to zero", -0.0, 0.0, true},
      {"a real move", 2.5, 3.5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Model m(9);
    RecordingSum sum;
    SumAndProduct vector;
    vector.canIncrement = true;
    TermWrapper* w = Tarvik_Impl::userDefinedTerm(m.env, m.inputs, sum);
    Tarvik_Impl::userDefinedVector(m.env, m.inputs, vector, 2);
    m.env.prepare();
    // The held value is propagated first so the later set is compared against it.
    m.set(0, c.held);
    m.env.propagate();
    const int calls = sum.incrementalCalls;
    const int vectorCalls = vector.incrementalCalls;
    const double before = w->term->current.toDouble();

    m.env.forceNotify = true;
    m.set(0, c.stored);
    // Model gave input 1 the value 1, so this set moves nothing but is still passed on under
    // forceNotify.
    m.set(1, 1.0);  // its own value
    m.env.propagate();
    EXPECT_EQ(calls + (c.moved ? 1 : 0), sum.incrementalCalls);
    EXPECT_EQ(vectorCalls + (c.moved ? 1 : 0), vector.incrementalCalls);
    if (c.moved) {
      EXPECT_EQ(std::vector<int>{0}, sum.lastIndices);
      EXPECT_EQ(std::vector<int>{0}, vector.lastIndices);
    } else {
      // Compared bit for bit, so even a change in the sign of a zero result would fail.
      EXPECT_EQ(std::memcmp(&before, &w->term->current.getDouble(), sizeof before), 0);
    }
    // Only the build's full evaluation; one moved input of nine goes the incremental way.
    EXPECT_EQ(1, sum.fullCalls);
  }
}

TEST(UserDefinedTerm, UndefinedInputsPassAsNumbersAndNonFiniteResultsAreUndefined) {
  Model m(2);
  // An undefined input carrying 3.0 is still passed to the evaluator as 3, so the sum 3 + 1 is 4
  // and the result itself is defined.
  m.inputs[0]->term->current = test_fixtures::undefinedValue(Value(3.0));
  RecordingSum sum;
  TermWrapper* w = Tarvik_Impl::userDefinedTerm(m.env, m.inputs, sum);
  EXPECT_EQ(0, w->term->current.undefined);
  EXPECT_DOUBLE_EQ(4.0, w->term->current.toDouble());

  // An infinite input makes the sum non-finite, which marks the term undefined.
  m.set(1, INFINITY);
  m.env.propagate();
  EXPECT_EQ(1, w->term->current.undefined);
}

// A failed first evaluation builds nothing.
TEST(UserDefinedTerm, FailingFirstEvaluationLeavesTheEnvironmentAsItWas) {
  Model m(3);
  RecordingSum sum;
  sum.fail = true;
  // Counts taken before the failing build must match after it: no composite or owned object
  // remains.
  const std::size_t composites = m.env.composites.size(), owned = m.env.ownedObjects.size();
  EXPECT_EQ("evaluator failed", messageOf([&] { Tarvik_Impl::userDefinedTerm(m.env, m.inputs, sum); }));
  EXPECT_EQ(composites, m.env.composites.size());
  EXPECT_EQ(owned, m.env.ownedObjects.size());
}

// Each create call makes a fresh evaluator; unique_ptr keeps its address fixed as the vector
// grows, so references already handed out stay valid.
class CountingFactory : public Tarvik::UserTermFactory {
 public:
  std::vector<std::unique_ptr<RecordingSum>> made;
  Tarvik::UserEvalTerm& create_user_evaluator() override {
    made.push_back(std::make_unique<RecordingSum>());
    return *made.back();
  }
};

TEST(UserDefinedTerm, TwinCopiesShareTheEvaluatorOrGetOneEachFromTheFactory) {
  Env env(nullptr, nullptr, true);
  // Ten values per store and four scenarios in the twin's window, as the tests below read them;
  // the stochastic input's window values are 10..13, as the expected sums show.
  setScenarios(env, 10, 4);
  TermWrapper* fixed = dataWrapper(env, Value(1L));
  TermWrapper* random = stochasticWrapper(env, 4, 10);

  RecordingSum shared;
  // Over data only, the term has a single copy in the twin.
  TermWrapper* w = Tarvik_Impl::userDefinedTerm(env, {fixed}, shared);
  EXPECT_EQ(1u, w->scenarioTerms.size());
  // An incremental evaluator over a stochastic input is refused; with incremental() false the term
  // gets one copy per window scenario, copy 3 seeing 1 + 13.
  EXPECT_EQ(std::string(Tarvik_Impl::messages::incrementalUserTermOverScenarios),
            messageOf([&] { Tarvik_Impl::userDefinedTerm(env, {fixed, random}, shared); }));
  shared.canIncrement = false;
  TermWrapper* s = Tarvik_Impl::userDefinedTerm(env, {fixed, random}, shared);
  ASSERT_EQ(4u, s->scenarioTerms.size());
  EXPECT_DOUBLE_EQ(1.0 + 13.0, s->scenarioTerms[3]->current.toDouble());

  CountingFactory factory;
  Tarvik_Impl::userDefinedTerm(env, {fixed}, factory);
  // The main term and its one copy each took an evaluator from the factory.
  EXPECT_EQ(2u, factory.made.size());
  TermWrapper* f = Tarvik_Impl::userDefinedTerm(env, {fixed, random}, factory);
  // Five more: the main term plus one for each of the four scenario copies; copy 2 sums 1 + 12.
  EXPECT_EQ(2u + 5u, factory.made.size());
  EXPECT_DOUBLE_EQ(1.0 + 12.0, f->scenarioTerms[2]->current.toDouble());
}

// One evaluator shared by the main term and its copy in the twin, whose
// inputs differ (as a scenario aggregate's do): the evaluator's running state
// belongs to the term it last served, so a term that was not the last one
// evaluates fully, and one updated twice running keeps its incremental calls.
TEST(UserDefinedTerm, AnEvaluatorSharedWithTheTwinCopyKeepsEachValueRight) {
  Env env(nullptr, nullptr, true);
  setScenarios(env, 10, 4);
  std::vector<TermWrapper*> inputs;
  for (int i = 0; i < 3; ++i) inputs.push_back(dataWrapper(env, Value(static_cast<long>(i))));
  // Giving input 2 another value in the twin makes the two sums differ, so a running total carried
  // from one term to the other would show.
  inputs[2]->scenarioTerms[0]->setValue(Value(-7.0));  // the twin's statistic differs
  RecordingSum shared;
  TermWrapper* w = Tarvik_Impl::userDefinedTerm(env, inputs, shared);
  ASSERT_EQ(1u, w->scenarioTerms.size());
  Tarvik_Impl::Term* main = w->term;
  Tarvik_Impl::Term* copy = w->scenarioTerms[0];
  env.prepare();
  env.twin->prepare();
  // Sums each term's own operands directly, independent of the evaluator's running total, for
  // expectRight to compare against.
  const auto sumOf = [](const std::vector<Tarvik_Impl::Term*>& terms) {
    double r = 0.0;
    for (const Tarvik_Impl::Term* t : terms) r += t->current.toDouble();
    return r;
  };
  const auto expectRight = [&] {
    EXPECT_DOUBLE_EQ(sumOf(static_cast<Tarvik_Impl::UserDefinedTerm*>(main)->operands), main->current.toDouble());
    EXPECT_DOUBLE_EQ(sumOf(static_cast<Tarvik_Impl::UserDefinedTerm*>(copy)->operands), copy->current.toDouble());
  };
  expectRight();

  // The main term after the copy's first evaluation, then alternating.
  const struct Step {
    bool inTwin;
    int input;
    double value;
    bool incremental;
  } steps[] = {{false, 2, 0.5, false}, {true, 2, -6.0, false}, {true, 0, 3.0, true},
               {false, 0, 3.0, false}, {false, 1, 4.0, true},  {true, 1, 4.0, false}};
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.inTwin ? "twin" : "main") + " input " + std::to_string(step.input));
    Env& where = step.inTwin ? *env.twin : env;
    TermWrapper* input = inputs[static_cast<std::size_t>(step.input)];
    (step.inTwin ? input->scenarioTerms[0] : input->term)->setValue(Value(step.value));
    const int incrementalCalls = shared.incrementalCalls;
    where.propagate();
    // Full steps add no incremental call; expectRight then checks both values whichever path was
    // taken.
    EXPECT_EQ(incrementalCalls + (step.incremental ? 1 : 0), shared.incrementalCalls);
    expectRight();
  }
}

// The complete evaluation that fills the new scenario store may hand the
// evaluator another term's values after the copy's first value: the copy's
// first update is then full.
TEST(UserDefinedTerm, ScenarioAggregateCopyAfterTheStoreFillWithASharedEvaluator) {
  Env env(nullptr, nullptr, true);
  setScenarios(env, 4, 4);
  TermWrapper* fixed = dataWrapper(env, Value(1L));
  TermWrapper* random = stochasticWrapper(env, 4, 10);
  RecordingSum shared;
  // other's copy in the twin also uses shared, so the fill below can leave shared's total
  // belonging to that copy.
  TermWrapper* other = Tarvik_Impl::userDefinedTerm(env, {fixed}, shared);
  env.prepare();
  env.propagate();
  // Set without propagating; the fill run while the aggregate is built evaluates other's copy, as
  // the 100 read below shows.
  fixed->scenarioTerms[0]->setValue(Value(100.0));  // evaluated by the fill
  TermWrapper* a = Tarvik_Impl::aggregateUserDefined(
      env, random, [](const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0); }, shared);
  ASSERT_EQ(1u, a->scenarioTerms.size());
  EXPECT_DOUBLE_EQ(100.0, other->scenarioTerms[0]->current.toDouble());
  Tarvik_Impl::Term* copy = a->scenarioTerms[0];
  // Window values 10..13 sum to 46.
  EXPECT_DOUBLE_EQ(10.0 + 11 + 12 + 13, copy->current.toDouble());

  // Scenario 1 moves 11 to 21; reaching 56 needs a full evaluation, since shared's total last
  // served other's copy.
  random->scenarioTerms[1]->setValue(Value(21.0));
  env.twin->prepare();
  env.twin->propagate();
  EXPECT_DOUBLE_EQ(10.0 + 21 + 12 + 13, copy->current.toDouble());
}

// A build that fails after the evaluator took its first values leaves the
// terms it served before to evaluate fully.
TEST(UserDefinedTerm, ABuildThatFailsAfterAFirstValueLeavesTheSharedEvaluatorToBeRefilled) {
  Env env(nullptr, nullptr, true);
  setScenarios(env, 4, 4);
  std::vector<TermWrapper*> inputs;
  for (int i = 0; i < 3; ++i) inputs.push_back(dataWrapper(env, Value(static_cast<long>(i))));
  RecordingSum shared;
  // w's main term and its twin copy are both served by shared, the copy last.
  TermWrapper* w = Tarvik_Impl::userDefinedTerm(env, inputs, shared);
  env.prepare();
  env.twin->prepare();
  TermWrapper* big = dataWrapper(env, Value(1000L));
  shared.fullCallsBeforeFailure = 1;  // the main term's first value, then the copy's fails
  // The new term's main value 1000 is evaluated, then its copy's evaluation throws, leaving
  // shared's total at 1000 though no built term owns it.
  EXPECT_EQ("evaluator failed", messageOf([&] { Tarvik_Impl::userDefinedTerm(env, {big}, shared); }));
  inputs[0]->scenarioTerms[0]->setValue(Value(5.0));
  env.twin->propagate();
  // w's copy must evaluate fully to give 5 + 1 + 2 rather than shifting the 1000.
  EXPECT_DOUBLE_EQ(5.0 + 1 + 2, w->scenarioTerms[0]->current.toDouble());
}

TEST(UserDefinedVector, OutputsFollowFullAndIncrementalResults) {
  Model m(9);
  SumAndProduct eval;
  std::vector<TermWrapper*> out = Tarvik_Impl::userDefinedVector(m.env, m.inputs, eval, 2);
  ASSERT_EQ(2u, out.size());
  // Sum of 0..8 is 36; the product is 0 because input 0 is 0.
  EXPECT_DOUBLE_EQ(36.0, out[0]->term->current.toDouble());
  EXPECT_DOUBLE_EQ(0.0, out[1]->term->current.toDouble());

  m.set(0, 1.0);
  m.env.propagate();
  // Input 0 becomes 1 and the recompute is full: product 8! = 40320.
  EXPECT_DOUBLE_EQ(40320.0, out[1]->term->current.toDouble());

  eval.canIncrement = true;
  m.set(1, 2.0);
  m.env.propagate();
  // Incremental: output 0 takes the fixed 99 from incrementalResult, with no extra full call.
  EXPECT_DOUBLE_EQ(99.0, out[0]->term->current.toDouble());
  EXPECT_EQ(2, eval.fullCalls);
}

TEST(UserDefinedVector, ResultsOfTheWrongShapeAreRefused) {
  struct Case {
    const char* name;
    int size;
    std::pair<std::vector<int>, std::vector<double>> incremental;
    const char* message;
  };
  // Each malformed result gives a message naming the call and the expected count or position
  // range.
  const Case cases[] = {
      {"too few outputs", 3, {}, "UserEvalVector.recompute returned 2 values; expected 3\n"},
      {"position past the end", 2, {{2}, {1.0}},
       "UserEvalVector.inc_recompute returned output position 2; expected one in [0, 2)\n"},
      {"negative position", 2, {{-1}, {1.0}},
       "UserEvalVector.inc_recompute returned output position -1; expected one in [0, 2)\n"},
      {"fewer values than positions", 2, {{0, 1}, {1.0}},
       "UserEvalVector.inc_recompute returned 1 values; expected 2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Model m(6);
    SumAndProduct eval;
    if (c.size != 2) {
      // recompute still returns two values while c.size outputs are asked for, so the build itself
      // fails and adds no composite.
      eval.size = 2;
      EXPECT_EQ(c.message, messageOf([&] { Tarvik_Impl::userDefinedVector(m.env, m.inputs, eval, c.size); }));
      EXPECT_TRUE(m.env.composites.empty());
      continue;
    }
    std::vector<TermWrapper*> out = Tarvik_Impl::userDefinedVector(m.env, m.inputs, eval, 2);
    eval.canIncrement = true;
    eval.incrementalResult = c.incremental;
    m.set(0, 3.0);
    EXPECT_EQ(c.message, messageOf([&] { m.env.propagate(); }));
    // The bad incremental result is refused whole: output 0 keeps the sum of 0..5, 15.
    EXPECT_DOUBLE_EQ(15.0, out[0]->term->current.toDouble());
    // The next update recomputes fully.
    m.set(1, 3.0);
    // Although canIncrement is still true, the update after a refusal is full: inputs 3,3,2,3,4,5
    // sum to 20.
    m.env.propagate();
    EXPECT_DOUBLE_EQ(3.0 + 3 + 2 + 3 + 4 + 5, out[0]->term->current.toDouble());
  }
}

TEST(UserDefinedVector, AFailedEvaluationIsRetriedByTheNextDrain) {
  Model m(4);
  SumAndProduct eval;
  std::vector<TermWrapper*> out = Tarvik_Impl::userDefinedVector(m.env, m.inputs, eval, 2);
  // parent is product minus sum, so the retry must reach terms above the outputs.
  TermWrapper* parent = Tarvik_Impl::binaryOp(Tarvik_Impl::Binary::Difference, out[1], out[0]);
  m.env.prepare();
  m.env.propagate();
  eval.fail = true;
  m.set(0, 5.0);
  EXPECT_EQ("evaluator failed", messageOf([&] { m.env.propagate(); }));
  // The sum of 0..3 is unchanged by the failure.
  EXPECT_DOUBLE_EQ(6.0, out[0]->term->current.toDouble());
  eval.fail = false;
  // Retried with no new input: 5+1+2+3 = 11, product 5*1*2*3 = 30, parent 30 - 11 = 19.
  m.env.propagate();
  EXPECT_DOUBLE_EQ(11.0, out[0]->term->current.toDouble());
  EXPECT_DOUBLE_EQ(30.0, out[1]->term->current.toDouble());
  EXPECT_DOUBLE_EQ(19.0, parent->term->current.toDouble());
}

TEST(UserDefinedVector, EmptyAndNegativeSizes) {
  Model m(2);
  SumAndProduct eval;
  eval.size = 0;
  // Zero outputs builds no terms.
  EXPECT_TRUE(Tarvik_Impl::userDefinedVector(m.env, m.inputs, eval, 0).empty());
  // A negative count reaches a std::vector size, and that error's text passes out unchanged as the
  // message.
  EXPECT_EQ("cannot create std::vector larger than max_size()",
            messageOf([&] { Tarvik_Impl::userDefinedVector(m.env, m.inputs, eval, -1); }));
}

class Counting : public Tarvik::UserStochTerm {
 public:
  int calls = 0;
  // Draws of this many values fail.
  int failFor = -1;
  // The failure is thrown before counting, so calls counts only draws that succeeded.
  std::vector<double> sample_n(const std::vector<double>& values, int n) override {
    if (n == failFor) throw std::runtime_error("sampler failed");
    ++calls;
    std::vector<double> r;
    // Draw i is the first feature plus i, or i when there are none: feature 5 gives 5, 6, 7, and
    // so on, which the tests read back from stores and window.
    for (int i = 0; i < n; ++i) r.push_back(values.empty() ? i : values[0] + i);
    return r;
  }
};

TEST(UserDefinedStochasticTerm, OneScenarioKeepsTheFirstSampleOneLevelAboveTheFeatures) {
  Env env(nullptr, nullptr, true);
  setScenarios(env, 1, 1);
  TermWrapper* feature = dataWrapper(env, Value(5.0));
  Counting sampler;
  // The build draws twice; with one scenario the store and the window copy both hold the first
  // draw, 5.
  TermWrapper* t = Tarvik_Impl::userDefinedStochasticTerm(env, {feature}, sampler);
  EXPECT_EQ(2, sampler.calls);
  // The term sits one level above its feature, and the scenario set gains a second level.
  EXPECT_EQ(1, t->term->aggregationLevel);
  EXPECT_EQ(2, env.scenarios.levelCount);
  ASSERT_EQ(1u, env.scenarios.stores.back().values.size());
  EXPECT_DOUBLE_EQ(5.0, env.scenarios.stores.back().values[0].toDouble());
  ASSERT_EQ(1u, t->scenarioTerms.size());
  EXPECT_DOUBLE_EQ(5.0, t->scenarioTerms[0]->current.toDouble());
}

// A draw that failed, in the twin's window or for the model's stores, is
// made again by the next evaluation although the feature did not move since.
TEST(UserDefinedStochasticTerm, AFailedDrawIsMadeAgainByTheNextEvaluation) {
  // 10 and 4 are the store and window sizes given to setScenarios, so each value fails one of the
  // two draws.
  for (const int failing : {4, 10}) {
    SCOPED_TRACE(failing == 4 ? "window" : "stores");
    Env env(nullptr, nullptr, true);
    setScenarios(env, 10, 4);
    TermWrapper* feature = dataWrapper(env, Value(5.0));
    Counting sampler;
    TermWrapper* t = Tarvik_Impl::userDefinedStochasticTerm(env, {feature}, sampler);
    const std::size_t storeIndex = env.scenarios.stores.size() - 1;
    env.prepare();
    env.propagateScenarios(false);

    sampler.failFor = failing;
    // Both the model's feature and its twin copy move to 7.
    feature->term->setValue(Value(7.0));
    feature->scenarioTerms[0]->setValue(Value(7.0));
    EXPECT_EQ("sampler failed", messageOf([&] { env.propagateScenarios(false); }));
    sampler.failFor = -1;
    // The retry redraws from feature 7: store value s is 7 + s and window value k is 7 + k.
    env.propagateScenarios(false);
    const Tarvik_Impl::StochasticStore& store = env.scenarios.stores[storeIndex];
    ASSERT_EQ(10u, store.values.size());
    for (int s = 0; s < 10; ++s) EXPECT_DOUBLE_EQ(7.0 + s, store.values[static_cast<std::size_t>(s)].toDouble());
    ASSERT_EQ(4u, t->scenarioTerms.size());
    for (int k = 0; k < 4; ++k) EXPECT_DOUBLE_EQ(7.0 + k, t->scenarioTerms[static_cast<std::size_t>(k)]->current.toDouble());
  }
}

// Features passed on again (forced notification) draw again only when a
// number moved, in the twin's window and for the model's stores alike.
TEST(UserDefinedStochasticTerm, OnlyAFeatureWhoseNumberMovedDrawsAgain) {
  struct Case {
    const char* label;
    double start;
    Value stored;
    bool drawn;
  };
  // Integer 5 equals 5.0 as a number, so no draw; 0 to -0 differs and draws again.
  const Case cases[] = {
      {"same number", 5.0, Value(5.0), false},
      {"same number as an integer", 5.0, Value(5L), false},
      {"zero to negative zero", 0.0, Value(-0.0), true},
      {"a real move", 5.0, Value(6.0), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Env env(nullptr, nullptr, true);
    setScenarios(env, 10, 4);
    TermWrapper* feature = dataWrapper(env, Value(c.start));
    TermWrapper* other = dataWrapper(env, Value(1.0));
    Counting sampler;
    TermWrapper* t = Tarvik_Impl::userDefinedStochasticTerm(env, {feature, other}, sampler);
    env.prepare();
    env.propagateScenarios(false);
    // Two draws at build, as in the one-scenario test.
    EXPECT_EQ(2, sampler.calls);

    env.forceNotify = env.twin->forceNotify = true;
    // other is set to the value it already holds, so it moves nothing, yet is passed on.
    other->term->setValue(Value(1.0));
    other->scenarioTerms[0]->setValue(Value(1.0));
    feature->term->setValue(c.stored);
    feature->scenarioTerms[0]->setValue(c.stored);
    env.propagateScenarios(false);
    // A moved feature draws again for store and window, two more calls.
    EXPECT_EQ(c.drawn ? 4 : 2, sampler.calls);
    // Window value 3 is the feature plus 3 either way, since -0.0 + 3 equals 0 + 3.
    EXPECT_DOUBLE_EQ(c.stored.toDouble() + 3, t->scenarioTerms[3]->current.toDouble());
  }
}

TEST(UserDefinedStochasticTerm, StochasticFeaturesAreRefusedBeforeAnythingIsBuilt) {
  Env env(nullptr, nullptr, true);
  setScenarios(env, 4, 2);
  TermWrapper* random = stochasticWrapper(env, 2, 0);
  Counting sampler;
  // Counts before must match after: the refusal comes before any draw, store or owned object.
  const std::size_t stores = env.scenarios.stores.size(), owned = env.ownedObjects.size();
  EXPECT_EQ(std::string(Tarvik_Impl::messages::stochasticUserTermOverScenarios),
            messageOf([&] { Tarvik_Impl::userDefinedStochasticTerm(env, {random}, sampler); }));
  EXPECT_EQ(0, sampler.calls);
  EXPECT_EQ(stores, env.scenarios.stores.size());
  EXPECT_EQ(owned, env.ownedObjects.size());
}

}  // namespace
