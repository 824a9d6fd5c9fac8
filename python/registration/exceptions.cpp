#include <new>
#include <stdexcept>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "api/messages.h"
#include "python/messages.h"
#include "python/registration/registration.h"

namespace py = pybind11;

namespace Tarvik::registration {

namespace {

// Deliberately never released: it would otherwise be destroyed after the
// interpreter has been finalised.
PyObject* pyExpType = nullptr;

// No native allocation here: memory may be short. The call's arguments are
// gone by now (a long list converted for it, say): their pages go back to
// the system as the failed build's did.
void setOutOfMemory(const std::exception& e) {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
  PyErr_Format(pyExpType, python::messages::outOfMemoryFormat, e.what());
}

}  // namespace

void installExceptionType(py::module_& m) {
  if (pyExpType == nullptr) {
    std::string name = py::str(m.attr("__name__")).cast<std::string>() + ".PyExp";
    pyExpType = PyErr_NewException(name.c_str(), PyExc_Exception, nullptr);
    if (pyExpType == nullptr) throw py::error_already_set();
  }
  if (py::hasattr(m, "PyExp"))
    Tarvik::messages::fail(python::messages::pyExpDefinedTwice);
  m.attr("PyExp") = py::handle(pyExpType);

  // Registered in front of the binding library's own translations.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const std::runtime_error& e) {
      PyErr_SetString(pyExpType, e.what());
    } catch (const std::bad_alloc& e) {
      // Memory exhaustion is a failed call like any other, not a Python
      // MemoryError or ValueError.
      setOutOfMemory(e);
    } catch (const std::length_error& e) {
      setOutOfMemory(e);
    }
  });
}

}  // namespace Tarvik::registration
