// Argument conversion of 32- and 64-bit integers.
//
// pybind11's own integer caster, on its converting pass, truncates any number
// object through int(): a Decimal("2.7") or a numpy float32 would silently
// become 2. Here an integer parameter takes only integers (int, bool, or an
// object with __index__, such as a numpy integer) on either pass, so such an
// argument falls through to a float overload or fails to match.
//
// Every unit of the binding must see these specialisations before it binds a
// function with an int or long parameter: include this header (registration.h
// does) rather than relying on pybind11's default.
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
