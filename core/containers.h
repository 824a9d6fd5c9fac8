// Small containers over non-negative integer indices used on the hot paths of
// evaluation and search. Single-threaded; no argument checks beyond the
// array-length error for negative capacities (indices are the callers'
// obligation).
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

namespace DataStructures {

namespace detail {

// Uninitialised block of n elements; none for n == 0.
template <class T>
std::unique_ptr<T[]> allocateBlock(std::int64_t n) {
  if (n < 0) throw std::bad_array_new_length();
  if (n == 0) return nullptr;
  return std::unique_ptr<T[]>(new T[static_cast<std::size_t>(n)]);
}

}  // namespace detail

// Set of integers in [0, capacity) with O(1) insert/remove/contains and a
// clear that costs the number of members. Members are kept densely in
// insertion order; a removal moves the last member into the freed slot.
class IndexSet {
 public:
  explicit IndexSet(int capacity = 0, bool full = false);
  IndexSet(IndexSet&& other) noexcept { *this = std::move(other); }
  IndexSet& operator=(IndexSet&& other) noexcept {
    positions_ = std::move(other.positions_);
    members_ = std::move(other.members_);
    count_ = std::exchange(other.count_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    return *this;
  }

  bool insert(int key) {
    if (positions_[key] != -1) return false;
    positions_[key] = count_;
    members_[count_++] = key;
    return true;
  }

  bool remove(int key) {
    const int slot = positions_[key];
    if (slot == -1) return false;
    const int moved = members_[--count_];
    members_[slot] = moved;
    positions_[moved] = slot;
    positions_[key] = -1;
    return true;
  }

  void clear() {
    for (int s = 0; s < count_; ++s) positions_[members_[s]] = -1;
    count_ = 0;
  }

  bool contains(int key) const { return positions_[key] != -1; }

  int count() const { return count_; }
  int capacity() const { return capacity_; }
  // members()[0 .. count()-1]; valid until the next insert or remove.
  const int* members() const { return members_.get(); }
  const int* begin() const { return members_.get(); }
  const int* end() const { return members_.get() + count_; }

 private:
  std::unique_ptr<int[]> positions_;  // slot of key k in members_, or -1
  std::unique_ptr<int[]> members_;
  int count_ = 0;
  int capacity_ = 0;
};

// Array addressed from a base index that doubles its block until an index
// fits. Elements beyond the old block are default-initialised on growth.
template <class T>
class OffsetArray {
 public:
  explicit OffsetArray(std::int64_t capacity, std::int64_t base = 0)
      : data_(detail::allocateBlock<T>(capacity)), capacity_(capacity), base_(base) {}
  OffsetArray(OffsetArray&& other) noexcept { *this = std::move(other); }
  OffsetArray& operator=(OffsetArray&& other) noexcept {
    data_ = std::move(other.data_);
    capacity_ = std::exchange(other.capacity_, 0);
    base_ = other.base_;
    return *this;
  }

  // Element i, growing the block when i is beyond it. References taken
  // earlier are invalidated by a growth.
  T& at(std::int64_t i) {
    const std::int64_t j = i - base_;
    if (__builtin_expect(j >= capacity_, 0)) grow(j);
    return data_[j];
  }

  // Element i of the current block, no growth.
  T& operator[](std::int64_t i) { return data_[i - base_]; }
  const T& operator[](std::int64_t i) const { return data_[i - base_]; }

  std::int64_t capacity() const { return capacity_; }
  std::int64_t base() const { return base_; }

 private:
  [[gnu::noinline]] void grow(std::int64_t j) {
    std::int64_t newCapacity = capacity_;
    if (newCapacity == 0) {
      newCapacity = j + 1;  // doubling cannot start from nothing
    } else {
      while (newCapacity <= j) newCapacity *= 2;
    }
    std::unique_ptr<T[]> block = detail::allocateBlock<T>(newCapacity);
    std::copy(data_.get(), data_.get() + capacity_, block.get());
    data_ = std::move(block);
    capacity_ = newCapacity;
  }

  std::unique_ptr<T[]> data_;
  std::int64_t capacity_ = 0;
  std::int64_t base_ = 0;
};

// A heap node. While in the heap, position is its index in the heap array;
// while free, the slot of the next free node (-1 ends the list).
template <class P>
struct HeapNode {
  std::int32_t key;
  P priority;
  std::int64_t position = -1;
};

namespace detail {

// Binary min-heap with stable node slots and a LIFO free-slot list. Removal is
// bottom-up (the hole descends to a leaf, the right child winning ties, then
// the last node rises) and insertion rises strictly; together they fix the
// order in which equal priorities leave, which callers rely on.
template <class P>
class IndexedHeapCore {
 public:
  using Node = HeapNode<P>;

  std::int64_t size() const { return size_; }
  // Node of least priority; requires size() > 0.
  const Node& top() const { return nodes_[heap_[0]]; }

 protected:
  explicit IndexedHeapCore(std::int64_t capacity) : heap_(capacity), nodes_(capacity) {}

  const Node& node(std::int64_t slot) const { return nodes_[slot]; }

  std::int64_t insert(std::int32_t key, P priority) {
    const std::int64_t slot = takeSlot(key, priority);
    heap_.at(size_);
    siftUp(size_++, slot, 0);
    return slot;
  }

  // Returns the removed slot, -1 when empty. The slot keeps its key and
  // priority until it is reused.
  std::int64_t removeTop() {
    if (size_ == 0) return -1;
    const std::int64_t root = heap_[0];
    nodes_[root].position = freeHead_;
    freeHead_ = root;
    if (--size_ == 0) return root;
    const std::int64_t last = heap_[size_];
    siftUp(descend(0), last, 0);
    return root;
  }

  // Adds a node at the end without restoring order (see heapify).
  void append(std::int32_t key, P priority) {
    const std::int64_t slot = takeSlot(key, priority);
    heap_.at(size_) = slot;
    nodes_[slot].position = size_;
    ++size_;
  }

  // Empty, as newly constructed; the arrays keep their capacity.
  void clear() {
    size_ = 0;
    freeHead_ = -1;
  }

  void heapify() {
    if (size_ <= 0) return;
    for (std::int64_t p = (size_ - 2) / 2; p >= 0; --p) {
      const std::int64_t slot = heap_[p];
      siftUp(descend(p), slot, p);
    }
  }

 private:
  std::int64_t takeSlot(std::int32_t key, P priority) {
    std::int64_t slot;
    if (freeHead_ >= 0) {
      slot = freeHead_;
      freeHead_ = nodes_[slot].position;
    } else {
      slot = size_;
      nodes_.at(slot);
    }
    nodes_[slot].key = key;
    nodes_[slot].priority = priority;
    return slot;
  }

  P priorityAt(std::int64_t pos) const { return nodes_[heap_[pos]].priority; }

  void moveTo(std::int64_t from, std::int64_t to) {
    heap_[to] = heap_[from];
    nodes_[heap_[to]].position = to;
  }

  // Moves the hole at `hole` down to a position without children, pulling up
  // the lesser child each time (the right one on ties).
  std::int64_t descend(std::int64_t hole) {
    for (std::int64_t c = 2 * hole + 1; c < size_; c = 2 * hole + 1) {
      if (c + 1 < size_ && priorityAt(c) >= priorityAt(c + 1)) ++c;
      moveTo(c, hole);
      hole = c;
    }
    return hole;
  }

  // Places `slot` at `hole` or above it, no higher than `bound`; passes only
  // strictly greater priorities.
  void siftUp(std::int64_t hole, std::int64_t slot, std::int64_t bound) {
    const P priority = nodes_[slot].priority;
    while (hole > bound) {
      const std::int64_t parent = (hole - 1) / 2;
      if (!(priority < priorityAt(parent))) break;
      moveTo(parent, hole);
      hole = parent;
    }
    heap_[hole] = slot;
    nodes_[slot].position = hole;
  }

  OffsetArray<std::int64_t> heap_;
  OffsetArray<Node> nodes_;
  std::int64_t size_ = 0;
  std::int64_t freeHead_ = -1;
};

}  // namespace detail

template <class P>
class IndexedHeap;

// Integer priorities (the evaluation queue): starts with room for 10 nodes.
template <>
class IndexedHeap<int> : public detail::IndexedHeapCore<int> {
 public:
  IndexedHeap() : IndexedHeapCore(10) {}
  // The new node; the reference is valid until the next push.
  const Node& push(int key, int priority) { return node(insert(key, priority)); }
  void pop() { removeTop(); }
  using IndexedHeapCore::clear;
};

// Double priorities: callers hold slots and read nodes by slot.
template <>
class IndexedHeap<double> : public detail::IndexedHeapCore<double> {
 public:
  explicit IndexedHeap(std::int64_t capacity) : IndexedHeapCore(capacity) {}
  // Returns the new node's slot.
  std::int64_t push(int key, double priority) { return insert(key, priority); }
  // Returns the removed slot, -1 when the heap was empty.
  std::int64_t pop() { return removeTop(); }
  using IndexedHeapCore::append;
  using IndexedHeapCore::clear;
  using IndexedHeapCore::heapify;
  // A slot in the heap, or the most recently popped one before its reuse.
  using IndexedHeapCore::node;
};

// Buffers of a draw of k distinct integers out of 0..n-1; draw() lives with
// the random generator.
class RandomSubset {
 public:
  RandomSubset(int populationSize, int drawCount);

  // Fills chosen() with k distinct integers in ascending order and pool()
  // with their 0/1 membership mask. Requires k <= n.
  void draw();

  int populationSize() const { return populationSize_; }
  int drawCount() const { return drawCount_; }
  const int* chosen() const { return chosen_.get(); }
  const int* pool() const { return pool_.get(); }

 private:
  int populationSize_;
  int drawCount_;
  std::unique_ptr<int[]> chosen_;
  std::unique_ptr<int[]> pool_;
};

// A permutation of 0..n-1 shuffled in place; it keeps no inverse.
class IndexPermutation {
 public:
  explicit IndexPermutation(int size);

  // Fisher-Yates with exactly n - 1 draws (none for n < 2).
  void shuffle();

  int size() const { return size_; }
  const int* permutation() const { return permutation_.get(); }
  // 0..n-1, never changed.
  const int* identity() const { return identity_.get(); }

 private:
  int size_;
  std::unique_ptr<int[]> identity_;
  std::unique_ptr<int[]> permutation_;
};

}  // namespace DataStructures
