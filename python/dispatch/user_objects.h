// The bridge from the engine's evaluator interfaces to Python subclasses,
// and the keeping of the Python objects the engine holds by pointer.
#pragma once

#include <typeinfo>
#include <utility>
#include <vector>

#include "python/binding.h"

#include "api/handles.h"
#include "api/user_terms.h"
#include "terms/aggregates/user_terms.h"

namespace Tarvik {

// Collects the Python objects that one call hands to the engine (the
// argument, the evaluators a factory makes) and files them in the
// environment when the call ends, however it ends: terms built before a
// failure may still call them. The environment drops them in `end`.
class HoldScope {
 public:
  // Raises, before anything is kept, when the environment has ended.
  HoldScope(const Env& env, pybind11::handle argument, const char* where);
  ~HoldScope();
  HoldScope(const HoldScope&) = delete;
  HoldScope& operator=(const HoldScope&) = delete;

  // Keeps the object in the innermost scope of this thread; false when no
  // call is collecting.
  static bool keep(pybind11::handle object);

 private:
  Tarvik_Impl::Env* env_;
  std::vector<pybind11::object> objects_;
  HoldScope* previous_;
  static inline thread_local HoldScope* active_ = nullptr;
};

// Raises the message of a call to an interface method no class defines.
[[noreturn]] void pureCall(const char* qualifiedName);

// A list handed to a Python method as an argument and refilled for the next
// call when nothing but this holder refers to it any more: then no Python
// code can tell it is the same list. Items whose value did not change are
// left in place (a float is compared bit for bit, so -0.0 replaces 0.0).
class ArgumentList {
 public:
  pybind11::object fill(const std::vector<double>& values);
  pybind11::object fill(const std::vector<int>& values);

 private:
  template <class T>
  pybind11::object fillWith(const std::vector<T>& values);
  pybind11::object list_;
};

// The Python object behind a trampoline, and the lookup of its methods.
// The method is looked up at every call, so one replaced on the instance or
// the class after registration is the one called.
class PythonSide {
 public:
  // The Python method `name`, or null when the class keeps the one the
  // interface registers.
  pybind11::object method(const void* cppObject, const std::type_info& interface, PyObject* name);
  // The Python object (borrowed), or null when there is none.
  PyObject* self(const void* cppObject, const std::type_info& interface);

 private:
  // Borrowed: the Python object owns the trampoline.
  PyObject* self_ = nullptr;
};

// One trampoline per interface: each operation calls the Python method of
// its name, or fails with the pure-call message when there is none. The
// registered base methods raise (or give their default) themselves, so a
// `super()` call never comes back into the trampoline.
class PyUserEvalTerm : public UserEvalTerm {
 public:
  double evaluate(const std::vector<double>& values) override;
  // Called only by the engine, which asks for it after `incremental` said
  // yes: an evaluator without the method is refused rather than silently
  // yielding 0.
  double inc_evaluate(const std::vector<int>& indices, const std::vector<double>& oldValues,
                      const std::vector<double>& newValues) override;
  bool incremental() override;

 private:
  PythonSide python_;
  ArgumentList values_, indices_, oldValues_, newValues_;
};

class PyUserTermFactory : public UserTermFactory {
 public:
  // The new evaluator is kept by the environment of the call in progress;
  // asked outside a model call, nothing would keep it, and it is refused.
  UserEvalTerm& create_user_evaluator() override;
  // What the Python method returns, checked to be an evaluator: the Python
  // caller of the registered method gets it, held by its own reference.
  pybind11::object evaluatorObject();
};

class PyUserEvalVector : public UserEvalVector {
 public:
  std::vector<double> recompute(const std::vector<double>& values) override;
  std::pair<std::vector<int>, std::vector<double>> inc_recompute(const std::vector<int>& indices,
                                                                 const std::vector<double>& oldValues,
                                                                 const std::vector<double>& newValues) override;
  bool incremental() override;

 private:
  PythonSide python_;
  ArgumentList values_, indices_, oldValues_, newValues_;
};

class PyUserStochVector : public UserStochVector {
 public:
  std::vector<std::vector<double>> sample_n(const std::vector<double>& values, int n) override;
};

class PyUserStochTerm : public UserStochTerm {
 public:
  std::vector<double> sample_n(const std::vector<double>& values, int n) override;
};

class PyUserVectorDistribution : public UserVectorDistribution {
 public:
  std::vector<std::vector<double>> sample_n(int n) override;
};

class PyUserDistribution : public UserDistribution {
 public:
  std::vector<double> sample_n(int n) override;
};

// The result of the registered create_user_evaluator: the Python evaluator
// itself, shown in signatures as the interface class.
struct EvaluatorObject {
  pybind11::object object;
};

// The callable of aggregate_user_defined as given, checked by the dispatcher
// before it is converted; shown in signatures as the function it becomes.
struct ScenarioCallable {
  pybind11::object object;
};

}  // namespace Tarvik

namespace pybind11::detail {

template <>
struct type_caster<Tarvik::EvaluatorObject> {
  bool load(handle, bool) { return false; }
  static handle cast(const Tarvik::EvaluatorObject& result, return_value_policy, handle) {
    return result.object.inc_ref();
  }
  PYBIND11_TYPE_CASTER(Tarvik::EvaluatorObject, make_caster<Tarvik::UserEvalTerm>::name);
};

template <>
struct type_caster<Tarvik::ScenarioCallable> {
  bool load(handle source, bool) {
    value.object = reinterpret_borrow<object>(source);
    return true;
  }
  static handle cast(const Tarvik::ScenarioCallable& callable, return_value_policy, handle) {
    return callable.object.inc_ref();
  }
  PYBIND11_TYPE_CASTER(Tarvik::ScenarioCallable, make_caster<Tarvik::ScenarioFunction>::name);
};

}  // namespace pybind11::detail
