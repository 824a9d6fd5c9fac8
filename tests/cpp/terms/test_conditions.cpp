// Switch and interval conditions: the kind chosen for the watched terms,
// membership kept in line with a brute-force recomputation under random
// moves (in a plain and in a stochastic environment), and the interval walks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/binary.h"
#include "core/env.h"
#include "core/messages.h"
#include "core/operators.h"
#include "core/variables.h"
#include "terms/messages.h"
#include "terms/structures/conditions.h"
#include "terms/structures/partitions.h"
#include "tests/cpp/fixtures.h"

namespace {

using DataStructures::Value;
using Tarvik_Impl::Boolean;
using Tarvik_Impl::DynamicCompositeTerm;
using Tarvik_Impl::Env;
using Tarvik_Impl::IntervalConditional;
using Tarvik_Impl::SwitchConditional;
using Tarvik_Impl::Term;
using Tarvik_Impl::TermWrapper;
using Tarvik_Impl::VariableTerm;
using Kind = Tarvik_Impl::SwitchConditional::Kind;
using test_fixtures::messageOf;

// Positions in the order an aggregate's active set keeps them: an admitted
// one goes to the end, a dropped one gives its place to the last. Ties among
// active operands fall to the first in this order.
struct ActiveOrder {
  std::vector<int> members;
  void admit(int p) {
    if (std::find(members.begin(), members.end(), p) == members.end()) members.push_back(p);
  }
  void drop(int p) {
    const auto it = std::find(members.begin(), members.end(), p);
    if (it == members.end()) return;
    *it = members.back();
    members.pop_back();
  }
};

// A member that records what its condition last told it per position.
class Tracker : public DynamicCompositeTerm {
 public:
  std::vector<int> state;  // -1 never told, 0 off, 1 on
  ActiveOrder order;
  int notifications = 0;
  int deliveries = 0;

  Tracker(Env* env, const Tarvik_Impl::EnvObject& condition, int positions)
      : DynamicCompositeTerm(env, {}, Value(0L)), state(static_cast<std::size_t>(positions), -1) {
    raiseLevel(condition.level + 1);
    raiseAggregationLevel(condition.aggregationLevel);
  }
  void activate(int p) override {
    ++deliveries;
    state[static_cast<std::size_t>(p)] = 1;
    order.admit(p);
  }
  void deactivate(int p) override {
    ++deliveries;
    state[static_cast<std::size_t>(p)] = 0;
    order.drop(p);
  }
  void childChanged(int p) override {
    if (p == -1) ++notifications;
  }
  Value update(bool) override { return current; }
  Value recompute() override { return current; }
};

struct Interval {
  Tarvik_Impl::MutableData* watched;
  IntervalConditional* condition;
};

TermWrapper* integer(Env& env, double low, double high) {
  return env.addVariable(Dialectic::Variable::Ordinal, false, low, high, 0.0);
}
TermWrapper* constant(Env& env, const Value& v) { return Tarvik_Impl::makeConstant(&env, v); }

TEST(SwitchKinds, ChosenFromTheTermsAsTheTableSays) {
  Env env(nullptr, nullptr, false);
  TermWrapper* x5 = integer(env, 0, 5);
  TermWrapper* x10 = integer(env, 0, 10);
  TermWrapper* wide = integer(env, 0, 10001);
  TermWrapper* real = env.addVariable(Dialectic::Variable::Continuous, false, 0, 1, 0);
  auto c = [&](const Value& v) { return constant(env, v); };
  struct Row {
    const char* what;
    std::vector<TermWrapper*> terms;
    Kind kind;
    int caseLimit;
  };
  const std::vector<Row> rows = {
      {"cases 0,1,2 over x in [0,5]: m = 6 + 1", {x5, c(0L), c(1L), c(2L)}, Kind::Constant, 7},
      {"no case at all", {x5}, Kind::Constant, 7},
      {"cases as reals 0.0, 1.0", {x5, c(0.0), c(1.0)}, Kind::Constant, 7},
      {"cases not from 0", {x10, c(1L), c(2L), c(3L)}, Kind::MappedInteger, 3},
      {"a variable case", {x10, c(0L), x5}, Kind::MappedInteger, 2},
      {"a negative case", {x10, c(-1L), c(2L)}, Kind::Integer, 2},
      {"a case above the table", {x10, c(10001L)}, Kind::Integer, 1},
      {"a case beyond 32 bits", {x10, c(5000000000L)}, Kind::Integer, 1},
      {"a real case beyond 32 bits", {x10, c(1e10)}, Kind::Integer, 1},
      {"a variable above the table", {wide, c(0L), c(1L)}, Kind::Integer, 2},
      {"a case beyond 64 bits", {x10, c(1e19)}, Kind::General, 1},
      {"a fraction", {x10, c(1.5)}, Kind::General, 1},
      {"an infinite case", {x10, c(INFINITY)}, Kind::General, 1},
      {"a continuous condition", {real, c(0L), c(1L)}, Kind::General, 2},
  };
  for (const Row& row : rows) {
    SwitchConditional* s = Tarvik_Impl::switchCondition(env, row.terms)->term;
    EXPECT_EQ(s->kind(), row.kind) << row.what;
    EXPECT_EQ(s->caseLimit(), row.caseLimit) << row.what;
  }
}

TEST(SwitchKinds, CasesOutsideTheLimitAndEmptyWrappersAreRefusedBeforeAnythingIsRecorded) {
  Env env(nullptr, nullptr, false);
  TermWrapper* x = integer(env, 0, 3);
  SwitchConditional* s = Tarvik_Impl::switchCondition(env, {x, constant(env, 5L), constant(env, 7L)})->term;
  Tracker& t = *new Tracker(&env, *s, 1);
  for (const int bad : {-1, -2147483647 - 1, 2, 1000}) {
    EXPECT_EQ(messageOf([&] { s->addConditional(&t, 0, bad); }),
              Tarvik_Impl::messages::caseBeyondConditionCases)
        << bad;
  }
  EXPECT_TRUE(s->rowMembers.empty());

  // A wrapper without a term, or of another environment: nothing is built.
  auto* empty = new TermWrapper(&env);
  Env other(nullptr, nullptr, false);
  const std::size_t composites = env.composites.size();
  const std::size_t owned = env.ownedObjects.size();
  EXPECT_NE(messageOf([&] { Tarvik_Impl::switchCondition(env, {x, empty}); }), "(no exception)");
  EXPECT_NE(messageOf([&] { Tarvik_Impl::switchCondition(env, {empty}); }), "(no exception)");
  EXPECT_NE(messageOf([&] { Tarvik_Impl::switchCondition(env, {integer(other, 0, 3)}); }), "(no exception)");
  EXPECT_NE(messageOf([&] { Tarvik_Impl::intervalCondition(env, empty); }), "(no exception)");
  EXPECT_EQ(env.composites.size(), composites);
  EXPECT_EQ(env.ownedObjects.size(), owned);
}

// One registration and what it expects.
struct Row {
  Tracker* tracker;
  int position;
  int caseIndex;
};

// Brute force: case c holds while its term's value equals the condition's.
bool holds(const SwitchConditional& s, int caseIndex) {
  const double cond = s.operands[0]->current.toDouble();
  const double value = s.kind() == Kind::Constant
                           ? static_cast<double>(caseIndex)
                           : s.operands[static_cast<std::size_t>(caseIndex) + 1]->current.toDouble();
  return std::fabs(cond - value) < 1e-8;
}

// The order in which members hear of their cases, written plainly: per value
// the cases that have it, as a set (a case joins at the end; one that leaves
// gives its place to the last), so ascending after a rebuild; a move of the
// condition switches off the cases of its old value and then on those of its
// new one, each in set order; a moved case is switched after that, in the
// order the moves arrived. Values are compared exactly.
class ReferenceOrder {
 public:
  ReferenceOrder(const SwitchConditional& s, const std::vector<Row>& rows) : s_(s), rows_(rows) {}

  // Called with the changed positions of the condition before its update.
  void update(std::vector<int> changed, bool force) {
    const bool constant = s_.kind() == Kind::Constant;
    const double now = s_.operands[0]->current.toDouble();
    if (force || !built_ || (!constant && changed.size() > s_.operands.size() / 3)) {
      rebuild(now);
      return;
    }
    if (std::find(changed.begin(), changed.end(), 0) != changed.end() && now != applied_) {
      for (const int c : casesOf(applied_)) switchCase(c, false);
      for (const int c : casesOf(now)) switchCase(c, true);
    }
    applied_ = now;
    if (constant) return;
    for (const int p : changed) {
      if (p < 1) continue;
      const int c = p - 1;
      const double v = s_.operands[static_cast<std::size_t>(p)]->current.toDouble();
      if (v == filed_[c]) continue;
      auto& from = groups_[filed_[c]];
      *std::find(from.begin(), from.end(), c) = from.back();
      from.pop_back();
      groups_[v].push_back(c);
      filed_[c] = v;
      switchCase(c, v == now);
    }
  }

  const std::vector<int>& order(const Tracker* t) { return orders_[t].members; }
  void start(const Tracker* t, int position) { orders_[t].admit(position); }

 private:
  std::vector<int> casesOf(double value) {
    if (s_.kind() != Kind::Constant) return groups_[value];
    if (value < 0 || value >= s_.caseLimit()) return {};
    return {static_cast<int>(value)};
  }
  void rebuild(double now) {
    built_ = true;
    applied_ = now;
    groups_.clear();
    filed_.clear();
    const bool constant = s_.kind() == Kind::Constant;
    const int cases = constant ? s_.caseLimit() : static_cast<int>(s_.operands.size()) - 1;
    for (int c = 0; c < cases; ++c) {
      const double v = constant ? c : s_.operands[static_cast<std::size_t>(c) + 1]->current.toDouble();
      filed_[c] = v;
      groups_[v].push_back(c);
    }
    for (int c = 0; c < cases; ++c) switchCase(c, filed_[c] == now);
  }
  // Every row of the case, in registration order.
  void switchCase(int c, bool on) {
    for (const Row& r : rows_) {
      if (r.caseIndex != c) continue;
      if (on)
        orders_[r.tracker].admit(r.position);
      else
        orders_[r.tracker].drop(r.position);
    }
  }

  const SwitchConditional& s_;
  const std::vector<Row>& rows_;
  bool built_ = false;
  double applied_ = 0;
  std::map<double, std::vector<int>> groups_;
  std::map<int, double> filed_;
  std::map<const Tracker*, ActiveOrder> orders_;
};

// Random moves of the condition and the cases (one, two or many at a time,
// some twice before the propagation) in every kind; after each propagation
// every row must agree with the brute force, each member must have heard of
// its rows in the order of the reference, and a recompute must change
// nothing and notify every row once.
TEST(SwitchProperty, IncrementalUpdatesAgreeWithBruteForceInEveryKind) {
  struct Setup {
    Kind kind;
    double low, high;   // range of every variable
    double offset;      // added to every value set (reals for the general kind)
    bool constantCases;
  };
  const std::vector<Setup> setups = {
      {Kind::Constant, 0, 6, 0, true},
      {Kind::MappedInteger, 0, 6, 0, false},
      {Kind::Integer, -3, 6, 0, false},
      {Kind::General, -3, 6, 0.25, false},
  };
  for (const Setup& setup : setups) {
    Env env(nullptr, nullptr, false);
    const Dialectic::Variable::Kind varKind =
        setup.offset != 0 ? Dialectic::Variable::Continuous : Dialectic::Variable::Ordinal;
    std::vector<TermWrapper*> wrappers{env.addVariable(varKind, false, setup.low, setup.high + setup.offset, 0)};
    std::vector<VariableTerm*> vars{static_cast<VariableTerm*>(wrappers[0]->term)};
    const int k = 9;
    for (int c = 0; c < k; ++c) {
      if (setup.constantCases) {
        wrappers.push_back(constant(env, Value(static_cast<long>(c))));
      } else if (c % 3 == 0) {
        // Constant cases too, some equal.
        wrappers.push_back(setup.offset != 0 ? constant(env, Value(c / 3 + setup.offset))
                                             : constant(env, Value(static_cast<long>(c / 3))));
      } else {
        wrappers.push_back(env.addVariable(varKind, false, setup.low, setup.high + setup.offset, 0));
        vars.push_back(static_cast<VariableTerm*>(wrappers.back()->term));
      }
    }
    SwitchConditional* s = Tarvik_Impl::switchCondition(env, wrappers)->term;
    ASSERT_EQ(s->kind(), setup.kind);
    const int limit = s->caseLimit();
    std::mt19937 random(17);
    std::vector<Tracker*> trackers;
    std::vector<Row> rows;
    std::vector<std::pair<Boolean*, int>> booleans;
    for (int t = 0; t < 3; ++t) {
      trackers.push_back(new Tracker(&env, *s, 12));
      for (int p = 0; p < 12; ++p) {
        const int c = static_cast<int>(random() % static_cast<unsigned>(limit));
        const bool start = s->addConditional(trackers.back(), p, c);
        trackers.back()->state[static_cast<std::size_t>(p)] = start ? 1 : 0;
        if (start) trackers.back()->order.admit(p);
        rows.push_back({trackers.back(), p, c});
      }
    }
    ReferenceOrder reference(*s, rows);
    for (const Row& r : rows)
      if (r.tracker->state[static_cast<std::size_t>(r.position)] == 1) reference.start(r.tracker, r.position);
    for (int c = 0; c < limit; ++c) booleans.emplace_back(new Boolean(&env, s, c), c);
    env.prepare();
    reference.update(s->changedPositions, true);
    env.propagateFull();

    auto check = [&](int step) {
      for (const Row& r : rows)
        ASSERT_EQ(r.tracker->state[static_cast<std::size_t>(r.position)] == 1, holds(*s, r.caseIndex))
            << "kind " << static_cast<int>(setup.kind) << " step " << step << " case " << r.caseIndex;
      for (const auto& b : booleans)
        ASSERT_EQ(b.first->current.toBool(), holds(*s, b.second))
            << "kind " << static_cast<int>(setup.kind) << " step " << step << " Boolean " << b.second;
      for (const Tracker* t : trackers)
        ASSERT_EQ(t->order.members, reference.order(t)) << "kind " << static_cast<int>(setup.kind) << " step " << step;
    };
    auto randomValue = [&] {
      const int span = static_cast<int>(setup.high - setup.low) + 1;
      return setup.low + static_cast<double>(random() % static_cast<unsigned>(span)) + setup.offset;
    };
    auto move = [&](std::size_t v) { vars[v]->setValue(randomValue()); };
    auto someCase = [&] { return vars.size() == 1 ? 0 : 1 + random() % (vars.size() - 1); };
    check(-1);
    for (int step = 0; step < 3000; ++step) {
      const int o = static_cast<int>(random() % 6);
      if (o <= 1) {
        move(0);
      } else if (o == 2) {
        move(someCase());
      } else if (o == 3) {
        move(0);
        move(someCase());
      } else if (o == 4) {
        const std::size_t v = random() % vars.size();
        move(v);
        move(v);
      } else {
        for (std::size_t v = 0; v < vars.size(); ++v) move(v);  // past a third: rebuild
      }
      reference.update(s->changedPositions, false);
      env.propagate();
      check(step);
      if (step % 500 == 0) {
        std::vector<std::vector<int>> before;
        for (Tracker* t : trackers) before.push_back(t->state);
        const int notified = trackers[0]->notifications;
        reference.update({}, true);
        s->recompute();
        for (std::size_t t = 0; t < trackers.size(); ++t) EXPECT_EQ(trackers[t]->state, before[t]);
        EXPECT_EQ(trackers[0]->notifications, notified + 12);
      }
    }
  }
}

// The incremental path touches only the cases of the old and the new value.
TEST(SwitchProperty, AConditionMoveDeliversOnlyToTheCasesItLeavesAndEnters) {
  Env env(nullptr, nullptr, false);
  TermWrapper* x = integer(env, 0, 100);
  std::vector<TermWrapper*> terms{x};
  for (long c = 0; c < 100; ++c) terms.push_back(constant(env, Value(c + 1)));  // not from 0: mapped
  SwitchConditional* s = Tarvik_Impl::switchCondition(env, terms)->term;
  ASSERT_EQ(s->kind(), Kind::MappedInteger);
  Tracker& t = *new Tracker(&env, *s, 100);
  for (int c = 0; c < 100; ++c) s->addConditional(&t, c, c);
  env.prepare();
  env.propagate();
  EXPECT_EQ(t.deliveries, 100);  // the first update sets every row
  t.deliveries = 0;
  static_cast<VariableTerm*>(x->term)->setValue(5.0);
  env.propagate();
  EXPECT_EQ(t.deliveries, 1);  // case 4 (value 5) on; value 0 had no case
  static_cast<VariableTerm*>(x->term)->setValue(9.0);
  env.propagate();
  EXPECT_EQ(t.deliveries, 3);
  EXPECT_EQ(t.state[4], 0);
  EXPECT_EQ(t.state[8], 1);
}

// Past a third of the operands changed, every row hears once; the general
// kind files values within the tolerance under one key.
TEST(SwitchProperty, ManyChangesRebuildAndCloseRealsShareAGroup) {
  Env env(nullptr, nullptr, false);
  TermWrapper* x = integer(env, 0, 9);
  TermWrapper* y = integer(env, 0, 9);
  TermWrapper* z = integer(env, 0, 9);
  SwitchConditional* s = Tarvik_Impl::switchCondition(env, {x, constant(env, Value(1L)), y, z})->term;
  Tracker& t = *new Tracker(&env, *s, 6);
  for (int r = 0; r < 6; ++r) s->addConditional(&t, r, r % 3);
  env.prepare();
  env.propagate();
  t.deliveries = 0;
  static_cast<VariableTerm*>(y->term)->setValue(4.0);  // one change of four operands: incremental
  env.propagate();
  EXPECT_EQ(t.deliveries, 2);
  t.deliveries = 0;
  static_cast<VariableTerm*>(y->term)->setValue(5.0);
  static_cast<VariableTerm*>(z->term)->setValue(5.0);  // two: a rebuild
  env.propagate();
  EXPECT_EQ(t.deliveries, 6);

  TermWrapper* r = env.addVariable(Dialectic::Variable::Continuous, false, 0, 2, 0);
  SwitchConditional* g =
      Tarvik_Impl::switchCondition(env, {r, constant(env, Value(1.0)), constant(env, Value(1.00000005))})->term;
  ASSERT_EQ(g->kind(), Kind::General);
  auto* first = new Boolean(&env, g, 0);
  auto* second = new Boolean(&env, g, 1);
  env.prepare();
  env.propagate();
  static_cast<VariableTerm*>(r->term)->setValue(1.00000009);
  env.propagate();
  EXPECT_TRUE(first->current.toBool());
  EXPECT_TRUE(second->current.toBool());
  static_cast<VariableTerm*>(r->term)->setValue(1.5);
  env.propagate();
  EXPECT_FALSE(first->current.toBool());
  EXPECT_FALSE(second->current.toBool());
}

// Changes made while a condition is cut off from its operands go unheard;
// re-attached, it rebuilds at its next update.
TEST(SwitchProperty, ChangesWhileDetachedAreTakenUpAfterReattachment) {
  Env env(nullptr, nullptr, false);
  TermWrapper* x = integer(env, 0, 9);
  auto* xv = static_cast<VariableTerm*>(x->term);
  SwitchConditional* mapped = Tarvik_Impl::switchCondition(env, {x, constant(env, Value(3L)), integer(env, 0, 9)})->term;
  SwitchConditional* constant3 = Tarvik_Impl::switchCondition(env, {x})->term;
  Interval interval{nullptr, Tarvik_Impl::intervalCondition(env, x)->term};
  auto* onThree = new Boolean(&env, mapped, 0);
  auto* caseThree = new Boolean(&env, constant3, 3);
  auto* between = new Boolean(&env, interval.condition, Value(2L), Value(4L));
  env.prepare();
  env.propagate();
  for (Tarvik_Impl::Composite* c : std::vector<Tarvik_Impl::Composite*>{mapped, constant3, interval.condition}) {
    c->detachOperands();
  }
  xv->setValue(3.0);
  env.propagate();
  EXPECT_FALSE(onThree->current.toBool());  // unheard while detached
  for (Tarvik_Impl::Composite* c : std::vector<Tarvik_Impl::Composite*>{mapped, constant3, interval.condition}) {
    c->attachOperands();
  }
  env.propagate();
  EXPECT_TRUE(onThree->current.toBool());
  EXPECT_TRUE(caseThree->current.toBool());
  EXPECT_TRUE(between->current.toBool());
}

// In a stochastic model each twin copy of the condition serves the members
// of its scenario; with a window smaller than the scenario set the copies
// deliver through the twin map, which must know every member.
TEST(SwitchProperty, TwinCopiesAgreeWithBruteForcePerScenario) {
  for (const int scenarios : {3, 10}) {
    Env env(nullptr, nullptr, true);
    test_fixtures::setScenarios(env, scenarios, 3);
    TermWrapper* cond = test_fixtures::stochasticWrapper(env, 3, 0);
    env.registerWrapper(cond);
    TermWrapper* var = integer(env, 0, 4);
    std::vector<TermWrapper*> terms{cond, constant(env, Value(0L)), var, constant(env, Value(2L)), var};
    Tarvik_Impl::SwitchConditionWrapper* w = Tarvik_Impl::switchCondition(env, terms);
    ASSERT_EQ(w->copies.size(), 3u);
    EXPECT_FALSE(w->term->deterministic);
    // A Boolean per case, with its copies, as the API builds them.
    std::vector<TermWrapper*> booleans;
    for (int c = 0; c < 4; ++c) {
      auto* b = new TermWrapper(&env);
      b->term = new Boolean(&env, w->term, c);
      for (SwitchConditional* copy : w->copies) b->scenarioTerms.push_back(new Boolean(env.twin.get(), copy, c));
      env.registerWrapper(b);
      booleans.push_back(b);
    }
    env.prepare();
    env.twin->propagateFull();
    std::mt19937 random(5);
    auto* twinVar = static_cast<VariableTerm*>(var->firstScenarioTerm());
    for (int step = 0; step < 1000; ++step) {
      if (random() % 2 == 0) {
        const std::size_t i = random() % 3;
        cond->scenarioTerms[i]->setValue(Value(static_cast<long>(random() % 5)));
      } else {
        twinVar->setValue(static_cast<double>(random() % 5));
      }
      env.twin->propagate();
      for (std::size_t i = 0; i < 3; ++i) {
        const double c = cond->scenarioTerms[i]->current.toDouble();
        const double caseValues[] = {0.0, twinVar->current.toDouble(), 2.0, twinVar->current.toDouble()};
        for (std::size_t k = 0; k < 4; ++k)
          ASSERT_EQ(booleans[k]->scenarioTerms[i]->current.toBool(), c == caseValues[k])
              << "scenarios " << scenarios << " step " << step << " copy " << i << " case " << k;
      }
    }
  }
}

// General kind: a case holds while its own value lies within 1e-7 of the
// condition's, whichever value opened its group, after incremental updates
// as after a rebuild. The values lie on a grid finer than the tolerance.
TEST(SwitchProperty, GeneralCasesHoldByTheirOwnDistanceToTheCondition) {
  Env env(nullptr, nullptr, false);
  const int k = 6;
  std::vector<TermWrapper*> terms;
  for (int t = 0; t <= k; ++t) terms.push_back(env.addVariable(Dialectic::Variable::Continuous, false, 0, 2, 1));
  SwitchConditional* s = Tarvik_Impl::switchCondition(env, terms)->term;
  ASSERT_EQ(s->kind(), Kind::General);
  std::vector<Boolean*> booleans;
  for (int c = 0; c < k; ++c) booleans.push_back(new Boolean(&env, s, c));
  env.prepare();
  env.propagateFull();
  auto value = [&](std::size_t t) { return terms[t]->term->current.toDouble(); };
  auto check = [&](const char* how, int step) {
    for (int c = 0; c < k; ++c)
      ASSERT_EQ(booleans[static_cast<std::size_t>(c)]->current.toBool(),
                std::fabs(value(static_cast<std::size_t>(c) + 1) - value(0)) < 1e-7)
          << how << " step " << step << " case " << c;
  };
  std::mt19937 random(11);
  for (int step = 0; step < 3000; ++step) {
    const int moves = 1 + static_cast<int>(random() % 2);  // at most a third of the operands
    for (int m = 0; m < moves; ++m)
      static_cast<VariableTerm*>(terms[random() % terms.size()]->term)->setValue(1.0 + 0.3e-7 * (random() % 9));
    env.propagate();
    check("incremental", step);
    if (step % 100 == 0) {
      s->recompute();
      env.propagate();
      check("rebuilt", step);
    }
  }
  // A member registered late starts as the updates hold its case.
  static_cast<VariableTerm*>(terms[0]->term)->setValue(1.0);
  static_cast<VariableTerm*>(terms[1]->term)->setValue(1.0 + 0.6e-7);
  env.propagate();
  EXPECT_TRUE((new Boolean(&env, s, 0))->current.toBool());
}

// ---- Interval conditions ----


Interval intervalOver(Env& env, const Value& start) {
  TermWrapper* w = test_fixtures::dataWrapper(env, start);
  return {static_cast<Tarvik_Impl::MutableData*>(w->term), Tarvik_Impl::intervalCondition(env, w)->term};
}

TEST(IntervalWalks, RiseAndFallSwitchTheMembersWhoseBoundsTheyCross) {
  Env env(nullptr, nullptr, false);
  Interval x = intervalOver(env, Value(1.0));
  Tracker& t = *new Tracker(&env, *x.condition, 3);
  EXPECT_FALSE(x.condition->addMember(&t, 0, Value(2.0), Value(5.0)));
  EXPECT_FALSE(x.condition->addMember(&t, 1, Value(3.0), Value(3.0)));
  EXPECT_TRUE(x.condition->addMember(&t, 2, Value(-1.0), Value(1.0)));
  env.prepare();
  env.propagate();
  struct Step {
    double value;
    std::vector<int> expected;
  };
  const std::vector<Step> steps = {
      {3.0, {1, 1, 0}},   // rise into [2,5] and onto the point [3,3]
      {6.0, {0, 0, 0}},   // rise beyond both
      {4.0, {1, 0, 0}},   // fall back into [2,5]
      {3.0, {1, 1, 0}},   // the point interval holds exactly at 3
      {3.5, {1, 0, 0}},
      {0.0, {0, 0, 1}},   // a fall across everything
      {10.0, {0, 0, 0}},  // and a jump up across everything
      {1.0, {0, 0, 1}},
  };
  for (const Step& s : steps) {
    x.watched->setValue(Value(s.value));
    env.propagate();
    EXPECT_EQ(t.state, s.expected) << "at " << s.value;
  }
}

TEST(IntervalWalks, RegistrationAnswersWithToleranceAndIgnoresEmptyIntervals) {
  Env env(nullptr, nullptr, false);
  Interval x = intervalOver(env, Value(5.00000005));
  Tracker& t = *new Tracker(&env, *x.condition, 4);
  EXPECT_FALSE(x.condition->addMember(&t, 0, Value(5.0), Value(4.0)));
  EXPECT_EQ(x.condition->memberCount(), 0);
  EXPECT_FALSE(x.condition->addMember(&t, 0, Value(NAN), Value(4.0)));
  EXPECT_EQ(x.condition->memberCount(), 0);
  // Within the tolerance: registered, and inside at registration.
  EXPECT_TRUE(x.condition->addMember(&t, 1, Value(5.00000005), Value(5.0)));
  EXPECT_TRUE(x.condition->addMember(&t, 2, Value(1.0), Value(5.0)));
  EXPECT_EQ(x.condition->memberCount(), 2);
  env.prepare();
  env.propagate();
  EXPECT_EQ(t.state[2], 0);  // outside after the first rebuild, which is exact
  x.watched->setValue(Value(NAN));
  env.propagate();
  EXPECT_EQ(t.state[1], 0);
  x.watched->setValue(Value(5.0));
  env.propagate();
  EXPECT_EQ(t.state[2], 1);
}

// Random intervals, random moves of the value, and members registered after
// the optimisation has started (a second aggregate or a Boolean built later).
TEST(IntervalWalks, IncrementalWalksAgreeWithBruteForceAlsoForLateMembers) {
  Env env(nullptr, nullptr, false);
  Interval x = intervalOver(env, Value(0.0));
  Tracker& t = *new Tracker(&env, *x.condition, 400);
  std::mt19937 random(3);
  std::vector<std::pair<double, double>> bounds(400, {1.0, 0.0});
  std::vector<Boolean*> booleans;
  std::vector<std::pair<double, double>> booleanBounds;
  int registered = 0;
  auto registerSome = [&](int count) {
    for (int i = 0; i < count; ++i, ++registered) {
      const double a = static_cast<double>(random() % 40) / 2.0;
      const double b = a + static_cast<double>(random() % 12) / 2.0;
      bounds[static_cast<std::size_t>(registered)] = {a, b};
      t.state[static_cast<std::size_t>(registered)] = x.condition->addMember(&t, registered, Value(a), Value(b)) ? 1 : 0;
      if (i % 10 == 0) {
        booleans.push_back(new Boolean(&env, x.condition, Value(b), Value(b + 3.0)));
        booleanBounds.emplace_back(b, b + 3.0);
      }
    }
  };
  registerSome(100);
  env.prepare();
  env.propagate();
  for (int step = 0; step < 4000; ++step) {
    if (step % 1000 == 999) registerSome(50);  // after updates have run
    x.watched->setValue(Value(static_cast<double>(random() % 50) / 4.0 - 1.0));
    if (step % 7 == 0) x.watched->setValue(Value(static_cast<double>(random() % 50) / 4.0 - 1.0));
    env.prepare();
    env.propagate();
    const double v = x.watched->current.toDouble();
    for (int m = 0; m < registered; ++m) {
      const auto& b = bounds[static_cast<std::size_t>(m)];
      ASSERT_EQ(t.state[static_cast<std::size_t>(m)] == 1, b.first <= v && v <= b.second)
          << "step " << step << " member " << m << " value " << v;
    }
    for (std::size_t i = 0; i < booleans.size(); ++i)
      ASSERT_EQ(booleans[i]->current.toBool(), booleanBounds[i].first <= v && v <= booleanBounds[i].second)
          << "step " << step << " Boolean " << i;
  }
  EXPECT_EQ(x.condition->memberCount(), registered + static_cast<int>(booleans.size()));
}

TEST(IntervalWalks, OneTwinCopyOverDeterministicTermsElseOnePerScenario) {
  Env env(nullptr, nullptr, true);
  test_fixtures::setScenarios(env, 10, 3);
  EXPECT_EQ(Tarvik_Impl::intervalCondition(env, test_fixtures::dataWrapper(env, Value(1L)))->copies.size(), 1u);
  TermWrapper* stochastic = test_fixtures::stochasticWrapper(env, 3, 0);
  env.registerWrapper(stochastic);
  Tarvik_Impl::IntervalConditionWrapper* w = Tarvik_Impl::intervalCondition(env, stochastic);
  ASSERT_EQ(w->copies.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(w->copies[i]->operands[0], stochastic->scenarioTerms[i]);
  // A term the twin map does not know: internal error 135.
  TermWrapper* unknown = test_fixtures::stochasticWrapper(env, 3, 0);
  const std::size_t twinComposites = env.twin->composites.size();
  EXPECT_NE(messageOf([&] { Tarvik_Impl::intervalCondition(env, unknown); }).find("Error 135"), std::string::npos);
  EXPECT_EQ(env.twin->composites.size(), twinComposites);
}

// ---- Partitions ----

TEST(Partitions, ItemsAreValueListVariablesStartedInPartZeroOrAtTheirInitialPart) {
  Env env(nullptr, nullptr, false);
  Tarvik_Impl::PartitionWrapper* w = Tarvik_Impl::partition(env, 3, 4, nullptr);
  Tarvik_Impl::Partition* p = w->partition;
  ASSERT_EQ(p->items, 4);
  ASSERT_EQ(env.variables.size(), 4u);
  for (const Tarvik_Impl::OrselVariable* v : env.variables) {
    EXPECT_EQ(v->variable.kind, Dialectic::Variable::Categorical);
    EXPECT_EQ(v->variable.values, (std::vector<std::int64_t>{0, 1, 2}));
    EXPECT_EQ(v->term()->current.toLong(), 0);
  }
  EXPECT_EQ(p->itemConditions[0]->kind(), Kind::MappedInteger);
  EXPECT_GT(p->level, p->itemConditions[0]->level);
  // The environment owns the terms.
  EXPECT_TRUE((new Boolean(&env, p, 3, 0))->current.toBool());
  EXPECT_FALSE((new Boolean(&env, p, 3, 1))->current.toBool());
  const std::size_t composites = env.composites.size();
  EXPECT_EQ(messageOf([&] { new Boolean(&env, p, 0, 3); }), Tarvik_Impl::messages::caseBeyondConditionCases);
  EXPECT_EQ(env.composites.size(), composites);

  // Two calls give new wrappers over the same variable terms.
  const std::vector<TermWrapper*> a = w->variables(), b = w->variables();
  ASSERT_EQ(a.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_NE(a[i], b[i]);
    EXPECT_EQ(a[i]->term, b[i]->term);
    EXPECT_EQ(a[i]->term, env.variables[i]->term());
  }

  const std::vector<int> init{2, 0, 1, 0};
  Tarvik_Impl::Partition* q = Tarvik_Impl::partition(env, 3, 4, &init)->partition;
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(q->itemVariables[i]->current.toLong(), init[i]);
  EXPECT_TRUE((new Boolean(&env, q, 0, 2))->current.toBool());
  EXPECT_FALSE((new Boolean(&env, q, 1, 2))->current.toBool());

  // No items: nothing to decide, also with a single part.
  const std::size_t before = env.composites.size();
  Tarvik_Impl::Partition* none = Tarvik_Impl::partition(env, 1, 0, nullptr)->partition;
  EXPECT_EQ(none->items, 0);
  EXPECT_EQ(env.composites.size(), before);
  EXPECT_EQ(env.variables.size(), 8u);
}

// Items hold one list of parts between them; a value removed from one item
// leaves the others whole. Beyond the table of values an item is filed as
// an integer condition and still answers for its highest part.
TEST(Partitions, ItemsShareOnePartListAndFileEveryPart) {
  Env env(nullptr, nullptr, false);
  Tarvik_Impl::partition(env, 5, 3, nullptr);
  ASSERT_EQ(env.variables.size(), 3u);
  Dialectic::Variable& first = env.variables[0]->variable;
  for (const Tarvik_Impl::OrselVariable* v : env.variables) {
    EXPECT_EQ(v->variable.values.begin(), first.values.begin());
    EXPECT_EQ(v->variable.initialValues.begin(), first.values.begin());
  }
  first.values.erase(first.values.begin() + 2);
  EXPECT_EQ(first.values, (std::vector<std::int64_t>{0, 1, 3, 4}));
  for (std::size_t i = 1; i < 3; ++i)
    EXPECT_EQ(env.variables[i]->variable.values, (std::vector<std::int64_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(first.initialValues, (std::vector<std::int64_t>{0, 1, 2, 3, 4}));

  for (const int parts : {10001, 10002}) {
    Env big(nullptr, nullptr, false);
    Tarvik_Impl::Partition* p = Tarvik_Impl::partition(big, parts, 2, nullptr)->partition;
    EXPECT_EQ(p->itemConditions[1]->kind(), parts > 10001 ? Kind::Integer : Kind::MappedInteger);
    EXPECT_EQ(p->itemConditions[1]->caseLimit(), parts);
    auto* last = new Boolean(&big, p, 1, parts - 1);
    auto* zero = new Boolean(&big, p, 1, 0);
    big.prepare();
    big.propagate();
    p->itemVariables[1]->setValue(parts - 1);
    big.propagate();
    EXPECT_TRUE(last->current.toBool());
    EXPECT_FALSE(zero->current.toBool());
  }
}

TEST(Partitions, EveryInitialPartIsCheckedBeforeAnythingIsBuilt) {
  Env env(nullptr, nullptr, true);
  struct Case {
    int parts, items;
    std::vector<int> init;
    bool withInit;
    const char* message;
  };
  const std::vector<Case> cases = {
      {3, 4, {0, 1}, true, Tarvik_Impl::messages::partitionInitialCount},
      {3, 3, {0, 5, 1}, true, Tarvik_Impl::messages::partitionInitialRange},
      {3, 3, {0, 1, -1}, true, Tarvik_Impl::messages::partitionInitialRange},
      {2, 2, {0, 2}, true, Tarvik_Impl::messages::partitionInitialRange},
      {1, 2, {}, false, Tarvik_Impl::messages::noRange},
      {0, 1, {}, false, Tarvik_Impl::messages::noRange},
      {-5, 1, {}, false, Tarvik_Impl::messages::noRange},
  };
  for (const Case& c : cases) {
    const std::size_t variables = env.variables.size(), owned = env.ownedObjects.size(),
                      composites = env.composites.size(), data = env.dataTerms.size(),
                      twinComposites = env.twin->composites.size();
    EXPECT_EQ(messageOf([&] { Tarvik_Impl::partition(env, c.parts, c.items, c.withInit ? &c.init : nullptr); }),
              c.message)
        << c.parts << " parts, " << c.items << " items";
    EXPECT_EQ(env.variables.size(), variables);
    EXPECT_EQ(env.ownedObjects.size(), owned);
    EXPECT_EQ(env.composites.size(), composites);
    EXPECT_EQ(env.dataTerms.size(), data);
    EXPECT_EQ(env.twin->composites.size(), twinComposites);
  }
}

// Items moved at random (one, several, one twice): every Boolean of every
// (item, part) pair, in the model and in the twin, follows at once.
TEST(Partitions, BooleansFollowRandomItemMovesInTheModelAndInTheTwin) {
  Env env(nullptr, nullptr, true);
  const int parts = 5, items = 30;
  Tarvik_Impl::PartitionWrapper* w = Tarvik_Impl::partition(env, parts, items, nullptr);
  ASSERT_NE(w->twinPartition, nullptr);
  EXPECT_EQ(w->twinPartition->itemVariables[0]->env, env.twin.get());
  std::vector<TermWrapper*> booleans;
  for (int i = 0; i < items; ++i)
    for (int k = 0; k < parts; ++k) {
      auto* b = new TermWrapper(&env);
      b->term = new Boolean(&env, w->partition, i, k);
      b->scenarioTerms.push_back(new Boolean(env.twin.get(), w->twinPartition, i, k));
      env.registerWrapper(b);
      booleans.push_back(b);
    }
  env.prepare();
  std::mt19937 random(11);
  for (int step = 0; step < 2000; ++step) {
    const int moves = step % 10 == 0 ? 15 : 1 + static_cast<int>(random() % 2);
    for (int m = 0; m < moves; ++m) {
      const std::size_t i = random() % items;
      const double part = static_cast<double>(random() % parts);
      w->partition->itemVariables[i]->setValue(part);
      w->twinPartition->itemVariables[i]->setValue(part);
    }
    env.propagate();
    env.twin->propagate();
    for (int i = 0; i < items; ++i)
      for (int k = 0; k < parts; ++k) {
        const TermWrapper* b = booleans[static_cast<std::size_t>(i * parts + k)];
        const long in = w->partition->itemVariables[static_cast<std::size_t>(i)]->current.toLong();
        ASSERT_EQ(b->term->current.toBool(), in == k) << "step " << step;
        ASSERT_EQ(b->scenarioTerms[0]->current.toBool(), in == k) << "step " << step;
      }
  }
}

}  // namespace

// The terms' internal errors, by their texts.
TEST(TermInternalErrors, Texts) {
  using Tarvik_Impl::TermInternalError;
  const std::string a = "support@uptarvik.invalid";
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[] { Tarvik_Impl::tensorWithoutCopies(1); }, "Tarvik Internal Error! Please report error code 108 to " + a + "\n"},
      {[] { Tarvik_Impl::tensorWithoutCopies(6); }, "Tarvik Internal Error! Please report error code 122 to " + a + "\n"},
      {[] { Tarvik_Impl::internalError(TermInternalError::twinOperandMissing); },
       "Tarvik internal error!\nPlease report Error 135 to " + a + "!"},
      {[] { Tarvik_Impl::stochasticTermWithoutLevel(); },
       "Tarvik Internal Error! A stochastic term without an aggregation level. Please report to " + a + "\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(messageOf(c.first), c.second);
}
