// Term graph: levels, parent lists, notification and the evaluation queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/env.h"

namespace {

using DataStructures::Value;
using Tarvik_Impl::Collection;
using Tarvik_Impl::Composite;
using Tarvik_Impl::CompositeTerm;
using Tarvik_Impl::ConstantData;
using Tarvik_Impl::Env;
using Tarvik_Impl::MutableData;
using Tarvik_Impl::ReferenceTerm;
using Tarvik_Impl::Term;
using Tarvik_Impl::TermWrapper;

// Records (who, position) of every childChanged and the order of updates.
struct Journal {
  // One (tag, position) pair per childChanged call, in arrival order. Tests compare it against
  // expected lists to check that each parent slot hears of a change once, with the newest slot
  // first.
  std::vector<std::pair<int, int>> notified;
  // Tags in the order update ran. The drain tests use it to check level order, and tie order
  // within a level.
  std::vector<int> updated;
};

// Sums its active operands from scratch at every update; counts and records.
class SumProbe : public CompositeTerm {
 public:
  // A null journal records nothing, and the tag names the probe in the journal. The base starts at
  // Value(0L) and initValue then seeds the value with the sum, so a probe over {x, x} with x = 1
  // starts at 2.
  SumProbe(Env* env, std::vector<Term*> ops, Journal* journal = nullptr, int tag = 0)
      : CompositeTerm(env, std::move(ops), Value(0L)), journal_(journal), tag_(tag) {
    initValue(sum());
  }

  // Records first, then delegates. Composite::childChanged is what queues the term in
  // env.dirtyHeap, so skipping it leaves the term out of the next propagate.
  void childChanged(int position) override {
    if (journal_ != nullptr) journal_->notified.emplace_back(tag_, position);
    Composite::childChanged(position);
  }
  // Incremental path run by propagate. It keeps a copy of changedPositions in seen, then clears
  // them so the next drain starts empty. It recomputes the sum from scratch and passes the new
  // value to its own parents only when force is false; this is how a chain x -> a -> b -> c
  // reaches c.
  Value update(bool force) override {
    ++updates;
    if (journal_ != nullptr) journal_->updated.push_back(tag_);
    seen.push_back(changedPositions);
    changedPositions.clear();
    storeValue(sum());
    if (!force) notifyChange();
    return current;
  }
  // Path run by propagateFull. It is counted apart from updates so that FullDrainRecomputes can
  // check that no update ran. It always notifies.
  Value recompute() override {
    ++recomputes;
    changedPositions.clear();
    storeValue(sum());
    notifyChange();
    return current;
  }

  int updates = 0;
  int recomputes = 0;
  // One copy of changedPositions per update. With x used at positions 0 and 1, a single update
  // sees {1, 0}.
  std::vector<std::vector<int>> seen;

 private:
  // Sums activeOperands only, so operands taken out of the active set do not count. It starts from
  // an integer 0, so an empty probe is long 0 and any double operand makes the sum a double.
  Value sum() const {
    Value total(0L);
    for (const int p : activeOperands) total += operands[p]->current;
    return total;
  }
  // Not owned, and may be null.
  Journal* journal_;
  int tag_;
};

// A collection whose operands can be taken out of the active set by hand.
class CollectionProbe : public Collection {
 public:
  // With attachAll false no operand is active or linked, as ConditionalCollectionStartsUnlinked
  // checks.
  CollectionProbe(Env* env, std::vector<Term*> ops, bool attachAll = true)
      : Collection(env, std::move(ops), attachAll) {}
  // Clears the reported positions but never changes its value or notifies, so tests can watch
  // parent slots and levels alone.
  Value update(bool) override {
    changedPositions.clear();
    return current;
  }
  Value recompute() override { return current; }
};

// Bare Function subclass, used only to see how deterministic spreads from the operands and that a
// Function registers as a composite.
class FunctionProbe : public Tarvik_Impl::Function {
 public:
  FunctionProbe(Env* env, std::vector<Term*> ops) : Function(env, std::move(ops)) {}
  Value update(bool) override { return Value(); }
  Value recompute() override { return Value(); }
};

// Clears its reported positions and then throws, so the drain test can see what the environment
// does with a term whose update fails.
class ThrowingProbe : public CompositeTerm {
 public:
  ThrowingProbe(Env* env, Term* op) : CompositeTerm(env, {op}, Value(0L)) {}
  Value update(bool) override {
    changedPositions.clear();
    throw std::runtime_error("update failed");
  }
  Value recompute() override { return current; }
};

// The three-argument MutableData form takes (env, aggregationLevel, value). It gives level 0, and
// here aggregation level 0.
MutableData* leaf(Env& env, Value v = Value(0L)) { return new MutableData(&env, 0, v); }

// Data terms get level 0 and index -1, because only composites are entered in env.composites and
// env.levels. A composite's level is one above its highest operand: over = 0 + 1 = 1, and top =
// max(1, 0) + 1 = 2.
TEST(TermGraphLevels, LeavesAndCompositesFollowTheLevelRules) {
  Env env(nullptr, nullptr, false);
  auto* c1 = new ConstantData(&env, Value(1L));
  auto* c2 = new ConstantData(&env, Value(2.5));
  EXPECT_EQ(c1->level, 0);
  EXPECT_EQ(c1->aggregationLevel, 0);
  EXPECT_EQ(c1->index, -1);

  auto* over = new SumProbe(&env, {c1, c2});
  EXPECT_EQ(over->level, 1);
  EXPECT_EQ(over->aggregationLevel, 0);
  auto* top = new SumProbe(&env, {over, leaf(env)});
  EXPECT_EQ(top->level, 2);
  ASSERT_EQ(env.composites.size(), 2u);
  EXPECT_EQ(env.composites[top->index], static_cast<Composite*>(top));
  EXPECT_EQ(env.levels[over->index], 1);
  EXPECT_EQ(env.levels[top->index], 2);

  // Raising mirrors into the table; lowering is refused.
  top->raiseLevel(7);
  // Smaller than the current 7, so it is ignored.
  top->raiseLevel(3);
  EXPECT_EQ(top->level, 7);
  EXPECT_EQ(env.levels[top->index], 7);

  // The four-argument form takes (env, level, aggregationLevel, value).
  auto* m = new MutableData(&env, 3, 1, Value(0L));
  EXPECT_EQ(m->level, 3);
  EXPECT_EQ(m->aggregationLevel, 1);
  auto* shortForm = new MutableData(&env, 2, Value(0L));
  EXPECT_EQ(shortForm->level, 0);
  EXPECT_EQ(shortForm->aggregationLevel, 2);
  // Given level 4, it ends at level 5 and starts as integer 0.
  auto* ref = new ReferenceTerm(&env, 4, 0, nullptr);
  EXPECT_EQ(ref->level, 5);
  EXPECT_TRUE(ref->current.isLong());
  EXPECT_EQ(ref->current.getLong(), 0);
  // Six data terms: c1, c2, the leaf under top, m, shortForm and ref. The two SumProbes are
  // composites and are not counted here.
  EXPECT_EQ(env.dataTerms.size(), 6u);
}

// With no operands there is no highest level to step above, so the level stays -1, in the term and
// in the table.
TEST(TermGraphLevels, CompositeWithoutOperandsKeepsLevelMinusOne) {
  Env env(nullptr, nullptr, false);
  auto* empty = new SumProbe(&env, {});
  EXPECT_EQ(empty->level, -1);
  EXPECT_EQ(env.levels[empty->index], -1);
}

TEST(TermGraphLevels, CollectionUpdateLevelsAndDeterminism) {
  Env env(nullptr, nullptr, false);
  auto* c = new CollectionProbe(&env, {leaf(env), leaf(env)});
  EXPECT_EQ(c->level, 1);
  // An empty list leaves the level unchanged. A term at level 4 then lifts the collection to 5,
  // and the table follows.
  c->updateLevels(std::vector<Tarvik_Impl::EnvObject*>{});
  EXPECT_EQ(c->level, 1);
  auto* deep = new MutableData(&env, 4, 0, Value(0L));
  c->updateLevels(std::vector<Term*>{deep});
  EXPECT_EQ(c->level, 5);
  EXPECT_EQ(env.levels[c->index], 5);

  // One non-deterministic operand makes the Function built over it non-deterministic. An empty
  // list passed to updateDeterministic leaves the flag true.
  auto* random = leaf(env);
  random->deterministic = false;
  auto* fixedFunction = new FunctionProbe(&env, {leaf(env)});
  auto* randomFunction = new FunctionProbe(&env, {random});
  EXPECT_TRUE(fixedFunction->deterministic);
  EXPECT_FALSE(randomFunction->deterministic);
  EXPECT_EQ(randomFunction->level, 1);
  EXPECT_EQ(env.composites[randomFunction->index], static_cast<Composite*>(randomFunction));
  c->updateDeterministic({});
  c->updateDeterministic({fixedFunction});
  EXPECT_TRUE(c->deterministic);
  c->updateDeterministic({fixedFunction, randomFunction});
  EXPECT_FALSE(c->deterministic);
}

// Both cases use the same fixed leaf, so only the second operand decides the flag.
TEST(TermGraphLevels, DeterministicOnlyWhenEveryOperandIs) {
  Env env(nullptr, nullptr, false);
  auto* fixed = leaf(env);
  auto* random = leaf(env);
  random->deterministic = false;
  EXPECT_TRUE((new SumProbe(&env, {fixed, fixed}))->deterministic);
  EXPECT_FALSE((new SumProbe(&env, {fixed, random}))->deterministic);
}

// The mismatch throws before anything is registered. No composite, level or parent link is left
// behind, so the environment stays consistent.
TEST(TermGraphLevels, OperandOfAnotherAggregationLevelIsRefusedBeforeRegistration) {
  Env env(nullptr, nullptr, false);
  auto* low = leaf(env);
  auto* high = new MutableData(&env, 1, Value(0L));
  EXPECT_THROW(new SumProbe(&env, {low, high}), std::runtime_error);
  EXPECT_TRUE(env.composites.empty());
  EXPECT_TRUE(env.levels.empty());
  EXPECT_EQ(low->parents.count, 0);
  EXPECT_EQ(high->parents.count, 0);
}

// Without an environment the composite gets index -1 but still links to its operands. Building
// outer on env adopts inner and loose recursively, inner first (index 0), then outer (index 1).
TEST(TermGraphLevels, UnattachedCompositeRegistersWithItsOperandsOnAttach) {
  Env env(nullptr, nullptr, false);
  auto* loose = new ConstantData(nullptr, Value(3L));
  auto* inner = new SumProbe(nullptr, {loose});
  EXPECT_EQ(inner->index, -1);
  EXPECT_EQ(loose->parents.count, 1);  // linked even without an environment
  auto* outer = new SumProbe(&env, {inner, leaf(env)});
  EXPECT_EQ(inner->env, &env);
  EXPECT_EQ(loose->env, &env);
  ASSERT_EQ(env.composites.size(), 2u);
  EXPECT_EQ(inner->index, 0);
  EXPECT_EQ(outer->index, 1);
  // loose and the leaf under outer.
  EXPECT_EQ(env.dataTerms.size(), 2u);
}

// ---- Notification ----

struct NotifyCase {
  const char* name;
  Value from;
  Value to;
  bool notifies;
};

// Sets only the flag; the alternative and the payload stay as they were.
Value undefinedCopy(Value v) {
  v.undefined = 1;
  return v;
}

// Per the cases, a real change under the threshold (5e-9) is silent and 2e-8 notifies. A long
// becoming a double of the same number notifies, and so does a change of flag alone. Bool true
// becoming long 1 does not.
TEST(TermGraphNotify, ThresholdAndRepresentation) {
  const NotifyCase cases[] = {
      {"5e-9 apart", Value(1.0), Value(1.0 + 5e-9), false},
      {"2e-8 apart", Value(1.0), Value(1.0 + 2e-8), true},
      {"integer 1 to real 1.0", Value(1L), Value(1.0), true},
      {"flag only", Value(2.0), undefinedCopy(Value(2.0)), true},
      {"bool true to integer 1", Value(true), Value(1L), false},
      {"integer 1 to 2", Value(1L), Value(2L), true},
  };
  for (const NotifyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh environment and three parents for each case, so counts never carry over between cases.
    Env env(nullptr, nullptr, false);
    Journal journal;
    auto* x = leaf(env, c.from);
    new SumProbe(&env, {x}, &journal, 1);
    new SumProbe(&env, {x}, &journal, 2);
    new SumProbe(&env, {x}, &journal, 3);
    env.prepare();
    x->setValue(c.to);
    if (c.notifies) {
      // Every parent once, newest first.
      const std::vector<std::pair<int, int>> expected = {{3, 0}, {2, 0}, {1, 0}};
      EXPECT_EQ(journal.notified, expected);
      // One heap entry per parent: each is queued once.
      EXPECT_EQ(env.dirtyHeap.size(), 3);
    } else {
      EXPECT_TRUE(journal.notified.empty());
      EXPECT_EQ(env.dirtyHeap.size(), 0);
    }
    // The value is stored either way.
    EXPECT_EQ(x->current.which(), c.to.which());
    EXPECT_EQ(x->current.undefined, c.to.undefined);
  }
}

// x is the second operand of each probe, so every entry carries position 1. Tag 39 is the newest
// and comes first.
TEST(TermGraphNotify, ManyParentsAreNotifiedOnceNewestFirst) {
  Env env(nullptr, nullptr, false);
  Journal journal;
  auto* x = leaf(env);
  for (int tag = 0; tag < 40; ++tag) new SumProbe(&env, {leaf(env), x}, &journal, tag);
  EXPECT_EQ(x->parents.count, 40);
  x->setValue(Value(1L));
  ASSERT_EQ(journal.notified.size(), 40u);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(journal.notified[i], std::make_pair(39 - i, 1));
}

// Steps below the threshold add up: the parents hear of the drift once it
// reaches the threshold, measured from what they were last told.
TEST(TermGraphNotify, SmallStepsAddUpToANotification) {
  // 6e-9 is below the threshold. 1.2e-8, measured from the 1.0 last told, reaches it and notifies.
  // 1.8e-8 is only 6e-9 past the value last told, so it stays silent.
  Env env(nullptr, nullptr, false);
  Journal journal;
  auto* x = leaf(env, Value(1.0));
  new SumProbe(&env, {x}, &journal, 1);
  x->setValue(Value(1.0 + 6e-9));
  EXPECT_TRUE(journal.notified.empty());
  x->setValue(Value(1.0 + 1.2e-8));
  EXPECT_EQ(journal.notified.size(), 1u);
  x->setValue(Value(1.0 + 1.8e-8));
  EXPECT_EQ(journal.notified.size(), 1u);
}

TEST(TermGraphNotify, ForceNotifyPassesUnchangedValues) {
  Env env(nullptr, nullptr, false);
  Journal journal;
  auto* x = leaf(env, Value(1L));
  new SumProbe(&env, {x}, &journal, 1);
  // With forceNotify set, an equal value still reaches the parent.
  env.forceNotify = true;
  x->setValue(Value(1L));
  EXPECT_EQ(journal.notified.size(), 1u);
}

TEST(TermGraphNotify, TermUsedTwiceHoldsTwoEntries) {
  Env env(nullptr, nullptr, false);
  Journal journal;
  auto* x = leaf(env, Value(1L));
  // Each use holds its own parent entry. The later one, position 1, is newest and is told first,
  // but the drain updates the term only once, with both positions seen. 4 + 4 = 8.
  auto* twice = new SumProbe(&env, {x, x}, &journal, 7);
  EXPECT_EQ(twice->current.getLong(), 2);
  EXPECT_EQ(x->parents.count, 2);
  x->setValue(Value(4L));
  const std::vector<std::pair<int, int>> expected = {{7, 1}, {7, 0}};
  EXPECT_EQ(journal.notified, expected);
  env.propagate();
  EXPECT_EQ(twice->updates, 1);
  EXPECT_EQ(twice->seen.back(), (std::vector<int>{1, 0}));
  EXPECT_EQ(twice->current.getLong(), 8);
}

TEST(TermGraphNotify, ValueOperations) {
  Env env(nullptr, nullptr, false);
  auto* x = leaf(env, Value(3L));
  // The argument is current itself; storing it into itself must still leave 3 in both current and
  // previous.
  x->storeValue(x->current);  // aliasing is allowed
  EXPECT_EQ(x->current.getLong(), 3);
  EXPECT_EQ(x->previous.getLong(), 3);
  x->setFalse();
  EXPECT_FALSE(x->current.getBool());
  EXPECT_EQ(x->previous.getLong(), 3);
  x->setTrue();
  EXPECT_TRUE(x->current.getBool());
  EXPECT_TRUE(x->previous.getBool());
  // initValue also writes previous, and carries the flag into it.
  x->initValue(undefinedCopy(Value(2.0)));
  EXPECT_EQ(x->previous.undefined, 1);
  EXPECT_DOUBLE_EQ(x->previous.getDouble(), 2.0);
}

TEST(TermGraphNotify, FrozenDataIgnoresValues) {
  Env env(nullptr, nullptr, false);
  Journal journal;
  auto* x = leaf(env, Value(1L));
  new SumProbe(&env, {x}, &journal, 1);
  // A frozen term drops the value, both through MutableData and through the base Term pointer.
  // Nothing is stored and no one is told.
  x->frozen = true;
  Term* asTerm = x;
  asTerm->setValue(Value(5L));  // through the base class too
  EXPECT_EQ(x->current.getLong(), 1);
  EXPECT_EQ(x->previous.getLong(), 1);
  EXPECT_TRUE(journal.notified.empty());
  x->frozen = false;
  asTerm->setValue(Value(5L));
  EXPECT_EQ(x->current.getLong(), 5);
  EXPECT_EQ(journal.notified.size(), 1u);
}

TEST(TermGraphNotify, ReferenceFlipsOnlyForAnotherWrapper) {
  Env env(nullptr, nullptr, false);
  Journal journal;
  // The flag toggles between 0 and 1 only when the target changes: w1 -> w2 gives 1, w2 -> w3
  // gives 0. w3 again changes nothing, neither the value nor the notifications, while previous
  // keeps 1 from the last flip.
  auto* w1 = new TermWrapper(&env);
  auto* w2 = new TermWrapper(&env);
  auto* w3 = new TermWrapper(&env);
  auto* ref = new ReferenceTerm(&env, 0, 0, w1);
  new SumProbe(&env, {ref}, &journal, 1);
  ref->toggleChangeFlag(w2);
  EXPECT_EQ(ref->target, w2);
  EXPECT_EQ(ref->current.getLong(), 1);
  EXPECT_EQ(ref->previous.getLong(), 0);
  EXPECT_EQ(journal.notified.size(), 1u);
  ref->toggleChangeFlag(w3);
  EXPECT_EQ(ref->current.getLong(), 0);
  EXPECT_EQ(journal.notified.size(), 2u);
  ref->toggleChangeFlag(w3);
  EXPECT_EQ(ref->current.getLong(), 0);
  EXPECT_EQ(ref->previous.getLong(), 1);
  EXPECT_EQ(journal.notified.size(), 2u);

  // A real flag stays real and keeps its undefined flag.
  ref->initValue(undefinedCopy(Value(1.0)));
  ref->toggleChangeFlag(w1);
  EXPECT_TRUE(ref->current.isDouble());
  EXPECT_DOUBLE_EQ(ref->current.getDouble(), 0.0);
  EXPECT_EQ(ref->current.undefined, 1);
}

// ---- Parent lists ----

TEST(TermGraphParents, FreedSlotsAreReusedLastInFirstOut) {
  // Slots start at 1, because slot 0 is where next() begins and ends the walk. Removing slot 0 or
  // -1 does nothing. Freed slots come back last-freed first: after freeing 2, 4 and 1 the next
  // adds get 1, 4, 2, and then a fresh slot 6.
  Env env(nullptr, nullptr, false);
  auto* x = leaf(env);
  auto* owner = new CollectionProbe(&env, {});
  std::vector<int> slots;
  for (int i = 0; i < 5; ++i) slots.push_back(Term::addParent(x, owner, i));
  EXPECT_EQ(slots, (std::vector<int>{1, 2, 3, 4, 5}));
  Term::removeParent(x, 0);   // ignored
  Term::removeParent(x, -1);  // ignored
  EXPECT_EQ(x->parents.count, 5);
  Term::removeParent(x, 2);
  EXPECT_EQ(Term::addParent(x, owner, 9), 2);
  Term::removeParent(x, 2);
  Term::removeParent(x, 4);
  Term::removeParent(x, 1);
  EXPECT_EQ(x->parents.count, 2);
  EXPECT_EQ(Term::addParent(x, owner, 10), 1);
  EXPECT_EQ(Term::addParent(x, owner, 11), 4);
  EXPECT_EQ(Term::addParent(x, owner, 12), 2);
  EXPECT_EQ(Term::addParent(x, owner, 13), 6);

  // The live list runs newest first.
  std::vector<int> positions;
  // Walks from slot 0 until it comes back to 0, reading the operand position stored in each live
  // entry.
  for (int s = x->parents.next(0); s != 0; s = x->parents.next(s)) positions.push_back(x->parents.entries(s).position);
  EXPECT_EQ(positions, (std::vector<int>{13, 12, 11, 10, 4, 2}));
}

TEST(TermGraphParents, DetachAndAttachOperands) {
  Env env(nullptr, nullptr, false);
  auto* a = leaf(env);
  auto* b = leaf(env);
  auto* c = leaf(env);
  // Takes slot 1 on every operand, so t's links land in slot 2.
  new SumProbe(&env, {a, b, c});  // another parent of every operand
  auto* t = new CollectionProbe(&env, {a, b, c});
  const std::vector<int> linked = t->parentSlots;
  EXPECT_EQ(linked, (std::vector<int>{2, 2, 2}));
  // Position 1 is not detached and keeps its slot, while a and c give theirs up (-1). Detaching
  // queues nothing.
  t->activeOperands.remove(1);  // position 1 inactive: keeps its slot

  env.prepare();
  t->detachOperands();
  EXPECT_EQ(t->parentSlots, (std::vector<int>{-1, 2, -1}));
  EXPECT_EQ(t->refreshState, Tarvik_Impl::Composite::RefreshState::detached);
  EXPECT_EQ(a->parents.count, 1);
  EXPECT_EQ(b->parents.count, 2);
  EXPECT_EQ(c->parents.count, 1);
  EXPECT_EQ(env.dirtyHeap.size(), 0);

  // The freed slots are reused, and reattaching queues t once, both in dirtySet and in dirtyHeap.
  t->attachOperands();
  EXPECT_EQ(t->parentSlots, (std::vector<int>{2, 2, 2}));  // the freed slots again
  EXPECT_EQ(t->refreshState, Tarvik_Impl::Composite::RefreshState::reattached);
  EXPECT_EQ(a->parents.count, 2);
  EXPECT_TRUE(env.dirtySet->contains(t->index));
  EXPECT_EQ(env.dirtyHeap.size(), 1);
}

TEST(TermGraphParents, ConditionalCollectionStartsUnlinked) {
  Env env(nullptr, nullptr, false);
  auto* a = leaf(env);
  // Slots read 0 and a gets no parent, yet t still takes level 1 and an integer value.
  auto* t = new CollectionProbe(&env, {a, a}, false);
  EXPECT_EQ(t->activeOperands.count(), 0);
  EXPECT_EQ(t->parentSlots, (std::vector<int>{0, 0}));
  EXPECT_EQ(a->parents.count, 0);
  EXPECT_TRUE(t->current.isLong());
  EXPECT_EQ(t->level, 1);
}

// ---- The drain ----

TEST(TermGraphDrain, TermWithTwoChangedOperandsIsUpdatedOnceAfterBoth) {
  // z sits over x and y, both of which depend on a. z runs once, last, after both have settled; y
  // sees both of its operands. z = 10 + (10 + 20) = 40.
  Env env(nullptr, nullptr, false);
  Journal journal;
  auto* a = leaf(env, Value(1L));
  auto* b = leaf(env, Value(2L));
  auto* x = new SumProbe(&env, {a}, &journal, 1);
  auto* y = new SumProbe(&env, {a, b}, &journal, 2);
  auto* z = new SumProbe(&env, {x, y}, &journal, 3);  // a diamond over a
  env.prepare();
  a->setValue(Value(10L));
  b->setValue(Value(20L));
  env.propagate();
  EXPECT_EQ(z->updates, 1);
  EXPECT_EQ(y->updates, 1);
  EXPECT_EQ(y->seen.back(), (std::vector<int>{0, 1}));
  ASSERT_EQ(journal.updated.size(), 3u);
  EXPECT_EQ(journal.updated.back(), 3);
  EXPECT_EQ(z->current.getLong(), 40);
  EXPECT_TRUE(env.upToDate);
  EXPECT_EQ(env.dirtySet->count(), 0);
}

// Each update notifies the next level up. The terms leave the heap in level order: a, b, c.
TEST(TermGraphDrain, ChainIsUpdatedInLevelOrderOnceEach) {
  Env env(nullptr, nullptr, false);
  Journal journal;
  auto* x = leaf(env, Value(1L));
  auto* a = new SumProbe(&env, {x}, &journal, 1);
  auto* b = new SumProbe(&env, {a}, &journal, 2);
  auto* c = new SumProbe(&env, {b}, &journal, 3);
  EXPECT_EQ(c->level, 3);
  env.prepare();
  x->setValue(Value(5L));
  env.propagate();
  EXPECT_EQ(journal.updated, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(c->current.getLong(), 5);
}

// Below the threshold nothing is queued, so the drain has nothing to update.
TEST(TermGraphDrain, TinyChangeQueuesNothing) {
  Env env(nullptr, nullptr, false);
  auto* x = leaf(env, Value(1.0));
  auto* t = new SumProbe(&env, {x});
  env.prepare();
  x->setValue(Value(1.0 + 5e-9));
  EXPECT_EQ(env.dirtyHeap.size(), 0);
  env.propagate();
  EXPECT_EQ(t->updates, 0);
}

// Same level, so the heap keeps the order in which the terms were queued: newest parent first.
TEST(TermGraphDrain, EqualLevelsLeaveInQueueOrder) {
  Env env(nullptr, nullptr, false);
  Journal journal;
  auto* x = leaf(env);
  new SumProbe(&env, {x}, &journal, 1);
  new SumProbe(&env, {x}, &journal, 2);
  new SumProbe(&env, {x}, &journal, 3);
  env.prepare();
  x->setValue(Value(1L));  // queued newest parent first
  env.propagate();
  EXPECT_EQ(journal.updated, (std::vector<int>{3, 2, 1}));
}

// The full drain calls only recompute, and u sees t's new value.
TEST(TermGraphDrain, FullDrainRecomputes) {
  Env env(nullptr, nullptr, false);
  auto* x = leaf(env);
  auto* t = new SumProbe(&env, {x});
  auto* u = new SumProbe(&env, {t});
  env.prepare();
  x->setValue(Value(3L));
  env.propagateFull();
  EXPECT_EQ(t->recomputes, 1);
  EXPECT_EQ(u->recomputes, 1);
  EXPECT_EQ(t->updates + u->updates, 0);
  EXPECT_EQ(u->current.getLong(), 3);
}

// t is queued before the second prepare, which resizes the set for the new term. t must still be
// queued afterwards and update once with both changes: 1 + 2 = 3.
TEST(TermGraphDrain, QueuedTermsSurvivePrepare) {
  Env env(nullptr, nullptr, false);
  auto* x = leaf(env);
  auto* y = leaf(env);
  auto* t = new SumProbe(&env, {x, y});
  env.prepare();
  x->setValue(Value(1L));
  new SumProbe(&env, {y});  // the model grows: the next prepare resizes the set
  env.prepare();
  y->setValue(Value(2L));
  env.propagate();
  EXPECT_EQ(t->updates, 1);
  EXPECT_EQ(t->current.getLong(), 3);
}

// With no prepare at all, queuing still works, and so does a term added later.
TEST(TermGraphDrain, QueueingBeforePrepareWorks) {
  Env env(nullptr, nullptr, false);
  auto* x = leaf(env);
  auto* t = new SumProbe(&env, {x});
  x->setValue(Value(4L));
  env.propagate();
  EXPECT_EQ(t->current.getLong(), 4);
  auto* u = new SumProbe(&env, {x});  // added after the set was sized
  x->setValue(Value(5L));
  env.propagate();
  EXPECT_EQ(u->current.getLong(), 5);
  EXPECT_EQ(t->updates, 2);
}

// t is queued first and its update runs before the throw. The failing term goes back in the queue,
// so each later drain throws again. dirtySet and dirtyHeap must keep the same count.
TEST(TermGraphDrain, FailingUpdateStaysQueued) {
  Env env(nullptr, nullptr, false);
  auto* x = leaf(env);
  auto* failing = new ThrowingProbe(&env, x);
  auto* t = new SumProbe(&env, {x});
  env.prepare();
  env.upToDate = true;
  x->setValue(Value(1L));  // queues t, then the throwing term (newest first)
  EXPECT_THROW(env.propagate(), std::runtime_error);
  EXPECT_FALSE(env.upToDate);
  EXPECT_EQ(t->updates, 1);  // t ran before the failing term
  // The failing term is queued again, so that the next drain retries it.
  EXPECT_EQ(env.dirtyHeap.size(), 1);
  EXPECT_TRUE(env.dirtySet->contains(failing->index));
  EXPECT_THROW(env.propagate(), std::runtime_error);
  x->setValue(Value(2L));
  EXPECT_THROW(env.propagate(), std::runtime_error);
  EXPECT_EQ(env.dirtySet->count(), static_cast<int>(env.dirtyHeap.size()));
}

}  // namespace
