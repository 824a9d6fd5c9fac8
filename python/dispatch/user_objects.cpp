#include "python/dispatch/user_objects.h"

#include <memory>
#include <stdexcept>

#include "core/env.h"
#include "python/messages.h"

namespace py = pybind11;

namespace Tarvik {

namespace {

// A Python object the environment owns until it ends.
class HeldPythonObject : public Tarvik_Impl::HeldObject {
 public:
  explicit HeldPythonObject(py::object object) : object_(std::move(object)) {}
  ~HeldPythonObject() override {
    py::gil_scoped_acquire gil;
    object_ = py::object();
  }

 private:
  py::object object_;
};

}  // namespace

HoldScope::HoldScope(const Env& env, py::handle argument, const char* where)
    : env_(&env.impl(where)), previous_(active_) {
  if (!argument.is_none()) objects_.push_back(py::reinterpret_borrow<py::object>(argument));
  active_ = this;
}

HoldScope::~HoldScope() {
  active_ = previous_;
  for (py::object& object : objects_) {
    try {
      auto held = std::make_unique<HeldPythonObject>(std::move(object));
      held->attach(env_);
      held.release();
    } catch (...) {
      // Out of memory: the object is dropped with its last reference here.
    }
  }
}

bool HoldScope::keep(py::handle object) {
  if (active_ == nullptr) return false;
  active_->objects_.push_back(py::reinterpret_borrow<py::object>(object));
  return true;
}

double PyUserEvalTerm::evaluate(const std::vector<double>& values) {
  PYBIND11_OVERRIDE_PURE(double, UserEvalTerm, evaluate, values);
}

double PyUserEvalTerm::inc_evaluate(const std::vector<int>& indices, const std::vector<double>& oldValues,
                                    const std::vector<double>& newValues) {
  {
    py::gil_scoped_acquire gil;
    py::function override = py::get_override(static_cast<const UserEvalTerm*>(this), "inc_evaluate");
    if (override) return override(indices, oldValues, newValues).cast<double>();
  }
  throw std::runtime_error(python::messages::noIncEvaluate);
}

bool PyUserEvalTerm::incremental() { PYBIND11_OVERRIDE_PURE(bool, UserEvalTerm, incremental, ); }

UserEvalTerm& PyUserTermFactory::create_user_evaluator() {
  py::gil_scoped_acquire gil;
  py::function override = py::get_override(static_cast<const UserTermFactory*>(this), "create_user_evaluator");
  if (!override) py::pybind11_fail("Tried to call pure virtual function \"UserTermFactory::create_user_evaluator\"");
  py::object made = override();
  UserEvalTerm& evaluator = made.cast<UserEvalTerm&>();
  // The reference points into the Python object: it must outlive the term.
  if (!HoldScope::keep(made)) throw std::runtime_error(python::messages::evaluatorOutsideModelCall);
  return evaluator;
}

std::vector<double> PyUserEvalVector::recompute(const std::vector<double>& values) {
  PYBIND11_OVERRIDE_PURE(std::vector<double>, UserEvalVector, recompute, values);
}

std::pair<std::vector<int>, std::vector<double>> PyUserEvalVector::inc_recompute(
    const std::vector<int>& indices, const std::vector<double>& oldValues, const std::vector<double>& newValues) {
  using Result = std::pair<std::vector<int>, std::vector<double>>;
  {
    py::gil_scoped_acquire gil;
    py::function override = py::get_override(static_cast<const UserEvalVector*>(this), "inc_recompute");
    if (override) return override(indices, oldValues, newValues).cast<Result>();
  }
  throw std::runtime_error(python::messages::noIncRecompute);
}

bool PyUserEvalVector::incremental() { PYBIND11_OVERRIDE_PURE(bool, UserEvalVector, incremental, ); }

std::vector<std::vector<double>> PyUserStochVector::sample_n(const std::vector<double>& values, int n) {
  PYBIND11_OVERRIDE_PURE(std::vector<std::vector<double>>, UserStochVector, sample_n, values, n);
}

std::vector<double> PyUserStochTerm::sample_n(const std::vector<double>& values, int n) {
  PYBIND11_OVERRIDE_PURE(std::vector<double>, UserStochTerm, sample_n, values, n);
}

std::vector<std::vector<double>> PyUserVectorDistribution::sample_n(int n) {
  PYBIND11_OVERRIDE_PURE(std::vector<std::vector<double>>, UserVectorDistribution, sample_n, n);
}

std::vector<double> PyUserDistribution::sample_n(int n) {
  PYBIND11_OVERRIDE_PURE(std::vector<double>, UserDistribution, sample_n, n);
}

}  // namespace Tarvik
