// Lets Ctrl-C stop a long search. While a watch lives, the search asks
// Python between evaluations whether a signal is pending (the calling thread
// holds the interpreter lock throughout). A signal handler's exception, as
// KeyboardInterrupt, stops the search as a spent budget does; it is taken out
// of the interpreter at once, so that no Python code (the redirected
// standard output, user callbacks) meets a pending exception while the
// search ends, and it is raised again when the call returns. Python runs its
// handler at the next bytecode, which in a model with user terms is mostly
// inside a callback: a KeyboardInterrupt out of a callback is such a stop
// too, and the search drops the trial it failed.
#pragma once

#include <optional>
#include <utility>

#include "python/binding.h"

#include "search/stop_request.h"

namespace Tarvik {

class SignalWatch {
 public:
  SignalWatch() : previous_(active_), scope_(&query, &takeInterruption) { active_ = this; }
  ~SignalWatch() { active_ = previous_; }
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  // Raises the exception of a signal met during the call, if any.
  void raiseCaught() {
    if (!caught_) return;
    pybind11::error_already_set error = *caught_;
    caught_.reset();
    throw error;
  }

 private:
  static bool query() {
    SignalWatch* watch = active_;
    if (watch == nullptr) return false;
    if (watch->caught_) return true;
    if (PyErr_CheckSignals() == 0) return false;
    watch->caught_.emplace();  // fetches and clears the exception
    return true;
  }

  // In a handler: keeps a KeyboardInterrupt that came out of Python code
  // (the first one met is raised).
  static bool takeInterruption() {
    SignalWatch* watch = active_;
    if (watch == nullptr) return false;
    try {
      throw;
    } catch (const pybind11::error_already_set& error) {
      if (!error.matches(PyExc_KeyboardInterrupt)) return false;
      if (!watch->caught_) watch->caught_.emplace(error);
      return true;
    } catch (...) {
      return false;
    }
  }

  static inline thread_local SignalWatch* active_ = nullptr;
  SignalWatch* previous_;
  Dialectic::StopQueryScope scope_;
  std::optional<pybind11::error_already_set> caught_;
};

// Runs a call under a signal watch: Ctrl-C stops it (a search as a spent
// budget does, a build with its rollback) and is raised when it has returned.
template <typename Call>
auto watchingSignals(Call&& call) -> decltype(call()) {
  SignalWatch signals;
  try {
    auto result = call();
    signals.raiseCaught();
    return result;
  } catch (...) {
    // The interrupt outranks whatever error the interrupted call ended in.
    signals.raiseCaught();
    throw;
  }
}

// A method bound so that its call runs under a signal watch (a builder that
// may run for a while).
template <typename R, typename C, typename... A>
auto interruptible(R (C::*method)(A...)) {
  return [method](C& self, A... args) -> R {
    return watchingSignals([&]() -> R { return (self.*method)(std::forward<A>(args)...); });
  };
}
template <typename R, typename C, typename... A>
auto interruptible(R (C::*method)(A...) const) {
  return [method](const C& self, A... args) -> R {
    return watchingSignals([&]() -> R { return (self.*method)(std::forward<A>(args)...); });
  };
}

}  // namespace Tarvik
