// A way for the caller to stop long work early, as Ctrl-C does in an
// interactive session: a search asks between evaluations (search/
// stop_request.h paces it), a long build between items (BuildPoll). The
// query belongs to the calling thread.
#pragma once

#include <cstddef>
#include <stdexcept>

namespace Dialectic {

// True when the work should stop. Called on the thread that does it.
using StopQuery = bool (*)();

// Called inside a handler: true when the exception being handled is the
// caller's stop request met in the caller's own code (Ctrl-C raised in a
// callback). The caller then holds it, to raise when the work has ended.
using InterruptionCheck = bool (*)();

// Installs a query (and the check) for the work done on this thread while
// the scope lives; the previous ones come back afterwards.
class StopQueryScope {
 public:
  explicit StopQueryScope(StopQuery query, InterruptionCheck check = nullptr);
  ~StopQueryScope();
  StopQueryScope(const StopQueryScope&) = delete;
  StopQueryScope& operator=(const StopQueryScope&) = delete;

 private:
  StopQuery previous_;
  InterruptionCheck previousCheck_;
};

// The query of the innermost scope on this thread; none outside every scope.
StopQuery activeStopQuery();

// Inside a handler: the innermost scope's check of the exception being
// handled; false without one.
bool takeInterruption();

}  // namespace Dialectic

namespace Tarvik_Impl {

// A build that was asked to stop; the builder's rollback has run when it
// reaches the caller.
class BuildInterrupted : public std::runtime_error {
 public:
  BuildInterrupted() : std::runtime_error("The build was interrupted.") {}
};

// Marks the builders that roll back what they made when they fail
// (buildOrRollBack): only inside one may a step deep in the graph's
// construction (linking one composite to millions of operands) stop it.
class RollbackScope {
 public:
  RollbackScope() noexcept { ++depth_; }
  ~RollbackScope() { --depth_; }
  RollbackScope(const RollbackScope&) = delete;
  RollbackScope& operator=(const RollbackScope&) = delete;
  static bool active() noexcept { return depth_ > 0; }

 private:
  static inline thread_local int depth_ = 0;
};

// Counts the items of a long build and asks the active stop query every few
// thousand of them: an item costs microseconds, so a stop is heard within
// milliseconds, and a short build never asks.
class BuildPoll {
 public:
  // Throws BuildInterrupted when the query asks to stop.
  void tick() {
    if (__builtin_expect(--countdown_ <= 0, 0)) ask();
  }
  // The same for `items` items at once (one step of a build that handles many).
  void tick(std::size_t items) {
    countdown_ -= items < static_cast<std::size_t>(spacing) ? static_cast<int>(items) : spacing;
    if (__builtin_expect(countdown_ <= 0, 0)) ask();
  }

 private:
  static constexpr int spacing = 4096;
  void ask();
  int countdown_ = spacing;
};

}  // namespace Tarvik_Impl
