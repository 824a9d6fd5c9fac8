// Counts heap allocations of a benchmark program, so that a benchmark can
// report allocations per operation. Include from exactly one file of a
// program: it replaces the global allocator.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <new>

namespace bench_support {
inline std::int64_t allocationCount = 0;

// Makes 1000 moves so that containers reach their working size, then times
// one move per iteration and reports the heap allocations per timed move as
// the counter allocs/change.
template <typename State, typename Move>
void timeMoves(State& state, Move&& move) {
  for (int warm = 0; warm < 1000; ++warm) move();
  const std::int64_t before = allocationCount;
  for (auto _ : state) move();
  state.counters["allocs/change"] =
      static_cast<double>(allocationCount - before) / static_cast<double>(state.iterations());
}
}  // namespace bench_support

// Kept out of line: inlined into their callers, the compiler would take the
// malloc/free pair underneath for a mismatched new/delete.
__attribute__((noinline)) void* operator new(std::size_t size) {
  ++bench_support::allocationCount;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }
