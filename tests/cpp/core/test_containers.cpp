/*
 * Tests three containers from core/containers.h on hand-traced cases and against std reference
 * types. IndexSet holds integer keys below its capacity in a dense member list; members iterate in
 * insertion order, and a removal moves the last member into the freed position. OffsetArray
 * indexes from a base, and an at() past its end doubles the capacity until the index fits, keeping
 * existing elements. IndexedHeap is a min-heap of key and priority nodes with a fixed order among
 * equal priorities. Its double instance also returns slots, keeps popped nodes readable and reuses
 * freed slots last in, first out.
 */
#include "core/containers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <new>
#include <random>
#include <set>
#include <vector>

namespace {

using DataStructures::HeapNode;
using DataStructures::IndexedHeap;
using DataStructures::IndexSet;
using DataStructures::OffsetArray;

// Copies the members in the set's own iteration order, which the tests compare exactly.
std::vector<int> membersOf(const IndexSet& s) { return std::vector<int>(s.begin(), s.end()); }

// ---- IndexSet ----

TEST(IndexSet, InsertAndRemoveReportWhetherTheyChangedTheSet) {
  // insert and remove return true only when membership changed. A duplicate insert or the removal
  // of an absent key returns false and leaves the count alone.
  IndexSet s(10);
  EXPECT_TRUE(s.insert(4));
  EXPECT_FALSE(s.insert(4));
  EXPECT_EQ(s.count(), 1);
  EXPECT_FALSE(s.remove(3));
  EXPECT_TRUE(s.contains(4));
  EXPECT_FALSE(s.contains(3));
  EXPECT_TRUE(s.remove(4));
  EXPECT_FALSE(s.remove(4));
  EXPECT_EQ(s.count(), 0);
}

TEST(IndexSet, RemovalMovesTheLastMemberIntoTheFreedSlot) {
  struct Step {
    bool insert;
    int key;
    std::vector<int> members;
  };
  // From {3, 7, 5}, removing 3 moves the last member 5 into position 0, giving {5, 7}. An insert
  // appends at the end, so {5} plus 3 gives {5, 3}.
  const std::vector<Step> steps = {
      {true, 3, {3}},      {true, 7, {3, 7}},        {true, 5, {3, 7, 5}},
      {false, 3, {5, 7}},  {false, 7, {5}},          {true, 3, {5, 3}},
      {true, 9, {5, 3, 9}}, {false, 9, {5, 3}},       {false, 5, {3}},
      {false, 3, {}},      {true, 0, {0}},
  };
  IndexSet s(10);
  for (const Step& st : steps) {
    if (st.insert) {
      s.insert(st.key);
    } else {
      s.remove(st.key);
    }
    ASSERT_EQ(membersOf(s), st.members) << (st.insert ? "insert " : "remove ") << st.key;
    // Every key in range is probed, so a stale position left behind by a swap would show up as a
    // wrong contains answer.
    for (int k = 0; k < 10; ++k) {
      const bool member = std::find(st.members.begin(), st.members.end(), k) != st.members.end();
      ASSERT_EQ(s.contains(k), member) << k;
    }
  }
}

TEST(IndexSet, ClearResetsTheMembersOnly) {
  IndexSet s(1000);
  s.insert(999);
  s.insert(17);
  s.clear();
  EXPECT_EQ(s.count(), 0);
  EXPECT_FALSE(s.contains(999));
  EXPECT_FALSE(s.contains(17));
  // Reusable at once, in fresh insertion order.
  EXPECT_TRUE(s.insert(17));
  EXPECT_TRUE(s.insert(0));
  EXPECT_EQ(membersOf(s), (std::vector<int>{17, 0}));
  // Clear after removals leaves no stale position behind.
  s.insert(5);
  s.remove(17);
  // Members were {17, 0, 5}, and removing 17 moved 5 to the front. After clear, no key, moved or
  // not, may still test as a member.
  s.clear();
  for (int k : {0, 5, 17, 999}) EXPECT_FALSE(s.contains(k)) << k;
  EXPECT_TRUE(s.insert(5));
}

TEST(IndexSet, FullSetHoldsEveryKeyInOrder) {
  // A set built full lists 0 up to capacity - 1 in order. Removing 0 moves the last member, 3, to
  // the front, so iteration gives 3, 1, 2.
  IndexSet s(4, true);
  EXPECT_EQ(s.count(), 4);
  EXPECT_EQ(membersOf(s), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_FALSE(s.insert(2));
  EXPECT_TRUE(s.remove(0));
  EXPECT_EQ(membersOf(s), (std::vector<int>{3, 1, 2}));

  IndexSet empty(4, false);
  EXPECT_EQ(empty.count(), 0);
  for (int k = 0; k < 4; ++k) EXPECT_FALSE(empty.contains(k));
}

TEST(IndexSet, CapacityZeroNegativeAndReplacement) {
  IndexSet none(0);
  EXPECT_EQ(none.count(), 0);
  none.clear();
  IndexSet fullNone(0, true);
  EXPECT_EQ(fullNone.count(), 0);
  // A negative capacity throws std::bad_array_new_length at construction.
  EXPECT_THROW(IndexSet(-1), std::bad_array_new_length);

  // Owners replace a set when the key range grows.
  IndexSet s(2);
  s.insert(1);
  // Assignment replaces capacity and members together, so key 1 from the old set is gone.
  s = IndexSet(50);
  EXPECT_EQ(s.capacity(), 50);
  EXPECT_EQ(s.count(), 0);
  EXPECT_TRUE(s.insert(49));
  EXPECT_FALSE(s.contains(1));
}

TEST(IndexSet, RandomOperationsAgreeWithStdSet) {
  // The fixed seed keeps all 20000 steps reproducible. Of 7 outcomes, 1 clears, 3 insert and 3
  // remove. Return values, count, the member set and the touched key are each checked against
  // std::set.
  std::mt19937 rng(7);
  IndexSet s(64);
  std::set<int> ref;
  for (int step = 0; step < 20000; ++step) {
    const int key = static_cast<int>(rng() % 64);
    switch (rng() % 7) {
      case 0:
        s.clear();
        ref.clear();
        break;
      case 1:
      case 2:
      case 3:
        ASSERT_EQ(s.insert(key), ref.insert(key).second);
        break;
      default:
        ASSERT_EQ(s.remove(key), ref.erase(key) == 1);
    }
    ASSERT_EQ(s.count(), static_cast<int>(ref.size()));
    ASSERT_EQ(std::set<int>(s.begin(), s.end()), ref);
    ASSERT_EQ(s.contains(key), ref.count(key) == 1);
  }
}

// ---- OffsetArray ----

TEST(OffsetArray, GrowsByDoublingUntilTheIndexFitsAndKeepsElements) {
  struct Case {
    std::int64_t capacity, index, grown;
  };
  // Capacity doubles until the index is below it: 10 with index 45 goes 20, 40, 80, and 3 with
  // index 100 ends at 192. An index already inside leaves the capacity alone, and capacity 0 jumps
  // straight to index + 1.
  const Case cases[] = {
      {10, 9, 10}, {10, 10, 20}, {10, 19, 20}, {10, 20, 40}, {10, 45, 80},
      {1, 0, 1},   {1, 1, 2},    {3, 100, 192},
      {0, 0, 1},   {0, 5, 6},  // nothing to double: straight to the index
  };
  for (const Case& c : cases) {
    OffsetArray<std::int64_t> a(c.capacity);
    // The pre-filled values 1000 + i must survive the growth.
    for (std::int64_t i = 0; i < c.capacity; ++i) a.at(i) = 1000 + i;
    a.at(c.index) = -7;
    EXPECT_EQ(a.capacity(), c.grown) << c.capacity << " -> " << c.index;
    for (std::int64_t i = 0; i < c.capacity; ++i) {
      if (i != c.index) {
        ASSERT_EQ(a[i], 1000 + i);
      }
    }
    EXPECT_EQ(a[c.index], -7);
  }
  EXPECT_THROW(OffsetArray<int>(-1), std::bad_array_new_length);
}

TEST(OffsetArray, IndexesFromItsBase) {
  // Capacity 4 from base 100 covers indexes 100 to 103. at(104) is element 4 of the block and
  // doubles the capacity to 8.
  OffsetArray<int> a(4, 100);
  for (int i = 100; i < 104; ++i) a.at(i) = i;
  EXPECT_EQ(a.capacity(), 4);
  a.at(104) = 104;  // element 4 of the block
  EXPECT_EQ(a.capacity(), 8);
  for (int i = 100; i <= 104; ++i) EXPECT_EQ(a[i], i);
  EXPECT_EQ(a.base(), 100);
}

TEST(OffsetArray, NewHeapNodesStartOffTheFreeList) {
  // Growing from 2 to 8 through at(7) keeps the two set positions and gives the six new nodes
  // position -1.
  OffsetArray<HeapNode<double>> nodes(2);
  nodes.at(0).position = 5;
  nodes.at(1).position = 6;
  nodes.at(7);
  EXPECT_EQ(nodes.capacity(), 8);
  EXPECT_EQ(nodes[0].position, 5);
  EXPECT_EQ(nodes[1].position, 6);
  for (int i = 2; i < 8; ++i) EXPECT_EQ(nodes[i].position, -1) << i;
}

// ---- IndexedHeap ----

std::vector<int> popAllKeys(IndexedHeap<int>& h) {
  // Drains the heap in priority order, reading each key from top() before pop().
  std::vector<int> keys;
  while (h.size() > 0) {
    keys.push_back(h.top().key);
    h.pop();
  }
  return keys;
}

std::vector<int> popAllKeys(IndexedHeap<double>& h) {
  std::vector<int> keys;
  while (h.size() > 0) {
    // pop returns the freed slot. Its node is read after the pop, which relies on the node staying
    // intact until a later push reuses that slot.
    const std::int64_t slot = h.pop();
    keys.push_back(h.node(slot).key);  // readable until the slot is reused
  }
  return keys;
}

// The order in which equal priorities leave is part of the contract: the
// evaluation queue takes the terms of one level in this order.
TEST(IndexedHeap, TieOrderFollowsStrictRiseAndRightChildDescent) {
  // The expected orders follow from a node rising only past strictly larger parents and a descent
  // taking the right child when both children tie. With priorities 0, 5, 5, 9, key 2 therefore
  // leaves before key 1. The int and double instances must agree in every case.
  struct Case {
    const char* name;
    std::vector<int> priorities;  // pushed as keys 0, 1, 2, ...
    std::vector<int> popOrder;
  };
  const std::vector<Case> cases = {
      {"three equal", {4, 4, 4}, {0, 1, 2}},
      {"right child wins", {0, 5, 5, 9}, {0, 2, 1, 3}},
      {"six equal", {5, 5, 5, 5, 5, 5}, {0, 2, 5, 4, 1, 3}},
      {"distinct", {9, 3, 7, 1, 8, 2}, {3, 5, 1, 2, 4, 0}},
  };
  for (const Case& c : cases) {
    IndexedHeap<int> h;
    for (std::size_t k = 0; k < c.priorities.size(); ++k) {
      const auto& node = h.push(static_cast<int>(k), c.priorities[k]);
      ASSERT_EQ(node.key, static_cast<int>(k));
      ASSERT_EQ(node.priority, c.priorities[k]);
    }
    EXPECT_EQ(popAllKeys(h), c.popOrder) << c.name;

    // Starting from capacity 0, so the pushes must grow this heap's arrays.
    IndexedHeap<double> d(0);
    for (std::size_t k = 0; k < c.priorities.size(); ++k) d.push(static_cast<int>(k), c.priorities[k]);
    EXPECT_EQ(popAllKeys(d), c.popOrder) << c.name << " (double)";
  }
}

TEST(IndexedHeap, PoppedSlotsAreReusedLastInFirstOut) {
  // Slots 0, 1 and 2 are taken in order. The pops free slot 1, then slot 2, so the next pushes get
  // 2, then 1, and only then the new slot 3.
  IndexedHeap<double> h(4);
  EXPECT_EQ(h.push(10, 3.0), 0);
  EXPECT_EQ(h.push(11, 1.0), 1);
  EXPECT_EQ(h.push(12, 2.0), 2);
  // pop removes the least priority, 1.0 in slot 1, and that node still reads key 11 afterwards.
  EXPECT_EQ(h.pop(), 1);
  EXPECT_EQ(h.node(1).key, 11);
  EXPECT_EQ(h.node(1).priority, 1.0);
  EXPECT_EQ(h.pop(), 2);
  EXPECT_EQ(h.push(13, 5.0), 2);
  EXPECT_EQ(h.push(14, 0.5), 1);
  EXPECT_EQ(h.push(15, 4.0), 3);
  EXPECT_EQ(h.top().key, 14);
  EXPECT_EQ(h.node(0).key, 10);  // held slots keep their node
  // Priorities 0.5, 3.0, 4.0 and 5.0 belong to keys 14, 10, 15 and 13.
  EXPECT_EQ(popAllKeys(h), (std::vector<int>{14, 10, 15, 13}));
}

TEST(IndexedHeap, PopOnEmptyChangesNothing) {
  IndexedHeap<int> h;
  // Popping an empty int heap does nothing. The double heap's pop returns -1 when empty, and a
  // later push still starts at slot 0.
  h.pop();
  EXPECT_EQ(h.size(), 0);
  h.push(1, 2);
  h.pop();
  h.pop();
  EXPECT_EQ(h.size(), 0);
  h.push(5, 1);
  EXPECT_EQ(h.top().key, 5);

  IndexedHeap<double> d(0);
  EXPECT_EQ(d.pop(), -1);
  EXPECT_EQ(d.size(), 0);
  EXPECT_EQ(d.push(3, 1.5), 0);
}

TEST(IndexedHeap, HeapifyOrdersAppendedNodes) {
  struct Case {
    std::vector<double> priorities;  // appended as keys 0, 1, 2, ...
    std::vector<int> popOrder;
  };
  // append adds nodes without ordering them, and heapify then puts the least priority on top.
  // Equal priorities come out in an order set by the descent, as 7, 7, 7, 7 giving keys 2, 0, 3,
  // 1.
  const std::vector<Case> cases = {
      {{}, {}},
      {{2}, {0}},
      {{5, 3, 8, 1}, {3, 1, 0, 2}},
      {{7, 7, 7, 7}, {2, 0, 3, 1}},  // the descent reorders equal nodes
      {{9, 1, 5, 3}, {1, 3, 2, 0}},  // a repaired node rises no higher than its start
      {{4, 9, 2, 6, 1, 8, 3}, {4, 2, 6, 0, 3, 5, 1}},
  };
  for (const Case& c : cases) {
    IndexedHeap<double> h(static_cast<std::int64_t>(c.priorities.size()));
    for (std::size_t k = 0; k < c.priorities.size(); ++k) h.append(static_cast<int>(k), c.priorities[k]);
    h.heapify();
    if (!c.priorities.empty()) {
      EXPECT_EQ(h.top().priority, *std::min_element(c.priorities.begin(), c.priorities.end()));
    }
    EXPECT_EQ(popAllKeys(h), c.popOrder) << c.priorities.size();
  }
}

TEST(IndexedHeap, HeapifyOfRandomPrioritiesPopsInOrder) {
  std::mt19937 rng(5);
  // Sizes from 0 to 199 with priorities 0 to 7 make ties frequent. Pops must never decrease in
  // priority and must return each key exactly once.
  for (int n = 0; n < 200; ++n) {
    IndexedHeap<double> h(n / 2);  // appends grow the arrays as pushes do
    std::vector<double> prio;
    for (int k = 0; k < n; ++k) {
      prio.push_back(static_cast<double>(rng() % 8));
      h.append(k, prio.back());
    }
    h.heapify();
    std::vector<int> keys = popAllKeys(h);
    ASSERT_EQ(keys.size(), prio.size());
    for (std::size_t i = 1; i < keys.size(); ++i) ASSERT_LE(prio[keys[i - 1]], prio[keys[i]]) << n;
    std::sort(keys.begin(), keys.end());
    for (int k = 0; k < n; ++k) ASSERT_EQ(keys[k], k);
  }
}

// Runs random pushes and pops on both heap instances against a multimap of priority to key. Three
// of five draws push, as does any draw when the reference is empty; the rest pop. Both heaps must
// show the least priority and the same key on top, and the double heap's pop must return the slot
// recorded for that key.
TEST(IndexedHeap, RandomUseAgreesWithAReferenceQueue) {
  std::mt19937 rng(3);
  IndexedHeap<int> h;
  IndexedHeap<double> d(0);
  std::multimap<int, int> ref;  // priority -> key
  std::map<int, std::int64_t> slotOf;
  std::int64_t peak = 0;
  int nextKey = 0;
  for (int step = 0; step < 20000; ++step) {
    if (ref.empty() || rng() % 5 < 3) {
      const int priority = static_cast<int>(rng() % 20);  // many ties, like evaluation levels
      h.push(nextKey, priority);
      const std::int64_t slot = d.push(nextKey, priority);
      slotOf[nextKey] = slot;
      ref.emplace(priority, nextKey++);
      peak = std::max<std::int64_t>(peak, d.size());
      // peak is the largest size seen so far, so a slot below it shows that freed slots are taken
      // before a new one is opened.
      ASSERT_LT(slot, peak);  // free slots are used before new ones
    } else {
      const int least = ref.begin()->first;
      ASSERT_EQ(h.top().priority, least);
      ASSERT_EQ(d.top().priority, least);
      const int key = h.top().key;
      ASSERT_EQ(d.top().key, key);  // both instances break ties alike
      auto range = ref.equal_range(least);
      auto it = std::find_if(range.first, range.second, [&](const auto& e) { return e.second == key; });
      ASSERT_NE(it, range.second);
      ref.erase(it);
      h.pop();
      ASSERT_EQ(d.pop(), slotOf[key]);
      slotOf.erase(key);
    }
    ASSERT_EQ(h.size(), static_cast<std::int64_t>(ref.size()));
    // Held slots keep their node while it is in the heap.
    if (!slotOf.empty()) {
      const auto& [key, slot] = *slotOf.begin();
      ASSERT_EQ(d.node(slot).key, key);
    }
  }
}

}  // namespace
