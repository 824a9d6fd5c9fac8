// Makes the k-th allocation of a test program fail, and measures the lists
// of an environment, so that a build that runs out of memory part-way can be
// shown to leave the environment as it was; counts the allocations, so that a
// test can tell what a stretch of work allocates. Include it in one source
// file of a test program: it replaces the global operator new of that program.
#pragma once

#include <cstdlib>
#include <new>
#include <vector>

#include "core/env.h"

namespace test_fixtures {

// Allocations left before one fails; negative: none fails.
inline long allocationsBeforeFailure = -1;
// While set, every allocation fails, as when memory is exhausted; each one
// refused is counted.
inline bool memoryExhausted = false;
inline long refusedAllocations = 0;
// Allocations made, and the size of the largest; a test resets them.
inline long allocationCount = 0;
inline std::size_t largestAllocation = 0;

// The sizes of every list a build adds to (and of the twin's).
inline std::vector<std::size_t> footprint(const Tarvik_Impl::Env& e) {
  std::vector<std::size_t> sizes = {e.composites.size(),
                                    e.levels.size(),
                                    e.dataTerms.size(),
                                    e.ownedObjects.size(),
                                    e.variableTerms.size(),
                                    e.variables.size(),
                                    e.variableOf.size(),
                                    e.scenarios.fullWindowWrappers.size(),
                                    e.scenarios.levelZeroWrappers.size(),
                                    e.scenarios.twinOrigin.size(),
                                    e.permutations.permutationPositions.size(),
                                    e.permutations.permutationInverses.size(),
                                    static_cast<std::size_t>(e.permutations.maxPermutationSize),
                                    static_cast<std::size_t>(e.dirtyHeap.size()),
                                    e.scenarios.levelCopies.size(),
                                    e.scenarios.storeIndex.size(),
                                    e.scenarios.stores.size(),
                                    e.scenarios.windowCopies.size(),
                                    e.canvasRegistry.canvases.size(),
                                    e.canvasRegistry.canvasIndex.size()};
  for (const auto& l : e.scenarios.levelLoads) sizes.push_back(l.size());
  for (const auto& l : e.scenarios.levelRecords) sizes.push_back(l.size());
  for (const auto& l : e.scenarios.levelTransductions) sizes.push_back(l.size());
  if (e.twin) {
    sizes.push_back(e.twin->composites.size());
    sizes.push_back(e.twin->dataTerms.size());
    sizes.push_back(e.twin->variableTerms.size());
    sizes.push_back(e.twin->ownedObjects.size());
    sizes.push_back(static_cast<std::size_t>(e.twin->dirtyHeap.size()));
  }
  return sizes;
}

}  // namespace test_fixtures

// Out of line, as the compiler would otherwise pair an inlined malloc with a
// delete it cannot see.
__attribute__((noinline)) void* operator new(std::size_t size) {
  if (test_fixtures::memoryExhausted) {
    ++test_fixtures::refusedAllocations;
    throw std::bad_alloc();
  }
  long& left = test_fixtures::allocationsBeforeFailure;
  if (left == 0) {
    left = -1;
    throw std::bad_alloc();
  }
  if (left > 0) --left;
  ++test_fixtures::allocationCount;
  if (size > test_fixtures::largestAllocation) test_fixtures::largestAllocation = size;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }
// The nothrow forms too (std::stable_sort's buffer uses them), so that every
// block is freed by the allocator that made it, also under the sanitizer.
__attribute__((noinline)) void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}
__attribute__((noinline)) void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
