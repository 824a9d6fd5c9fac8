/*
 * Sets up the starting contents of the index containers and shuffles a permutation in place with
 * the shared random generator.
 */
#include "core/containers.h"

#include "core/random.h"

namespace DataStructures {

IndexSet::IndexSet(int capacity, bool full)
    : positions_(detail::allocateBlock<int>(capacity)),
      members_(detail::allocateBlock<int>(capacity)),
      capacity_(capacity) {
  // A full set holds each key k at slot k, so both arrays are the identity and count equals
  // capacity; otherwise every position is -1 (absent), and members stays unset because only slots
  // below count are read.
  if (full) {
    for (int i = 0; i < capacity; ++i) positions_[i] = members_[i] = i;
    count_ = capacity;
  } else {
    std::fill_n(positions_.get(), capacity, -1);
  }
}

RandomSubset::RandomSubset(int populationSize, int drawCount)
    : populationSize_(populationSize),
      drawCount_(drawCount),
      chosen_(detail::allocateBlock<int>(std::max(drawCount, 0))),
      pool_(detail::allocateBlock<int>(populationSize)) {
  for (int i = 0; i < drawCount; ++i) chosen_[i] = i;
}

IndexPermutation::IndexPermutation(int size)
    : size_(size),
      identity_(detail::allocateBlock<int>(size)),
      permutation_(detail::allocateBlock<int>(size)) {
  for (int i = 0; i < size; ++i) identity_[i] = permutation_[i] = i;
}

void IndexPermutation::shuffle() {
  for (int i = 0; i + 1 < size_; ++i) {
    // One draw per position except the last; for n = 3 only positions 0 and 1 draw, and position 2
    // keeps what remains.
    const int j = Tarvik_Impl::uniformInt(i, size_ - 1);
    if (j != i) std::swap(permutation_[i], permutation_[j]);
  }
}

}  // namespace DataStructures
