#include "python/dispatch/user_objects.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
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

// Made once, under the lock of the interpreter, and kept for the process.
PyObject* internedName(const char* text) {
  PyObject* name = PyUnicode_InternFromString(text);
  if (name == nullptr) throw py::error_already_set();
  return name;
}

template <class... Lists>
py::object callWith(const py::object& method, const Lists&... lists) {
  // The slot before the arguments lets a bound method put its object there
  // instead of building a new argument array.
  PyObject* arguments[] = {nullptr, lists.ptr()...};
  PyObject* result = PyObject_Vectorcall(method.ptr(), arguments + 1,
                                         sizeof...(Lists) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
  if (result == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(result);
}

// An attribute in the place of a method that cannot be called: the binding's
// type error, as the samplers' lookup gives it.
void requireCallable(PyObject* attribute) {
  if (!PyCallable_Check(attribute)) throw PYBIND11_OBJECT_CHECK_FAILED(function, attribute);
}

// The error of a failed call of the method `name`: a TypeError because the
// attribute cannot be called becomes the type error above; any other error,
// the method's own included, is passed on.
[[noreturn]] void failedCall(PyObject* self, PyObject* name) {
  py::error_already_set error;
  if (error.matches(PyExc_TypeError)) {
    PyObject* attribute = PyObject_GetAttr(self, name);
    if (attribute == nullptr) {
      PyErr_Clear();
    } else {
      const py::object held = py::reinterpret_steal<py::object>(attribute);
      requireCallable(attribute);
    }
  }
  throw error;
}

// Calls the method `name` of self without making a bound method. A pure
// method the class does not define reaches the registered base, which raises.
template <class... Lists>
py::object callMethod(PyObject* self, PyObject* name, const Lists&... lists) {
  PyObject* arguments[] = {nullptr, self, lists.ptr()...};
  PyObject* result = PyObject_VectorcallMethod(name, arguments + 1,
                                               (1 + sizeof...(Lists)) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
  if (result == nullptr) failedCall(self, name);
  return py::reinterpret_steal<py::object>(result);
}

// The common results without the general conversion, which handles the rest
// (and words its failures) as before.
double toDouble(const py::object& result) {
  if (PyFloat_CheckExact(result.ptr())) return PyFloat_AS_DOUBLE(result.ptr());
  return result.cast<double>();
}

bool toBool(const py::object& result) {
  if (result.ptr() == Py_True) return true;
  if (result.ptr() == Py_False) return false;
  return result.cast<bool>();
}

bool holds(PyObject* item, double value) {
  if (!PyFloat_CheckExact(item)) return false;
  const double held = PyFloat_AS_DOUBLE(item);
  std::uint64_t heldBits = 0, valueBits = 0;
  std::memcpy(&heldBits, &held, sizeof held);
  std::memcpy(&valueBits, &value, sizeof value);
  return heldBits == valueBits;
}

bool holds(PyObject* item, int value) {
  if (!PyLong_CheckExact(item)) return false;
  int overflow = 0;
  return PyLong_AsLongAndOverflow(item, &overflow) == value && overflow == 0;
}

PyObject* toPython(double value) { return PyFloat_FromDouble(value); }
PyObject* toPython(int value) { return PyLong_FromLong(value); }

template <class Interface>
bool askIncremental(PythonSide& python, const Interface* object, const char* qualifiedName) {
  py::gil_scoped_acquire gil;
  static PyObject* const name = internedName("incremental");
  PyObject* self = python.self(object, typeid(Interface));
  if (self == nullptr) pureCall(qualifiedName);
  return toBool(callMethod(self, name));
}

}  // namespace

void pureCall(const char* qualifiedName) {
  py::pybind11_fail(std::string("Tried to call pure virtual function \"") + qualifiedName + "\"");
}

template <class T>
py::object ArgumentList::fillWith(const std::vector<T>& values) {
  const auto size = static_cast<Py_ssize_t>(values.size());
  const bool reusable = list_ && Py_REFCNT(list_.ptr()) == 1 && PyList_GET_SIZE(list_.ptr()) == size;
  if (!reusable) {
    PyObject* list = PyList_New(size);
    if (list == nullptr) throw py::error_already_set();
    // Empty until filled below; holding it here lets a failure drop it.
    list_ = py::reinterpret_steal<py::object>(list);
  }
  PyObject* list = list_.ptr();
  for (Py_ssize_t i = 0; i < size; ++i) {
    PyObject* item = PyList_GET_ITEM(list, i);
    if (item != nullptr && holds(item, values[static_cast<std::size_t>(i)])) continue;
    PyObject* fresh = toPython(values[static_cast<std::size_t>(i)]);
    if (fresh == nullptr) {
      list_ = py::object();
      throw py::error_already_set();
    }
    PyList_SET_ITEM(list, i, fresh);
    Py_XDECREF(item);
  }
  return list_;
}

py::object ArgumentList::fill(const std::vector<double>& values) { return fillWith(values); }
py::object ArgumentList::fill(const std::vector<int>& values) { return fillWith(values); }

PyObject* PythonSide::self(const void* cppObject, const std::type_info& interface) {
  if (self_ == nullptr) self_ = py::detail::get_object_handle(cppObject, py::detail::get_type_info(interface)).ptr();
  return self_;
}

py::object PythonSide::method(const void* cppObject, const std::type_info& interface, PyObject* name) {
  if (self(cppObject, interface) == nullptr) return py::object();
  PyObject* found = PyObject_GetAttr(self_, name);
  if (found == nullptr) {
    // As a missing method: the base's message says what is wrong.
    PyErr_Clear();
    return py::object();
  }
  py::object method = py::reinterpret_steal<py::object>(found);
  PyObject* function = found;
  if (PyMethod_Check(function)) {
    function = PyMethod_GET_FUNCTION(function);
  } else if (PyInstanceMethod_Check(function)) {
    function = PyInstanceMethod_GET_FUNCTION(function);
  }
  // A native function is the one registered on the interface.
  if (PyCFunction_Check(function)) return py::object();
  requireCallable(found);
  return method;
}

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
  py::gil_scoped_acquire gil;
  static PyObject* const name = internedName("evaluate");
  PyObject* self = python_.self(this, typeid(UserEvalTerm));
  if (self == nullptr) pureCall("UserEvalTerm::evaluate");
  return toDouble(callMethod(self, name, values_.fill(values)));
}

double PyUserEvalTerm::inc_evaluate(const std::vector<int>& indices, const std::vector<double>& oldValues,
                                    const std::vector<double>& newValues) {
  {
    py::gil_scoped_acquire gil;
    static PyObject* const name = internedName("inc_evaluate");
    const py::object method = python_.method(this, typeid(UserEvalTerm), name);
    if (method) {
      return toDouble(
          callWith(method, indices_.fill(indices), oldValues_.fill(oldValues), newValues_.fill(newValues)));
    }
  }
  throw std::runtime_error(python::messages::noIncEvaluate);
}

bool PyUserEvalTerm::incremental() { return askIncremental<UserEvalTerm>(python_, this, "UserEvalTerm::incremental"); }

py::object PyUserTermFactory::evaluatorObject() {
  py::gil_scoped_acquire gil;
  py::function override = py::get_override(static_cast<const UserTermFactory*>(this), "create_user_evaluator");
  if (!override) pureCall("UserTermFactory::create_user_evaluator");
  py::object made = override();
  // Refused here, None included: a failed cast of a reference would make the
  // dispatcher try the call's next overload, calling the factory again.
  if (!py::isinstance<UserEvalTerm>(made))
    throw py::cast_error(python::messages::unableToCast(py::str(py::type::handle_of(made)).cast<std::string>(),
                                                       py::type_id<UserEvalTerm>()));
  return made;
}

UserEvalTerm& PyUserTermFactory::create_user_evaluator() {
  py::gil_scoped_acquire gil;
  py::object made = evaluatorObject();
  UserEvalTerm& evaluator = made.cast<UserEvalTerm&>();
  // The reference points into the Python object: it must outlive the term.
  if (!HoldScope::keep(made)) throw std::runtime_error(python::messages::evaluatorOutsideModelCall);
  return evaluator;
}

std::vector<double> PyUserEvalVector::recompute(const std::vector<double>& values) {
  py::gil_scoped_acquire gil;
  static PyObject* const name = internedName("recompute");
  PyObject* self = python_.self(this, typeid(UserEvalVector));
  if (self == nullptr) pureCall("UserEvalVector::recompute");
  return callMethod(self, name, values_.fill(values)).cast<std::vector<double>>();
}

std::pair<std::vector<int>, std::vector<double>> PyUserEvalVector::inc_recompute(
    const std::vector<int>& indices, const std::vector<double>& oldValues, const std::vector<double>& newValues) {
  using Result = std::pair<std::vector<int>, std::vector<double>>;
  {
    py::gil_scoped_acquire gil;
    static PyObject* const name = internedName("inc_recompute");
    const py::object method = python_.method(this, typeid(UserEvalVector), name);
    if (method) {
      return callWith(method, indices_.fill(indices), oldValues_.fill(oldValues), newValues_.fill(newValues))
          .cast<Result>();
    }
  }
  throw std::runtime_error(python::messages::noIncRecompute);
}

bool PyUserEvalVector::incremental() { return askIncremental<UserEvalVector>(python_, this, "UserEvalVector::incremental"); }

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
