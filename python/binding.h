// The binding library as every unit of python/ sees it: no other file of
// python/ includes a pybind11 header (the test layers.pybind_includes
// checks). The project's own casters come right after the core header and
// before anything that could convert with pybind11's defaults; a unit that
// saw pybind11's caster instead would give the module two definitions of one
// caster class, and which one a call met would depend on its unit.
//
// Argument conversion of 32- and 64-bit integers: pybind11's own integer
// caster, on its converting pass, truncates any number object through int():
// a Decimal("2.7") or a numpy float32 would silently become 2. Here an
// integer parameter takes only integers (int, bool, or an object with
// __index__, such as a numpy integer) on either pass, so such an argument
// falls through to a float overload or fails to match; a result read back
// from Python (a position returned by an evaluator) is refused the same way.
#pragma once

#include <pybind11/pybind11.h>

#include <limits>

namespace pybind11::detail {

template <typename T>
class IndexOnlyIntegerCaster {
 public:
  bool load(handle src, bool /*convert*/) {
    PyObject* object = src.ptr();
    if (object == nullptr || PyFloat_Check(object)) return false;
    if (!PyLong_Check(object) && !PyIndex_Check(object)) return false;
    const long long number = PyLong_AsLongLong(object);  // calls __index__
    if (number == -1 && PyErr_Occurred()) {
      PyErr_Clear();
      return false;
    }
    if (number < static_cast<long long>(std::numeric_limits<T>::min()) ||
        number > static_cast<long long>(std::numeric_limits<T>::max()))
      return false;
    value = static_cast<T>(number);
    return true;
  }

  static handle cast(T source, return_value_policy /*policy*/, handle /*parent*/) {
    return PyLong_FromLongLong(source);
  }

  PYBIND11_TYPE_CASTER(T, const_name("int"));
};

template <>
class type_caster<int> : public IndexOnlyIntegerCaster<int> {};
template <>
class type_caster<long> : public IndexOnlyIntegerCaster<long> {};

}  // namespace pybind11::detail

// The rest of the library, after the casters.
#include <pybind11/functional.h>
#include <pybind11/iostream.h>
#include <pybind11/operators.h>
#include <pybind11/stl.h>
